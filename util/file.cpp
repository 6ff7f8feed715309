// TZazFile and XFile over the platform's DOS file services.
#include "util/file.h"

#include "platform/clock.h"
#include "platform/dosfile.h"
#include "util/datetime.h"
#include "util/strings.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using kazplat::DosAccess;
using kazplat::DosCreate;
using kazplat::DosShare;

namespace {

DosShare ShareOf(TZazFile::TShare s) {
    switch (s) {
    case TZazFile::Compatible:
        return DosShare::Compat;
    case TZazFile::DenyRead:
        return DosShare::DenyRead;
    case TZazFile::DenyWrite:
        return DosShare::DenyWrite;
    case TZazFile::DenyReadWrite:
        return DosShare::DenyAll;
    default:
        return DosShare::DenyNone;
    }
}

// Copies a name into a field; false (and an empty field) when it does not fit.
bool TakeName(char* field, unsigned size, const char* text) {
    field[0] = '\0';
    if (!text) return true;
    if (strlen(text) >= size) return false;
    szcopy(field, text, size);
    return true;
}

} // namespace

// ---- TZazFile

TZazFile::TZazFile(const char* n) {
    nameRefused = !TakeName(name, NameSize, n);
}

TZazFile::~TZazFile() {
    // The derived parts are gone already; only the handle is left to close.
    if (handle >= 0) CloseHandle();
}

void TZazFile::SetName(const char* n) {
    Close();
    nameRefused = !TakeName(name, NameSize, n);
}

int TZazFile::Exist() const {
    return !nameRefused && name[0] && kazplat::DosExists(name);
}

int TZazFile::SetError(int err) {
    errno = err;
    errorNumber = err;
    return 0;
}

int TZazFile::Open(TAccess a, TShare s, int create) {
    Close();
    if (a == NoAccess) return 1;
    access = a;
    share = s;
    lastUse = GetTickCount();
    DosAccess da = a == ReadOnly ? DosAccess::Read : a == WriteOnly ? DosAccess::Write : DosAccess::ReadWrite;
    const unsigned mode = create & OwnerOnly ? 0600 : 0666;
    create &= ~OwnerOnly;
    DosCreate dc = create == CreateNew ? DosCreate::CreateNew
                   : create            ? DosCreate::CreateOrTruncate
                                       : DosCreate::OpenExisting;
    int fd = -1;
    int err = nameRefused ? ENAMETOOLONG : kazplat::DosOpen(name, da, ShareOf(s), dc, fd, mode);
    if (err) {
        handle = -1;
        SetError(err);
        return Failure(OpenFailed);
    }
    handle = fd;
    NoteFileOpened();
    return 1;
}

int TZazFile::CloseHandle() {
    if (handle < 0) return 0;
    int err = kazplat::DosClose(handle);
    handle = -1;
    return err ? SetError(err) : 1;
}

int TZazFile::Close() {
    if (handle < 0) return 0;
    int flushed = Flush();
    int closed = CloseHandle();
    return flushed && closed;
}

int TZazFile::Flush() {
    lastUse = GetTickCount();
    return 1;
}

int TZazFile::FlushSystemBuffers() {
    if (handle < 0) return 0;
    return kazplat::DosSyncFd(handle) == 0;
}

long TZazFile::GetSize() {
    if (handle < 0) return 0;
    int64_t end = kazplat::DosSeek(handle, 0, SEEK_END);
    if (end < 0) {
        handlePosition = -1;
        return 0;
    }
    handlePosition = long(end);
    return long(end);
}

int TZazFile::Seek(long offset, TSeek from) {
    if (handle < 0) return Failure(NotOpen);
    long size = GetSize();
    long target = from == FromStart ? offset : from == FromPosition ? position + offset : size;
    if (target < 0 || target > size) return 0;
    position = target;
    return 1;
}

int TZazFile::Eof() {
    return position == GetSize();
}

int TZazFile::SeekFilePos() {
    if (handle < 0) {
        SetError(EBADF);
        return Failure(NotOpen);
    }
    if (handlePosition == position) return 1;
    int64_t r = kazplat::DosSeek(handle, position, SEEK_SET);
    if (r != position) {
        handlePosition = -1;
        return 0;
    }
    handlePosition = position;
    return 1;
}

