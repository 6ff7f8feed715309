// INI access: profiles over the private profile calls, the INI folder with its chain of profiles,
// kazorin.ini with the root, and the profile lock.
#include "util/ini.h"

#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/profile.h"
#include "platform/sharedseg.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/stringtable.h"
#include "util/version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

const char kPathFile[] = "kazorin.ini";
const char kInfoSection[] = "Kazorin Info";

// Whether WIN.INI was already used to create the kazorin.ini section: once for all programs.
struct TIniSharedData {
    int32_t winIniTried;
};

// Falls back to a flag local to the process when no shared block is to be had; "once" then holds
// per process only. Callers hold the SharedLock while they read or change the flag.
TIniSharedData& IniShared() {
    static TIniSharedData local{};
    TIniSharedData* shared = kazplat::SharedBlock<TIniSharedData>("kazutil.ini.winini");
    return shared ? *shared : local;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// dir and name joined with one separator; false when it does not fit.
bool JoinPath(char* buf, unsigned size, const char* dir, const char* name) {
    std::string whole = dir ? dir : "";
    if (!whole.empty() && !IsSeparator(whole.back())) whole += '/';
    whole += name ? name : "";
    // The terminator needs a byte too: with size 10, at most 9 characters fit. A path that does
    // not fit leaves an empty buffer, never a cut path, so TProfile::Initialize can ignore the
    // result and simply ends up without a file.
    if (whole.size() >= size) {
        buf[0] = 0;
        return false;
    }
    memcpy(buf, whole.c_str(), whole.size() + 1);
    return true;
}

// "/a/b.ini" gives "/a"; "/b.ini" and "b.ini" both give an empty text, which TProfile::Create
// takes as no folder to create.
std::string DirectoryOf(const char* path) {
    std::string p = path;
    size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : p.substr(0, cut);
}

} // namespace

const char* ProfileVersionText() {
    return TKazorinVersion::GetKazorinVersion().productVersion;
}

const char* ProfileKindText() {
    const TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    return v.kind[0] ? v.kind : v.productVersion;
}

void ProfileDateText(char* buf, unsigned size) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    snprintf(buf, size, "%04u.%02u.%02u %02u:%02u:%02u", unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1),
             unsigned(t.tm_mday), unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec));
}

// ---- TProfileFullPath

TProfileFullPath::TProfileFullPath() : TSmartChainOwner<TProfile>(0) {}

TProfileFullPath::TProfileFullPath(const char* dir) : TSmartChainOwner<TProfile>(0) {
    SetDirectory(dir);
}

// A null or too long folder clears the stored one instead of cutting it. Profiles on the chain
// keep their old full path until they are initialized again.
int TProfileFullPath::SetDirectory(const char* dir) {
    if (!dir || strlen(dir) >= DirSize) {
        iniDirectory[0] = 0;
        return 0;
    }
    szcopy(iniDirectory, dir, DirSize);
    return 1;
}

// The folder must be set first, because each profile builds its full path from it.
void TProfileFullPath::Initialize(const char* dir) {
    SetDirectory(dir);
    InitializeProfiles();
}

void TProfileFullPath::InitializeProfiles() {
    // A profile without a version entry counts as new and gets its header written; Create replaces
    // the info section only, so other sections already in the file stay.
    for (TProfile* p = GetFirstChainItem(); p; p = p->GetNextChainItem())
        if (!p->Initialize()) p->Create();
}

// ---- TProfilePath

TProfilePath::TProfilePath(const char* name) {
    szcopy(section, name, SectionSize);
    Initialize();
}

// "/kaz" and "/kaz/" pass; "kaz", "/" and "//" are refused, as is a text with a drive.
bool TProfilePath::IsUsableRoot(const char* text) {
    if (!text || !IsSeparator(text[0]) || kazplat::DosHasDrive(text)) return false;
    std::string r = text;
    while (!r.empty() && IsSeparator(r.back()))
        r.pop_back();
    return !r.empty(); // a final name below the root directory
}

void TProfilePath::ResetWinIniTried() {
    kazplat::SharedLock guard;
    IniShared().winIniTried = 0;
}

