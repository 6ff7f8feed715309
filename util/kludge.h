// Control information of FidoNet messages: JAM-style subfield records (LoID, HiID, DatLen, data, all
// little-endian) held back to back in one buffer, and kludge lines (lines beginning with a known
// keyword) parsed off the start or the end of a message text into those records and written back.
#pragma once
#include "util/containers.h"
#include "util/endian.h"
#include "util/log.h"
#include "util/membuf.h"

#include <cstdint>
#include <cstring>

// The records of one message. Records are addressed by their offset in the content; a record
// pointer stays valid until the list is read, flushed or compacted.
class TSubFields : public TLogOwner {
public:
    static constexpr unsigned HeaderSize = 8;
    static constexpr uint16_t Removed = 0xFFFF; // HiID of a record waiting for Compact

    TSubFields(TLogWrite& log, unsigned int size);

    void Flush();
    // Replaces the list by n bytes of the buffer; 1 when exactly that many were there.
    int Read(TMemBuffer& in, unsigned long n);
    int Write(TMemBuffer& out) const;

    // The record after the current one (the first without one); null at the end or at a record
    // whose data would run past the content.
    unsigned char* NextField();
    // The next record with that LoID, from the start when fromStart is set.
    unsigned char* FindField(unsigned short loId, int fromStart);
    // Appends an empty record and makes it current; null without room for its header.
    unsigned char* AddField(unsigned short loId);
    // A record holding the text without its terminator; null for a null text or without room.
    unsigned char* AddField(unsigned short loId, const char* text);
    // Appends data to the current record, which must be the last one; null without room.
    unsigned char* AddFieldData(const void* data, unsigned long n);
    // A whole record in one step: the n bytes and, when zero is set, one zero byte after them;
    // it becomes the current record. Null without room.
    unsigned char* AddFieldBytes(unsigned short loId, const void* data, unsigned long n, bool zero);
    void RemoveField(unsigned short loId);
    // Drops the removed records; forgets the current record.
    void Compact();

    unsigned char* GetCurrent() const { return Current < 0 ? nullptr : At((unsigned long)Current); }
    unsigned long GetLength() const { return Buffer.GetEndOfData(); }
    unsigned long GetRoom() const { return Buffer.GetBufferSize() - Buffer.GetEndOfData(); }
    // The whole record at that offset, or null when it does not lie wholly inside the content.
    unsigned char* GetRecord(unsigned long offset) const;
    unsigned long GetOffset(const unsigned char* record) const { return (unsigned long)(record - At(0)); }

    static uint16_t GetLoID(const unsigned char* r) { return GetLe16(r); }
    static uint16_t GetHiID(const unsigned char* r) { return GetLe16(r + 2); }
    static uint32_t GetDatLen(const unsigned char* r) { return GetLe32(r + 4); }
    static unsigned char* GetData(unsigned char* r) { return r + HeaderSize; }
    static const unsigned char* GetData(const unsigned char* r) { return r + HeaderSize; }

private:
    unsigned char* At(unsigned long offset) const { return (unsigned char*)Buffer.GetPointer(offset); }

    TLongBuffer Buffer;
    long Current = -1; // offset of the current record, -1 for none
};

// One entry of a name table; the table ends with an entry without a name.
struct TSubFieldName {
    uint16_t LoID;
    const char* Name;
};

// A view of one record, for traces and dialogs.
class TSubFieldInfo {
public:
    explicit TSubFieldInfo(const unsigned char* record) : Record(record) {}
    virtual ~TSubFieldInfo() = default;

    virtual const TSubFieldName* GetNameTable() const { return nullptr; }
    const char* GetName() const;
    char* GetAsString(char* out, unsigned int size) const;
    // Control bytes as "<%02x>".
    char* GetAsPrintableString(char* out, unsigned int size) const;

protected:
    const unsigned char* Record;
};

// The data of the first record with a LoID, as a text of at most 99 characters.
class TSubFieldString {
public:
    explicit TSubFieldString(TSubFields& fields) : Fields(fields) { Text[0] = 0; }
    const char* GetField(unsigned short loId);
    const char* GetString() const { return Text; }

private:
    TSubFields& Fields;
    char Text[100];
};

class TKludges;

// One kind of kludge line: its keyword, its subfield number and its lines, records of the set's
// subfields, each holding the line's text and one zero byte. Lines of other kinds may stand between
// them (a message may interleave its kludges); every line is kept, in the order added.
class TKludge {
public:
    static constexpr unsigned KeywordSize = 40;
    static constexpr unsigned LineSize = 300; // a written line, keyword and CR included

    TKludge(TKludges& set, unsigned short loId, const char* keyword, int skipBlanks, int skipColons);

    void Flush() { Lines.Flush(); }
    int AddLine(const char* text);
    int AddLine(const char* text, unsigned int length);
    // The text of the first line, or null.
    const char* GetText() const;
    // Takes as lines the data of every record with that number in the other list.
    int AddLines(TSubFields& other, unsigned short loId);
    int WriteKludge(TSubFields& other, unsigned short loId) const;
    // Each line as keyword, a blank when blanks are skipped, the text and a CR.
    int WriteKludge(TMemBuffer& out) const;
    // One line of text as written: keyword, blank, text and CR, at most LineSize - 1 bytes.
    unsigned FormatLine(const char* text, unsigned length, char* line) const;

