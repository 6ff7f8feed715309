// Share modes and byte-range locks as open-file-description locks, exclusive creation and
// non-replacing renames.
#include "platform/dosfile.h"

#include "platform/dospath.h"
#include "platform/writefault.h"

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace kazplat {
namespace {

// Share modes live on four bytes far beyond any data: each open holds read locks on the bytes of
// what it does (read, write) and what it denies; a new open tests the opposite bytes for locks of
// other opens. Announcing before testing means two racing opens can both fail, never both succeed.
constexpr off_t kShareBase = off_t(INT64_MAX) - 64;
enum ShareByte { kAccRead = 0, kAccWrite = 1, kDenyRead = 2, kDenyWrite = 3 };

// Descriptors opened for reading or writing only cannot take every kind of lock; such an open gets a
// second, read/write description of the same file that carries its locks.
std::mutex g_mutex;
std::unordered_map<int, int> g_lockFd;

int LockFdOf(int fd) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_lockFd.find(fd);
    return it == g_lockFd.end() ? fd : it->second;
}

int SetLock(int fd, short type, off_t start, off_t len) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// Whether another open holds a lock on the share byte.
bool OtherHolds(int fd, int byte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kShareBase + byte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

int Accmode(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl < 0 ? -1 : (fl & O_ACCMODE);
}

int TakeShare(int lockFd, DosAccess access, DosShare share) {
    bool reads = access != DosAccess::Write;
    bool writes = access != DosAccess::Read;
    bool denyRead = share == DosShare::DenyRead || share == DosShare::DenyAll;
    bool denyWrite = share == DosShare::DenyWrite || share == DosShare::DenyAll;
    if (Accmode(lockFd) == O_WRONLY)
        return 0; // a file we may not read cannot carry share locks; the open goes on unguarded
    const struct {
        bool on;
        int mine, theirs;
    } rules[] = {
        {reads, kAccRead, kDenyRead},
        {writes, kAccWrite, kDenyWrite},
        {denyRead, kDenyRead, kAccRead},
        {denyWrite, kDenyWrite, kAccWrite},
    };
    for (const auto& r : rules)
        if (r.on)
            if (int err = SetLock(lockFd, F_RDLCK, kShareBase + r.mine, 1)) return err;
    for (const auto& r : rules)
        if (r.on && OtherHolds(lockFd, r.theirs)) return kDosErrShare;
    return 0;
}

int CloseBoth(int fd) {
    int companion = -1;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        auto it = g_lockFd.find(fd);
        if (it != g_lockFd.end()) {
            companion = it->second;
            g_lockFd.erase(it);
        }
    }
    if (companion >= 0) close(companion);
    return close(fd) == 0 ? 0 : errno;
}

} // namespace

