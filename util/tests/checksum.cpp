// Checksums and bit tables: the published check values of the CRCs, Check, the file CRC, the 8-bit
// sum and the bit-set helpers.
#include "util/checksum.h"

#include "util/strings.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The array has ten bytes with its terminator, so the calls below pass 9 to leave that last byte
// out of the sums.
const char kCheck[] = "123456789";

TEST(Checksum, CrcsGiveTheirPublishedCheckValues) {
    TCrc16A arc;
    TCrc16C x25;
    TCrc16R xmodem;
    TCrc32C crc32;
    EXPECT_EQ(arc.Update(kCheck, 9).GetCrc(), 0xBB3D);
    EXPECT_EQ(x25.Update(kCheck, 9).GetCrc(), 0x906E);
    // The complement is computed as an int and has bits set above the low 16. The cast cuts it to
    // 0x6F91, the value a 16-bit register can hold.
    EXPECT_EQ(x25.GetRegister(), uint16_t(~0x906E)) << "the register itself is not inverted";
    EXPECT_EQ(xmodem.Update(kCheck, 9).GetCrc(), 0x31C3);
    EXPECT_EQ(crc32.Update(kCheck, 9).GetCrc(), 0xCBF43926u);
    EXPECT_EQ(crc32.GetRegister(), ~0xCBF43926u);

    // Byte by byte gives the same, and Reset starts a new computation.
    TCrc16R one;
    for (int i = 0; i < 9; ++i)
        one.UpdateByte((unsigned char)kCheck[i]);
    EXPECT_EQ(one.GetCrc(), 0x31C3);
    TCrc16C x;
    for (int i = 0; i < 9; ++i)
        x.UpdateByte((unsigned char)kCheck[i]);
    EXPECT_EQ(x.GetCrc(), 0x906E);
    TCrc32C c;
    for (int i = 0; i < 9; ++i)
        c.UpdateByte((unsigned char)kCheck[i]);
    EXPECT_EQ(c.GetCrc(), 0xCBF43926u);
    c.Reset();
    // With no bytes added the result is 0, because the register starts with all bits set and
    // GetCrc inverts it.
    EXPECT_EQ(c.GetCrc(), 0u);
    EXPECT_EQ(c.Update(kCheck, 9).GetCrc(), 0xCBF43926u);
}

TEST(Checksum, CheckReadsHexDigits) {
    TCrc16R xmodem;
    xmodem.Update(kCheck, 9);
    EXPECT_TRUE(xmodem.Check("31c3"));
    // Reading stops at the first character that is not a hex digit, so text after the value does
    // no harm. Digits are accepted in either case.
    EXPECT_TRUE(xmodem.Check("31C3 trailing"));
    EXPECT_FALSE(xmodem.Check("31c4"));
    EXPECT_TRUE(xmodem.Check("31c3f")) << "only four digits count";
    EXPECT_FALSE(xmodem.Check(nullptr));
    TCrc32C crc32;
    crc32.Update(kCheck, 9);
    EXPECT_TRUE(crc32.Check("CBF43926"));
    EXPECT_FALSE(crc32.Check("CBF43927"));
    TCrc16A empty;
    EXPECT_TRUE(empty.Check("")) << "no digits read as 0";
}

// Gives each test a scratch directory of its own and removes it afterwards. The fatal check in
// SetUp keeps the test body from running with an empty path, which would place its files at the
// root.
class FileCrc : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kazcrc");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { kaztest::RemoveTree(dir); }
    std::string Write(const char* name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the path is returned. Binary mode keeps line end bytes as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string dir;
};

TEST_F(FileCrc, MissingEmptyAndLargeFiles) {
    TFileCrc32 f;
    // One object serves all the files, so each call must replace the result of the one before. A
    // missing file returns 0 and has its own text, while an empty file succeeds with a CRC of 0.
    EXPECT_EQ(f.Calculate((dir + "/missing").c_str()), 0);
    EXPECT_EQ(f.GetValue(), 0xFFFFFFFFu);
    EXPECT_STREQ(f.GetText(), "<none>");

    EXPECT_EQ(f.Calculate(Write("empty", "").c_str()), 1);
    EXPECT_EQ(f.GetValue(), 0u);
    EXPECT_STREQ(f.GetText(), "0");

    EXPECT_EQ(f.Calculate(Write("check", kCheck).c_str()), 1);
    EXPECT_EQ(f.GetValue(), 0xCBF43926u);
    EXPECT_STREQ(f.GetText(), "3421780262");

    // Several blocks and a short last one, with every byte value.
    std::string big;
    // i * 7 repeats every 256 bytes, which would make all 8192-byte blocks equal. Adding i >> 9
    // shifts the values by 16 from block to block, so a block read twice or out of order changes
    // the CRC.
    for (int i = 0; i < 3 * 8192 + 77; ++i)
        big += char(i * 7 + (i >> 9));
    TCrc32C whole;
    whole.Update(big.data(), unsigned(big.size()));
    EXPECT_EQ(f.Calculate(Write("big", big).c_str()), 1);
    EXPECT_EQ(f.GetValue(), whole.GetCrc());
}

