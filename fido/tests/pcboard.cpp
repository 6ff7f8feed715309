// The PCBoard and PowerBBS engine through the facade: MBF numbers, the bytes of a new base and of
// its first message in each of the three formats, texts and their block limit, status and echo
// flags, two-digit years, deletion, the PowerBBS record check and netmail address lines.
#include "fido/pcboard.h"
#include "support/areatest.h"
#include "util/endian.h"

#include <gtest/gtest.h>

namespace {

std::string Body(const TFidoMsg& m) {
    return std::string(m.GetTextStart(), m.GetTextLength());
}

std::string Mbf(long v) {
    unsigned char b[4];
    PutMbf(b, v);
    return std::string((const char*)b, 4);
}

class PCBoard : public ::testing::Test {
protected:
    void SetUp() override {
        s.AddBase("PCB14", 6, 2, s.dir / "msg");
        s.AddBase("PCB15", 7, 2, s.dir / "msg");
        s.AddBase("PBBS", 8, 2, s.dir / "msg");
        s.AddBase("PCBNET", 7, 4, s.dir / "msg");
        s.AddArea("E6", "PCB14", "e6");
        s.AddArea("E7", "PCB15", "e7");
        s.AddArea("E8", "PBBS", "e8");
        s.AddArea("NET", "PCBNET", "net");
        s.list.ReadAreaTags();
        TPCBoardMsgArea::LockWait() = 200;
    }
    std::string File(const std::string& name) const { return ReadFile(s.dir / ("msg/" + name)); }
    void Make(TFidoMsg& msg, const char* subject, const std::string& body, uint32_t attr = TFidoAttr::Local) {
        msg.CreateMessage(TAddress(2, 999, 1, 0), TAddress(2, 999, 0, 0), "Alice Sender", "All", subject,
                          attr);
        msg.Echomail = 1;
        msg.SubFields.Flush();
        TZazTime t;
        t.SetTime(2026, 12, 24, 10, 20, 30);
        msg.Header.SetDateWritten(t);
        t.SetTime(2026, 12, 25, 8, 9, 0);
        msg.Header.SetDateArrived(t);
        msg.Text.PutBlock(body.data(), body.size());
    }
    TAreaSetup s;
};

TEST(Mbf, Numbers) {
    struct {
        long value;
        const char* bytes;
    } table[] = {
        {0, "\x00\x00\x00\x00"},     {1, "\x00\x00\x00\x81"},  {2, "\x00\x00\x00\x82"},
        {3, "\x00\x00\x40\x82"},     {-1, "\x00\x00\x80\x81"}, {128, "\x00\x00\x00\x88"},
        {20480, "\x00\x00\x20\x8f"},
    };
    for (const auto& t : table) {
        EXPECT_EQ(Mbf(t.value), std::string(t.bytes, 4)) << t.value;
        EXPECT_EQ(GetMbf((const unsigned char*)t.bytes), t.value) << t.value;
    }
    for (long v : {5L, 127L, 261225L, 991231L, 1000000L, -20000L, 16777215L})
        EXPECT_EQ(GetMbf((const unsigned char*)Mbf(v).data()), v) << v;
    // Values below 1 are 0; beyond 32 bits they are clamped, not trapped.
    EXPECT_EQ(GetMbf((const unsigned char*)"\xff\xff\x7f\x80"), 0);
    EXPECT_EQ(GetMbf((const unsigned char*)"\x00\x00\x00\xff"), 2147483647L);
    EXPECT_EQ(GetMbf((const unsigned char*)"\x00\x00\x80\xff"), -2147483647L);
}

TEST_F(PCBoard, NewBasesAndTheirFirstMessageByteExact) {
    for (const char* tag : {"E6", "E7", "E8"}) {
        SCOPED_TRACE(tag);
        const std::string name = tag[1] == '6' ? "e6" : tag[1] == '7' ? "e7" : "e8";
        const int format = tag[1] - '0';
        TMsgArea area(s.list, tag);
        ASSERT_EQ(area.GetFormat(), format);
        ASSERT_TRUE(area.Create(1));
        area.Close();
        EXPECT_EQ(File(name), std::string(16, '\0') + std::string(112, ' '));
        EXPECT_EQ(File(name + ".ndx"), std::string(20480, '\0'));
        struct stat st;
        EXPECT_EQ(stat((s.dir / ("msg/" + name + ".idx")).c_str(), &st) == 0, format != 6);
        if (format != 6) {
            EXPECT_EQ(st.st_size, 0);
        }
        EXPECT_EQ(stat((s.dir / ("msg/" + name + ".rtf")).c_str(), &st) == 0, format == 8);

        TFidoMsg msg(s.log);
        Make(msg, "First", "Hello\r");
        ASSERT_TRUE(area.WriteMessage(msg));
        EXPECT_EQ(msg.MsgNum, 1u);
        area.Close();
        const std::string m = File(name);
        ASSERT_EQ(m.size(), 128u * 3);
        EXPECT_EQ(m.substr(0, 12), Mbf(1) + Mbf(1) + Mbf(1)); // high, low, active
        const std::string h = m.substr(128, 128);
        EXPECT_EQ(h[0], ' ');
        EXPECT_EQ(h.substr(1, 4), Mbf(1));
        EXPECT_EQ(h.substr(5, 4), Mbf(0));
        EXPECT_EQ(h[9], 2);
        EXPECT_EQ(h.substr(10, 8), "12-24-26");
        EXPECT_EQ(h.substr(18, 5), "10:20");
        EXPECT_EQ(h.substr(23, 25), "All" + std::string(22, ' '));
        EXPECT_EQ(h.substr(48, 4), Mbf(261225));
        EXPECT_EQ(h.substr(52, 5), "08:09");
        EXPECT_EQ(h.substr(58, 25), "Alice Sender" + std::string(13, ' '));
        EXPECT_EQ(h.substr(83, 25), "First" + std::string(20, ' '));
        EXPECT_EQ(h.substr(108, 12), std::string(12, ' '));
        EXPECT_EQ((unsigned char)h[120], 0xE1);
        EXPECT_EQ(h[121], 'E');
        EXPECT_EQ(h.substr(122, 6), std::string(6, ' '));
        // The text ends with the empty line every stored text of the system has.
        EXPECT_EQ(m.substr(256, 7), "Hello\xE3\xE3");
        EXPECT_EQ(m.substr(263), std::string(121, ' '));
        const std::string ndx = File(name + ".ndx"), idx = format == 6 ? "" : File(name + ".idx");
        EXPECT_EQ(ndx.size(), 20480u);
        if (format != 7) {
            EXPECT_EQ(ndx.substr(0, 8), Mbf(2) + std::string(4, '\0'));
        }
        if (format == 7) {
            ASSERT_EQ(idx.size(), 64u);
            EXPECT_EQ(GetLe32((const unsigned char*)idx.data()), 128u);
            EXPECT_EQ(GetLe32((const unsigned char*)idx.data() + 4), 1u);
            EXPECT_EQ(idx.substr(8, 25), h.substr(23, 25));
            EXPECT_EQ(idx.substr(33, 25), h.substr(58, 25));
            EXPECT_EQ(idx[58], ' ');
            EXPECT_EQ(idx.substr(59), std::string(5, '\0'));
        }
        if (format == 8) {
            ASSERT_EQ(idx.size(), 128u);
            EXPECT_EQ(idx.substr(0, 108), h.substr(0, 108));
            EXPECT_EQ(idx.substr(108, 4), Mbf(2));
            EXPECT_EQ(idx.substr(112, 2), "\xE0\xB1");
            EXPECT_EQ(GetLe32((const unsigned char*)idx.data() + 114), 1u);
            EXPECT_EQ((unsigned char)idx[120], 0xE1);
        }
    }
}

TEST_F(PCBoard, TextsAndTheirBlocks) {
    TMsgArea area(s.list, "E7");
    TFidoMsg msg(s.log);
    Make(msg, "Lines", "a\r\nb");
    ASSERT_TRUE(area.WriteMessage(msg));
    Make(msg, "Three blocks", std::string(299, 'x') + "\r");
    ASSERT_TRUE(area.WriteMessage(msg));
    s.log.Clear();
    std::string big;
    for (int i = 0; big.size() < 40000; i++)
        big += "Line " + std::to_string(i) + "\r";
    Make(msg, "Too long", big);
    ASSERT_TRUE(area.WriteMessage(msg));
    EXPECT_TRUE(s.log.Has("PCB: message text cut to 254 blocks: msg=3"));
    area.Close();
    const std::string m = File("e7");
    EXPECT_EQ(m.substr(256, 128), std::string("a\xE3") + "b\xE3\xE3" + std::string(123, ' '));

    EXPECT_EQ(m[384 + 9], 4); // 299 bytes, CR and the empty line: three text blocks
    EXPECT_EQ((unsigned char)m[384 + 4 * 128 + 9], 255);
    EXPECT_EQ(m.size(), 128u * (1 + 2 + 4 + 255));

    TMsgAreaLock lock(area);
    ASSERT_EQ(area.GetNumMessages(), 3);
    TFidoMsg r(s.log);
    ASSERT_TRUE(area.ReadMessage(r, 0));
    EXPECT_EQ(Body(r), "a\rb\r\r");
    ASSERT_TRUE(area.ReadMessage(r, 1));
    EXPECT_EQ(Body(r), std::string(299, 'x') + "\r\r");
    ASSERT_TRUE(area.ReadMessage(r, 2));
    EXPECT_EQ(Body(r), big.substr(0, 254 * 128));
}

TEST_F(PCBoard, StatusEchoFlagAndDates) {
    struct {
        uint32_t attr;
        char status, echo;
        uint32_t back; // what reads back of the interesting bits
    } table[] = {
        {TFidoAttr::Private | TFidoAttr::Received, '+', 'E',
         TFidoAttr::Private | TFidoAttr::Received | TFidoAttr::Local},
        {TFidoAttr::Private, '*', 'E', TFidoAttr::Private | TFidoAttr::Local},
        {TFidoAttr::Received, '-', 'E', TFidoAttr::Received | TFidoAttr::Local},
        {0, ' ', 'E', TFidoAttr::Local},
        {TFidoAttr::Sent, ' ', ' ', 0x40000000u},
        {0x40000000u, ' ', ' ', 0x40000000u},
    };
    TMsgArea area(s.list, "E6");
    TFidoMsg msg(s.log);
    for (const auto& t : table) {
        Make(msg, "Flags", "x\r", t.attr);
        ASSERT_TRUE(area.WriteMessage(msg));
    }
    // A message of 1995 and one of 2003.
    Make(msg, "Old", "x\r");
    TZazTime when;
    when.SetTime(1995, 3, 17, 10, 20, 0);
    msg.Header.SetDateWritten(when);
    ASSERT_TRUE(area.WriteMessage(msg));
    Make(msg, "New", "x\r");
    when.SetTime(2003, 1, 1, 0, 0, 0);
    msg.Header.SetDateWritten(when);

    ASSERT_TRUE(area.WriteMessage(msg));
    area.Close();
    const std::string m = File("e6");
    for (size_t i = 0; i < std::size(table); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[128 * (1 + 2 * i)], table[i].status);
        EXPECT_EQ(m[128 * (1 + 2 * i) + 121], table[i].echo);
    }
    const size_t old = 128 * (1 + 2 * std::size(table)), fresh = old + 256;
    EXPECT_EQ(m.substr(old + 10, 8), "03-17-95");
    EXPECT_EQ(m.substr(fresh + 10, 8), "01-01-03");