// Reads root and version from the section, falls back once to WIN.INI, then sets up the folder and
// its profiles. The fields are assigned only after every check has passed, so a return of 0 leaves
// the earlier version, root and folder in place.
int TProfilePath::Initialize() {
    char ver[VersionSize];
    char rt[4 * RootSize]; // read wide: a root too long for its field is refused, never cut
    rt[0] = 0;
    GetString("Version", ver, sizeof ver);
    // Without a version the root is not even read; rt stays empty and the section counts as
    // incomplete.
    if (*ver) GetString("Root", rt, sizeof rt);
    if (!*ver || !*rt) {
        char fromWin[4 * RootSize];
        bool useWin = false;
        {
            kazplat::SharedLock guard;
            if (!IniShared().winIniTried) {
                GetProfileString(section, "Root", "", fromWin, sizeof fromWin);
                if (*fromWin) {
                    // Set before Create runs, because Create calls Initialize again: if the
                    // section still reads as incomplete, the set flag ends the recursion. When
                    // WIN.INI has no root the flag stays clear and a later call looks there again.
                    IniShared().winIniTried = 1;
                    useWin = true;
                }
            }
        }
        // Runs after the lock's scope has closed, since the nested Initialize may take the same
        // lock.
        if (useWin) return Create(fromWin);
    }
    if (!*ver || !*rt || strlen(rt) >= RootSize || !IsUsableRoot(rt)) return 0;
    char ini[DirSize];
    if (!JoinPath(ini, sizeof ini, rt, "ini")) return 0;
    if (kazplat::CreateDirectories(ini) != 0) return 0;
    szcopy(version, ver, VersionSize);
    szcopy(root, rt, RootSize);
    SetDirectory(ini);
    InitializeProfiles();
    return 1;
}

// The result is that of reading the section back, so it tells whether the new root is usable, not
// whether each write succeeded.
int TProfilePath::Create(const char* newRoot) {
    // A null key deletes the whole section, so no old entry, such as Update, outlives the new
    // root.
    WriteString(nullptr, nullptr);
    WriteString("Version", ProfileVersionText());
    char date[40];
    ProfileDateText(date, sizeof date);
    WriteString("Date", date);
    WriteString("Root", newRoot);
    return Initialize();
}

// Returns the number of characters copied; a missing key and an empty value both give 0 and an
// empty buffer.
int TProfilePath::GetString(const char* key, char* buf, unsigned size) {
    return GetPrivateProfileString(section, key, "", buf, int(size), kPathFile);
}

int TProfilePath::WriteString(const char* key, const char* value) {
    return WritePrivateProfileString(section, key, value, kPathFile);
}

int TProfilePath::GetInt(const char* key) {
    return GetPrivateProfileInt(section, key, 0, kPathFile);
}

int TProfilePath::WriteUpdate(const char* text) {
    return WriteString("Update", text);
}

int TProfilePath::GetUpdate(char* buf, unsigned size) {
    return GetString("Update", buf, size);
}

// ---- TProfile

TProfile::TProfile(TProfileFullPath& p, const char* name) : TSmartChainItem<TProfile>(p), path(p) {
    Initialize(name);
}

TProfile::~TProfile() {
    Flush();
}

// A null or too long name leaves the profile without a file: reads then return nothing and writes
// return 0.
int TProfile::Initialize(const char* name) {
    if (!name || strlen(name) >= FileNameSize)
        fileName[0] = 0;
    else
        szcopy(fileName, name, FileNameSize);
    return Initialize();
}

int TProfile::Initialize() {
    // Until the INI folder is known a profile has no file: a bare name would be taken from the
    // Windows directory, and what was written there would be lost to the installation.
    if (*fileName && *path.GetDirectory())
        JoinPath(fullPath, FullPathSize, path.GetDirectory(), fileName);
    else
        fullPath[0] = 0;
    versionMajor = versionMinor = versionRelease = 0;
    // Returning 0 here is what makes InitializeProfiles create the header.
    if (!GetString(kInfoSection, "Version", headerVersion, HeaderSize)) return 0;
    // The numbers follow the first blank: "Name 2.10.3" gives 2, 10 and 3, while "Name 2.1" leaves
    // the release at 0. The digit test keeps strtol from accepting a sign or further blanks. A
    // header without numbers still counts as initialized, with all three at 0.
    const char* blank = strchr(headerVersion, ' ');
    if (blank) {
        int* parts[3] = {&versionMajor, &versionMinor, &versionRelease};
        const char* p = blank + 1;
        for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; i++) {
            *parts[i] = int(strtol(p, const_cast<char**>(&p), 10));
            if (*p != '.') break;
            p++;
        }
    }
    return 1;
}

int TProfile::Create() {
    // Called for the full path it builds; its result is ignored because a missing header is the
    // normal case here.
    Initialize();
    if (!*fullPath) return 0;
    std::string dir = DirectoryOf(fullPath);
    if (!dir.empty()) kazplat::CreateDirectories(dir);
    // Held until the final Initialize has read the header back, so removal, both writes and the
    // check run under one lock.
    TLockProfile lock(*this);
    WriteString(kInfoSection, nullptr, nullptr);
    WriteString(kInfoSection, "Version", ProfileKindText());
    char date[40];
    ProfileDateText(date, sizeof date);
    WriteString(kInfoSection, "Date", date);
    return Initialize();
}

