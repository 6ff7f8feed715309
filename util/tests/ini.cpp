// Tests of INI access: profiles over the private profile calls, kazorin.ini and the root.
#include "util/ini.h"

#include "platform/profile.h"
#include "tools/testkit/initemp.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Checks how INI values are read and written, when profiles get their headers, and how the root
// directory is found and kept. A test puts INI text into temp, works on it through TProfile or
// TProfilePath, and compares the answers or the text on disk; home below temp serves as the
// Windows directory. That WIN.INI was already tried is remembered beyond the life of one object,
// so SetUp clears the mark. Without this a test's result could depend on which tests ran before
// it.
class Ini : public ::testing::Test {
protected:
    void SetUp() override { TProfilePath::ResetWinIniTried(); }
    kaztest::TIniTempDir temp;
};

bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST(IniTags, SetTag) {
    struct Case {
        const char *prefix, *tag;
        unsigned tagSize, sectionSize;
        const char *wantTag, *wantSection;
    } cases[] = {
        {"Line", "A", 20, 40, "A", "LineA"},
        {"Line", "", 20, 40, "@", "Line@"},
        {"Line", nullptr, 20, 40, "@", "Line@"},
        {"Area", "FIDO.GENERAL", 5, 40, "FIDO", "AreaFIDO.GENERAL"},
        {"Area", "FIDO.GENERAL", 40, 8, "FIDO.GENERAL", "AreaFID"},
    };
    for (const Case& c : cases) {
        char tag[64], section[64];
        // A tag size of 5 leaves FIDO, yet the section is built from the uncut tag and has its own
        // limit: 8 leaves AreaFID and the NUL. An empty or null tag becomes @. The comparison is
        // of pointers, so the call must return the caller's section buffer.
        EXPECT_EQ(TProfile::SetTag(c.prefix, c.tag, tag, c.tagSize, section, c.sectionSize), section);
        EXPECT_STREQ(tag, c.wantTag);
        EXPECT_STREQ(section, c.wantSection);
    }
}

TEST_F(Ini, HeaderVersionAndNumbers) {
    struct Case {
        const char* version;
        int major, minor, release;
    } cases[] = {
        {"Kazorin 0.400", 0, 400, 0}, {"Kazorin", 0, 0, 0}, {"Kazorin 1.2.3", 1, 2, 3}, {"X 7", 7, 0, 0}};
    TProfileFullPath dir(temp.dir.c_str());
    for (const Case& c : cases) {
        temp.Write("h.ini", std::string("[Kazorin Info]\r\nVersion=") + c.version + "\r\n");
        TProfile p(dir, "h.ini");
        EXPECT_STREQ(p.GetHeaderVersion(), c.version);
        // Text before the first number is passed over and missing parts count as 0, so X 7 gives
        // 7, 0, 0.
        EXPECT_EQ(p.GetVersionMajor(), c.major) << c.version;
        EXPECT_EQ(p.GetVersionMinor(), c.minor) << c.version;
        EXPECT_EQ(p.GetVersionRelease(), c.release) << c.version;
    }
    temp.Write("h.ini", "[Other]\r\nx=1\r\n");
    TProfile none(dir, "h.ini");
    EXPECT_EQ(none.Initialize(), 0);
}

TEST_F(Ini, ValuesNumbersAndKeyLists) {
    TProfileFullPath dir(temp.dir.c_str());
    // The object is made before its file is written, so the values below cannot come from a copy
    // taken at construction.
    TProfile p(dir, "v.ini");
    temp.Write("v.ini", "[N]\r\nempty=\r\ntwelve=12abc\r\nletters=abc\r\nneg=-5\r\nbig=99999999999\r\n");
    // An empty value counts as missing and gives the default 7, but letters give 0. Digits count
    // up to the first other character, and a number too large stops at 2147483647.
    EXPECT_EQ(p.GetInt("N", "empty", 7), 7);
    EXPECT_EQ(p.GetInt("N", "missing", 7), 7);
    EXPECT_EQ(p.GetInt("N", "twelve", 7), 12);
    EXPECT_EQ(p.GetInt("N", "letters", 7), 0);
    EXPECT_EQ(p.GetInt("N", "neg", 7), -5);
    EXPECT_EQ(p.GetLong("N", "missing"), 0);
    EXPECT_EQ(p.GetLong("N", "big"), 2147483647L);
    ASSERT_TRUE(p.WriteInt("N", "w", -3));
    ASSERT_TRUE(p.WriteLong("N", "l", 123456789L));
    EXPECT_EQ(p.GetLong("N", "l"), 123456789L);

    char buf[16];
    EXPECT_EQ(p.GetString("N", "twelve", buf, sizeof buf), 5);
    EXPECT_EQ(p.GetString("N", "empty", buf, sizeof buf), 0);
    // Size 4 means four characters, so 12abc is cut to 12ab. A missing key empties the text
    // instead of leaving the old one.
    TStringCat text(4);
    EXPECT_EQ(p.GetString("N", "twelve", text), 1);
    EXPECT_STREQ(text.GetString(), "12ab");
    EXPECT_EQ(p.GetString("N", "nope", text), 0);
    EXPECT_STREQ(text.GetString(), "");

    char list[64];
    int n = p.GetTagList("N", list, sizeof list, 1);
    EXPECT_STREQ(list, "empty twelve letters neg big w l");
    EXPECT_EQ(n, int(strlen(list)));
    TStringList keys(10, 10);
    EXPECT_EQ(p.GetTagList("N", keys), 1);
    EXPECT_EQ(keys.GetCount(), 7u);
    EXPECT_STREQ(keys.GetString(6), "l");
    EXPECT_EQ(p.GetTagList("Missing", keys), 0);
    EXPECT_EQ(keys.GetCount(), 0u);
}

