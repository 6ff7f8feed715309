// Mail events applied to the queue offscreen, on the virtual clock: the entries an event attaches
// when it starts (its polled nodes; nodes with waiting mail its masks select, by flavour and the
// netOnly and crashOnly options), detaching them when it ends, and a dynamic event ending once its
// entries have reached their dial limits or none is left.
#include "engine/tests/support/queuetest.h"
#include "prof/line.h"

#include <gtest/gtest.h>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::TQueueFixture;

class TTestEvent : public TQueueMailEvent {
public:
    TTestEvent() {
        options = {};
        behave = {};
    }
    const TDialLimits& GetDialLimits() const override {
        limits = {behave.Dial.DialPause, behave.Dial.DialTries, behave.Dial.DialBusy,
                  behave.Dial.DialNoconnect, behave.Dial.DialFailure};
        return limits;
    }
    void AddAddress(const TAddress& a) override { done.push_back(a); }
    void LeaveQueueEntry() override { --uses; }
    void JoinQueueEntry() override { ++uses; }
    const TEventOptions* GetQueueEventOptions() const override { return &options; }
    const TBehaveOptions* GetQueueBehaveOptions() const override { return &behave; }
    int IsQueueEventRunning() const override { return running; }
    void CompleteQueueEvent() override { ++completed; }

    TEventOptions options;
    TBehaveOptions behave;
    mutable TDialLimits limits;
    std::vector<TAddress> done;
    int uses = 0;
    int running = 1;
    int completed = 0;
};

class QueueEvents : public ::testing::Test {
protected:
    TOutbound& Start() {
        TOutbound& q = fx.Start();
        q.SetMailEventsHandler([this] { ++handed; });
        return q;
    }
    static TQueueAddress* Mail(TOutbound& q, const char* address, uint32_t attr) {
        TQueueAddress* e = q.FindOrAddAddress(TQueueFixture::A(address));
        if (attr) e->AddFile(attr);
        e->RecountAttributes();
        return e;
    }
    TQueueFixture fx{false};
    int handed = 0;
};

TEST_F(QueueEvents, ActivationAttachesPolledNodesAndNodesWithMail) {
    using Q = TQueAttr;
    struct {
        const char* name;
        int netOnly, crashOnly;
        const char* address;
        uint32_t files;
        uint32_t forced;
        bool attached;
    } const cases[] = {
        {"normal mail", 0, 0, "2:999/10", Q::Zaz | Q::File | Q::Normal, 0, true},
        {"hold-only mail", 0, 0, "2:999/11", Q::Binkley | Q::Netmail | Q::Hold, 0, false},
        {"forced poll without mail", 0, 0, "2:999/12", 0, Q::Poll | Q::Keep, true},
        {"mail outside the masks", 0, 0, "2:998/1", Q::Zaz | Q::File | Q::Crash, 0, false},
        {"crashOnly: normal mail", 0, 1, "2:999/13", Q::Binkley | Q::Netmail | Q::Normal, 0, false},
        {"crashOnly: crash mail", 0, 1, "2:999/14", Q::Binkley | Q::Netmail | Q::Crash, 0, true},
        {"crashOnly: forced immediate", 0, 1, "2:999/15", Q::Binkley | Q::Netmail | Q::Normal, Q::Immediate,
         true},
        {"netOnly: a file list", 1, 0, "2:999/16", Q::Binkley | Q::File | Q::Crash, 0, false},
        {"netOnly: netmail", 1, 0, "2:999/17", Q::Fido | Q::Netmail | Q::Normal, 0, true},
        {"netOnly: forced poll of files", 1, 1, "2:999/18", Q::Zaz | Q::File | Q::Normal, Q::Poll, true},
    };
    TOutbound& q = Start();
    for (auto& c : cases) {
        TTestEvent event;
        szcopy(event.options.MailTo, "2:999/All", sizeof event.options.MailTo);
        event.behave.MailType.NetOnly = int16_t(c.netOnly);
        event.behave.MailType.CrashOnly = int16_t(c.crashOnly);
        TQueueAddress* e = Mail(q, c.address, c.files);
        if (c.forced) e->SetForced(c.forced);
        q.ActivateMailEvent(event);
        EXPECT_EQ(e->Event == &event, c.attached) << c.name;
        q.CompleteMailEvent(event);
        EXPECT_EQ(e->Event, nullptr) << c.name;
        EXPECT_EQ(event.uses, 0) << c.name;
    }
    EXPECT_EQ(handed, 2 * int(std::size(cases))) << "the engine hears of every start and end";
}

