// Starting programs with small shell-script children: the start folder and log lines, waiting,
// closing, the timer watch and its cancellation, and a failed start. Children run in real time, so
// these tests use the real clock.
#include "util/startprog.h"

#include "platform/clock.h"
#include "platform/eventloop.h"

#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The shared segment this program maps (main address, levels) stays in a run directory of its own,
// away from other test programs running at the same time.
kaztest::TPrivateRunDirectory privateRunDirectory;

class TCaptureLog : public TLogWrite {
public:
    int PutOneLine(const TLogLevel& level, const char* text, unsigned len) override {
        lines.push_back((level.mark ? std::string(1, level.mark) : std::string()) + std::string(text, len));
        return 1;
    }
    std::vector<std::string> lines;
};

struct TEndCount : XCreateProcessCallback {
    int ends = 0;
    void NoteCreateProcessExit() override { ++ends; }
};

struct StartProgTest : ::testing::Test {
    std::string dir;
    TCaptureLog log;
    std::unique_ptr<TTimerServer> server;
    void SetUp() override {
        kazplat::ResetEventLoop();
        dir = kaztest::MakeScratchDir("kazstart");
        ASSERT_FALSE(dir.empty());
        server = std::make_unique<TTimerServer>(nullptr);
    }
    void TearDown() override {
        server.reset();
        kazplat::ResetEventLoop();
        kaztest::RemoveTree(dir);
    }
    std::string Script(const std::string& name, const std::string& body) {
        return kaztest::WriteScript(dir, name, body);
    }
    std::string Slurp(const std::string& path) { return kaztest::ReadFile(path); }
    bool Pump(const std::function<bool()>& done, uint64_t ms) {
        return kazplat::RunUntil(done, GetTickCount() + ms);
    }
};

} // namespace

TEST_F(StartProgTest, StartsInItsFolderLogsAndWaitsForTheEnd) {
    mkdir((dir + "/prog").c_str(), 0700);
    std::string path = Script("prog/run", "pwd > out.txt; echo \"$1|$2\" >> out.txt; sleep 0.2");
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    XCreateProcess p(log);
    ASSERT_EQ(p.Execute(("  " + path + " a \"b c\"  ").c_str(), 5, "Runner", nullptr), 1);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Starting Runner", "Current directory: " + dir + "/prog",
                                                   path + " a \"b c\""}));
    EXPECT_EQ(p.IsActive(), 1);
    EXPECT_EQ(p.WaitForExit(0), 0); // at once, while it still runs
    EXPECT_EQ(p.WaitForExit(10000), 1);
    EXPECT_EQ(p.IsActive(), 0);
    EXPECT_EQ(Slurp(dir + "/prog/out.txt"), dir + "/prog\na|b c\n");
}

TEST_F(StartProgTest, WithoutCallbackNothingWatchesButCloseAndActiveWork) {
    XCreateProcess p(log);
    ASSERT_EQ(p.Execute(Script("sleeper", "sleep 30").c_str(), 7, nullptr, nullptr), 1);
    EXPECT_TRUE(log.lines.empty()); // no title, no lines
    EXPECT_EQ(p.IsActive(), 1);
    EXPECT_EQ(p.FindProcessMainWindow(), nullptr);
    p.PostCloseMessage();
    EXPECT_EQ(p.WaitForExit(10000), 1);
    p.PostCloseMessage(); // after the end: nothing
    EXPECT_EQ(p.WaitForExit(0), 1);
}

TEST_F(StartProgTest, WatchReportsTheEndOnceAndCanBeCancelled) {
    TEndCount end;
    XCreateProcess p(log);
    ASSERT_EQ(p.Execute(Script("quick", "sleep 0.3").c_str(), 5, nullptr, &end), 1);
    uint64_t start = GetTickCount();
    EXPECT_TRUE(Pump([&] { return end.ends > 0; }, 10000));
    EXPECT_GE(GetTickCount() - start, 250u); // it slept 0.3 s, started just before
    Pump([] { return false; }, 1200);
    EXPECT_EQ(end.ends, 1);
    EXPECT_EQ(p.IsActive(), 0);

    // Destroyed while watching: the callback never comes.
    TEndCount never;
    auto q = std::make_unique<XCreateProcess>(log);
    ASSERT_EQ(q->Execute(Script("brief", "exit 0").c_str(), 5, nullptr, &never), 1);
    q.reset();
    Pump([] { return false; }, 1500);
    EXPECT_EQ(never.ends, 0);
}

TEST_F(StartProgTest, FailedStartIsLoggedAsAnErrorAndLeavesItIdle) {
    XCreateProcess p(log);
    EXPECT_EQ(p.Execute((dir + "/missing -x").c_str(), 5, nullptr, nullptr), 0);
    EXPECT_EQ(p.Execute("prog \"unclosed", 5, nullptr, nullptr), 0);
    EXPECT_EQ(p.Execute("   ", 5, nullptr, nullptr), 0);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"!Execute failed (error code 2)", "!Execute failed (error code 22)",
                                        "!Execute failed (error code 22)"}));
    EXPECT_EQ(p.IsActive(), 0);
    EXPECT_EQ(p.WaitForExit(0), 1);
}
