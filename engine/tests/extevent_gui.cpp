// External events of extevent.ini offscreen, on the virtual clock, with real programs started
// without a shell: the close modes against a line whose port is open or closed, the line lock held
// while the program runs, the reopen modes and the reopen pause, a program that cannot start, a
// stopped event closing its program, and an event deleted while its program runs.
#include "app/tests/support/eventkit.h"
#include "engine/extevent.h"
#include "engine/tests/support/queuetest.h"
#include "engine/trace.h"
#include "platform/eventloop.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

// Each test stores one event record with Write, then Start builds the event list from it and moves
// the virtual clock past 22:01, so the event has already acted when Start returns. The event
// drives TLines, whose call list and lock count are what the tests compare. Where a program runs,
// WaitForProgram waits for the real process and then pumps the event loop until the event notices.
// Write has to come before Start, and a second run within one test needs the clock set back first.
kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::At;
using kaztest::TQueueFixture;
using kaztest::TVirtualTime;

class TLines : public TExternalEventsCallback {
public:
    int IsPortOpen(const char*) override { return portOpen; }
    int ExtCloseLine(const char* tag) override {
        calls.push_back(std::string("close ") + tag);
        // With 0 the event stays in ProgramClosingLine until NoteLineClosed reports the port
        // closed.
        return closeAtOnce;
    }
    int ExtOpenLine(const char* tag) override {
        calls.push_back(std::string("open ") + tag);
        return 1;
    }
    int ExtLockLine(const char* tag) override {
        calls.push_back(std::string("lock ") + tag);
        // A count rather than a flag, so a missing unlock leaves 1 and a doubled one leaves -1.
        ++locks;
        return 1;
    }
    int ExtUnlockLine(const char* tag) override {
        calls.push_back(std::string("unlock ") + tag);
        --locks;
        return 1;
    }
    int portOpen = 0;
    int closeAtOnce = 0;
    int locks = 0;
    std::vector<std::string> calls;
};

class ExtEventTest : public ::testing::Test {
protected:
    void TearDown() override {
        events.reset();
        // The switch is shared by the whole process, so it would otherwise stay on for later
        // tests.
        GetInoutSwitches().VeskExternal.enabled = 0;
    }
    // The close and reopen modes are numbered from 1: 2 and 2 set Close2 and Reopen2.
    static void Write(const char* program, int close, int reopen, int pause = 0) {
        TExternalEventOptions o{};
        szcopy(o.Tag, "BBS", sizeof o.Tag);
        szcopy(o.Name, "The BBS", sizeof o.Name);
        o.Enabled = 1;
        szcopy(o.Time, "W12345 L0100 2201", sizeof o.Time);
        szcopy(o.Program, program, sizeof o.Program);
        szcopy(o.Line, "A", sizeof o.Line);
        (&o.Close1)[close - 1] = 1;
        (&o.Reopen1)[reopen - 1] = 1;
        o.ReopenPause = int16_t(pause);
        TZazData::GetZazData()->extEvent.WriteData(o);
    }
    // The list, and the event once it has become active.
    TExternalEvent& Start() {
        fx.Start();
        events = std::make_unique<TExternalEvents>(*fx.frame, lines, TZazData::GetZazData()->extEvent);
        events->StartEvents(0);
        TVirtualTime::RunTo(At(21, 22, 1, 2));
        // The record says "A"; finding it as "a" also checks that the lookup ignores case.
        TExternalEvent* e = events->FindEvent("a");
        EXPECT_NE(e, nullptr);
        EXPECT_TRUE(e && e->IsStarted());
        return *e;
    }
    // Waits for the real program to end, then lets the starter see it.
    void WaitForProgram(TExternalEvent& e) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child to be collected, so the starter can still get its exit
        // status itself.
        ASSERT_EQ(waitid(P_PID, id_t(e.GetStarter().GetProcess()), &info, WEXITED | WNOWAIT), 0);
        ASSERT_TRUE(kazplat::RunUntil([&] { return e.GetProgramState() != TExternalEvent::ProgramActive; },
                                      GetTickCount() + 5000));
    }

    TQueueFixture fx{false};
    TVirtualTime clock{At(21, 22, 0, 50)};
    TLines lines;
    // Declared last and so destroyed first, before the frame and the callback it was built on.
    std::unique_ptr<TExternalEvents> events;
};

TEST_F(ExtEventTest, ClosedPortStartsAtOnceAndIsNotReopened) {
    Write("sleep 1", 2, 2, 5);
    TExternalEvent& e = Start();
    EXPECT_EQ(e.GetProgramState(), TExternalEvent::ProgramActive);
    EXPECT_EQ(lines.locks, 1) << "the line is locked while the program runs";
    WaitForProgram(e);
    EXPECT_EQ(e.GetProgramState(), TExternalEvent::ProgramNone);
    // Neither "close A" nor "open A" appears: a port that was already closed is left closed,
    // despite the reopen mode and its pause.
    EXPECT_EQ(lines.calls, (std::vector<std::string>{"lock A", "unlock A"}));
    EXPECT_NE(e.GetState(), TEvent::Active);
}

