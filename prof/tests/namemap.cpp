// Tests of the address name map read from data/namemap.txt under the root.
#include "prof/namemap.h"

#include "support/proftemp.h"
#include "util/ini.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Looks up addresses in a text table of "key,name" lines below the root that kazorin.ini gives.
// The constructor writes kazorin.ini first, because each test then builds a TProfilePath that
// finds its root there. Map keeps the call's result in last; an address without an entry comes
// back as its own name with result 0.
class NameMap : public ::testing::Test {
protected:
    NameMap() {
        mkdir(temp.Path("home").c_str(), 0700);
        temp.Write("home/kazorin.ini", "[NameMapTest]\r\nVersion=1\r\nRoot=" + temp.Path("root") + "\r\n");
    }
    void WriteMap(const std::string& text) {
        // The mkdir results are ignored because the folders may exist already, as in the last
        // test.
        mkdir(temp.Path("root").c_str(), 0700);
        mkdir(temp.Path("root/data").c_str(), 0700);
        temp.Write("root/data/namemap.txt", text);
    }
    std::string Map(TMapAddressNames& m, const char* key, int size = 50) {
        char name[50];
        last = m.MapAddress(key, name, size);
        return name;
    }
    TProfTempDir temp;
    int last = 0;
};

} // namespace

TEST_F(NameMap, LinesKeysAndNames) {
    WriteMap("1:2/3 , Test Node\r\n;1:2/4,X\r\nno comma here\r\n1:2/5,\r\n ,nameless\r\n1:2/6,A, B\r\n");
    TProfilePath path("NameMapTest");
    ASSERT_STRNE(path.GetRoot(), "");
    TMapAddressNames m(path);
    EXPECT_EQ(Map(m, "1:2/3"), "Test Node");
    EXPECT_EQ(last, 1);
    // Only the first and last of the six lines count; a leading semicolon, a missing comma, an
    // empty name or a blank key drops a line.
    EXPECT_EQ(m.GetN(), 2);
    EXPECT_EQ(Map(m, ";1:2/4"), ";1:2/4");
    EXPECT_EQ(last, 0);
    EXPECT_EQ(Map(m, "1:2/5"), "1:2/5");
    EXPECT_EQ(Map(m, "1:2/6"), "A, B");
    // Size 5 includes the terminator, which leaves four characters.
    EXPECT_EQ(Map(m, "1:2/3", 5), "Test");
}

TEST_F(NameMap, AtMostOneEntryPastTheLimitIsRead) {
    std::string text;
    for (int i = 0; i < 1005; i++)
        text += "k" + std::to_string(i) + ",n" + std::to_string(i) + "\n";
    WriteMap(text);
    TProfilePath path("NameMapTest");
    TMapAddressNames m(path);
    // Keys match without regard to case: "K1000" finds "k1000".
    EXPECT_EQ(Map(m, "K1000"), "n1000"); // the 1001st line is still stored
    EXPECT_EQ(Map(m, "k1001"), "k1001");
    EXPECT_EQ(m.GetN(), 1001);
}

TEST_F(NameMap, MissingFileLeavesTheMapEmptyAndLoaded) {
    TProfilePath path("NameMapTest");
    TMapAddressNames m(path);
    EXPECT_EQ(Map(m, "1:2/3"), "1:2/3");
    EXPECT_EQ(m.IsLoaded(), 1);
    struct stat st;
    EXPECT_EQ(stat(temp.Path("root/data").c_str(), &st), 0); // made on the way
    WriteMap("1:2/3,Late\n");
    EXPECT_EQ(Map(m, "1:2/3"), "1:2/3"); // not read again by itself
    EXPECT_EQ(m.ReadMapTable(), 1);
    EXPECT_EQ(Map(m, "1:2/3"), "Late");
}
