// The scan against an independent tosser: a message written on our system is exported by "Scan",
// bundled with zip for the link, and tossed by crashmail into its own area; it is sent only once.
#include "support/tosstest.h"

#include "prof/compress.h"
#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tosstest;

namespace {

// Crashmail as 2:999/3, our downlink, in a short folder of its own (it keeps paths in short fields).
struct TCrash {
    TCrash() : dir("kzs", true) {
        T = dir.Path();
        for (const char* d : {"log", "inb", "outb", "tmp", "msg"})
            mkdir((T + "/" + d).c_str(), 0700);
        std::ofstream(T + "/crashmail.prefs")
            << "SYSOP \"Crash Tester\"\nLOGFILE \"" << T << "/log/crashmail.log\"\nLOGLEVEL 5\nSTATSFILE \""
            << T << "/log/stats\"\nDUPEFILE \"" << T << "/log/dupes\" 200\nDUPEMODE BAD\nLOOPMODE LOG\n"
            << "DEFAULTZONE 2\nINBOUND \"" << T << "/inb\"\nOUTBOUND \"" << T << "/outb\"\nPACKETDIR \"" << T
            << "/outb\"\nTEMPDIR \"" << T << "/tmp\"\nCREATEPKTDIR \"" << T
            << "/tmp\"\nFORCEINTL\nNOROUTE\nIMPORTSEENBY\n"
            << "PACKER \"ZIP\" \"/usr/bin/zip -qj %a %f\" \"/usr/bin/unzip -qjo %a\" \"PK\"\n"
            << "AKA 2:999/3\nDOMAIN \"fidonet\"\nNODE 2:999/2 \"\" \"\"\nMSG_HIGHWATER\n"
            << "NETMAIL \"NETMAIL\" 2:999/3 MSG \"" << T << "/msg/NETMAIL\"\n"
            << "AREA \"BAD\" 2:999/3 MSG \"" << T << "/msg/BAD\"\n"
            << "AREA \"TEST.ECHO\" 2:999/3 MSG \"" << T << "/msg/TESTECHO\"\nEXPORT 2:999/2\n";
    }
    int Toss() {
        return kaztest::RunPeer({"crashmail", "SETTINGS", T + "/crashmail.prefs", "TOSS"}, 60,
                                T + "/log/output", T);
    }
    // The stored messages of its echo, the high-water mark left out.
    std::vector<std::string> Stored() {
        std::vector<std::string> out;
        for (const std::string& n : Names(T + "/msg/TESTECHO"))
            if (n != "1.msg") out.push_back(kaztest::ReadFile(T + "/msg/TESTECHO/" + n));
        return out;
    }
    kaztest::TScratchDir dir;
    std::string T;
};

class ScanIt : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kaztest::HaveProgram("crashmail"))
            GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
        if (!kaztest::HaveProgram("zip")) GTEST_SKIP() << "zip is not installed (Debian package zip)";
        setup.UseBinkleyOutbound();
        setup.AddArchiver("ZIP", "/usr/bin/zip -q -j -m", "/usr/bin/unzip -o -qq", "PK\\03\\04");
        szcopy(setup.options.DefaultArchiver, "ZIP", sizeof setup.options.DefaultArchiver);
        setup.options.ScanEchoLog = 1;
        szcopy(setup.options.ScanEchoLogName, setup.Path("echotoss.log").c_str(),
               sizeof setup.options.ScanEchoLogName);
        setup.WriteOptions();
    }
    void WriteLocal(const char* subject, const char* body) {
        TCaptureLog quiet;
        TOpenAreas open(setup, quiet);
        TMsgArea area(open.list, "TEST.ECHO");
        TFidoMsg msg(quiet);
        msg.CreateMessage(Own, TAddress(2, 999, 0, 0), "Local Writer", "All", subject, TFidoAttr::Local);
        msg.Echomail = 1;
        msg.Text.PutBlock(body, (unsigned)strlen(body));
        ASSERT_TRUE(area.WriteMessage(msg));
    }
    // The bundles listed for the downlink, without their prefix.
    std::vector<std::string> Listed() {
        std::vector<std::string> out;
        std::ifstream f(setup.Path("bink") + "/03e70003.flo");
        for (std::string l; std::getline(f, l);)
            if (!l.empty()) out.push_back(l[0] == '^' || l[0] == '#' ? l.substr(1) : l);
        return out;
    }

    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
};

} // namespace

TEST_F(ScanIt, ALocalMessageReachesCrashmailOnceAndIsMarkedSent) {
    WriteLocal("Written on Kazorin", "Local body line\rSecond local line\r");
    std::ofstream(setup.Path("echotoss.log")) << "TEST.ECHO\n";
    TTossRun r(setup);
    r.tosser.SetJobs("Scan");
    ASSERT_TRUE(r.tosser.RunJobs()) << Joined(r.log);
    EXPECT_EQ(r.tosser.Count.EchoOut, 1u);
    EXPECT_EQ(kaztest::ReadFile(setup.Path("echotoss.log")), "");

    const auto bundles = Listed();
    ASSERT_EQ(bundles.size(), 1u) << Joined(r.log);
    EXPECT_EQ(kaztest::ReadFile(bundles[0]).substr(0, 4), std::string("PK\3\4"));
    TCrash B;
    std::ofstream(B.T + "/inb/" + bundles[0].substr(bundles[0].rfind('/') + 1), std::ios::binary)
        << kaztest::ReadFile(bundles[0]);
    ASSERT_EQ(B.Toss(), 0) << kaztest::ReadFile(B.T + "/log/crashmail.log");
    const auto stored = B.Stored();
    ASSERT_EQ(stored.size(), 1u) << kaztest::ReadFile(B.T + "/log/crashmail.log");
    const std::string& m = stored[0];
    EXPECT_NE(m.find("Written on Kazorin"), std::string::npos);
    EXPECT_NE(m.find("Local Writer"), std::string::npos);
    EXPECT_NE(m.find("Local body line\rSecond local line\r"), std::string::npos) << m;
    EXPECT_NE(m.find(" * Origin: Test system (2:999/2)"), std::string::npos) << m;
    EXPECT_NE(m.find("SEEN-BY: 999/1 2 3"), std::string::npos) << m;
    EXPECT_NE(m.find("\1PATH: 999/2"), std::string::npos) << m;
    EXPECT_TRUE(Names(B.T + "/msg/BAD").empty() ||
                Names(B.T + "/msg/BAD") == std::vector<std::string>{"1.msg"});

    // Marked sent in our base: the next scan, the area named again, exports nothing.
    TCaptureLog log;
    auto ours = setup.Message("TEST.ECHO", 0, log);
    ASSERT_TRUE(ours);
    EXPECT_TRUE(ours->Attr & TFidoAttr::Sent);
    unlink(setup.Path("bink/03e70003.flo").c_str());
    std::ofstream(setup.Path("echotoss.log")) << "TEST.ECHO\n";
    TTossRun again(setup);
    again.tosser.SetJobs("Scan");
    ASSERT_TRUE(again.tosser.RunJobs()) << Joined(again.log);
    EXPECT_EQ(again.tosser.Count.EchoOut, 0u);
    EXPECT_TRUE(Listed().empty());
}