int TProfile::CreateFile() {
    // The result is not tested, because removing a file that does not exist also reports failure;
    // the existence test below decides.
    RemoveFile();
    if (kazplat::DosExists(kazplat::ProfileFilePath(fullPath).c_str())) return 0;
    return Create();
}

// Moves the file only: fileName and fullPath keep the old name, so later access through this
// object still uses that name. An existing file under the new name is replaced.
int TProfile::RenameFile(const char* newName) {
    Flush();
    char target[FullPathSize];
    if (!newName || !JoinPath(target, sizeof target, path.GetDirectory(), newName)) return 0;
    std::string from = kazplat::ProfileFilePath(fullPath);
    std::string to = kazplat::ProfileFilePath(target);
    if (from.empty() || to.empty()) return 0;
    if (kazplat::DosExists(to.c_str())) kazplat::DosRemove(to.c_str());
    return kazplat::DosRename(from.c_str(), to.c_str()) == 0;
}

int TProfile::RemoveFile() {
    Flush();
    std::string file = kazplat::ProfileFilePath(fullPath);
    return !file.empty() && kazplat::DosRemove(file.c_str()) == 0;
}

int TProfile::GetString(const char* section, const char* key, char* buf, unsigned size) {
    return BaseGetEntry(section, key, buf, size);
}

int TProfile::WriteString(const char* section, const char* key, const char* value) {
    return BaseWriteEntry(section, key, value);
}

// Returns 1 only for a non-empty value. The buffer has one byte more than the text's capacity, for
// the terminator.
int TProfile::GetString(const char* section, const char* key, TStringCat& text) {
    text.Clear();
    std::vector<char> buf(text.GetCapacity() + 1);
    if (!BaseGetEntry(section, key, buf.data(), unsigned(buf.size()))) return 0;
    text.Cat(buf.data());
    return text.GetLength() != 0;
}

int TProfile::WriteString(const char* section, const char* key, const TStringCat& text) {
    return BaseWriteEntry(section, key, text.GetString());
}

// The default stands in for a missing or empty value only; a text such as "abc" gives 0, not the
// default.
int TProfile::GetInt(const char* section, const char* key, int def) {
    char value[30];
    if (!GetString(section, key, value, sizeof value) || !*value) return def;
    return int(strtol(value, nullptr, 10));
}

