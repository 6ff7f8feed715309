// The event loop: queue order and filters, timers on the virtual clock, fd, child and signal events,
// the wakeup fd for an outside driver, and posts from other threads.
#include "platform/eventloop.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kazplat;

namespace {

// The tests feed the event loop with posts, timers, descriptors, child exits and signals, then
// pump it and check what was delivered and in what order. The loop and its clock are shared by the
// whole process, so the fixture resets them before and after each test. Time is virtual by
// default, which lets a wait jump straight to the next timer; tests that depend on real children,
// threads or an outside driver switch to the real clock first. Handlers mostly capture locals by
// reference, so pumping has to happen while those locals are alive.
struct LoopTest : ::testing::Test {
    void SetUp() override {
        ResetEventLoop();
        EnableVirtualClock();
    }
    void TearDown() override {
        ResetEventLoop();
        DisableVirtualClock();
    }
    // A window that records what reaches it as "msg:wParam".
    HWND Recorder(std::vector<std::string>& log) {
        // The fixed result 7 lets a test see that a window's return value reaches the sender. The
        // log is captured by reference and must outlive any dispatch to the window.
        return CreateMessageWindow([&log](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
            log.push_back(std::to_string(m) + ":" + std::to_string(w));
            return 7;
        });
    }
};

bool Readable(int fd) {
    // A zero timeout asks for the present state without waiting.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

} // namespace

TEST_F(LoopTest, PostedMessagesArriveInOrderAndPeekWithoutRemoveRunsNothing) {
    std::vector<std::string> log, threadLog;
    HWND a = Recorder(log);
    // This procedure receives the messages that are posted without a window.
    SetThreadMessageProc([&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
        threadLog.push_back(std::to_string(m) + ":" + std::to_string(w));
        return 0;
    });
    ASSERT_TRUE(PostMessage(a, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessage(nullptr, WM_USER, 2, 0));
    // Posting to the test's own process id puts the message in the same queue as PostMessage.
    ASSERT_TRUE(PostAppMessage(getpid(), WM_USER + 1, 3, 0));

    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_EQ(QueuedMessages(), 3u);
    EXPECT_TRUE(log.empty());

    // Filters: by window, and by message range.
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
    // The filter reaches past two earlier messages to the third, and they keep their places in the
    // queue.
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessage(&m, a, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));

    EXPECT_EQ(DispatchPending(), 3);
    // WM_USER is 1024, so "1024:1" is the first post and "1025:3" below is the one sent with
    // WM_USER + 1.
    EXPECT_EQ(log, (std::vector<std::string>{"1024:1"}));
    EXPECT_EQ(threadLog, (std::vector<std::string>{"1024:2", "1025:3"}));
    EXPECT_EQ(SendMessage(a, WM_USER, 9, 0), 7);
}

TEST_F(LoopTest, DestroyedWindowLosesItsMessagesAndTimersAndRefusesPosts) {
    std::vector<std::string> log;
    HWND a = Recorder(log);
    PostMessage(a, WM_USER, 1, 0);
    ASSERT_NE(::SetTimer(a, 5, 100, nullptr), 0u);
    DestroyMessageWindow(a);
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(PostMessage(a, WM_USER, 2, 0));
    EXPECT_EQ(::SetTimer(a, 5, 100, nullptr), 0u);
    EXPECT_EQ(QueuedMessages(), 0u);
    EXPECT_FALSE(KillTimer(a, 5));
    // The wait covers 1000 ms of virtual time, well past the 100 ms at which the timer would have
    // fired, so a false result shows that the timer went with its window.
    EXPECT_FALSE(WaitForWork(1000));
    EXPECT_TRUE(log.empty());
}

TEST_F(LoopTest, GetMessageEndsOnQuit) {
    std::vector<std::string> log;
    HWND a = Recorder(log);
    PostMessage(a, WM_USER, 1, 0);
    PostQuitMessage(4);
    MSG m;
    // The message posted before the quit request is still handed out first; the false return comes
    // on the next call.
    ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
    DispatchMessage(&m);
    EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));
    // GetMessage fills the message even when it returns false, and wParam carries the exit code.
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 4u);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(LoopTest, TimersRunOnTheVirtualClockWithoutSleeping) {
    std::vector<uint64_t> ticks;
    uint64_t start = GetTickCount();
    UINT_PTR id = kazplat::SetTimer(nullptr, 0, 100, [&](HWND, UINT_PTR, uint64_t t) { ticks.push_back(t); });
    ASSERT_NE(id, 0u);
    // steady_clock is real time, unaffected by the virtual clock, so it measures what the test
    // truly costs.
    auto realStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(RunUntil([&] { return ticks.size() == 300; }));
    // 30 seconds of 100 ms ticks pass at once.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
    EXPECT_EQ(ticks.front(), start + 100);
    // 300 ticks of 100 ms end exactly at 30000, so no period drifts.
    EXPECT_EQ(ticks.back(), start + 30000);
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(KillTimer(nullptr, id));
}

