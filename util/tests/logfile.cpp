// Tests of log files: line layout on disk, reopening, buffering with the timed write-out, a crash,
// files that cannot be made, and the trace file name.
#include "util/logfile.h"

#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/msgbox.h"

#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using kaztest::ReadFile;

// Levels switched here stay in this program's own run directory.
kaztest::TPrivateRunDirectory privateRunDirectory;

unsigned long baseSeconds = 0;
unsigned long VirtualSeconds() {
    return baseSeconds + (unsigned long)(GetTickCount() / 1000);
}

class TTestLogFile : public TLogFile {
public:
    TTestLogFile(const char* name, TTimeMode mode) : TLogWrite(mode), TLogFile(name, mode) {}
    int Armed() const { return timer.IsArmed(); }
};

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kaz-logfile");
        ASSERT_FALSE(dir.empty());
        path = dir + "/vesk.log";
        kazplat::ResetEventLoop();
        kazplat::EnableVirtualClock(1000000);
        // 1998-03-05 14:02:09 at the virtual start.
        TZazTime t;
        t.SetTime(1998, 3, 5, 14, 2, 9);
        baseSeconds = t.GetUnixTime() - (unsigned long)(GetTickCount() / 1000);
        TZazTime::SetClockOverride(VirtualSeconds);
        server = std::make_unique<TTimerServer>(nullptr);
    }
    void TearDown() override {
        server.reset();
        TZazTime::SetClockOverride(nullptr);
        kazplat::ResetEventLoop();
        kazplat::DisableVirtualClock();
        kaztest::RemoveTree(dir);
    }
    void Run(uint64_t ms) {
        kazplat::RunUntil([] { return false; }, GetTickCount() + ms);
    }
    std::string dir, path;
    std::unique_ptr<TTimerServer> server;
};

} // namespace

TEST_F(LogFileTest, LinesInEveryTimeMode) {
    {
        TTestLogFile log(path.c_str(), TLogWrite::WallClock);
        log.Printf("wall");
        log.Printf(*log.errorLevel, "error %d", 7);
        log.SetTimeMode(TLogWrite::Tab);
        log.Printf("tab");
        log.Printf(*log.errorLevel, "tab error");
        log.SetTimeMode(TLogWrite::NoTime);
        log.Printf("none");
        log.PutLine(*log.normalLevel, nullptr);
        log.SetTimeMode(TLogWrite::Ticks);
        log.Printf("ticks");
        log.SetTimeMode(TLogWrite::NoTime);
        // The system's own entry of several lines: every line end reaches the file as CR LF.
        log.PutLines(*log.normalLevel, "two\nlines");
        log.PutLines(*log.normalLevel, "lone\rcr, kept\r\nend\r");
        // A line end inside a line (a name from outside) is shown, so it cannot forge the next line.
        log.Printf("From: %s", "Evil\r\n! 05 Mar 14:02:09 forged\x1b[2J");
    }
    EXPECT_EQ(ReadFile(path), "\r\n"
                              "  05 Mar 14:02:09 wall\r\n"
                              "! 05 Mar 14:02:09 error 7\r\n"
                              "  tab\r\n"
                              "! tab error\r\n"
                              " none\r\n"
                              "\r\n"
                              "   1000.000 ticks\r\n"
                              " two\r\nlines\r\n"
                              " lone\r\ncr, kept\r\nend\r\n"
                              " From: Evil\\x0D\\x0A! 05 Mar 14:02:09 forged\\x1B[2J\r\n");
}

TEST_F(LogFileTest, ReopenedLogGetsAnEmptyLine) {
    {
        std::ofstream f(path, std::ios::binary);
        f << "old line\r\n";
    }
    {
        TLogFile log(path.c_str(), TLogWrite::NoTime);
        log.Printf("new");
        log.CloseFile();
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(log.OpenFile(nullptr), 1); // the name stays
        log.Printf("again");
    }
    EXPECT_EQ(ReadFile(path), "old line\r\n\r\n new\r\n\r\n again\r\n");
}

TEST_F(LogFileTest, DisabledLevelClosedFileAndNullName) {
    TTestLogFile log(path.c_str(), TLogWrite::NoTime);
    log.CloseFile();
    const std::string before = ReadFile(path);
    log.OpenFile(nullptr);
    log.WriteBuffer();
    const std::string opened = ReadFile(path);
    TLogLevel off = {0, 0, "off"};
    log.PutLine(off, "hidden");
    log.Printf(9, "not at this basic level");
    EXPECT_FALSE(log.Armed());
    log.CloseFile();
    EXPECT_EQ(ReadFile(path), opened);
    log.Printf("while closed");
    EXPECT_FALSE(log.Armed());
    EXPECT_EQ(ReadFile(path), opened);
    EXPECT_EQ(before, "\r\n");

    TTestLogFile unnamed(nullptr, TLogWrite::NoTime);
    EXPECT_FALSE(unnamed.IsOpen());
    unnamed.Printf("dropped");
    EXPECT_EQ(unnamed.OpenFile(nullptr), 0);
    ASSERT_EQ(unnamed.OpenFile((dir + "/late.log").c_str()), 1);
    unnamed.Printf("kept");
    unnamed.CloseFile();
    EXPECT_EQ(ReadFile(dir + "/late.log"), "\r\n kept\r\n");
}

