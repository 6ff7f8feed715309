// The index builder: the slice store, the locator, the byte layout of the index and the limits the
// 1+3-byte locator sets.
#include "nodelist/index.h"

#include "nodelist/tests/support/nltest.h"
#include "util/datetime.h"
#include "util/endian.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace nlindex;

TEST(NodelistSlices, SliceSizesStoreFindAndMemory) {
    const struct {
        uint16_t size, perSlice;
    } cases[] = {{108, 2}, {7, 14}, {8, 12}, {11, 9}, {6, 16}, {60, 2}};
    for (auto c : cases) {
        AMemSliceArray a(c.size);
        EXPECT_EQ(a.GetPerSlice(), c.perSlice) << c.size;
    }
    AMemSliceArray a(7);
    unsigned char rec[7] = {};
    for (uint16_t i = 0; i < 30; ++i) {
        PutLe16(rec, uint16_t(100 + i));
        rec[2] = uint8_t(i);
        ASSERT_NE(a.Add(rec), nullptr);
    }
    PutLe16(rec, 100); // the same number again: Find gives the first
    rec[2] = 99;
    a.Add(rec);
    EXPECT_EQ(a.GetCount(), 31);
    EXPECT_EQ(a.GetMemory(), 3u * 14 * 7); // 31 records in three slices of 14
    uint16_t key = 100;
    auto* found = static_cast<unsigned char*>(a.Find(&key, AMemSliceArray::CompareFirstWord));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found[2], 0);
    key = 129;
    found = static_cast<unsigned char*>(a.Find(&key, AMemSliceArray::CompareFirstWord));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found[2], 29);
    key = 7;
    EXPECT_EQ(a.Find(&key, AMemSliceArray::CompareFirstWord), nullptr);
    // FindWord answers the same, for numbers below, inside and above those stored, in any order.
    PutLe16(rec, 50);
    rec[2] = 50;
    a.Add(rec);
    EXPECT_EQ(static_cast<unsigned char*>(a.FindWord(100))[2], 0);
    EXPECT_EQ(static_cast<unsigned char*>(a.FindWord(129))[2], 29);
    ASSERT_NE(a.FindWord(50), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(a.FindWord(50))[2], 50);
    EXPECT_EQ(a.FindWord(130), nullptr);
    EXPECT_EQ(a.FindWord(7), nullptr);
    a.Clear();
    EXPECT_EQ(a.FindWord(100), nullptr);
    PutLe16(rec, 3);
    a.Add(rec);
    EXPECT_NE(a.FindWord(3), nullptr);
    EXPECT_EQ(a.FindWord(100), nullptr);
    a.Clear();
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(a.GetMemory(), 0u);
}

TEST(NodelistLocator, BytesAndLimits) {
    uint32_t l = 0;
    ASSERT_TRUE(MakeLocator(3, 0x123456, l));
    unsigned char b[4];
    PutLe32(b, l);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[1], 0x12);
    EXPECT_EQ(GetLe16(b + 2), 0x3456);
    EXPECT_EQ(LocatorFile(l), 3u);
    EXPECT_EQ(LocatorOffset(l), 0x123456u);
    EXPECT_TRUE(MakeLocator(255, MaxFileSize - 1, l));
    EXPECT_EQ(LocatorOffset(l), MaxFileSize - 1);
    EXPECT_FALSE(MakeLocator(256, 0, l));
    EXPECT_FALSE(MakeLocator(0, MaxFileSize, l));
}

