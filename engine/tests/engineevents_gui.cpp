// The engine with its event lists offscreen, on the virtual clock, with a scripted line client
// over our DDE: a mail event of line.ini becomes active at its time, takes the queue's entries and
// hands its behaviour to the lines, and ends at its end; an external event of extevent.ini closes a
// line through the engine, keeps it locked while its program runs and reopens it after the pause;
// the information lines and the extra tool bar's start of an external event.
#include "app/infowin.h"
#include "app/tests/support/eventkit.h"
#include "app/toolbar.h"
#include "engine/enginequeue.h"
#include "engine/mailevent.h"
#include "engine/tests/support/enginetest.h"
#include "engine/tests/support/queuetest.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::At;
using kaztest::TFakeLine;
using kaztest::TQueueFixture;
using kaztest::TVirtualTime;

class EngineEvents : public ::testing::Test {
protected:
    void SetUp() override { TAbortButton::SetStartupComplete(); }
    void TearDown() override {
        lines.clear();
        engine.reset();
    }

    static void WriteMailEvent(const char* tag, const char* lineTags, const char* time, const char* poll,
                               const char* after = "") {
        TEventOptions o{};
        if (after[0]) {
            o.RunAfterEvent = 1;
            szcopy(o.CommandAfterEvent, after, sizeof o.CommandAfterEvent);
        }
        szcopy(o.Tag, tag, sizeof o.Tag);
        szcopy(o.EventBehave, "NIGHT", sizeof o.EventBehave);
        o.Enabled = 1;
        szcopy(o.EventLine, lineTags, sizeof o.EventLine);
        szcopy(o.Time, time, sizeof o.Time);
        szcopy(o.Poll, poll, sizeof o.Poll);
        TZazData::GetZazData()->line.WriteData(o);
        TBehaveOptions b{};
        szcopy(b.Tag, "NIGHT", sizeof b.Tag);
        TZazData::GetZazData()->line.WriteData(b);
    }
    static void WriteExternalEvent(const char* tag, const char* time, const char* program, int pause) {
        TExternalEventOptions o{};
        szcopy(o.Tag, tag, sizeof o.Tag);
        szcopy(o.Name, "The BBS", sizeof o.Name);
        o.Enabled = 1;
        szcopy(o.Time, time, sizeof o.Time);
        szcopy(o.Program, program, sizeof o.Program);
        szcopy(o.Line, "A", sizeof o.Line);
        o.Close2 = 1;  // close the port first
        o.Reopen2 = 1; // reopen it after the pause
        o.ReopenPause = int16_t(pause);
        TZazData::GetZazData()->extEvent.WriteData(o);
    }

    // The queue on the frame, the engine on the queue with its lists, started.
    TOutbound& Start() {
        TOutbound& q = fx.Start();
        engineQueue = std::make_unique<TOutboundEngineQueue>(q);
        engine = std::make_unique<TKazorinEngine>(log, site, engineQueue.get(), Service);
        engine->CreateEvents(q, TZazData::GetZazData()->extEvent);
        engine->Initialize();
        return q;
    }
    TFakeLine& Line(const char* letter) {
        lines.push_back(std::make_unique<TFakeLine>(Service, letter));
        return *lines.back();
    }
    static void WaitForProgram(TExternalEvent& e) {
        siginfo_t info{};
        ASSERT_NE(e.GetStarter().GetProcess(), 0);
        ASSERT_EQ(waitid(P_PID, id_t(e.GetStarter().GetProcess()), &info, WEXITED | WNOWAIT), 0);
        ASSERT_TRUE(kazplat::RunUntil([&] { return e.GetProgramState() != TExternalEvent::ProgramActive; },
                                      GetTickCount() + 5000));
    }

    // The text of the frame's information line of that title, or "<missing>".
    std::string InfoLine(const char* title) {
        TSmartListBoxData& rows = fx.frame->GetInfoLog().GetListBoxData();
        for (unsigned i = 0; i < rows.GetListBoxItemCount(); ++i)
            if (auto* line = dynamic_cast<TInfoLogLine*>(rows.GetListBoxItem(i)))
                if (std::string(line->GetTitle()) == title) return line->GetText();
        return "<missing>";
    }

    static constexpr const char* Service = "EngEvTest";
    TQueueFixture fx{false};
    TVirtualTime clock{At(21, 22, 0, 30)}; // Monday 22:00:30
    TDdeInstance instance{nullptr};
    TCaptureLog log;
    kaztest::TTestSite site{log};
    std::unique_ptr<TOutboundEngineQueue> engineQueue;
    std::unique_ptr<TKazorinEngine> engine;
    std::vector<std::unique_ptr<TFakeLine>> lines;
};

