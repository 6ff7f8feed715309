// Bounded C-string helpers, the string builder, owned string, tokenizer and value/name tables.
#include "util/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The byte at p (n bytes left) is shown escaped, with how many bytes that takes.
unsigned ShownLength(const unsigned char* p, size_t n, unsigned keep) {
    const unsigned char c = *p;
    if (c == '\t' && (keep & ShowKeepTab)) return 0;
    if ((c == '\r' || c == '\n') && (keep & ShowKeepLineEnds)) return 0;
    if (c < 0x20 || c == 0x7f) return 1;
    // U+0080..U+009F: a UTF-8 terminal takes U+009B as a CSI, as ESC [.
    if (c == 0xC2 && n > 1 && p[1] >= 0x80 && p[1] <= 0x9F) return 2;
    return 0;
}

} // namespace

void AppendShown(std::string& out, const char* text, size_t n, unsigned keep) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t plain = 0; // start of the bytes not yet appended
    for (size_t i = 0; i < n;) {
        const unsigned k = ShownLength(p + i, n - i, keep);
        if (!k) {
            ++i;
            continue;
        }
        out.append(text + plain, i - plain);
        for (unsigned j = 0; j < k; ++j) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", unsigned(p[i + j]));
            out += hex;
        }
        i += k;
        plain = i;
    }
    out.append(text + plain, n - plain);
}

bool NeedsShowing(const char* text, size_t n, unsigned keep) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n; ++i)
        if (ShownLength(p + i, n - i, keep)) return true;
    return false;
}

std::string ShowControls(const char* text) {
    std::string shown;
    if (text) AppendShown(shown, text, strlen(text), ShowKeepNone);
    return shown;
}

char* szcopy(char* buf, const char* src, unsigned size) {
    if (!buf) return nullptr;
    if (size == 0) return buf;
    if (!src) src = "";
    strncpy(buf, src, size);
    buf[size - 1] = 0;
    return buf;
}

char* szcat(char* buf, const char* src, unsigned size) {
    if (!buf) return nullptr;
    size_t len = strnlen(buf, size);
    if (len >= size) return buf;
    szcopy(buf + len, src, unsigned(size - len));
    return buf;
}

char* szcat(char* buf, long number, unsigned size) {
    char text[24];
    snprintf(text, sizeof text, " %ld", number);
    return szcat(buf, text, size);
}

char* szcopynew(char* buf, const char* src, unsigned size) {
    if (buf && size && !*buf) szcopy(buf, src, size);
    return buf;
}

char* sznewdup(const char* src) {
    if (!src) return nullptr;
    size_t len = strlen(src);
    char* copy = new (std::nothrow) char[len + 1];
    if (copy) memcpy(copy, src, len + 1);
    return copy;
}

char* szstrip(char* text, int both) {
    if (!text) return nullptr;
    size_t len = strlen(text);
    while (len && text[len - 1] == ' ')
        text[--len] = 0;
    if (both) {
        size_t lead = 0;
        while (text[lead] == ' ')
            lead++;
        if (lead) memmove(text, text + lead, len - lead + 1);
    }
    return text;
}

char* sznext(char* text) {
    if (!text) return nullptr;
    return text + strlen(text) + 1;
}

// Removes in place every character for which drop() holds.
template <class Pred> static char* RemoveIf(char* text, Pred drop) {
    if (!text) return nullptr;
    char* out = text;
    for (char* in = text; *in; in++)
        if (!drop(*in)) *out++ = *in;
    *out = 0;
    return text;
}

