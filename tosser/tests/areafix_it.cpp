// AreaFix driven by netmail that crashwrite wrote: the packet is tossed, the netmail scan answers
// the request, msgarea.ini and nodes.ini change only for the right password.
#include "support/tosstest.h"

#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace tosstest;

namespace {

const TAddress Fixer(2, 999, 4, 0);

bool IsLinked(TTossSetup& setup, const char* tag, const TAddress& node) {
    TCaptureLog quiet;
    TProfileFullPath ini(setup.Path("ini").c_str());
    TMailerProfile mailer(ini);
    TJamProfile areas(quiet, ini);
    TNodeProfile nodes(ini);
    TMsgAreaList list(quiet, mailer, areas, nodes);
    list.ReadAreaTags();
    TMsgAreaData a;
    return list.LoadArea(a, tag) && a.Nodes.Find(TAddressX(node)) != TAddressList::NotFound;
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
