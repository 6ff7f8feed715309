// Tests of "msgarea.ini": maintenance numbers, SEEN-BY words, table values, the secondary base
// keys, group access and the area written without a tag.
#include "prof/msgarea.h"

#include "platform/msgbox.h"
#include "support/proftemp.h"
#include "util/stringtable.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

// Writes area, group and base records through one TJamProfile into a fresh temporary folder, then
// reads them back as raw key text, as structs or as the whole file. In between, tests overwrite
// single keys with WriteString to see what GetData makes of unusual values. The fixture's members
// build on each other in declaration order: the folder, the path made from it, the log, and last
// the profile that takes both.
class MsgArea : public ::testing::Test {
protected:
    MsgArea() : dir(temp.dir.c_str()), p(log, dir) {}
    TProfTempDir temp;
    TProfileFullPath dir;
    TCaptureLog log;
    TJamProfile p;
};

} // namespace

TEST_F(MsgArea, BaseMaintenanceNumbersAndSeenWords) {
    TMsgBaseOptions b{};
    szcopy(b.tag, "JAM1", sizeof b.tag);
    b.Format = 3;
    b.Type = 2;
    b.PurgeEnabled = 1;
    b.PurgeMaxMessages = 500;
    b.PurgeKeepFirst = 10;
    b.PurgeSentDays = 30;
    b.check = b.tiny = 1;
    p.WriteData(b);
    // One key holds all five maintenance fields. PurgeReceivedDays was not set, so its zero from
    // b{} still appears as "got 0".
    char text[100];
    p.GetString("bJAM1", "p", text, sizeof text);
    EXPECT_STREQ(text, "yes 1 max 500 keep 10 old 30 got 0");
    p.GetString("bJAM1", "seen", text, sizeof text);
    EXPECT_STREQ(text, "check tiny");

    struct Case {
        const char* p;
        int enabled, max, keep, old, got;
    } cases[] = {
        {"yes 1 max 500 keep 10 old 30 got 0", 1, 500, 10, 30, 0},
        {"no 1 max 500", 0, 0, 0, 0, 0},
        {"yes 1 max 500", 1, 500, 0, 0, 0},
        {"yes 7 max 1 keep 2 old 3 got 4", 1, 1, 2, 3, 4},
    };
    // Each case replaces only the "p" key and reads into a fresh zeroed struct, so no number
    // carries over from the case before. After "no" the numbers are dropped: "no 1 max 500" gives
    // max 0, not 500. The number after "yes" does not reach PurgeEnabled: "yes 7" still gives 1.
    for (const Case& c : cases) {
        p.WriteString("bJAM1", "p", c.p);
        TMsgBaseOptions r{};
        p.GetData(r, "JAM1");
        EXPECT_EQ(r.PurgeEnabled, c.enabled) << c.p;
        EXPECT_EQ(r.PurgeMaxMessages, c.max) << c.p;
        EXPECT_EQ(r.PurgeKeepFirst, c.keep) << c.p;
        EXPECT_EQ(r.PurgeSentDays, c.old) << c.p;
        EXPECT_EQ(r.PurgeReceivedDays, c.got) << c.p;
    }

    // Format 5 and type 1 both read back as 0, the format with a log line that names the base and
    // the number.
    p.WriteString("bJAM1", "bF", "5");
    p.WriteString("bJAM1", "bT", "1");
    TMsgBaseOptions r{};
    p.GetData(r, "JAM1");
    EXPECT_EQ(r.Format, 0);
    EXPECT_TRUE(log.Has("Message base JAM1: format 5 is not known, none is used"));
    EXPECT_EQ(r.Type, 0);
    // The "seen" key still holds "check tiny" from the first WriteData, since only "p", "bF" and
    // "bT" were overwritten.
    EXPECT_EQ(r.check, 1);
    EXPECT_EQ(r.import, 0);
    // Format is set directly here, so numbers that GetData would turn into 0, such as 5, reach
    // FormatHasPath as well.
    for (int f : {2, 3, 4, 6, 7, 8, 11}) {
        r.Format = int16_t(f);
        EXPECT_EQ(r.FormatHasPath(), 1) << f;
    }
    for (int f : {0, 1, 5, 9, 10, 12}) {
        r.Format = int16_t(f);
        EXPECT_EQ(r.FormatHasPath(), 0) << f;
    }
}

TEST_F(MsgArea, EmptySecondaryBaseRemovesItsKeys) {
    TMsgAreaOptions a{};
    szcopy(a.tag, "FIDO.TEST", sizeof a.tag);
    szcopy(a.name, "Test area", sizeof a.name);
    szcopy(a.BaseTag, "JAM1", sizeof a.BaseTag);
    szcopy(a.Base2, "SQ", sizeof a.Base2);
    szcopy(a.FileName2, "TEST", sizeof a.FileName2);
    szcopy(a.Group, "BA", sizeof a.Group);
    p.WriteData(a);
    char text[40];
    EXPECT_GT(p.GetString("aFIDO.TEST", "b2", text, sizeof text), 0);
    // Clearing the first byte makes both texts empty; the second WriteData must then take the keys
    // out, not leave the old "SQ" and "TEST" behind.
    a.Base2[0] = a.FileName2[0] = 0;
    p.WriteData(a);
    TStringList keys(200, 200);
    p.GetTagList("aFIDO.TEST", keys);
    // The key names are searched because an empty text read back could not tell a removed key from
    // one with an empty value.
    EXPECT_EQ(keys.Find("b2", 0), nullptr);
    EXPECT_EQ(keys.Find("f2", 0), nullptr);
    TMsgAreaOptions r;
    // The 'x' fill makes the empty Base2 below prove that GetData clears a field whose key is
    // missing.
    memset(&r, 'x', sizeof r);
    p.GetData(r, "FIDO.TEST");
    EXPECT_STREQ(r.name, "Test area");
    EXPECT_STREQ(r.Base2, "");
    EXPECT_STREQ(r.BaseTag, "JAM1");
}