    TMsgAreaLock lock(area);
    TFidoMsg r(s.log);
    for (size_t i = 0; i < std::size(table); i++) {
        ASSERT_TRUE(area.ReadMessage(r, (int)i));
        EXPECT_EQ((uint32_t)r.Attr, table[i].back) << i;
        EXPECT_EQ(r.Orig, TAddress()) << "an echomail base without an address of its own";
    }
    ASSERT_TRUE(area.ReadMessage(r, 0));
    EXPECT_STREQ(r.Header.DateTime, "24 Dec 26  10:20:00");
    TZazTime t;
    r.Header.GetDateArrived(t);
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.day, 25);
    ASSERT_TRUE(area.ReadMessage(r, (int)std::size(table)));
    EXPECT_STREQ(r.Header.DateTime, "17 Mar 95  10:20:00");
    ASSERT_TRUE(area.ReadMessage(r, (int)std::size(table) + 1));
    EXPECT_STREQ(r.Header.DateTime, "01 Jan 03  00:00:00");

    // The received bit and the sent mark patch the header in place.
    ASSERT_TRUE(area.SetMessageAttr(2, TFidoAttr::Received, 0));
    ASSERT_TRUE(area.SetMessageAttr(1, TFidoAttr::Received, 1));
    ASSERT_TRUE(area.MarkMessageSent(3));
    area.Close();
    const std::string after = File("e6");
    EXPECT_EQ(after[128 * 3], '+');
    EXPECT_EQ(after[128 * 1], '*');
    EXPECT_EQ(after[128 * 5 + 121], ' ');
}

