// Area list import and export: AREAS.BBS into message areas, bases, AKA and node records;
// ECHOMAIL.NA descriptions; and the export of the configured echomail areas as both lists.
#include "programs/vesk/areaimport.h"

#include "app/abort.h"
#include "app/frame.h"
#include "platform/profile.h"
#include "platform/win/dialog.h"
#include "prof/aka.h"
#include "prof/nodes.h"
#include "prof/powerbbs.h"
#include "prof/registry.h"
#include "prof/zaz.h"
#include "programs/vesk/fastecho.h"
#include "programs/vesk/veskjobs.h"
#include "util/datetime.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/stringtable.h"
#include "util/version.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr unsigned kWindow = 4096;
constexpr unsigned kReadSize = 2048;

bool IsSep(char c) {
    return c == '/' || c == '\\';
}

void StripTrailingSep(char* path) {
    size_t n = strlen(path);
    while (n > 1 && IsSep(path[n - 1]))
        path[--n] = 0;
}

std::string Lower(const char* text) {
    std::string s(text ? text : "");
    for (char& c : s)
        c = char(tolower((unsigned char)c));
    return s;
}

// A profile locked for the life of the object; Lock counts even when it fails.
class TJobLock {
public:
    explicit TJobLock(TProfile& p) : profile(p), ok(p.Lock()) {}
    ~TJobLock() { profile.Unlock(); }
    TJobLock(const TJobLock&) = delete;
    TJobLock& operator=(const TJobLock&) = delete;
    TProfile& profile;
    int ok;
};

// Reads one line of at most LineSize characters; the rest of a longer line is dropped.
int ReadLine(TFileBuffer& file, char* line) {
    char buf[kReadSize];
    if (!file.GetLine(buf, sizeof buf)) return 0;
    szcopy(line, buf, TImportAreas::LineSize + 1);
    return 1;
}

void DateText(char* out, unsigned size) {
    TZazTime now;
    now.SetCurrentTime();
    char buf[40];
    now.GetTimeString(buf, 1);
    szcopy(out, buf, size);
}

void ReplaceChar(char* text, char from, char to) {
    for (char* p = text; *p; p++)
        if (*p == from) *p = to;
}

} // namespace

// ---- the job base

TImportAreas::TImportAreas(TZazFrameWindow& f)
    : TLogOwner(f.GetMainLog()), frame(f), abortButton(f.GetAbortButton()), profilePath(f.GetZazData()->path),
      jamProfile(f.GetZazData()->jam), nodeProfile(f.GetZazData()->node),
      mailerProfile(f.GetZazData()->mailer), dataProfile(profilePath, "data.ini"),
      areaList(f.GetMainLog(), mailerProfile, jamProfile, nodeProfile), baseTags(new TStringList(2000, 2000)),
      usedFiles(new TStringList(5000, 5000)) {
    system.Clear();
    memset(&newBase, 0, sizeof newBase);
}

TImportAreas::~TImportAreas() = default;

int TImportAreas::RunImport() {
    TAbortButtonProcess process(abortButton);
    if (!process.CanStartProcess()) return 0;
    TJobLock areas(jamProfile);
    TJobLock nodes(nodeProfile);
    TJobLock mailer(mailerProfile);
    if (!areas.ok || !nodes.ok) {
        log.Printf(*log.basicLevels[1], "%s", TLangTrans("Unable to lock configuration file(s)").GetString());
        return 0;
    }
    int done = 0;
    if (Initialize() && Import()) {
        Finish();
        done = 1;
    }
    Uninitialize();
    return done;
}

