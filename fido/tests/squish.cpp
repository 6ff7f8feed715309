// The Squish engine and its own files: the bytes of a new base and of a stored frame, a round trip
// of many messages through every header field, kills keeping UMSGIDs and both frame chains right,
// a writer stopped half-way, the lock, the last-read file and the pack by copying.
#include "fido/squish.h"
#include "support/areatest.h"
#include "util/endian.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

uint32_t Le32(const std::string& s, size_t off) {
    return GetLe32((const unsigned char*)s.data() + off);
}
uint16_t Le16(const std::string& s, size_t off) {
    return GetLe16((const unsigned char*)s.data() + off);
}

std::string Body(const TFidoMsg& m) {
    return std::string(m.GetTextStart(), m.GetTextLength());
}

class Squish : public ::testing::Test {
protected:
    void SetUp() override {
        s.AddBase("SQ", 4, 2, s.dir / "msg", 3, 0, 0);
        s.AddBase("NETSQ", 4, 4, s.dir / "msg");
        s.AddArea("TEST.ECHO", "SQ", "testecho");
        s.AddArea("NETMAIL", "NETSQ", "netmail");
        s.list.ReadAreaTags();
        TSquishMsgArea::LockWait() = 200;
    }
    std::string File(const char* name) const { return ReadFile(s.dir / (std::string("msg/") + name)); }
    void WriteEchoes(TMsgArea& area, int n) {
        TFidoMsg msg(s.log);
        for (int i = 0; i < n; i++) {
            const std::string subject = "Subject " + std::to_string(i + 1);
            MakeEcho(msg, subject.c_str(), "Some text\r");
            ASSERT_TRUE(area.WriteMessage(msg)) << i;
        }
    }
    std::vector<std::string> Subjects(const char* tag) {
        TMsgArea area(s.list, tag);
        TMsgAreaLock lock(area);
        std::vector<std::string> out;
        TFidoMsg m(s.log);
        for (int i = 0; i < area.GetNumMessages(); i++)
            if (area.ReadMessage(m, i)) out.push_back(std::to_string(m.MsgNum) + ":" + m.Header.subject);
        return out;
    }
    // The UMSGIDs met walking the message chain from its first frame, and the free chain's frames.
    void Chains(std::vector<uint32_t>& ids, int& freeFrames) {
        const std::string d = File("testecho.sqd");
        ids.clear();
        freeFrames = 0;
        uint32_t prev = 0;
        for (uint32_t f = Le32(d, 104); f; f = Le32(d, f + 4)) {
            ASSERT_EQ(Le32(d, f), 0xAFAE4453u);
            ASSERT_EQ(Le32(d, f + 8), prev);
            ASSERT_EQ(Le16(d, f + 24), 0);
            std::string subj = d.substr(f + 28 + 76, 72);
            ids.push_back((uint32_t)std::stoul(subj.substr(8)));
            prev = f;
        }
        EXPECT_EQ(Le32(d, 108), prev); // last frame
        prev = 0;
        for (uint32_t f = Le32(d, 112); f; f = Le32(d, f + 4)) {
            ASSERT_EQ(Le16(d, f + 24), 1);
            ASSERT_EQ(Le32(d, f + 8), prev);
            prev = f;
            freeFrames++;
        }
        EXPECT_EQ(Le32(d, 116), prev); // last free frame
    }
    TAreaSetup s;
};

