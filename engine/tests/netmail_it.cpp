// Netmail of the netmail area packed at send time and tossed by an independent tosser: crashmail,
// set up as the node we send to, takes the packet with its password and stores every message in
// its netmail area, none as bad.
#include "engine/fidoout.h"
#include "engine/tests/support/queuetest.h"
#include "tools/testkit/peer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
namespace fs = std::filesystem;
using kaztest::ReadFile;
using kaztest::TQueueFixture;
using kaztest::WriteText;

TEST(NetmailPeers, CrashmailTossesThePacketWePacked) {
    if (!kaztest::HaveProgram("crashmail"))
        GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
    TQueueFixture fx(false);
    // crashmail overflows a buffer of its own on long paths.
    kaztest::TScratchDir peer("kzc", true);
    const std::string t = peer.Path();
    for (const char* sub : {"log", "inb", "outb", "tmp", "msg/NETMAIL", "msg/BAD"})
        fs::create_directories(t + "/" + sub);
    WriteText(t + "/crashmail.prefs",
              "SYSOP \"Bob\"\nLOGFILE \"" + t + "/log/crashmail.log\"\nLOGLEVEL 5\nSTATSFILE \"" + t +
                  "/log/stats\"\nDUPEFILE \"" + t + "/log/dupes\" 200\nDUPEMODE BAD\nLOOPMODE LOG\n" +
                  "DEFAULTZONE 2\nINBOUND \"" + t + "/inb\"\nOUTBOUND \"" + t + "/outb\"\nPACKETDIR \"" + t +
                  "/outb\"\nTEMPDIR \"" + t + "/tmp\"\nCREATEPKTDIR \"" + t +
                  "/tmp\"\nFORCEINTL\nNOROUTE\nAKA 2:999/1\nDOMAIN \"fidonet\"\n" +
                  "NODE 2:999/2 \"\" \"SECRET\"\nMSG_HIGHWATER\nNETMAIL \"NETMAIL\" 2:999/1 MSG \"" + t +
                  "/msg/NETMAIL\"\nAREA \"BAD\" 2:999/1 MSG \"" + t + "/msg/BAD\"\n");

    TZazData* z = TZazData::GetZazData();
    TOutboundSetOptions o{};
    o.ScanFrontDoor = 1;
    z->mailer.WriteData(o);
    TMsgBaseOptions b{};
    szcopy(b.tag, "NETJAM", sizeof b.tag);
    b.Format = 3;
    b.Type = 4;
    szcopy(b.BaseName, (fx.root + "/msg").c_str(), sizeof b.BaseName);
    z->jam.WriteData(b);
    TMsgAreaOptions a{};
    szcopy(a.tag, "NETMAIL", sizeof a.tag);
    szcopy(a.BaseTag, "NETJAM", sizeof a.BaseTag);
    szcopy(a.FileName, "netmail", sizeof a.FileName);
    z->jam.WriteData(a);
    fs::create_directories(fx.root + "/msg");
    TNodeOptions n{};
    szcopy(n.tag, "2:999/1", sizeof n.tag);
    szcopy(n.PacketPassword, "SECRET", sizeof n.PacketPassword);
    z->node.WriteData(n);
    TRouteOptions r{};
    szcopy(r.Tag, "UP", sizeof r.Tag);
    r.Enabled = 1;
    szcopy(r.To, "2:999/1", sizeof r.To);
    szcopy(r.Filter, "2:999/1", sizeof r.Filter);
    z->route.WriteData(r);

    TOutbound& q = fx.Start();
    TFidoOutbound& fido = q.GetFidoOutbound();
    fido.Initialize();
    ASSERT_TRUE(fido.GetArea().Create(0));
    fido.GetArea().Close();
    struct {
        const char* subject;
        const char* body;
        uint32_t attr;
    } const mails[] = {
        {"Crash netmail", "Hello Bob\rSecond line\r", TFidoAttr::Crash},
        {"Routed netmail", "Along the route\r", 0},
        {"Kill when sent", "Gone after the session\r", TFidoAttr::KillSent},
    };
    for (auto& m : mails) {
        TFidoMsg msg(TLogWrite::GetNoLog());
        msg.CreateMessage(TAddress(2, 999, 2), TAddress(2, 999, 1), "Alice Sender", "Bob", m.subject,
                          TFidoAttr::Local | TFidoAttr::Private | m.attr);
        msg.Text.PutBlock(m.body, strlen(m.body));
        ASSERT_TRUE(q.WriteNetmailMessage(msg));
    }
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->Files.size(), 1u) << "mail without a flavour rides along with the crash mail";
    for (TQueueFile* f : e->Files) {
        TSendFiles list(TLogWrite::GetNoLog());
        ASSERT_TRUE(q.GetSendFiles(*f, list, 0));
        ASSERT_EQ(list.GetN(), 1);
        // The packet arrives in the peer's inbound under the name it was sent with.
        fs::copy_file(list.GetFile(0).LocalPath,
                      t + "/inb/" + fs::path(list.GetFile(0).LocalPath).filename().string());
        q.NoteFileSent(*f, list.GetFile(0), TMailSessionDoor::FileSent);
        q.AllFilesSent(*f, 1);
    }
    const std::string out = t + "/log/output";
    ASSERT_EQ(kaztest::RunPeer({"crashmail", "SETTINGS", t + "/crashmail.prefs", "TOSS"}, 90, out, t), 0)
        << ReadFile(out);
    const std::string cmLog = ReadFile(t + "/log/crashmail.log");
    EXPECT_TRUE(fs::is_empty(t + "/inb")) << "a packet left behind: " << cmLog;
    EXPECT_TRUE(fs::is_empty(t + "/msg/BAD")) << cmLog;
    EXPECT_EQ(cmLog.find("Bad messages:      0"), cmLog.find("Bad messages:")) << cmLog;
    std::set<std::string> subjects;
    for (auto& entry : fs::directory_iterator(t + "/msg/NETMAIL")) {
        if (entry.path().filename() == "1.msg") continue;
        TFileBuffer file(entry.path().c_str(), 4096, TMemBuffer::Binary);
        ASSERT_TRUE(file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0));
        TFidoMsg m(TLogWrite::GetNoLog());
        ASSERT_TRUE(m.ReadMessage(file, TAddress(2, 0, 0, 0)));
        subjects.insert(m.Header.subject);
        EXPECT_EQ(m.Orig, TAddress(2, 999, 2));
        EXPECT_EQ(m.Dest, TAddress(2, 999, 1));
    }
    EXPECT_EQ(subjects, (std::set<std::string>{"Crash netmail", "Routed netmail", "Kill when sent"}))
        << cmLog;
}

} // namespace