TEST_F(Ini, KeyListStopsAt30720Bytes) {
    std::string text = "[Big]\r\n";
    // 3000 names need 87000 bytes, well over the limit. After 1059 whole names, 30711 bytes, 9 are
    // left for the cut one, which still counts as an entry.
    for (int i = 0; i < 3000; i++)
        text += "key" + std::string(20, 'x') + std::to_string(10000 + i) + "=1\r\n";
    temp.Write("big.ini", text);
    TProfileFullPath dir(temp.dir.c_str());
    TProfile p(dir, "big.ini");
    TStringList keys(5000, 5000);
    EXPECT_EQ(p.GetTagList("Big", keys), 1);
    // Each key takes 29 bytes with its NUL; 30720 bytes hold 1059 of them, the last one cut.
    EXPECT_EQ(keys.GetCount(), 1060u);
    EXPECT_STREQ(keys.GetString(1000), ("key" + std::string(20, 'x') + "11000").c_str());
    EXPECT_LE(keys.GetEndOfData(), 30720u);
}

TEST_F(Ini, CreateRemoveAndRename) {
    TProfileFullPath dir(temp.dir.c_str());
    TProfile p(dir, "c.ini");
    EXPECT_EQ(p.Initialize(), 0);
    EXPECT_EQ(p.Create(), 1);
    EXPECT_STREQ(p.GetHeaderVersion(), "Kazorin 0.400");
    char date[32];
    EXPECT_EQ(p.GetString("Kazorin Info", "Date", date, sizeof date), 19);
    p.WriteString("S", "k", "v");
    EXPECT_EQ(p.CreateFile(), 1);
    char v[8];
    EXPECT_EQ(p.GetString("S", "k", v, sizeof v), 0) << "recreated with only the header";
    p.WriteString("S", "k", "v");
    temp.Write("old.ini", "stale");
    // The stale old.ini is replaced, and the object keeps its own name, so k is no longer found
    // through it.
    EXPECT_EQ(p.RenameFile("old.ini"), 1);
    EXPECT_NE(temp.Read("old.ini").find("k=v"), std::string::npos);
    EXPECT_EQ(p.GetString("S", "k", v, sizeof v), 0);
    p.WriteString("S", "k2", "v2");
    EXPECT_NE(temp.Read("c.ini").find("k2=v2"), std::string::npos) << "later writes make the old name anew";
    EXPECT_EQ(p.RemoveFile(), 1);
    EXPECT_EQ(temp.Read("c.ini"), "");
}