// Values of the published Squish index hash worked out by hand: each character is lowered, added to
// the hash shifted by four, and any of the top four bits set is folded back in; the top bit is cleared.
TEST(SquishHash, MatchesThePublishedFunction) {
    const struct {
        const char* name;
        uint32_t hash;
    } cases[] = {
        {"", 0},
        {"All", 0x682C},
        {"ALL", 0x682C},
        {"aLl", 0x682C},
        {"Sysop", 0x7B0A60},
        {"John Doe", 0x15F07055},
        // Long enough for the top bits to be folded back.
        {"Mikhail Bogdanov", 0x300007F6},
        {"MIKHAIL BOGDANOV", 0x300007F6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSquishBase::Hash(c.name), c.hash) << c.name;
}

TEST_F(Squish, NewBaseAndStoredFrame) {
    TMsgArea area(s.list, "TEST.ECHO");
    ASSERT_EQ(area.GetFormat(), 4);
    EXPECT_EQ(static_cast<TSquishMsgArea*>(area.GetEngine())->GetAreaType(), 0x82);
    ASSERT_TRUE(area.Create(0));
    area.Close();
    const std::string base = File("testecho.sqd");
    ASSERT_EQ(base.size(), 256u);
    EXPECT_EQ(Le16(base, 0), 256);    // header length
    EXPECT_EQ(Le32(base, 4), 0u);     // messages
    EXPECT_EQ(Le32(base, 20), 1u);    // next UMSGID
    EXPECT_EQ(Le32(base, 120), 256u); // end of the frames
    EXPECT_EQ(Le16(base, 130), 28);   // frame header size
    EXPECT_STREQ(base.c_str() + 24, "testecho");
    EXPECT_EQ(File("testecho.sqi").size(), 0u);
    EXPECT_EQ(ListDir(s.dir / "msg").size(), 2u);

    TFidoMsg msg(s.log);
    MakeEcho(msg, "Hello", "Body line\r");
    msg.Attr = TFidoAttr(TFidoAttr::Local | TFidoAttr::Hold);
    TFidoSubFields::SetLine(msg.SubFields.RfcId, "<abc@example.org>");
    TFidoSubFields::SetLine(msg.SubFields.MsgId, "2:999/1 11111111");
    ASSERT_TRUE(area.WriteMessage(msg));
    EXPECT_EQ(msg.MsgNum, 1u);
    area.Close();

    const std::string d = File("testecho.sqd"), i = File("testecho.sqi");
    ASSERT_EQ(i.size(), 12u);
    EXPECT_EQ(Le32(i, 0), 256u);
    EXPECT_EQ(Le32(i, 4), 1u);
    EXPECT_EQ(Le32(i, 8), 0x682Cu); // the hash of "All"
    EXPECT_EQ(Le32(d, 4), 1u);      // messages
    EXPECT_EQ(Le32(d, 8), 1u);      // highest
    EXPECT_EQ(Le32(d, 20), 2u);     // next UMSGID
    EXPECT_EQ(Le32(d, 104), 256u);
    EXPECT_EQ(Le32(d, 108), 256u);
    EXPECT_EQ(Le32(d, 120), d.size());
    // The frame: header, XMSG, control information, text.
    EXPECT_EQ(Le32(d, 256), 0xAFAE4453u);
    const uint32_t msgLength = Le32(d, 256 + 16), clen = Le32(d, 256 + 20);
    EXPECT_EQ(256 + 28 + msgLength, d.size());
    const size_t x = 256 + 28;
    EXPECT_EQ(Le32(d, x), 0x0300u); // local and hold in the Squish form
    EXPECT_STREQ(d.c_str() + x + 4, "Alice Sender");
    EXPECT_STREQ(d.c_str() + x + 40, "All");
    EXPECT_STREQ(d.c_str() + x + 76, "Hello");
    EXPECT_EQ(Le16(d, x + 148), 2);   // orig zone
    EXPECT_EQ(Le16(d, x + 150), 999); // orig net
    EXPECT_EQ(Le16(d, x + 152), 1);   // orig node
    EXPECT_EQ(Le32(d, x + 214), 0u);
    EXPECT_EQ(d.substr(x + 218, 19), std::string(msg.Header.DateTime));
    const std::string ctrl = d.substr(x + 238, clen);
    EXPECT_EQ(ctrl.rfind("\001MSGID: 2:999/1 11111111\001PID: ", 0), 0u) << ctrl;
    EXPECT_EQ(ctrl.back(), '\0');
    EXPECT_EQ(ctrl.find('\0'), ctrl.size() - 1);
    EXPECT_EQ(ctrl.find('\r'), std::string::npos);
    EXPECT_EQ(ctrl.find("RFCID"), std::string::npos);
    const std::string text = d.substr(x + 238 + clen);
    EXPECT_EQ(text.rfind("Body line\r", 0), 0u);
    EXPECT_NE(text.find(" * Origin: Kazorin test (2:999/1)\r"), std::string::npos);
    EXPECT_NE(text.find("SEEN-BY: 999/1 2\r"), std::string::npos);
    EXPECT_EQ(text.back(), '\0');
}

TEST_F(Squish, ThousandMessagesKeepEveryField) {
    const uint32_t attrs[] = {
        TFidoAttr::Private,    TFidoAttr::Crash,     TFidoAttr::Received,   TFidoAttr::Sent,
        TFidoAttr::FileAttach, TFidoAttr::Orphan,    TFidoAttr::KillSent,   TFidoAttr::Local,
        TFidoAttr::Hold,       TFidoAttr::FileReq,   TFidoAttr::ReceiptReq, TFidoAttr::IsReceipt,
        TFidoAttr::ConfirmReq, TFidoAttr::UpdateReq, 0x40000000u,           TFidoAttr::JamSecond};
    const int n = 1000;
    {
        TMsgArea area(s.list, "NETMAIL");
        ASSERT_TRUE(area.Create(1));
        TMsgAreaLock lock(area);
        TFidoMsg msg(s.log);
        for (int i = 0; i < n; i++) {
            const std::string k = std::to_string(i);
            msg.CreateMessage(TAddress(1 + i % 7, 100 + i, 200 + i % 13, i % 3), TAddress(2, 999, i % 50, 0),
                              ("From " + k).c_str(), ("To " + k).c_str(), ("Subject " + k).c_str(),
                              TFidoAttr(attrs[i % 16] | attrs[(i / 16) % 16]));
            TZazTime t;
            t.SetTime(2020 + i % 6, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 2) % 60);
            msg.Header.SetDateWritten(t);
            t.SetTime(2026, 12, 1 + i % 28, 5, 6, 8);
            msg.Header.SetDateArrived(t);
            TFidoSubFields::SetLine(msg.SubFields.MsgId, ("1:2/3 " + std::to_string(0x10000000 + i)).c_str());
            if (i % 2) TFidoSubFields::SetLine(msg.SubFields.Reply, ("1:2/4 " + k).c_str());
            const std::string body = "Body " + k + "\r" + std::string((size_t)(i % 300), 'a' + i % 26) + "\r";
            msg.Text.PutBlock(body.data(), body.size());
            ASSERT_TRUE(area.WriteMessage(msg)) << i;
            ASSERT_EQ(msg.MsgNum, (unsigned long)i + 1);
        }
    }
    TMsgArea area(s.list, "NETMAIL");
    TMsgAreaLock lock(area);
    ASSERT_EQ(area.GetNumMessages(), n);
    TFidoMsg r(s.log);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        const std::string k = std::to_string(i);
        ASSERT_TRUE(area.ReadMessage(r, i));
        EXPECT_EQ(r.MsgNum, (unsigned long)i + 1);
        EXPECT_EQ(r.Header.fromUserName, "From " + k);
        EXPECT_EQ(r.Header.toUserName, "To " + k);
        EXPECT_EQ(r.Header.subject, "Subject " + k);
        EXPECT_EQ(r.Orig, TAddress(1 + i % 7, 100 + i, 200 + i % 13, i % 3));
        EXPECT_EQ(r.Dest, TAddress(2, 999, i % 50, 0));
        EXPECT_EQ((uint32_t)r.Attr, attrs[i % 16] | attrs[(i / 16) % 16]);
        TZazTime t;
        r.Header.GetDateWritten(t);
        TZazTime want;
        want.SetTime(2020 + i % 6, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 2) % 60);
        EXPECT_EQ(t.GetUnixTime(), want.GetUnixTime());
        r.Header.GetDateArrived(t);
        want.SetTime(2026, 12, 1 + i % 28, 5, 6, 8);
        EXPECT_EQ(t.GetUnixTime(), want.GetUnixTime());
        char date[20];
        snprintf(date, sizeof date, "%02d %s %02d  %02d:%02d:%02d", 1 + i % 28, ZazMonthNames[i % 12],
                 (20 + i % 6), i % 24, i % 60, (i * 2) % 60);
        EXPECT_STREQ(r.Header.DateTime, date);
        EXPECT_EQ(std::string(TFidoSubFields::GetText(r.SubFields.MsgId)),
                  "1:2/3 " + std::to_string(0x10000000 + i));
        EXPECT_EQ(std::string(TFidoSubFields::GetText(r.SubFields.Reply)), i % 2 ? "1:2/4 " + k : "");
        EXPECT_STREQ(TFidoSubFields::GetText(r.SubFields.Chrs), "IBMPC 2");
        EXPECT_EQ(Body(r).rfind("Body " + k + "\r" + std::string((size_t)(i % 300), 'a' + i % 26) + "\r", 0),
                  0u);
    }
}