int TImportAreas::Initialize() {
    if (abortButton.IsAbortedPump()) return 0;
    mailerProfile.GetData(system);
    total = updated = 0;
    groups.SetGroups("");
    baseTags->Flush();
    jamProfile.GetTagList(TJamProfile::MsgBase(), *baseTags);
    areaList.ReadAreaTags();
    // Every area file in use, so that a cut name never lands on another area's file.
    usedFiles->Flush();
    TStringList& tags = areaList.GetTags();
    for (unsigned i = 0;; i++) {
        const char* tag = tags.GetString(i);
        if (!tag) break;
        TMsgAreaOptions a;
        jamProfile.GetData(a, tag);
        TMsgBaseOptions b;
        if (a.FileName[0]) {
            jamProfile.GetData(b, a.BaseTag);
            StripTrailingSep(b.BaseName);
            NoteFileUsed(b.BaseName, a.FileName, a.tag);
        }
        if (a.Base2[0] && a.FileName2[0]) {
            jamProfile.GetData(b, a.Base2);
            StripTrailingSep(b.BaseName);
            NoteFileUsed(b.BaseName, a.FileName2, a.tag);
        }
    }
    return 1;
}

void TImportAreas::Finish() {
    for (const char* g = groups.GetGroups(); *g; g++) {
        char letter[2] = {*g, 0};
        TMsgAreaGroupOptions o;
        jamProfile.GetData(o, letter);
        if (!o.name[0]) {
            snprintf(o.name, sizeof o.name, "Group %s", letter);
            jamProfile.WriteData(o);
        }
    }
    log.Printf(*log.normalLevel, TLangTrans("Total %d areas configured"), (int)total);
    log.Printf(*log.normalLevel, TLangTrans("%d new areas, %d areas updated"), int(total - updated),
               (int)updated);
}

int TImportAreas::SelectFile(const char* key, const char* defName, TZazFile& file, const char* title,
                             int mustExist) {
    char dir[DirKeySize + 1] = {};
    dataProfile.GetString("Import", key, dir, sizeof dir);
    StripTrailingSep(dir);
    if (strlen(dir) == 1 && IsSep(dir[0])) dir[0] = 0;
    char filter[100];
    snprintf(filter, sizeof filter, "%s|%s|", defName, defName);
    TOpenSaveDialog::TData data(mustExist ? uint32_t(OFN_FILEMUSTEXIST) : 0u, filter, nullptr, dir, nullptr,
                                int(TZazFile::NameSize));
    TFileOpenDialog dialog(&frame, data, 0, title);
    if (dialog.Execute() != IDOK || !data.FileName[0]) return 0;
    file.SetName(data.FileName);
    if (!file.GetName()[0]) {
        log.Printf(*log.basicLevels[0], "File name longer than %u characters: %s", TZazFile::NameSize - 1,
                   data.FileName);
        return 0;
    }
    std::string chosen = data.FileName;
    size_t sep = chosen.find_last_of("/\\");
    std::string folder = sep == std::string::npos ? std::string() : chosen.substr(0, sep);
    if (folder.size() <= DirKeySize) dataProfile.WriteString("Import", key, folder.c_str());
    return 1;
}

int TImportAreas::OpenImportFile(TZazFile& file) {
    if (file.Open(TZazFile::ReadOnly, TZazFile::DenyWrite, TZazFile::OpenExisting)) return 1;
    log.Printf(*log.basicLevels[0], TLangTrans("Unable to open configuration file: %s"), file.GetName());
    return 0;
}

int TImportAreas::CreateExportFile(TZazFile& file) {
    std::string name = file.GetName();
    size_t sep = name.find_last_of("/\\");
    if (sep != std::string::npos && sep > 0) kazplat::CreateDirectories(name.substr(0, sep));
    if (file.Open(TZazFile::WriteOnly, TZazFile::DenyWrite, TZazFile::CreateOrEmpty)) return 1;
    log.Printf(*log.basicLevels[0], TLangTrans("Unable to create configuration file: %s"), file.GetName());
    return 0;
}

void TImportAreas::PrepareArea(const char* tag) {
    areaExists = areaList.GetTags().Find(tag, 0) ? 1 : 0;
    if (!areaExists || !areaList.LoadArea(area, tag)) {
        area.Clear();
        // A configured area the list cannot load keeps its own fields all the same.
        if (areaExists) jamProfile.GetData(area.Area, tag);
    }
    szcopy(area.Area.tag, tag, sizeof area.Area.tag);
    memset(&newBase, 0, sizeof newBase);
    area.Nodes.Flush();
}