TEST_F(LoopTest, TimerRulesReplaceKillAndDeliverToWindow) {
    std::vector<std::string> log;
    HWND a = Recorder(log);
    // A window timer without callback reaches the window as WM_TIMER; setting it again replaces it.
    EXPECT_EQ(::SetTimer(a, 3, 1000, nullptr), 3u);
    EXPECT_EQ(::SetTimer(a, 3, 50, nullptr), 3u);
    uint64_t start = GetTickCount();
    ASSERT_TRUE(WaitForWork(-1));
    // The wait stops at 50 ms, not 1000, because the second call replaced the first timer.
    EXPECT_EQ(GetTickCount(), start + 50);
    EXPECT_EQ(DispatchPending(), 1);
    // 275 is WM_TIMER, and wParam holds the timer id 3.
    EXPECT_EQ(log, (std::vector<std::string>{"275:3"}));

    // A due timer is queued once however long nobody pumps; killing it takes its message back.
    kazplat::AdvanceVirtualClock(500);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    // 500 ms is ten periods of 50, and there were two peeks, yet one message is queued.
    EXPECT_EQ(QueuedMessages(), 1u);
    EXPECT_TRUE(KillTimer(a, 3));
    EXPECT_EQ(QueuedMessages(), 0u);

    // A callback that kills its own timer and another one; a 0 ms timer is held to 10 ms.
    int runs = 0, otherRuns = 0;
    // Declared ahead of the first callback, which captures it by reference; it gets its value
    // before anything is dispatched.
    UINT_PTR other = 0;
    UINT_PTR self = kazplat::SetTimer(nullptr, 0, 0, [&](HWND, UINT_PTR id, uint64_t) {
        ++runs;
        KillTimer(nullptr, id);
        KillTimer(nullptr, other);
    });
    other = kazplat::SetTimer(nullptr, 0, 10, [&](HWND, UINT_PTR, uint64_t) { ++otherRuns; });
    ASSERT_NE(self, other);
    start = GetTickCount();
    ASSERT_TRUE(WaitForWork(-1));
    // Raising 0 ms to 10 makes both timers due at the same moment, so the first callback runs
    // while the second is already waiting.
    EXPECT_EQ(GetTickCount(), start + 10);
    DispatchPending();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(otherRuns, 0); // queued behind, but killed before its turn
    EXPECT_FALSE(WaitForWork(1000));
}

TEST_F(LoopTest, TimerProcGetsTheWindowsArguments) {
    // Static because a lambda without captures is needed to convert to a plain function pointer,
    // and such a lambda can still use static variables.
    static std::vector<UINT> seen;
    seen.clear();
    UINT_PTR id = ::SetTimer(nullptr, 0, 20, [](HWND h, UINT m, UINT_PTR, uint64_t) {
        seen.push_back(m);
        EXPECT_EQ(h, nullptr);
    });
    RunUntil([] { return seen.size() == 2; });
    EXPECT_EQ(seen, (std::vector<UINT>{WM_TIMER, WM_TIMER}));
    KillTimer(nullptr, id);
}

TEST_F(LoopTest, FdWatchIsLevelTriggeredAndCanRemoveItself) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string got;
    // Declared before the call so that the callback can refer to its own watch id, which is
    // assigned only when WatchFd returns.
    int id = 0;
    id = WatchFd(p[0], POLLIN, [&](int fd, short ev) {
        EXPECT_TRUE(ev & POLLIN);
        char c;
        ASSERT_EQ(read(fd, &c, 1), 1); // one byte per call: the rest must come again
        got += c;
        if (c == 'c') UnwatchFd(id);
    });
    ASSERT_GT(id, 0);
    ASSERT_EQ(write(p[1], "abcd", 4), 4);
    EXPECT_TRUE(RunUntil([&] { return got == "abc"; }, GetTickCount() + 1000));
    // The 'd' is still unread in the pipe, so silence here comes from the removed watch and not
    // from a lack of data.
    EXPECT_EQ(DispatchPending(), 0);
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(WatchFd(-1, POLLIN, nullptr), 0);
    close(p[0]);
    close(p[1]);
}

