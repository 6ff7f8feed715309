// The byte buffer with read/write cursor, and its growable in-memory forms.
#include "util/membuf.h"

#include "platform/codepage.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

TMemBuffer::TMemBuffer(unsigned long n, TText mode) : textMode(mode) {
    if (n == 0) n = 100;
    if (n > kMaxBufferSize) n = kMaxBufferSize;
    SetBufferSize(n);
}

TMemBuffer::~TMemBuffer() {
    free(buffer);
}

int TMemBuffer::SetBufferSize(unsigned long n) {
    if (n == 0) {
        FreeBuffer();
        return 1;
    }
    if (n > kMaxBufferSize) return 0;
    char* block = static_cast<char*>(malloc(n));
    if (!block) return 0;
    unsigned long unread = buffer ? endOfData - readMark : 0;
    if (buffer && unread <= n) {
        memcpy(block, buffer + readMark, unread);
        position -= readMark;
        endOfData -= readMark;
        readMark = 0;
    } else {
        Empty();
    }
    free(buffer);
    buffer = block;
    size = n;
    return 1;
}

int TMemBuffer::SetSizeCheck(unsigned long n) {
    if (buffer && size >= n) return 1;
    return SetBufferSize(n ? n : 1);
}

void TMemBuffer::FreeBuffer() {
    free(buffer);
    buffer = nullptr;
    size = 0;
    Empty();
}

void TMemBuffer::RemoveAt(unsigned long offset, unsigned long n) {
    if (offset < readMark || offset >= endOfData) return;
    if (n >= endOfData - offset) {
        endOfData = offset;
    } else {
        memmove(buffer + offset, buffer + offset + n, endOfData - offset - n);
        endOfData -= n;
    }
    position = offset;
}

unsigned long TMemBuffer::SkipHead(long n) {
    long moved = long(endOfData) + n;
    // Below the read mark would make unwritten bytes look like data: clamp instead.
    if (moved < long(readMark)) moved = long(readMark);
    if (moved > long(size)) moved = long(size);
    endOfData = (unsigned long)moved;
    if (position > endOfData) position = endOfData;
    return position;
}

unsigned long TMemBuffer::SkipTail(unsigned long n) {
    unsigned long unread = endOfData - readMark;
    if (n > unread) n = unread;
    readMark += n;
    if (position < readMark) position = readMark;
    return n;
}

// ---- writing

int TMemBuffer::PutBlockX(const char* data, unsigned n) {
    while (n) {
        unsigned long room = size > position ? size - position : 0;
        if (!room) {
            MakePutSpace(n);
            room = size > position ? size - position : 0;
            if (!room) return 0;
        }
        unsigned long chunk = room < n ? room : n;
        memcpy(buffer + position, data, chunk);
        SkipCur(long(chunk));
        lastCount += chunk;
        modified = true;
        data += chunk;
        n -= unsigned(chunk);
    }
    return 1;
}

int TMemBuffer::PutBlock(const void* data, unsigned long n) {
    lastCount = 0;
    if (!n) return 1;
    if (!data) return 0;
    const char* p = static_cast<const char*>(data);
    if (n > kMaxBufferSize + 1) n = kMaxBufferSize + 1; // can never fit; keeps the counts in range
    if (textMode == Binary) return PutBlockX(p, unsigned(n));
    const char* e = p + n;
    const char* lineEnd = textMode == TextCrLf ? "\r\n" : "\r";
    unsigned lineEndLen = textMode == TextCrLf ? 2 : 1;
    while (p < e) {
        const char* q = p;
        while (q < e && *q != '\r' && *q != '\n')
            q++;
        if (q > p && !PutBlockX(p, unsigned(q - p))) return 0;
        if (q == e) break;
        if (!PutBlockX(lineEnd, lineEndLen)) return 0;
        if (*q++ == '\r' && q < e && *q == '\n') q++;
        p = q;
    }
    return 1;
}

