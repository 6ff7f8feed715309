// Interoperation with an independent tosser: packets we write are tossed by crashmail into its
// *.MSG areas, and packets written by crashwrite (and forwarded by crashmail) are read by us.
#include "fido/packet.h"

#include "support/fidotest.h"
#include "tools/testkit/peer.h"
#include "util/file.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class TPassword : public TFidoPacketNodes {
public:
    int GetPacketOptions(const TAddress&, char* password, unsigned size) override {
        snprintf(password, size, "SECRET");
        return 0;
    }
};

std::string Lines(const TKludge& kind) {
    std::string out;
    TKludgeLines walk(kind);
    while (const char* l = walk.GetNext())
        out += std::string(out.empty() ? "" : "|") + l;
    return out;
}

std::string Body(const TFidoMsg& m) {
    return std::string(m.GetTextStart(), m.GetTextLength());
}

class CrashmailTest : public ::testing::Test {
protected:
    TCaptureLog log;
    TScratchDir dir{"kzc", true}; // crashmail keeps paths in short fields
    std::string T;

    void SetUp() override {
        if (!kaztest::HaveProgram("crashmail") || !kaztest::HaveProgram("crashwrite"))
            GTEST_SKIP() << "crashmail and crashwrite are not installed (Debian package crashmail)";
        T = dir.Path();
        for (const char* d : {"log", "inb", "outb", "tmp", "msg", "pktin", "qqq"})
            mkdir((dir / d).c_str(), 0700);
        WriteFileBytes(dir / "crashmail.prefs", Prefs());
    }

    std::string Prefs() const {
        return "SYSOP \"Crash Tester\"\n"
               "LOGFILE \"" +
               T +
               "/log/crashmail.log\"\nLOGLEVEL 5\n"
               "STATSFILE \"" +
               T + "/log/stats\"\nDUPEFILE \"" + T +
               "/log/dupes\" 200\n"
               "DUPEMODE BAD\nLOOPMODE LOG\nDEFAULTZONE 2\n"
               "INBOUND \"" +
               T + "/inb\"\nOUTBOUND \"" + T + "/outb\"\nPACKETDIR \"" + T +
               "/outb\"\n"
               "TEMPDIR \"" +
               T + "/tmp\"\nCREATEPKTDIR \"" + T +
               "/tmp\"\n"
               "FORCEINTL\nNOROUTE\nIMPORTSEENBY\nAKA 2:999/2\nDOMAIN \"fidonet\"\n"
               "NODE 2:999/1 \"\" \"SECRET\"\nNODE 2:999/3 \"\" \"\"\nMSG_HIGHWATER\n"
               "NETMAIL \"NETMAIL\" 2:999/2 MSG \"" +
               T +
               "/msg/NETMAIL\"\n"
               "AREA \"BAD\" 2:999/2 MSG \"" +
               T +
               "/msg/BAD\"\n"
               "AREA \"TEST.ECHO\" 2:999/2 MSG \"" +
               T +
               "/msg/TESTECHO\"\nEXPORT 2:999/1 2:999/3\n"
               "AREA \"SECOND.ECHO\" 2:999/2 MSG \"" +
               T + "/msg/SECOND\"\nEXPORT 2:999/1 2:999/3\n";
    }

    int Toss() {
        return kaztest::RunPeer({"crashmail", "SETTINGS", T + "/crashmail.prefs", "TOSS"}, 60,
                                T + "/log/output", T);
    }

    // The messages of a *.MSG folder, by number (the high-water mark 1.msg left out).
    std::vector<std::unique_ptr<TFidoMsg>> ReadArea(const std::string& area) {
        std::vector<std::unique_ptr<TFidoMsg>> msgs;
        for (const std::string& name : ListDir(dir / ("msg/" + area))) {
            if (name == "1.msg") continue;
            TFileBuffer file((dir / ("msg/" + area + "/" + name)).c_str(), 4096, TMemBuffer::Binary);
            if (!file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0)) continue;
            auto m = std::make_unique<TFidoMsg>(log);
            if (m->ReadMessage(file, TAddress(2, 0, 0, 0))) msgs.push_back(std::move(m));
        }
        return msgs;
    }

    // Every message of the packets in outb, for the link the tosser forwarded to.
    std::vector<std::unique_ptr<TFidoMsg>> ReadOutbound(TFidoPacketKey& key) {
        std::vector<std::unique_ptr<TFidoMsg>> msgs;
        TFidoPackets set(log, nullptr);
        set.SetReadDirectory((dir / "outb").c_str());
        TFidoPacket pkt(log);
        for (bool ok = set.OpenFirstPacket(pkt); ok; ok = set.OpenNextPacket(pkt)) {
            key = pkt.Header.Key;
            for (;;) {
                auto m = std::make_unique<TFidoMsg>(log);
                if (!pkt.IsMessage() || !pkt.ReadMessage(*m)) break;
                msgs.push_back(std::move(m));
            }
            pkt.ClosePacket();
        }
        return msgs;
    }
};

