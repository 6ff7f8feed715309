// The tosser against the outside: packets written by crashwrite, and a tosser killed with SIGKILL
// at random moments of a long toss, which must leave every message in its area exactly once.
#include "support/tosstest.h"

#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"
#include "tosser/driver.h"
#include "util/endian.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>
#include <sys/resource.h>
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

// How often each of the messages "Message 0" .. "Message n-1" is in the areas.
void CountStored(TTossSetup& setup, int messages, std::map<std::string, int>& seen, int& missing,
                 int& doubled, std::vector<const char*> areas = {"TEST.ECHO"}) {
    seen.clear();
    for (const char* area : areas)
        for (const std::string& s : setup.Subjects(area))
            seen[s]++;
    missing = doubled = 0;
    for (int i = 0; i < messages; i++) {
        const int n = seen["Message " + std::to_string(i)];
        missing += n == 0;
        doubled += n > 1;
    }
}

// The echo area in a base of the format (3 JAM, 2 *.MSG, 4 Squish).
class TossKill : public TossIt, public ::testing::WithParamInterface<int> {};

TEST_P(TossKill, KilledAtRandomMomentsEveryMessageEndsUpOnce) {
    constexpr int Messages = 10000, Kills = 50;
    // The same packet in a twin set-up shows how long the set-up and a whole toss take here, so
    // that the kills fall inside the toss on a fast or a loaded machine alike.
    TTossSetup twin;
    for (TTossSetup* s : {&setup, &twin}) {
        if (GetParam() != 3) {
            s->AddBaseDir("OTHER", GetParam(), 2, s->Path("msg"));
            s->AddArea("TEST.ECHO", "OTHER", "testecho", "2:999/1 2:999/3");
        }
        TPacketMaker maker(s->Path("in"));
        for (int i = 0; i < Messages; i++)
            maker.Echo("TEST.ECHO", ("Message " + std::to_string(i)).c_str(),
                       "Line of text with some words in it.\rAnd another line.\r");
        maker.Close();
    }
    auto start = [](const std::string& root) {
        const pid_t pid = fork();
        if (pid == 0) {
            TTosserFileLog log((root + "/toss.log").c_str());
            _exit(RunTosserJobs(root.c_str(), "Toss", log));
        }
        return pid;
    };
    auto timed = [&start](const std::string& root) {
        const auto t0 = std::chrono::steady_clock::now();
        int status = 0;
        waitpid(start(root), &status, 0);
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    const long whole = timed(twin.root.Path());
    const long setUp = timed(twin.root.Path());
    const std::string root = setup.root.Path();
    const unsigned seed = (unsigned)std::chrono::steady_clock::now().time_since_epoch().count();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(setUp / 2, setUp + std::max(1L, whole - setUp) / 30);
    int finished = 0;
    for (int k = 0; k < Kills; k++) {
        const pid_t pid = start(root);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) finished++;
    }
    const pid_t pid = start(root);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string text = kaztest::ReadFile(root + "/toss.log");
        FAIL() << "seed " << seed << ", the last toss failed:\n"
               << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    }

    std::map<std::string, int> seen;
    int missing = 0, doubled = 0;
    CountStored(setup, Messages, seen, missing, doubled);
    if (missing || doubled) {
        // What the runs had to say beyond their usual lines.
        std::istringstream lines(kaztest::ReadFile(root + "/toss.log"));
        std::string line, unusual;
        for (int n = 0; std::getline(lines, line) && n < 60;)
            if (line.find("Error") != std::string::npos || line.find("Unable") != std::string::npos ||
                line.find("upe") != std::string::npos || line.find("ecover") != std::string::npos) {
                unusual += line + "\n";
                n++;
            }
        ADD_FAILURE() << unusual;
    }
    EXPECT_EQ(missing, 0) << "seed " << seed;
    EXPECT_EQ(doubled, 0) << "seed " << seed;
    EXPECT_EQ(seen.size(), (size_t)Messages) << "seed " << seed;
    if (GetParam() == 3) {
        // The base's own count agrees with what it holds, whatever the kills interrupted.
        const std::string jhr = kaztest::ReadFile(setup.Path("msg") + "/testecho.jhr");
        ASSERT_GE(jhr.size(), 16u);
        EXPECT_EQ(GetLe32((const unsigned char*)jhr.data() + 12), (uint32_t)Messages) << "seed " << seed;
    }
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
                !pkt.OpenPacket((setup.root.Path() + "/pout/" + e->d_name).c_str()))
                continue;
            while (pkt.IsMessage() && pkt.ReadMessage(m))
                out[m.Header.subject]++;
            pkt.ClosePacket();
        }
        closedir(d);
    }
    EXPECT_EQ(out.size(), (size_t)Messages) << "seed " << seed;
    // The kills came while packets were half tossed, not only before or after.
    const std::string journal = kaztest::ReadFile(root + "/toss.log");
    size_t resumed = 0;
    for (size_t at = journal.find("Resuming packet"); at != std::string::npos;
         at = journal.find("Resuming packet", at + 1))
        resumed++;
    EXPECT_GE(resumed, 1u) << "seed " << seed;
    RecordProperty("resumed", (int)resumed);
    RecordProperty("finished_before_kill", finished);
}

