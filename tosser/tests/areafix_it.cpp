// AreaFix driven by netmail that crashwrite wrote: the packet is tossed, the netmail scan answers
// the request, msgarea.ini and nodes.ini change only for the right password.
#include "support/tosstest.h"

#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tosstest;

namespace {

const TAddress Fixer(2, 999, 4, 0);

bool IsLinked(TTossSetup& setup, const char* tag, const TAddress& node) {
    TCaptureLog quiet;
    TOpenAreas open(setup, quiet);
    TMsgAreaData a;
    return open.list.LoadArea(a, tag) && a.Nodes.Find(TAddressX(node)) != TAddressList::NotFound;
}

} // namespace

TEST(AreaFixIt, RequestsWrittenByCrashwriteAreAnswered) {
    if (!kaztest::HaveProgram("crashwrite"))
        GTEST_SKIP() << "crashwrite is not installed (Debian package crashmail)";
    kaztest::TPrivateRunDirectory run;
    struct {
        const char* subject;
        bool accepted;
    } cases[] = {{"FixPw", true}, {"WrongPw", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.subject);
        TTossSetup setup;
        {
            TProfileFullPath ini(setup.Path("ini").c_str());
            TNodeProfile nodes(ini);
            TNodeOptions n{};
            szcopy(n.tag, "2:999/4", sizeof n.tag);
            szcopy(n.name, "Fixer node", sizeof n.name);
            szcopy(n.AreaFixPassword, "FIXPW", sizeof n.AreaFixPassword);
            szcopy(n.PacketPassword, "OLDPKT", sizeof n.PacketPassword);
            n.CheckPassword = 1;
            nodes.WriteData(n);
        }
        const std::string text = setup.Path("request.txt");
        std::ofstream(text) << "+TEST.ECHO\n%Query\n%PktPwd newpw\n";
        ASSERT_EQ(kaztest::RunPeer({"crashwrite", "DIR", setup.Path("in"), "FROMNAME", "Fix Sysop",
                                    "FROMADDR", "2:999/4", "TONAME", "AreaFix", "TOADDR", "2:999/2",
                                    "SUBJECT", c.subject, "TEXT", text, "PASSWORD", "OLDPKT"},
                                   30, setup.Path("crashwrite.out"), setup.root.Path()),
                  0);

        TTossRun r(setup);
        ASSERT_TRUE(r.Toss());
        EXPECT_EQ(r.tosser.Count.PacketsTossed, 1u) << "the packet password was checked and right";
        r.tosser.SetJobs("ScanNet");
        ASSERT_TRUE(r.tosser.RunJobs());

        EXPECT_EQ(IsLinked(setup, "TEST.ECHO", Fixer), c.accepted);
        EXPECT_TRUE(IsLinked(setup, "TEST.ECHO", Uplink));
        TProfileFullPath ini(setup.Path("ini").c_str());
        TNodeProfile nodes(ini);
        TNodeOptions n{};
        nodes.GetData(n, "2:999/4");
        EXPECT_STREQ(n.PacketPassword, c.accepted ? "newpw" : "OLDPKT");

        // Only the reply is left in the netmail area; it waits there for the outbound.
        TCaptureLog log;
        auto reply = setup.Message("Netmail", 0, log);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(setup.Message("Netmail", 1, log)) << "the request was removed";
        EXPECT_STREQ(reply->Header.fromUserName, "AreaFix");
        EXPECT_STREQ(reply->Header.toUserName, "Fix Sysop");
        EXPECT_EQ(reply->Dest, Fixer);
        EXPECT_EQ(reply->Orig, Own);
        EXPECT_TRUE(reply->Attr & TFidoAttr::Direct);
        const std::string subject = reply->Header.subject;
        EXPECT_EQ(
            subject.rfind(c.accepted ? "Re: Message to AreaFix dated " : "*** Re: Message to AreaFix", 0), 0u)
            << subject;
        const std::string body(reply->GetTextStart(), reply->GetTextLength());
        EXPECT_EQ(body.find("newpw"), std::string::npos) << body;
        EXPECT_EQ(body.find("WrongPw"), std::string::npos) << body;
        if (c.accepted) {
            for (const char* part : {"=== Command: +TEST.ECHO ===", "Link area(s): TEST.ECHO\r   TEST.ECHO\r",
                                     "=== Command: %Query ===", "Areas linked:\r",
                                     "=== Command: %PktPwd ******** ===", "Packet password set: ********\r"})
                EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
        } else {
            EXPECT_NE(body.find("*** Wrong AreaFix password! ***"), std::string::npos) << body;
            EXPECT_EQ(body.find("=== Command:"), std::string::npos) << body;
        }
    }
}

namespace {

// The .pkt files below a folder, at any depth.
void FindPackets(const std::string& dir, std::vector<std::string>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            FindPackets(path, out);
        else if (name.size() > 4 && !strcasecmp(name.c_str() + name.size() - 4, ".pkt"))
            out.push_back(path);
    }
    closedir(d);
}

} // namespace

