// Tests of the file request and file echo profiles.
#include "prof/files.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

namespace {
class Files : public ::testing::Test {
protected:
    Files() : dir(temp.dir.c_str()), p(dir), tic(log, dir) {}
    TProfTempDir temp;
    TCaptureLog log;
    TProfileFullPath dir;
    TFilesProfile p;
    TFileEchoProfile tic;
};
} // namespace

TEST_F(Files, RequestRecordsAsGoldenInAnOwnerOnlyFile) {
    TCommonRequestOptions c{};
    c.FullPathEnabled = 1;
    p.WriteData(c); // the empty password stays as an empty value
    EXPECT_EQ(temp.Mode("files.ini"), 0600);

    TFileAreaOptions a{};
    szcopy(a.Tag, "NODELIST", sizeof a.Tag);
    szcopy(a.AreaPath, "/srv/files/nodelist", sizeof a.AreaPath);
    a.AreaEnabled = 1;
    szcopy(a.AreaGroup, "A", sizeof a.AreaGroup);
    p.WriteData(a);

    TMagicRequestOptions m{};
    szcopy(m.Tag, "FILES", sizeof m.Tag);
    szcopy(m.MagicFiles, "/srv/files/allfiles.txt", sizeof m.MagicFiles);
    szcopy(m.MagicPassword, "pw", sizeof m.MagicPassword);
    m.MagicEnabled = 1;
    p.WriteData(m);

    TServiceRequestOptions s{};
    szcopy(s.Tag, "AREAFIX", sizeof s.Tag);
    szcopy(s.ServiceProgram, "fix.sh", sizeof s.ServiceProgram);
    s.ServiceEnabled = s.ServiceWait = 1;
    p.WriteData(s);
    ExpectGolden(temp.Read("files.ini"), "files.ini");

    // An empty password removes the key; it reads back empty.
    szcopy(m.MagicPassword, "", sizeof m.MagicPassword);
    p.WriteData(m);
    EXPECT_EQ(temp.Read("files.ini").find("mP="), std::string::npos);
    p.GetData(m, "FILES");
    EXPECT_STREQ(m.MagicPassword, "");
}

TEST_F(Files, FileEchoWithEmptyTagUsesTheAtSections) {
    temp.Write("tic.ini", "[FileEcho]\r\n@=none\r\n[FileEcho@]\r\ninfile=in.zip\r\nhold=/hold\r\n");
    TFileEchoOptions o{};
    tic.GetData(o, "");
    EXPECT_STREQ(o.Tag, "");
    EXPECT_STREQ(o.Name, "none");
    EXPECT_STREQ(o.InboundFile, "in.zip");
    EXPECT_STREQ(o.HoldPath, "/hold");
    EXPECT_STREQ(tic.CurrentFileEcho.Section, "FileEcho@");
}

TEST_F(Files, FileEchoWritesAsGoldenAndReadsBack) {
    TFileEchoOptions o{};
    szcopy(o.Tag, "NODEDIFF", sizeof o.Tag);
    szcopy(o.Name, "Weekly nodelist differences", sizeof o.Name);
    szcopy(o.InboundFile, "NODEDIFF.A*", sizeof o.InboundFile);
    szcopy(o.HoldPath, "/srv/hold", sizeof o.HoldPath);
    tic.WriteData(o);
    ExpectGolden(temp.Read("tic.ini"), "tic.ini");
    TFileEchoOptions back{};
    tic.GetData(back, "NODEDIFF");
    EXPECT_EQ(0, memcmp(&o, &back, sizeof o));
}