TEST_F(PCBoard, DeletionAndPositioning) {
    for (const char* tag : {"E6", "E7", "E8"}) {
        SCOPED_TRACE(tag);
        TMsgArea area(s.list, tag);
        TFidoMsg msg(s.log);
        for (int i = 0; i < 5; i++) {
            Make(msg, ("M" + std::to_string(i + 1)).c_str(), "x\r");
            ASSERT_TRUE(area.WriteMessage(msg));
        }
        const std::string before = File(std::string("e") + tag[1]);
        {
            TMsgAreaLock lock(area);
            ASSERT_EQ(area.GetNumMessages(), 5);
            ASSERT_TRUE(area.DeleteMessageIdx(4));
            ASSERT_TRUE(area.DeleteMessageIdx(1));
            TPCBoardMsgArea* e = static_cast<TPCBoardMsgArea*>(area.GetEngine());
            EXPECT_EQ(e->GetActive(), 3);
            s.log.Clear();
            TFidoMsg none(s.log);
            none.MsgNum = 0;
            EXPECT_FALSE(e->ReadHeader(none));
            EXPECT_TRUE(s.log.lines.empty());
            TJamLRead lr;
            EXPECT_FALSE(e->ReadLastRead(lr, 1));
        }
        // The blocks stay; only the index and the counts changed.
        const std::string after = File(std::string("e") + tag[1]);
        EXPECT_EQ(after.substr(128), before.substr(128));
        EXPECT_EQ(after.substr(8, 4), Mbf(3));
        TMsgArea again(s.list, tag);
        TMsgAreaLock lock(again);
        std::vector<unsigned long> numbers;
        TFidoMsg r(s.log);
        for (int i = 0; i < again.GetNumMessages(); i++)
            if (again.ReadMessage(r, i)) numbers.push_back(r.MsgNum);
        EXPECT_EQ(numbers, (std::vector<unsigned long>{1, 3, 4}));
    }
    // A PowerBBS record with a wrong check word names no message.
    std::string idx = File("e8.idx");
    PutLe16((unsigned char*)idx.data() + 128 * 2 + 112, 1234);
    WriteFileBytes(s.dir / "msg/e8.idx", idx);
    TMsgArea area(s.list, "E8");
    TMsgAreaLock lock(area);
    EXPECT_EQ(area.GetNumMessages(), 2);
}

