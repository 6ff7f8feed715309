// The abort button: admission of one long operation after start-up, pumping at most every 80 ms,
// abort and panic reported once, and waits that keep timers served and end on an abort press.
#include "app/abort.h"
#include "app/application.h"
#include "app/tests/support/testframe.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "tools/testkit/capturelog.h"
#include <gtest/gtest.h>
#include <memory>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

// A button whose pump finds a message each time and watches the clock.
class TCountingButton : public TAbortButton {
public:
    explicit TCountingButton(TLogWrite& log) : TAbortButton(log) {}
    int DoOurPump() override {
        ++pumps;
        return found;
    }
    int DoOurButtons() override { return ++buttons; }
    int pumps = 0;
    int buttons = 0;
    int found = 1;
};

class AbortTest : public ::testing::Test {
protected:
    void SetUp() override { kazplat::EnableVirtualClock(); }
    void TearDown() override { kazplat::DisableVirtualClock(); }
    TCaptureLog log;
};

int Count(const TCaptureLog& log, const std::string& text) {
    int n = 0;
    for (auto& l : log.lines)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

TEST_F(AbortTest, NothingStartsBeforeStartupIsComplete) {
    // The flag is never cleared in a program, so the time before start-up is seen in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TCaptureLog fresh;
            TCountingButton button(fresh);
            TAbortButtonProcess process(button);
            int before = process.CanStartProcess() == 0 && button.CanStartProcess() == 0;
            TAbortButton::SetStartupComplete();
            int after = button.CanStartProcess() == 1;
            std::exit(before && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(AbortTest, OneOperationAtATimeAndTheInnerRefusalStopsNothing) {
    TAbortButton::SetStartupComplete();
    TCountingButton button(log);
    {
        TAbortButtonProcess outer(button);
        ASSERT_EQ(outer.CanStartProcess(), 1);
        EXPECT_EQ(outer.CanStartProcess(), 1); // asked again: still the one admission
        EXPECT_EQ(button.GetProcesses(), 1);
        EXPECT_EQ(button.buttons, 1);
        {
            TAbortButtonProcess inner(button);
            EXPECT_EQ(inner.CanStartProcess(), 0);
        }
        EXPECT_EQ(button.GetProcesses(), 1);
        EXPECT_EQ(button.CanStartProcess(), 0);
    }
    EXPECT_EQ(button.GetProcesses(), 0);
    EXPECT_EQ(button.CanStartProcess(), 1);
    EXPECT_EQ(button.buttons, 2);
}

TEST_F(AbortTest, AbortAndPanicAreReportedOnce) {
    TAbortButton::SetStartupComplete();
    TCountingButton button(log);
    TAbortButtonProcess op(button);
    ASSERT_EQ(op.CanStartProcess(), 1);
    EXPECT_EQ(button.CheckAborted(), 0);
    button.PressAbort();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(button.CheckAborted(), 1);
    EXPECT_EQ(button.IsPanic(), 0);
    EXPECT_EQ(Count(log, "Aborted by operator!"), 1);
    button.PressAbort();
    button.PressAbort();
    EXPECT_EQ(button.CheckPanic(), 1);
    EXPECT_EQ(Count(log, "Aborted by operator (panic)!"), 0); // the abort line was already written

    // A new operation starts clean; three presses before any check give the panic line.
    button.ProcessStopped();
    button.ProcessStarted();
    EXPECT_EQ(button.CheckAborted(), 0);
    for (int i = 0; i < 3; ++i)
        button.PressAbort();
    EXPECT_EQ(button.CheckPanic(), 1);
    EXPECT_EQ(button.CheckPanic(), 1);
    EXPECT_EQ(Count(log, "Aborted by operator (panic)!"), 1);
    button.ProcessStopped();

    // An operation that gives up by itself writes its own text.
    button.ProcessStarted();
    button.AbortNow("Disk full");
    EXPECT_EQ(Count(log, "Disk full"), 1);
    EXPECT_EQ(button.CheckAborted(), 1);
}

TEST_F(AbortTest, TightLoopPumpsAtMostEveryEightyMilliseconds) {
    TCountingButton button(log);
    for (int i = 0; i < 100; ++i) { // one second in 10 ms steps
        button.Pump();
        kazplat::AdvanceVirtualClock(10);
    }
    EXPECT_GE(button.pumps, 11);
    EXPECT_LE(button.pumps, 13);
    // When nothing was found the next pump goes at once.
    button.found = 0;
    kazplat::AdvanceVirtualClock(80);
    int before = button.pumps;
    for (int i = 0; i < 5; ++i)
        button.Pump();
    EXPECT_GE(button.pumps - before, 4);
}

TEST_F(AbortTest, ZeroWaitWithZeroDefaultPumpsAtMostOnce) {
    TCountingButton button(log);
    button.WaitDelay(0);
    EXPECT_LE(button.pumps, 1);
    EXPECT_EQ(button.PumpDelay(0), 1);
}

TEST_F(AbortTest, WithoutARealButtonTheInertOneAnswers) {
    TAbortButton& inert = TAbortButton::GetAbortButton();
    EXPECT_EQ(inert.IsInert(), 1);
    inert.AbortNow("nothing");
    EXPECT_EQ(inert.CheckAborted(), 0);
    EXPECT_EQ(inert.ProcessStarted(), 0);
    uint64_t t = GetTickCount();
    inert.WaitDelay(5000);
    EXPECT_EQ(GetTickCount(), t);
    {
        TCountingButton first(log);
        TCountingButton second(log);
        EXPECT_EQ(&TAbortButton::GetAbortButton(), &first);
    }
    EXPECT_EQ(&TAbortButton::GetAbortButton(), &inert);
    // The program's button gone while a later one lives: never handed out dead.
    auto first = std::make_unique<TCountingButton>(log);
    TCountingButton later(log);
    first.reset();
    EXPECT_EQ(&TAbortButton::GetAbortButton(), &inert);
}

// The frame's button in a running application: a wait serves the timers and ends at the press.
class OurAbortTest : public AbortTest {
protected:
    kaztest::TTestInstall install;
};

TEST_F(OurAbortTest, AbortPressedDuringAWaitEndsItWhileTimersRun) {
    TAbortButton::SetStartupComplete();
    kaztest::TTestApplication app;
    TOurAbortButton button(log, app);
    int ticks = 0;
    UINT_PTR timer = kazplat::SetTimer(nullptr, 0, 50, [&](HWND, UINT_PTR, uint64_t) {
        if (++ticks == 6) button.PressAbort();
    });
    TAbortButtonProcess op(button);
    ASSERT_EQ(op.CanStartProcess(), 1);
    uint64_t start = GetTickCount();
    button.WaitDelay(60000);
    uint64_t waited = GetTickCount() - start;
    KillTimer(nullptr, timer);
    EXPECT_EQ(button.CheckAborted(), 1);
    EXPECT_GE(ticks, 6);
    EXPECT_GE(waited, 300u);
    EXPECT_LT(waited, 1000u);

    // No press: the wait lasts its time.
    button.ProcessStopped();
    button.ProcessStarted();
    start = GetTickCount();
    EXPECT_EQ(button.PumpDelay(700) != 0, true); // the timer service's tick was pumped
    EXPECT_GE(GetTickCount() - start, 700u);
    EXPECT_EQ(button.CheckAborted(), 0);

    // While the program closes nothing is pumped.
    app.closing = 1;
    EXPECT_EQ(button.PumpDelay(300), 0);
    app.closing = 0;
}

} // namespace
