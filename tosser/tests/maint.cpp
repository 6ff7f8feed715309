// Message area maintenance: every area whose first base has purging on is packed, netmail and
// local areas as well as echoes; a second base is never maintained.
#include "support/tosstest.h"

#include "util/cmdline.h"

#include <gtest/gtest.h>

using namespace tosstest;

namespace {

class Maint : public ::testing::Test {
protected:
    void Purge(const char* base, int maxMessages) {
        setup.Edit<TMsgBaseOptions>(base, [&](TMsgBaseOptions& b) {
            b.PurgeEnabled = 1;
            b.PurgeMaxMessages = (int16_t)maxMessages;
            b.PurgeKeepFirst = 0;
        });
    }
    // n messages "<prefix>1".. in the base of the side.
    void Fill(const char* tag, int side, const char* prefix, int n, bool echo = true, int ageDays = 0) {
        TCaptureLog quiet;
        TOpenAreas open(setup, quiet);
        TMsgArea area(open.list, nullptr);
        ASSERT_TRUE(area.SelectArea(tag, side));
        TFidoMsg msg(quiet);
        for (int i = 1; i <= n; i++) {
            msg.CreateMessage(Own, Uplink, "Writer", "All", (prefix + std::to_string(i)).c_str(), 0);
            msg.Echomail = echo;
            TZazTime t;
            t.SetUnixTime(TZazTime::GetCurrentUnixTime() - (unsigned long)ageDays * 86400 - 60);
            msg.Header.SetDateWritten(t);
            msg.Text.PutBlock("Text\r", 5);
            ASSERT_TRUE(area.WriteMessage(msg));
        }
        area.Close();
    }
    int Count(const char* tag, int side) {
        TCaptureLog quiet;
        TOpenAreas open(setup, quiet);
        TMsgArea area(open.list, nullptr);
        if (!area.SelectArea(tag, side) || !area.Open()) return -1;
        area.ScanMsgNumbers();
        const int n = area.GetNumMessages();
        area.Close();
        return n;
    }

    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
};

} // namespace

TEST_F(Maint, PacksEveryFirstBaseWithPurgingOnAndNoSecondBase) {
    TCaptureLog quiet;
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TJamProfile areas(quiet, ini);
        TTossSetup::AddBase(areas, "KEEP", 3, 2);
        TMsgBaseOptions b{};
        areas.GetData(b, "KEEP");
        szcopy(b.BaseName, setup.Path("msg").c_str(), sizeof b.BaseName);
        areas.WriteData(b);
    }
    setup.AddArea("KEEP.ECHO", "KEEP", "keep", "2:999/1");
    // Its second base is the purged one.
    setup.SetSecondBase("KEEP.ECHO", "JAM", "keep2");
    {
        // Purged by age only: no maximum number of messages set.
        TProfileFullPath ini(setup.Path("ini").c_str());
        TJamProfile areas(quiet, ini);
        TTossSetup::AddBase(areas, "AGED", 3, 2);
        TMsgBaseOptions b{};
        areas.GetData(b, "AGED");
        szcopy(b.BaseName, setup.Path("msg").c_str(), sizeof b.BaseName);
        b.PurgeEnabled = 1;
        b.PurgeSentDays = 30;
        areas.WriteData(b);
    }
    setup.AddArea("AGED.ECHO", "AGED", "aged", "2:999/1");
    Fill("AGED.ECHO", 0, "Old ", 2, true, 40);
    Fill("AGED.ECHO", 0, "Recent ", 3, true, 1);
    Purge("JAM", 2);
    Purge("NETJAM", 1);
    Fill("TEST.ECHO", 0, "Echo ", 5);
    Fill("BADECHO", 0, "Bad ", 3);
    Fill("KEEP.ECHO", 0, "Keep ", 4);
    Fill("KEEP.ECHO", 1, "Second ", 4);
    Fill("Netmail", 0, "Net ", 3, false);

    TTossRun r(setup);
    r.tosser.SetJobs("Maint");
    ASSERT_TRUE(r.tosser.RunJobs());
    EXPECT_TRUE(r.log.Has("Message area maintenance"));
    EXPECT_TRUE(r.log.Has("Packed TEST.ECHO: 5 -> 2"));
    EXPECT_TRUE(r.log.Has("All done."));
    EXPECT_EQ(Count("TEST.ECHO", 0), 2);
    EXPECT_EQ(Count("BADECHO", 0), 2);
    EXPECT_EQ(Count("Netmail", 0), 1);
    EXPECT_EQ(Count("KEEP.ECHO", 0), 4);
    EXPECT_EQ(Count("KEEP.ECHO", 1), 4) << "a second base is not maintained";
    EXPECT_FALSE(r.log.Has("Packed KEEP.ECHO"));
    EXPECT_EQ(setup.Subjects("AGED.ECHO"), (std::vector<std::string>{"Recent 1", "Recent 2", "Recent 3"}));
    // No totals, no report, no packing of mail.
    EXPECT_FALSE(r.log.Has("No mail tossed"));

    // The job clears its switch; with the operator's abort it packs nothing more.
    Fill("TEST.ECHO", 0, "More ", 3);
    TMarrokCmdOptions options;
    options.maintenance = 1;
    TTossRun again(setup);
    TFidoTosser tosser(again.log, again.button, setup.root.Path().c_str(), &options);
    again.button.PressAbort();
    EXPECT_FALSE(tosser.Maintenance());
    EXPECT_EQ(options.maintenance, 0);
    EXPECT_EQ(Count("TEST.ECHO", 0), 5);
}
