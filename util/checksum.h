// Checksums and bit tables: the table-driven CRCs of the transfer protocols, indexes and duplicate
// tables (CRC-16 ARC, X-25 and XMODEM, CRC-32), the CRC-32 of a whole file, an 8-bit sum, tables
// between bit sets and names or two bit encodings, mask groups and a running minimum and maximum.
#pragma once
#include <cstdint>

class TStringCat;

// The layout shared by the 16-bit CRCs. A new object holds its start value; Reset starts again.
class TCrc16Base {
public:
    // The CRC: the register, inverted when the invert flag is set.
    uint16_t GetCrc() const { return invert ? uint16_t(~reg) : reg; }
    uint16_t GetRegister() const { return reg; }
    void SetRegister(uint16_t value) { reg = value; }
    void Reset() { reg = startValue; }
    // True when up to 4 hexadecimal digits at the start of the text equal the CRC.
    bool Check(const char* hex) const;

protected:
    TCrc16Base(const uint16_t* t, uint16_t start, uint16_t inv)
        : reg(start), table(t), startValue(start), invert(inv) {}

    uint16_t reg;
    const uint16_t* table;
    uint16_t startValue;
    uint16_t invert;
};

// Reflected update (least significant bit first).
class TCrc16 : public TCrc16Base {
public:
    TCrc16& Update(const void* data, unsigned n);
    TCrc16& UpdateByte(unsigned char b) {
        reg = uint16_t(table[(reg ^ b) & 0xFF] ^ (reg >> 8));
        return *this;
    }

protected:
    using TCrc16Base::TCrc16Base;
};

// Most significant bit first.
class TCrc16r : public TCrc16Base {
public:
    TCrc16r& Update(const void* data, unsigned n);
    TCrc16r& UpdateByte(unsigned char b) {
        reg = uint16_t(table[((reg >> 8) ^ b) & 0xFF] ^ (reg << 8));
        return *this;
    }

protected:
    using TCrc16Base::TCrc16Base;
};

// CRC-16/ARC: polynomial 0x8005 reflected, start 0, not inverted.
class TCrc16A : public TCrc16 {
public:
    TCrc16A();
};

// CRC-16/X-25: polynomial 0x1021 reflected, start 0xFFFF, inverted.
class TCrc16C : public TCrc16 {
public:
    TCrc16C();
};

// CRC-16/XMODEM: polynomial 0x1021 most significant bit first, start 0, not inverted.
class TCrc16R : public TCrc16r {
public:
    TCrc16R();
};

class TCrc32 {
public:
    TCrc32& Update(const void* data, unsigned n);
    TCrc32& UpdateByte(unsigned char b) {
        reg = table[(reg ^ b) & 0xFF] ^ (reg >> 8);
        return *this;
    }
    uint32_t GetCrc() const { return invert ? ~reg : reg; }
    uint32_t GetRegister() const { return reg; }
    void SetRegister(uint32_t value) { reg = value; }
    void Reset() { reg = startValue; }
    // True when up to 8 hexadecimal digits at the start of the text equal the CRC.
    bool Check(const char* hex) const;

protected:
    TCrc32(const uint32_t* t, uint32_t start, uint16_t inv)
        : reg(start), table(t), startValue(start), invert(inv) {}

    uint32_t reg;
    const uint32_t* table;
    uint32_t startValue;
    uint16_t invert;
};

// The CRC-32 of ZIP: polynomial 0x04C11DB7 reflected, start 0xFFFFFFFF, inverted.
class TCrc32C : public TCrc32 {
public:
    TCrc32C();
};

// The CRC-32 of a whole file, as a value and as its decimal text (which the installer compares).
class TFileCrc32 {
public:
    static constexpr uint16_t BlockSize = 8192;

    TFileCrc32();
    ~TFileCrc32();
    TFileCrc32(const TFileCrc32&) = delete;
    TFileCrc32& operator=(const TFileCrc32&) = delete;

    // 1 when the file was read; 0 when it cannot be opened (value 0xFFFFFFFF, text "<none>").
    int Calculate(const char* fileName);
    uint32_t GetValue() const { return value; }
    const char* GetText() const { return text; }

private:
    uint32_t value = 0;
    char text[20] = {};
    uint16_t blockSize = BlockSize;
    unsigned char* block;
};

class TCheckSum8 {
public:
    // Adds every byte modulo 256.
    TCheckSum8& AddBytes(const void* data, unsigned n);
    uint8_t GetSum() const { return sum; }
    void Reset() { sum = 0; }

private:
    uint8_t sum = 0;
};

// A bit table is an array of these ended by an entry of zeros; call the members on its first entry.
struct TBitTable32 {
    uint32_t first;
    uint32_t second;
    // The first values of all entries whose second value shares a bit with the set, ORed.
    unsigned long GetFirst(unsigned long bits) const;
    // The second values of all entries whose first value shares a bit with the set, ORed.
    unsigned long GetSecond(unsigned long bits) const;
};

struct TBitTable1632 {
    uint16_t value16;
    uint32_t value32;
    unsigned short Get16(unsigned long bits) const;
    unsigned long Get32(unsigned short bits) const;
};

// Bit sets to names and back, over a table of names (upper case) ended by a null name.
class TBitTableString {
public:
    struct TEntry {
        const char* name;
        uint32_t mask;
    };

    explicit TBitTableString(const TEntry* table, int blankSeparated = 1)
        : table(table), blankSeparated(int16_t(blankSeparated ? 1 : 0)) {}

    // Appends, in table order, the name of every entry sharing a bit with the set (emptying the
    // builder first when clear is set); a blank before every name but the first of this call when
    // the table is blank-separated.
    TStringCat& GetString(unsigned long bits, TStringCat& out, int clear);
    // ORs the mask of every entry whose name occurs anywhere in the upper-cased text.
    unsigned long Get32(const char* text);
    unsigned long GetLastBits() const { return lastBits; }

private:
    const TEntry* table;
    int16_t blankSeparated;
    uint32_t lastBits = 0;
};

class TMaskBits {
public:
    explicit TMaskBits(unsigned long m) : mask(uint32_t(m)) {}
    // True when both values have a bit of the mask set, or neither has.
    bool SameGroup(unsigned long a, unsigned long b) const { return ((a & mask) != 0) == ((b & mask) != 0); }

    uint32_t mask;
};

class TAverage {
public:
    void Reset() { total = minimum = maximum = last = 0, count = 0; }
    // Adds the value and returns it; the first value is the first minimum and maximum.
    long Add(long value);

    int32_t GetTotal() const { return total; }
    int32_t GetMinimum() const { return minimum; }
    int32_t GetMaximum() const { return maximum; }
    int32_t GetLast() const { return last; }
    uint16_t GetCount() const { return count; }

private:
    int32_t total = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t last = 0;
    uint16_t count = 0;
};