TEST_F(Squish, KillsKeepIdsAndChains) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 5);
    {
        TMsgAreaLock lock(area);
        ASSERT_EQ(area.GetNumMessages(), 5);
        ASSERT_TRUE(area.DeleteMessageIdx(1)); // UMSGID 2
        ASSERT_TRUE(area.DeleteMessageIdx(4)); // UMSGID 5, the last frame
        EXPECT_FALSE(area.GetEngine()->DeleteMessage(2)) << "a second kill of the same id";
    }
    EXPECT_EQ(Subjects("TEST.ECHO"), (std::vector<std::string>{"1:Subject 1", "3:Subject 3", "4:Subject 4"}));
    std::vector<uint32_t> ids;
    int freeFrames = 0;
    Chains(ids, freeFrames);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_EQ(freeFrames, 2);
    EXPECT_EQ(File("testecho.sqi").size(), 36u);
    // The next id is never one handed out before, even after the last message was killed.
    WriteEchoes(area, 1);
    EXPECT_EQ(Subjects("TEST.ECHO").back(), "6:Subject 1");
    {
        TMsgAreaLock lock(area);
        ASSERT_TRUE(area.DeleteMessageIdx(0));
    }
    Chains(ids, freeFrames);
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 4, 1}));
    EXPECT_EQ(freeFrames, 3);
}

