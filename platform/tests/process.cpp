// Starting programs: word splitting, the start folder, own process group, the end noticed through the
// loop, closing the whole group, and SIGTERM turned into a close message.
#include "platform/process.h"

#include "platform/clock.h"
#include "platform/tasks.h"

#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kazplat;

namespace {

// The tests start real scripts from a scratch folder and check how command lines are split, where
// and in which process group programs run, and how their end or termination is noticed. Exit
// callbacks are delivered through the event loop, so a test has to pump with RunUntil before it
// reads what they recorded. The loop is shared by the whole process and is reset on both sides of
// each test. Time limits use the real clock and merely bound a failure.
struct ProcessTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        ResetEventLoop();
        dir = kaztest::MakeScratchDir("kazproc");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        ResetEventLoop();
        kaztest::RemoveTree(dir);
    }
    std::string Script(const std::string& name, const std::string& body) {
        return kaztest::WriteScript(dir, name, body);
    }
    std::string Slurp(const std::string& path) { return kaztest::ReadFile(path); }
};

} // namespace

TEST(SplitCommandLine, WordsWithoutShell) {
    // Shell characters are ordinary text, and quotes only group: x"y z" becomes the single word
    // "xy z", and a bare pair of quotes gives an empty word. Backslashes are kept. An unclosed
    // quote fails, while a blank line succeeds with no words.
    struct Case {
        const char* line;
        std::vector<std::string> words;
        bool ok;
    } cases[] = {
        {"  prog  -a   b ", {"prog", "-a", "b"}, true},
        {"prog \"two words\" x\"y z\"", {"prog", "two words", "xy z"}, true},
        {"prog a;rm$HOME|b c:\\dir\\f \"\"", {"prog", "a;rm$HOME|b", "c:\\dir\\f", ""}, true},
        {"prog \"open", {}, false},
        {"", {}, true},
        {"\t", {}, true},
    };
    for (const Case& c : cases) {
        // The old content must disappear in every case, including the failing one.
        std::vector<std::string> w{"stale"};
        EXPECT_EQ(SplitCommandLine(c.line, w), c.ok) << c.line;
        EXPECT_EQ(w, c.words) << c.line;
    }
}

TEST_F(ProcessTest, StartsInItsFolderInItsOwnGroupAndReportsItsEnd) {
    mkdir((dir + "/bin").c_str(), 0700);
    std::string out = dir + "/out.txt";
    // The script writes its working folder, then each argument in brackets, and ends with status
    // 5, so one output file shows the start folder and the word splitting together.
    Script("bin/prog",
           "pwd > '" + out + "'; for a in \"$@\"; do echo \"[$a]\" >> '" + out + "'; done; exit 5");
    int status = -1;
    pid_t ended = 0;
    int err = 0;
    pid_t pid = StartProgram((dir + "/bin/prog one \"two three\" $HOME;x").c_str(), nullptr,
                             [&](pid_t p, int st) { ended = p, status = st; }, &err);
    ASSERT_GT(pid, 0) << err;
    // Checked right after the start, so the new group has to exist by the time StartProgram
    // returns.
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_TRUE(RunUntil([&] { return ended != 0; }, GetTickCount() + 10000));
    EXPECT_EQ(ended, pid);
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_FALSE(IsProgramRunning(pid));
    // With no folder given, the program ran in the folder that holds it. $HOME;x arrived as typed
    // because no shell read the line.
    EXPECT_EQ(Slurp(out), dir + "/bin\n[one]\n[two three]\n[$HOME;x]\n");
}

TEST_F(ProcessTest, BareNameIsFoundInTheCurrentFolderAndOnPath) {
    std::string out = dir + "/out.txt";
    Script("local", "pwd > '" + out + "'");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The bare name "local" can be found only while the scratch folder is the current one.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    bool done = false;
    pid_t pid = StartProgram(
        "local", nullptr, [&](pid_t, int) { done = true; }, nullptr);
    // Without a callback the end is seen by asking IsProgramRunning, which the loop condition
    // below does.
    pid_t onPath = StartProgram("true", "/", nullptr, nullptr);
    // The folder is restored before the process ids are asserted, because a failed ASSERT returns
    // at once and would leave later tests in the scratch folder.
    ASSERT_EQ(chdir(old), 0);
    ASSERT_GT(pid, 0);
    ASSERT_GT(onPath, 0);
    EXPECT_TRUE(RunUntil([&] { return done && !IsProgramRunning(onPath); }, GetTickCount() + 10000));
    EXPECT_EQ(Slurp(out), dir + "\n");
}

TEST_F(ProcessTest, FailuresAreResults) {
    int err = 0;
    // A failed start returns 0 and puts the reason in err, so no process id or callback is
    // involved.
    EXPECT_EQ(StartProgram((dir + "/missing").c_str(), nullptr, nullptr, &err), 0);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(StartProgram("no-such-program-kazorin", nullptr, nullptr, &err), 0);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(StartProgram("prog \"unclosed", nullptr, nullptr, &err), 0);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(StartProgram("", nullptr, nullptr, &err), 0);
    // For kill, process id 0 means the caller's own group, so passing it on would signal the test
    // itself.
    EXPECT_FALSE(CloseProgram(0));
}

TEST_F(ProcessTest, CloseEndsTheWholeGroup) {
    std::string pidFile = dir + "/sleeper";
    // The script records the id of its background child and then waits, so both processes are
    // alive when the close is sent.
    Script("parent", "sleep 30 & echo $! > '" + pidFile + "'; wait");
    int status = 0;
    bool ended = false;
    pid_t pid = StartProgram((dir + "/parent").c_str(), nullptr,
                             [&](pid_t, int st) { ended = true, status = st; }, nullptr);
    ASSERT_GT(pid, 0);
    pid_t sleeper = 0;
    for (int i = 0; i < 500 && sleeper == 0; ++i) {
        usleep(10000);
        // A file that is missing or still empty should read as 0, which keeps the loop polling, up
        // to 500 times 10 ms.
        sleeper = atoi(Slurp(pidFile).c_str());
    }
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(IsProgramRunning(pid));
    EXPECT_TRUE(CloseProgram(pid));
    EXPECT_TRUE(RunUntil([&] { return ended; }, GetTickCount() + 10000));
    // The program was ended by a signal and did not exit by itself.
    EXPECT_TRUE(WIFSIGNALED(status));
    // The grandchild went with it.
    // (an orphan that ended may linger as a zombie where nothing reaps orphans: not alive either way)
    for (int i = 0; i < 500 && IsTaskAlive(sleeper); ++i)
        usleep(10000);
    EXPECT_FALSE(IsTaskAlive(sleeper));
    EXPECT_FALSE(CloseProgram(pid)); // already ended: nothing is signalled
}

TEST_F(ProcessTest, SigtermBecomesACloseMessage) {
    std::vector<UINT> got;
    HWND frame = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        got.push_back(m);
        return 0;
    });
    // This has to come before raise, since the default action of SIGTERM would end the test
    // program.
    ASSERT_TRUE(CloseOnTerminate(frame));
    raise(SIGTERM);
    EXPECT_TRUE(RunUntil([&] { return !got.empty(); }, GetTickCount() + 5000));
    // One signal gives exactly one WM_CLOSE, delivered to the window by the pump.
    EXPECT_EQ(got, (std::vector<UINT>{WM_CLOSE}));
}