int DosOpen(const char* path, DosAccess access, DosShare share, DosCreate create, int& fd, unsigned mode) {
    fd = -1;
    std::string p;
    if (int err = DosResolve(path, p)) return err;
    int flags = O_CLOEXEC;
    flags |= access == DosAccess::Read ? O_RDONLY : access == DosAccess::Write ? O_WRONLY : O_RDWR;
    switch (create) {
    case DosCreate::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case DosCreate::CreateOrTruncate:
    case DosCreate::OpenOrCreate:
        flags |= O_CREAT;
        break;
    default:
        break;
    }
    int f = open(p.c_str(), flags, mode_t(mode));
    if (f < 0) return errno;
    struct stat st;
    if (fstat(f, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(f);
        return EISDIR;
    }
    int lockFd = f;
    if (access != DosAccess::ReadWrite) {
        std::string self = "/proc/self/fd/" + std::to_string(f);
        int c = open(self.c_str(), O_RDWR | O_CLOEXEC);
        if (c >= 0) {
            lockFd = c;
            std::lock_guard<std::mutex> g(g_mutex);
            g_lockFd[f] = c;
        }
    }
    if (int err = TakeShare(lockFd, access, share)) {
        CloseBoth(f);
        return err;
    }
    if (create == DosCreate::CreateOrTruncate || create == DosCreate::TruncateExisting) {
        int t = Accmode(f) != O_RDONLY ? f : lockFd;
        if (ftruncate(t, 0) != 0) {
            int err = errno;
            CloseBoth(f);
            return err;
        }
    }
    fd = f;
    return 0;
}

int DosClose(int fd) {
    if (fd < 0) return EBADF;
    return CloseBoth(fd);
}

ssize_t DosRead(int fd, void* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, static_cast<char*>(buf) + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return got ? ssize_t(got) : -1;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

ssize_t DosWrite(int fd, const void* buf, size_t n) {
    size_t put = 0;
    while (put < n) {
        if (WriteStepFault(WriteStep::Write)) return put ? ssize_t(put) : -1;
        ssize_t r = write(fd, static_cast<const char*>(buf) + put, n - put);
        if (r < 0) {
            if (errno == EINTR) continue;
            return put ? ssize_t(put) : -1;
        }
        if (r == 0) break;
        put += size_t(r);
    }
    return ssize_t(put);
}

int64_t DosSeek(int fd, int64_t offset, int whence) {
    return lseek(fd, off_t(offset), whence);
}

int DosTruncateFd(int fd, int64_t length) {
    int t = Accmode(fd) != O_RDONLY ? fd : LockFdOf(fd);
    return ftruncate(t, off_t(length)) == 0 ? 0 : errno;
}

int DosSyncFd(int fd) {
    if (int err = WriteStepFault(WriteStep::Sync)) return err;
    return fsync(fd) == 0 ? 0 : errno;
}

int DosLock(int fd, int64_t offset, int64_t length) {
    if (fd < 0) return EBADF;
    if (offset < 0 || length <= 0 || offset + length > kShareBase) return EINVAL;
    int l = LockFdOf(fd);
    // Without a writable description the lock can only be shared: it still keeps writers out.
    short type = Accmode(l) == O_RDONLY ? F_RDLCK : F_WRLCK;
    int err = SetLock(l, type, offset, length);
    return err == EACCES ? kDosErrLock : err;
}

int DosUnlock(int fd, int64_t offset, int64_t length) {
    if (fd < 0) return EBADF;
    if (offset < 0 || length <= 0 || offset + length > kShareBase) return EINVAL;
    return SetLock(LockFdOf(fd), F_UNLCK, offset, length);
}

static void FillStatus(const struct stat& s, DosStatus& st) {
    st.isDirectory = S_ISDIR(s.st_mode);
    st.readOnly = !(s.st_mode & S_IWUSR);
    st.size = st.isDirectory ? 0 : int64_t(s.st_size);
    st.mtime = int64_t(s.st_mtime);
}

int DosStat(const char* path, DosStatus& st) {
    st = DosStatus{};
    std::string p;
    struct stat s;
    // A name that stands on disk as written resolves to itself: one call instead of a lookup.
    if (int err = DosToLinux(path, p)) return err;
    if (stat(p.c_str(), &s) == 0) {
        FillStatus(s, st);
        return 0;
    }
    if (int err = DosResolve(path, p)) return err;
    if (stat(p.c_str(), &s) != 0) return errno;
    FillStatus(s, st);
    return 0;
}

int DosFstat(int fd, DosStatus& st) {
    st = DosStatus{};
    struct stat s;
    if (fstat(fd, &s) != 0) return errno;
    FillStatus(s, st);
    return 0;
}

int DosSetFileTime(const char* path, int64_t utc) {
    std::string p;
    if (int err = DosResolve(path, p)) return err;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = time_t(utc);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, p.c_str(), ts, 0) == 0 ? 0 : errno;
}

bool DosExists(const char* path) {
    std::string p;
    if (DosToLinux(path, p)) return false;
    if (access(p.c_str(), F_OK) == 0) return true;
    if (DosResolve(path, p)) return false;
    return access(p.c_str(), F_OK) == 0;
}

int DosRemove(const char* path) {
    std::string p;
    if (int err = DosResolve(path, p)) return err;
    struct stat s;
    if (lstat(p.c_str(), &s) != 0) return errno;
    if (S_ISDIR(s.st_mode)) return EISDIR;
    return unlink(p.c_str()) == 0 ? 0 : errno;
}

int DosRename(const char* from, const char* to) {
    std::string src, dst;
    if (int err = DosResolve(from, src)) return err;
    if (int err = DosResolve(to, dst)) return err;
    struct stat s, d;
    if (lstat(src.c_str(), &s) != 0) return errno;
    if (lstat(dst.c_str(), &d) == 0) {
        if (s.st_dev != d.st_dev || s.st_ino != d.st_ino) return EEXIST;
        // The same file under another case: rename to the name as written.
        std::string lit;
        DosToLinux(to, lit);
        size_t slash = dst.rfind('/');
        size_t litSlash = lit.rfind('/');
        std::string name = litSlash == std::string::npos ? lit : lit.substr(litSlash + 1);
        dst = (slash == std::string::npos ? std::string() : dst.substr(0, slash + 1)) + name;
        if (dst == src) return 0;
    }
    if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link claims the name just as exclusively.
    if (S_ISDIR(s.st_mode)) return EINVAL;
    if (link(src.c_str(), dst.c_str()) != 0) return errno;
    unlink(src.c_str());
    return 0;
}

int DosReplace(const char* from, const char* to) {
    std::string src, dst;
    if (int err = DosResolve(from, src)) return err;
    if (int err = DosResolve(to, dst)) return err;
    return rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
}

} // namespace kazplat