TEST_F(CrashmailTest, TossesOurPackets) {
    TPassword nodes;
    const TAddress own(2, 999, 1, 0), link(2, 999, 2, 0);
    {
        TFidoPacketsWrite set(log, &nodes);
        set.SetPktDirectory((dir / "inb").c_str(), (dir / "qqq").c_str());
        TFidoPacketWrite* pkt = set.CreatePacket(own, link);
        ASSERT_TRUE(pkt);
        TFidoMsg msg(log);
        struct {
            const char* area;
            const char* subject;
            const char* text;
        } echoes[] = {{"TEST.ECHO", "First echo", "Hello in the test echo\rSecond line\r"},
                      {"SECOND.ECHO", "Second echo", "Hello in the second echo\r"}};
        for (auto& e : echoes) {
            msg.CreateMessage(own, TAddress(2, 999, 0, 0), "Alice Sender", "All", e.subject,
                              TFidoAttr::Local);
            TFidoSubFields::SetLine(msg.SubFields.AreaLine, e.area);
            msg.Echomail = 1;
            msg.SubFields.SetTid();
            msg.SubFields.SetTear(nullptr);
            msg.SubFields.SetOrigin("Kazorin test system", own);
            msg.Text.PutBlock(e.text, strlen(e.text));
            msg.SetSeenPathKludges(own, link);
            ASSERT_TRUE(pkt->WriteMessage(msg));
        }
        // A netmail from a point in another zone to the tosser's sysop.
        msg.CreateMessage(TAddress(1, 100, 200, 5), TAddress(2, 999, 2, 0), "Pointy Sender", "Crash Tester",
                          "Netmail from a point", TFidoAttr::Private);
        msg.Text.PutBlock("Across the zones\r", 17);
        ASSERT_TRUE(pkt->WriteMessage(msg));
        ASSERT_TRUE(set.ClosePacket(pkt));
    }
    ASSERT_EQ(ListDir(dir / "inb").size(), 1u);
    ASSERT_EQ(Toss(), 0) << ReadFile(dir / "log/output");
    const std::string cmLog = ReadFile(dir / "log/crashmail.log");
    EXPECT_TRUE(ListDir(dir / "inb").empty()) << "bad packet left behind: " << cmLog;
    EXPECT_EQ(cmLog.find("Bad messages:      0"), cmLog.find("Bad messages:")) << cmLog;
    EXPECT_TRUE(ReadArea("BAD").empty()) << cmLog;

    struct {
        const char* folder;
        const char* subject;
        const char* text;
    } areas[] = {{"TESTECHO", "First echo", "Hello in the test echo\rSecond line\r"},
                 {"SECOND", "Second echo", "Hello in the second echo\r"}};
    for (auto& a : areas) {
        auto msgs = ReadArea(a.folder);
        ASSERT_EQ(msgs.size(), 1u) << a.folder << cmLog;
        TFidoMsg& m = *msgs[0];
        EXPECT_STREQ(m.Header.fromUserName, "Alice Sender");
        EXPECT_STREQ(m.Header.toUserName, "All");
        EXPECT_STREQ(m.Header.subject, a.subject);
        EXPECT_EQ(Body(m).substr(0, strlen(a.text)), a.text);
        EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.Origin), "Kazorin test system (2:999/1)");
        EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.Tear), "Kazorin 0.400");
        EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.Tid), "Kazorin 0.400");
        EXPECT_EQ(std::string(TFidoSubFields::GetText(m.SubFields.MsgId)).rfind("2:999/1 ", 0), 0u);
        EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.Chrs), "IBMPC 2"); // the standard charset form
        // Our SEEN-BY and PATH, with the tosser's own additions.
        EXPECT_EQ(Lines(m.SubFields.SeenBy), "999/1 2 3");
        EXPECT_EQ(Lines(m.SubFields.Path), "999/1 2");
    }

    auto net = ReadArea("NETMAIL");
    ASSERT_EQ(net.size(), 1u) << cmLog;
    TFidoMsg& n = *net[0];
    EXPECT_STREQ(n.Header.fromUserName, "Pointy Sender");
    EXPECT_STREQ(n.Header.subject, "Netmail from a point");
    EXPECT_EQ(Lines(n.SubFields.Intl), "2:999/2 1:100/200");
    EXPECT_EQ(Lines(n.SubFields.Fmpt), "5");
    EXPECT_EQ(n.SubFields.Topt.GetLineCount(), 0);
    EXPECT_EQ(n.Orig, TAddress(1, 100, 200, 5));
    EXPECT_EQ(n.Dest, TAddress(2, 999, 2, 0));
    EXPECT_EQ(Body(n).substr(0, 17), "Across the zones\r");
    EXPECT_TRUE(n.Attr & TFidoAttr::Private);

    // The echomail it forwarded to its other link reads back whole.
    TFidoPacketKey key;
    auto fwd = ReadOutbound(key);
    ASSERT_EQ(fwd.size(), 2u);
    EXPECT_EQ(key.From, TAddress(2, 999, 2, 0));
    EXPECT_EQ(key.To, TAddress(2, 999, 3, 0));
    EXPECT_EQ(Lines(fwd[0]->SubFields.SeenBy), "999/1 2 3");
    EXPECT_EQ(fwd[0]->Imp->PathIn.GetItemsInContainer(), 2);
}

