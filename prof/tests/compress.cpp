// Tests of the archiver profile.
#include "prof/compress.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

TEST(Compress, ArchiversAsGoldenEmptyTagAndCutExtension) {
    TProfTempDir temp;
    TProfileFullPath dir(temp.dir.c_str());
    TCompressProfile p(dir);
    TArchiverOptions a{};
    szcopy(a.Name, "Zip", sizeof a.Name);
    a.Enabled = a.CheckInbound = a.Allowed = 1;
    szcopy(a.Move, "zip -j -m", sizeof a.Move);
    szcopy(a.Extract, "unzip -o -j", sizeof a.Extract);
    szcopy(a.Extension, "zip", sizeof a.Extension);
    szcopy(a.Ident, "PK\\03\\04", sizeof a.Ident);
    p.WriteData(a);
    EXPECT_STREQ(a.Tag, "@");
    ExpectGolden(temp.Read("compress.ini"), "compress.ini");

    TArchiverOptions back{};
    p.GetData(back, "@");
    EXPECT_STREQ(back.Tag, "@");
    EXPECT_EQ(0, memcmp(&a, &back, sizeof a));
    temp.Write("compress.ini", "[aARJ]\r\next=arjx\r\n");
    p.GetData(back, "ARJ");
    EXPECT_STREQ(back.Extension, "arj");
}