TEST_F(LogFileTest, EveryLineIsOnFileWhenWrittenAndTheTimerSyncs) {
    TTestLogFile log(path.c_str(), TLogWrite::NoTime);
    log.Printf("first");
    EXPECT_EQ(ReadFile(path), "\r\n first\r\n");
    EXPECT_TRUE(log.Armed());
    Run(1500);
    log.Printf("second"); // does not move the time-out
    EXPECT_EQ(ReadFile(path), "\r\n first\r\n second\r\n");
    Run(2000);
    EXPECT_FALSE(log.Armed());
    log.Printf("third");
    EXPECT_TRUE(log.Armed());
    EXPECT_EQ(ReadFile(path), "\r\n first\r\n second\r\n third\r\n");
}

TEST_F(LogFileTest, ManyLinesReachTheFileInOrderAsWritten) {
    TLogFile log(path.c_str(), TLogWrite::NoTime);
    std::string text(99, 'x'), expected = "\r\n";
    for (int i = 0; i < 50; ++i) {
        log.Printf("%02d%s", i, text.c_str()); // 50 x 104 bytes, more than the buffer holds
        expected += " " + (i < 10 ? "0" + std::to_string(i) : std::to_string(i)) + text + "\r\n";
        ASSERT_EQ(ReadFile(path).size(), expected.size()) << "line " << i;
    }
    EXPECT_EQ(ReadFile(path), expected);
}

// Forks a program of its own that runs body once every child has been started; true when all
// the children exit with 0.
bool RunTogether(int children, const std::function<int(int)>& body) {
    int go[2];
    if (pipe(go) != 0) return false;
    std::vector<pid_t> pids;
    for (int k = 0; k < children; ++k) {
        pid_t child = fork();
        if (child < 0) break;
        if (child == 0) {
            close(go[1]);
            char c;
            (void)!read(go[0], &c, 1); // returns when the parent closes its end
            kazplat::ResetEventLoop();
            new TTimerServer(nullptr);
            _exit(body(k));
        }
        pids.push_back(child);
    }
    close(go[0]);
    close(go[1]);
    bool ok = int(pids.size()) == children;
    for (pid_t child : pids) {
        int status = 0;
        ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

TEST_F(LogFileTest, ProgramsSharingALogLoseNoLineAndSpliceNone) {
    constexpr int Lines = 20000;
    const std::string filler(40, '.');
    std::ofstream(path, std::ios::binary) << "";
    ASSERT_TRUE(RunTogether(2, [&](int k) {
        TLogFile log(path.c_str(), TLogWrite::NoTime);
        if (!log.IsOpen()) return 1;
        for (int i = 0; i < Lines; ++i)
            log.Printf("writer %d line %d %s", k, i, filler.c_str());
        return 0;
    }));
    std::vector<int> next(2, 0);
    int bad = 0;
    std::stringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        int k = -1, i = -1;
        char rest[64] = {};
        if (line == "\r") continue; // each program's opening line
        if (sscanf(line.c_str(), " writer %d line %d %63s", &k, &i, rest) != 3 || k < 0 || k > 1 ||
            i != next[k] || rest + std::string("\r") != filler + "\r" || line.back() != '\r') {
            if (++bad < 5) ADD_FAILURE() << "bad line: " << line;
            continue;
        }
        ++next[k];
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(next[0], Lines);
    EXPECT_EQ(next[1], Lines);
}

TEST_F(LogFileTest, ProgramsCreatingALogAtOnceAllOpenIt) {
    auto previous = kazplat::SetMessageBoxResponder([](const kazplat::TMessageBoxRequest&) { return IDOK; });
    for (int round = 0; round < 20; ++round) {
        const std::string name = dir + "/race" + std::to_string(round) + ".log";
        ASSERT_TRUE(RunTogether(4,
                                [&](int k) {
                                    TLogFile log(name.c_str(), TLogWrite::NoTime);
                                    log.Printf("child %d", k);
                                    return log.IsOpen() ? 0 : 1;
                                }))
            << "round " << round;
        const std::string text = ReadFile(name);
        for (int k = 0; k < 4; ++k)
            EXPECT_NE(text.find(" child " + std::to_string(k) + "\r\n"), std::string::npos) << text;
    }
    kazplat::SetMessageBoxResponder(previous);
}

TEST_F(LogFileTest, LineLongerThanTheBufferIsWrittenWhole) {
    const std::string text(3 * TLogFile::BufferSize, 'y');
    {
        TLogFile log(path.c_str(), TLogWrite::NoTime);
        log.Printf("short");
        log.PutLine(*log.normalLevel, text.c_str());
        log.Printf("after");
    }
    EXPECT_EQ(ReadFile(path), "\r\n short\r\n " + text + "\r\n after\r\n");
}

// A full disk cuts a line short (here the file size limit): the lines written once there is room
// again start on a line of their own.
TEST_F(LogFileTest, ALineCutByAFullDiskDoesNotRunOnIntoTheNext) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kazplat::ResetEventLoop();
        new TTimerServer(nullptr);
        signal(SIGXFSZ, SIG_IGN);
        TLogFile log(path.c_str(), TLogWrite::NoTime);
        log.Printf("before");
        struct rlimit room;
        getrlimit(RLIMIT_FSIZE, &room);
        struct stat st;
        stat(path.c_str(), &st);
        struct rlimit full = room;
        full.rlim_cur = rlim_t(st.st_size) + 5;
        setrlimit(RLIMIT_FSIZE, &full);
        log.Printf("cut by the full disk");
        log.Printf("lost on the full disk");
        setrlimit(RLIMIT_FSIZE, &room);
        log.Printf("after");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(path), "\r\n before\r\n cut \r\n after\r\n");
}

