// The engine's life cycle on the virtual clock: lines opened at start through a stand-in line
// program and awaited, running lines opened and closed by advise, the checkup timer offering
// pending calls and watching the outbound rescan semaphore, and the shutdown.
#include "engine/tests/support/enginetest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using kaztest::TFakeLine;
using kaztest::TRecordingValve;

constexpr unsigned long kBaseSeconds = 900000000;
unsigned long VirtualSeconds() {
    return kBaseSeconds + (unsigned long)(GetTickCount() / 1000);
}

// Waits in real time, bounded, for a file that a child program writes.
bool AwaitFile(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct TQueueStub : TEngineQueue {
    void PrepareOutbound() override { calls.push_back("prepare"); }
    void LoadState() override { calls.push_back("load"); }
    void SaveState() override { calls.push_back("save"); }
    void Rescan() override { calls.push_back("rescan"); }
    TQueueAddress* NextPendingCall(TQueueAddress* after) override {
        size_t i = 0;
        if (after)
            while (i < entries.size() && entries[i] != after)
                ++i, (void)0;
        size_t next = after ? i + 1 : 0;
        return next < entries.size() ? entries[next] : nullptr;
    }
    const char* EntryName(TQueueAddress*) override { return "2:5020/1.0"; }
    std::vector<std::string> calls;
    std::vector<TQueueAddress*> entries;
};

class EngineLife : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = kaztest::MakeShortScratchDir("kazeng-life");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    static void TearDownTestSuite() { kaztest::RemoveTree(dir); }
    static inline std::string dir;

    void SetUp() override {
        kazplat::ResetEventLoop();
        kazplat::EnableVirtualClock(1000000);
        TZazTime::SetClockOverride(VirtualSeconds);
        timers = std::make_unique<TTimerServer>(nullptr);
        TAbortButton::SetStartupComplete();
        site.binDir = scratch + "/bin";
        // The stand-in line program notes its command line and leaves.
        kaztest::WriteFile(site.binDir + "/tolvern",
                           "#!/bin/sh\necho \"$@\" > \"" + scratch + "/tolvern-$2.args\"\n");
        chmod((site.binDir + "/tolvern").c_str(), 0755);
        engine = std::make_unique<TKazorinEngine>(log, site, &queue, Service);
        engine->SetValveFactory([this](TKazorinEngine& e, char letter) {
            return std::unique_ptr<TLineValve>(std::make_unique<TRecordingValve>(e, letter, record));
        });
        engine->Initialize();
    }
    void TearDown() override {
        lines.clear();
        engine.reset();
        timers.reset();
        TZazTime::SetClockOverride(nullptr);
        kazplat::ResetEventLoop();
        kazplat::DisableVirtualClock();
        kaztest::RemoveTree(scratch);
    }
    TFakeLine& Line(const char* letter) {
        lines.push_back(std::make_unique<TFakeLine>(Service, letter));
        return *lines.back();
    }
    TRecordingValve* Valve(const char* tag) {
        return static_cast<TRecordingValve*>(engine->FindLine(tag, 0));
    }
    // Runs the loop on the virtual clock until done or ms have passed.
    bool RunFor(uint64_t ms, const std::function<bool()>& done) {
        return kazplat::RunUntil(done, GetTickCount() + ms);
    }
    // Each started line program connects (once its command line is written), then says it is ready.
    void ConnectStartedLines() {
        site.pump = [this] {
            for (const char* l : {"A", "B"}) {
                std::string args = scratch + "/tolvern-" + l + ".args";
                if (connected.count(l) || !log.Has(std::string("Starting Tolvern ") + l)) continue;
                if (!AwaitFile(args)) continue;
                TFakeLine& line = Line(l);
                if (!line.Start()) continue;
                connected[l] = &line;
                order.push_back(std::string(l) + " connected");
                return; // ready comes on a later round of the wait
            }
            for (auto& [l, line] : connected)
                if (!ready.count(l)) {
                    ready[l] = 1;
                    line->Execute("TolvernReady");
                    order.push_back(l + " ready");
                }
        };
    }

    static constexpr const char* Service = "EngLifeTest";
    TDdeInstance instance{nullptr};
    std::unique_ptr<TTimerServer> timers;
    TCaptureLog log;
    kaztest::TTestSite site{log};
    TQueueStub queue;
    std::string scratch = kaztest::MakeScratchDir("kazeng-lifefiles");
    std::vector<std::string> record;
    std::unique_ptr<TKazorinEngine> engine;
    std::vector<std::unique_ptr<TFakeLine>> lines;
    std::map<std::string, TFakeLine*> connected;
    std::map<std::string, int> ready;
    std::vector<std::string> order;
};