char* szblank(char* text) {
    return RemoveIf(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

char* LeaveNoSpaces(char* text) {
    return RemoveIf(text, [](char c) { return c == ' '; });
}

char* LeaveOneSpace(char* text) {
    if (!text) return nullptr;
    char* out = text;
    const char* in = text;
    while (*in == ' ')
        in++;
    while (*in) {
        if (*in == ' ') {
            while (*in == ' ')
                in++;
            if (*in) *out++ = ' ';
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
    return text;
}

char* MemToStr(char* buf, const void* src, unsigned n, unsigned size) {
    if (!buf) return nullptr;
    if (size != 0 && n >= size) n = size - 1;
    if (src && n) memcpy(buf, src, n);
    buf[n] = 0;
    return buf;
}

int szicmp(const char* a, const char* b) {
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    for (;; a++, b++) {
        unsigned char x = (unsigned char)AsciiUpper(*a), y = (unsigned char)AsciiUpper(*b);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

int sznicmp(const char* a, const char* b, unsigned n) {
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    for (; n; n--, a++, b++) {
        unsigned char x = (unsigned char)AsciiUpper(*a), y = (unsigned char)AsciiUpper(*b);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

int hex2digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int hex2w(const char* text, unsigned short* value, int n) {
    unsigned short v = 0;
    for (int i = 0; i < n; i++) {
        int d = text ? hex2digit(text[i]) : -1;
        if (d < 0) {
            if (value) *value = 0;
            return 0;
        }
        v = (unsigned short)((v << 4) | d);
    }
    if (value) *value = v;
    return 1;
}

int LimitMax(int a, int b) {
    if (a <= 0 || b <= 0) return 0;
    return a < b ? a : b - 1;
}

void CToPascal(const char* text, unsigned char* buf, unsigned size) {
    if (!buf || size == 0) return;
    size_t len = text ? strlen(text) : 0;
    if (len > size - 1) len = size - 1;
    if (len > 255) len = 255;
    buf[0] = (unsigned char)len;
    if (len) memcpy(buf + 1, text, len);
}

void PascalToC(const unsigned char* pstr, char* buf, unsigned size) {
    if (!buf || size == 0) return;
    unsigned len = pstr ? pstr[0] : 0;
    if (len > size - 1) len = size - 1;
    if (len) memcpy(buf, pstr + 1, len);
    buf[len] = 0;
}

void CToPascal(char* buf, unsigned size) {
    if (!buf || size == 0) return;
    size_t len = strnlen(buf, size);
    if (len > size - 1) len = size - 1;
    if (len > 255) len = 255;
    memmove(buf + 1, buf, len);
    buf[0] = (char)(unsigned char)len;
}

void PascalToC(char* buf, unsigned size) {
    if (!buf || size == 0) return;
    unsigned len = (unsigned char)buf[0];
    if (len > size - 1) len = size - 1;
    memmove(buf, buf + 1, len);
    buf[len] = 0;
}

const char* OneS(long count) {
    if (count >= 0 && count % 10 == 1 && count % 100 != 11) return "";
    return "s";
}

char* TPrintOneWord::Print(char* buf, unsigned size, const char* word, long count) {
    if (!buf || size == 0) return buf;
    if (!word) word = "";
    if (count == 0)
        snprintf(buf, size, "no %ss", word);
    else if (count == 1)
        snprintf(buf, size, "one %s", word);
    else
        snprintf(buf, size, "%ld %s%s", count, word, OneS(count));
    return buf;
}

// ---- TStringCat

TStringCat::TStringCat(char* buf, unsigned n) : ownsBuffer(false) {
    if (!buf || n == 0) buf = emptyText, n = 1;
    start = buf;
    end = buf + n - 1;
    current = start;
    *current = 0;
}

TStringCat::TStringCat(unsigned n) : ownsBuffer(true) {
    start = new (std::nothrow) char[size_t(n) + 1];
    if (!start) {
        start = emptyText;
        n = 0;
        ownsBuffer = false;
    }
    end = start + n;
    current = start;
    *current = 0;
}

TStringCat::~TStringCat() {
    if (ownsBuffer) delete[] start;
}

TStringCat& TStringCat::MemCat(const char* bytes, unsigned n) {
    unsigned room = GetRoom();
    if (n > room) n = room;
    if (bytes && n) {
        memmove(current, bytes, n);
        current += n;
    }
    *current = 0;
    return *this;
}

TStringCat& TStringCat::CatInt(int number) {
    return CatLong(number);
}

TStringCat& TStringCat::CatLong(long number) {
    char digits[24];
    int i = sizeof digits;
    digits[--i] = 0;
    unsigned long magnitude = number < 0 ? 0UL - (unsigned long)number : (unsigned long)number;
    do {
        digits[--i] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (number < 0) digits[--i] = '-';
    return Cat(digits + i);
}

TStringCat& TStringCat::CatBlankPadded(const char* field, unsigned n) {
    unsigned len = 0;
    if (field)
        while (len < n && field[len] && field[len] != ' ')
            len++;
    return MemCat(field, len);
}

TStringCat& TStringCat::TranslateHexString(const char* text) {
    if (!text) return *this;
    while (*text) {
        const char* slash = strchr(text, '\\');
        if (!slash) return Cat(text);
        MemCat(text, unsigned(slash - text));
        if (!slash[1] || !slash[2]) break;
        unsigned short value = 0;
        hex2w(slash + 1, &value, 2);
        CatChar(char(value));
        text = slash + 3;
    }
    return *this;
}

TStringCat& TStringCat::Cat(const char* text) {
    if (text) MemCat(text, unsigned(strnlen(text, GetRoom())));
    return *this;
}

TStringCat& TStringCat::CatChar(char c) {
    if (current != end) {
        *current++ = c;
        *current = 0;
    }
    return *this;
}

TStringCat& TStringCat::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(current, GetRoom() + 1, format, args);
    va_end(args);
    if (n > 0) current += (unsigned)n > GetRoom() ? GetRoom() : (unsigned)n;
    *current = 0;
    return *this;
}

TStringCat& TStringCat::Clear() {
    current = start;
    *current = 0;
    return *this;
}

// ---- TZazString

TZazString& TZazString::operator=(const TZazString& other) {
    if (this != &other) Set(other.text);
    return *this;
}

char* TZazString::New(unsigned n) {
    if (n < 40) n = 40;
    if (text && capacity < n) Delete();
    if (!text) {
        text = new (std::nothrow) char[n];
        if (!text) return nullptr;
        capacity = n;
    }
    *text = 0;
    return text;
}

void TZazString::Delete() {
    delete[] text;
    text = nullptr;
    capacity = 0;
}

char* TZazString::Set(const char* source) {
    if (!source) {
        Delete();
        return nullptr;
    }
    size_t len = strlen(source);
    if (text && source >= text && source < text + capacity) {
        memmove(text, source, len + 1); // a tail of our own text
        return text;
    }
    if (!text || capacity < len + 1)
        if (!New(unsigned(len + 1))) return nullptr;
    memcpy(text, source, len + 1);
    return text;
}

// ---- TStringParse

void TStringParse::Init(const char* text) {
    Deinit();
    if (!text) return;
    copy = sznewdup(text);
    if (!copy) return;
    position = copy;
    copyEnd = copy + strlen(copy);
}

char* TStringParse::GetToken(const char* delimiters) {
    if (!copy || !position || position >= copyEnd) return nullptr;
    if (!delimiters) delimiters = "";
    position += strspn(position, delimiters);
    if (position >= copyEnd) return nullptr;
    char* token = position;
    char* stop = token + strcspn(token, delimiters);
    if (stop < copyEnd) *stop = 0;
    position = stop + 1;
    return token;
}

void TStringParse::Deinit() {
    delete[] copy;
    copy = position = copyEnd = nullptr;
}

// ---- TIntString

int TIntString::FindValue(const char* text) const {
    for (const TIntString* e = this; e->name; e++)
        if (szicmp(e->name, text) == 0) return e->value;
    return value;
}

const char* TIntString::FindString(int wanted) const {
    for (const TIntString* e = this; e->name; e++)
        if (e->value == wanted) return e->name;
    return name;
}

// ---- TStripHighAscii

void TStripHighAscii::Strip(const char* text, TStringCat& out) {
    out.Clear();
    if (!text) return;
    int depth = 0;
    unsigned column = 0;
    const unsigned char* p = (const unsigned char*)text;
    while (*p) {
        if (*p == 0x7F && p[1] && p[2]) {
            if (p[1] == 'Q') depth = p[2] >= 32 ? p[2] - 32 : 0;
            p += 3;
            continue;
        }
        if (column == 0)
            for (int i = 0; i < depth && !out.IsFull(); i++)
                out.Cat("> ");
        out.CatChar(char(*p));
        column = *p == '\n' ? 0 : column + 1;
        p++;
    }
}

void TStripHighAscii::Strip(char* text) {
    if (!text) return;
    size_t len = strlen(text);
    TStringCat out{unsigned(len)};
    Strip(text, out);
    memcpy(text, out.GetString(), out.GetLength() + 1);
}