void TImportAreas::NoteFileUsed(const char* dir, const char* name, const char* tag) {
    std::string key = Lower(dir) + "|" + Lower(name) + "|" + Lower(tag);
    usedFiles->Add(key.c_str());
}

void TImportAreas::SetUniqueFileName(const char* name) {
    constexpr unsigned most = sizeof area.Area.FileName - 1;
    const std::string dir = Lower(newBase.BaseName);
    const std::string self = Lower(area.Area.tag);
    auto takenByOther = [&](const std::string& candidate) {
        const std::string prefix = dir + "|" + Lower(candidate.c_str()) + "|";
        for (unsigned i = 0;; i++) {
            const char* used = usedFiles->GetString(i);
            if (!used) return false;
            if (!strncmp(used, prefix.c_str(), prefix.size()) && self != used + prefix.size()) return true;
        }
    };
    std::string cut = std::string(name).substr(0, most);
    std::string chosen = cut;
    for (unsigned n = 1; takenByOther(chosen) && n < 100000; n++) {
        std::string digits = std::to_string(n);
        chosen = cut.substr(0, most - digits.size()) + digits;
    }
    szcopy(area.Area.FileName, chosen.c_str(), sizeof area.Area.FileName);
    NoteFileUsed(newBase.BaseName, chosen.c_str(), area.Area.tag);
}

int TImportAreas::SetAreaLocation(const char* location) {
    if (newBase.GetFormat() == TMsgBaseOptions::TFormat::None || newBase.Type == 0) return 0;
    if (!newBase.FormatHasPath()) {
        area.Area.FileName[0] = 0;
        newBase.BaseName[0] = 0;
        return 1;
    }
    const char* last = nullptr;
    for (const char* p = location; *p; p++)
        if (IsSep(*p)) last = p;
    const char* name = last ? last + 1 : location;
    if (!*name) {
        log.Printf(*log.basicLevels[0], TLangTrans("Area %s: No path: %s"), area.Area.tag, location);
        return 0;
    }
    size_t dirLen = last ? size_t(last - location) : 0;
    if (last && dirLen == 0) dirLen = 1; // the root folder itself
    if (dirLen >= sizeof newBase.BaseName) {
        log.Printf(*log.basicLevels[0], "Area %s: path longer than %u characters: %s", area.Area.tag,
                   unsigned(sizeof newBase.BaseName - 1), location);
        return 0;
    }
    memcpy(newBase.BaseName, location, dirLen);
    newBase.BaseName[dirLen] = 0;
    SetUniqueFileName(name);
    return 1;
}

int TImportAreas::BaseMatches(TMsgBaseOptions& candidate) {
    StripTrailingSep(candidate.BaseName);
    if (candidate.Format != newBase.Format || candidate.Type != newBase.Type) return 0;
    if (newBase.FormatHasPath() && strcasecmp(candidate.BaseName, newBase.BaseName) != 0) return 0;
    if (candidate.OriginAka[0] && newBase.OriginAka[0] &&
        strcasecmp(candidate.OriginAka, newBase.OriginAka) != 0)
        return 0;
    return 1;
}

