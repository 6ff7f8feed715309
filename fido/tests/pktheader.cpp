// Packet headers: the three Type 2 variants read, the Type 2+ header written, keys and passwords.
#include "fido/pktheader.h"

#include "support/fidotest.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

void Put(unsigned char* raw, unsigned off, uint16_t v) {
    raw[off] = (unsigned char)(v & 0xFF);
    raw[off + 1] = (unsigned char)(v >> 8);
}

// A header with distinct values in every word the variants read.
void Fill(unsigned char* raw) {
    memset(raw, 0, TFidoPacketHeader::RawSize);
    Put(raw, 0, 11);   // orig node
    Put(raw, 2, 22);   // dest node
    Put(raw, 4, 2024); // year / orig point (2.2)
    Put(raw, 6, 11);   // month / dest point (2.2)
    Put(raw, 8, 24);
    Put(raw, 10, 13);
    Put(raw, 12, 14);
    Put(raw, 14, 15);
    Put(raw, 18, 2);
    Put(raw, 20, 5020); // orig net
    Put(raw, 22, 5030); // dest net
    Put(raw, 34, 2);    // zones at 34/36
    Put(raw, 36, 1);
    Put(raw, 46, 3); // zones of 2+
    Put(raw, 48, 4);
    Put(raw, 50, 7); // points of 2+
    Put(raw, 52, 8);
}

TEST(PacketHeader, Variants) {
    struct {
        const char* what;
        uint16_t w16, w40, w44;
        TPktType type;
        TAddress from, to;
    } table[] = {
        {"plain", 0, 0, 0, PktType2, TAddress(2, 5020, 11, 0), TAddress(1, 5030, 22, 0)},
        {"2+", 0, 0x0100, 1, PktType2Plus, TAddress(3, 5020, 11, 7), TAddress(4, 5030, 22, 8)},
        {"2.2 wins over 2+", 2, 0x0100, 1, PktType22, TAddress(2, 5020, 11, 2024), TAddress(1, 5030, 22, 11)},
        {"capability bits 0 and 1 is plain", 0, 0x0300, 3, PktType2, TAddress(2, 5020, 11, 0),
         TAddress(1, 5030, 22, 0)},
    };
    for (auto& t : table) {
        TCaptureLog log;
        TFidoPacketHeader h(log);
        Fill(h.Raw);
        Put(h.Raw, 16, t.w16);
        Put(h.Raw, 40, t.w40);
        Put(h.Raw, 44, t.w44);
        ASSERT_TRUE(h.ReadRaw(1700000000)) << t.what;
        EXPECT_EQ(h.Key.Type, t.type) << t.what;
        EXPECT_EQ(h.Key.From, t.from) << t.what;
        EXPECT_EQ(h.Key.To, t.to) << t.what;
    }
}

TEST(PacketHeader, PointWithNetFFFFUsesAuxNet) {
    TCaptureLog log;
    TFidoPacketHeader h(log);
    Fill(h.Raw);
    Put(h.Raw, 40, 0x0100);
    Put(h.Raw, 44, 1);
    Put(h.Raw, 20, 0xFFFF);
    Put(h.Raw, 38, 5025);
    ASSERT_TRUE(h.ReadRaw(0));
    EXPECT_EQ(h.Key.From, TAddress(3, 5025, 11, 7));
}

TEST(PacketHeader, DateAndPassword) {
    TCaptureLog log;
    TFidoPacketHeader h(log);
    Fill(h.Raw);
    memcpy(h.Raw + 26, "SECRET  ", 8);
    ASSERT_TRUE(h.ReadRaw(0));
    EXPECT_EQ(h.Date.month, 12); // month 11 counts from 0
    EXPECT_EQ(h.Date.day, 24);
    EXPECT_EQ(h.Date.hour, 13);
    EXPECT_STREQ(h.Key.Password, "SECRET");
    memcpy(h.Raw + 26, "ABCDEFGH", 8);
    ASSERT_TRUE(h.ReadRaw(0));
    EXPECT_STREQ(h.Key.Password, "ABCDEFGH");
    Put(h.Raw, 6, 14);
    ASSERT_TRUE(h.ReadRaw(0));
    EXPECT_LE(h.Date.month, 12);
}

TEST(PacketHeader, UnknownVersionIsLogged) {
    TCaptureLog log;
    TFidoPacketHeader h(log);
    Fill(h.Raw);
    Put(h.Raw, 18, 1);
    EXPECT_FALSE(h.ReadRaw(0));
    EXPECT_TRUE(log.Has("Unknown packet format version: 0x0001"));
}

