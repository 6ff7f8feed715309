// The system's file handles: TZazFile (named file with access and share modes, a logical position,
// byte-range locks and a record of the last failure), TFileBuffer (a TZazFile seen through a memory
// window) and XFile (the small buffered reader and writer of the language files).
#pragma once
#include "util/membuf.h"

#include <cstdint>

// Every field that keeps a path holds up to 255 bytes and its terminator; a longer path is refused,
// never cut.
constexpr unsigned kPathFieldSize = 256;
// A command line (a program with its arguments, paths of 255 bytes among them); a longer one is refused.
constexpr unsigned kCommandFieldSize = 1024;

class TZazFile {
public:
    enum TAccess { ReadOnly = 0, WriteOnly = 1, ReadWrite = 2, NoAccess = 3 };
    enum TShare { Compatible = 0, DenyNone = 1, DenyRead = 2, DenyWrite = 3, DenyReadWrite = 4 };
    enum TMsg {
        NoFailure = 0,
        NotOpen = 1,
        OpenFailed = 3,
        RemoveFailed = 5,
        LockFailed = 6,
        UnlockFailed = 7
    };
    enum TSeek { FromStart = 0, FromPosition = 1, ToEnd = 2 };
    // The create argument of Open: 0 opens an existing file, CreateOrEmpty creates or empties it,
    // CreateNew claims a name that must not exist yet (in any case).
    enum { OpenExisting = 0, CreateOrEmpty = 1, CreateNew = 2 };
    // Added to the create argument: a file the open creates is readable by its owner only (mail,
    // packets, received files and message bases may carry passwords and private texts).
    enum { OwnerOnly = 0x100 };

    static constexpr unsigned NameSize = kPathFieldSize;
    static constexpr unsigned long MaxTransfer = 65535;

    explicit TZazFile(const char* name = nullptr);
    virtual ~TZazFile();
    TZazFile(const TZazFile&) = delete;
    TZazFile& operator=(const TZazFile&) = delete;

    // A name that does not fit the name field is refused: the file keeps no name and cannot open.
    void SetName(const char* name);
    int Exist() const;
    int Open(TAccess access, TShare share, int create);
    virtual int Close();
    virtual int Flush();
    // Asks the operating system to put the file's data on disk.
    int FlushSystemBuffers();
    virtual long GetSize();
    int Seek(long offset, TSeek from);
    int Eof();
    unsigned long Read(void* buf, unsigned long n);
    unsigned long Write(const void* buf, unsigned long n);
    int SeekFilePos();
    int Lock(long offset, long length);
    int Unlock(long offset, long length);
    int SetEndOfFile();
    virtual int Truncate();
    int Rename(const char* newName);
    int Remove();
    unsigned long GetTime();
    virtual void NoteFileOpened();
    int Failure(TMsg kind);
    int CheckHandle();

    const char* GetName() const { return name; }
    int IsOpen() const { return handle >= 0; }
    int GetHandle() const { return handle; }
    TAccess GetAccess() const { return access; }
    TShare GetShare() const { return share; }
    TMsg GetFailure() const { return failure; }
    int GetErrorNumber() const { return errorNumber; }
    long GetPosition() const { return position; }
    uint64_t GetLastUse() const { return lastUse; }

protected:
    // Closes the handle without flushing anything.
    int CloseHandle();
    int SetError(int err);

    char name[NameSize] = {};
    TAccess access = NoAccess;
    TShare share = DenyNone;
    int handle = -1;
    uint64_t lastUse = 0;
    TMsg failure = NoFailure;
    long handlePosition = 0; // -1: unknown, seek before the next transfer
    int errorNumber = 0;
    long position = 0;
    bool nameRefused = false;
};

// A TZazFile read and written through a window in memory: buffer offset k stands for file offset
// window start + k, and the file position follows the buffer position. A window that cannot be
// written out is reported by Flush and Close (and by the write that needed the room).
class TFileBuffer : public TZazFile, public TMemBuffer {
public:
    // Size 0 means 100.
    TFileBuffer(const char* name, unsigned long size, TMemBuffer::TText mode);
    ~TFileBuffer() override;

    int Flush() override;
    long GetSize() override;
    int Truncate() override;
    void NoteFileOpened() override;
    int PutBlock(const void* data, unsigned long n) override;

    int AdjustBuffer();
    int WriteBuffer();

    using TZazFile::GetPosition;
    long GetWindowStart() const { return windowStart; }

protected:
    void UpdateGet() override;
    int MakePutSpace(unsigned long n) override;
    void GetStarting() override;
    void GetCompleted() override;

private:
    void SyncFilePosition() { TZazFile::position = windowStart + long(TMemBuffer::position); }

    long windowStart = 0;
};

class XFile {
public:
    static constexpr unsigned NameSize = 260;
    static constexpr unsigned ReadBufferSize = 1024;

    explicit XFile(const char* name = nullptr);
    ~XFile();
    XFile(const XFile&) = delete;
    XFile& operator=(const XFile&) = delete;

    void SetName(const char* name);
    int Exist() const;
    // creation: 0 new (fails when present), 1 create or empty, 2 existing, 3 open or create,
    // 4 existing and emptied; access: 1 read, 2 write, 3 both; share: 0 compatibility, 1 deny
    // write, 2 deny read, 3 deny none, other deny both.
    int Open(int creation, int access, int share);
    int Close();
    int Remove();
    int Seek(long offset);
    long Tell() const;
    long GetSize() const;
    unsigned long GetTime() const;
    unsigned Read(void* buf, unsigned n);
    int Write(const void* buf, unsigned n);
    int GetByte();
    void UngetByte(int c) { pushedBack = int16_t(c); }
    int PutByte(int c);
    int ReadLine(char* buf, int size);
    int PutText(const char* text);
    int PutLine(const char* text);
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const char* GetName() const { return name; }
    int IsOpen() const { return handle >= 0; }
    unsigned GetReadCount() const { return readCount; }

private:
    int Fill();

    int handle = -1;
    char name[NameSize] = {};
    unsigned readCount = 0;
    int16_t pushedBack = -1;
    unsigned char* readBuffer = nullptr;
    unsigned readBufferSize = ReadBufferSize;
    unsigned char* readPointer = nullptr;
    unsigned buffered = 0;
    bool nameRefused = false;
};