TEST_F(LoopTest, ChildExitIsReportedOnceWithItsStatus) {
    // The children run in real time, so the waits have to be real too.
    DisableVirtualClock();
    std::vector<int> codes;
    for (int code : {3, 0}) {
        pid_t pid = fork();
        // _exit leaves the child without running the exit handlers and buffered output it
        // inherited from the test program.
        if (pid == 0) _exit(code);
        ASSERT_GT(pid, 0);
        if (code == 0) usleep(50000); // this one has ended before it is watched
        ASSERT_TRUE(WatchChild(pid, [&](pid_t, int st) { codes.push_back(WEXITSTATUS(st)); }));
    }
    EXPECT_TRUE(RunUntil([&] { return codes.size() == 2; }, GetTickCount() + 5000));
    // The two exits may be noticed in either order, so the codes are sorted before the comparison.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{0, 3}));
    // A further wait finds nothing, so neither exit is reported twice.
    EXPECT_FALSE(WaitForWork(50));
}

TEST_F(LoopTest, SignalBecomesAQueuedCallback) {
    int hits = 0;
    ASSERT_TRUE(WatchSignal(SIGUSR1, [&] { ++hits; }));
    raise(SIGUSR1);
    EXPECT_EQ(hits, 0); // nothing runs inside the handler
    EXPECT_TRUE(RunUntil([&] { return hits == 1; }, GetTickCount() + 1000));
    // The system does not let a process catch SIGKILL, so the watch must be refused.
    EXPECT_FALSE(WatchSignal(SIGKILL, [] {}));
}

TEST_F(LoopTest, HandlerFoundBeforeOursStillRuns) {
    static int previous = 0;
    previous = 0;
    // Installed before WatchSignal, so that the loop finds a handler already in place and has to
    // chain to it.
    signal(SIGUSR2, [](int) { ++previous; });
    int hits = 0;
    ASSERT_TRUE(WatchSignal(SIGUSR2, [&] { ++hits; }));
    raise(SIGUSR2);
    // The earlier handler has run by the time raise returns, while the loop's own callback waits
    // for the pump.
    EXPECT_EQ(previous, 1);
    EXPECT_TRUE(RunUntil([&] { return hits == 1; }, GetTickCount() + 1000));
    ResetEventLoop(); // gives the signal back to it
    raise(SIGUSR2);
    EXPECT_EQ(previous, 2);
    // Restores the default action so that this test's handler does not stay installed for later
    // tests.
    signal(SIGUSR2, SIG_DFL);
}

TEST_F(LoopTest, WakeupFdAndNextTimeoutTellAnOutsideDriverWhatToDo) {
    int fd = WakeupFd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    // -1 means there is nothing to wait for, 0 means work is ready now, and a positive value is
    // the number of milliseconds until the next timer.
    EXPECT_EQ(NextTimeout(), -1);
    PostMessage(nullptr, WM_USER, 0, 0);
    EXPECT_TRUE(Readable(fd));
    EXPECT_EQ(NextTimeout(), 0);
    DispatchPending();
    EXPECT_FALSE(Readable(fd));

    UINT_PTR id = kazplat::SetTimer(nullptr, 0, 250, [](HWND, UINT_PTR, uint64_t) {});
    EXPECT_EQ(NextTimeout(), 250);
    kazplat::AdvanceVirtualClock(300);
    // The timer is 50 ms overdue, and the result is held at 0 because a negative number would read
    // as no timeout.
    EXPECT_EQ(NextTimeout(), 0);
    KillTimer(nullptr, id);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int w = WatchFd(p[0], POLLIN, [](int, short) {});
    // The watched pipe is empty, so watching it does not by itself signal the wakeup fd; the byte
    // written next does.
    EXPECT_FALSE(Readable(fd));
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_TRUE(Readable(fd));
    // The watch goes before the descriptor is closed, since the system may hand the same number to
    // another file.
    UnwatchFd(w);
    close(p[0]);
    close(p[1]);
}

TEST_F(LoopTest, WaitHookReplacesTheBlockingWait) {
    DisableVirtualClock();
    std::vector<int64_t> waits;
    SetWaitHook([&](int64_t ms) {
        waits.push_back(ms);
        // Posting is what ends the wait: with no timeout and no other work, the hook is the sole
        // source of something to do.
        PostMessage(nullptr, WM_USER, 0, 0); // what the outside loop would have delivered
    });
    EXPECT_TRUE(WaitForWork(-1));
    // The hook gets the caller's unlimited timeout unchanged and is called once.
    EXPECT_EQ(waits, (std::vector<int64_t>{-1}));
}

