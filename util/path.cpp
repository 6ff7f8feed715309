// DOS paths and the operations on names over the platform's DOS file services.
#include "util/path.h"

#include "platform/dosfile.h"
#include "platform/sharedseg.h"
#include "util/datetime.h"
#include "util/file.h"
#include "util/log.h"
#include "util/strings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using kazplat::DosAccess;
using kazplat::DosCreate;
using kazplat::DosShare;

namespace {

bool IsSep(char c) {
    return c == '\\' || c == '/';
}

// The separator to add after a directory: a backslash only when the text already uses backslashes
// only, so that a bare relative name ("in") becomes a path the system's own calls take.
char SepFor(const char* text) {
    return (strchr(text, '\\') && !strchr(text, '/')) ? '\\' : '/';
}

// Copies when the text fits the field (terminator included); otherwise the field is emptied.
bool Fit(char* field, unsigned size, const char* text, size_t n) {
    if (n >= size) {
        field[0] = '\0';
        return false;
    }
    memcpy(field, text, n);
    field[n] = '\0';
    return true;
}

// Creates the directories along a text; the part after the last separator is a file name and is left.
int CreateDirectories(const char* text) {
    size_t n = strlen(text);
    std::string prefix;
    for (size_t i = 1; i < n; ++i) {
        if (!IsSep(text[i])) continue;
        char before = text[i - 1];
        if (before == ':' || before == '.' || IsSep(before)) continue;
        prefix.assign(text, i);
        kazplat::DosStatus st;
        int err = kazplat::DosStat(prefix.c_str(), st);
        if (!err) {
            if (!st.isDirectory) return 0;
            continue;
        }
        err = kazplat::DosMkdir(prefix.c_str());
        if (err && err != EEXIST) return 0;
    }
    return 1;
}

// The file the resolved name stands for, for comparing two names; empty when it does not exist.
std::string RealName(const char* dosName) {
    std::string p;
    if (kazplat::DosResolve(dosName, p)) return {};
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// Claims a name by creating it empty and exclusively, so a name another program has just taken
// is passed over (EEXIST) instead of shared; 0 or the error.
int ClaimNewFile(const char* name) {
    int fd = -1;
    int err = kazplat::DosOpen(name, DosAccess::ReadWrite, DosShare::DenyNone, DosCreate::CreateNew, fd);
    if (!err) kazplat::DosClose(fd);
    return err;
}

// The last unique number handed out, one for all programs of the system.
struct TUniqueCounter {
    uint32_t last;
};

uint32_t NextUniqueNumber(uint32_t now) {
    static TUniqueCounter local{0};
    // Looked up on every call, so the counter is the one of the server name in force now.
    TUniqueCounter* shared = kazplat::SharedBlock<TUniqueCounter>("util.uniquefilename");
    TUniqueCounter* c = shared ? shared : &local;
    kazplat::SharedLock lock;
    if (c->last < now) c->last = now;
    return c->last++;
}

} // namespace

// ---- TPath

void TPath::Clear() {
    path[0] = nameExt[0] = drive[0] = dir[0] = name[0] = ext[0] = '\0';
    size = 0;
    time = 0;
    valid = 0;
}

bool TPath::Split(const char* text, char* drv, char* directory, char* nm, char* ex) {
    drv[0] = directory[0] = nm[0] = ex[0] = '\0';
    const char* p = text ? text : "";
    if (kazplat::DosHasDrive(p)) {
        Fit(drv, DriveSize, p, 2);
        p += 2;
    }
    const char* last = nullptr;
    for (const char* q = p; *q; ++q)
        if (IsSep(*q)) last = q;
    const char* rest = p;
    if (last) {
        if (!Fit(directory, DirSize, p, size_t(last - p + 1))) return false;
        rest = last + 1;
    }
    const char* dot = (!strcmp(rest, ".") || !strcmp(rest, "..")) ? nullptr : strrchr(rest, '.');
    size_t nameLen = dot ? size_t(dot - rest) : strlen(rest);
    if (!Fit(nm, NameSize, rest, nameLen)) return false;
    if (dot && !Fit(ex, ExtSize, dot, strlen(dot))) return false;
    return true;
}

int TPath::SetPath(const char* d, const char* n, int own) {
    char dcopy[PathSize];
    const char* dtext = d ? d : "";
    size_t dl = strlen(dtext);
    if (!Fit(dcopy, PathSize, dtext, dl)) {
        Clear();
        return 0;
    }
    if (dl && !IsSep(dcopy[dl - 1])) {
        if (dl + 1 >= PathSize) {
            Clear();
            return 0;
        }
        dcopy[dl] = SepFor(dcopy);
        dcopy[dl + 1] = '\0';
    }
    char ddrv[DriveSize], ddir[DirSize], dname[NameSize], dext[ExtSize];
    char ncopy[PathSize];
    const char* ntext = n ? n : "";
    if (!Split(dcopy, ddrv, ddir, dname, dext) || !Fit(ncopy, PathSize, ntext, strlen(ntext))) {
        Clear();
        return 0;
    }
    for (size_t l = strlen(ncopy); l && ncopy[l - 1] == '\\'; --l)
        ncopy[l - 1] = '\0';
    char ndrv[DriveSize], ndir[DirSize], nname[NameSize], next[ExtSize];
    if (!Split(ncopy, ndrv, ndir, nname, next)) {
        Clear();
        return 0;
    }
    if (own && (ndrv[0] || ndir[0])) {
        ddrv[0] = ddir[0] = '\0';
        if (ndrv[0]) szcopy(ddrv, ndrv, DriveSize);
        if (ndir[0]) szcopy(ddir, ndir, DirSize);
    }
    szcopy(drive, ddrv, DriveSize);
    szcopy(dir, ddir, DirSize);
    szcopy(name, nname, NameSize);
    szcopy(ext, next, ExtSize);
    return MergePath();
}

int TPath::SetPath(const TPath& other, const char* n, int own) {
    char d[PathSize];
    other.GetDirectory(d, sizeof d);
    return SetPath(d, n, own);
}

int TPath::SetExt(const char* e) {
    char buf[ExtSize];
    buf[0] = '\0';
    if (e && *e) {
        std::string t = e[0] == '.' ? std::string(e) : "." + std::string(e);
        if (!Fit(buf, ExtSize, t.c_str(), t.size())) return 0;
    }
    szcopy(ext, buf, ExtSize);
    return MergePath();
}

char* TPath::GetDirectory(char* buf, int n) const {
    if (!buf || n <= 0) return buf;
    std::string t = std::string(drive) + dir;
    Fit(buf, unsigned(n), t.c_str(), t.size());
    return buf;
}

int TPath::MergePath() {
    std::string ne = std::string(name) + ext;
    std::string whole = std::string(drive) + dir;
    size_t dl = strlen(dir);
    if (dl && !IsSep(dir[dl - 1])) {
        // A directory set by hand: give it its separator.
        if (dl + 1 >= DirSize) {
            Clear();
            return 0;
        }
        dir[dl] = SepFor(dir);
        dir[dl + 1] = '\0';
        whole = std::string(drive) + dir;
    }
    whole += ne;
    if (!Fit(nameExt, NameExtSize, ne.c_str(), ne.size()) ||
        !Fit(path, PathSize, whole.c_str(), whole.size())) {
        Clear();
        return 0;
    }
    return 1;
}

int TPath::TakeFound() {
    // A found name that does not fit the name fields cannot be held; the search passes over it.
    while (true) {
        char fn[NameSize], fe[ExtSize], fd[DirSize], fdrv[DriveSize];
        if (search.name.find_first_of("\\/") == std::string::npos &&
            Split(search.name.c_str(), fdrv, fd, fn, fe)) {
            char keepName[NameSize], keepExt[ExtSize];
            szcopy(keepName, name, NameSize);
            szcopy(keepExt, ext, ExtSize);
            szcopy(name, fn, NameSize);
            szcopy(ext, fe, ExtSize);
            char keepDrive[DriveSize], keepDir[DirSize];
            szcopy(keepDrive, drive, DriveSize);
            szcopy(keepDir, dir, DirSize);
            if (MergePath()) {
                size = int32_t(search.size);
                time = uint32_t(XTimeZoneInfo::UtcToLocal(time_t(search.mtime)));
                valid = 1;
                searching = 1;
                return 1;
            }
            szcopy(drive, keepDrive, DriveSize);
            szcopy(dir, keepDir, DirSize);
            szcopy(name, keepName, NameSize);
            szcopy(ext, keepExt, ExtSize);
            MergePath();
        }
        if (kazplat::DosFindNext(search)) {
            searching = 0;
            return 0;
        }
    }
}

int TPath::FindFirst() {
    searching = 0;
    if (kazplat::DosFindFirst(path, SearchAttributes, search)) return 0;
    return TakeFound();
}

int TPath::FindNext() {
    if (!searching) return 0;
    if (kazplat::DosFindNext(search)) {
        searching = 0;
        return 0;
    }
    return TakeFound();
}

int TPath::Exist(const char* n) {
    return n && *n && kazplat::DosExists(n);
}

int TPath::Remove() {
    if (!Exist()) return 1;
    kazplat::DosRemove(path);
    return !Exist();
}

int TPath::RemoveAllFiles() {
    TPath p = *this;
    int all = 1;
    for (int hit = p.FindFirst(); hit; hit = p.FindNext())
        if (!(p.search.attrib & kazplat::kDosAttrDirectory) && kazplat::DosRemove(p.path)) all = 0;
    return all;
}

int TPath::Truncate() {
    int fd = -1;
    if (kazplat::DosOpen(path, DosAccess::Write, DosShare::DenyNone, DosCreate::CreateOrTruncate, fd))
        return 0;
    kazplat::DosClose(fd);
    return 1;
}

int TPath::CopyFile(const char* t) {
    TPath target;
    if (!target.SetPath(*this, t, 1)) return 0;
    std::string from = RealName(path);
    if (from.empty() || from == RealName(target.path))
        return 0; // a copy onto itself would empty the file first
    TPath source = *this;
    if (!source.GetFileTime()) return 0;
    TZazFile in(path), out(target.path);
    // The source is only read: a read-only file can be copied.
    if (!in.Open(TZazFile::ReadOnly, TZazFile::DenyNone, TZazFile::OpenExisting)) return 0;
    long expected = in.GetSize();
    // A copy is no more readable than its source: packets and bundles are their owner's only.
    struct stat st {};
    const int ownerOnly = stat(from.c_str(), &st) == 0 && (st.st_mode & 077) == 0 ? TZazFile::OwnerOnly : 0;
    if (!out.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateOrEmpty | ownerOnly)) return 0;
    char block[8192];
    long copied = 0;
    bool ok = true;
    for (;;) {
        unsigned long n = in.Read(block, sizeof block);
        if (n == 0) break;
        if (out.Write(block, n) != n) {
            ok = false;
            break;
        }
        copied += long(n);
    }
    in.Close();
    // A source that ended early (a read error) or a target that could not be closed is no copy.
    if (!out.Close() || copied < expected) ok = false;
    if (!ok) {
        target.Remove();
        return 0;
    }
    target.time = source.time;
    target.SetFileTime();
    return 1;
}