TEST_F(EngineLife, LinesNamedAtStartOpenOneAfterTheOther) {
    ConnectStartedLines();
    engine->LinesToOpen("ab#a");
    for (char c = 'A'; c <= 'Z'; ++c)
        EXPECT_EQ(engine->GetLineAction(c) != 0, c == 'A' || c == 'B') << c;
    engine->CmNodelistUpdate(); // waits for the lines
    engine->StartEngine();
    EXPECT_EQ(queue.calls, (std::vector<std::string>{"prepare", "load", "rescan"}));
    EXPECT_TRUE(log.Has("Starting mail events"));
    EXPECT_EQ(site.eventStarts, 1);
    EXPECT_EQ(engine->IsStartingUp(), 1);
    engine->ShutdownKazorin(); // ignored while the lines named at start are opened
    EXPECT_FALSE(log.Has("Kazorin shutdown"));

    ASSERT_TRUE(RunFor(120000, [&] { return engine->IsStartingUp() == 0; }));
    EXPECT_EQ(order, (std::vector<std::string>{"A connected", "A ready", "B connected", "B ready"}));
    EXPECT_EQ(kaztest::ReadFile(scratch + "/tolvern-A.args"), "-L A -RM\n");
    EXPECT_EQ(kaztest::ReadFile(scratch + "/tolvern-B.args"), "-L B -RM\n");
    EXPECT_TRUE(log.Has("Starting Tolvern A"));
    EXPECT_EQ(site.nodelistUpdates, 1); // after the line actions
    EXPECT_EQ(engine->GetLineAction('A') + engine->GetLineAction('B'), 0);
}

TEST_F(EngineLife, OneLongOperationAtATime) {
    // Another operation runs: the engine starts nothing and asks the frame to close.
    ASSERT_TRUE(site.button.CanStartProcess());
    site.button.ProcessStarted();
    engine->StartEngine();
    EXPECT_EQ(site.closes, 1);
    EXPECT_TRUE(queue.calls.empty());

    // Pending line work waits for it, tick after tick, and runs once it has ended.
    ConnectStartedLines();
    engine->LinesToOpen("A");
    engine->CheckNextAction();
    EXPECT_FALSE(RunFor(3000, [&] { return engine->GetLineAction('A') == 0; }));
    EXPECT_FALSE(log.Has("Starting Tolvern A"));
    site.button.ProcessStopped();
    ASSERT_TRUE(RunFor(60000, [&] { return engine->IsStartingUp() == 0; }));
    EXPECT_EQ(order, (std::vector<std::string>{"A connected", "A ready"}));

    // The stop goes on all the same, with its error line.
    site.button.ProcessStarted();
    engine->StopEngine();
    EXPECT_TRUE(log.Has("TKazorinEngine::StopEngine() A"));
    EXPECT_EQ(queue.calls.back(), "save");
    site.button.ProcessStopped();
}

TEST_F(EngineLife, ALineThatNeverConnectsIsAwaitedThirtySeconds) {
    int rounds = 0;
    site.pump = [&] { ++rounds; };
    uint64_t start = GetTickCount();
    EXPECT_EQ(engine->OpenZazLine("C"), 0);
    uint64_t waited = GetTickCount() - start;
    EXPECT_GE(waited, 30000u);
    EXPECT_LT(waited, 30300u);
    EXPECT_GE(rounds, 290); // in 100 ms steps
    EXPECT_LE(rounds, 301);
    EXPECT_TRUE(AwaitFile(scratch + "/tolvern-C.args")); // started all the same, and left running

    // A program that cannot be started fails at once.
    site.binDir = scratch + "/nowhere";
    start = GetTickCount();
    EXPECT_EQ(engine->OpenZazLine("D"), 0);
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_TRUE(log.Has("Execute failed"));
}

TEST_F(EngineLife, RunningLinesOpenAndCloseByAdvise) {
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    uint64_t start = GetTickCount();
    EXPECT_EQ(engine->OpenZazLine("A"), 1); // at once, no program started
    EXPECT_EQ(GetTickCount(), start);
    kaztest::PumpDde();
    EXPECT_EQ(a.advises, std::vector<std::string>{"A:OpenLine"});
    EXPECT_NE(access((scratch + "/tolvern-A.args").c_str(), F_OK), 0);

    EXPECT_EQ(engine->CloseZazLine("A"), 1); // port closed: nothing to wait for
    EXPECT_EQ(engine->CloseZazLine("Q"), 1);
    ASSERT_NE(a.Execute("PortOpened"), 0);
    EXPECT_EQ(engine->ExtOpenLine("A"), 1);
    EXPECT_EQ(engine->CloseZazLine("A"), 0);
    kaztest::PumpDde();
    EXPECT_EQ(a.advises.back(), "A:CloseLine");
    EXPECT_EQ(a.advises.size(), 2u);

    ASSERT_NE(a.Execute("PortClosed"), 0);
    engine->ExtLockLine("A");
    EXPECT_EQ(engine->OpenZazLine("A"), 0);
    EXPECT_TRUE(log.Has("Cannot open locked line A"));
    engine->ExtUnlockLine("A");
    EXPECT_EQ(engine->OpenZazLine("A"), 1);
}