// A rescan goes into a packet for the requesting node that an independent tosser, set up as that
// node, takes with its password and stores in its own area.
TEST(AreaFixIt, RescannedEchomailIsTossedByCrashmail) {
    if (!kaztest::HaveProgram("crashmail") || !kaztest::HaveProgram("crashwrite"))
        GTEST_SKIP() << "crashmail and crashwrite are not installed (Debian package crashmail)";
    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TNodeProfile nodes(ini);
        TNodeOptions n{};
        szcopy(n.tag, "2:999/4", sizeof n.tag);
        szcopy(n.AreaFixPassword, "FIXPW", sizeof n.AreaFixPassword);
        szcopy(n.PacketPassword, "PKT4", sizeof n.PacketPassword);
        n.okRescan = 1;
        nodes.WriteData(n);
    }
    {
        TPacketMaker maker(setup.Path("in"));
        for (int i = 0; i < 3; i++)
            maker.Echo("TEST.ECHO", ("Echo " + std::to_string(i)).c_str(), "Text of the echo\r");
        maker.Close();
    }
    TTossRun first(setup);
    ASSERT_TRUE(first.Toss());
    // What went to the area's own links is not what this test looks for.
    std::vector<std::string> before;
    FindPackets(setup.root.Path(), before);
    for (const std::string& p : before)
        unlink(p.c_str());

    const std::string text = setup.Path("request.txt");
    std::ofstream(text) << "%Rescan\n+TEST.ECHO\n";
    ASSERT_EQ(kaztest::RunPeer({"crashwrite", "DIR", setup.Path("in"), "FROMNAME", "Fix Sysop", "FROMADDR",
                                "2:999/4", "TONAME", "AreaFix", "TOADDR", "2:999/2", "SUBJECT", "FixPw",
                                "TEXT", text},
                               30, setup.Path("crashwrite.out"), setup.root.Path()),
              0);
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    r.tosser.SetJobs("ScanNet");
    ASSERT_TRUE(r.tosser.RunJobs());

    kaztest::TScratchDir peer{"kzf", true}; // crashmail keeps paths in short fields
    const std::string T = peer.Path();
    for (const char* d : {"log", "inb", "outb", "tmp", "msg"})
        mkdir((peer / d).c_str(), 0700);
    std::ofstream(peer / "crashmail.prefs")
        << "SYSOP \"Fix Sysop\"\nLOGFILE \"" << T << "/log/crashmail.log\"\nLOGLEVEL 5\nSTATSFILE \"" << T
        << "/log/stats\"\nDUPEFILE \"" << T << "/log/dupes\" 200\nDUPEMODE BAD\nLOOPMODE LOG\nDEFAULTZONE 2\n"
        << "INBOUND \"" << T << "/inb\"\nOUTBOUND \"" << T << "/outb\"\nPACKETDIR \"" << T
        << "/outb\"\nTEMPDIR \"" << T << "/tmp\"\nCREATEPKTDIR \"" << T
        << "/tmp\"\nFORCEINTL\nNOROUTE\nAKA 2:999/4\nDOMAIN \"fidonet\"\n"
        << "NODE 2:999/2 \"\" \"PKT4\"\nMSG_HIGHWATER\nNETMAIL \"NETMAIL\" 2:999/4 MSG \"" << T
        << "/msg/NETMAIL\"\nAREA \"BAD\" 2:999/4 MSG \"" << T
        << "/msg/BAD\"\nAREA \"TEST.ECHO\" 2:999/4 MSG \"" << T << "/msg/TESTECHO\"\nEXPORT 2:999/2\n";

    std::vector<std::string> packets;
    FindPackets(setup.root.Path(), packets);
    int n = 0;
    TCaptureLog log;
    for (const std::string& p : packets) {
        TFidoPacket pkt(log);
        if (!pkt.OpenPacket(p.c_str())) continue;
        const TAddress to = pkt.Header.Key.To;
        pkt.ClosePacket();
        if (to != Fixer) continue;
        char name[20];
        snprintf(name, sizeof name, "%08x.pkt", 0xa0000000u + n++);
        std::ifstream in(p, std::ios::binary);
        std::ofstream(peer / ("inb/" + std::string(name)), std::ios::binary) << in.rdbuf();
    }
    ASSERT_EQ(n, 1) << "one packet for the node";
    ASSERT_EQ(
        kaztest::RunPeer({"crashmail", "SETTINGS", T + "/crashmail.prefs", "TOSS"}, 60, T + "/log/output", T),
        0);
    int stored = 0, bad = 0;
    for (const char* area : {"TESTECHO", "BAD"}) {
        if (DIR* d = opendir((peer / ("msg/" + std::string(area))).c_str())) {
            while (const dirent* e = readdir(d))
                if (strstr(e->d_name, ".msg") && strcmp(e->d_name, "1.msg"))
                    (area[0] == 'B' ? bad : stored)++;
            closedir(d);
        }
    }
    EXPECT_EQ(stored, 3) << kaztest::ReadFile(T + "/log/crashmail.log");
    EXPECT_EQ(bad, 0) << kaztest::ReadFile(T + "/log/crashmail.log");
}
