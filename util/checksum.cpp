// CRC tables (built at compile time, shared read-only by every program), the file CRC and the
// bit-table helpers.
#include "util/checksum.h"

#include "util/file.h"
#include "util/strings.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Works out check values over bytes and translates bit sets into other bit sets or names. Each
// concrete CRC constructor hands its base class one of the four tables, a start value and an
// invert flag; Update then folds bytes into the register over as many calls as needed, and GetCrc
// reads the result without disturbing it. TFileCrc32 feeds a whole file through such a CRC block
// by block. The bit-table members walk from their first entry to the end entry, so the array must
// have one.
constexpr std::array<uint16_t, 256> Reflected16(uint16_t poly) {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? uint16_t((c >> 1) ^ poly) : uint16_t(c >> 1);
        t[i] = c;
    }
    return t;
}

// The index byte starts in the high half because bits leave at the top. For entry 1, 0x0100 is
// shifted seven times to 0x8000, and the eighth step drops the top bit and leaves 0x1021, the
// polynomial itself.
constexpr std::array<uint16_t, 256> Forward16(uint16_t poly) {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i << 8);
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? uint16_t((c << 1) ^ poly) : uint16_t(c << 1);
        t[i] = c;
    }
    return t;
}

// Bits leave at the bottom here, so entry 128 is the one that equals the polynomial: 0x80 reaches
// 1 after seven shifts and the eighth replaces it.
constexpr std::array<uint32_t, 256> Reflected32(uint32_t poly) {
    std::array<uint32_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
        t[i] = c;
    }
    return t;
}

// The reflected builders want the polynomial with its bits reversed: 0x8005 is passed as 0xA001
// and 0x1021 as 0x8408, while Forward16 takes 0x1021 as written.
constexpr auto kTableArc = Reflected16(0xA001);
constexpr auto kTableX25 = Reflected16(0x8408);
constexpr auto kTableXmodem = Forward16(0x1021);
constexpr auto kTableCrc32 = Reflected32(0xEDB88320);

// Up to maxDigits hexadecimal digits from the start of the text.
bool ReadHex(const char* text, unsigned maxDigits, uint32_t& value) {
    if (!text) return false;
    value = 0;
    for (unsigned i = 0; i < maxDigits; ++i) {
        char c = text[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        // Ending early is not a failure: "1Fz" gives 0x1F. Only a null text returns false.
        if (d < 0) break;
        value = value << 4 | unsigned(d);
    }
    return true;
}

} // namespace

bool TCrc16Base::Check(const char* hex) const {
    uint32_t v;
    // The order matters: a null text leaves v unset, and && then keeps it from being read.
    return ReadHex(hex, 4, v) && v == GetCrc();
}

// The register carries over between calls, so data fed in pieces gives the same CRC as in one
// call.
TCrc16& TCrc16::Update(const void* data, unsigned n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint16_t r = reg;
    for (unsigned i = 0; i < n; ++i)
        r = uint16_t(table[(r ^ p[i]) & 0xFF] ^ (r >> 8));
    reg = r;
    return *this;
}

// The high byte of the register picks the entry here, and the cast drops what the left shift
// pushes above 16 bits.
TCrc16r& TCrc16r::Update(const void* data, unsigned n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint16_t r = reg;
    for (unsigned i = 0; i < n; ++i)
        r = uint16_t(table[((r >> 8) ^ p[i]) & 0xFF] ^ (r << 8));
    reg = r;
    return *this;
}

TCrc16A::TCrc16A() : TCrc16(kTableArc.data(), 0, 0) {}
// A start of 0xFFFF makes leading zero bytes count; with a start of 0 they leave the register at
// 0.
TCrc16C::TCrc16C() : TCrc16(kTableX25.data(), 0xFFFF, 1) {}
TCrc16R::TCrc16R() : TCrc16r(kTableXmodem.data(), 0, 0) {}

TCrc32& TCrc32::Update(const void* data, unsigned n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t r = reg;
    for (unsigned i = 0; i < n; ++i)
        r = table[(r ^ p[i]) & 0xFF] ^ (r >> 8);
    reg = r;
    return *this;
}