TEST(PacketHeader, WrittenHeaderIsType2Plus) {
    for (TPktType asked : {PktType2, PktType2Plus, PktType22}) {
        TCaptureLog log;
        TFidoPacketHeader h(log);
        TFidoPacketKey key;
        key.Set(asked, TAddress(2, 5020, 1, 5), TAddress(1, 100, 200, 0), "LONGPASSWORD");
        h.BuildRaw(key);
        EXPECT_EQ(h.Key.Type, PktType2Plus);
        EXPECT_EQ(h.Key.From, TAddress(2, 5020, 1, 5));
        EXPECT_EQ(h.Key.To, TAddress(1, 100, 200, 0));
        EXPECT_STREQ(h.Key.Password, "LONGPASS");
        const unsigned char* r = h.Raw;
        EXPECT_EQ(r[18], 2);
        EXPECT_EQ(r[40] | r[41] << 8, 0x0100);
        EXPECT_EQ(r[44] | r[45] << 8, 1);
        EXPECT_EQ(r[38] | r[39] << 8, 5020); // the auxiliary net carries the origin net
        EXPECT_EQ(r[16] | r[17] << 8, 0);
    }
}

TEST(PacketKey, EqualByAddressesOnly) {
    TFidoPacketKey a, b;
    a.Set(PktType2Plus, TAddress(2, 1, 1, 0), TAddress(2, 1, 2, 0), "ONE");
    b.Set(PktType2000, TAddress(2, 1, 1, 0), TAddress(2, 1, 2, 0), "TWO");
    EXPECT_TRUE(a == b);
    b.To.Point = 1;
    EXPECT_FALSE(a == b);
    EXPECT_STREQ(GetTypeString(PktType2), "Type 1");
    EXPECT_STREQ(GetTypeString((TPktType)9), "Unknown format");
}

TEST(PacketHeader, Type2000RoundTrip) {
    TCaptureLog log;
    TFidoPacketHeader h(log);
    TFidoPacketKey key;
    key.Set(PktType2000, TAddress(2, 5020, 1, 5), TAddress(1, 100, 200, 3), "PW");
    h.Build2000(key, "fidonet", "othernet");
    unsigned char raw[AType2000HeaderV100::Size];
    h.Raw2000.Pack(raw);
    EXPECT_EQ(memcmp(raw, "P2K", 3), 0);
    EXPECT_EQ(raw[3], 129);
    EXPECT_EQ(raw[5], 76);
    EXPECT_EQ(raw[15], 7); // counted "fidonet"
    TFidoPacketHeader back(log);
    ASSERT_TRUE(back.Read2000(raw, sizeof raw));
    EXPECT_EQ(back.Key.Type, PktType2000);
    EXPECT_EQ(back.Key.From, key.From);
    EXPECT_EQ(back.Key.To, key.To);
    EXPECT_STREQ(back.Key.Password, "PW");
    EXPECT_STREQ(back.Raw2000.OrigDomain, "fidonet");
    EXPECT_STREQ(back.Raw2000.DestDomain, "othernet");
    EXPECT_STREQ(back.Raw2000.ProductName, "Kazorin 0.400");

    struct {
        unsigned off;
        unsigned char value;
        const char* line;
    } bad[] = {
        {0, 'X', "Bad packet header ID"},
        {3, 128, "Bad packet header size: 128"},
        {5, 77, "Bad packet sub-header size: 77"},
        {125, 0, "Packet is not Type 2000"},
        {127, 101, "Unsupported Packet 2000 minor version: 101"},
    };
    for (auto& b : bad) {
        unsigned char copy[sizeof raw];
        memcpy(copy, raw, sizeof raw);
        copy[b.off] = b.value;
        TCaptureLog l;
        TFidoPacketHeader x(l);
        EXPECT_FALSE(x.Read2000(copy, sizeof copy)) << b.line;
        EXPECT_TRUE(l.Has(b.line)) << b.line;
    }
    TCaptureLog l;
    TFidoPacketHeader x(l);
    EXPECT_FALSE(x.Read2000(raw, 100));
    EXPECT_TRUE(l.Has("Can't read packet header"));
}

} // namespace

namespace {

TEST(PacketHeader, PrintNeverShowsThePassword) {
    TCaptureLog log;
    TFidoPacketHeader h(log);
    TFidoPacketKey key;
    key.Set(PktType2Plus, TAddress(2, 5020, 1, 0), TAddress(2, 5030, 2, 0), "SECRET");
    h.BuildRaw(key);
    h.PrintHeader(log, 1);
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "Type 2+, product code FE, version 0.1");
    EXPECT_EQ(log.lines[1].rfind("Product-dependent data 0x00000000, password present", 0), 0u);
    EXPECT_EQ(log.lines[2].rfind("2:5020/1 --> 2:5030/2, ", 0), 0u);
    for (const std::string& l : log.lines)
        EXPECT_EQ(l.find("SECRET"), std::string::npos);
}

} // namespace