void TImportAreas::StoreImportedArea() {
    TMsgBaseOptions chosen;
    int found = 0;
    if (areaExists && area.Area.BaseTag[0]) {
        chosen = area.Base;
        found = BaseMatches(chosen);
    }
    for (unsigned i = 0; !found; i++) {
        const char* tag = baseTags->GetString(i);
        if (!tag) break;
        jamProfile.GetData(chosen, tag);
        found = BaseMatches(chosen);
    }
    if (found) {
        if (!chosen.OriginLine[0] && newBase.OriginLine[0]) {
            szcopy(chosen.OriginLine, newBase.OriginLine, sizeof chosen.OriginLine);
            jamProfile.WriteData(chosen);
        }
    } else {
        StripTrailingSep(newBase.BaseName);
        char tag[sizeof newBase.tag];
        for (int n = 1;; n++) {
            snprintf(tag, sizeof tag, "Echo%d", n);
            if (!baseTags->Find(tag, 0)) break;
        }
        szcopy(newBase.tag, tag, sizeof newBase.tag);
        baseTags->Add(tag);
        if (!newBase.OriginAka[0]) szcopy(newBase.OriginAka, system.MainAddress, sizeof newBase.OriginAka);
        char name[sizeof newBase.name];
        snprintf(name, sizeof name, TLangTrans("Echomail areas: %s, %s"), newBase.OriginAka,
                 newBase.BaseName);
        szcat(newBase.name, name, sizeof newBase.name);
        jamProfile.WriteData(newBase);
        TAkaOptions aka;
        mailerProfile.GetData(aka, newBase.OriginAka);
        mailerProfile.WriteData(aka);
        chosen = newBase;
    }
    szcopy(area.Area.BaseTag, chosen.tag, sizeof area.Area.BaseTag);
    areaList.StoreArea(area);
    areaList.ClearArea();
    if (!areaExists) areaList.GetTags().Add(area.Area.tag);
    total++;
    if (areaExists) updated++;
}

// ---- AREAS.BBS

TImportAreasBbs::TImportAreasBbs(TZazFrameWindow& f)
    : TImportAreas(f), areasFile(nullptr, kWindow, TMemBuffer::Binary),
      echoFile(nullptr, kWindow, TMemBuffer::Binary) {}

TImportAreasBbs::~TImportAreasBbs() {
    areasFile.Close();
    echoFile.Close();
}

int TImportAreasBbs::SplitHeader(char* text, char*& name, char*& sysop) {
    char* bang = strchr(text, '!');
    if (!bang || bang == text || !bang[1]) return 0;
    *bang = 0;
    name = szstrip(text, 1);
    sysop = szstrip(bang + 1, 1);
    return 1;
}

int TImportAreasBbs::SplitLine(char* text, char*& location, char*& tag, char*& links) {
    char* p = text;
    while (*p == ' ')
        p++;
    if (!*p || *p == ';') return 0;
    location = p;
    while (*p && *p != ' ')
        p++;
    if (!*p) return 0;
    *p++ = 0;
    while (*p == ' ')
        p++;
    if (!*p) return 0;
    tag = p;
    while (*p && *p != ' ')
        p++;
    if (*p) *p++ = 0;
    links = p;
    return 1;
}

int TImportAreasBbs::Initialize() {
    if (!TImportAreas::Initialize()) return 0;
    char title[100];
    snprintf(title, sizeof title, TLangTrans("Import - %s"), "AREAS.BBS");
    if (!SelectFile("AreasBBS", "areas.bbs", areasFile, title, 1) || !OpenImportFile(areasFile)) return 0;
    log.Printf(*log.normalLevel, TLangTrans("Importing %s file: %s"), "AREAS.BBS", areasFile.GetName());
    // The header is the first line that is not a comment: other programs put comments above it.
    pendingLine = 0;
    while (ReadLine(areasFile, line)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p || *p == ';') continue;
        char copy[LineSize + 1];
        szcopy(copy, line, sizeof copy);
        char *name, *sysop;
        if (SplitHeader(copy, name, sysop))
            log.Printf(*log.normalLevel, "File created at: %s, %s", name, sysop);
        else
            pendingLine = 1;
        break;
    }
    return 1;
}

