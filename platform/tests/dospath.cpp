// Tests of DOS names: separators, case-insensitive lookup, refusals and directory searches.
#include "platform/dospath.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kazplat;

namespace {

// Names are created on disk with one spelling and then looked up with another, to pin down how DOS
// names map onto a case-sensitive file system. The two plain DosPath tests work on strings alone,
// while those using this fixture build a small tree in a scratch directory that is removed
// afterwards. Lookups return 0 or an error number and pass the found spelling back through an
// output argument, so both are checked.
class DosPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kazdospath");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { kaztest::RemoveTree(dir); }
    void Touch(const std::string& rel) {
        int fd = open((dir + "/" + rel).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << rel;
        close(fd);
    }
    void Mkdir(const std::string& rel) { ASSERT_EQ(mkdir((dir + "/" + rel).c_str(), 0755), 0); }
    std::string dir;
};

TEST(DosPath, RefusesDrivesOverlongAndEmpty) {
    // The same string is reused, so the empty checks after the refusals show that no partial path
    // is left in it.
    std::string out;
    EXPECT_EQ(DosToLinux("C:\\MAIL\\X.PKT", out), kDosErrDrive);
    EXPECT_TRUE(out.empty());
    // One character over kDosMaxPath is enough to be refused.
    EXPECT_EQ(DosToLinux(std::string(kDosMaxPath + 1, 'a').c_str(), out), ENAMETOOLONG);
    EXPECT_TRUE(out.empty()); // refused, not cut
    EXPECT_EQ(DosToLinux("", out), ENOENT);
    EXPECT_EQ(DosToLinux(nullptr, out), ENOENT);
    EXPECT_EQ(DosToLinux("out\\sub/a.pkt", out), 0);
    EXPECT_EQ(out, "out/sub/a.pkt");
    EXPECT_STREQ(DosErrorText(kDosErrDrive), "drive letters are not supported");
}

TEST(DosPath, WildcardsIgnoreCase) {
    // The dot in a mask may match the end of a name: "REPORT.*" takes "report" and "*.*" takes
    // "noext", but "reportx" fails because another character stands where the dot should be. A
    // question mark takes one character, so "?.pkt" does not match "ab.pkt".
    const struct {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"*.PKT", "a.pkt", true},
        {"*.pkt", "A.PKT", true},
        {"*.pkt", "a.pk1", false},
        {"*.*", "noext", true},
        {"*", "a.b", true},
        {"REPORT.*", "report", true},
        {"REPORT.*", "report.x", true},
        {"report.*", "reportx", false},
        {"?.pkt", "ab.pkt", false},
        {"a?c", "abc", true},
        {"*.p?t", "x.pkt", true},
        {"0*.mo?", "0001ab23.MO0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DosMatchWildcard(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

TEST_F(DosPathTest, ResolvesThroughEveryComponentIgnoringCase) {
    Mkdir("Mail");
    Mkdir("Mail/InBound");
    Touch("Mail/InBound/Report.PKT");
    std::string out;
    // Three components differ in case from the disk, and the mixed spelling created above must
    // come back for each of them.
    ASSERT_EQ(DosResolve((dir + "\\MAIL\\inbound\\report.pkt").c_str(), out), 0);
    EXPECT_EQ(out, dir + "/Mail/InBound/Report.PKT");
    // A new last component keeps its spelling; the directories are found.
    ASSERT_EQ(DosResolve((dir + "/mail/INBOUND/new.pkt").c_str(), out), 0);
    EXPECT_EQ(out, dir + "/Mail/InBound/new.pkt");
    // A missing directory on the way is an error, not a new name.
    EXPECT_EQ(DosResolve((dir + "/nope/x.pkt").c_str(), out), ENOENT);
}

TEST_F(DosPathTest, ExactNameWinsOverOtherCase) {
    Touch("a.pkt");
    Touch("A.PKT");
    std::string out;
    ASSERT_EQ(DosResolve((dir + "/A.PKT").c_str(), out), 0);
    EXPECT_EQ(out, dir + "/A.PKT");
    // "a.Pkt" equals neither file exactly but folds to both. 'A' is 65 and 'a' is 97 in ASCII, so
    // A.PKT is first.
    ASSERT_EQ(DosResolve((dir + "/a.Pkt").c_str(), out), 0);
    EXPECT_EQ(out, dir + "/A.PKT"); // several folds: the first in byte order
}

TEST_F(DosPathTest, FindFirstNextHonoursMaskAndAttributes) {
    Touch("a.pkt");
    Touch("B.PKT");
    Touch("c.txt");
    Touch(".hidden.pkt");
    Mkdir("sub.pkt");
    Mkdir("Out");
    // The search position lives in f, so the same object has to go from DosFindFirst to each
    // DosFindNext.
    DosFindData f;
    std::vector<std::string> names;
    for (int r = DosFindFirst((dir + "\\out\\..\\*.PKT").c_str(), kDosAttrArchive, f); r == 0;
         r = DosFindNext(f))
        names.push_back(f.name);
    // c.txt fails the mask, and the hidden file and the directory are left out because their
    // attributes were not asked for. The names are compared unsorted, so the search itself has to
    // deliver byte order, with 'B' before 'a'. The "out\.." part of the pattern also has to pass
    // through the directory spelled Out.
    EXPECT_EQ(names, (std::vector<std::string>{"B.PKT", "a.pkt"}));

    names.clear();
    for (int r = DosFindFirst((dir + "/*.pkt").c_str(), kDosAttrDirectory | kDosAttrHidden, f); r == 0;
         r = DosFindNext(f))
        names.push_back(f.name + ((f.attrib & kDosAttrDirectory) ? "/" : ""));
    // The attributes add to the result and do not narrow it: plain files still appear beside the
    // hidden file and the directory.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.pkt", "B.PKT", "a.pkt", "sub.pkt/"}));

    EXPECT_EQ(DosFindFirst((dir + "/*.zzz").c_str(), 0, f), ENOENT);
    // A failed first search must not leave f continuing the previous one.
    EXPECT_EQ(DosFindNext(f), ENOENT);
}

// A name without wildcards names one entry, found as DosResolve finds it (exact case first), never
// the other entries that fold to the same name; a file list naming A.PKT must not send a.pkt too.
TEST_F(DosPathTest, FindFirstOfAPlainNameFindsThatEntryAlone) {
    Touch("a.pkt");
    Touch("A.PKT");
    Touch("only.TXT");
    Mkdir("Sub");
    // An empty list means that DosFindFirst itself fails. "/sub" yields its directory only when
    // kDosAttrDirectory is given, and "/." yields nothing even then.
    struct {
        std::string pattern;
        unsigned attrib;
        std::vector<std::string> names;
    } cases[] = {
        {"/A.PKT", kDosAttrArchive, {"A.PKT"}},
        {"/a.pkt", kDosAttrArchive, {"a.pkt"}},
        {"\\ONLY.txt", kDosAttrArchive, {"only.TXT"}},
        {"/sub/../only.txt", kDosAttrArchive, {"only.TXT"}},
        {"/missing.txt", kDosAttrArchive, {}},
        {"/nodir/only.txt", kDosAttrArchive, {}},
        {"/sub", kDosAttrArchive, {}},
        {"/sub", kDosAttrDirectory, {"Sub"}},
        {"/.", kDosAttrDirectory, {}},
    };
    for (auto& c : cases) {
        DosFindData f;
        std::vector<std::string> names;
        for (int r = DosFindFirst((dir + c.pattern).c_str(), c.attrib, f); r == 0; r = DosFindNext(f))
            names.push_back(f.name);
        EXPECT_EQ(names, c.names) << c.pattern;
    }
}

TEST_F(DosPathTest, DirectoriesAndCurrentDirectory) {
    std::string base = dir + "\\New";
    EXPECT_EQ(DosMkdir(base.c_str()), 0);
    EXPECT_EQ(DosMkdir((dir + "/new").c_str()), EEXIST); // the same name in DOS
    std::string old;
    // The current directory belongs to the whole process, so the old one is kept and restored for
    // the tests that follow.
    ASSERT_EQ(DosGetCwd(old), 0);
    ASSERT_EQ(DosChdir((dir + "/NEW").c_str()), 0);
    std::string now;
    ASSERT_EQ(DosGetCwd(now), 0);
    // The directory was entered as NEW, but the spelling on disk is reported.
    EXPECT_EQ(now, dir + "/New");
    // Step out first, because the directory is removed below.
    ASSERT_EQ(DosChdir(old.c_str()), 0);
    EXPECT_EQ(DosChdir("D:\\"), kDosErrDrive);
    EXPECT_EQ(DosRmdir((dir + "/NEW").c_str()), 0);
    EXPECT_EQ(DosRmdir((dir + "/NEW").c_str()), ENOENT);
}

} // namespace
