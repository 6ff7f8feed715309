// Tests of the profile mechanism: tagged heads, cut tags, value tables, flag lists, radio groups and
// files created for their owner only.
#include "prof/profile.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

namespace {

struct TTestOptions {
    char Tag[6];
    char Name[20];
    int16_t A, B, C;
};

const TFlagWord<TTestOptions> kWords[] = {
    {"alpha", &TTestOptions::A}, {"beta", &TTestOptions::B}, {"gamma", &TTestOptions::C}};

class Mechanism : public ::testing::Test {
protected:
    Mechanism() : dir(temp.dir.c_str()), p(dir, "t.ini") {}
    TProfTempDir temp;
    TProfileFullPath dir;
    TProfile p;
    TProfileTag cur{};
    TCaptureLog log;
};

} // namespace

TEST_F(Mechanism, EmptyTagReadsAndWritesTheAtSections) {
    temp.Write("t.ini", "[T]\r\n@=empty one\r\n");
    TTestOptions r{};
    GetTagName(p, "T", cur, "", r.Tag, sizeof r.Tag, r.Name, sizeof r.Name);
    EXPECT_STREQ(r.Tag, "");
    EXPECT_STREQ(r.Name, "empty one");
    EXPECT_STREQ(cur.Tag, "@");
    EXPECT_STREQ(cur.Section, "T@");
    ASSERT_TRUE(WriteTagName(p, "T", cur, r.Tag, sizeof r.Tag, "renamed", log));
    EXPECT_STREQ(r.Tag, "@");
    EXPECT_EQ(temp.Read("t.ini"), "[T]\r\n@=renamed\r\n");
}

TEST_F(Mechanism, CutTagIsNeverWrittenBack) {
    temp.Write("t.ini", "[T]\r\nLONGTAG=long\r\nLONGT=other\r\nWIDER9=w\r\n");
    TTestOptions r{};
    GetTagName(p, "T", cur, "LONGTAG", r.Tag, sizeof r.Tag, r.Name, sizeof r.Name);
    EXPECT_STREQ(r.Tag, "LONGT"); // cut to the field
    EXPECT_STREQ(r.Name, "long"); // but read under the full tag
    EXPECT_STREQ(cur.Section, "TLONGTAG");
    EXPECT_FALSE(WriteTagName(p, "T", cur, r.Tag, sizeof r.Tag, "clobber", log));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("LONGTAG"), std::string::npos);

    // Another record whose tag just fills the field is written normally once it was read itself.
    GetTagName(p, "T", cur, "LONGT", r.Tag, sizeof r.Tag, r.Name, sizeof r.Name);
    EXPECT_TRUE(WriteTagName(p, "T", cur, r.Tag, sizeof r.Tag, "other2", log));

    // A cut form seen only on file (no record of its own) is refused too: it would duplicate.
    TProfileTag fresh{};
    TTestOptions w{};
    szcopy(w.Tag, "WIDER", sizeof w.Tag);
    EXPECT_FALSE(WriteTagName(p, "T", fresh, w.Tag, sizeof w.Tag, "dup", log));
    EXPECT_EQ(temp.Read("t.ini"), "[T]\r\nLONGTAG=long\r\nLONGT=other2\r\nWIDER9=w\r\n");

    // Key-per-entry sections.
    temp.Write("t.ini", "[E]\r\n2:240/1234.5=sys\r\n");
    EXPECT_TRUE(IsCutEntryTag(p, "E", "2:240", 6, log));
    EXPECT_FALSE(IsCutEntryTag(p, "E", "2:24", 6, log));
    EXPECT_FALSE(IsCutEntryTag(p, "E", "2:240/1234.5", 30, log));
}

TEST(ProfileValues, ValueTablesAndRadioGroups) {
    static const TIntString table[] = {{0, ""}, {13, "x"}, {12, "y"}, {11, "x"}, {0, nullptr}};
    EXPECT_EQ(ValidateValue(table, 99), 0);
    EXPECT_EQ(ValidateValue(table, 12), 12);
    EXPECT_EQ(ValidateValue(table, 11), 13); // an earlier entry has the same text

    struct Case {
        int16_t in[3], out[3];
    } cases[] = {{{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1}, {0, 1, 0}}, {{0, 0, 7}, {0, 0, 1}}};
    for (Case& c : cases) {
        KeepOneFlag(&c.in[0], &c.in[2]);
        EXPECT_EQ(0, memcmp(c.in, c.out, sizeof c.in));
    }
}

TEST_F(Mechanism, FlagListsUseSubstringsAndSingleBlanks) {
    temp.Write("t.ini", "[S]\r\nf=xalphax  gamma\r\n");
    TTestOptions r{};
    GetFlagList(p, "S", "f", r, kWords);
    EXPECT_EQ(r.A, 1);
    EXPECT_EQ(r.B, 0);
    EXPECT_EQ(r.C, 1);
    WriteFlagList(p, "S", "f", r, kWords);
    EXPECT_EQ(temp.Read("t.ini"), "[S]\r\nf=alpha gamma\r\n");
    r = {};
    WriteFlagList(p, "S", "f", r, kWords);
    EXPECT_EQ(temp.Read("t.ini"), "[S]\r\nf=\r\n");
}

TEST_F(Mechanism, SecretFilesAreCreatedForTheirOwnerOnly) {
    TSecretProfile plain(dir, "secret.ini");
    plain.WriteString("S", "p", "pw");
    EXPECT_EQ(temp.Mode("secret.ini"), 0600);
    EXPECT_EQ(temp.Read("secret.ini"), "[S]\r\np=pw\r\n");

    TSecretSmartProfile smart(log, dir, "smart.ini");
    {
        TLockProfile lock(smart);
        smart.WriteString("S", "p", "pw");
    }
    EXPECT_EQ(temp.Mode("smart.ini"), 0600);
    EXPECT_NE(temp.Read("smart.ini").find("p=pw"), std::string::npos);

    // An existing file keeps its mode.
    temp.Write("open.ini", "");
    chmod(temp.Path("open.ini").c_str(), 0644);
    TSecretProfile old(dir, "open.ini");
    old.WriteString("S", "p", "pw");
    EXPECT_EQ(temp.Mode("open.ini"), 0644);
}