int TImportAreasBbs::ImportLine(char* text, TAddressList& allLinks) {
    char *location, *tag, *links;
    if (!SplitLine(text, location, tag, links)) return 0;
    using F = TMsgBaseOptions::TFormat;
    F format;
    const char* path = location;
    if (!strcmp(location, "P") || location[0] == '#') {
        // "#tag" is how other tossers write a pass-through area.
        format = F::PassThrough;
    } else {
        bool digits = true;
        for (const char* q = location; *q; q++)
            if (!isdigit((unsigned char)*q)) digits = false;
        if (digits) return 0; // a numbered board
        if (location[0] == '!') {
            format = F::Jam;
            path++;
        } else if (location[0] == '$') {
            format = F::Squish;
            path++;
        } else {
            format = F::Sdm;
        }
    }
    PrepareArea(tag);
    newBase.Format = int16_t(format);
    newBase.Type = (!strcasecmp(tag, "BADECHO") || !strcasecmp(tag, "DUPES")) ? 3 : 2;
    if (!SetAreaLocation(path)) return 0;
    if (*links) {
        TAddressX parser;
        parser.ParseAddress(system.MainAddress);
        area.Nodes.ParseList(parser, links);
    }
    log.Printf(*log.normalLevel, "Area %s, %s", area.Area.tag, location);
    StoreImportedArea();
    allLinks.AddList(area.Nodes);
    allLinks.SortList(1);
    return 1;
}

int TImportAreasBbs::Import() {
    TAddressList allLinks(100, 100);
    if (pendingLine) {
        pendingLine = 0;
        ImportLine(line, allLinks);
    }
    while (ReadLine(areasFile, line))
        ImportLine(line, allLinks);
    TAddressX printer;
    for (int i = 0; i < allLinks.GetItemsInContainer(); i++) {
        printer.SetAddress(allLinks.GetItem(i));
        TAddressString text(printer);
        TNodeOptions node;
        nodeProfile.GetData(node, text.GetString());
        nodeProfile.WriteData(node);
    }
    return 1;
}

int TImportAreasBbs::RunExport() {
    TAbortButtonProcess process(abortButton);
    if (!process.CanStartProcess()) return 0;
    TJobLock areas(jamProfile);
    if (!areas.ok) {
        log.Printf(*log.basicLevels[1], "%s", TLangTrans("Unable to lock configuration file(s)").GetString());
        return 0;
    }
    if (!ExportInitialize() || !Export()) return 0;
    ExportFinish();
    return 1;
}

int TImportAreasBbs::ExportInitialize() {
    char title[100];
    snprintf(title, sizeof title, TLangTrans("Export - %s"), "AREAS.BBS");
    if (!SelectFile("AreasBBS", "areas.bbs", areasFile, title, 0)) return 0;
    snprintf(title, sizeof title, TLangTrans("Export - %s"), "ECHOMAIL.NA");
    if (!SelectFile("AreasBBS", "echomail.na", echoFile, title, 0)) return 0;
    return CreateExportFile(areasFile) && CreateExportFile(echoFile);
}

int TImportAreasBbs::Export() {
    log.Printf(*log.normalLevel, TLangTrans("Creating %s and %s files"), "AREAS.BBS", "ECHOMAIL.NA");
    abortButton.Pump();
    mailerProfile.GetData(system);
    char date[40];
    DateText(date, sizeof date);
    const char* product = TKazorinVersion::GetKazorinVersion().productVersion;
    echoFile.Printf(";\n; %s created by %s\n; Date: %s\n; System: %s, %s\n;\n", "ECHOMAIL.NA", product, date,
                    system.Name, system.Sysop);
    char name[sizeof system.Name], sysop[sizeof system.Sysop];
    szcopy(name, system.Name, sizeof name);
    szcopy(sysop, system.Sysop, sizeof sysop);
    ReplaceChar(name, '!', '+');
    ReplaceChar(sysop, '!', '+');
    areasFile.Printf("%s ! %s\n;\n; %s created by %s\n; Date: %s\n;\n", name, sysop, "AREAS.BBS", product,
                     date);

    TLockProfile lock(jamProfile);
    areaList.ReadAreaTags();
    TStringList& tags = areaList.GetTags();
    tags.Sort();
    for (unsigned i = 0;; i++) {
        const char* tag = tags.GetString(i);
        if (!tag) break;
        abortButton.Pump();
        if (!areaList.LoadArea(area, tag) || area.Base.Type != 2) continue;
        std::string location;
        using F = TMsgBaseOptions::TFormat;
        switch (area.Base.GetFormat()) {
        case F::PassThrough:
            location = "P";
            break;
        case F::Sdm:
            location = area.Path;
            break;
        case F::Jam:
            location = std::string("!") + area.Path;
            break;
        case F::Squish:
            location = std::string("$") + area.Path;
            break;
        default:
            location = std::string("?") + area.Path;
            break;
        }
        char links[310];
        TAddressX printer;
        area.Nodes.GetShortList(links, sizeof links, printer);
        areasFile.Printf("%-33s %-33s %s\n", location.c_str(), area.Area.tag, links);
        echoFile.Printf("%-33s %s\n", area.Area.tag, area.Area.name);
    }
    areasFile.Printf(";\n; End of %s\n;\n", "AREAS.BBS");
    echoFile.Printf(";\n; End of %s\n;\n", "ECHOMAIL.NA");
    areasFile.Flush();
    echoFile.Flush();
    log.Printf(*log.basicLevels[2], TLangTrans("%s file created: %s"), "AREAS.BBS", areasFile.GetName());
    log.Printf(*log.basicLevels[2], TLangTrans("%s file created: %s"), "ECHOMAIL.NA", echoFile.GetName());
    return 1;
}

