// DOS file services on Linux: opens with access and share modes that other processes (and other
// opens in this one) respect, byte-range locks, renames that never replace, status and times.
// Share modes and locks are open-file-description locks, so they vanish with the process that held
// them. Functions return 0 or an errno value; a share or lock conflict fails at once.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace kazplat {

enum class DosAccess { Read, Write, ReadWrite };

// Compatibility mode behaves as deny none.
enum class DosShare { Compat, DenyNone, DenyRead, DenyWrite, DenyAll };

enum class DosCreate {
    OpenExisting,     // fails when missing
    CreateNew,        // exclusive: fails (EEXIST) when a file of that name, in any case, exists
    CreateOrTruncate, // created when missing, emptied when present
    OpenOrCreate,     // created when missing, kept when present
    TruncateExisting, // fails when missing, emptied when present
};

// A share-mode conflict with another open of the same file.
constexpr int kDosErrShare = EBUSY;
// A byte-range lock held by another open.
constexpr int kDosErrLock = EAGAIN;

// Opens a DOS name (see DosResolve) and gives the descriptor in fd (-1 on failure). The file is
// emptied only after the share check has passed, so a refused open never damages the file. The
// descriptor is not inherited by started programs. Close it with DosClose. A file it creates gets
// mode (under the umask): 0600 for files that hold what other local users must not read.
int DosOpen(const char* path, DosAccess access, DosShare share, DosCreate create, int& fd,
            unsigned mode = 0666);
int DosClose(int fd);

// Reads up to n bytes; the count read (0 at the end), or -1 with errno set.
ssize_t DosRead(int fd, void* buf, size_t n);
// Writes n bytes; the count written (short only when the device refused more), or -1.
ssize_t DosWrite(int fd, const void* buf, size_t n);
// lseek; the new offset or -1.
int64_t DosSeek(int fd, int64_t offset, int whence);
int DosTruncateFd(int fd, int64_t length);
int DosSyncFd(int fd);

// Exclusive lock of a byte range of an open file; kDosErrLock when another open holds part of it.
int DosLock(int fd, int64_t offset, int64_t length);
int DosUnlock(int fd, int64_t offset, int64_t length);

struct DosStatus {
    bool isDirectory = false;
    bool readOnly = false; // no write permission for the owner
    int64_t size = 0;
    int64_t mtime = 0; // UTC seconds
};

int DosStat(const char* path, DosStatus& st);
int DosFstat(int fd, DosStatus& st);
// Sets access and modification time (UTC seconds).
int DosSetFileTime(const char* path, int64_t utc);
bool DosExists(const char* path);
// Deletes a file (not a directory).
int DosRemove(const char* path);
// Renames; EEXIST when the target exists in any case (a change of case alone is allowed).
int DosRename(const char* from, const char* to);
// Puts a finished rewrite in place: renames over the target in one step (the target, when it
// exists in another case, is the one replaced). Only for a file's own temporary copy; a rename
// of mail uses DosRename.
int DosReplace(const char* from, const char* to);

} // namespace kazplat
