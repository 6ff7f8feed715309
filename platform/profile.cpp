// The private profile calls over plain INI files, the Windows directory, file stamps, the write lock
// and rewrites through a renamed temporary file.
#include "platform/profile.h"

#include "platform/dospath.h"
#include "platform/writefault.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kazplat {

namespace {

// Reads and changes INI files by parsing the whole text on each call and editing it by byte
// offsets, so lines not concerned keep their bytes. Reads take no lock: a save is renamed into
// place, so an open finds either the old or the new version. A write locks the file, reads it
// through the locked descriptor, applies its edits and replaces it, in that order. A file that
// does not exist yet cannot be locked; it is created by a rename that fails when another writer
// was first, and the write starts over.
std::atomic<unsigned> g_lockWaitMs{10000};

bool HasSeparator(const char* s) {
    return strchr(s, '/') || strchr(s, '\\');
}

std::string HomeDirectory() {
    if (const char* h = getenv("HOME"); h && *h) return h;
    if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

FileStamp StampOf(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.device = uint64_t(st.st_dev);
    s.inode = uint64_t(st.st_ino);
    s.size = int64_t(st.st_size);
    s.mtimeSec = int64_t(st.st_mtim.tv_sec);
    s.mtimeNsec = int64_t(st.st_mtim.tv_nsec);
    return s;
}

// Returns 0 or an errno value. pread with its own offset leaves the descriptor's position alone,
// so a locked descriptor can be read again from the start.
int ReadFd(int fd, std::string& content) {
    content.clear();
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // Checked before the reserve, so that a huge file costs no memory.
    if (st.st_size > kMaxProfileFileSize) return EFBIG;
    content.reserve(size_t(st.st_size));
    char chunk[65536];
    off_t offset = 0;
    for (;;) {
        ssize_t n = pread(fd, chunk, sizeof chunk, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        // Checked again while reading, as the file may grow after the fstat.
        if (int64_t(content.size()) + n > kMaxProfileFileSize) return EFBIG;
        content.append(chunk, size_t(n));
        offset += n;
    }
}

mode_t NewFileMode() {
    // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // mode 0644, 077 gives 0600.
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

// "/etc/a.ini" gives "/etc", "/a.ini" gives "/" and "a.ini" gives ".".
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string WindowsDirectory() {
    if (const char* k = getenv("KAZORIN_HOME"); k && *k) return k;
    if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/kazorin";
    return HomeDirectory() + "/.config/kazorin";
}

std::string ProfileFilePath(const char* file) {
    // An empty result means there is no usable path: reads then find an empty text and writes
    // return 0.
    if (!file || !*file) return std::string();
    std::string dos = HasSeparator(file) ? std::string(file) : WindowsDirectory() + "/" + file;
    std::string resolved;
    int err = DosResolve(dos.c_str(), resolved);
    if (err == 0) return resolved;
    if (err == ENOENT && !HasSeparator(file)) return dos; // the Windows directory does not exist yet
    return std::string();
}

int CreateDirectories(const std::string& dir) {
    if (dir.empty()) return ENOENT;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    std::string parent = DirectoryOf(dir);
    // Parents are made first; the recursion ends at a folder that exists, or at "." or "/".
    if (parent != dir && parent != "." && parent != "/")
        if (int err = CreateDirectories(parent)) return err;
    // Another process may create the folder between the stat and the mkdir, so EEXIST counts as
    // success.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

FileStamp GetFileStamp(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return FileStamp();
    return StampOf(st);
}

FileStamp GetFileStamp(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return FileStamp();
    return StampOf(st);
}

int ReadProfileFile(const std::string& path, std::string& content, FileStamp* stamp) {
    content.clear();
    if (stamp) *stamp = FileStamp();
    if (path.empty()) return ENOENT;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ReadFd(fd, content);
    // Taken from the open descriptor and not from the path, so the stamp belongs to the version
    // just read even when a new one has been renamed over it.
    if (stamp && !err) *stamp = GetFileStamp(fd);
    close(fd);
    return err;
}

void SetProfileLockWait(unsigned ms) {
    g_lockWaitMs = ms;
}

unsigned GetProfileLockWait() {
    return g_lockWaitMs;
}

int ProfileWriteLock::Acquire(const std::string& p) {
    Release();
    path = p;
    if (path.empty()) return ENOENT;
    // The steady clock keeps the deadline right when the wall clock is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lockWaitMs.load());
    for (;;) {
        // O_CLOEXEC matters for the lock too: a program started meanwhile would otherwise inherit
        // the descriptor and keep the flock alive.
        int f = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A missing file is a success without a lock: fd stays -1, Read then gives an empty text
        // and Replace refuses to overwrite a file that has appeared since.
        if (f < 0) return errno == ENOENT ? 0 : errno;
        // Tried without blocking, so that the deadline can be kept. With a wait of 0 a lock held
        // elsewhere gives ETIMEDOUT after one try.
        if (flock(f, LOCK_EX | LOCK_NB) == 0) {
            struct stat mine, named;
            // flock holds the open file, not its name. Without comparing inode and device, one
            // writer could hold the replaced file while another holds the new one, and both would
            // save.
            if (fstat(f, &mine) == 0 && stat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
                mine.st_dev == named.st_dev) {
                fd = f;
                return 0;
            }
            close(f); // a new version was renamed into place while we waited: lock that one
            continue;
        }
        int err = errno;
        close(f);
        if (err != EWOULDBLOCK && err != EINTR) return err;
        if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ProfileWriteLock::Release() {
    // Closing the descriptor also drops the flock.
    if (fd >= 0) close(fd);
    fd = -1;
}

int ProfileWriteLock::Read(std::string& content, FileStamp* stamp) const {
    content.clear();
    if (stamp) *stamp = FileStamp();
    if (fd < 0) return 0;
    int err = ReadFd(fd, content);
    if (stamp && !err) *stamp = GetFileStamp(fd);
    return err;
}

namespace {

// Removes the temporaries ".<base>.XXXXXX" of our own that a save killed half-way left beside the
// file. The lock held keeps other saves of the file away, but not one that creates the file anew:
// a temporary younger than a minute may still be on its way.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base) {
    const time_t before = time(nullptr) - 60;
    const std::string prefix = "." + base + ".";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // For a.ini, ".a.ini.k3Zx9Q" fits the pattern, while ".a.ini.k3Zx9Q7" is one character too
        // long and is left alone.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        bool random = true;
        for (size_t i = prefix.size(); i < name.size(); ++i)
            random = random && isalnum((unsigned char)name[i]);
        struct stat st;
        const std::string path = dir + "/" + name;
        // lstat does not follow links, so a symbolic link with a fitting name fails the regular
        // file test and stays.
        if (random && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            st.st_mtime < before)
            unlink(path.c_str());
    }
    closedir(d);
}

} // namespace

// Writes a temporary, syncs it and only then renames it to the path, so an interrupted save leaves
// the old file whole. When a step up to the rename fails, the temporary is removed and the errno
// value returned.
int ProfileWriteLock::Replace(const std::string& content, FileStamp* stamp) {
    if (path.empty()) return ENOENT;
    std::string dir = DirectoryOf(path);
    std::string base = path.substr(path.rfind('/') + 1);
    // The temporary lies in the file's own folder, as rename cannot cross file systems.
    std::string temp = dir + "/." + base + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int t = mkostemp(name.data(), O_CLOEXEC);
    if (t < 0) return errno;
    int err = 0;
    struct stat old;
    // mkostemp creates the file for its owner alone, so the mode is set here: the permission bits
    // of the locked file, or the umask's choice for a new one.
    mode_t mode = (fd >= 0 && fstat(fd, &old) == 0) ? (old.st_mode & 07777) : NewFileMode();
    if (fchmod(t, mode) != 0) err = errno;
    for (size_t done = 0; !err && done < content.size();) {
        if ((err = WriteStepFault(WriteStep::Write))) break;
        ssize_t n = write(t, content.data() + done, content.size() - done);
        if (n < 0) {
            // An interrupted write is tried again; another error sets err, which ends the loop
            // through its condition. Short writes just advance done.
            if (errno != EINTR) err = errno;
            continue;
        }
        done += size_t(n);
    }
    if (!err) err = WriteStepFault(WriteStep::Sync);
    if (!err && fsync(t) != 0) err = errno;
    // The rename keeps inode, size and modification time, so this is also the stamp of the file
    // once in place.
    FileStamp written = GetFileStamp(t);
    close(t);
    if (!err) {
        // With the lock held the old version may be replaced. Without it, a file created meanwhile
        // makes the rename fail with EEXIST, on which WriteProfileBatch reads that file and
        // applies its changes again.
        int r = fd >= 0 ? rename(name.data(), path.c_str())
                        : renameat2(AT_FDCWD, name.data(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (r != 0) err = errno;
    }
    if (err) {
        unlink(name.data());
        return err;
    }
    if (fd >= 0) RemoveStaleTemporaries(dir, base);
    // Syncing the folder makes the rename itself durable. A failure here is not reported, as the
    // new file is already in place.
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        fsync(d);
        close(d);
    }
    if (stamp) *stamp = written;
    return 0;
}

} // namespace kazplat

// ---- the profile calls

namespace {

using kazplat::ProfileFilePath;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// CRs go as well as blanks, as ParseLines takes only one CR off the end of a line.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only: bytes above 127 must match exactly, whatever the locale.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

// One line of a profile file: where it starts, where its text ends and where the next one starts.
struct TLine {
    // For "A=1\r\n" at the start of the text, begin is 0, end is 3 and next is 5. Without a line
    // feed, next is the size of the text.
    size_t begin, end, next;
    // Other covers blank lines, comments and lines that parse as neither; they are kept because
    // edits need their offsets.
    enum { Other, Section, Key } kind;
    // Both views point into the parsed text, so they are valid only while that string lives
    // unchanged.
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // key value, trimmed
};

// Gives an entry for each line, so begin and next cover the text without gaps and an edit can cut
// at them.
std::vector<TLine> ParseLines(const std::string& text) {
    std::vector<TLine> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        size_t next = lf == std::string::npos ? text.size() : lf + 1;
        size_t end = lf == std::string::npos ? text.size() : lf;
        if (end > pos && text[end - 1] == '\r') end--;
        TLine line{pos, end, next, TLine::Other, {}, {}};
        std::string_view t = Trim(std::string_view(text).substr(pos, end - pos));
        if (!t.empty() && t.front() == '[') {
            // Text after the bracket is ignored, so "[A] x" opens section A, while "[A" without a
            // closing bracket stays Other.
            size_t close = t.find(']');
            if (close != std::string_view::npos) {
                line.kind = TLine::Section;
                line.name = Trim(t.substr(1, close - 1));
            }
        } else if (!t.empty() && t.front() != ';') {
            size_t eq = t.find('=');
            // The first '=' splits the line: "a=b=c" is key a with value "b=c". "=x" has no name
            // and stays Other.
            if (eq != std::string_view::npos && !Trim(t.substr(0, eq)).empty()) {
                line.kind = TLine::Key;
                line.name = Trim(t.substr(0, eq));
                line.value = Trim(t.substr(eq + 1));
            }
        }
        lines.push_back(line);
        pos = next;
    }
    return lines;
}

// First header of the section, or npos; 'stop' becomes the index of the line after the section.
size_t FindSection(const std::vector<TLine>& lines, std::string_view section, size_t& stop) {
    for (size_t i = 0; i < lines.size(); i++) {
        // A later section of the same name is not looked at. When nothing matches, stop keeps the
        // caller's value.
        if (lines[i].kind == TLine::Section && SameName(lines[i].name, section)) {
            stop = i + 1;
            while (stop < lines.size() && lines[stop].kind != TLine::Section)
                stop++;
            return i;
        }
    }
    return std::string::npos;
}

size_t FindKey(const std::vector<TLine>& lines, size_t from, size_t stop, std::string_view key) {
    // The first of several equal keys wins, for reading, changing and deleting alike.
    for (size_t i = from; i < stop; i++)
        if (lines[i].kind == TLine::Key && SameName(lines[i].name, key)) return i;
    return std::string::npos;
}

// Copies names, each ended by a NUL, and a final NUL; Windows' count rules when cut.
int CopyList(const std::vector<std::string_view>& names, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    if (size < 2) {
        buf[0] = 0;
        return 0;
    }
    int pos = 0;
    bool cut = false;
    for (std::string_view n : names) {
        // With size 8, "ab" takes bytes 0 to 2, which leaves room for 3: "cdef" is cut to "cde",
        // its NUL goes to byte 6, the final one to byte 7, and the result is 6.
        int room = size - 2 - pos; // characters that still fit before this name's NUL and the last
        if (room <= 0) {
            cut = true;
            break;
        }
        int len = int(n.size()) < room ? int(n.size()) : room;
        memcpy(buf + pos, n.data(), size_t(len));
        buf[pos + len] = 0;
        pos += len + 1;
        if (len < int(n.size())) {
            cut = true;
            break;
        }
    }
    buf[pos < size ? pos : size - 1] = 0;
    // Uncut, the count includes the NUL of each name but not the final one: "ab" and "cd" give 6.
    return cut ? size - 2 : pos;
}

int CopyValue(std::string_view v, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    // One matching pair of quotes is removed. The length test keeps a lone quote from counting as
    // both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    // One byte is kept for the NUL: "Value" with size 3 gives "Va" and returns 2.
    int len = int(v.size()) < size - 1 ? int(v.size()) : size - 1;
    memcpy(buf, v.data(), size_t(len));
    buf[len] = 0;
    return len;
}

bool AddDistinct(std::vector<std::string_view>& names, std::string_view n) {
    // The first spelling is the one listed: Net followed by NET gives only Net.
    for (std::string_view o : names)
        if (SameName(o, n)) return false;
    names.push_back(n);
    return true;
}

// Names and values that would break the file's lines are refused; values are cut at a line break.
bool BadName(const char* s, bool section) {
    for (const char* p = s; *p; p++)
        if (*p == '\r' || *p == '\n' || (section ? *p == ']' : *p == '=')) return true;
    std::string_view t = Trim(s);
    // A key starting with '[' or ';' would be read back as a section header or a comment.
    return t.empty() || (!section && (t.front() == '[' || t.front() == ';'));
}

// Applies one write to the text; false when nothing changes.
bool ApplyWrite(const std::string& text, const char* section, const char* key, const char* value,
                std::string& out) {
    std::vector<TLine> lines = ParseLines(text);
    size_t lf = text.find('\n');
    // New lines follow the ending of the first line; a text without a line feed, such as an empty
    // one, gets CRLF.
    std::string eol = lf == std::string::npos || (lf > 0 && text[lf - 1] == '\r') ? "\r\n" : "\n";
    size_t stop = 0;
    size_t head = FindSection(lines, Trim(section), stop);
    // A null key deletes the section from its header up to the next header, together with comments
    // in between.
    if (!key) {
        if (head == std::string::npos) return false;
        size_t from = lines[head].begin;
        size_t to = stop < lines.size() ? lines[stop].begin : text.size();
        out = text.substr(0, from) + text.substr(to);
        return true;
    }
    std::string_view k = Trim(key);
    size_t at = head == std::string::npos ? std::string::npos : FindKey(lines, head + 1, stop, k);
    if (!value) {
        if (at == std::string::npos) return false;
        out = text.substr(0, lines[at].begin) + text.substr(lines[at].next);
        return true;
    }
    std::string v = value;
    v = v.substr(0, v.find_first_of("\r\n"));
    std::string line = std::string(k) + "=" + v;
    if (at != std::string::npos) {
        // The key is written as the caller spells it and without blanks around '=', but the old
        // line break stays, as only begin to end is replaced.
        out = text.substr(0, lines[at].begin) + line + text.substr(lines[at].end);
        return true;
    }
    if (head != std::string::npos) {
        // After the section's last key, so comments in front of the next section stay with it.
        size_t last = head;
        for (size_t i = head + 1; i < stop; i++)
            if (lines[i].kind == TLine::Key) last = i;
        const TLine& after = lines[last];
        // Only a line feed ends a line: a last line closed by a bare CR still needs an end.
        bool ended = after.next > after.begin && text[after.next - 1] == '\n';
        // "[S]\r\nA=1" without a final line feed becomes "[S]\r\nA=1\r\nB=2\r\n" when B is added.
        out = text.substr(0, after.next) + (ended ? "" : eol) + line + eol + text.substr(after.next);
        return true;
    }
    out = text;
    if (!out.empty() && out.back() != '\n') out += eol;
    // A blank line sets the new section apart unless the text already ends in one: "[A]\nx=1\n"
    // becomes "[A]\nx=1\n\n[B]\ny=2\n".
    if (!out.empty() && !lines.empty() &&
        !Trim(std::string_view(text).substr(lines.back().begin, lines.back().end - lines.back().begin))
             .empty())
        out += eol;
    out += "[" + std::string(Trim(section)) + "]" + eol + line + eol;
    return true;
}

// The changes in turn under one lock and one rewrite, so that they reach the file together.
int WriteProfileBatch(const ProfileEntryWrite* writes, size_t count, const char* file) {
    // The whole batch is checked before the file is touched, so one bad entry refuses all of them.
    for (size_t i = 0; i < count; i++) {
        const ProfileEntryWrite& w = writes[i];
        if (!w.section || BadName(w.section, true) || (w.key && BadName(w.key, false))) return 0;
    }
    if (!count) return 1;
    std::string path = ProfileFilePath(file);
    if (path.empty()) return 0;
    // Only the folder for bare names is created; a file given with a path needs its folder to
    // exist.
    if (file && !strchr(file, '/') && !strchr(file, '\\'))
        kazplat::CreateDirectories(kazplat::WindowsDirectory());
    for (int attempt = 0; attempt < 5; attempt++) {
        // Made anew for each attempt, so the next one locks and reads the file that won the race.
        kazplat::ProfileWriteLock lock;
        if (lock.Acquire(path)) return 0;
        std::string text, out;
        if (lock.Read(text, nullptr)) return 0;
        bool changed = false;
        for (size_t i = 0; i < count; i++) {
            // Each write works on the result of the one before, so a batch may delete a section
            // and then fill it again.
            if (!ApplyWrite(text, writes[i].section, writes[i].key, writes[i].value, out)) continue;
            text.swap(out);
            changed = true;
        }
        // Deleting something that is not there succeeds without a rewrite. Setting a key to the
        // value it already has counts as a change.
        if (!changed) return 1;
        int err = lock.Replace(text, nullptr);
        if (err == EEXIST) continue; // created by someone else meanwhile: apply ours to theirs
        // The reason, for the caller's log line (a full disk).
        if (err) errno = err;
        return err == 0;
    }
    return 0;
}

int WriteProfile(const char* section, const char* key, const char* value, const char* file) {
    if (!section && !key && !value) return 1; // a flush: there is no cache
    const ProfileEntryWrite one{section, key, value};
    return WriteProfileBatch(&one, 1, file);
}

} // namespace

int GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf, int size,
                            const char* file) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    std::string text;
    // The error is ignored: a file that cannot be opened reads as empty, so lists are empty and
    // keys give the default.
    kazplat::ReadProfileFile(ProfileFilePath(file), text);
    std::vector<TLine> lines = ParseLines(text);
    if (!section) {
        std::vector<std::string_view> names;
        for (const TLine& l : lines)
            if (l.kind == TLine::Section) AddDistinct(names, l.name);
        return CopyList(names, buf, size);
    }
    size_t stop = 0;
    size_t head = FindSection(lines, Trim(section), stop);
    if (!key) {
        std::vector<std::string_view> names;
        if (head != std::string::npos)
            for (size_t i = head + 1; i < stop; i++)
                if (lines[i].kind == TLine::Key) AddDistinct(names, lines[i].name);
        return CopyList(names, buf, size);
    }
    size_t at = head == std::string::npos ? std::string::npos : FindKey(lines, head + 1, stop, Trim(key));
    // The default is trimmed and loses its quotes just like a stored value; null counts as an
    // empty string.
    if (at == std::string::npos) return CopyValue(Trim(def ? def : ""), buf, size);
    return CopyValue(lines[at].value, buf, size);
}

int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file) {
    char value[32];
    static const char kMissing[] = "\x01";
    // The marker stands in as default, so a missing key gives def while a key with an empty value
    // gives 0.
    GetPrivateProfileString(section, key, kMissing, value, sizeof value, file);
    if (!section || !key || strcmp(value, kMissing) == 0) return def;
    const char* p = value;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    long n = 0;
    // Stops at the first other character: "12abc" gives 12 and "abc" gives 0, not def. The bound
    // ends the loop long before a 64-bit long could overflow.
    while (*p >= '0' && *p <= '9' && n < 100000000000L)
        n = n * 10 + (*p++ - '0');
    return int(negative ? -n : n);
}

int WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
    return WriteProfile(section, key, value, file);
}

int WritePrivateProfileStrings(const ProfileEntryWrite* writes, size_t count, const char* file) {
    return WriteProfileBatch(writes, count, file);
}

int GetProfileString(const char* section, const char* key, const char* def, char* buf, int size) {
    // A bare name, so ProfileFilePath looks for it in the Windows directory.
    return GetPrivateProfileString(section, key, def, buf, size, "win.ini");
}

int GetProfileInt(const char* section, const char* key, int def) {
    return GetPrivateProfileInt(section, key, def, "win.ini");
}

int WriteProfileString(const char* section, const char* key, const char* value) {
    return WriteProfile(section, key, value, "win.ini");
}

int GetWindowsDirectory(char* buf, int size) {
    std::string dir = kazplat::WindowsDirectory();
    // The NUL needs room too: a path of 10 characters takes a size of 11. A smaller buffer gets an
    // empty string and 0, not a cut path.
    if (!buf || size <= 0 || int(dir.size()) >= size) {
        if (buf && size > 0) buf[0] = 0;
        return 0;
    }
    memcpy(buf, dir.c_str(), dir.size() + 1);
    return int(dir.size());
}
