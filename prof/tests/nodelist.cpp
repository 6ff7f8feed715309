// Tests of the nodelist profile: the path record, nodelists and phone translations.
#include "prof/nodelist.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

namespace {
// Reads and writes the three kinds of nodelist.ini records through one TNodelistProfile, with the
// file placed or replaced by hand where a test needs a certain starting state. Each test has its
// own folder, so it starts without a file.
class Nodelist : public ::testing::Test {
protected:
    Nodelist() : dir(temp.dir.c_str()), p(dir) {}
    TProfTempDir temp;
    TProfileFullPath dir;
    TNodelistProfile p;
};
} // namespace

TEST_F(Nodelist, PathRecordDefaultsAndRewrite) {
    TNodelistPathOptions o{};
    p.GetData(o);
    EXPECT_STREQ(o.Files, "");
    EXPECT_STREQ(o.IndexName, "nodelist.idx");
    temp.Write("nodelist.ini", "[NodelistPath]\r\nOld=x\r\nFiles=/srv/nl\r\n");
    p.GetData(o);
    EXPECT_STREQ(o.Files, "/srv/nl");
    p.WriteData(o);
    // Writing replaces the whole section: the unknown key "Old" is gone, and the default index
    // name is now stored.
    EXPECT_EQ(temp.Read("nodelist.ini"), "[NodelistPath]\r\nFiles=/srv/nl\r\nIndexName=nodelist.idx\r\n");
}

TEST_F(Nodelist, NodelistsAndPhoneTranslationsAsGolden) {
    TNodelistOptions n{};
    szcopy(n.Tag, "NODELIST", sizeof n.Tag);
    szcopy(n.Name, "Zone 2", sizeof n.Name);
    n.Enabled = 1;
    szcopy(n.MainFile, "NODELIST", sizeof n.MainFile);
    szcopy(n.DiffFile, "NODEDIFF", sizeof n.DiffFile);
    szcopy(n.ArcFile, "NODELIST.Z*", sizeof n.ArcFile);
    n.Type = 1;
    szcopy(n.Zones, "2", sizeof n.Zones);
    p.WriteData(n);
    TPhoneTranslationOptions t{};
    szcopy(t.Tag, "49-30-", sizeof t.Tag);
    p.WriteData(t);
    szcopy(t.Tag, "49-", sizeof t.Tag);
    szcopy(t.Value, "0", sizeof t.Value);
    p.WriteData(t);
    ExpectGolden(temp.Read("nodelist.ini"), "nodelist.ini");

    p.GetData(t, "49-");
    EXPECT_STREQ(t.Value, "0");
    temp.Write("nodelist.ini", "[NodelistX]\r\nType=7\r\n");
    // The struct still holds Type 1 from above; the unknown 7 must replace it with 0, whose table
    // text is empty.
    p.GetData(n, "X");
    EXPECT_EQ(n.Type, 0);
    EXPECT_STREQ(TNodelistOptions::GetTypeTable()->FindString(n.Type), "");
}
