// The block line reader of nodelist files.
#include "nodelist/lines.h"

#include "platform/dosfile.h"

#include <cerrno>
#include <cstring>

TNlLineReader::~TNlLineReader() {
    Close();
    delete[] block;
}

int TNlLineReader::Open(const char* path) {
    Close();
    int f = -1;
    error = kazplat::DosOpen(path, kazplat::DosAccess::Read, kazplat::DosShare::DenyNone,
                             kazplat::DosCreate::OpenExisting, f);
    if (error) return 0;
    if (!block) block = new (std::nothrow) char[Capacity];
    if (!block) {
        kazplat::DosClose(f);
        error = ENOMEM;
        return 0;
    }
    fd = f;
    data = block;
    return 1;
}

void TNlLineReader::OpenMemory(const char* bytes, size_t n) {
    Close();
    memory = bytes;
    memorySize = n;
    data = bytes;
    end = n;
    atEof = true;
}

void TNlLineReader::Close() {
    if (fd >= 0) kazplat::DosClose(fd);
    fd = -1;
    memory = nullptr;
    memorySize = 0;
    data = nullptr;
    start = end = 0;
    dataOffset = 0;
    atEof = markSeen = skipRest = false;
    cut = 0;
    error = 0;
}

int TNlLineReader::Rewind() {
    if (memory) {
        start = 0;
        end = memorySize;
        markSeen = skipRest = false;
        return 1;
    }
    if (fd < 0 || kazplat::DosSeek(fd, 0, SEEK_SET) != 0) return 0;
    start = end = 0;
    dataOffset = 0;
    atEof = markSeen = skipRest = false;
    error = 0;
    return 1;
}

// Moves the unread bytes to the front of the block and reads behind them; 0 when nothing came.
int TNlLineReader::Fill() {
    if (atEof || fd < 0) return 0;
    if (start > 0) {
        memmove(block, block + start, end - start);
        dataOffset += start;
        end -= start;
        start = 0;
    }
    if (end >= Capacity) return 0;
    ssize_t n = kazplat::DosRead(fd, block + end, Capacity - end);
    if (n < 0) {
        error = errno ? errno : EIO;
        atEof = true;
        return 0;
    }
    if (n == 0) {
        atEof = true;
        return 0;
    }
    end += size_t(n);
    return 1;
}

namespace {
inline bool IsEnd(char c) {
    return c == '\r' || c == '\n' || c == 0x1A;
}

// The first line end or end mark in [from, to), else to. memchr finds the CR of a CR LF line at
// vector speed; LF and 1Ah are looked for only before it. The window keeps a file without CRs from
// scanning the whole block for every line.
size_t FindEnd(const char* data, size_t from, size_t to) {
    constexpr size_t Window = 512;
    for (; from < to; from += Window) {
        const char* p = data + from;
        size_t n = to - from < Window ? to - from : Window;
        if (const void* cr = memchr(p, '\r', n)) n = size_t(static_cast<const char*>(cr) - p);
        if (const void* lf = memchr(p, '\n', n)) n = size_t(static_cast<const char*>(lf) - p);
        if (const void* eof = memchr(p, 0x1A, n)) n = size_t(static_cast<const char*>(eof) - p);
        if (from + n < to && IsEnd(p[n])) return from + n;
    }
    return to;
}
} // namespace

int TNlLineReader::Next(const char*& text, unsigned& length, uint32_t& offset) {
    cut = 0;
    if (!data || markSeen) return 0;
    if (skipRest) {
        // The rest of an over-long line: dropped up to its end.
        for (;;) {
            while (start < end && !IsEnd(data[start]))
                ++start;
            if (start < end) break;
            if (!Fill()) return 0;
        }
        skipRest = false;
        if (data[start] == 0x1A) {
            markSeen = true;
            return 0;
        }
        if (data[start] == '\r') {
            ++start;
            if (start == end) Fill();
            if (start < end && data[start] == '\n') ++start;
        } else {
            ++start;
        }
    }
    size_t scan = 0; // bytes after start already looked at
    for (;;) {
        // A line end is looked for only within the longest line delivered whole.
        size_t limit = end - start > BlockSize + 1 ? start + BlockSize + 1 : end;
        size_t i = FindEnd(data, start + scan, limit);
        scan = i - start;
        if (i < limit) {
            // A CR that ends the bytes held may be the first half of CR LF.
            if (data[i] == '\r' && i + 1 == end && !atEof) {
                Fill();
                i = start + scan;
            }
            text = data + start;
            length = unsigned(scan);
            offset = uint32_t(dataOffset + start);
            if (data[i] == 0x1A) {
                markSeen = true;
                start = i;
                return length > 0;
            }
            size_t next = i + 1;
            if (data[i] == '\r' && next < end && data[next] == '\n') ++next;
            start = next;
            return 1;
        }
        if (scan > BlockSize) {
            text = data + start;
            length = unsigned(BlockSize);
            offset = uint32_t(dataOffset + start);
            cut = 1;
            start += BlockSize;
            skipRest = true;
            return 1;
        }
        if (!Fill()) {
            if (error) return 0;
            if (scan == 0) return 0;
            // The last line has no line end.
            text = data + start;
            length = unsigned(scan);
            offset = uint32_t(dataOffset + start);
            start = end;
            return 1;
        }
    }
}
