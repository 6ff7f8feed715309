// The command owner and the job runner: job lists, command ids, one long process at a time, abort.
#include "support/tosstest.h"

#include "platform/win/menu.h"
#include "tosser/owner.h"
#include "util/cmdline.h"

#include <gtest/gtest.h>

using namespace tosstest;

namespace {

// Notes the jobs it runs; the scan may press Abort.
class TRecordingTosser : public TFidoTosser {
public:
    TRecordingTosser(TLogWrite& log, TAbortButton& abort, const char* root, TMarrokCmdOptions* options,
                     std::string& seen)
        : TFidoTosser(log, abort, root, options), seen(seen) {}
    bool ScanEchomail(bool all) override {
        seen += all ? "ScanAll " : "Scan ";
        if (abortInScan) GetAbort().PressAbort();
        return true;
    }
    bool TossBadEcho() override {
        seen += "TossBad ";
        return true;
    }
    bool ScanNetmail() override {
        seen += "ScanNet ";
        return true;
    }
    bool Maintenance() override {
        seen += "Maint ";
        return true;
    }
    std::string& seen;
    bool abortInScan = false;
};

class TRecordingOwner : public TTosserOwner {
public:
    using TTosserOwner::TTosserOwner;
    std::unique_ptr<TFidoTosser> MakeTosser() override {
        made++;
        return std::make_unique<TRecordingTosser>(Log, Abort, Root.c_str(), &Options, seen);
    }
    void UserCommandDone() override { done++; }
    std::string seen;
    int made = 0, done = 0;
};

class Owner : public ::testing::Test {
protected:
    Owner() : button(log), owner(log, button, setup.root.Path().c_str(), options) {
        TAbortButton::SetStartupComplete();
    }
    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
    TCaptureLog log;
    TAbortButton button;
    TMarrokCmdOptions options;
    TRecordingOwner owner;
};

} // namespace

TEST_F(Owner, CommandsBeforeTheTosserExistsDoNothing) {
    EXPECT_TRUE(owner.TosserProcessCommands("Scan"));
    owner.CmUserCommand(TTosserOwner::CmScan);
    EXPECT_EQ(owner.seen, "");
    EXPECT_EQ(owner.done, 0);
    owner.InitTosserOwner();
    TFidoTosser* first = owner.GetTosser();
    owner.InitTosserOwner();
    EXPECT_EQ(owner.GetTosser(), first);
    EXPECT_EQ(owner.made, 1);
}

TEST_F(Owner, AJobListRunsInOrderInOneProcessAndSkipsUnknownNames) {
    owner.InitTosserOwner();
    options.toss = 1;
    EXPECT_TRUE(owner.TosserProcessCommands("Toss  scan Nonsense MAINT ScanNet TossBad ScanAll"));
    EXPECT_EQ(owner.seen, "Scan Maint ScanNet TossBad ScanAll ");
    EXPECT_TRUE(log.Has("Tossing incoming mail"));
    EXPECT_EQ(options.toss, 0) << "the toss job clears its switch";
    EXPECT_EQ(button.GetProcesses(), 0);
}

TEST_F(Owner, AbortSkipsTheJobsStillInTheList) {
    owner.InitTosserOwner();
    static_cast<TRecordingTosser*>(owner.GetTosser())->abortInScan = true;
    owner.TosserProcessCommands("Scan Maint Toss");
    EXPECT_EQ(owner.seen, "Scan ");
    EXPECT_FALSE(log.Has("Tossing incoming mail"));
}

TEST_F(Owner, ASecondJobWhileOneRunsIsRefused) {
    owner.InitTosserOwner();
    TAbortButtonProcess running(button);
    ASSERT_TRUE(running.CanStartProcess());
    TCommandEnabler ce(TTosserOwner::CmToss);
    owner.CeUserCommand(ce);
    EXPECT_FALSE(ce.Enabled);
    owner.TosserProcessCommands("Scan");
    EXPECT_TRUE(log.Has("Can't start tosser..."));
    EXPECT_EQ(owner.seen, "");
}

TEST_F(Owner, CommandIdsRunTheirJobsOrSayWhy) {
    owner.InitTosserOwner();
    struct {
        unsigned id;
        const char* seen;
        const char* line;
    } cases[] = {{TTosserOwner::CmScan, "Scan ", nullptr},
                 {TTosserOwner::CmScanAll, "ScanAll ", nullptr},
                 {TTosserOwner::CmTossBad, "TossBad ", nullptr},
                 {TTosserOwner::CmMaint, "Maint ", nullptr},
                 {TTosserOwner::CmScanNet, "ScanNet ", nullptr},
                 {TTosserOwner::CmToss, "", "Tossing incoming mail"},
                 {TTosserOwner::CmUnused105, "", "This command is not implemented"},
                 {TTosserOwner::CmUnused107, "", "This command is not implemented"},
                 {999, "", "TTosserOwner::CmUserCommand()"}};
    int done = 0;
    for (auto& c : cases) {
        owner.seen.clear();
        log.Clear();
        owner.CmUserCommand(c.id);
        EXPECT_EQ(owner.seen, c.seen) << c.id;
        if (c.line) EXPECT_TRUE(log.Has(c.line)) << c.id;
        EXPECT_EQ(owner.done, ++done) << c.id;
    }
    TCommandEnabler ce(TTosserOwner::CmToss);
    owner.CeUserCommand(ce);
    EXPECT_TRUE(ce.Enabled);
}