TEST_F(PCBoard, NetmailCarriesAddressLines) {
    TMsgArea area(s.list, "NET");
    TFidoMsg msg(s.log);
    msg.CreateMessage(TAddress(1, 2, 3, 4), TAddress(2, 999, 5, 0), "Pointy", "Sysop", "Netmail",
                      TFidoAttr::Private);
    msg.SubFields.Flush();
    msg.Text.PutBlock("Hi\r", 3);
    ASSERT_TRUE(area.WriteMessage(msg));
    area.Close();
    EXPECT_EQ(File("net").substr(256, 30), std::string("To: 2:999/5\xE3") + "From: 1:2/3.4\xE3Hi\xE3\xE3");

    TMsgAreaLock lock(area);
    ASSERT_EQ(area.GetNumMessages(), 1);
    TFidoMsg r(s.log);
    ASSERT_TRUE(area.ReadMessage(r, 0));
    EXPECT_EQ(r.Orig, TAddress(1, 2, 3, 4));
    EXPECT_EQ(r.Dest, TAddress(2, 999, 5, 0));
    EXPECT_EQ(Body(r), "Hi\r\r");
    EXPECT_STREQ(r.Header.fromUserName, "Pointy");
    EXPECT_TRUE(r.Attr & TFidoAttr::Private);
}

