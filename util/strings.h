// Bounded C-string helpers: copies and appends that never leave their destination, the string
// builder TStringCat, a small owned string, a tokenizer, value/name tables and small text filters.
// Every size passed here is the full size of the destination in bytes, terminator included.
#pragma once
#include <cstdint>
#include <string>

// Text from outside (a packet's names, a file name, a remote's answer) as a log line may show it:
// every control character and DEL becomes \xNN, so that no such text can end the line or forge
// the next one. A null text gives "".
std::string ShowControls(const char* text);

// What AppendShown leaves as it is besides printable text.
enum TShowKeep : unsigned { ShowKeepNone = 0, ShowKeepTab = 1, ShowKeepLineEnds = 2 };
// Appends n bytes with C0 controls, DEL and the two-byte UTF-8 form of the C1 controls (which a
// UTF-8 terminal acts on) shown as \xNN. Other bytes of 0x80 and above are text of the ANSI and OEM
// code pages and stay.
void AppendShown(std::string& out, const char* text, size_t n, unsigned keep);
// Whether AppendShown would change the bytes.
bool NeedsShowing(const char* text, size_t n, unsigned keep);

// Copies src into buf of the given size, NUL-filling the rest; at most size - 1 characters arrive.
// A null src copies the empty text; a null buf returns null; size 0 leaves buf untouched.
char* szcopy(char* buf, const char* src, unsigned size);
// Appends src to the text in buf (total size given); nothing when the text already fills buf.
char* szcat(char* buf, const char* src, unsigned size);
// Appends a blank and the number in decimal.
char* szcat(char* buf, long number, unsigned size);
// An int picks the number form too (a literal 0 would otherwise be ambiguous).
inline char* szcat(char* buf, int number, unsigned size) {
    return szcat(buf, long(number), size);
}
// Copies only when buf holds the empty text (fills a default without overwriting a value).
char* szcopynew(char* buf, const char* src, unsigned size);
// A newly allocated copy (delete[] by the caller), null for null or when out of memory.
char* sznewdup(const char* src);
// Removes trailing blanks and, when both is set, leading blanks (0x20 only).
char* szstrip(char* text, int both);
// The text following this one's terminator in a sequence of NUL-separated texts.
char* sznext(char* text);
// Removes every blank, tab, CR and LF in place.
char* szblank(char* text);
// Trims both ends and shrinks each inner run of blanks to one blank.
char* LeaveOneSpace(char* text);
// Removes every blank (0x20 only).
char* LeaveNoSpaces(char* text);
// Copies n bytes and terminates them; with size not 0, at most size - 1 bytes.
char* MemToStr(char* buf, const void* src, unsigned n, unsigned size);

// ASCII-only case folding (a to z), the rule for names, keys, tags and switches.
inline char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
inline char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
// Case-insensitive comparisons in that sense; null sorts before every text.
int szicmp(const char* a, const char* b);
int sznicmp(const char* a, const char* b, unsigned n);
inline bool szieq(const char* a, const char* b) {
    return szicmp(a, b) == 0;
}

// Value 0 to 15 of one hexadecimal digit, else -1.
int hex2digit(char c);
// Exactly n hexadecimal digits into *value: 1, or 0 with *value 0 at the first non-digit.
int hex2w(const char* text, unsigned short* value, int n);
// 0 when a <= 0 or b <= 0, a when a < b, else b - 1.
int LimitMax(int a, int b);

// Length-prefixed strings: length byte min(length, size - 1, 255), then the characters.
void CToPascal(const char* text, unsigned char* buf, unsigned size);
void PascalToC(const unsigned char* pstr, char* buf, unsigned size);
// The same conversions in place in one buffer of the given size.
void CToPascal(char* buf, unsigned size);
void PascalToC(char* buf, unsigned size);

// Plural ending of a count: "" for 1, 21, 101 ..., else "s".
const char* OneS(long count);

// A count with its word: "no files", "one file", "2 files".
class TPrintOneWord {
public:
    // Writes into buf of the given size (cut and terminated); returns buf.
    static char* Print(char* buf, unsigned size, const char* word, long count);
};

// Bounded string builder over a caller's buffer or one of its own. The text is always terminated.
class TStringCat {
public:
    // Over a caller's buffer of n bytes: capacity n - 1 characters.
    TStringCat(char* buf, unsigned n);
    // With a buffer of its own for n characters.
    explicit TStringCat(unsigned n);
    ~TStringCat();
    TStringCat(const TStringCat&) = delete;
    TStringCat& operator=(const TStringCat&) = delete;

    TStringCat& MemCat(const char* bytes, unsigned n);
    TStringCat& CatInt(int number);
    TStringCat& CatLong(long number);
    // A fixed-width field of n bytes, up to its first NUL or blank.
    TStringCat& CatBlankPadded(const char* field, unsigned n);
    // Backslash and two hexadecimal digits stand for one byte ("AT\0d" gives A, T, CR).
    TStringCat& TranslateHexString(const char* text);
    TStringCat& Cat(const char* text);
    TStringCat& CatChar(char c);
    // printf-style append, cut to the room left.
    TStringCat& Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    TStringCat& Clear();

    const char* GetString() const { return start; }
    char* GetBuffer() { return start; }
    unsigned GetLength() const { return unsigned(current - start); }
    unsigned GetCapacity() const { return unsigned(end - start); }
    // Characters that can still be appended.
    unsigned GetRoom() const { return unsigned(end - current); }
    bool IsFull() const { return current == end; }

private:
    char* start;
    char* end;     // the last byte, kept for the terminator
    char* current; // the terminator of the text so far
    bool ownsBuffer;
    char emptyText[1];
};

// A small owned string; its buffer is never below 40 bytes.
class TZazString {
public:
    TZazString() = default;
    explicit TZazString(const char* text) { Set(text); }
    TZazString(const TZazString& other) { Set(other.text); }
    TZazString& operator=(const TZazString& other);
    ~TZazString() { Delete(); }

    char* New(unsigned n);
    void Delete();
    char* Set(const char* text);

    const char* GetString() const { return text; }
    char* GetBuffer() { return text; }
    unsigned GetCapacity() const { return text ? capacity : 0; }
    bool IsEmpty() const { return !text || !*text; }

private:
    char* text = nullptr;
    unsigned capacity = 0;
};

// Tokenizer over a private copy of a text; runs of delimiters never give empty tokens.
class TStringParse {
public:
    TStringParse() = default;
    explicit TStringParse(const char* text) { Init(text); }
    ~TStringParse() { Deinit(); }
    TStringParse(const TStringParse&) = delete;
    TStringParse& operator=(const TStringParse&) = delete;

    void Init(const char* text);
    // The next token up to any of the delimiter characters, or null.
    char* GetToken(const char* delimiters);
    void Deinit();

private:
    char* copy = nullptr;
    char* position = nullptr;
    char* copyEnd = nullptr;
};

// One entry of a value/name table; a table ends with an entry whose name is null and its first
// entry is the enumeration's default. Call the lookups on the table's first entry.
struct TIntString {
    int16_t value;
    const char* name;

    // Value of the first entry whose name matches (ASCII case-insensitive), else the first's value.
    int FindValue(const char* text) const;
    // Name of the first entry with that value, else the first's name.
    const char* FindString(int value) const;
};

// Filter for texts with three-byte 0x7F control codes; the quote code turns into "> " prefixes.
class TStripHighAscii {
public:
    static void Strip(const char* text, TStringCat& out);
    static void Strip(char* text);
};