TEST(MsgAreaGroups, MatchGroup) {
    struct Case {
        const char *group, *read, *node;
        int open;
    } cases[] =
        {
            {"", "", "ABC", 1}, {"", "", "AB!", 0}, {"B", "X", "AB", 1}, {"B", "X", "X", 1},
            {"B", "X", "A", 0}, {"B", "", "*", 1},  {"", "X", "*", 1},   {"AB", "", "A", 0},
            {"b", "", "B", 1}, // an upper-case group also stands for its lower-case form
        };
    // A match on either the group or the read group is enough: node "X" opens group "B" with read
    // group "X", node "A" does not. Sharing one letter is too little for group "AB", which stays
    // closed to node "A". An empty group opens for "ABC" but not for "AB!".
    for (const Case& c : cases) {
        TMsgAreaOptions a{};
        szcopy(a.Group, c.group, sizeof a.Group);
        szcopy(a.ReadGroup, c.read, sizeof a.ReadGroup);
        EXPECT_EQ(a.MatchGroup(TZazGroups(c.node)), c.open) << c.group << "/" << c.read << " " << c.node;
    }
}

TEST_F(MsgArea, AreaWithoutTagIsReportedWithoutWaitingAndStoredUnderAt) {
    std::vector<std::string> logged;
    auto oldHook = kazplat::SetMessageBoxLogHook([&](const char* line) { logged.emplace_back(line); });
    auto oldResponder = kazplat::SetMessageBoxResponder({}); // nobody there to answer
    TMsgAreaOptions a{};
    szcopy(a.name, "nameless", sizeof a.name);
    p.WriteData(a);
    // Both are put back before the first ASSERT_EQ: a failing ASSERT leaves the function at once,
    // and the hook would go on referring to the destroyed vector.
    kazplat::SetMessageBoxResponder(oldResponder);
    kazplat::SetMessageBoxLogHook(oldHook);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Tag=NULL"), std::string::npos);
    EXPECT_EQ(kazplat::LastMessageBox().caption, "WriteData(MsgArea)");
    // WriteData changes the caller's record too: the empty tag becomes "@", and reading with an
    // empty tag finds that same record again.
    EXPECT_STREQ(a.tag, "@");
    EXPECT_STREQ(p.MsgAreaTag.Section, "a@");
    TMsgAreaOptions r{};
    p.GetData(r, "");
    EXPECT_STREQ(r.name, "nameless");
}

TEST(MsgAreaFile, KeysOfTheThreeRecordsAsGolden) {
    TProfTempDir temp;
    TProfileFullPath dir(temp.dir.c_str());
    {
        TCaptureLog log;
        TJamProfile p(log, dir);
        TMsgAreaGroupOptions g{};
        szcopy(g.tag, "A", sizeof g.tag);
        szcopy(g.name, "Fido", sizeof g.name);
        szcopy(g.VovirFlag, "FF", sizeof g.VovirFlag);
        szcopy(g.VovirLowercase, "ff", sizeof g.VovirLowercase);
        p.WriteData(g);

        TMsgBaseOptions b{};
        szcopy(b.tag, "JAM1", sizeof b.tag);
        szcopy(b.name, "Echo base", sizeof b.name);
        b.Format = 3;
        szcopy(b.BaseName, "/msg/jam", sizeof b.BaseName);
        b.Type = 2;
        szcopy(b.OriginLine, "Origin", sizeof b.OriginLine);
        szcopy(b.OriginAka, "1:2/3", sizeof b.OriginAka);
        b.PurgeEnabled = 1;
        b.PurgeMaxMessages = 200;
        b.PurgeReceivedDays = 9;
        b.check = b.import = b.hide = b.tiny = 1;
        p.WriteData(b);

        TMsgAreaOptions a{};
        szcopy(a.tag, "FIDO.TEST", sizeof a.tag);
        szcopy(a.name, "Test area", sizeof a.name);
        a.IsAreaTemplate = 1;
        szcopy(a.BaseTag, "JAM1", sizeof a.BaseTag);
        szcopy(a.FileName, "TEST", sizeof a.FileName);
        szcopy(a.Base2, "SQ", sizeof a.Base2);
        szcopy(a.FileName2, "TEST2", sizeof a.FileName2);
        szcopy(a.Group, "A", sizeof a.Group);
        szcopy(a.ReadGroup, "R", sizeof a.ReadGroup);
        szcopy(a.ImpExp, "1:2/3 1:2/4", sizeof a.ImpExp);
        p.WriteData(a);

        TMsgAreaGroupOptions gb;
        memset(&gb, 0, sizeof gb); // reading leaves the bytes behind each text alone
        p.GetData(gb, "A");
        EXPECT_EQ(0, memcmp(&g, &gb, sizeof g));
        TMsgBaseOptions bb;
        memset(&bb, 0, sizeof bb); // the padding before the maintenance numbers
        p.GetData(bb, "JAM1");
        EXPECT_EQ(0, memcmp(&b, &bb, sizeof b));
        // Unlike gb and bb, this struct is not zeroed first, so the memcmp over its full size
        // relies on GetData setting every byte.
        TMsgAreaOptions ab;
        p.GetData(ab, "FIDO.TEST");
        EXPECT_EQ(0, memcmp(&a, &ab, sizeof a));
    }
    // The block above has ended, so the profile is already destroyed when the file is compared.
    ExpectGolden(temp.Read("msgarea.ini"), "msgarea.ini");
}