TEST_F(EngineEvents, MailEventTakesTheQueueAndHandsItsBehaviourToTheLines) {
    // From 22:01 for two minutes on line A; line B is not the event's.
    WriteMailEvent("POLL", "A", "W12345 L0002 2201", "2:999/5", "sleep 1");
    TOutbound& q = Start();
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    TFakeLine& b = Line("B");
    ASSERT_TRUE(b.Start());
    engine->StartEngine();
    EXPECT_EQ(site.eventStarts, 1);
    TMailEvent* event = static_cast<TMailEvent*>(engine->GetMailEvents()->FindEvent("POLL"));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(engine->InfoLineText(1), std::string("POLL, ") + event->GetTimeText());
    EXPECT_EQ(engine->InfoLineText(0), "");
    EXPECT_EQ(InfoLine("Next mail event"), std::string("POLL, ") + event->GetTimeText());
    EXPECT_EQ(InfoLine("Next external event"), "---"); // cleared

    // Before its time a line that asks gets no behaviour.
    ASSERT_NE(a.Execute("TolvernReady"), 0);
    kaztest::PumpDde();
    ASSERT_FALSE(a.advises.empty());
    EXPECT_EQ(a.advises.back(), "A:Behaviour");
    EXPECT_EQ(q.FindAddress(TAddress(2, 999, 5)), nullptr);

    // At its time it takes the polled node, and its line hears of it at once.
    TVirtualTime::RunTo(At(21, 22, 1, 5));
    kaztest::PumpDde();
    ASSERT_EQ(event->GetState(), TEvent::Active);
    EXPECT_EQ(engine->ActiveMailEvent('A'), "POLL");
    EXPECT_EQ(engine->ActiveMailEvent('B'), "");
    TQueueAddress* entry = q.FindAddress(TAddress(2, 999, 5));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Event, static_cast<TQueueMailEvent*>(event));
    EXPECT_EQ(a.advises.back(), "A:Behaviour NIGHT"); // the event's behaviour
    EXPECT_EQ(engine->FindLine("A", 0)->GetMailEvent(), "POLL");
    EXPECT_EQ(engine->FindLine("B", 0)->GetMailEvent(), "");
    for (const std::string& advise : b.advises)
        EXPECT_EQ(advise.find("POLL"), std::string::npos) << advise;

    // A line that asks again gets the same.
    size_t before = a.advises.size();
    ASSERT_NE(a.Execute("TolvernReady"), 0);
    kaztest::PumpDde();
    ASSERT_GT(a.advises.size(), before);
    EXPECT_EQ(a.advises.back(), "A:Behaviour NIGHT");

    // At its end the entry is let go; while its after command runs it is still in force.
    TVirtualTime::RunTo(At(21, 22, 3, 5));
    kaztest::PumpDde();
    ASSERT_EQ(event->GetState(), TEvent::TimeEnded);
    ASSERT_EQ(event->GetRunningCommand(), TMailEvent::CommandAfter);
    EXPECT_EQ(entry->Event, nullptr);
    EXPECT_EQ(event->GetUseCount(), 0);
    EXPECT_EQ(engine->ActiveMailEvent('A'), "POLL");

    // Once the command has ended the line is told there is no event any more.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(event->GetStarter().GetProcess()), &info, WEXITED | WNOWAIT), 0);
    ASSERT_TRUE(kazplat::RunUntil([&] { return event->GetRunningCommand() == TMailEvent::CommandNone; },
                                  GetTickCount() + 5000));
    kaztest::PumpDde();
    EXPECT_NE(event->GetState(), TEvent::TimeEnded);
    EXPECT_EQ(engine->ActiveMailEvent('A'), "");
    EXPECT_EQ(a.advises.back(), "A:Behaviour");

    // The engine's stop saves the queue and the events' states.
    engine->StopEngine();
    EXPECT_EQ(site.eventStops, 1);
}