unsigned long TZazFile::Read(void* buf, unsigned long n) {
    if (n > MaxTransfer) n = MaxTransfer;
    if (!SeekFilePos()) return 0;
    lastUse = GetTickCount();
    ssize_t r = kazplat::DosRead(handle, buf, n);
    if (r <= 0) {
        handlePosition = -1;
        return 0;
    }
    position += long(r);
    handlePosition = size_t(r) == n ? position : -1;
    return (unsigned long)r;
}

unsigned long TZazFile::Write(const void* buf, unsigned long n) {
    if (n == 0) return 1;
    if (n > MaxTransfer) return 0; // never a silent partial write
    if (!SeekFilePos()) return 0;
    lastUse = GetTickCount();
    ssize_t r = kazplat::DosWrite(handle, buf, n);
    if (r < 0 || size_t(r) != n) {
        handlePosition = -1;
        if (r > 0) position += long(r);
        return 0;
    }
    position += long(r);
    handlePosition = position;
    return n;
}

int TZazFile::Lock(long offset, long length) {
    if (!CheckHandle()) {
        SetError(EBADF);
        return Failure(NotOpen);
    }
    if (int err = kazplat::DosLock(handle, offset, length)) {
        SetError(err);
        return Failure(LockFailed);
    }
    return 1;
}

int TZazFile::Unlock(long offset, long length) {
    if (!CheckHandle()) {
        SetError(EBADF);
        return Failure(NotOpen);
    }
    Flush();
    if (int err = kazplat::DosUnlock(handle, offset, length)) {
        SetError(err);
        return Failure(UnlockFailed);
    }
    return 1;
}

int TZazFile::SetEndOfFile() {
    if (handle < 0) return 0;
    if (!Flush()) return 0;
    int64_t at = kazplat::DosSeek(handle, 0, SEEK_CUR);
    if (at < 0) return 0;
    handlePosition = long(at);
    return kazplat::DosTruncateFd(handle, at) == 0;
}

int TZazFile::Truncate() {
    if (handle < 0) {
        if (!Open(ReadWrite, DenyNone, CreateOrEmpty)) return 0;
        return Close();
    }
    if (int err = kazplat::DosTruncateFd(handle, 0)) return SetError(err);
    position = 0;
    return 1;
}

int TZazFile::Rename(const char* newName) {
    Close();
    char taken[NameSize];
    if (nameRefused || !newName || !TakeName(taken, NameSize, newName)) return 0;
    if (!Exist()) return 0;
    if (int err = kazplat::DosRename(name, taken)) return SetError(err);
    szcopy(name, taken, NameSize);
    return 1;
}

int TZazFile::Remove() {
    Close();
    if (!Exist()) return 1;
    int err = kazplat::DosRemove(name);
    if (err && Exist()) {
        SetError(err);
        return Failure(RemoveFailed);
    }
    return 1;
}

unsigned long TZazFile::GetTime() {
    int fd = handle;
    bool opened = false;
    if (fd < 0) {
        // Reading the time needs no write access: a read-only file has a time too.
        if (nameRefused ||
            kazplat::DosOpen(name, DosAccess::Read, DosShare::DenyNone, DosCreate::OpenExisting, fd))
            return 0;
        opened = true;
    }
    kazplat::DosStatus st;
    int err = kazplat::DosFstat(fd, st);
    if (opened) kazplat::DosClose(fd);
    if (err) return 0;
    return XTimeZoneInfo::UtcToLocal(time_t(st.mtime));
}

void TZazFile::NoteFileOpened() {
    position = 0;
    handlePosition = 0;
}

int TZazFile::Failure(TMsg kind) {
    failure = kind;
    errorNumber = errno;
    return 0;
}

int TZazFile::CheckHandle() {
    if (handle < 0) return 0;
    lastUse = GetTickCount();
    return 1;
}

// ---- TFileBuffer

TFileBuffer::TFileBuffer(const char* n, unsigned long sz, TMemBuffer::TText mode)
    : TZazFile(n), TMemBuffer(sz, mode) {}

TFileBuffer::~TFileBuffer() {
    Close(); // writes the window out through our Flush
}

int TFileBuffer::Flush() {
    lastUse = GetTickCount();
    return WriteBuffer();
}

long TFileBuffer::GetSize() {
    long onDisk = TZazFile::GetSize();
    long inWindow = windowStart + long(endOfData);
    return onDisk > inWindow ? onDisk : inWindow;
}

