// Queue attributes, the transfer records and the send list.
#include "util/xferfile.h"

#include "platform/dospath.h"
#include "util/datetime.h"
#include "util/langtrans.h"
#include "util/sharedlevels.h"
#include "util/strings.h"

#include <sys/stat.h>

#include <cstring>

namespace {

struct TAttrName {
    uint32_t Bit;
    char Letter;
    const char* Word; // null: no word
};

// Table order is the order of both texts.
const TAttrName AttrNames[] = {
    {TQueAttr::Keep, 'K', "Keep"},       {TQueAttr::Fido, 'F', "Fido"},
    {TQueAttr::Binkley, 'B', "Binkley"}, {TQueAttr::Zaz, 'M', "Zaz"},
    {TQueAttr::Online, 'O', "Online"},   {TQueAttr::Poll, 'P', "Poll"},
    {TQueAttr::Netmail, 'N', "Netmail"}, {TQueAttr::File, 'F', "File"},
    {TQueAttr::Request, 'R', "Request"}, {TQueAttr::Xmail, 'X', "Xmail"},
    {TQueAttr::Normal, 'N', nullptr},    {TQueAttr::Hold, 'H', "Hold"},
    {TQueAttr::Crash, 'C', "Crash"},     {TQueAttr::Immediate, 'I', "Immediate"},
};

// Size and local modification time of an existing regular file.
bool StatFile(const char* dosPath, uint32_t& size, uint32_t& time) {
    std::string path;
    struct stat st;
    // A name as it stands on disk needs no lookup; only a missing one is looked for in other case.
    if (kazplat::DosToLinux(dosPath, path) != 0) return false;
    if (stat(path.c_str(), &st) != 0) {
        if (kazplat::DosResolve(dosPath, path) != 0 || stat(path.c_str(), &st) != 0) return false;
    }
    if (!S_ISREG(st.st_mode)) return false;
    size = (uint32_t)st.st_size;
    time = (uint32_t)XTimeZoneInfo::UtcToLocal(st.st_mtime);
    return true;
}

} // namespace

// ---- queue attributes

TStringCat& TQueAttr::GetAttrString(TStringCat& out, unsigned long mask) const {
    out.Clear();
    for (const TAttrName& a : AttrNames)
        if ((Attr & a.Bit) && (!mask || (mask & a.Bit))) out.CatChar(a.Letter);
    return out;
}

TStringCat& TQueAttr::GetAttrLongString(TStringCat& out, unsigned long mask) const {
    out.Clear();
    for (const TAttrName& a : AttrNames) {
        if (!a.Word || !(Attr & a.Bit) || (mask && !(mask & a.Bit))) continue;
        if (out.GetLength() > 0) out.CatChar(' ');
        out.Cat(a.Word);
    }
    return out;
}

void TQueAttr::ParseAttrString(const char* text) {
    Attr = 0;
    if (!text) return;
    for (const char* p = text; *p; p++)
        for (const TAttrName& a : AttrNames)
            if (AsciiUpper(*p) == a.Letter) Attr |= a.Bit;
}

void TQueAttr::Validate() {
    uint32_t flavour = Attr & FlavourMask;
    uint32_t keep = 0;
    for (uint32_t bit : {(uint32_t)Normal, (uint32_t)Hold, (uint32_t)Crash, (uint32_t)Immediate}) {
        if (flavour & bit) {
            keep = bit;
            break;
        }
    }
    Attr = (Attr & ~(uint32_t)FlavourMask) | keep;
}

// ---- records

void TSendFile::Clear() {
    Kind = NextFile;
    Address = TAddress();
    Attr = 0;
    memset(LocalPath, 0, sizeof LocalPath);
    Size = Time = 0;
    memset(RemoteName, 0, sizeof RemoteName);
}

TSendFile::TSendFile(const TAddress& address, TQueAttr attr, const char* localPath, const char* remoteName) {
    SetLocalName(address, localPath);
    Attr = attr;
    if (remoteName) SetRemoteName(remoteName);
}

int TSendFile::SetLocalName(const TAddress& address, const char* localPath) {
    Clear();
    Address = address;
    if (!localPath) return 1;
    if (strlen(localPath) >= PathSize) return 0; // a cut path would name another file
    szcopy(LocalPath, localPath, PathSize);
    if (*LocalPath && !StatFile(LocalPath, Size, Time)) Size = Time = 0;
    SetRemoteName(LocalPath);
    return 1;
}

