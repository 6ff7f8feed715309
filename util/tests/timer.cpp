// The timer service on the virtual clock: time-outs in both modes, notifications, periods, clients
// that come and go inside a pass, and ticks dropped while a callback runs.
#include "util/timer.h"

#include "platform/clock.h"
#include "platform/eventloop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned long kBaseSeconds = 900000000;
unsigned long VirtualSeconds() {
    return kBaseSeconds + (unsigned long)(GetTickCount() / 1000);
}

// Records each callback as "name:kind@ms since the start".
struct TRecorder : TTimerCallback {
    std::vector<std::string>* log = nullptr;
    std::string name;
    uint64_t start = 0;
    std::function<void(char)> also;
    void Note(char kind) {
        log->push_back(name + ":" + kind + "@" + std::to_string(GetTickCount() - start));
        if (also) also(kind);
    }
    void TimerNotifyNow() override { Note('N'); }
    void TimerNotifyTimeout(TTimerClient*) override { Note('T'); }
    void TimerNotification() override { Note('P'); }
};

struct TimerTest : ::testing::Test {
    std::vector<std::string> log;
    uint64_t start = 0;
    std::unique_ptr<TTimerServer> server;
    void SetUp() override {
        kazplat::ResetEventLoop();
        kazplat::EnableVirtualClock(1000000);
        TZazTime::SetClockOverride(VirtualSeconds);
        server = std::make_unique<TTimerServer>(nullptr);
        start = GetTickCount();
    }
    void TearDown() override {
        server.reset();
        TZazTime::SetClockOverride(nullptr);
        kazplat::ResetEventLoop();
        kazplat::DisableVirtualClock();
    }
    TRecorder Rec(const std::string& name) {
        TRecorder r;
        r.log = &log;
        r.name = name;
        r.start = start;
        return r;
    }
    void Run(uint64_t ms) {
        kazplat::RunUntil([] { return false; }, GetTickCount() + ms);
    }
};

} // namespace

TEST_F(TimerTest, MillisecondTimeoutsFireOnceOnTheNextPassAfterTheirEnd) {
    TRecorder a = Rec("a"), b = Rec("b");
    TTimerClient ca(a, 1), cb(b, 1);
    ca.SetTimeoutMilli(250);
    cb.SetTimeoutMilli(0); // the next pass
    Run(2000);
    EXPECT_EQ(log, (std::vector<std::string>{"b:T@100", "a:T@300"}));
    // Re-armed by the owner, it runs again from now.
    log.clear();
    ca.ResetTimeoutIn();
    Run(1000);
    EXPECT_EQ(log, (std::vector<std::string>{"a:T@2300"}));
}

TEST_F(TimerTest, SecondTimeoutsAreLookedAtWithinAHundredSeconds) {
    TRecorder a = Rec("a"), b = Rec("b"), c = Rec("c");
    TTimerClient ca(a, 1), cb(b, 1), cc(c, 1);
    ca.SetTimeoutSec(0); // counts as one second
    cb.SetTimeoutSec(5);
    uint64_t now = GetTickCount();
    EXPECT_EQ(cb.GetNextNotifyTick(), now + 5000);
    cc.SetTimeoutSec(500);
    EXPECT_EQ(cc.GetNextNotifyTick(), now + 100000);
    Run(101000);
    // After 100 seconds c was looked at, found running, and is due again 100 seconds later.
    EXPECT_GE(cc.GetNextNotifyTick(), start + 200000);
    EXPECT_TRUE(cc.IsArmed());
    Run(400000);
    ASSERT_EQ(log.size(), 3u);
    auto at = [&](int i) { return std::stoul(log[i].substr(log[i].find('@') + 1)); };
    EXPECT_EQ(log[0].substr(0, 4), "a:T@");
    EXPECT_GE(at(0), 1000u);
    EXPECT_LE(at(0), 2100u);
    EXPECT_EQ(log[1].substr(0, 4), "b:T@");
    EXPECT_GE(at(1), 5000u);
    EXPECT_LE(at(1), 6100u);
    EXPECT_EQ(log[2].substr(0, 4), "c:T@");
    EXPECT_GE(at(2), 500000u);
    EXPECT_LE(at(2), 501100u);
}

TEST_F(TimerTest, TimeoutAtThenResetDisarmsAndDisableStopsIt) {
    TRecorder a = Rec("a"), b = Rec("b");
    TTimerClient ca(a, 1), cb(b, 1);
    ca.SetTimeoutAt(VirtualSeconds() + 2);
    ca.ResetTimeoutIn(); // the last length of an absolute time-out is 0
    EXPECT_FALSE(ca.IsArmed());
    cb.SetTimeoutMilli(300);
    cb.DisableTimeout();
    EXPECT_EQ(cb.GetNextNotifyTick(), 0u);
    Run(5000);
    EXPECT_TRUE(log.empty());
    ca.SetTimeoutAt(VirtualSeconds() + 2);
    Run(5000);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].substr(0, 4), "a:T@");
}