int TFileBuffer::Truncate() {
    NoteFileOpened();
    return TZazFile::Truncate();
}

void TFileBuffer::NoteFileOpened() {
    TZazFile::NoteFileOpened();
    windowStart = 0;
    Empty();
    modified = false;
}

int TFileBuffer::WriteBuffer() {
    if (modified && endOfData > 0) {
        if (handle < 0) return 0;
        ssize_t w = -1;
        if (kazplat::DosSeek(handle, windowStart, SEEK_SET) == windowStart)
            w = kazplat::DosWrite(handle, buffer, endOfData);
        if (w < 0 || size_t(w) != endOfData) {
            // Keep the window: its data is not on disk, and the caller hears of it.
            handlePosition = -1;
            if (w < 0)
                SetError(errno);
            else
                SetError(ENOSPC);
            return 0;
        }
        handlePosition = windowStart + long(w);
        modified = false;
    }
    windowStart = TZazFile::position;
    Empty();
    modified = false;
    return 1;
}

int TFileBuffer::AdjustBuffer() {
    long filePos = TZazFile::position;
    if (windowStart + long(TMemBuffer::position) == filePos) return 1;
    if (filePos >= windowStart && filePos <= windowStart + long(endOfData)) {
        TMemBuffer::position = (unsigned long)(filePos - windowStart);
        readMark = 0;
        return 1;
    }
    return WriteBuffer();
}

int TFileBuffer::PutBlock(const void* data, unsigned long n) {
    if (handle < 0) {
        SetError(EBADF);
        return Failure(NotOpen);
    }
    lastUse = GetTickCount();
    if (!AdjustBuffer()) return 0;
    int r = TMemBuffer::PutBlock(data, n);
    SyncFilePosition();
    return r;
}

int TFileBuffer::MakePutSpace(unsigned long) {
    SyncFilePosition();
    return WriteBuffer();
}

void TFileBuffer::UpdateGet() {
    if (handle < 0) return;
    SyncFilePosition();
    if (!WriteBuffer()) return; // the unwritten window stays; nothing new is read over it
    int64_t at = kazplat::DosSeek(handle, windowStart, SEEK_SET);
    ssize_t r = at == windowStart ? kazplat::DosRead(handle, buffer, size) : -1;
    endOfData = r > 0 ? (unsigned long)r : 0;
    handlePosition = r >= 0 ? windowStart + long(r) : -1;
}

void TFileBuffer::GetStarting() {
    if (handle >= 0) AdjustBuffer();
}

void TFileBuffer::GetCompleted() {
    SyncFilePosition();
}

// ---- XFile

XFile::XFile(const char* n) {
    nameRefused = !TakeName(name, NameSize, n);
}

XFile::~XFile() {
    Close();
}

void XFile::SetName(const char* n) {
    Close();
    nameRefused = !TakeName(name, NameSize, n);
}

int XFile::Exist() const {
    return !nameRefused && name[0] && kazplat::DosExists(name);
}

int XFile::Open(int creation, int acc, int sh) {
    Close();
    static const DosCreate creations[] = {DosCreate::CreateNew, DosCreate::CreateOrTruncate,
                                          DosCreate::OpenExisting, DosCreate::OpenOrCreate,
                                          DosCreate::TruncateExisting};
    if (creation < 0 || creation > 4 || acc < 1 || acc > 3 || nameRefused) return 0;
    DosAccess da = acc == 1 ? DosAccess::Read : acc == 2 ? DosAccess::Write : DosAccess::ReadWrite;
    DosShare ds = sh == 0   ? DosShare::Compat
                  : sh == 1 ? DosShare::DenyWrite
                  : sh == 2 ? DosShare::DenyRead
                  : sh == 3 ? DosShare::DenyNone
                            : DosShare::DenyAll;
    int fd = -1;
    if (kazplat::DosOpen(name, da, ds, creations[creation], fd)) return 0;
    readBuffer = static_cast<unsigned char*>(malloc(ReadBufferSize));
    if (!readBuffer) {
        kazplat::DosClose(fd);
        return 0;
    }
    handle = fd;
    readPointer = readBuffer;
    buffered = 0;
    pushedBack = -1;
    readCount = 0;
    return 1;
}

int XFile::Close() {
    free(readBuffer);
    readBuffer = readPointer = nullptr;
    buffered = 0;
    pushedBack = -1;
    if (handle < 0) return 0;
    kazplat::DosClose(handle);
    handle = -1;
    return 1;
}