// Four bytes of a base at an offset, as a damaged or foreign writer may leave them.
void Patch32(const std::string& path, long offset, uint32_t value) {
    unsigned char raw[4];
    PutLe32(raw, value);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write((const char*)raw, 4);
}

// A header whose next UMSGID is at or below the highest in the index must not hand out a number in
// use: marking or killing by number would hit the other message. With no number left, no store.
TEST_F(Squish, ADamagedNextIdNeverReusesANumber) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 3);
    Patch32(s.dir / "msg/testecho.sqd", 20, 2);
    WriteEchoes(area, 1);
    EXPECT_EQ(Subjects("TEST.ECHO"),
              (std::vector<std::string>{"1:Subject 1", "2:Subject 2", "3:Subject 3", "4:Subject 1"}));
    EXPECT_TRUE(
        s.log.Has("Squish area TEST.ECHO: next UMSGID 2 is not above the highest, 3: numbered on from it"));
    EXPECT_EQ(Le32(File("testecho.sqd"), 20), 5u);
    {
        TMsgAreaLock lock(area);
        ASSERT_TRUE(area.GetEngine()->DeleteMessage(2));
    }
    EXPECT_EQ(Subjects("TEST.ECHO"), (std::vector<std::string>{"1:Subject 1", "3:Subject 3", "4:Subject 1"}));

    Patch32(s.dir / "msg/testecho.sqi", 2 * 12 + 4, 0xFFFFFFFFu);
    const std::string before = File("testecho.sqd");
    TFidoMsg msg(s.log);
    MakeEcho(msg, "Too many", "Some text\r");
    EXPECT_FALSE(area.WriteMessage(msg));
    EXPECT_TRUE(s.log.Has("Squish area TEST.ECHO: no UMSGID left above the highest"));
    EXPECT_EQ(File("testecho.sqd"), before);
}

// The control information is split at ^A: a kludge value holding one stays a single kludge.
TEST_F(Squish, AKludgeValueStartsNoKludgeOfItsOwn) {
    ExpectKludgeValuesStaySingle(s, "TEST.ECHO");
}