TEST_F(QueueEvents, PolledNodeWithoutMailIsCalledAndKeptForTheEvent) {
    TOutbound& q = Start();
    TTestEvent event;
    szcopy(event.options.Poll, "2:999/5 2:999/6 2:999/5", sizeof event.options.Poll);
    q.ActivateMailEvent(event);
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 5));
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->GetStateName(), "ready");
    EXPECT_EQ(event.uses, 2);
    q.RemoveDeadEntries();
    EXPECT_EQ(q.FindAddress(TAddress(2, 999, 5)), e) << "the event keeps it alive";
    q.CompleteMailEvent(event);
    q.RemoveDeadEntries();
    EXPECT_EQ(q.FindAddress(TAddress(2, 999, 5)), nullptr) << "after the event nothing keeps it";
}

TEST_F(QueueEvents, DynamicEventEndsAtTheDialLimitsOfItsEntries) {
    // Busy twice with a pause of 5 s: the first busy pauses the entry and the event goes on; after
    // the pause it is called again, the second busy is its limit, and the event completes.
    TOutbound& q = Start();
    TTestEvent event;
    event.options.Dynamic = 1;
    szcopy(event.options.Poll, "2:999/5", sizeof event.options.Poll);
    event.behave.Dial.DialBusy = 2;
    event.behave.Dial.DialPause = 5;
    q.ActivateMailEvent(event);
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 5));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->IsReadyToCall());
    e->StartDialing();
    e->CallCompleted(SessionBusy);
    EXPECT_STREQ(e->GetStateName(), "pause");
    q.CheckDialLimits(event);
    EXPECT_EQ(event.completed, 0);
    kazplat::AdvanceVirtualClock(4900);
    EXPECT_FALSE(e->IsReadyToCall());
    kazplat::AdvanceVirtualClock(200);
    ASSERT_TRUE(e->IsReadyToCall());
    e->StartDialing();
    e->CallCompleted(SessionBusy);
    EXPECT_STREQ(e->GetStateName(), "limit");
    q.CheckDialLimits(event);
    EXPECT_EQ(event.completed, 1);
    EXPECT_NE(fx.Log().find("Dial limits exceeded for 2:999/5"), std::string::npos) << fx.Log();

    // Without an event the entry's own limit holds: the 15th dial is its last.
    q.CompleteMailEvent(event);
    TQueueAddress* own = Mail(q, "2:999/7", TQueAttr::Zaz | TQueAttr::File | TQueAttr::Crash);
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(own->IsReadyToCall()) << i;
        own->StartDialing();
        own->CallCompleted(SessionBusy);
    }
    EXPECT_STREQ(own->GetStateName(), "limit");
}

TEST_F(QueueEvents, DynamicEventChecks) {
    TOutbound& q = Start();
    struct {
        const char* name;
        int dynamic, running;
        int code; // the call's result, 0 for none
        int completed;
        bool logged;
    } const cases[] = {
        {"an entry still ready keeps it running", 1, 1, 0, 0, false},
        {"the last entry succeeded", 1, 1, SessionSuccess, 1, false},
        {"not dynamic", 0, 1, SessionSuccess, 0, false},
        {"not running", 1, 0, SessionSuccess, 0, false},
    };
    uint16_t node = 20;
    for (auto& c : cases) {
        TTestEvent event;
        event.options.Dynamic = int16_t(c.dynamic);
        event.running = c.running;
        snprintf(event.options.Poll, sizeof event.options.Poll, "2:999/%u", node);
        q.ActivateMailEvent(event);
        TQueueAddress* e = q.FindAddress(TAddress(2, 999, node++));
        ASSERT_NE(e, nullptr) << c.name;
        event.completed = 0;
        if (c.code) {
            e->StartDialing();
            e->CallCompleted(c.code);
        }
        q.CheckDialLimits(event);
        EXPECT_EQ(event.completed, c.completed) << c.name;
        if (c.code == SessionSuccess) {
            EXPECT_EQ(event.done.size(), 1u) << c.name << ": the event notes the address done";
            EXPECT_EQ(e->Event, nullptr) << c.name;
        }
        q.CompleteMailEvent(event);
    }
    EXPECT_EQ(fx.Log().find("Dial limits exceeded"), std::string::npos);
}

TEST_F(QueueEvents, JoiningASecondEventLeavesTheFirst) {
    TOutbound& q = Start();
    TTestEvent first, second;
    szcopy(first.options.Poll, "2:999/5", sizeof first.options.Poll);
    szcopy(second.options.Poll, "2:999/5", sizeof second.options.Poll);
    q.ActivateMailEvent(first);
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 5));
    e->StartDialing();
    e->CallCompleted(SessionBusy);
    EXPECT_EQ(e->BusyCount, 1);
    q.ActivateMailEvent(second);
    EXPECT_EQ(e->Event, &second);
    EXPECT_EQ(first.uses, 0);
    EXPECT_EQ(second.uses, 1);
    EXPECT_EQ(e->BusyCount, 0) << "fresh counters for the new event";
    q.CompleteMailEvent(first);
    EXPECT_EQ(e->Event, &second) << "the end of another event leaves it attached";
    q.CompleteMailEvent(second);
    EXPECT_EQ(second.uses, 0);
}

} // namespace