int TMemBuffer::PutBuffer(const TMemBuffer& other) {
    if (&other == this) return 0;
    if (!other.buffer) return PutBlock("", 0);
    return PutBlock(other.buffer + other.readMark, other.endOfData - other.readMark);
}

int TMemBuffer::PutString(const char* text) {
    if (!text) return 1;
    return PutBlock(text, strlen(text));
}

int TMemBuffer::PutLine(const char* text) {
    if (!PutString(text)) return 0;
    switch (textMode) {
    case TextCrLf:
        return PutBlock("\r\n", 2);
    case TextCr:
        return PutBlock("\r", 1);
    default:
        return PutBlock("\n", 1);
    }
}

int TMemBuffer::Printf(const char* format, ...) {
    char area[1000];
    va_list args;
    va_start(args, format);
    vsnprintf(area, sizeof area, format, args);
    va_end(args);
    return PutString(area);
}

// ---- reading

unsigned long TMemBuffer::ReadRaw(char* dest, unsigned long n) {
    unsigned long got = 0;
    bool stop = false;
    while (got < n && !stop) {
        unsigned long avail = endOfData > position ? endOfData - position : 0;
        if (!avail) {
            UpdateGet();
            avail = endOfData > position ? endOfData - position : 0;
            if (!avail) break;
        }
        unsigned long chunk = avail < n - got ? avail : n - got;
        if (stopChar >= 0) {
            const void* hit = memchr(buffer + position, stopChar, chunk);
            if (hit) {
                chunk = static_cast<unsigned long>(static_cast<const char*>(hit) - (buffer + position)) + 1;
                stop = true;
            }
        }
        memcpy(dest + got, buffer + position, chunk);
        SkipCur(long(chunk));
        got += chunk;
        lastCount += chunk;
    }
    stopChar = -1;
    return got;
}

int TMemBuffer::PeekRaw() {
    if (position >= endOfData) {
        UpdateGet();
        if (position >= endOfData) return -1;
    }
    return (unsigned char)buffer[position];
}

bool TMemBuffer::GetBlock(void* dest, unsigned long n) {
    if (n == 0 || !dest) {
        lastCount = 0;
        stopChar = -1;
        return n == 0;
    }
    GetStarting();
    lastCount = 0;
    ReadRaw(static_cast<char*>(dest), n);
    GetCompleted();
    return lastCount != 0;
}

bool TMemBuffer::GetBlockChar(void* dest, int stop, unsigned long n) {
    stopChar = stop;
    return GetBlock(dest, n);
}

int TMemBuffer::GetBuffer(TMemBuffer& target, unsigned long n) {
    if (n == 0) return 1;
    if (&target == this) return 0;
    target.Empty();
    target.SetSizeCheck(n);
    if (!target.buffer) return 0;
    unsigned long want = n < target.size ? n : target.size;
    bool got = GetBlock(target.buffer, want);
    target.SkipCur(long(lastCount));
    if (lastCount) target.modified = true;
    return got ? 1 : 0;
}

int TMemBuffer::GetString(char* dest, unsigned long s) {
    if (!dest || s < 2) {
        if (dest && s) *dest = 0;
        return 0;
    }
    *dest = 0;
    GetStarting();
    lastCount = 0;
    stopChar = 0;
    unsigned long got = ReadRaw(dest, s);
    bool any = got != 0;
    if (got && dest[got - 1] == 0) {
        got--;
    } else if (got == s) {
        SkipCur(-1); // the last byte goes back for the next call
        got = s - 1;
    }
    dest[got] = 0;
    lastCount = got;
    GetCompleted();
    return any ? 1 : 0;
}