// The diagnostic dump of each format: the base's numbers, each message's index record in the
// format's layout, its header and its text; a deleted message shows only its index record.
TEST_F(PCBoard, AreaDumpShowsIndexHeaderAndText) {
    for (const char* tag : {"E6", "E7", "E8"}) {
        SCOPED_TRACE(tag);
        TMsgArea area(s.list, tag);
        ASSERT_TRUE(area.Create(1));
        TFidoMsg msg(s.log);
        Make(msg, "First", "Hello\r");
        ASSERT_TRUE(area.WriteMessage(msg));
        Make(msg, "Second", "Gone\r");
        ASSERT_TRUE(area.WriteMessage(msg));
        Make(msg, "Third", "Again\r");
        ASSERT_TRUE(area.WriteMessage(msg));
        {
            TMsgAreaLock lock(area);
            ASSERT_TRUE(area.DeleteMessageIdx(1));
        }
        s.log.Clear();
        area.PrintAreaInfo();
        const std::string
            header = "num=%d status=<20> ref=0 blocks=2 date=12-24-26 10:20 read date=261225 08:09",
            names = "   from=Alice Sender to=All subject=",
            flags = "   hasreply=<20> active=<e1> echo flag=E file=<20><20><20> inet=<20> sendinet=<20>";
        auto head = [&](int n) {
            std::string h = header;
            h.replace(h.find("%d"), 2, std::to_string(n));
            return h;
        };
        std::vector<std::string> want = {"High / Low / Active msgs: 3 / 1 / 2", "Messages (n=3):"};
        // The text goes to the log as stored, with the empty line that ends it.
        auto message = [&](int n, const char* subject, const char* text) {
            for (const std::string& l : {head(n), names + subject, flags, std::string(text)})
                want.push_back(l);
        };
        if (tag[1] == '6') {
            want.push_back("num=1 IdxPoint=2");
            message(1, "First", "Hello\r\r");
            want.push_back("num=2 IdxPoint=-2"); // offset -384 / 128 + 1, toward zero
            want.push_back("num=3 IdxPoint=6");
            message(3, "Third", "Again\r\r");
        } else if (tag[1] == '7') {
            for (const char* l :
                 {"num=1 Offset=0x80 MsgNum=1 Status=<20>", "From=Alice Sender To=All Date=0"})
                want.push_back(l);
            message(1, "First", "Hello\r\r");
            for (const char* l :
                 {"num=2 Offset=0xFFFFFE80 MsgNum=2 Status=<20>", "From=Alice Sender To=All Date=0",
                  "num=3 Offset=0x280 MsgNum=3 Status=<20>", "From=Alice Sender To=All Date=0"})
                want.push_back(l);
            message(3, "Third", "Again\r\r");
        } else {
            for (const std::string& l : {head(1), names + "First", flags,
                                         std::string("   IdxPoint=2 IdxCheck=-20000 CurNum5=1 (0x1)")})
                want.push_back(l);
            message(1, "First", "Hello\r\r");
            // The deleted message's record has its number and its active byte cleared.
            for (const std::string& l :
                 {head(0), names + "Second",
                  std::string("   hasreply=<20> active=<00> echo flag=E file=<20><20><20> "
                              "inet=<20> sendinet=<20>"),
                  std::string("   IdxPoint=-2 IdxCheck=-20000 CurNum5=2 (0x2)")})
                want.push_back(l);
            for (const std::string& l : {head(3), names + "Third", flags,
                                         std::string("   IdxPoint=6 IdxCheck=-20000 CurNum5=3 (0x3)")})
                want.push_back(l);
            message(3, "Third", "Again\r\r");
        }
        ASSERT_FALSE(s.log.lines.empty());
        EXPECT_EQ(s.log.lines[0], std::string("PCBoard message area (") + tag + ", " +
                                      (s.dir / (std::string("msg/e") + tag[1])) + ")");
        EXPECT_EQ(std::vector<std::string>(s.log.lines.begin() + 1, s.log.lines.end()), want);
    }
}

} // namespace