long TProfile::GetLong(const char* section, const char* key) {
    char value[30];
    if (!GetString(section, key, value, sizeof value)) return 0;
    // Parsed in 64 bits and then limited to the 32-bit range, so the result does not depend on the
    // size of long: "3000000000" gives 2147483647.
    long long v = strtoll(value, nullptr, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return long(v);
}

int TProfile::WriteInt(const char* section, const char* key, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return WriteString(section, key, text);
}

int TProfile::WriteLong(const char* section, const char* key, long value) {
    char text[24];
    snprintf(text, sizeof text, "%ld", value);
    return WriteString(section, key, text);
}

// Reads the names into the list's own buffer and enlarges it until they fit. The lock spans all
// tries.
int TProfile::GetTagList(const char* section, TStringList& list) {
    constexpr unsigned kMost = 30720;
    TLockProfile lock(*this);
    unsigned s = unsigned(list.GetBufferSize());
    if (s < 200) s = 200;
    if (s > kMost) s = kMost;
    int n = 0;
    for (;;) {
        list.SetBufferSize(s);
        char* buf = list.GetPointer(0);
        if (!buf) return 0;
        n = BaseGetEntries(section, buf, s);
        // A cut list fills the buffer nearly to its end, so a count within 10 of the size means
        // another try: at 200 bytes, 189 is accepted and 190 leads to 400. Doubling runs up to
        // 25600 and then to the limit of 30720, where the list is taken even if cut.
        if (n < int(s) - 10 || s >= kMost) break;
        s = s * 2 > kMost ? kMost : s * 2;
    }
    if (n <= 0) return 0;
    list.ParseAdded(unsigned(n));
    return 1;
}

int TProfile::GetTagList(const char* section, char* buf, unsigned size) {
    return BaseGetEntries(section, buf, size);
}

int TProfile::GetTagList(const char* section, char* buf, unsigned size, int blanks) {
    int n = BaseGetEntries(section, buf, size);
    if (!blanks || n <= 0) return n;
    // Turns the zero bytes between names into blanks but keeps the last one as terminator: "a" and
    // "b", each with its zero byte, count 4 and become "a b" with a result of 3.
    for (int i = 0; i < n - 1; i++)
        if (!buf[i]) buf[i] = ' ';
    return n - 1;
}

char* TProfile::SetTag(const char* prefix, const char* tag, char* tagBuf, unsigned tagSize, char* sectionBuf,
                       unsigned sectionSize) {
    // An empty or null tag becomes "@", so the section name always differs from the bare prefix,
    // provided the buffer has room.
    const char* t = tag && *tag ? tag : "@";
    szcopy(tagBuf, t, tagSize);
    szcopy(sectionBuf, prefix, sectionSize);
    szcat(sectionBuf, t, sectionSize);
    return sectionBuf;
}

int TProfile::ProfileGetPath(const char* section, const char* key, TPath& p) {
    char value[TPath::PathSize];
    GetString(section, key, value, sizeof value);
    return p.SetPath("", value, 1);
}

int TProfile::ProfileGetFileName(const char* section, const char* key, TPath& p) {
    char value[TPath::NameExtSize];
    GetString(section, key, value, sizeof value);
    char dir[TPath::PathSize];
    // The folder already in p is kept; only the name comes from the profile.
    p.GetDirectory(dir, sizeof dir);
    return p.SetPath(dir, value, 0);
}

int TProfile::ProfileGetFullPath(const char* section, const char* dirKey, const char* nameKey, TPath& p) {
    char dir[TPath::PathSize], name[TPath::NameExtSize];
    GetString(section, dirKey, dir, sizeof dir);
    GetString(section, nameKey, name, sizeof name);
    return p.SetPath(dir, name, 0);
}

int TProfile::ProfileWritePath(const char* section, const char* key, TPath& p) {
    char dir[TPath::PathSize];
    p.GetDirectory(dir, sizeof dir);
    size_t n = strlen(dir);
    // Strips trailing blanks and separators, so "/kaz/out/" is stored as "/kaz/out". The root
    // folder would shrink to nothing and is put back as "/" below.
    while (n && (dir[n - 1] == ' ' || IsSeparator(dir[n - 1])))
        dir[--n] = 0;
    if (!n && IsSeparator(p.GetDir()[0])) szcopy(dir, "/", sizeof dir);
    return WriteString(section, key, dir);
}

int TProfile::ProfileWriteFileName(const char* section, const char* key, TPath& p) {
    return WriteString(section, key, p.GetNameExt());
}

int TProfile::BaseGetEntries(const char* section, char* buf, unsigned size) {
    if (!buf || !size) return 0;
    buf[0] = 0;
    if (!*fullPath) return 0;
    // A null key asks for the key names of the section, and a null section for the section names.
    return GetPrivateProfileString(section, nullptr, "", buf, int(size), fullPath);
}

int TProfile::BaseGetEntry(const char* section, const char* key, char* buf, unsigned size) {
    if (!buf || !size) return 0;
    buf[0] = 0;
    // A null key is refused because the profile call would answer with the list of keys instead of
    // a value.
    if (!*fullPath || !key) return 0;
    return GetPrivateProfileString(section, key, "", buf, int(size), fullPath);
}

// A null value deletes the key, and a null key the whole section; Create and CopySection rely on
// the latter.
int TProfile::BaseWriteEntry(const char* section, const char* key, const char* value) {
    if (!*fullPath) return 0;
    return WritePrivateProfileString(section, key, value, fullPath);
}

int TProfile::BaseFlush() {
    if (!*fullPath) return 0;
    // Three null arguments make the profile call write out what it has cached for this file.
    return WritePrivateProfileString(nullptr, nullptr, nullptr, fullPath);
}

void CopySection(TProfile& from, TProfile& to, const char* section) {
    // Emptied first so that keys missing in the source do not survive. The two profiles must
    // therefore not share a file, or the section would be gone before it is read. Values pass
    // through a 1000-byte buffer, so at most 999 characters are copied.
    to.WriteString(section, nullptr, nullptr);
    TStringList keys(1000, 1000);
    from.GetTagList(section, keys);
    char value[1000];
    for (unsigned i = 0; const char* key = keys.GetString(i); i++) {
        from.GetString(section, key, value, sizeof value);
        to.WriteString(section, key, value);
    }
}

// ---- TLockProfile

TLockProfile::TLockProfile(TProfile& p) : profile(p) {
    // The answer is taken once and kept in locked, so the destructor releases exactly what was
    // taken here, even if NeedsLock would answer differently by then.
    if (profile.NeedsLock()) {
        profile.Lock();
        locked = true;
    }
}

TLockProfile::~TLockProfile() {
    if (locked) profile.Unlock();
}