TEST_F(EngineEvents, ExternalEventClosesAndReopensALineThroughTheEngine) {
    WriteExternalEvent("BBS", "W12345 L0100 2201", "sleep 1", 5);
    Start();
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    ASSERT_NE(a.Execute("PortOpened"), 0);
    engine->StartEngine();
    TExternalEvent* e = engine->GetExternalEvents()->FindEvent("A");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(engine->InfoLineText(0), std::string("BBS, ") + e->GetTimeText());
    TLineValve* v = engine->FindLine("A", 0);
    ASSERT_NE(v, nullptr);

    // At its time the open port is asked to close, and the line is locked.
    TVirtualTime::RunTo(At(21, 22, 1, 2));
    kaztest::PumpDde();
    ASSERT_TRUE(e->IsStarted());
    EXPECT_EQ(e->GetProgramState(), TExternalEvent::ProgramClosingLine);
    ASSERT_FALSE(a.advises.empty());
    EXPECT_EQ(a.advises.back(), "A:CloseLine");
    EXPECT_EQ(v->GetLockCount(), 1);
    EXPECT_EQ(e->GetStarter().GetProcess(), 0) << "no program while the port is open";

    // The line's report starts the program; the line may not open its port meanwhile.
    ASSERT_NE(a.Execute("PortClosed"), 0);
    EXPECT_EQ(e->GetProgramState(), TExternalEvent::ProgramActive);
    EXPECT_EQ(a.Execute("CanOpenPort"), 0);
    EXPECT_EQ(engine->OpenZazLine("A"), 0);
    EXPECT_TRUE(log.Has("Cannot open locked line A"));

    // Once it has ended the line is unlocked, and after the pause told to open again.
    WaitForProgram(*e);
    EXPECT_EQ(e->GetProgramState(), TExternalEvent::ProgramOpeningLine);
    EXPECT_EQ(v->GetLockCount(), 0);
    EXPECT_NE(a.Execute("CanOpenPort"), 0);
    size_t advised = a.advises.size();
    kazplat::RunUntil([&] { return e->GetProgramState() == TExternalEvent::ProgramNone; },
                      GetTickCount() + 8000);
    EXPECT_EQ(e->GetProgramState(), TExternalEvent::ProgramNone);
    kaztest::PumpDde();
    ASSERT_GT(a.advises.size(), advised);
    EXPECT_EQ(a.advises.back(), "A:OpenLine");
}

TEST_F(EngineEvents, LineOpenedDuringThePauseCompletesTheEvent) {
    WriteExternalEvent("BBS", "W12345 L0100 2201", "sleep 1", 60);
    Start();
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    ASSERT_NE(a.Execute("PortOpened"), 0);
    engine->StartEngine();
    TExternalEvent* e = engine->GetExternalEvents()->FindEvent("A");
    ASSERT_NE(e, nullptr);
    TVirtualTime::RunTo(At(21, 22, 1, 2));
    ASSERT_EQ(e->GetProgramState(), TExternalEvent::ProgramClosingLine);
    ASSERT_NE(a.Execute("PortClosed"), 0);
    WaitForProgram(*e);
    ASSERT_EQ(e->GetProgramState(), TExternalEvent::ProgramOpeningLine);
    // The line opens its port of its own within the pause: the event is done without waiting.
    ASSERT_NE(a.Execute("PortOpened"), 0);
    EXPECT_EQ(e->GetProgramState(), TExternalEvent::ProgramNone);
}

TEST_F(EngineEvents, ExtraBarButtonStartsTheExternalEventOutsideItsTime) {
    WriteExternalEvent("TOOL", "W12345 L0100 0300", "sleep 1", 0);
    Start();
    engine->StartEngine();
    EXPECT_EQ(engine->InfoLineText(1), "<none>");
    EXPECT_EQ(engine->InfoLineText(2), "<none>");
    ASSERT_NE(engine->GetExtraBar(), nullptr);
    EXPECT_EQ(&engine->GetExtraBar()->GetCallback(), engine->GetExtraBarCallback());
    TExternalEvent* e = engine->GetExternalEvents()->FindEvent("A");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(engine->InfoLineText(0), std::string("TOOL, ") + e->GetTimeText());
    EXPECT_FALSE(e->IsStarted());
    EXPECT_EQ(InfoLine("Next external event"), std::string("TOOL, ") + e->GetTimeText());
    EXPECT_EQ(InfoLine("Next mail event"), "<none>");
    EXPECT_EQ(InfoLine("Next mail only event"), "<none>");

    // A button's record names the event by its tag.
    engine->GetExtraBarCallback()->StartExtraBarProgram("TOOL");
    kazplat::RunUntil([&] { return e->IsStarted() != 0; }, GetTickCount() + 3000);
    EXPECT_TRUE(e->IsStarted());
    EXPECT_EQ(e->GetProgramState(), TExternalEvent::ProgramActive);
    EXPECT_EQ(engine->FindLine("A", 0)->GetLockCount(), 1);
    WaitForProgram(*e);
    EXPECT_EQ(engine->FindLine("A", 0)->GetLockCount(), 0);

    // The lines belong to the engine and leave the window with it.
    engine.reset();
    EXPECT_EQ(InfoLine("Next external event"), "<missing>");
    EXPECT_EQ(InfoLine("Next mail event"), "<missing>");
}

} // namespace