// ---- ECHOMAIL.NA

TImportEchoTxt::TImportEchoTxt(TZazFrameWindow& f)
    : TImportAreas(f), echoFile(nullptr, kWindow, TMemBuffer::Binary),
      forums(new TPowerBBSForums(f.GetMainLog(), mailerProfile)) {}

TImportEchoTxt::~TImportEchoTxt() {
    echoFile.Close();
}

int TImportEchoTxt::SplitLine(char* text, char*& tag, char*& rest) {
    char* p = text;
    if (!*p || *p == ';' || *p == ' ' || *p == '\t') return 0;
    tag = p;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    if (!*p) return 0;
    *p++ = 0;
    while (*p == ' ')
        p++;
    size_t n = strlen(p);
    while (n && p[n - 1] == ' ')
        p[--n] = 0;
    if (!n) return 0;
    rest = p;
    return 1;
}

int TImportEchoTxt::Initialize() {
    if (!TImportAreas::Initialize()) return 0;
    char title[100];
    snprintf(title, sizeof title, TLangTrans("Import - %s"), "ECHOMAIL.NA");
    if (!SelectFile("AreasBBS", "echomail.na", echoFile, title, 0) || !OpenImportFile(echoFile)) return 0;
    log.Printf(*log.normalLevel, TLangTrans("Importing %s file: %s"), "ECHOMAIL.NA", echoFile.GetName());
    forumsRead = int16_t(forums->ReadForumFileNames() ? 1 : 0);
    return 1;
}

int TImportEchoTxt::Import() {
    while (ReadLine(echoFile, line)) {
        char *tag, *text;
        if (!SplitLine(line, tag, text)) continue;
        const char* known = areaList.GetTags().Find(tag, 0);
        if (!known) continue;
        TMsgAreaOptions a;
        jamProfile.GetData(a, known);
        szcopy(a.name, text, sizeof a.name);
        jamProfile.WriteData(a);
        if (forumsRead) {
            const char* pairs[2][2] = {{a.BaseTag, a.FileName}, {a.Base2, a.FileName2}};
            for (auto& pair : pairs) {
                if (!pair[0][0] || !pair[1][0]) continue;
                TMsgBaseOptions b;
                jamProfile.GetData(b, pair[0]);
                if (!b.tag[0] || b.GetFormat() != TMsgBaseOptions::TFormat::PowerBbs) continue;
                TPath path;
                if (path.SetPath(b.BaseName, pair[1], 1)) forums->UpdateForumComment(path.GetPath(), a);
            }
        }
        updated++;
        total++;
    }
    return 1;
}

// ---- the commands

int RunAreaImportExport(TZazFrameWindow& frame, int command) {
    switch (command) {
    case 741:
        return TImportAreasBbs(frame).RunImport();
    case 742:
        return TImportEchoTxt(frame).RunImport();
    case 743:
        return TImportFastAreas(frame).RunImport();
    case 751:
        return TImportAreasBbs(frame).RunExport();
    default:
        return 0;
    }
}