int TPath::Rename(const char* t) {
    TPath target;
    if (!target.SetPath(*this, t, 1)) return 0;
    int err = kazplat::DosRename(path, target.path);
    if (err && err != EEXIST && target.CreatePath()) err = kazplat::DosRename(path, target.path);
    if (err) {
        errno = err;
        return 0;
    }
    szcopy(path, target.path, PathSize);
    szcopy(nameExt, target.nameExt, NameExtSize);
    szcopy(drive, target.drive, DriveSize);
    szcopy(dir, target.dir, DirSize);
    szcopy(name, target.name, NameSize);
    szcopy(ext, target.ext, ExtSize);
    return 1;
}

int TPath::CreatePath() const {
    return path[0] ? CreateDirectories(path) : 0;
}

int TPath::RemovePath() const {
    std::string p = path;
    while (p.size() > 1 && IsSep(p.back()))
        p.pop_back();
    return !p.empty() && kazplat::DosRmdir(p.c_str()) == 0;
}

int TPath::GetFileTime() {
    size = 0;
    time = 0;
    valid = 0;
    kazplat::DosStatus st;
    if (!path[0] || kazplat::DosStat(path, st)) return 0;
    size = int32_t(st.size);
    time = uint32_t(XTimeZoneInfo::UtcToLocal(time_t(st.mtime)));
    valid = 1;
    return valid;
}