bool TCrc32::Check(const char* hex) const {
    uint32_t v;
    return ReadHex(hex, 8, v) && v == GetCrc();
}

TCrc32C::TCrc32C() : TCrc32(kTableCrc32.data(), 0xFFFFFFFF, 1) {}

TFileCrc32::TFileCrc32() : block(new unsigned char[BlockSize]) {}

TFileCrc32::~TFileCrc32() {
    delete[] block;
}

int TFileCrc32::Calculate(const char* fileName) {
    TFileBuffer file(fileName, 4096, TMemBuffer::Binary);
    if (!fileName || !file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, TZazFile::OpenExisting)) {
        // This can also be a real CRC, so only the returned 0 or the text marks a failure.
        value = 0xFFFFFFFF;
        strcpy(text, "<none>");
        return 0;
    }
    TCrc32C crc;
    while (file.GetBlock(block, blockSize) && file.GetLastCount() > 0)
        crc.Update(block, unsigned(file.GetLastCount()));
    file.Close();
    value = crc.GetCrc();
    snprintf(text, sizeof text, "%lu", (unsigned long)value);
    return 1;
}

// The sum runs on across calls until Reset; 200 and then 100 give 44.
TCheckSum8& TCheckSum8::AddBytes(const void* data, unsigned n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (unsigned i = 0; i < n; ++i)
        sum = uint8_t(sum + p[i]);
    return *this;
}

unsigned long TBitTable32::GetFirst(unsigned long bits) const {
    unsigned long out = 0;
    // Both fields must be zero to end the table, so an entry with one zero field is passed over,
    // not taken as the end.
    for (const TBitTable32* e = this; e->first || e->second; ++e)
        if (e->second & bits) out |= e->first;
    return out;
}

unsigned long TBitTable32::GetSecond(unsigned long bits) const {
    unsigned long out = 0;
    for (const TBitTable32* e = this; e->first || e->second; ++e)
        if (e->first & bits) out |= e->second;
    return out;
}

unsigned short TBitTable1632::Get16(unsigned long bits) const {
    unsigned short out = 0;
    for (const TBitTable1632* e = this; e->value16 || e->value32; ++e)
        if (e->value32 & bits) out = (unsigned short)(out | e->value16);
    return out;
}

unsigned long TBitTable1632::Get32(unsigned short bits) const {
    unsigned long out = 0;
    for (const TBitTable1632* e = this; e->value16 || e->value32; ++e)
        if (e->value16 & bits) out |= e->value32;
    return out;
}

// With the names A=1, B=2 and AB=3, the set 3 gives "A B AB" in a blank-separated table, since one
// shared bit is enough.
TStringCat& TBitTableString::GetString(unsigned long bits, TStringCat& out, int clear) {
    lastBits = uint32_t(bits);
    if (clear) out.Clear();
    bool first = true;
    for (const TEntry* e = table; e && e->name; ++e) {
        if (!(e->mask & bits)) continue;
        if (blankSeparated && !first) out.CatChar(' ');
        out.Cat(e->name);
        first = false;
    }
    return out;
}

unsigned long TBitTableString::Get32(const char* text) {
    lastBits = 0;
    if (!text || !*text) return 0;
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    uint32_t bits = 0;
    // An empty name is skipped because it would be found in every text. Names may overlap: "abc"
    // matches both "AB" and "ABC".
    for (const TEntry* e = table; e && e->name; ++e)
        if (*e->name && upper.find(e->name) != std::string::npos) bits |= e->mask;
    lastBits = bits;
    return bits;
}

long TAverage::Add(long value) {
    int32_t v = int32_t(value);
    total = int32_t(uint32_t(total) + uint32_t(v)); // wraps like the 32-bit field it is
    // Without the count test the initial 0 would remain the minimum of 5 and 3.
    if (count == 0 || v < minimum) minimum = v;
    if (count == 0 || v > maximum) maximum = v;
    last = v;
    ++count;
    return value;
}