TEST_F(LogFileTest, AKilledProgramLosesNoLine) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The timer servers are per task: the child is a program of its own.
        kazplat::ResetEventLoop();
        new TTimerServer(nullptr);
        TLogFile* log = new TLogFile(path.c_str(), TLogWrite::NoTime); // never closed
        log->Printf("before");
        Run(3500);
        for (int i = 0; i < 15; ++i)
            log->Printf("last %d", i);
        raise(SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::string expected = "\r\n before\r\n";
    for (int i = 0; i < 15; ++i)
        expected += " last " + std::to_string(i) + "\r\n";
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(LogFileTest, FileThatCannotBeCreated) {
    int boxes = 0;
    auto previous = kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        EXPECT_EQ(r.caption, "Unable to create log file");
        EXPECT_EQ(r.text, dir + "/missing/dir/x.log");
        ++boxes;
        return IDOK;
    });
    LogSharedData().logFileBoxShown = 0;
    TTestLogFile log((dir + "/missing/dir/x.log").c_str(), TLogWrite::NoTime);
    EXPECT_FALSE(log.IsOpen());
    log.Printf("dropped");
    EXPECT_FALSE(log.Armed());
    TTestLogFile again((dir + "/missing/dir/x.log").c_str(), TLogWrite::NoTime);
    kazplat::SetMessageBoxResponder(previous);
    EXPECT_EQ(boxes, 1); // once for all programs
    EXPECT_EQ(LogSharedData().logFileBoxShown, 1);
}

TEST_F(LogFileTest, ExistingLogIsNeverEmptiedByAFailedOpen) {
    {
        std::ofstream f(path, std::ios::binary);
        f << "keep me\r\n";
    }
    // Another program holds it exclusively: the log stays closed and the file keeps its lines.
    TZazFile holder(path.c_str());
    ASSERT_EQ(holder.Open(TZazFile::ReadWrite, TZazFile::DenyReadWrite, TZazFile::OpenExisting), 1);
    auto previous = kazplat::SetMessageBoxResponder([](const kazplat::TMessageBoxRequest&) { return IDOK; });
    {
        TLogFile log(path.c_str(), TLogWrite::NoTime);
        EXPECT_FALSE(log.IsOpen());
    }
    kazplat::SetMessageBoxResponder(previous);
    holder.Close();
    EXPECT_EQ(ReadFile(path), "keep me\r\n");
}

TEST_F(LogFileTest, TraceFileNameFollowsTheServerName) {
    const char* oldHome = std::getenv("KAZORIN_HOME");
    const char* oldServer = std::getenv("KAZORIN_SERVER");
    std::string savedHome = oldHome ? oldHome : "", savedServer = oldServer ? oldServer : "";
    setenv("KAZORIN_HOME", dir.c_str(), 1);
    {
        std::ofstream ini(dir + "/kazorin.ini");
        ini << "[Kazorin]\nRoot=/kaz/main\n\n[Second]\nroot = " << dir << "\\\\\n";
    }
    unsetenv("KAZORIN_SERVER");
    EXPECT_STREQ(TLogFileTrace::GetTraceFileName("comm.log"), "/kaz/main/log/comm.log");
    setenv("KAZORIN_SERVER", "Second", 1);
    EXPECT_EQ(std::string(TLogFileTrace::GetTraceFileName("comm.log")), dir + "/log/comm.log");
    setenv("KAZORIN_SERVER", "Third", 1);
    EXPECT_STREQ(TLogFileTrace::GetTraceFileName("comm.log"), "log/comm.log");
    setenv("KAZORIN_SERVER", "Second", 1);
    std::string longName(260, 'n');
    EXPECT_STREQ(TLogFileTrace::GetTraceFileName(longName.c_str()), "");

    mkdir((dir + "/log").c_str(), 0700);
    {
        TLogFileTrace trace("t.log", TLogWrite::NoTime);
        trace.Printf("traced");
    }
    EXPECT_EQ(ReadFile(dir + "/log/t.log"), "\r\n traced\r\n");

    if (oldHome)
        setenv("KAZORIN_HOME", savedHome.c_str(), 1);
    else
        unsetenv("KAZORIN_HOME");
    if (oldServer)
        setenv("KAZORIN_SERVER", savedServer.c_str(), 1);
    else
        unsetenv("KAZORIN_SERVER");
}
