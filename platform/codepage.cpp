// ANSI and OEM conversion through byte tables built once per page with iconv.
#include "platform/codepage.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <mutex>

namespace kazplat {
namespace {

// Converts text between the ANSI page and one OEM page, byte for byte, through two 256-entry
// tables. Build fills the tables with iconv, and g_tables holds the pair in use. Current makes
// CP437 tables on first use unless SetOemCodePage has already installed others, and the conversion
// functions fetch their table through it.
constexpr const char* kAnsiPage = "WINDOWS-1252";

struct Tables {
    std::string page;
    unsigned char toOem[256];
    unsigned char toAnsi[256];
};

// Each byte alone: the pages are single-byte, and a byte that needs more (or nothing) on the
// other side is unmappable.
bool Fill(unsigned char* table, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return false;
    for (int b = 0; b < 256; ++b) {
        char in = char(b), out[8];
        char* ip = &in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        // Puts the converter back in its initial state, so a byte that failed cannot affect the
        // next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t rc = iconv(cd, &ip, &il, &op, &ol);
        // Flush any shift state so a stateful page cannot leave bytes pending.
        if (rc != (size_t)-1) rc = iconv(cd, nullptr, nullptr, &op, &ol);
        // A result is kept only if the byte was consumed and gave exactly one byte; this is what
        // lets converted text keep its length.
        table[b] = (rc != (size_t)-1 && il == 0 && op - out == 1) ? (unsigned char)out[0]
                                                                  : (unsigned char)kCodePageSubstitute;
    }
    table[0] = 0; // a terminator stays a terminator
    iconv_close(cd);
    return true;
}

Tables* Build(const std::string& page) {
    Tables* t = new Tables;
    t->page = page;
    if (!Fill(t->toOem, page.c_str(), kAnsiPage) || !Fill(t->toAnsi, kAnsiPage, page.c_str())) {
        delete t;
        return nullptr;
    }
    return t;
}

std::mutex g_mutex;
std::atomic<Tables*> g_tables{nullptr};

const Tables& Current() {
    Tables* t = g_tables.load(std::memory_order_acquire);
    if (t) return *t;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Looked up again under the lock, as another thread may have installed tables since the first
    // load.
    t = g_tables.load(std::memory_order_relaxed);
    if (!t) {
        t = Build("CP437");
        if (!t) { // iconv without the page: plain ASCII both ways
            t = new Tables;
            t->page = "CP437";
            for (int b = 0; b < 256; ++b)
                t->toOem[b] = t->toAnsi[b] = b < 0x80 ? b : kCodePageSubstitute;
        }
        g_tables.store(t, std::memory_order_release);
    }
    return *t;
}

void Convert(const unsigned char* table, const char* src, char* dst, size_t len) {
    for (size_t i = 0; i < len; ++i)
        dst[i] = char(table[(unsigned char)src[i]]);
}

size_t ConvertBounded(const unsigned char* table, const char* src, char* dst, size_t dstSize) {
    if (!dst || dstSize == 0) return 0;
    size_t n = 0;
    // One place is held back for the terminator: with dstSize 4, "abcde" gives three converted
    // bytes and a 0, and 3 is returned. A null src gives an empty string.
    if (src)
        while (n + 1 < dstSize && src[n]) {
            dst[n] = char(table[(unsigned char)src[n]]);
            ++n;
        }
    dst[n] = 0;
    return n;
}

} // namespace

bool SetOemCodePage(const char* page) {
    if (!page || !*page || strlen(page) > 32) return false;
    std::string name = page;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
              c == '_'))
            return false;
    // A bare number becomes a page name, so "850" is looked up as "CP850".
    if (name.find_first_not_of("0123456789") == std::string::npos) name = "CP" + name;
    // Built and, on failure, reported before the lock is taken: Current() may lock g_mutex itself,
    // which would deadlock if it were already held.
    Tables* t = Build(name);
    if (!t) {
        fprintf(stderr, "Kazorin: unknown OEM code page %s; keeping %s\n", page, Current().page.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Old tables stay allocated: another thread may be converting with them right now.
    g_tables.store(t, std::memory_order_release);
    return true;
}

std::string OemCodePage() {
    return Current().page;
}

size_t AnsiToOemBounded(const char* src, char* dst, size_t dstSize) {
    return ConvertBounded(Current().toOem, src, dst, dstSize);
}
size_t OemToAnsiBounded(const char* src, char* dst, size_t dstSize) {
    return ConvertBounded(Current().toAnsi, src, dst, dstSize);
}

} // namespace kazplat

int AnsiToOem(const char* src, char* dst) {
    // The terminator is converted too and stays 0, so dst needs strlen(src) + 1 bytes. src and dst
    // may be the same buffer, as each byte is read before it is replaced.
    if (src && dst) kazplat::Convert(kazplat::Current().toOem, src, dst, strlen(src) + 1);
    return 1;
}
int OemToAnsi(const char* src, char* dst) {
    if (src && dst) kazplat::Convert(kazplat::Current().toAnsi, src, dst, strlen(src) + 1);
    return 1;
}
void AnsiToOemBuff(const char* src, char* dst, unsigned len) {
    // Converts exactly len bytes, zeros included, and adds no terminator.
    if (src && dst) kazplat::Convert(kazplat::Current().toOem, src, dst, len);
}
void OemToAnsiBuff(const char* src, char* dst, unsigned len) {
    if (src && dst) kazplat::Convert(kazplat::Current().toAnsi, src, dst, len);
}