int TSendFile::SetRemoteName(const char* name) {
    if (!name) return 0;
    const char* base = name;
    for (const char* p = name; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    if (strlen(base) >= RemoteSize) return 0; // a cut name would be another file's
    szcopy(RemoteName, base, RemoteSize);
    return 1;
}

bool TSendFile::operator==(const TSendFile& f) const {
    return szicmp(LocalPath, f.LocalPath) == 0;
}

void TReceiveFile::Clear() {
    memset(this, 0, sizeof *this);
}

int TReceiveFile::SetRemoteName(const char* remoteName, unsigned long size, unsigned long time) {
    Clear();
    Size = (uint32_t)size;
    Time = (uint32_t)time;
    if (remoteName && strlen(remoteName) >= RemoteSize) return 0;
    szcopy(RemoteName, remoteName, RemoteSize);
    return 1;
}

int TReceiveFile::SetLocalName(const char* localName, unsigned long startOffset) {
    StartOffset = (uint32_t)startOffset;
    if (localName && strlen(localName) >= PathSize) {
        LocalName[0] = 0;
        return 0;
    }
    szcopy(LocalName, localName, PathSize);
    return 1;
}

bool TReceiveFile::operator==(const TReceiveFile& f) const {
    return szicmp(RemoteName, f.RemoteName) == 0;
}

void TRequestFile::Clear() {
    memset(this, 0, sizeof *this);
}

int TRequestFile::Set(const char* fileName, const char* password) {
    Clear();
    if (fileName && strlen(fileName) >= sizeof FileName) return 0;
    szcopy(FileName, fileName, sizeof FileName);
    szcopy(Password, password, sizeof Password);
    return 1;
}

bool TRequestFile::operator==(const TRequestFile& f) const {
    return szicmp(FileName, f.FileName) == 0;
}

// ---- the send list

TSendFiles::TSendFiles(TLogWrite& log) : TLogOwner(log), Files(50, 50) {}

void TSendFiles::Flush() {
    Files.Flush();
    Next = Sent = 0;
}

int TSendFiles::AddSendFile(const TSendFile& file) {
    if (Files.GetN() >= MaxFiles) {
        log.PutLine(*log.errorLevel, "TSendFiles::AddSendFile: Two many files to send");
        return 0;
    }
    return Files.Add(file) >= 0;
}

int TSendFiles::AddSendFileArray(TSendFiles& other) {
    const int n = other.GetN();
    for (int i = 0; i < n; i++)
        if (!AddSendFile(other.Files[other.Sent + i])) return 0;
    return 1;
}

int TSendFiles::AddSendFiles(const TAddress& address, TQueAttr attr, const char* fileNames,
                             const char* remoteName) {
    if (!fileNames) {
        log.PutLine(*log.errorLevel, "TSendFiles::AddSendFiles() !fileNames");
        return 0;
    }
    if (remoteName && !*remoteName) remoteName = nullptr;
    // The found names go into the directory part of the pattern as written.
    size_t dirLength = 0;
    for (size_t i = 0; fileNames[i]; i++)
        if (fileNames[i] == '\\' || fileNames[i] == '/') dirLength = i + 1;

    int added = 0;
    kazplat::DosFindData find;
    const unsigned attrib = kazplat::kDosAttrReadOnly | kazplat::kDosAttrHidden | kazplat::kDosAttrSystem |
                            kazplat::kDosAttrArchive;
    bool any = false;
    for (int rc = kazplat::DosFindFirst(fileNames, attrib, find); rc == 0; rc = kazplat::DosFindNext(find)) {
        if (find.attrib & (kazplat::kDosAttrDirectory | kazplat::kDosAttrLabel)) continue;
        any = true;
        std::string path(fileNames, dirLength);
        path += find.name;
        TSendFile file;
        if (path.size() >= TSendFile::PathSize) {
            log.Printf(0, "%s: %s", TLangTrans("Path too long").GetString(), path.c_str());
            continue;
        }
        // As SetLocalName, with the size and time the search has just read.
        file.SetLocalName(address, nullptr);
        szcopy(file.LocalPath, path.c_str(), TSendFile::PathSize);
        file.Size = uint32_t(find.size);
        file.Time = uint32_t(XTimeZoneInfo::UtcToLocal(time_t(find.mtime)));
        file.SetRemoteName(file.LocalPath);
        file.Attr = attr;
        if (remoteName) file.SetRemoteName(remoteName);
        if (!AddSendFile(file)) break;
        added++;
    }
    if (!any) log.Printf(0, TLangTrans("File does not exist: %s"), fileNames);
    return added;
}

int TSendFiles::AddMultiSendFiles(const TAddress& address, TQueAttr attr, const char* fileNames,
                                  const char* remoteName) {
    if (!fileNames) {
        log.PutLine(*log.errorLevel, "TSendFiles::AddMultiSendFiles() !fileNames");
        return 0;
    }
    int total = 0;
    TStringParse parse(fileNames);
    while (const char* pattern = parse.GetToken(" "))
        total += AddSendFiles(address, attr, pattern, remoteName);
    return total;
}

int TSendFiles::GetSendFile(TSendFile& file) {
    if (Next >= Files.GetN()) return 0;
    file = Files[Next++];
    return 1;
}

void TSendFiles::NotifyFileSent() {
    if (Sent >= Files.GetN()) {
        log.Printf(0, "TSendFiles::NotifyFileSent() A1");
        return;
    }
    if (++Sent == Files.GetN()) Flush();
}

// ---- trace levels

namespace {

// In the shared segment, so a trace level switched in the server holds in every program.
TLogLevelTable& OutboundTable() {
    static TLogLevelTable table = [] {
        static const TSharedLevelDefault defaults[] = {
            {"Trace rescan", 0, 0}, {"Pack message", 0, 0},         {"Create message", 0, 0},
            {"Kill message", 0, 0}, {"When message is sent", 0, 0},
        };
        static TLogLevel local[5] = {};
        TLogLevel* levels = SharedLogLevels("kazutil.outbound.trace", defaults, 5);
        TLogLevelTable t{};
        t.first = 10;
        t.end = 15;
        t.entries = levels ? levels : local;
        return t;
    }();
    return table;
}

} // namespace

TDebugOutbound::TDebugOutbound() {
    TDebugBasic::NestBasicTable(OutboundTable());
}

const TLogLevelTable& TDebugOutbound::GetLogLevelTable() const {
    return OutboundTable();
}