TEST_F(CrashmailTest, ABareTearLineLeavesOnce) {
    // Posts ending in "---" and the origin, as newsreaders write them: ours gets the tosser's tear in
    // place of the empty one, a forwarded one keeps its "---"; crashmail stores one tear line each.
    TPassword nodes;
    const TAddress own(2, 999, 1, 0), link(2, 999, 2, 0);
    const struct {
        const char* area;
        bool ownTear;
        const char* tear;
    } posts[] = {{"TEST.ECHO", true, "--- Kazorin 0.400\r"}, {"SECOND.ECHO", false, "---\r"}};
    {
        TFidoPacketsWrite set(log, &nodes);
        set.SetPktDirectory((dir / "inb").c_str(), (dir / "qqq").c_str());
        TFidoPacketWrite* pkt = set.CreatePacket(own, link);
        ASSERT_TRUE(pkt);
        for (const auto& p : posts) {
            TFidoMsg msg(log);
            msg.CreateMessage(own, TAddress(2, 999, 0, 0), "Reader User", "All", p.area, TFidoAttr::Local);
            const std::string text =
                std::string("AREA:") + p.area + "\rHello\r\r---\r * Origin: Reader (2:999/1)\r";
            TLongBuffer in(text.size() + 1, 100);
            in.PutBlock(text.data(), text.size());
            in.PutBlock("", 1);
            msg.ReadMessageText(in);
            msg.Echomail = 1;
            if (p.ownTear && !TFidoSubFields::GetText(msg.SubFields.Tear)[0]) msg.SubFields.SetTear(nullptr);
            msg.SetSeenPathKludges(own, link);
            ASSERT_TRUE(pkt->WriteMessage(msg));
        }
        ASSERT_TRUE(set.ClosePacket(pkt));
    }
    ASSERT_EQ(Toss(), 0) << ReadFile(dir / "log/output");
    const std::string cmLog = ReadFile(dir / "log/crashmail.log");
    for (const auto& p : posts) {
        SCOPED_TRACE(p.area);
        const std::string folder = std::string(p.area) == "TEST.ECHO" ? "TESTECHO" : "SECOND";
        std::string stored;
        for (const std::string& name : ListDir(dir / ("msg/" + folder)))
            if (name != "1.msg") stored = ReadFile(dir / ("msg/" + folder + "/" + name));
        ASSERT_GT(stored.size(), 190u) << cmLog;
        const std::string text = stored.substr(190);
        size_t tears = 0;
        for (size_t at = 0; (at = text.find("\r---", at)) != std::string::npos; ++at)
            ++tears;
        EXPECT_EQ(tears, 1u) << text;
        EXPECT_NE(text.find(std::string("Hello\r\r") + p.tear + " * Origin: Reader (2:999/1)\r"),
                  std::string::npos)
            << text;
    }
}