int TPath::SetFileTime() {
    return path[0] && kazplat::DosSetFileTime(path, int64_t(XTimeZoneInfo::LocalToUtc(time))) == 0;
}

int TPath::CheckFileTime(long t) const {
    kazplat::DosStatus st;
    if (!path[0] || kazplat::DosStat(path, st)) return 0;
    return long(XTimeZoneInfo::UtcToLocal(time_t(st.mtime))) == t;
}

int TPath::FindUniqueFile(int inName) {
    if (!CreatePath()) return 0;
    if (!Exist()) return 1;
    for (int i = 1; i <= 999; ++i) {
        char digits[4];
        snprintf(digits, sizeof digits, "%d", i);
        size_t k = strlen(digits);
        TPath cand = *this;
        if (inName) {
            std::string n(name, std::min(strlen(name), 8 - k));
            szcopy(cand.name, (n + digits).c_str(), NameSize);
        } else {
            std::string e = ext[0] ? ext : ".";
            e.resize(std::min(e.size(), 4 - k));
            szcopy(cand.ext, (e + digits).c_str(), ExtSize);
        }
        if (cand.MergePath() && !cand.Exist()) {
            *this = cand;
            return 1;
        }
    }
    return 0;
}

int TPath::RenameExt(const char* e) {
    // A name found free can be taken by another program before the rename; the rename never
    // replaces, so try the next free name then.
    for (int attempt = 0; attempt < 10; ++attempt) {
        TPath target = *this;
        if (!target.SetExt(e) || !target.FindUniqueFile(0)) return 0;
        if (Rename(target.nameExt)) return 1;
        if (errno != EEXIST) return 0;
    }
    return 0;
}

