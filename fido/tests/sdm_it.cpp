// A *.MSG area shared with an independent tosser: crashmail tosses netmail into an area we created
// and we read every field back; crashmail scans netmail we wrote there, packs it for its link and
// marks our message sent.
#include "fido/packet.h"
#include "fido/sdm.h"
#include "support/areatest.h"
#include "tools/testkit/peer.h"
#include "util/endian.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

std::string Body(const TFidoMsg& m) {
    return std::string(m.GetTextStart(), m.GetTextLength());
}

class TPassword : public TFidoPacketNodes {
public:
    int GetPacketOptions(const TAddress&, char* password, unsigned size) override {
        snprintf(password, size, "SECRET");
        return 0;
    }
};

class SdmCrashmail : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kaztest::HaveProgram("crashmail"))
            GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
        T = s.dir.Path();
        for (const char* d : {"log", "inb", "outb", "tmp", "bad", "qqq", "pkt"})
            mkdir((s.dir / d).c_str(), 0700);
        s.AddBase("SDM", 2, 4, s.dir / "msg");
        s.AddArea("NETMAIL", "SDM", "netmail");
        s.list.ReadAreaTags();
        WriteFileBytes(s.dir / "crashmail.prefs", Prefs());
    }
    std::string Prefs() const {
        return "SYSOP \"Crash Tester\"\nLOGFILE \"" + T + "/log/crashmail.log\"\nLOGLEVEL 5\nSTATSFILE \"" +
               T + "/log/stats\"\nDUPEFILE \"" + T + "/log/dupes\" 200\nDUPEMODE BAD\nLOOPMODE LOG\n" +
               "DEFAULTZONE 2\nINBOUND \"" + T + "/inb\"\nOUTBOUND \"" + T + "/outb\"\nPACKETDIR \"" + T +
               "/outb\"\nTEMPDIR \"" + T + "/tmp\"\nCREATEPKTDIR \"" + T +
               "/tmp\"\nFORCEINTL\nIMPORTSEENBY\nAKA 2:999/2\nDOMAIN \"fidonet\"\n" +
               "NODE 2:999/1 \"\" \"SECRET\"\nNODE 2:999/5 \"\" \"\"\n" +
               "ROUTE \"*:*/*.*\" \"*:*/*.0\" 2:999/2\nNETMAIL \"NETMAIL\" 2:999/2 MSG \"" + T +
               "/msg/netmail\"\nAREA \"BAD\" 2:999/2 MSG \"" + T + "/bad\"\n";
    }
    int Run(const char* mode) {
        return kaztest::RunPeer({"crashmail", "SETTINGS", T + "/crashmail.prefs", mode}, 60,
                                T + "/log/output", T);
    }
    std::string CrashLog() const { return ReadFile(s.dir / "log/crashmail.log"); }

    TAreaSetup s{true}; // crashmail overflows a buffer of its own on long paths
    std::string T;
};