int XFile::Remove() {
    Close();
    if (!Exist()) return 1;
    return kazplat::DosRemove(name) == 0 || !Exist();
}

int XFile::Seek(long offset) {
    if (handle < 0) return 0;
    buffered = 0;
    readPointer = readBuffer;
    pushedBack = -1;
    return kazplat::DosSeek(handle, offset, SEEK_SET) == offset;
}

long XFile::Tell() const {
    if (handle < 0) return 0;
    int64_t at = kazplat::DosSeek(handle, 0, SEEK_CUR);
    return at < 0 ? 0 : long(at) - long(buffered);
}

long XFile::GetSize() const {
    if (handle < 0) return 0;
    kazplat::DosStatus st;
    return kazplat::DosFstat(handle, st) ? 0 : long(st.size);
}

unsigned long XFile::GetTime() const {
    if (handle < 0) return 0;
    kazplat::DosStatus st;
    if (kazplat::DosFstat(handle, st)) return 0;
    return XTimeZoneInfo::UtcToLocal(time_t(st.mtime));
}

int XFile::Fill() {
    ssize_t r = kazplat::DosRead(handle, readBuffer, ReadBufferSize);
    readPointer = readBuffer;
    buffered = r > 0 ? unsigned(r) : 0;
    return int(buffered);
}

unsigned XFile::Read(void* buf, unsigned n) {
    readCount = 0;
    if (handle < 0 || n == 0) return 0;
    auto* out = static_cast<unsigned char*>(buf);
    unsigned take = buffered < n ? buffered : n;
    memcpy(out, readPointer, take);
    readPointer += take;
    buffered -= take;
    unsigned done = take;
    unsigned rest = n - done;
    if (rest >= ReadBufferSize) {
        ssize_t r = kazplat::DosRead(handle, out + done, rest);
        if (r > 0) done += unsigned(r);
    } else if (rest > 0 && Fill() > 0) {
        take = buffered < rest ? buffered : rest;
        memcpy(out + done, readPointer, take);
        readPointer += take;
        buffered -= take;
        done += take;
    }
    readCount = done;
    return done;
}

int XFile::Write(const void* buf, unsigned n) {
    if (handle < 0) return 0;
    if (buffered) {
        // Write where the reader stands, not where the read-ahead left the handle.
        kazplat::DosSeek(handle, -int64_t(buffered), SEEK_CUR);
        buffered = 0;
        readPointer = readBuffer;
    }
    if (n == 0) return 1;
    return kazplat::DosWrite(handle, buf, n) == ssize_t(n);
}

int XFile::GetByte() {
    if (handle < 0) return -1;
    if (pushedBack >= 0) {
        int c = pushedBack;
        pushedBack = -1;
        return c;
    }
    if (!buffered && Fill() <= 0) return -1;
    --buffered;
    return *readPointer++;
}

int XFile::PutByte(int c) {
    unsigned char b = (unsigned char)c;
    return Write(&b, 1) ? b : -1;
}

int XFile::ReadLine(char* buf, int size) {
    if (size < 2) {
        if (size == 1) buf[0] = '\0';
        return 0;
    }
    int stored = 0;
    bool any = false;
    for (;;) {
        int c = GetByte();
        if (c < 0) {
            buf[stored] = '\0';
            return any ? 1 : 0;
        }
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            int next = GetByte();
            if (next >= 0 && next != '\n') UngetByte(next);
            break;
        }
        if (stored < size - 1) {
            buf[stored++] = char(c);
            continue;
        }
        UngetByte(c);
        break;
    }
    buf[stored] = '\0';
    return 1;
}

int XFile::PutText(const char* text) {
    if (handle < 0) return 0;
    if (!text) return 1;
    const char* run = text;
    for (const char* p = text;; ++p) {
        if (*p == '\n' || *p == '\0') {
            if (p > run && !Write(run, unsigned(p - run))) return 0;
            if (*p == '\0') return 1;
            if (!Write("\r\n", 2)) return 0;
            run = p + 1;
        }
    }
}

int XFile::PutLine(const char* text) {
    return PutText(text) && PutText("\n");
}

int XFile::Printf(const char* format, ...) {
    char area[2000];
    va_list ap;
    va_start(ap, format);
    vsnprintf(area, sizeof area, format, ap);
    va_end(ap);
    return PutLine(area);
}