int TPath::IsNameDigits() const {
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return 0;
    return 1;
}

// ---- XPath

const char* XPath::SetPath(const char* d, const char* n) {
    const char* dt = d ? d : "";
    if (!Fit(path, PathSize, dt, strlen(dt))) return path;
    AddEndingSlash();
    size_t used = strlen(path);
    const char* nt = n ? n : "";
    if (used + strlen(nt) >= PathSize) {
        path[0] = '\0';
        return path;
    }
    strcpy(path + used, nt);
    StripEndingSlash();
    if (lowerCase) LowerCase();
    return path;
}

const char* XPath::SetPath(const char* text) {
    const char* t = text ? text : "";
    if (!Fit(path, PathSize, t, strlen(t))) return path;
    StripEndingSlash();
    if (lowerCase) LowerCase();
    return path;
}

void XPath::AddEndingSlash() {
    StripEndingSlash();
    size_t n = strlen(path);
    if (n < PathSize - 1) {
        path[n] = SepFor(path);
        path[n + 1] = '\0';
    }
}

void XPath::StripEndingSlash() {
    for (size_t n = strlen(path); n && IsSep(path[n - 1]); --n)
        path[n - 1] = '\0';
}

void XPath::LowerCase() {
    for (char* p = path; *p; ++p)
        *p = AsciiLower(*p);
}

// ---- TUniqueFileName

TUniqueFileName::TUniqueFileName(const char* e, const char* d) {
    SetExt(e);
    SetDirectory(d);
}

int TUniqueFileName::SetExt(const char* e) {
    const char* t = e ? e : "";
    return Fit(ext, ExtSize, t, strlen(t));
}

int TUniqueFileName::SetDirectory(const char* d) {
    const char* t = d ? d : "";
    size_t n = strlen(t);
    if (!Fit(directory, DirSize, t, n)) return 0;
    if (!n) return 1;
    std::string withSep = t;
    if (!IsSep(withSep.back())) withSep += SepFor(t);
    return CreateDirectories(withSep.c_str());
}