TEST_F(LoopTest, PostFromAnotherThreadWakesARealWait) {
    DisableVirtualClock();
    int got = 0;
    std::thread t([] {
        // The delay gives the main thread time to enter its wait, so the post has to wake it.
        usleep(20000);
        PostCallback([] {});
        PostMessage(nullptr, WM_USER, 0, 0);
    });
    // Setting this after the thread starts loses nothing, because the procedure runs when RunUntil
    // dispatches below.
    SetThreadMessageProc([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT { return got = int(m); });
    EXPECT_TRUE(RunUntil([&] { return got == int(WM_USER); }, GetTickCount() + 5000));
    t.join();
}

TEST_F(LoopTest, LongWaitWithoutTimersPassesAtOnceOnTheVirtualClock) {
    uint64_t start = GetTickCount();
    EXPECT_FALSE(WaitForWork(30000));
    EXPECT_EQ(GetTickCount(), start + 30000);
    // SleepMs returns the tick count after the sleep: 30000 from the wait plus 500.
    EXPECT_EQ(SleepMs(500), start + 30500);
}

TEST_F(LoopTest, CloseToAnotherTaskIsSigtermToItsGroup) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        pause();
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    setpgid(pid, pid); // either side may win the race; both make the same group
    usleep(20000);
    // An ordinary message cannot be passed to another process and is refused; WM_CLOSE is the one
    // tried here that has a signal to stand for it.
    EXPECT_FALSE(PostAppMessage(pid, WM_USER, 0, 0));
    EXPECT_TRUE(PostAppMessage(pid, WM_CLOSE, 0, 0));
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
}

TEST_F(LoopTest, ThreadMessageProceduresAllSeeEveryThreadMessage) {
    std::vector<std::string> seen;
    int a = AddThreadMessageProc([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        seen.push_back("a" + std::to_string(m));
        return 0;
    });
    int b = AddThreadMessageProc([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        seen.push_back("b" + std::to_string(m));
        return 5;
    });
    ASSERT_GT(a, 0);
    ASSERT_NE(a, b);
    EXPECT_EQ(AddThreadMessageProc(nullptr), 0);

    // A later procedure does not take WM_QUIT from an earlier one; the first non-zero result counts.
    PostQuitMessage(3);
    MSG m;
    EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));
    EXPECT_EQ(DispatchMessage(&m), 5);
    // WM_QUIT is 18. Both procedures saw it, in the order they were added, and the 0 from the
    // first let the 5 from the second become the result.
    EXPECT_EQ(seen, (std::vector<std::string>{"a18", "b18"}));

    RemoveThreadMessageProc(a);
    seen.clear();
    PostMessage(nullptr, WM_USER, 0, 0);
    EXPECT_EQ(DispatchPending(), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"b1024"}));
    // Window messages reach only their window.
    std::vector<std::string> log;
    PostMessage(Recorder(log), WM_USER, 1, 0);
    EXPECT_EQ(DispatchPending(), 1);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LoopTest, PeekHookRunsInEveryPumpButIsNotReentered) {
    int hooks = 0, ran = 0;
    SetPeekHook([&] {
        ++hooks;
        MSG inner;
        // Were the hook entered again here, it would recurse without end.
        PeekMessage(&inner, nullptr, 0, 0, PM_NOREMOVE); // a pump inside the hook: no second hook
    });
    PostCallback([&] { ++ran; });
    MSG m;
    EXPECT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(ran, 0); // the peek without removal still runs none of the loop's callbacks
    EXPECT_EQ(DispatchPending(), 1);
    EXPECT_EQ(hooks, 2);
    EXPECT_EQ(ran, 1);

    // A poll that only peeks is served by the hook, which here delivers what an outside loop would.
    SetPeekHook([&] {
        // The count stands at 2, so the hook runs for polls 3, 4 and 5 and posts on the last,
        // whose own peek must already return the message.
        if (++hooks == 5) PostMessage(nullptr, WM_USER, 9, 0);
    });
    int polls = 0;
    // The limit of ten keeps the loop finite if the hook never delivers.
    while (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE) && polls < 10)
        ++polls;
    EXPECT_EQ(m.wParam, 9u);
    EXPECT_EQ(hooks, 5);

    PostQuitMessage(0);
    EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));
    EXPECT_EQ(hooks, 6);
}
