// DOS names over the Linux file system: separators, case-insensitive lookup, wildcard searches and
// the directory calls.
#include "platform/dospath.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kazplat {
namespace {

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The entry of `dir` whose name equals `name` ignoring case; the first in byte order when several do.
bool FindIgnoringCase(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* e = readdir(d)) {
        if (!SameIgnoringCase(name, e->d_name)) continue;
        if (!any || strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
        any = true;
    }
    closedir(d);
    return any;
}

bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Matches without the ".*" rule, `*` by backtracking.
bool Glob(const char* m, const char* n) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*m == '*') {
            star = m++;
            resume = n;
        } else if (*m == '?' || (*m && Fold(*m) == Fold(*n))) {
            ++m;
            ++n;
        } else if (star) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*m == '*')
        ++m;
    return *m == '\0';
}

unsigned AttribOf(const std::string& name, const struct stat& st) {
    unsigned a = 0;
    if (S_ISDIR(st.st_mode))
        a |= kDosAttrDirectory;
    else
        a |= kDosAttrArchive;
    if (!(st.st_mode & S_IWUSR)) a |= kDosAttrReadOnly;
    if (!name.empty() && name[0] == '.') a |= kDosAttrHidden;
    return a;
}

// Takes the entry into the record when it is wanted.
bool Take(DosFindData& f, const std::string& name, const struct stat& st) {
    unsigned a = AttribOf(name, st);
    if ((a & kDosAttrDirectory) && !(f.wanted & kDosAttrDirectory)) return false;
    if ((a & kDosAttrHidden) && !(f.wanted & kDosAttrHidden)) return false;
    f.name = name;
    f.attrib = a;
    f.size = S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size);
    f.mtime = int64_t(st.st_mtime);
    return true;
}

// Takes the next pending entry that exists and is wanted into the record.
int TakeNext(DosFindData& f) {
    while (f.next < f.pending.size()) {
        const std::string& name = f.pending[f.next++];
        struct stat st;
        if (stat(Join(f.dir, name).c_str(), &st) != 0)
            continue; // gone since the directory was read, or a dangling link
        if (Take(f, name, st)) return 0;
    }
    f.pending.clear();
    f.next = 0;
    return ENOENT;
}

} // namespace

bool DosHasDrive(const char* path) {
    return path && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':';
}

int DosToLinux(const char* dosPath, std::string& out) {
    out.clear();
    if (!dosPath || !*dosPath) return ENOENT;
    if (DosHasDrive(dosPath)) return kDosErrDrive;
    size_t n = strlen(dosPath);
    if (n > kDosMaxPath) return ENAMETOOLONG;
    out.assign(dosPath, n);
    std::replace(out.begin(), out.end(), '\\', '/');
    return 0;
}

int DosResolve(const char* dosPath, std::string& out) {
    std::string p;
    if (int err = DosToLinux(dosPath, p)) {
        out.clear();
        return err;
    }
    if (Exists(p)) {
        out = p;
        return 0;
    }
    // Mostly only the last name is new or in another case: one look at the folder it lies in.
    size_t slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0 && slash + 1 < p.size()) {
        std::string dir = p.substr(0, slash);
        struct stat st;
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string name = p.substr(slash + 1), found;
            if (name == "." || name == ".." || !FindIgnoringCase(dir, name, found)) found = name;
            out = Join(dir, found);
            if (out.size() > kDosMaxPath) {
                out.clear();
                return ENAMETOOLONG;
            }
            return 0;
        }
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        if (j > i) parts.emplace_back(p, i, j - i);
        i = j + 1;
    }
    std::string cur = p[0] == '/' ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string& comp = parts[k];
        std::string exact = Join(cur, comp);
        if (comp == "." || comp == ".." || Exists(exact)) {
            cur = exact;
            continue;
        }
        std::string found;
        if (FindIgnoringCase(cur, comp, found)) {
            cur = Join(cur, found);
        } else if (k + 1 == parts.size()) {
            cur = exact; // a new name, kept as written
        } else {
            out.clear();
            return ENOENT;
        }
    }
    if (cur.size() > kDosMaxPath) {
        out.clear();
        return ENAMETOOLONG;
    }
    out = cur;
    return 0;
}

const char* DosErrorText(int err) {
    switch (err) {
    case 0:
        return "no error";
    case kDosErrDrive:
        return "drive letters are not supported";
    case ENAMETOOLONG:
        return "path too long";
    case EBUSY:
        return "sharing violation";
    case EAGAIN:
        return "lock violation";
    default:
        return strerror(err);
    }
}

bool DosMatchWildcard(const char* mask, const char* name) {
    if (!mask || !name) return false;
    if (!strcmp(mask, "*.*") || !strcmp(mask, "*")) return true;
    if (Glob(mask, name)) return true;
    // "NAME.*" also finds "NAME" itself, as DOS did.
    size_t n = strlen(mask);
    if (n >= 2 && mask[n - 2] == '.' && mask[n - 1] == '*' && !strchr(name, '.'))
        return Glob(std::string(mask, n - 2).c_str(), name);
    return false;
}

int DosFindFirst(const char* pattern, unsigned attrib, DosFindData& f) {
    f = DosFindData{};
    std::string p;
    if (int err = DosToLinux(pattern, p)) return err;
    size_t slash = p.rfind('/');
    std::string dirPart = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
    if (mask.empty()) return ENOENT;
    if (mask.find_first_of("*?") == std::string::npos) {
        // A plain name names one entry: look it up instead of reading the whole directory, which
        // costs as much per name as the directory is long.
        if (mask == "." || mask == "..") return ENOENT;
        f.wanted = attrib;
        struct stat st;
        if (stat(p.c_str(), &st) == 0) return Take(f, mask, st) ? 0 : ENOENT;
        std::string found;
        if (int err = DosResolve(p.c_str(), found)) return err;
        size_t cut = found.rfind('/');
        f.dir = cut == std::string::npos ? "" : found.substr(0, cut + 1);
        f.pending.push_back(cut == std::string::npos ? found : found.substr(cut + 1));
        f.wanted = attrib;
        return TakeNext(f);
    }
    std::string dir;
    if (dirPart.empty()) {
        dir = "";
    } else if (dirPart == "/") {
        dir = "/";
    } else if (int err = DosResolve(dirPart.c_str(), dir)) {
        return err;
    }
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return errno;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        if (DosMatchWildcard(mask.c_str(), e->d_name)) f.pending.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(f.pending.begin(), f.pending.end());
    f.dir = dir;
    f.wanted = attrib;
    return TakeNext(f);
}

int DosFindNext(DosFindData& f) {
    return TakeNext(f);
}

int DosMkdir(const char* path) {
    std::string p;
    if (int err = DosResolve(path, p)) return err;
    return mkdir(p.c_str(), 0777) == 0 ? 0 : errno;
}

int DosRmdir(const char* path) {
    std::string p;
    if (int err = DosResolve(path, p)) return err;
    return rmdir(p.c_str()) == 0 ? 0 : errno;
}

int DosGetCwd(std::string& out) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) {
        out.clear();
        return errno;
    }
    out = buf;
    return 0;
}

int DosChdir(const char* path) {
    std::string p;
    if (int err = DosResolve(path, p)) return err;
    return chdir(p.c_str()) == 0 ? 0 : errno;
}

} // namespace kazplat