TEST_F(Ini, RootFromKazorinIni) {
    // The too-long root must stay last, because the Initialize after the loop expects to find it
    // in kazorin.ini. The root of 200 bytes is temp.dir, a slash and 199 minus the length of
    // temp.dir in r's; the max stops a long temp.dir from making that count negative, which size_t
    // would turn into a huge number.
    struct Case {
        std::string root;
        int ok;
    } cases[] = {
        {"/", 0},
        {"relative/kaz", 0},
        {"C:\\KAZ", 0},
        {"", 0},
        {temp.dir + "/kaz/", 1},
        {temp.dir + "/kaz", 1},
        {temp.dir + "/" + std::string(size_t(std::max(1L, 199L - long(temp.dir.size()))), 'r'),
         1}, // 200 bytes
        {temp.dir + "/" + std::string(256, 'r'), 0},
    };
    for (const Case& c : cases) {
        TProfilePath path("Kazorin");
        EXPECT_EQ(path.Create(c.root.c_str()), c.ok) << c.root;
        if (c.ok) {
            // Calling back() needs a non-empty root, which holds here because the empty one is
            // expected to be refused.
            EXPECT_EQ(std::string(path.GetDirectory()), c.root + (c.root.back() == '/' ? "" : "/") + "ini");
            EXPECT_TRUE(IsDir(path.GetDirectory()));
        }
    }
    std::string ini = temp.Read("home/kazorin.ini");
    EXPECT_NE(ini.find("[Kazorin]\r\nVersion=Kazorin 0.400\r\nDate="), std::string::npos) << ini;
    TProfilePath again("KAZORIN");
    EXPECT_EQ(again.Initialize(), 0) << "the last Create wrote a root that is too long";
    ASSERT_EQ(again.Create((temp.dir + "/kaz").c_str()), 1);
    EXPECT_EQ(std::string(again.GetRoot()), temp.dir + "/kaz");
    EXPECT_STREQ(again.GetVersion(), "Kazorin 0.400");
    EXPECT_TRUE(again.WriteUpdate("pending"));
    char buf[16];
    EXPECT_EQ(again.GetUpdate(buf, sizeof buf), 7);
    TProfilePath other("Second");
    EXPECT_EQ(other.Initialize(), 0) << "another server name has its own section";
}

TEST_F(Ini, ProfilesOfTheChainGetHeadersOnceTheRootIsKnown) {
    TProfilePath path("Kazorin");
    TProfile a(path, "a.ini"), b(path, "b.ini");
    EXPECT_STREQ(a.GetHeaderVersion(), "");
    // Before the root is known a profile has no file: nothing lands in the Windows directory.
    mkdir(temp.Path("home").c_str(), 0700);
    // The private profile calls look for a bare file name in the Windows directory. This stray
    // file would be found if a profile without a root passed its name on, so the calls below must
    // fail instead.
    temp.Write("home/a.ini", "[Kazorin Info]\r\nVersion=Stray 9\r\n[S]\r\nk=stray\r\n");
    EXPECT_EQ(a.Initialize(), 0);
    char buf[16];
    EXPECT_EQ(a.GetString("S", "k", buf, sizeof buf), 0);
    EXPECT_FALSE(b.WriteString("S", "k", "lost"));
    EXPECT_EQ(b.Create(), 0);
    EXPECT_EQ(temp.Read("home/b.ini"), "");
    // One Create on the path reaches both profiles made on it: they get their headers without any
    // call of their own.
    ASSERT_EQ(path.Create((temp.dir + "/root").c_str()), 1);
    EXPECT_STREQ(a.GetHeaderVersion(), "Kazorin 0.400");
    EXPECT_STREQ(b.GetHeaderVersion(), "Kazorin 0.400");
    EXPECT_NE(temp.Read("root/ini/a.ini").find("[Kazorin Info]"), std::string::npos);
    EXPECT_EQ(std::string(b.GetFullPath()), temp.dir + "/root/ini/b.ini");
}

TEST_F(Ini, WinIniIsTriedOnceForAllPrograms) {
    // Only WIN.INI holds the root at first, so the first object must take it from there and copy
    // it to kazorin.ini.
    ASSERT_TRUE(WriteProfileString("Kazorin", "Root", (temp.dir + "/fromwin").c_str()));
    {
        TProfilePath path("Kazorin");
        EXPECT_EQ(std::string(path.GetRoot()), temp.dir + "/fromwin");
    }
    EXPECT_NE(temp.Read("home/kazorin.ini").find("Root=" + temp.dir + "/fromwin"), std::string::npos);
    // With this file gone only WIN.INI still names the root, and the second object must stay
    // without one.
    unlink(temp.Path("home/kazorin.ini").c_str());
    TProfilePath second("Kazorin");
    EXPECT_STREQ(second.GetRoot(), "");
    EXPECT_EQ(temp.Read("home/kazorin.ini"), "") << "WIN.INI is not used a second time";
}

TEST_F(Ini, CopySectionAndPathKeys) {
    TProfileFullPath dir(temp.dir.c_str());
    TProfile from(dir, "f.ini"), to(dir, "t.ini");
    temp.Write("f.ini", "[S]\r\na=1\r\nb=two\r\n");
    temp.Write("t.ini", "[S]\r\nold=x\r\n");
    // The section is replaced as a whole: old=x disappears and is not merged with a and b.
    CopySection(from, to, "S");
    EXPECT_EQ(temp.Read("t.ini"), "[S]\r\na=1\r\nb=two\r\n");
}