TEST(Checksum, Sum8Wraps) {
    const unsigned char bytes[] = {0xFF, 0x02};
    TCheckSum8 s;
    // 0xFF + 0x02 is 0x101, of which the low eight bits remain.
    EXPECT_EQ(s.AddBytes(bytes, 2).GetSum(), 0x01);
}

TEST(BitTables, BetweenTwoEncodings) {
    // The pair of zeros ends the table, and the calls on its first row walk the rows up to it. For
    // 0x100 the first and third rows match, giving 0x01 | 0x04; for 0x03 the first two give 0x100
    // | 0x200.
    static const TBitTable32 t32[] = {{0x01, 0x100}, {0x02, 0x200}, {0x04, 0x300}, {0, 0}};
    EXPECT_EQ(t32->GetFirst(0x100), 0x05ul) << "0x300 shares a bit with 0x100";
    EXPECT_EQ(t32->GetFirst(0x400), 0ul);
    EXPECT_EQ(t32->GetSecond(0x03), 0x300ul);
    EXPECT_EQ(t32->GetSecond(0), 0ul);

    static const TBitTable1632 t1632[] = {{0x0001, 0x10000}, {0x0002, 0x20000}, {0, 0}};
    EXPECT_EQ(t1632->Get16(0x30000), 0x0003);
    EXPECT_EQ(t1632->Get32(0x0002), 0x20000ul);
}

TEST(BitTables, NamesAndBack) {
    // The null name ends the list.
    static const TBitTableString::TEntry names[] = {
        {"CM", 0x01}, {"XA", 0x02}, {"MO", 0x04}, {"XX", 0x08}, {nullptr, 0},
    };
    TBitTableString table(names);
    char buf[40];
    TStringCat out(buf, sizeof buf);
    out.Cat("old");
    // 0x0D is 0x01 + 0x04 + 0x08, and names come out in table order. The last argument 1 replaces
    // the old text, even when no bit is set; 0 appends to it.
    table.GetString(0x0D, out, 1);
    EXPECT_STREQ(out.GetString(), "CM MO XX");
    EXPECT_EQ(table.GetLastBits(), 0x0Dul);
    table.GetString(0x02, out, 0); // appended, no blank before this call's first name
    EXPECT_STREQ(out.GetString(), "CM MO XXXA");
    table.GetString(0, out, 1);
    EXPECT_STREQ(out.GetString(), "");

    // A second constructor argument of 0 leaves out the blank between names.
    TBitTableString tight(names, 0);
    tight.GetString(0x03, out, 1);
    EXPECT_STREQ(out.GetString(), "CMXA");

    EXPECT_EQ(table.Get32("cm,mo"), 0x05ul) << "case of the text does not matter";
    // Both "XX" and "XA" occur in the text, overlapping in one letter, so the result is 0x08 |
    // 0x02.
    EXPECT_EQ(table.Get32("XXA"), 0x0Aul) << "names are found inside other words";
    EXPECT_EQ(table.GetLastBits(), 0x0Aul);
    EXPECT_EQ(table.Get32(""), 0ul);
    EXPECT_EQ(table.Get32(nullptr), 0ul);
    EXPECT_EQ(table.GetLastBits(), 0ul);
}

TEST(BitTables, MaskGroups) {
    // Two values are in the same group when both lie inside the mask or both outside it: 0x04 and
    // 0x08 are inside 0x0C, 0x01 and 0x02 outside.
    TMaskBits m(0x0C);
    EXPECT_TRUE(m.SameGroup(0x04, 0x08));
    EXPECT_TRUE(m.SameGroup(0x01, 0x02));
    EXPECT_FALSE(m.SameGroup(0x04, 0x01));
}

TEST(Average, TracksTotalMinimumMaximumAndLast) {
    TAverage a;
    EXPECT_EQ(a.Add(5), 5);
    a.Add(-3);
    a.Add(7);
    // 5 - 3 + 7 is 9. The negative value in the middle shows that the minimum follows later values
    // and does not stay at the first.
    EXPECT_EQ(a.GetTotal(), 9);
    EXPECT_EQ(a.GetMinimum(), -3);
    EXPECT_EQ(a.GetMaximum(), 7);
    EXPECT_EQ(a.GetLast(), 7);
    EXPECT_EQ(a.GetCount(), 3);
    a.Reset();
    a.Add(10); // after a reset the first value is again both bounds
    EXPECT_EQ(a.GetMinimum(), 10);
    EXPECT_EQ(a.GetMaximum(), 10);
}

} // namespace
