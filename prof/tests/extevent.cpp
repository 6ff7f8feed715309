// Tests of the external event profile: the comment default and the close and reopen radio groups.
#include "prof/extevent.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

namespace {
class ExtEvent : public ::testing::Test {
protected:
    ExtEvent() : dir(temp.dir.c_str()), p(dir) {}
    TProfTempDir temp;
    TProfileFullPath dir;
    TExternalEventProfile p;
};
} // namespace

TEST_F(ExtEvent, RadioGroupsAndComment) {
    temp.Write("extevent.ini", "[ExternalEvent]\r\nN=   \r\nB=both\r\n"
                               "[ExternalEventB]\r\nLineFlags=close3 close2 reopen3\r\n");
    TExternalEventOptions o{};
    p.GetData(o, "N");
    EXPECT_STREQ(o.Name, "Comment");
    EXPECT_EQ(o.Close1, 1);
    EXPECT_EQ(o.Reopen1, 1);
    EXPECT_EQ(o.Close2 + o.Close3 + o.Reopen2 + o.Reopen3, 0);
    p.GetData(o, "B");
    EXPECT_EQ(o.Close1 + o.Close3, 0);
    EXPECT_EQ(o.Close2, 1); // the first set flag of the group wins
    EXPECT_EQ(o.Reopen3, 1);
}

TEST_F(ExtEvent, WritesNormalisedRecordAsGolden) {
    TExternalEventOptions o{};
    szcopy(o.Tag, "NL", sizeof o.Tag);
    o.Enabled = 1;
    szcopy(o.Time, "Fr 04:00 30", sizeof o.Time);
    szcopy(o.Program, "nlmake -u", sizeof o.Program);
    o.AddButton = 1;
    szcopy(o.Line, "A", sizeof o.Line);
    o.Close2 = o.Close3 = 1;
    o.ReopenPause = 15;
    p.WriteData(o);
    EXPECT_STREQ(o.Name, "Comment");
    EXPECT_EQ(o.Close3, 0);
    EXPECT_EQ(o.Reopen1, 1);
    ExpectGolden(temp.Read("extevent.ini"), "extevent.ini");
}

TEST_F(ExtEvent, TagCutToItsFieldIsNotWrittenBack) {
    TCaptureLog log;
    SetProfileLog(&log);
    const std::string tag = "NightlyMaintenanceRunXYZ"; // 24 characters into a 20-byte field
    const std::string file =
        "[ExternalEvent]\r\n" + tag + "=Nightly\r\n[ExternalEvent" + tag + "]\r\nEnabled=1\r\n";
    temp.Write("extevent.ini", file);
    TExternalEventOptions o{};
    p.GetData(o, tag.c_str());
    EXPECT_STREQ(o.Tag, "NightlyMaintenanceR");
    EXPECT_STREQ(o.Name, "Nightly");
    EXPECT_EQ(o.Enabled, 1);
    p.WriteData(o);
    SetProfileLog(nullptr);
    EXPECT_EQ(temp.Read("extevent.ini"), file);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find(tag), std::string::npos);
}