// A toss whose writes start failing part way (the file size limit here, a full disk elsewhere)
// stops and keeps its packet; the toss after it stores every message exactly once. The messages
// come in runs of two areas, so batches also go out (and fail) when the toss switches areas.
TEST_P(TossKill, WritesThatFailPartWayAreRetriedOnce) {
    if (GetParam() == 2)
        GTEST_SKIP() << "*.MSG keeps each message in a file of its own: no file reaches the limit";
    constexpr int Messages = 3000;
    const char* base = "JAM";
    if (GetParam() != 3) {
        setup.AddBaseDir("OTHER", GetParam(), 2, setup.Path("msg"));
        base = "OTHER";
    }
    // Linked to the sender only: no packets out, so the limit meets the bases' files first.
    setup.AddArea("TEST.ECHO", base, "testecho", "2:999/1");
    setup.AddArea("SECOND.ECHO", base, "second", "2:999/1");
    TPacketMaker maker(setup.Path("in"));
    for (int i = 0; i < Messages; i++)
        maker.Echo(i / 10 % 2 ? "SECOND.ECHO" : "TEST.ECHO", ("Message " + std::to_string(i)).c_str(),
                   "Line of text with some words in it.\rAnd another line.\r");
    maker.Close();
    const std::string root = setup.root.Path();
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {120000, 120000};
        setrlimit(RLIMIT_FSIZE, &limit);
        TTosserFileLog log((root + "/limited.log").c_str());
        _exit(RunTosserJobs(root.c_str(), "Toss", log));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string limited = kaztest::ReadFile(root + "/limited.log");
    std::map<std::string, int> seen;
    int missing = 0, doubled = 0;
    CountStored(setup, Messages, seen, missing, doubled, {"TEST.ECHO", "SECOND.ECHO"});
    ASSERT_GT(missing, 0) << "the limit stopped the toss part way\n" << limited;
    EXPECT_EQ(doubled, 0) << "after the failing toss\n" << limited;

    TTosserFileLog log((root + "/retry.log").c_str());
    EXPECT_EQ(RunTosserJobs(root.c_str(), "Toss", log), 0) << kaztest::ReadFile(root + "/retry.log");
    CountStored(setup, Messages, seen, missing, doubled, {"TEST.ECHO", "SECOND.ECHO"});
    EXPECT_EQ(missing, 0) << limited;
    EXPECT_EQ(doubled, 0) << limited;
    EXPECT_TRUE(setup.Subjects("DUPES").empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, TossKill, ::testing::Values(3, 2, 4), [](const auto& info) {
    return std::string(info.param == 3 ? "Jam" : info.param == 2 ? "Msg" : "Squish");
});