TEST_F(EngineLife, CheckupOffersCallsAndWatchesTheSemaphore) {
    std::string sem = scratch + "/sem/outbound.sem";
    kaztest::WriteFile(sem, "");
    site.semaphore = sem;
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    TFakeLine& b = Line("B");
    ASSERT_TRUE(b.Start());
    Valve("B")->takeCalls = 1;
    int e1 = 1, e2 = 2;
    queue.entries = {reinterpret_cast<TQueueAddress*>(&e1), reinterpret_cast<TQueueAddress*>(&e2)};
    engine->ForceTrace(1);
    engine->StartEngine();
    uint64_t start = GetTickCount();
    ASSERT_TRUE(RunFor(5000, [&] { return !site.commands.empty(); }));
    EXPECT_LE(GetTickCount() - start, 1100u); // the first checkup, a second after the start
    EXPECT_EQ(site.commands.front(), TKazorinEngine::CmRescanOutbound);
    EXPECT_TRUE(log.Has("Outbound scan initiated by semaphore: " + sem));
    EXPECT_FALSE(kaztest::ReadFile(sem).size() || access(sem.c_str(), F_OK) == 0);
    EXPECT_TRUE(log.Has("Call pending OK!"));
    kaztest::PumpDde();
    EXPECT_TRUE(a.advises.empty()); // line A does not take calls
    ASSERT_FALSE(b.advises.empty());
    EXPECT_EQ(b.advises.front(), "B:CallPending");

    // A frame too busy to rescan is asked again every 3 s until a rescan has run.
    start = GetTickCount();
    ASSERT_TRUE(RunFor(5000, [&] { return site.commands.size() == 2; }));
    EXPECT_GE(GetTickCount() - start, 2900u);
    EXPECT_LE(GetTickCount() - start, 3200u);
    engine->RescanOutboundQueue();
    EXPECT_FALSE(RunFor(7000, [&] { return site.commands.size() > 2; }));

    // A bare name is seen but never removed: it asks every 3 s for as long as it is there.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(scratch.c_str()), 0);
    kaztest::WriteFile(scratch + "/bare.sem", "");
    site.semaphore = "bare.sem";
    RunFor(6500, [] { return false; });
    EXPECT_GE(site.commands.size(), 4u);
    EXPECT_EQ(access("bare.sem", F_OK), 0);
    ASSERT_EQ(chdir(cwd), 0);

    engine->StopEngine();
    EXPECT_EQ(queue.calls.back(), "save");
    EXPECT_EQ(site.eventStops, 1);
}

TEST_F(EngineLife, ShutdownTellsEachLineToExitAndAwaitsIt) {
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    TFakeLine& b = Line("B");
    ASSERT_TRUE(b.Start());
    TFakeLine marrok(Service, "Marrok");
    ASSERT_TRUE(marrok.Start());
    engine->CheckNextAction();
    ASSERT_EQ(engine->IsStartingUp(), 0);
    // Line A leaves when told; line B never does; the tosser leaves; a second close comes in.
    int closes = 0;
    site.pump = [&] {
        if (!a.advises.empty() && a.IsConnected()) a.Disconnect();
        if (!marrok.advises.empty() && marrok.IsConnected()) marrok.Disconnect();
        if (!b.advises.empty() && !closes++) engine->ShutdownKazorin();
    };
    uint64_t start = GetTickCount();
    engine->ShutdownKazorin();
    uint64_t took = GetTickCount() - start;
    EXPECT_EQ(a.advises, std::vector<std::string>{"A:Exit"});
    EXPECT_EQ(b.advises, std::vector<std::string>{"B:Exit"});
    EXPECT_EQ(marrok.advises, std::vector<std::string>{"Marrok:Exit"});
    EXPECT_GE(took, 30000u); // B was awaited the whole 30 s
    EXPECT_LT(took, 31000u); // the tosser left at once
    EXPECT_TRUE(log.Has("Closing Marrok"));
    EXPECT_TRUE(log.Has("Shutdown completed"));
    EXPECT_EQ(site.quits, (std::vector<int>{1, 1})); // the second close posted its quit at once
    EXPECT_EQ(engine->ZazCanClose(), 0);
    EXPECT_EQ(engine->CanOpenPort(), 1);
}

} // namespace
