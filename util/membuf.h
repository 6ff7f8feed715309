// Byte buffers with a read/write cursor: TMemBuffer writes blocks, strings, lines and formatted text
// (converting line ends in its text modes) and reads blocks, bytes, strings and lines, refilling
// through virtual hooks. TLongBuffer is a growable in-memory queue, TTextBuffer one sized for texts,
// TStringSink collects what is written in a string.
#pragma once
#include <cstdint>
#include <string>

class TMemBuffer {
public:
    // Line-end handling: TextCrLf writes CR LF, TextCr writes CR (the line end of FidoNet message
    // texts), Binary writes bytes unchanged (and LF for PutLine).
    enum TText { TextCrLf = 0, TextCr = 1, Binary = 2 };

    static constexpr unsigned long kMaxBufferSize = 65000;

    // Size 0 means 100.
    TMemBuffer(unsigned long size, TText mode);
    virtual ~TMemBuffer();
    TMemBuffer(const TMemBuffer&) = delete;
    TMemBuffer& operator=(const TMemBuffer&) = delete;

    static unsigned long GetMaxBufferSize() { return kMaxBufferSize; }
    // A new block of that size keeping the unread bytes (0 frees the block); 0 on failure.
    int SetBufferSize(unsigned long size);
    // Ensures a block of at least that size.
    int SetSizeCheck(unsigned long size);
    void FreeBuffer();

    void RemoveAt(unsigned long offset, unsigned long n);
    char* GetPointer(unsigned long offset) const {
        if (!buffer) return nullptr;
        return buffer + (offset > size ? size : offset);
    }
    // Moves the end of data by a signed amount, kept between the read mark and the size.
    unsigned long SkipHead(long n);
    // Consumes up to n unread bytes from the front; how many.
    unsigned long SkipTail(unsigned long n);
    void SkipCur(long n) {
        long moved = long(position) + n;
        if (moved < 0) moved = 0;
        if (moved > long(size)) moved = long(size);
        position = (unsigned long)moved;
        if (position > endOfData) endOfData = position;
    }
    // Forgets all data (read mark, position and end of data 0); the block stays.
    void Empty() { readMark = position = endOfData = 0; }

    // Writing: 1, or 0 when no room could be made (what was written before stays).
    virtual int PutBlock(const void* data, unsigned long n);
    int PutBlockX(const char* data, unsigned n);
    int PutBuffer(const TMemBuffer& other);
    int PutString(const char* text);
    int PutLine(const char* text);
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Reading.
    bool GetBlock(void* dest, unsigned long n);
    // A block read that stops right after the given character.
    bool GetBlockChar(void* dest, int stop, unsigned long n);
    int GetBuffer(TMemBuffer& target, unsigned long n);
    int GetString(char* dest, unsigned long size);
    int GetString(TMemBuffer& target);
    int GetLine(char* dest, unsigned long size);
    int GetByte();
    // A printable dump of the unread bytes for traces.
    char* GetAsText(char* dest, unsigned size);

    unsigned long GetReadMark() const { return readMark; }
    unsigned long GetPosition() const { return position; }
    unsigned long GetEndOfData() const { return endOfData; }
    unsigned long GetBufferSize() const { return size; }
    // Bytes from the read mark to the end of data.
    unsigned long GetUnread() const { return endOfData - readMark; }
    unsigned long GetLastCount() const { return lastCount; }
    bool IsModified() const { return modified; }
    void SetModified(bool m) { modified = m; }
    TText GetTextMode() const { return textMode; }
    void SetTextMode(TText mode) { textMode = mode; }
    void SetStopChar(int c) { stopChar = c; }

protected:
    // Called when a read finds no unread byte; may refill.
    virtual void UpdateGet() = 0;
    // Called when a write finds no room; makes room for n bytes, 0 when it cannot.
    virtual int MakePutSpace(unsigned long n) = 0;
    virtual void GetStarting() = 0;
    virtual void GetCompleted() = 0;

    // Reads up to n bytes at the position, refilling through UpdateGet, honouring and resetting the
    // stop character; adds to the last count. No Starting/Completed hooks.
    unsigned long ReadRaw(char* dest, unsigned long n);
    // The next byte without consuming it, refilling when needed; -1 at the end.
    int PeekRaw();

    unsigned long readMark = 0;
    unsigned long position = 0;
    unsigned long endOfData = 0;
    bool modified = false;
    char* buffer = nullptr;
    unsigned long size = 0;
    TText textMode;
    unsigned long lastCount = 0;
    int stopChar = -1;
};

// A growable byte queue: written at the end, read from the front, compacted before it grows, up
// to 65000 bytes.
class TLongBuffer : public TMemBuffer {
public:
    TLongBuffer(unsigned long size, unsigned step);

    // Appends at the end of the data.
    int PutBlock(const void* data, unsigned long n) override;

protected:
    void UpdateGet() override {}
    int MakePutSpace(unsigned long n) override;
    void GetStarting() override { position = readMark; }
    void GetCompleted() override { readMark = position; }

    unsigned growthStep;
};

// A TLongBuffer for whole texts, with one value its users keep for themselves.
class TTextBuffer : public TLongBuffer {
public:
    explicit TTextBuffer(unsigned n) : TLongBuffer(n, n) {}

    unsigned long GetUserValue() const { return userValue; }
    void SetUserValue(unsigned long v) { userValue = v; }

private:
    unsigned long userValue = 0;
};

// A buffer whose written bytes collect in a string, for a writer that takes a TMemBuffer: a message
// is written whole this way before any of it is stored.
class TStringSink : public TMemBuffer {
public:
    TStringSink() : TMemBuffer(8192, TMemBuffer::Binary) {}
    // Everything written so far.
    std::string& Take() {
        Drain();
        return out;
    }

protected:
    void UpdateGet() override {}
    int MakePutSpace(unsigned long) override {
        Drain();
        return 1;
    }
    void GetStarting() override {}
    void GetCompleted() override {}

private:
    void Drain() {
        out.append(buffer, position);
        readMark = position = endOfData = 0;
    }
    std::string out;
};