    // Lets the keyword without its trailing blanks stand alone as a whole line ("---", a tear line
    // with nothing after it): it is read as an empty line of this kind and written back the same.
    void AllowBare();
    // Whether the line (without its line end) is the keyword alone, as AllowBare lets it stand.
    bool IsBareLine(const char* text, unsigned length) const;

    unsigned short GetLoID() const { return LoID; }
    const char* GetKeyword() const { return Keyword; }
    // Whether the keyword begins the text (of at least the keyword's length), ignoring case.
    bool StartsLine(const char* text) const {
        // Keywords are nearly always written in upper case: one compare settles those.
        if (SameBytes(text)) return true;
        for (unsigned i = 0; i < KeywordLength; i++) {
            char c = text[i];
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
            if (c != UpperKeyword[i]) return false;
        }
        return true;
    }
    unsigned GetKeywordLength() const { return KeywordLength; }
    // Whether the text begins with the upper-case keyword byte for byte: two overlapping loads
    // from each side cover keywords of 4 to 16 bytes, all within the keyword's length.
    bool SameBytes(const char* text) const {
        const unsigned n = KeywordLength;
        if (n >= 8 && n <= 16) {
            uint64_t a, b, c, d;
            memcpy(&a, text, 8);
            memcpy(&b, UpperKeyword, 8);
            memcpy(&c, text + n - 8, 8);
            memcpy(&d, UpperKeyword + n - 8, 8);
            return ((a ^ b) | (c ^ d)) == 0;
        }
        if (n >= 4 && n < 8) {
            uint32_t a, b, c, d;
            memcpy(&a, text, 4);
            memcpy(&b, UpperKeyword, 4);
            memcpy(&c, text + n - 4, 4);
            memcpy(&d, UpperKeyword + n - 4, 4);
            return ((a ^ b) | (c ^ d)) == 0;
        }
        return memcmp(text, UpperKeyword, n) == 0;
    }
    int GetLineCount() const { return Lines.GetN(); }

private:
    friend class TKludgeLines;
    friend class TKludges;

    TSubFields& Fields;
    uint16_t LoID;
    char Keyword[KeywordSize];
    unsigned KeywordLength;
    char UpperKeyword[KeywordSize]; // the keyword in upper case, for the look-up of a line's kind
    int16_t SkipBlanks;
    int16_t SkipColons;
    unsigned BareLength = 0;                 // the keyword's length alone on a line; 0: never alone
    TSmartSimpleArray<uint32_t> Lines{0, 8}; // offsets of the line records
};

// Walks one kludge's lines.
class TKludgeLines {
public:
    explicit TKludgeLines(const TKludge& kludge) : Kludge(kludge) {}
    // The next line's text (terminated), or null after the last; a further call starts again.
    const char* GetNext();
    unsigned GetLength() const { return Length; }

private:
    const TKludge& Kludge;
    int Index = 0;
    unsigned Length = 0;
};

// The kinds of kludge line of a message, in the order added; it does not own them.
class TKludges {
public:
    static constexpr unsigned FirstCharsSize = 30;

    TKludges(TSubFields& fields, unsigned int capacity);
    ~TKludges();
    TKludges(const TKludges&) = delete;
    TKludges& operator=(const TKludges&) = delete;

    void AddKludge(TKludge* kludge);
    // The first kludge whose keyword begins the text, ignoring case.
    TKludge* FindKludge(const char* text, unsigned int length) const;
    void Flush();
    // Reads kludge lines from the start of the text; the number of bytes they take.
    unsigned int ParseText(const char* text, unsigned int length);
    unsigned int ParseTextAtStart(TMemBuffer& buffer);
    // The block of kludge lines that ends the text; only empty or blank lines and zero bytes may
    // follow it, so a run with other lines after it is no block.
    int FindTextAtEnd(TMemBuffer& buffer, unsigned int& offset, unsigned int& length);
    unsigned int ParseTextAtEnd(TMemBuffer& buffer);
    int WriteKludges(TMemBuffer& out);

    TSubFields& GetSubFields() const { return Fields; }
    int GetCount() const { return Count; }
    const char* GetFirstChars() const { return FirstChars; }

private:
    bool IsKludgeLine(const char* line, unsigned length) const;

    TSubFields& Fields;
    unsigned Capacity;
    unsigned Count = 0;
    TKludge** Kludges;
    char FirstChars[FirstCharsSize + 1];
    bool IsFirstChar[256] = {}; // the bytes of FirstChars, for a look-up without a string search
    // For the first 64 kinds: which may begin with an upper-cased first and second character (a
    // one-character keyword takes any second one), so a line is compared only with those.
    uint64_t ByFirst[256] = {};
    uint64_t BySecond[256] = {};
    uint64_t Short = 0; // kinds whose keyword has one character
};
