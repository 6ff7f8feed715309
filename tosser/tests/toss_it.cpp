// The tosser against the outside: packets written by crashwrite, and a tosser killed with SIGKILL
// at random moments of a long toss, which must leave every message in its area exactly once.
#include "support/tosstest.h"

#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"
#include "tosser/driver.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tosstest;

namespace {

class TossIt : public ::testing::Test {
protected:
    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
};

} // namespace

TEST_F(TossIt, PacketsOfCrashwriteAreTossed) {
    if (!kaztest::HaveProgram("crashwrite"))
        GTEST_SKIP() << "crashwrite is not installed (Debian package crashmail)";
    const std::string text = setup.Path("t.txt");
    std::ofstream(text) << "Hello from crashwrite\nSecond line\n";
    struct {
        const char* area;
        const char* subject;
    } msgs[] = {{"TEST.ECHO", "Echo from crashwrite"}, {nullptr, "Netmail from crashwrite"}};
    for (auto& m : msgs) {
        std::vector<std::string> args = {"crashwrite", "DIR",      setup.Path("in"), "FROMNAME",
                                         "Alice",      "FROMADDR", "2:999/1",        "TONAME",
                                         "Test Sysop", "TOADDR",   "2:999/2",        "SUBJECT",
                                         m.subject,    "ORIGIN",   "Crash origin",   "TEXT",
                                         text,         "PASSWORD", "SECRET"};
        if (m.area) {
            args.push_back("AREA");
            args.push_back(m.area);
        }
        ASSERT_EQ(kaztest::RunPeer(args, 30, setup.Path("crashwrite.out"), setup.root.Path()), 0);
    }
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"Echo from crashwrite"});
    EXPECT_EQ(setup.Subjects("Netmail"), std::vector<std::string>{"Netmail from crashwrite"});
    TCaptureLog log;
    auto echo = setup.Message("TEST.ECHO", 0, log);
    ASSERT_TRUE(echo);
    const std::string body(echo->GetTextStart(), echo->GetTextLength());
    EXPECT_NE(body.find("Hello from crashwrite"), std::string::npos) << body;
    EXPECT_STREQ(echo->Header.fromUserName, "Alice");
    EXPECT_EQ(r.tosser.Count.PacketsTossed, 2u);
    EXPECT_EQ(r.tosser.Count.EchoWritten, 1u) << "passed on to the other link";
}

TEST_F(TossIt, KilledAtRandomMomentsEveryMessageEndsUpOnce) {
    constexpr int Messages = 10000, Kills = 50;
    {
        TPacketMaker maker(setup.Path("in"));
        for (int i = 0; i < Messages; i++)
            maker.Echo("TEST.ECHO", ("Message " + std::to_string(i)).c_str(),
                       "Line of text with some words in it.\rAnd another line.\r");
        maker.Close();
    }
    const std::string root = setup.root.Path();
    auto start = [&root]() {
        const pid_t pid = fork();
        if (pid == 0) {
            TTosserFileLog log((root + "/toss.log").c_str());
            _exit(RunTosserJobs(root.c_str(), "Toss", log));
        }
        return pid;
    };
    const unsigned seed = (unsigned)std::chrono::steady_clock::now().time_since_epoch().count();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, 60);
    int finished = 0;
    for (int k = 0; k < Kills; k++) {
        const pid_t pid = start();
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) finished++;
    }
    const pid_t pid = start();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "seed " << seed;

    std::map<std::string, int> seen;
    for (const std::string& s : setup.Subjects("TEST.ECHO"))
        seen[s]++;
    int missing = 0, doubled = 0;
    for (int i = 0; i < Messages; i++) {
        const int n = seen["Message " + std::to_string(i)];
        missing += n == 0;
        doubled += n > 1;
    }
    EXPECT_EQ(missing, 0) << "seed " << seed;
    EXPECT_EQ(doubled, 0) << "seed " << seed;
    EXPECT_EQ(seen.size(), (size_t)Messages) << "seed " << seed;
    EXPECT_TRUE(setup.Subjects("BADECHO").empty());
    EXPECT_TRUE(setup.Subjects("DUPES").empty());

    // Nothing meant for the other link is lost either (a message may go out twice).
    std::map<std::string, int> out;
    TCaptureLog log;
    TFidoPacket pkt(log);
    TFidoMsg m(log);
    if (DIR* d = opendir(setup.Path("pout").c_str())) {
        while (const dirent* e = readdir(d)) {
            if (!strstr(e->d_name, ".pkt") ||
                !pkt.OpenPacket(setup.Path(std::string("pout/") + e->d_name).c_str()))
                continue;
            while (pkt.IsMessage() && pkt.ReadMessage(m))
                out[m.Header.subject]++;
            pkt.ClosePacket();
        }
        closedir(d);
    }
    EXPECT_EQ(out.size(), (size_t)Messages) << "seed " << seed;
    RecordProperty("finished_before_kill", finished);
}