// Tries the unique names of a directory in turn with take (0, or the error of taking that name):
// a name another program holds (EEXIST) passes on to the next number, a missing directory is made
// once. Every program draws from the one counter, so they all walk the same sequence.
template <class Take> int TUniqueFileName::TakeName(TPath& path, XLogBase* log, Take take) {
    uint32_t now = uint32_t(TZazTime::GetCurrentUnixTime() + 0x50000000UL);
    char lowerExt[ExtSize];
    szcopy(lowerExt, ext, ExtSize);
    for (char* p = lowerExt; *p; ++p)
        *p = AsciiLower(*p); // mail files are written in lower case
    bool dirsCreated = false;
    for (int tries = 0; tries < MaxTries; ++tries) {
        char nm[TPath::NameExtSize + 8];
        snprintf(nm, sizeof nm, "%08lx%s", (unsigned long)NextUniqueNumber(now), lowerExt);
        if (!path.SetPath(directory, nm, 0)) return 0;
        int err = take(path.GetPath());
        if (!err) return 1;
        if (err == EEXIST) continue;
        if (log) log->Printf("uniquefile: errno=%d", err);
        if (dirsCreated || err != ENOENT || !path.CreatePath()) return 0;
        dirsCreated = true;
    }
    if (log) log->Printf("uniquefile: no free name in %s after %d tries", directory, MaxTries);
    return 0;
}

int TUniqueFileName::GetFileName(TPath& path, XLogBase* log) {
    return TakeName(path, log, [](const char* name) { return ClaimNewFile(name); });
}

int TUniqueFileName::RenameFile(TPath& file, XLogBase* log) {
    TPath target;
    const char* from = file.GetPath();
    // The final name must never hold less than the file: its bytes reach the disk first.
    int fd = -1;
    if (!kazplat::DosOpen(from, kazplat::DosAccess::Read, kazplat::DosShare::DenyNone,
                          kazplat::DosCreate::OpenExisting, fd)) {
        const int err = kazplat::DosSyncFd(fd);
        kazplat::DosClose(fd);
        if (err) {
            if (log) log->Printf("uniquefile: cannot sync %s", from);
            return 0;
        }
    }
    int ok = TakeName(target, log, [from](const char* name) { return kazplat::DosRename(from, name); });
    if (!ok) {
        if (log) log->Printf("uniquefile: cannot rename %s", from);
        return 0;
    }
    file = target;
    return 1;
}

int TUniqueFileName::CreateFile(TZazFile& file, TZazFile::TAccess access, TZazFile::TShare share,
                                XLogBase* log, bool ownerOnly) {
    TPath target;
    int ok = TakeName(target, log, [&](const char* name) {
        file.SetName(name);
        if (file.Open(access, share, TZazFile::CreateNew | (ownerOnly ? TZazFile::OwnerOnly : 0))) return 0;
        int err = file.GetErrorNumber();
        return err ? err : EIO;
    });
    if (!ok) file.SetName(nullptr);
    return ok;
}

// ---- TTempFiles

int TTempFiles::SetDir(const char* d) {
    last = 0;
    const char* t = d ? d : "";
    return Fit(directory, DirSize, t, strlen(t));
}

int TTempFiles::GetPath(TPath& path) {
    return GetPath(path, "TMP");
}

int TTempFiles::GetPath(TPath& path, const char* e) {
    char ex[4];
    szcopy(ex, e ? e : "", sizeof ex);
    uint16_t start = last;
    bool dirsCreated = false;
    for (;;) {
        ++last;
        if (last == start) return 0;
        char nm[TPath::NameExtSize + 8];
        snprintf(nm, sizeof nm, "KAZO%04X.%s", unsigned(last), ex);
        if (!path.SetPath(directory, nm, 0)) return 0;
        if (path.Exist()) continue;
        int err = ClaimNewFile(path.GetPath());
        if (!err) return 1;
        if (err == EEXIST) continue;
        if (dirsCreated || !path.CreatePath()) return 0;
        dirsCreated = true;
        --last; // the same number again, now that its directory is there
    }
}

// ---- TMakeShortName

TMakeShortName::TMakeShortName(TLogWrite& l, const char* d) : log(l) {
    if (d && *d) target.SetPath(d, "", 0);
}