TEST_F(ExtEventTest, OpenPortIsClosedFirstAndReopenedAfterThePause) {
    // Needed for the state change that is looked up in the log below.
    GetInoutSwitches().VeskExternal.enabled = 1;
    lines.portOpen = 1;
    Write("sleep 1", 2, 2, 5);
    TExternalEvent& e = Start();
    EXPECT_EQ(e.GetProgramState(), TExternalEvent::ProgramClosingLine);
    EXPECT_EQ(e.GetStarter().GetProcess(), 0) << "no program before the port is closed";
    EXPECT_NE(fx.Log().find("External: ProgramNone -> ProgramClosingLine"), std::string::npos) << fx.Log();
    // Plays the line's report; the program starts within this call, with no event loop run in
    // between.
    EXPECT_EQ(events->NoteLineClosed("a"), 1);
    ASSERT_EQ(e.GetProgramState(), TExternalEvent::ProgramActive);
    WaitForProgram(e);
    EXPECT_EQ(e.GetProgramState(), TExternalEvent::ProgramOpeningLine);
    EXPECT_EQ(lines.locks, 0) << "unlocked before the pause";
    // The condition never holds, so this runs the full 4000 ms, short of the 5 second pause, and
    // the line must not have been opened yet. The next wait allows 3000 ms more, which takes it
    // past the pause.
    kazplat::RunUntil([] { return false; }, GetTickCount() + 4000);
    EXPECT_EQ(lines.calls.back(), "unlock A");
    kazplat::RunUntil([&] { return e.GetProgramState() == TExternalEvent::ProgramNone; },
                      GetTickCount() + 3000);
    EXPECT_EQ(lines.calls, (std::vector<std::string>{"lock A", "close A", "unlock A", "open A"}));
    EXPECT_NE(e.GetState(), TEvent::Active);
}

TEST_F(ExtEventTest, LineThatMustBeOpen) {
    struct {
        int reopen;
        std::vector<std::string> calls;
        TExternalEvent::TProgramState state;
    } const cases[] = {
        {1, {"lock A", "unlock A"}, TExternalEvent::ProgramNone},
        {3, {"lock A", "unlock A"}, TExternalEvent::ProgramOpeningLine},
    };
    for (auto& c : cases) {
        lines.calls.clear();
        // Close mode 3 meets a closed port, so the program is refused, yet the lock is still taken
        // and released. Reopen mode 1 then ends the event, while mode 3 goes on to wait out its 2
        // second pause.
        Write("sleep 1", 3, c.reopen, 2);
        TExternalEvent& e = Start();
        EXPECT_EQ(e.GetStarter().GetProcess(), 0) << "the program is not run";
        EXPECT_EQ(e.GetProgramState(), c.state) << c.reopen;
        EXPECT_EQ(lines.calls, c.calls) << c.reopen;
        EXPECT_NE(fx.Log().find("External event 'BBS' couldn't start: Line must be open"), std::string::npos);
        // The list goes before the frame it refers to, and everything is taken down because Start
        // builds it anew for the next case.
        events.reset();
        fx.queue.reset();
        fx.appData.reset();
        delete fx.frame;
        fx.app.reset();
        kazwin::ProcessEvents();
        // Back before 22:01, so that the next Start crosses the event's time again.
        TVirtualTime::Set(At(21, 22, 0, 50));
    }
}

TEST_F(ExtEventTest, ProgramThatCannotStartEndsAtOnce) {
    Write("/nonexistent/kazorin-bbs", 2, 2, 5);
    TExternalEvent& e = Start();
    EXPECT_EQ(e.GetProgramState(), TExternalEvent::ProgramNone);
    // The failed start must give the lock back too, or the line would stay locked with no program
    // to wait for.
    EXPECT_EQ(lines.calls, (std::vector<std::string>{"lock A", "unlock A"}));
    EXPECT_NE(fx.Log().find("Execute failed"), std::string::npos) << fx.Log();
}

TEST_F(ExtEventTest, StoppingClosesTheProgramAndDeletingReleasesTheLock) {
    Write("sleep 60", 2, 1);
    TExternalEvent& e = Start();
    ASSERT_EQ(e.GetProgramState(), TExternalEvent::ProgramActive);
    e.CmStop();
    // The program would sleep for 60 seconds, so this returns soon only if CmStop really ended it.
    WaitForProgram(e);
    EXPECT_EQ(e.GetProgramState(), TExternalEvent::ProgramNone);
    EXPECT_EQ(lines.locks, 0);

    // A list destroyed while its program runs lets the line go.
    TVirtualTime::Set(At(21, 22, 0, 50));
    lines.calls.clear();
    // The record written above is still stored, so the new list finds the same event.
    events = std::make_unique<TExternalEvents>(*fx.frame, lines, TZazData::GetZazData()->extEvent);
    events->StartEvents(0);
    TVirtualTime::RunTo(At(21, 22, 1, 2));
    TExternalEvent* again = events->FindEvent("A");
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->GetProgramState(), TExternalEvent::ProgramActive);
    // Copied now, because the starter that holds it goes with the list.
    const pid_t pid = again->GetStarter().GetProcess();
    events.reset();
    EXPECT_EQ(lines.locks, 0);
    EXPECT_EQ(lines.calls.back(), "unlock A");
    kill(pid, SIGTERM);
    siginfo_t info{};
    // Without WNOWAIT this collects the child, as no starter is left to do it.
    waitid(P_PID, id_t(pid), &info, WEXITED);
}

} // namespace
