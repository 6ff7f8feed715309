// The area list: loading through its one-record cache, refusing bases it cannot serve, the derived
// paths, unique file names, and the areas it creates for linked nodes (with a PowerBBS forum).
#include "prof/powerbbs.h"
#include "support/areatest.h"

#include <gtest/gtest.h>

namespace {

// Each test starts from a new fixture with the standard JAM setup, adds the areas and bases it
// needs, and has the list read the tags before it loads, names or configures anything. Areas added
// later stay unknown to the list until ReadAreaTags runs again, so that call has to follow
// AddArea.
class AreaList : public ::testing::Test {
protected:
    void SetUp() override { s.StandardJam(); }
    // Writes a node record even when allowed is 0, so a refusal can be tested on a node that is
    // known but lacks the right to create areas.
    void AllowNode(const char* addr, const char* templ, int allowed = 1) {
        TNodeOptions n{};
        szcopy(n.tag, addr, sizeof n.tag);
        n.newAreas = (int16_t)allowed;
        szcopy(n.newTemplate, templ, sizeof n.newTemplate);
        s.nodes.WriteData(n);
    }
    TAreaSetup s;
};

TEST_F(AreaList, LoadsThroughItsCacheAndDerivesPaths) {
    // The node list is in short form: a bare number takes zone and net from the address before it,
    // so "2:999/1 3 2:5020/1" gives three nodes, the second being 2:999/3.
    s.AddArea("TWO.BASES", "JAM", "first", "NETJAM", "second", "2:999/1 3 2:5020/1");
    s.AddArea("ONE.FILE", "JAM", "only", "NETJAM", "");
    s.list.ReadAreaTags();
    TMsgAreaData a;
    ASSERT_TRUE(s.list.LoadArea(a, "two.bases"));
    EXPECT_EQ(std::string(a.Path), s.dir / "msg/first");
    EXPECT_EQ(std::string(a.Path2), s.dir / "msg/second");
    ASSERT_EQ(a.Nodes.GetItemsInContainer(), 3);
    EXPECT_EQ(a.Nodes.GetItem(1), TAddress(2, 999, 3, 0));
    EXPECT_EQ(a.Nodes.GetItem(2), TAddress(2, 5020, 1, 0));
    ASSERT_TRUE(s.list.LoadArea(a, "ONE.FILE"));
    EXPECT_STREQ(a.Path2, "") << "no second file name: no second path";

    // The cache answers its tag in any case, without reading the profile again.
    s.areas.WriteString("aONE.FILE", "aF", "changed");
    ASSERT_TRUE(s.list.LoadArea(a, "one.file"));
    EXPECT_EQ(std::string(a.Path), s.dir / "msg/only");
    // Dropping the cached record makes the next load go to the profile, which is where the changed
    // file name first shows up.
    s.list.ClearArea();
    ASSERT_TRUE(s.list.LoadArea(a, "ONE.FILE"));
    EXPECT_EQ(std::string(a.Path), s.dir / "msg/changed");

    // A tag added by another program is unknown until the tags are read again; silently.
    s.AddArea("LATE.ECHO", "JAM", "late");
    // Emptied here so that the check below sees only what the failed load logs.
    s.log.Clear();
    EXPECT_FALSE(s.list.LoadArea(a, "LATE.ECHO"));
    EXPECT_TRUE(s.log.lines.empty());
    s.list.ReadAreaTags();
    EXPECT_TRUE(s.list.LoadArea(a, "LATE.ECHO"));
}

TEST_F(AreaList, BaseFormatsItCannotServe) {
    for (int f : {0, 5, 9, 10}) {
        TMsgBaseOptions b{};
        b.Format = (int16_t)f;
        EXPECT_FALSE(TMsgAreaList::IsFormatSupported(b)) << f;
    }
    for (int f : {1, 2, 3, 4, 6, 7, 8, 11}) {
        TMsgBaseOptions b{};
        b.Format = (int16_t)f;
        EXPECT_TRUE(TMsgAreaList::IsFormatSupported(b)) << f;
    }
    s.AddBase("ODD", 5, 2, s.dir / "msg");
    s.AddArea("ODD.MAIN", "ODD", "oddmain");
    s.AddArea("ODD.SECOND", "JAM", "fine", "ODD", "odd2");
    s.list.ReadAreaTags();
    TMsgAreaData a;
    s.log.Clear();
    EXPECT_FALSE(s.list.LoadArea(a, "ODD.MAIN"));
    EXPECT_TRUE(s.log.Has("Message base format not supported (ODD.MAIN, 0)"));
    EXPECT_TRUE(s.list.LoadArea(a, "ODD.SECOND")) << "the second base is not checked";
}

TEST_F(AreaList, UniqueFileNames) {
    s.AddArea("A1", "JAM", "fidotech");
    s.AddArea("A2", "JAM", "fidotec");
    s.list.ReadAreaTags();
    // The order of the rows matters, because each name handed out counts as used for the next
    // call. Dots and other punctuation are dropped, letters become lower case and the result is
    // cut to eight characters. "Fido.Tech" gives fidotech, which is in use; fidotech1 would be
    // nine characters, so it is shortened to fidotec, also in use, and then numbered: fidotec1. A
    // tag with no usable character becomes x.
    struct {
        const char* tag;
        const char* name;
    } cases[] = {
        {"Fido.Tech", "fidotec1"},
        {"Fido.Tech", "fidotec2"},
        {"TEST.ECHO", "testech"} /* testecho in use, testecho1 too long */,
        {"!!!", "x"},
        {"...", "x1"},
        {"ab", "ab"},
        {"AB", "ab1"},
    };
    for (auto& c : cases) {
        char name[9];
        s.list.MakeUniqueFileName(c.tag, name, sizeof name);
        EXPECT_STREQ(name, c.name) << c.tag;
    }
    // All numbered names of the full length taken: one character shorter.
    for (int j = 3; j <= 9; j++) {
        // Starts at 3 because the table above already used up fidotec1 and fidotec2.
        char name[9];
        s.list.MakeUniqueFileName("Fido.Tech", name, sizeof name);
        EXPECT_EQ(std::string(name), "fidotec" + std::to_string(j));
    }
    char name[9];
    s.list.MakeUniqueFileName("Fido.Tech", name, sizeof name);
    // After fidotec9 comes fidotec10, which has nine characters and does not fit, so the stem
    // loses one more letter, and fidote is still free.
    EXPECT_STREQ(name, "fidote");
}

TEST_F(AreaList, ConfiguresAreasForAllowedNodesOnly) {
    s.AddArea("TEMPLATE", "JAM", "templ", "", "", "2:999/5");
    s.areas.WriteString("aTEMPLATE", "g", "AB");
    s.list.ReadAreaTags();
    AllowNode("2:999/7", "TEMPLATE", 0);
    TMsgAreaData a;
    s.log.Clear();
    EXPECT_FALSE(s.list.ConfigureArea(a, "ABC", TAddress(2, 999, 7, 0)));
    EXPECT_TRUE(s.log.Has("Node 2:999/7 is not allowed to create new areas"));
    char text[100];
    s.areas.GetString("aABC", "aB", text, sizeof text);
    EXPECT_STREQ(text, "") << "nothing written";

    AllowNode("2:999/8", "TEMPLATE");
    s.AddArea("OLD", "JAM", "abc");
    s.list.ReadAreaTags();
    ASSERT_TRUE(s.list.ConfigureArea(a, "ABC", TAddress(2, 999, 8, 0)));
    EXPECT_STREQ(a.Area.tag, "ABC");
    // Only the start of the name is compared, as rfind with position 0 is a prefix test.
    EXPECT_EQ(std::string(a.Area.name).rfind("Auto on ", 0), 0u);
    EXPECT_EQ(a.Area.IsAreaTemplate, 0);
    EXPECT_STREQ(a.Area.FileName, "abc1") << "abc is in use";
    EXPECT_STREQ(a.Area.BaseTag, "JAM");
    EXPECT_STREQ(a.Area.Group, "AB");
    // The new area takes over the template's node 2:999/5 and adds the requesting node after it.
    ASSERT_EQ(a.Nodes.GetItemsInContainer(), 2);
    EXPECT_EQ(a.Nodes.GetItem(0), TAddress(2, 999, 5, 0));
    EXPECT_EQ(a.Nodes.GetItem(1), TAddress(2, 999, 8, 0));
    s.areas.GetString("aABC", "aIE", text, sizeof text);
    EXPECT_STREQ(text, "2:999/5 8");
    TMsgAreaData again;
    EXPECT_TRUE(s.list.LoadArea(again, "ABC")) << "the new tag is in the list";
    EXPECT_EQ(std::string(again.Path), s.dir / "msg/abc1");

    // A template with two file-keeping bases gives both their own names.
    s.AddArea("TWOBASE", "JAM", "t1", "NETJAM", "t2");
    s.list.ReadAreaTags();
    AllowNode("2:999/9", "TWOBASE");
    ASSERT_TRUE(s.list.ConfigureArea(a, "XY", TAddress(2, 999, 9, 0)));
    EXPECT_STREQ(a.Area.FileName, "xy");
    // Both names are built from the tag XY, so the first must already count as used when the
    // second is made.
    EXPECT_STREQ(a.Area.FileName2, "xy1");
}

TEST_F(AreaList, PowerBBSAreasGetAForum) {
    // Two zeroed records, of which the second is given a name: its length byte comes first and the
    // characters follow from offset 1.
    const std::string forums = s.dir / "POWRCONF.BBS";
    std::string file(2 * TPowerBBSForum0::Size, '\0');
    memcpy(&file[TPowerBBSForum0::Size + 1], "TEMPLATE", 8);
    file[TPowerBBSForum0::Size] = 8; // a counted name
    WriteFileBytes(forums, file);
    TPowerBBSOptions o{};
    szcopy(o.PowerConfPath, forums.c_str(), sizeof o.PowerConfPath);
    o.ForumTemplate = 1;
    s.mailer.WriteData(o);
    s.AddBase("PBBS", 8, 2, s.dir / "msg");
    s.AddArea("PBTEMPL", "PBBS", "pbt");
    s.list.ReadAreaTags();
    AllowNode("2:999/8", "PBTEMPL");
    TMsgAreaData a;
    s.log.Clear();
    ASSERT_TRUE(s.list.ConfigureArea(a, "NEW.FORUM", TAddress(2, 999, 8, 0)));
    // The number is a zero-based record index: records 0 and 1 existed, so the new one is appended
    // as 2 and the file grows to three records.
    EXPECT_TRUE(s.log.Has("PowerBBS forum configured: n=2"));
    const std::string after = ReadFile(forums);
    ASSERT_EQ(after.size(), 3 * TPowerBBSForum0::Size);
    TPowerBBSForum0 rec;
    memcpy(rec.Bytes, after.data() + 2 * TPowerBBSForum0::Size, TPowerBBSForum0::Size);
    TPowerBBSForum f;
    f.SetPacked(rec);
    EXPECT_STREQ(f.Name, "NEW.FORUM");
    EXPECT_STREQ(f.Description, "NEW.FORUM");
    // The path is cut to the field's size less its terminator, so the check holds however long the
    // test directory's path is.
    EXPECT_EQ(std::string(f.MsgBase), std::string(a.Path).substr(0, sizeof f.MsgBase - 1));
}

} // namespace