TEST_F(Squish, AttributesAndControlInformation) {
    struct {
        uint32_t fido, squish;
    } table[] = {
        {TFidoAttr::Private, 0x1}, {TFidoAttr::Received, 0x4},          {TFidoAttr::Sent, 0x8},
        {TFidoAttr::Hold, 0x200},  {TFidoAttr::Local, 0x100},           {TFidoAttr::UpdateReq, 0x8000},
        {0x40000000u, 0x10000},    {TFidoAttr::JamSecond, 0x80000000u}, {TFidoAttr::Transit, 0},
        {TFidoAttr::Direct, 0},
    };
    for (const auto& t : table) {
        EXPECT_EQ(TSquishMsgArea::ToSquishAttr(t.fido), t.squish) << t.fido;
        if (t.squish) {
            EXPECT_EQ(TSquishMsgArea::FromSquishAttr(t.squish), t.fido) << t.squish;
        }
    }
    EXPECT_EQ(TSquishMsgArea::FromSquishAttr(0x20 | 0x400), 0u);

    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 2);
    {
        TMsgAreaLock lock(area);
        ASSERT_TRUE(area.MarkMessageSent(1));
        ASSERT_TRUE(area.SetMessageAttr(2, TFidoAttr::Received, 0));
    }
    std::string d = File("testecho.sqd"), idx = File("testecho.sqi");
    const size_t f1 = Le32(idx, 0), f2 = Le32(idx, 12);
    EXPECT_EQ(Le32(d, f1 + 28), 0x00010108u); // local, sent and 0x10000
    EXPECT_EQ(Le32(d, f2 + 28), 0x00000104u);
    EXPECT_EQ(Le32(idx, 20), 0x682Cu | 0x80000000u); // received: the hash's top bit
    EXPECT_EQ(Le32(idx, 8), 0x682Cu);

    // Another program's control information with a NUL inside a kludge.
    const uint32_t clen = Le32(d, f1 + 20);
    const size_t c = f1 + 28 + 238;
    const size_t tid = d.find("TID: ", c);
    ASSERT_LT(tid, c + clen);
    d[tid + 5] = '\0';
    WriteFileBytes(s.dir / "msg/testecho.sqd", d);
    TMsgArea again(s.list, "TEST.ECHO");
    TMsgAreaLock lock(again);
    TFidoMsg r(s.log);
    ASSERT_EQ(again.GetNumMessages(), 2);
    ASSERT_TRUE(again.ReadMessage(r, 0));
    EXPECT_STREQ(TFidoSubFields::GetText(r.SubFields.Tid), "?azorin 0.400");
    EXPECT_TRUE(r.Attr & TFidoAttr::Sent);
    EXPECT_EQ(Body(r).find("TID"), std::string::npos);
    EXPECT_EQ(Body(r).rfind("Some text\r", 0), 0u);
}

TEST_F(Squish, BrokenFramesAndAStoppedWriter) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 3);
    area.Close();
    std::string d = File("testecho.sqd"), idx = File("testecho.sqi");
    // A writer stopped after its frame and its index record, before the header: the base still
    // holds three messages, and the next one goes over what was left.
    const std::string frame = d.substr(Le32(idx, 24));
    WriteFileBytes(s.dir / "msg/testecho.sqd", d + frame);
    WriteFileBytes(s.dir / "msg/testecho.sqi",
                   idx + idx.substr(24, 12).replace(0, 4, std::string("\xff\xff\0\0", 4)));
    EXPECT_EQ(Subjects("TEST.ECHO").size(), 3u);
    WriteEchoes(area, 1);
    EXPECT_EQ(Subjects("TEST.ECHO"),
              (std::vector<std::string>{"1:Subject 1", "2:Subject 2", "3:Subject 3", "4:Subject 1"}));
    EXPECT_EQ(File("testecho.sqi").size(), 48u);

    // A frame whose lengths run past the file, and one with a bad id, are not read.
    area.Close();
    d = File("testecho.sqd");
    idx = File("testecho.sqi");
    PutLe32((unsigned char*)d.data() + Le32(idx, 12) + 16, 0x7FFFFFF0u);
    PutLe32((unsigned char*)d.data() + Le32(idx, 12) + 12, 0x7FFFFFF0u);
    d[Le32(idx, 24)] = 'x';
    WriteFileBytes(s.dir / "msg/testecho.sqd", d);
    EXPECT_EQ(Subjects("TEST.ECHO"), (std::vector<std::string>{"1:Subject 1", "4:Subject 1"}));
}