TEST_F(TimerTest, NotifyNowComesOnTheNextPassAndARequestInsideComesOnTheOneAfter) {
    TRecorder a = Rec("a");
    TTimerClient ca(a, 1);
    int again = 1;
    a.also = [&](char k) {
        if (k == 'N' && again-- > 0) ca.TimerNotifyNow();
    };
    ca.TimerNotifyNow();
    EXPECT_TRUE(log.empty()); // not inside the call
    Run(1000);
    EXPECT_EQ(log, (std::vector<std::string>{"a:N@100", "a:N@200"}));
}

TEST_F(TimerTest, PeriodSwitchedOnDirectlyRunsAboutEveryPeriod) {
    TRecorder a = Rec("a");
    TTimerClient ca(a, 0.1f);
    TTimerCallback plain; // the default callback ignores everything
    TTimerClient quiet(plain, 0.1f);
    quiet.periodicEnabled = 1;
    Run(500);
    EXPECT_TRUE(log.empty());
    ca.periodicEnabled = 1;
    Run(1000);
    EXPECT_GE(log.size(), 9u);
    EXPECT_LE(log.size(), 11u);
    ca.periodicEnabled = 0;
    log.clear();
    Run(1000);
    EXPECT_TRUE(log.empty());
}

TEST_F(TimerTest, ClientsRemovedInsideAPassDoNotMakeOthersWait) {
    // Four periodic clients; inside one pass, c1 deletes c0 (before it) and c2 deletes itself.
    std::vector<TRecorder> recs;
    for (int i = 0; i < 4; ++i)
        recs.push_back(Rec("c" + std::to_string(i)));
    std::vector<TTimerClient*> c;
    for (int i = 0; i < 4; ++i) {
        c.push_back(new TTimerClient(recs[i], 0.1f));
        c[i]->periodicEnabled = 1;
    }
    bool armed = true;
    recs[1].also = [&](char) {
        if (armed) {
            delete c[0];
            c[0] = nullptr;
        }
    };
    recs[2].also = [&](char) {
        if (armed) {
            armed = false;
            delete c[2];
            c[2] = nullptr;
        }
    };
    Run(150); // exactly one pass that notifies
    EXPECT_EQ(log, (std::vector<std::string>{"c0:P@100", "c1:P@100", "c2:P@100", "c3:P@100"}));
    EXPECT_EQ(server->GetClientCount(), 2);
    log.clear();
    Run(100);
    EXPECT_EQ(log, (std::vector<std::string>{"c1:P@200", "c3:P@200"}));
    delete c[1];
    delete c[3];
    EXPECT_EQ(server->GetClientCount(), 0);
}

TEST_F(TimerTest, ClientDestroyedByItsOwnTimeoutIsNotTouchedAgain) {
    TRecorder a = Rec("a");
    TTimerClient* ca = new TTimerClient(a, 0.1f);
    ca->periodicEnabled = 1;
    ca->TimerNotifyNow();
    ca->SetTimeoutMilli(0);
    a.also = [&](char k) {
        if (k == 'N') {
            delete ca;
            ca = nullptr;
        }
    };
    Run(500);
    EXPECT_EQ(log, (std::vector<std::string>{"a:N@100"})); // no time-out, no period after its end
}

TEST_F(TimerTest, ServerEndedInsideAPassStopsThePass) {
    TRecorder a = Rec("a"), b = Rec("b");
    TTimerClient ca(a, 1), cb(b, 1);
    a.also = [&](char) { server.reset(); };
    ca.TimerNotifyNow();
    cb.TimerNotifyNow();
    Run(500);
    EXPECT_EQ(log, (std::vector<std::string>{"a:N@100"}));
}

TEST_F(TimerTest, TicksArrivingWhileACallbackRunsAreDropped) {
    TRecorder a = Rec("a"), b = Rec("b");
    TTimerClient ca(a, 1), cb(b, 0.1f);
    cb.periodicEnabled = 1;
    a.also = [&](char) { Run(1000); }; // a callback that keeps pumping for a second
    ca.SetTimeoutMilli(0);
    Run(1300);
    // Ten ticks came during the pump and were dropped: b is first served when a's callback returns,
    // later in the same pass, and then again on the passes after it.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "a:T@100");
    EXPECT_EQ(log[1], "b:P@1100");
    EXPECT_EQ(log[2].substr(0, 4), "b:P@");
    EXPECT_GE(std::stoul(log[2].substr(4)), 1200u);
}

TEST_F(TimerTest, WithoutServerNothingNotifiesAndThe31stServerStaysUnregistered) {
    server.reset();
    TRecorder a = Rec("a");
    TTimerClient orphan(a, 0.1f);
    orphan.periodicEnabled = 1;
    orphan.SetTimeoutMilli(0);
    Run(1000);
    EXPECT_TRUE(log.empty());

    std::vector<std::unique_ptr<TTimerServer>> many;
    for (int i = 0; i < 31; ++i)
        many.push_back(std::make_unique<TTimerServer>(nullptr));
    EXPECT_TRUE(many[29]->IsRegistered());
    EXPECT_FALSE(many[30]->IsRegistered());
}
