// The private profile calls of Windows over plain INI files, the "Windows directory" that holds
// kazorin.ini and win.ini, and the file services both INI layers share: file stamps that show an
// outside change, a bounded-wait write lock that follows a file across renames, and rewrites
// through a temporary file that is flushed and renamed over the old one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kazplat {

// $KAZORIN_HOME, else $XDG_CONFIG_HOME/kazorin, else $HOME/.config/kazorin.
std::string WindowsDirectory();
// A profile file name as a Linux path: a bare name lies in the Windows directory; a path is taken
// as a DOS name (either separator, an existing name found whatever its case). Empty when refused.
std::string ProfileFilePath(const char* file);
// Creates a directory and its parents (mode 0700 for new ones); 0 or an errno value.
int CreateDirectories(const std::string& dir);

// What identifies one version of a file: an outside rewrite changes the inode (a rename) or the
// nanosecond modification time and usually the size.
struct FileStamp {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;

    bool operator==(const FileStamp&) const = default;
};
FileStamp GetFileStamp(const std::string& path);
FileStamp GetFileStamp(int fd);

// Largest INI file read; a bigger one is refused rather than read without bound.
constexpr int64_t kMaxProfileFileSize = 16 * 1024 * 1024;

// Reads a whole file; 0, ENOENT when missing, EFBIG when too large, or another errno value.
int ReadProfileFile(const std::string& path, std::string& content, FileStamp* stamp = nullptr);

// How long a writer waits for another program's write lock before it reports failure.
void SetProfileLockWait(unsigned ms);
unsigned GetProfileLockWait();

// Exclusive right to rewrite one file. The lock lives on the file itself and is checked against
// the name after it is taken, so a writer that waited while another renamed a new version into
// place retries on the new version. A missing file is not locked: its first writer creates it
// with a rename that fails when someone else got there first (Replace then asks to retry).
class ProfileWriteLock {
public:
    ProfileWriteLock() = default;
    ~ProfileWriteLock() { Release(); }
    ProfileWriteLock(const ProfileWriteLock&) = delete;
    ProfileWriteLock& operator=(const ProfileWriteLock&) = delete;

    // 0 when locked (or the file is missing), ETIMEDOUT after the wait, or another errno value.
    int Acquire(const std::string& path);
    void Release();
    bool FileExists() const { return fd >= 0; }
    // The locked file's present content and stamp.
    int Read(std::string& content, FileStamp* stamp) const;
    // Writes the new content to a temporary file in the same folder, flushes it and renames it over
    // the file. EEXIST when the file was missing at Acquire and has been created since. The stamp
    // of the new version is returned.
    int Replace(const std::string& content, FileStamp* stamp);

private:
    std::string path;
    int fd = -1;
};

} // namespace kazplat

// The Windows profile calls. File names without a folder are in the Windows directory. Sections
// and keys compare without regard to case, names and values are trimmed of blanks, a null section
// lists the sections and a null key the keys of a section (each ended by a NUL, with one more NUL
// at the end), a null key deletes a section and a null value a key, and writing creates the file.
// Every call reads the file as it is now; nothing is cached.
int GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf, int size,
                            const char* file);
int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file);
// Nonzero on success. All three of section, key and value null only flushes (nothing to do).
int WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);
// One change of a batch, with the meanings of WritePrivateProfileString.
struct ProfileEntryWrite {
    const char* section;
    const char* key;
    const char* value;
};
// The changes in turn in one locked rewrite: all of them reach the file or none does. Nonzero on
// success; nothing is written when one of the names is refused.
int WritePrivateProfileStrings(const ProfileEntryWrite* writes, size_t count, const char* file);
// The same on win.ini.
int GetProfileString(const char* section, const char* key, const char* def, char* buf, int size);
int GetProfileInt(const char* section, const char* key, int def);
int WriteProfileString(const char* section, const char* key, const char* value);
// The Windows directory into buf; its length, or 0 when it does not fit.
int GetWindowsDirectory(char* buf, int size);