TEST_F(Squish, LockKeepsOtherOpensOut) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 1);
    TMsgAreaLock lock(area);
    ASSERT_TRUE(area.IsLocked());
    TMsgArea other(s.list, "TEST.ECHO");
    TFidoMsg msg(s.log);
    MakeEcho(msg, "Blocked", "x\r");
    EXPECT_FALSE(other.WriteMessage(msg));
    EXPECT_TRUE(s.log.Has("Unable to lock message area: TEST.ECHO"));
}

TEST_F(Squish, LastReadFileAndRemoval) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 1);
    TMsgAreaLock lock(area);
    WriteFileBytes(s.dir / "msg/testecho.sql", "ab");
    TJamLRead r;
    ASSERT_TRUE(area.ReadLastRead(r, 3));
    EXPECT_EQ(r.LastRead, 0u);
    EXPECT_EQ(r.UserId, 3u);
    r.LastRead = 0x01020304;
    ASSERT_TRUE(area.WriteLastRead(r));
    EXPECT_EQ(File("testecho.sql"), std::string("\x04\x03\x02\x01", 4));
    ASSERT_TRUE(area.ReadLastRead(r, 1));
    EXPECT_EQ(r.HighRead, 0x01020304u);
    area.Close();
    EXPECT_TRUE(area.Remove());
    EXPECT_TRUE(ListDir(s.dir / "msg").empty());
}

TEST_F(Squish, PackDeletesTheOldBaseAndCarriesLastRead) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 6);
    {
        TMsgAreaLock lock(area);
        ASSERT_TRUE(area.DeleteMessageIdx(0));
        ASSERT_TRUE(area.DeleteMessageIdx(1));
        // Two users: one read up to UMSGID 5, one up to the killed 3.
        TSmartSimpleArray<TJamLRead> records(4, 4);
        TJamLRead a{0, 0, 5, 5}, b{0, 1, 3, 3};
        records.Add(a);
        records.Add(b);
        ASSERT_TRUE(area.GetEngine()->WriteAllLastRead(records));
    }
    area.Close();
    TMsgArea temporary(s.list, nullptr);
    area.PackMessages(temporary);
    // The base keeps at most 3: 4, 5 and 6 become 1, 2 and 3.
    EXPECT_EQ(Subjects("TEST.ECHO"), (std::vector<std::string>{"1:Subject 4", "2:Subject 5", "3:Subject 6"}));
    auto names = ListDir(s.dir / "msg");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"testecho.sqd", "testecho.sqi", "testecho.sql"}));
    EXPECT_EQ(File("testecho.sql"), std::string("\x02\0\0\0\x01\0\0\0", 8));
}

TEST_F(Squish, RenamingMovesTheWholeBase) {
    {
        TMsgArea area(s.list, "TEST.ECHO");
        WriteEchoes(area, 2);
        TMsgAreaLock lock(area);
        TJamLRead r{0, 0, 2, 2};
        ASSERT_TRUE(area.WriteLastRead(r));
        ASSERT_TRUE(area.RenameFiles("renamed"));
    }
    auto names = ListDir(s.dir / "msg");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"renamed.sqd", "renamed.sqi", "renamed.sql"}));
    EXPECT_EQ(Subjects("TEST.ECHO"), (std::vector<std::string>{"1:Subject 1", "2:Subject 2"}));
    // A base with one of its two files missing is not renamed.
    unlink((s.dir / "msg/renamed.sqi").c_str());
    TMsgArea area(s.list, "TEST.ECHO");
    EXPECT_FALSE(area.RenameFiles("again"));
    EXPECT_TRUE(std::filesystem::exists(s.dir / "msg/renamed.sqd"));
}

} // namespace