TEST_F(SdmCrashmail, TossesNetmailIntoOurArea) {
    {
        TMsgArea net(s.list, "NETMAIL");
        ASSERT_TRUE(net.Create(1));
    }
    {
        TPassword nodes;
        TFidoPacketsWrite set(s.log, &nodes);
        set.SetPktDirectory((s.dir / "inb").c_str(), (s.dir / "qqq").c_str());
        TFidoPacketWrite* pkt = set.CreatePacket(TAddress(2, 999, 1, 0), TAddress(2, 999, 2, 0));
        ASSERT_TRUE(pkt);
        TFidoMsg msg(s.log);
        for (int i = 0; i < 3; i++) {
            const std::string subject = "Netmail " + std::to_string(i + 1);
            msg.CreateMessage(TAddress(2, 999, 1, 0), TAddress(2, 999, 2, 0), "Alice Sender", "Crash Tester",
                              subject.c_str(), i == 1 ? TFidoAttr::Private : TFidoAttr(0));
            TZazTime t;
            t.SetTime(2026, 12, 19, 8, 9, (unsigned)(10 + i));
            msg.Header.SetDateWritten(t);
            TFidoSubFields::SetLine(msg.SubFields.MsgId, ("2:999/1 5eed000" + std::to_string(i)).c_str());
            const std::string body = "Just for you " + std::to_string(i + 1) + "\r";
            msg.Text.PutBlock(body.data(), body.size());
            ASSERT_TRUE(pkt->WriteMessage(msg));
        }
        ASSERT_TRUE(set.ClosePacket(pkt));
    }
    ASSERT_EQ(Run("TOSS"), 0) << ReadFile(s.dir / "log/output");
    ASSERT_TRUE(ListDir(s.dir / "bad").empty()) << CrashLog();

    TMsgArea net(s.list, "NETMAIL");
    TMsgAreaLock lock(net);
    ASSERT_EQ(net.GetNumMessages(), 3) << CrashLog();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        TFidoMsg m(s.log);
        ASSERT_TRUE(net.ReadMessage(m, i));
        EXPECT_EQ(m.MsgNum, (unsigned long)i + 2);
        EXPECT_EQ(std::string(m.Header.subject), "Netmail " + std::to_string(i + 1));
        EXPECT_STREQ(m.Header.fromUserName, "Alice Sender");
        EXPECT_STREQ(m.Header.toUserName, "Crash Tester");
        EXPECT_EQ(m.Orig, TAddress(2, 999, 1, 0));
        EXPECT_EQ(m.Dest, TAddress(2, 999, 2, 0));
        EXPECT_EQ(std::string(TFidoSubFields::GetText(m.SubFields.MsgId)),
                  "2:999/1 5eed000" + std::to_string(i));
        char want[20];
        snprintf(want, sizeof want, "19 Dec 26  08:09:%02d", 10 + i);
        EXPECT_STREQ(m.Header.DateTime, want);
        EXPECT_EQ(!!(m.Attr & TFidoAttr::Private), i == 1);
        EXPECT_EQ(Body(m).rfind("Just for you " + std::to_string(i + 1) + "\r", 0), 0u) << Body(m);
    }
    // crashmail, like us, leaves 1.msg free.
    EXPECT_EQ(ReadFile(s.dir / "msg/netmail/3.msg").substr(72, 9), "Netmail 2");
}

TEST_F(SdmCrashmail, ScansNetmailWeWrote) {
    {
        TMsgArea net(s.list, "NETMAIL");
        TFidoMsg msg(s.log);
        for (int i = 0; i < 2; i++) {
            const std::string subject = "Outgoing " + std::to_string(i + 1);
            msg.CreateMessage(TAddress(2, 999, 2, 0), TAddress(2, 999, 5, 0), "Crash Tester", "Eve Far",
                              subject.c_str(), TFidoAttr::Local);
            const std::string body = "Written here " + std::to_string(i + 1) + "\r";
            msg.Text.PutBlock(body.data(), body.size());
            ASSERT_TRUE(net.WriteMessage(msg));
            EXPECT_EQ(msg.MsgNum, (unsigned long)i + 2);
        }
    }
    ASSERT_EQ(Run("SCAN"), 0) << ReadFile(s.dir / "log/output");

    // The packet for 2:999/5, read as a packet of ours.
    const std::string out = ReadFile(s.dir / "outb/03e70005.out");
    ASSERT_FALSE(out.empty()) << CrashLog();
    WriteFileBytes(s.dir / "pkt/00000001.pkt", out);
    TFidoPackets set(s.log, nullptr);
    set.SetReadDirectory((s.dir / "pkt").c_str());
    TFidoPacket pkt(s.log);
    ASSERT_TRUE(set.OpenFirstPacket(pkt));
    std::vector<std::string> subjects;
    TFidoMsg m(s.log);
    while (pkt.IsMessage() && pkt.ReadMessage(m)) {
        SCOPED_TRACE(m.Header.subject);
        subjects.push_back(m.Header.subject);
        EXPECT_STREQ(m.Header.fromUserName, "Crash Tester");
        EXPECT_STREQ(m.Header.toUserName, "Eve Far");
        EXPECT_EQ(m.Orig, TAddress(2, 999, 2, 0));
        EXPECT_EQ(m.Dest, TAddress(2, 999, 5, 0));
        EXPECT_EQ(std::string(TFidoSubFields::GetText(m.SubFields.MsgId)).rfind("2:999/2 ", 0), 0u);
        EXPECT_EQ(Body(m).rfind(std::string("Written here ") + m.Header.subject[9] + "\r", 0), 0u) << Body(m);
    }
    pkt.ClosePacket();
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Outgoing 1", "Outgoing 2"})) << CrashLog();

    // crashmail marked them sent in our files, and we read that.
    TMsgArea net(s.list, "NETMAIL");
    TMsgAreaLock lock(net);
    ASSERT_EQ(net.GetNumMessages(), 2);
    for (int i = 0; i < 2; i++) {
        TFidoMsg r(s.log);
        ASSERT_TRUE(net.ReadMessage(r, i));
        EXPECT_TRUE(r.Attr & TFidoAttr::Sent) << i;
    }
}

} // namespace
