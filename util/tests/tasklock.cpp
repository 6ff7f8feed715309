// Sleeping without dispatching, the task lock within and between processes, the task report.
#include "util/tasklock.h"

#include "platform/clock.h"
#include "platform/eventloop.h"
#include "tools/testkit/capturelog.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The shared segment this program maps (main address, levels) stays in a run directory of its own,
// away from other test programs running at the same time.
kaztest::TPrivateRunDirectory privateRunDirectory;

struct VirtualClock : ::testing::Test {
    void SetUp() override {
        kazplat::ResetEventLoop();
        kazplat::EnableVirtualClock();
    }
    void TearDown() override {
        kazplat::ResetEventLoop();
        kazplat::DisableVirtualClock();
    }
};

} // namespace

TEST_F(VirtualClock, ZazSleepWaitsWithoutDispatchingOwnMessages) {
    uint64_t start = GetTickCount();
    EXPECT_EQ(ZazSleep(0), start);

    int ran = 0;
    kazplat::SetThreadMessageProc([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++ran; });
    PostMessage(nullptr, WM_USER, 0, 0);
    UINT_PTR id = kazplat::SetTimer(nullptr, 0, 100, [&](HWND, UINT_PTR, uint64_t) { ++ran; });
    EXPECT_EQ(ZazSleep(30000), start + 30000); // at once on the virtual clock
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(kazplat::DispatchPending(), 2); // the message and one timer tick were waiting
    EXPECT_EQ(ran, 2);
    KillTimer(nullptr, id);
}

TEST(TZazSync, NestsInOneTaskAndKeepsTheLastOwner) {
    TZazSync sync;
    EXPECT_EQ(sync.GetCount(), 0);
    {
        TZazSync::TLock a(sync);
        TZazSync::TLock b(sync);
        EXPECT_EQ(sync.GetCount(), 2);
        EXPECT_EQ(sync.GetOwner(), getpid());
    }
    EXPECT_EQ(sync.GetCount(), 0);
    EXPECT_EQ(sync.GetOwner(), getpid());
}

TEST(TZazSync, AnotherProgramWaitsForTheHolderOrTakesOverFromAnEndedOne) {
    struct Shared {
        TZazSync sync;
        volatile int held;
        volatile int released;
    };
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    Shared* sh = new (mem) Shared{};

    // A holder that lets go after a while, after two nested takes.
    pid_t pid = fork();
    if (pid == 0) {
        {
            TZazSync::TLock a(sh->sync);
            TZazSync::TLock b(sh->sync);
            sh->held = 1;
            usleep(100000);
            sh->released = 1;
        }
        _exit(0);
    }
    while (!sh->held)
        usleep(1000);
    {
        TZazSync::TLock mine(sh->sync);
        EXPECT_EQ(sh->released, 1);
        EXPECT_EQ(sh->sync.GetOwner(), getpid());
        EXPECT_EQ(sh->sync.GetCount(), 1);
    }
    waitpid(pid, nullptr, 0);

    // A holder that ends holding it; not yet reaped, it is a zombie and still counts as ended.
    sh->held = 0;
    pid = fork();
    if (pid == 0) {
        new TZazSync::TLock(sh->sync); // never released
        sh->held = 1;
        _exit(0);
    }
    while (!sh->held)
        usleep(1000);
    {
        TZazSync::TLock mine(sh->sync);
        EXPECT_EQ(sh->sync.GetOwner(), getpid());
        EXPECT_EQ(sh->sync.GetCount(), 1);
    }
    waitpid(pid, nullptr, 0);
    munmap(mem, sizeof(Shared));
}

TEST(TTasksInfo, ListsOwnTasksInSmallLettersAndCutsTheLine) {
    TCaptureLog log;
    TTasksInfo info(log);
    info.PrintTasks();
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string& line = log.lines[0];
    size_t colon = line.find(" tasks active:");
    ASSERT_NE(colon, std::string::npos);
    EXPECT_GT(std::stoi(line.substr(0, colon)), 0);
    if (line.size() < TTasksInfo::MaxText) { // a busy machine may have cut us off
        EXPECT_NE(line.find("  test_util_tasklock"), std::string::npos);
    }
    for (char c : line)
        EXPECT_FALSE(c >= 'A' && c <= 'Z') << line;

    // Sixty more copies of this program make far more than 999 characters.
    std::vector<pid_t> kids;
    for (int i = 0; i < 60; ++i) {
        pid_t p = fork();
        if (p == 0) {
            pause();
            _exit(0);
        }
        kids.push_back(p);
    }
    info.PrintTasks();
    for (pid_t p : kids)
        kill(p, SIGKILL);
    for (pid_t p : kids)
        waitpid(p, nullptr, 0);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].size(), TTasksInfo::MaxText);

    info.PrintFreeResources();
    EXPECT_EQ(log.lines.at(2).rfind("Free resources: gdi=100% user=100% memory=", 0), 0u);
}

TEST(TZazThread2, RunsTheJobInsideTheCall) {
    struct Job : TZazThread2 {
        int seen = -1;
        void Thread2Job() override { seen = IsThread2(); }
    } job;
    EXPECT_EQ(job.StartThread2(), 1);
    EXPECT_EQ(job.seen, 1);
    EXPECT_EQ(job.IsThread2(), 0);
    EXPECT_EQ(TZazThreads().IsMainThread(), 1);
}