TEST_F(CrashmailTest, ReadsPacketsOfCrashwrite) {
    WriteFileBytes(dir / "t.txt", "Hello there\nSecond line\n");
    ASSERT_EQ(kaztest::RunPeer({"crashwrite",   "DIR",      T + "/pktin", "FROMNAME", "Alice",    "FROMADDR",
                                "2:999/1",      "TONAME",   "All",        "TOADDR",   "2:999/2",  "SUBJECT",
                                "Echo subject", "AREA",     "TEST.ECHO",  "ORIGIN",   "Far away", "TEXT",
                                "t.txt",        "PASSWORD", "SECRET"},
                               60, T + "/log/output", T),
              0);
    ASSERT_EQ(kaztest::RunPeer({"crashwrite", "DIR", T + "/pktin", "FROMNAME", "Bob", "FROMADDR", "2:999/1",
                                "TONAME", "Crash Tester", "TOADDR", "2:999/2", "SUBJECT", "Net subject",
                                "TEXT", "t.txt", "PASSWORD", "SECRET"},
                               60, T + "/log/output", T),
              0);
    auto names = ListDir(dir / "pktin");
    ASSERT_EQ(names.size(), 2u);

    // Read as crashwrite wrote them.
    int echoes = 0, netmails = 0;
    for (const std::string& name : names) {
        TFidoPacket pkt(log);
        ASSERT_TRUE(pkt.OpenPacket((dir / ("pktin/" + name)).c_str()));
        EXPECT_EQ(pkt.Header.Key.Type, PktType2Plus);
        EXPECT_EQ(pkt.Header.Key.From, TAddress(2, 999, 1, 0));
        EXPECT_EQ(pkt.Header.Key.To, TAddress(2, 999, 2, 0));
        EXPECT_STREQ(pkt.Header.Key.Password, "SECRET");
        TFidoMsg m(log);
        ASSERT_TRUE(pkt.ReadMessage(m));
        EXPECT_EQ(m.Orig, TAddress(2, 999, 1, 0));
        EXPECT_EQ(m.Dest, TAddress(2, 999, 2, 0));
        EXPECT_EQ(Body(m).substr(0, 24), "Hello there\rSecond line\r");
        if (m.Echomail) {
            echoes++;
            EXPECT_STREQ(m.Header.fromUserName, "Alice");
            EXPECT_STREQ(m.Header.toUserName, "All");
            EXPECT_STREQ(m.Header.subject, "Echo subject");
            EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.AreaLine), "TEST.ECHO");
            EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.Origin), "Far away (2:999/1.0)");
            EXPECT_EQ(std::string(TFidoSubFields::GetText(m.SubFields.Tear)).rfind("CrashWrite", 0), 0u);
        } else {
            netmails++;
            EXPECT_STREQ(m.Header.fromUserName, "Bob");
            EXPECT_STREQ(m.Header.subject, "Net subject");
        }
        EXPECT_NE(m.Header.DateTime[0], 0);
        EXPECT_FALSE(pkt.IsMessage());
    }
    EXPECT_EQ(echoes, 1);
    EXPECT_EQ(netmails, 1);

    // Tossed and forwarded by crashmail.
    for (const std::string& name : names)
        rename((dir / ("pktin/" + name)).c_str(), (dir / ("inb/" + name)).c_str());
    ASSERT_EQ(Toss(), 0) << ReadFile(dir / "log/output");
    TFidoPacketKey key;
    auto fwd = ReadOutbound(key);
    ASSERT_EQ(fwd.size(), 1u) << ReadFile(dir / "log/crashmail.log");
    TFidoMsg& m = *fwd[0];
    EXPECT_EQ(key.From, TAddress(2, 999, 2, 0));
    EXPECT_EQ(key.To, TAddress(2, 999, 3, 0));
    EXPECT_STREQ(m.Header.fromUserName, "Alice");
    EXPECT_STREQ(m.Header.toUserName, "All");
    EXPECT_STREQ(m.Header.subject, "Echo subject");
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.AreaLine), "TEST.ECHO");
    EXPECT_EQ(std::string(TFidoSubFields::GetText(m.SubFields.MsgId)).rfind("2:999/1.0 ", 0), 0u);
    EXPECT_EQ(m.Orig, TAddress(2, 999, 2, 0)); // forwarded echomail comes from the forwarding system
    EXPECT_EQ(m.Dest, TAddress(2, 999, 3, 0));
    EXPECT_EQ(Body(m).substr(0, 24), "Hello there\rSecond line\r");
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.Origin), "Far away (2:999/1.0)");
    EXPECT_EQ(Lines(m.SubFields.SeenBy), "999/1 2 3");
    EXPECT_EQ(Lines(m.SubFields.Path), "999/2");
    ASSERT_EQ(m.Imp->SeenByIn.GetItemsInContainer(), 3);
    EXPECT_EQ(m.Imp->SeenByIn.GetItem(2), TAddress(2, 999, 3, 0));
    ASSERT_EQ(m.Imp->PathIn.GetItemsInContainer(), 1);
    EXPECT_EQ(m.Imp->PathIn.GetItem(0), TAddress(2, 999, 2, 0));

    auto net = ReadArea("NETMAIL");
    ASSERT_EQ(net.size(), 1u);
    EXPECT_STREQ(net[0]->Header.fromUserName, "Bob");
}

} // namespace