namespace {

struct IndexTest : ::testing::Test {
    TNlFixture fx;
    ANl2Indexer builder{fx.log};
    void SetUp() override { builder.Open(); }
    void Add(TAddress a, unsigned file, uint32_t offset, uint8_t kw) {
        uint32_t l;
        ASSERT_TRUE(MakeLocator(file, offset, l));
        builder.AddEntry(a, &l, kw);
    }
};

// Little-endian pieces of an expected image.
struct Bytes {
    std::vector<unsigned char> b;
    Bytes& u8(unsigned v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& loc(unsigned file, uint32_t off) { return u8(file).u8(off >> 16).u16(off & 0xFFFF); }
};

} // namespace

TEST_F(IndexTest, ImageIsByteExact) {
    fx.Write("NODELIST.123", std::string(300, 'x'));
    fx.SetTime("NODELIST.123", 1700000000);
    ASSERT_EQ(builder.AddNl2File(fx.Path("NODELIST.123").c_str()), 0);
    Add({2, 2, 0}, 0, 10, KwZone);
    Add({2, 250, 0}, 0, 20, KwHost);
    Add({2, 250, 5}, 0, 30, KwNone);
    Add({2, 250, 5, 1}, 0, 40, KwOther);
    Add({2, 250, 5, 2}, 0, 50, KwOther);
    Add({2, 250, 6}, 0, 60, KwPvt);
    Add({2, 250, 5}, 0, 70, KwDown); // the first line of a node wins
    Add({1, 100, 0}, 0, 80, KwZone);
    Add({2, 250, 7}, 0, 90, KwHold);      // a zone and net met again are merged
    Add({2, 300, 9, 3}, 0, 100, KwOther); // a point without its node's own line
    std::vector<unsigned char> image = builder.BuildImage();

    std::string path = fx.Path("NODELIST.123");
    Bytes w;
    w.u32(100);
    for (char c : std::string("ZazNL\0\0\0\0\0", 10))
        w.u8((unsigned char)c);
    w.u32(2).u32(0);
    std::string creator = "Kazorin/win16 0.400";
    for (size_t i = 0; i < 50; ++i)
        w.u8(i < creator.size() ? (unsigned char)creator[i] : 0);
    w.u16(1).u32(100).u16(2).u32(335).u16(3).u16(4).u16(1).u16(2).u32(351);
    w.u32(HeaderCrc(w.b.data()));
    for (size_t i = 0; i < 100; ++i)
        w.u8(i < path.size() ? (unsigned char)path[i] : 0);
    w.u32(300).u32(uint32_t(XTimeZoneInfo::UtcToLocal(1700000000)));
    // Zone 2, net 2: its node table.
    w.u16(0).u8(KwZone).loc(0, 10);
    // Net 250: the points of boss 5 at 215, the nodes at 227, the boss table.
    w.u16(1).loc(0, 40).u16(2).loc(0, 50);
    w.u16(0).u8(KwHost).loc(0, 20).u16(5).u8(KwNone).loc(0, 30).u16(6).u8(KwPvt).loc(0, 60);
    w.u16(7).u8(KwHold).loc(0, 90);
    w.u16(5).u32(215).u16(2);
    // Net 300, made by a point line: point table at 263, nodes at 269, bosses.
    w.u16(3).loc(0, 100);
    w.u16(9).u8(KwOther).loc(0, 100);
    w.u16(9).u32(263).u16(1);
    // Zone 2's net table at 284.
    w.u16(2).u8(KwZone).u32(208).u16(1).u16(0);
    w.u16(250).u8(KwHost).u32(227).u16(4).u16(1);
    w.u16(300).u8(KwOther).u32(269).u16(1).u16(1);
    // Zone 1: node table at 317, net table at 324.
    w.u16(0).u8(KwZone).loc(0, 80);
    w.u16(100).u8(KwZone).u32(317).u16(1).u16(0);
    // The zone table at 335.
    w.u16(2).u32(284).u16(3).u16(1).u32(324).u16(1);
    ASSERT_EQ(w.b.size(), 351u);
    EXPECT_EQ(image, w.b);
}

TEST_F(IndexTest, EmptyIndexKeepsItsFilesAndAValidHeader) {
    fx.Write("EMPTY.LST", ";only a comment\r\n");
    ASSERT_EQ(builder.AddNl2File(fx.Path("EMPTY.LST").c_str()), 0);
    std::vector<unsigned char> image = builder.BuildImage();
    ASSERT_EQ(image.size(), 208u);
    const unsigned char* h = image.data();
    EXPECT_EQ(GetLe16(h + HdrFiles), 1);
    EXPECT_EQ(GetLe16(h + HdrZones), 0);
    EXPECT_EQ(GetLe32(h + HdrZoneTable), 208u);
    for (unsigned at : {HdrMaxNets, HdrMaxNodes, HdrMaxBosses, HdrMaxPoints})
        EXPECT_EQ(GetLe16(h + at), 0) << at;
    EXPECT_EQ(GetLe32(h + HdrIndexSize), 208u);
    EXPECT_EQ(GetLe32(h + HdrCrc), HeaderCrc(h));
}

TEST_F(IndexTest, FilesTheLocatorCannotNameAreRefusedWithALogLine) {
    // A file of 16 MiB: its last lines would need a 25th offset bit.
    {
        std::ofstream(fx.Path("BIG.LST"), std::ios::binary) << "x";
        std::filesystem::resize_file(fx.Path("BIG.LST"), MaxFileSize);
    }
    EXPECT_EQ(builder.AddNl2File(fx.Path("BIG.LST").c_str()), -1);
    EXPECT_TRUE(fx.log.Has("larger than 16777215 bytes")) << fx.log.lines.back();
    std::filesystem::resize_file(fx.Path("BIG.LST"), MaxFileSize - 1);
    EXPECT_EQ(builder.AddNl2File(fx.Path("BIG.LST").c_str()), 0);

    fx.Write("SMALL.LST", "x");
    for (int i = 1; i < 256; ++i)
        ASSERT_EQ(builder.AddNl2File(fx.Path("SMALL.LST").c_str()), i);
    fx.log.Clear();
    EXPECT_EQ(builder.AddNl2File(fx.Path("SMALL.LST").c_str()), -1);
    EXPECT_TRUE(fx.log.Has("More than 256 nodelist files"));
    EXPECT_EQ(builder.GetFileCount(), 256u);

    // A path the 100-byte record cannot hold whole is refused, not cut.
    ANl2Indexer other(fx.log);
    std::string longName = std::string(120, 'n');
    fx.Write(longName, "x");
    EXPECT_EQ(other.AddNl2File(fx.Path(longName).c_str()), -1);
    EXPECT_TRUE(fx.log.Has("longer than 99 characters"));
    EXPECT_EQ(other.AddNl2File(fx.Path("MISSING.LST").c_str()), -1);
    EXPECT_TRUE(fx.log.Has("Cannot open nodelist file: "));
}

TEST_F(IndexTest, ClosedBuilderRefusesAndTheTreeIsPrinted) {
    builder.Close();
    uint32_t l = 0;
    builder.AddEntry({2, 1, 1}, &l, 0);
    EXPECT_TRUE(fx.log.Has("Nl2Indexer::AddEntry !!"));
    EXPECT_EQ(builder.WriteIndex(-1, "x"), 0);
    EXPECT_TRUE(fx.log.Has("ANl2Indexer::WriteIndex !!"));
    builder.Open();
    Add({2, 250, 5}, 0, 0, 0);
    Add({2, 250, 5, 1}, 0, 9, 8);
    fx.log.Clear();
    builder.PrintTree();
    EXPECT_TRUE(fx.log.Has("2:250/5 node (1)"));
    EXPECT_TRUE(fx.log.Has("2:250/5 boss (1)"));
    EXPECT_TRUE(fx.log.Has("  .1 point (1)"));
    EXPECT_TRUE(fx.log.Has("Total 1 zone, 1 net, 1 node, 1 boss, 1 point"));
}