bool TMakeShortName::IsFree(const char* candidate) const {
    std::string pattern = std::string(target.GetPath()) + candidate + ".*";
    kazplat::DosFindData f;
    return kazplat::DosFindFirst(pattern.c_str(), TPath::SearchAttributes, f) == ENOENT;
}

int TMakeShortName::MakeName(const char* longName, char* buf, int n) {
    if (buf && n > 0) buf[0] = '\0';
    if (!target.GetPath()[0] || !buf || n < 2) return 0;
    if (!target.CreatePath()) return 0;
    size_t w = 0;
    for (const char* p = longName ? longName : ""; *p && w < sizeof work - 1; ++p)
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) work[w++] = *p;
    if (!w) work[w++] = 'x';
    work[w] = '\0';
    static std::minstd_rand random(unsigned(::time(nullptr)) ^ unsigned(getpid()));
    int randoms = 0;
    for (int i = std::min(n - 1, int(w)); i >= 1; --i) {
        std::string prefix(work, size_t(i));
        if (IsFree(prefix.c_str())) {
            szcopy(buf, prefix.c_str(), unsigned(n));
            return 1;
        }
        int m = std::clamp(n - 1 - i, 1, 4);
        int range = 1;
        for (int k = 0; k < m; ++k)
            range *= 10;
        for (int t = 0; t < range / 3; ++t) {
            if (++randoms > 5001) return 0;
            std::string cand = prefix + std::to_string(int(random() % unsigned(range)));
            if (int(cand.size()) > n - 1) break;
            if (IsFree(cand.c_str())) {
                szcopy(buf, cand.c_str(), unsigned(n));
                return 1;
            }
        }
    }
    return 0;
}

// ---- Free functions

int IsXmailArchiveName(const char* n) {
    if (!n) return 0;
    char text[20];
    szcopy(text, n, sizeof text);
    for (char* p = text; *p; ++p)
        *p = AsciiLower(*p);
    const char* dot = strchr(text, '.');
    if (!dot || strlen(dot + 1) != 3) return 0;
    const char* e = dot + 1;
    bool last = (e[2] >= '0' && e[2] <= '9') || (e[2] >= 'a' && e[2] <= 'z');
    if (!last) return 0;
    static const char* const days[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
    for (const char* d : days)
        if (e[0] == d[0] && e[1] == d[1]) return 1;
    return 0;
}

TStringCat& TFileNames::StripPath(TStringCat& out, const char* paths) {
    TStringParse words(paths ? paths : "");
    while (char* w = words.GetToken(" ")) {
        const char* base = w;
        for (const char* p = w; *p; ++p)
            if (IsSep(*p) || *p == ':') base = p + 1;
        if (out.GetLength()) out.CatChar(' ');
        out.Cat(base);
    }
    return out;
}

int TCurrentDirectory::GetCurrent() {
    std::string cwd;
    directory[0] = '\0';
    if (kazplat::DosGetCwd(cwd)) return 0;
    return Fit(directory, DirSize, cwd.c_str(), cwd.size());
}

int TCurrentDirectory::SetCurrent(const char* d) {
    if (!d || !*d || kazplat::DosHasDrive(d)) return 0; // there are no drives to make current
    if (kazplat::DosChdir(d)) return 0;
    GetCurrent();
    return 1;
}

TOriginalDirectory::TOriginalDirectory(int r) : restore(int16_t(r)) {
    GetCurrent();
}

TOriginalDirectory::~TOriginalDirectory() {
    if (restore && directory[0]) SetCurrent(directory);
}

int ChangeToProgramDirectory(const char* commandLine) {
    const char* p = commandLine ? commandLine : "";
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* end = p;
    while (*end && *end != ' ' && *end != '\t')
        ++end;
    if (end == p) return 0;
    std::string word(p, size_t(end - p));
    size_t sep = word.find_last_of("\\/");
    if (sep != std::string::npos) {
        std::string d = word.substr(0, sep == 0 ? 1 : sep);
        if (!kazplat::DosHasDrive(d.c_str())) kazplat::DosChdir(d.c_str());
    }
    return 1;
}
