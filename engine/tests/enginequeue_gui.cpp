// The engine on the real outbound queue: entries that want a call offered to the lines in their
// round robin, rescans keeping forced entries, and the queue state saved at the stop.
#include "engine/enginequeue.h"
#include "engine/framesite.h"
#include "engine/outbound.h"
#include "engine/tests/support/enginetest.h"
#include "engine/tests/support/queuetest.h"
#include "engine/trace.h"

#include "prof/registry.h"
#include "prof/zaz.h"

#include <gtest/gtest.h>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

// Takes every entry and notes which.
class TTakingValve : public TLineValve {
public:
    TTakingValve(TKazorinEngine& e, char letter, std::vector<TQueueAddress*>& taken)
        : TLineValve(e, letter), taken(taken) {}
    int TakeCall(TQueueAddress* entry) override {
        taken.push_back(entry);
        return 1;
    }
    std::vector<TQueueAddress*>& taken;
};

TEST(EngineQueue, PendingCallsComeFromTheQueuesRoundRobin) {
    kaztest::TQueueFixture fx;
    TOutbound& q = fx.Start();
    TQueueAddress* first = q.AddForcedAddress(TAddress(2, 999, 1), TQueAttr::Immediate | TQueAttr::Keep);
    TQueueAddress* idle = q.AddForcedAddress(TAddress(2, 999, 2), TQueAttr::Keep);
    TQueueAddress* second = q.AddForcedAddress(TAddress(2, 999, 3), TQueAttr::Immediate | TQueAttr::Keep);
    ASSERT_TRUE(first && idle && second);

    TOutboundEngineQueue adapter(q);
    TCaptureLog log;
    kaztest::TTestSite site(log);
    TDdeInstance instance(nullptr);
    TKazorinEngine engine(log, site, &adapter, "EngQueueTest");
    std::vector<TQueueAddress*> taken;
    engine.SetValveFactory([&](TKazorinEngine& e, char letter) {
        return std::unique_ptr<TLineValve>(std::make_unique<TTakingValve>(e, letter, taken));
    });
    ASSERT_NE(engine.FindLine("A", 1), nullptr);
    TLogLevel& makeCalls = GetInoutSwitches().MakeCalls;
    int16_t was = makeCalls.enabled;
    makeCalls.enabled = 0;
    engine.CheckPendingCalls();
    EXPECT_FALSE(log.Has("Call pending OK!")); // the trace switch is off
    taken.clear();
    makeCalls.enabled = 1;
    engine.CheckPendingCalls();
    makeCalls.enabled = was;
    EXPECT_EQ(taken, (std::vector<TQueueAddress*>{first, second}));
    EXPECT_TRUE(log.Has("   address=2:999/1  line=A  Call pending OK!"));

    engine.RescanOutboundQueue(); // forced entries stay
    EXPECT_EQ(q.FindAddress(TAddress(2, 999, 3)), second);
    engine.StopEngine();
    EXPECT_FALSE(engine.IsRescanRequested());
}

// A rescan asked for from outside (the menu, "[Rescan]") ends with a line that says it is done, after
// its scan and its file count, so a sysop or a script can tell when the queue shows the outbound.
TEST(EngineQueue, ARescanEndsWithALineAfterItsWork) {
    kaztest::TQueueFixture fx;
    fx.Control(999, 5, "flo", fx.root + "/a.dat\n");
    kaztest::WriteText(fx.root + "/a.dat", "abc");
    fx.Control(999, 6, "out", std::string(60, '\0'));
    TOutbound& q = fx.Start();
    TOutboundEngineQueue adapter(q);
    adapter.Rescan();
    const std::string log = fx.Log();
    const size_t scan = log.find("Scanning Binkley outbound"),
                 end = log.find("Outbound queue rescanned: 2 entries");
    ASSERT_NE(scan, std::string::npos) << log;
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_LT(scan, end);
    ASSERT_NE(q.FindAddress(TAddress(2, 999, 5)), nullptr);
    EXPECT_EQ(q.FindAddress(TAddress(2, 999, 5))->FileCount, 1u); // counted before the line
}

TEST(EngineQueue, FrameSiteReadsTheSettings) {
    kaztest::TQueueFixture fx;
    TMailProcessOptions o{};
    o.tossInt = 1;
    o.mrokToss = o.mrokScan = o.mrokGMail = o.mrokGMess = 1;
    TZazData::GetZazData()->mailer.WriteData(o);
    TOutboundSetOptions set{};
    szcopy(set.SemOutbound, (fx.root + "/out.sem").c_str(), sizeof set.SemOutbound);
    TZazData::GetZazData()->mailer.WriteData(set);
    fx.Start();
    TFrameEngineSite site(*fx.frame, *fx.appData);
    EXPECT_EQ(site.InboundDirectory(), fx.root + "/inb");
    EXPECT_EQ(site.SemOutbound(), fx.root + "/out.sem");
    std::string marrok = site.ProgramFile("marrok");
    ASSERT_GE(marrok.size(), 6u);
    EXPECT_EQ(marrok.substr(marrok.size() - 6), "marrok"); // in the program's own folder
    // The Vovir gateway is not enabled: neither of its switches is given.
    EXPECT_EQ(TMarrokStarter::CommandLine(marrok, site.TosserOptions()), marrok + " -RM -T -S");
    TDdeInstance instance(nullptr);
    TKazorinEngine engine(fx.frame->GetLog(), site, nullptr, "EngFrameTest");
    engine.Initialize();
    EXPECT_EQ(engine.GetRestartDirectory(), fx.root + "/inb/restart");
}

} // namespace