int TMemBuffer::GetString(TMemBuffer& target) {
    if (&target == this) return 0;
    GetStarting();
    target.Empty();
    unsigned long count = 0;
    bool ok = true;
    for (;;) {
        if (position >= endOfData) {
            UpdateGet();
            if (position >= endOfData) {
                int result = 0;
                if (count && ok) result = target.PutBlock("", 1);
                lastCount = count;
                GetCompleted();
                return result;
            }
        }
        unsigned long avail = endOfData - position;
        const void* nul = memchr(buffer + position, 0, avail);
        unsigned long chunk =
            nul ? static_cast<unsigned long>(static_cast<const char*>(nul) - (buffer + position)) + 1 : avail;
        if (!target.PutBlock(buffer + position, chunk)) ok = false;
        SkipCur(long(chunk));
        count += chunk;
        if (nul) {
            lastCount = count - 1;
            GetCompleted();
            return ok ? 1 : 0;
        }
    }
}

int TMemBuffer::GetLine(char* dest, unsigned long s) {
    if (!dest || s < 2) {
        if (dest && s) *dest = 0;
        return 0;
    }
    *dest = 0;
    GetStarting();
    lastCount = 0;
    unsigned long max = s - 1;
    unsigned long got;
    if (textMode == TextCr) {
        stopChar = '\r';
        got = ReadRaw(dest, max);
        bool cr = false;
        if (got && dest[got - 1] == '\r') {
            got--;
            cr = true;
        } else if (got == max && PeekRaw() == '\r') {
            SkipCur(1);
            cr = true;
        }
        if (cr && PeekRaw() == '\n') SkipCur(1);
    } else {
        stopChar = '\n';
        got = ReadRaw(dest, max);
        if (got && dest[got - 1] == '\n') {
            got--;
            if (got && dest[got - 1] == '\r') got--;
        } else if (got && dest[got - 1] == '\r') {
            got--;
            if (PeekRaw() == '\n') SkipCur(1);
        } else if (got == max && PeekRaw() == '\n') {
            SkipCur(1);
        }
    }
    bool any = lastCount != 0;
    dest[got] = 0;
    lastCount = got;
    GetCompleted();
    return any ? 1 : 0;
}

int TMemBuffer::GetByte() {
    unsigned char c;
    if (GetBlock(&c, 1)) return c;
    return -1;
}

char* TMemBuffer::GetAsText(char* dest, unsigned n) {
    if (!dest || n == 0) return dest;
    unsigned used = 0, column = 0;
    for (unsigned long i = readMark; buffer && i < endOfData && n - used >= 8; i++) {
        unsigned char c = (unsigned char)buffer[i];
        if (c == '\r') {
            memcpy(dest + used, "<0d>\r\n", 6);
            used += 6;
            column = 0;
        } else if (c < 0x20) {
            snprintf(dest + used, 5, "<%02x>", c);
            used += 4;
            column += 4;
        } else if (c == ' ' && column > 70) {
            dest[used++] = '\r';
            dest[used++] = '\n';
            column = 0;
        } else {
            dest[used++] = char(c);
            column++;
        }
    }
    dest[used] = 0;
    OemToAnsi(dest, dest);
    return dest;
}

// ---- TLongBuffer

TLongBuffer::TLongBuffer(unsigned long n, unsigned step) : TMemBuffer(n, Binary), growthStep(step) {}

int TLongBuffer::PutBlock(const void* data, unsigned long n) {
    position = endOfData;
    return TMemBuffer::PutBlock(data, n);
}

int TLongBuffer::MakePutSpace(unsigned long n) {
    if (buffer && size - endOfData >= n) return 1;
    unsigned long unread = endOfData - readMark;
    if (buffer && size - unread >= n) {
        memmove(buffer, buffer + readMark, unread);
        position -= readMark;
        endOfData -= readMark;
        readMark = 0;
        return 1;
    }
    unsigned long current = buffer ? size : 0;
    unsigned long headroom = kMaxBufferSize - current;
    if (headroom < n) return 0;
    unsigned long grow = n;
    if (grow < growthStep) grow = growthStep <= headroom ? growthStep : headroom;
    return SetBufferSize(current + grow);
}
