// The status bar's clock on the virtual clock: refreshed every half second, redrawn only when the
// second changes, centred in twenty characters.
#include "app/clock.h"
#include "app/tests/dlgtest.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "util/datetime.h"
#include <QLabel>
#include <set>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

// 1998-05-17 14:03:27 local, moving with the virtual clock.
unsigned long gBase = 0;
uint64_t gStartTick = 0;
unsigned long VirtualSeconds() {
    return gBase + static_cast<unsigned long>((GetTickCount() - gStartTick) / 1000);
}

class ClockTest : public kaztest::TDialogTest {
protected:
    void SetUp() override {
        TDialogTest::SetUp();
        kazplat::EnableVirtualClock(1000000);
        gStartTick = GetTickCount();
        TZazTime t;
        t.SetTime(1998, 5, 17, 14, 3, 27);
        gBase = t.GetUnixTime();
        TZazTime::SetClockOverride(VirtualSeconds);
        Server = std::make_unique<TTimerServer>(nullptr);
    }
    void TearDown() override {
        Server.reset();
        TZazTime::SetClockOverride(nullptr);
        kazplat::DisableVirtualClock();
        TDialogTest::TearDown();
    }
    void Run(uint64_t ms) {
        kazplat::RunUntil([] { return false; }, GetTickCount() + ms);
    }
    std::unique_ptr<TTimerServer> Server;
};

// Counts the half-second ticks and keeps the value each one saw.
class TCountingClock : public TClockTimerGadget {
public:
    void TimerNotifyTimeout(TTimerClient* client) override {
        Seen.push_back(GetTimerValue());
        TClockTimerGadget::TimerNotifyTimeout(client);
    }
    std::vector<uint32_t> Seen;
};

std::string TimeText(uint32_t t) {
    TZazTime z;
    z.SetUnixTime(t);
    char buf[20];
    return z.GetTimeString(buf, 1);
}

TEST_F(ClockTest, PolledTwiceASecondRedrawnOncePerSecond) {
    TCountingClock clock;
    EXPECT_STREQ(clock.GetText(), "1998.05.17 14:03:27"); // shown at once
    EXPECT_EQ(clock.GetTextUpdates(), 1u);
    Run(450);
    EXPECT_TRUE(clock.Seen.empty()); // the first tick comes after half a second
    Run(3000);
    ASSERT_GE(clock.Seen.size(), 5u);
    std::set<uint32_t> seconds(clock.Seen.begin(), clock.Seen.end());
    seconds.insert(gBase);
    EXPECT_EQ(clock.GetTextUpdates(), seconds.size()); // once per second, however often polled
    EXPECT_LT(clock.GetTextUpdates(), clock.Seen.size() + 1);
    EXPECT_EQ(clock.GetText(), TimeText(clock.Seen.back()));
    // A new date shows on the next tick.
    size_t ticks = clock.Seen.size();
    gBase += 86400;
    for (int i = 0; i < 20 && clock.Seen.size() == ticks; ++i)
        Run(50);
    ASSERT_GT(clock.Seen.size(), ticks);
    EXPECT_EQ(std::string(clock.GetText()).substr(0, 10), "1998.05.18");
}

TEST_F(ClockTest, CentredInTwentyCharactersOfTheStatusBar) {
    auto* bar = new TStatusBar(Frame);
    auto* clock = new TClockTimerGadget(10, TGadget::None);
    bar->Insert(*clock);
    bar->Create();
    auto* label = qobject_cast<QLabel*>(clock->GetQWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
    // Twenty characters of digits fit whole inside the frame and margins.
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(QString(20, '0')), label->contentsRect().width());
    EXPECT_EQ(label->text(), QString("1998.05.17 14:03:27"));
    for (int i = 0; i < 40 && label->text().endsWith("27"); ++i)
        Run(50);
    EXPECT_EQ(label->text(), QString("1998.05.17 14:03:28"));
    EXPECT_EQ(clock->GetId(), 10);
}

TEST_F(ClockTest, GadgetLeavesTheTimerServiceWithIt) {
    int before = Server->GetClientCount();
    {
        TClockTimerGadget clock;
        EXPECT_EQ(Server->GetClientCount(), before + 1);
    }
    EXPECT_EQ(Server->GetClientCount(), before);
    Run(1000); // nothing left to call
}

} // namespace
