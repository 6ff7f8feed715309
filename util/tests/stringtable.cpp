// Tests of string tables and string lists.
#include "util/stringtable.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The shared segment this program maps (main address, levels) stays in a run directory of its own,
// away from other test programs running at the same time.
kaztest::TPrivateRunDirectory privateRunDirectory;
// Copies each string out by walking indexes from 0 until GetString returns null, so the result
// stays valid when the list later moves or drops its data.
std::vector<std::string> All(TStringList& l) {
    std::vector<std::string> v;
    for (unsigned i = 0; const char* s = l.GetString(i); i++)
        v.push_back(s);
    return v;
}
} // namespace

TEST(StringTable, FindsSortedAndLaterEntries) {
    TStringTable t;
    // A search in a table that has never held anything must already give -1, the same answer as
    // for a missing name.
    EXPECT_EQ(t.FindString("x"), -1);
    const char* names[] = {"NETMAIL", "AREA", "zeta", "Bad", "local"};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(t.AddString(names[i], 100 + i), i);
    // Sorting renumbers the entries, so the indexes AddString returned before it no longer hold.
    // The data travels with its string: "AREA" went in at index 1 with 101 and is found at index
    // 0, still with 101.
    t.SortByString();
    EXPECT_STREQ(t.GetString(0), "AREA");
    EXPECT_STREQ(t.GetString(4), "zeta");
    int i = t.FindString("area");
    ASSERT_GE(i, 0);
    EXPECT_EQ(t.GetStringData(i), 101u);
    EXPECT_STREQ(t.GetString(t.FindString("ZETA")), "zeta");
    EXPECT_EQ(t.FindString("missing"), -1);
    EXPECT_EQ(t.FindString(nullptr), -1);

    // After a sort, new entries still go to the end: "Added" gets index 5 although it would sort
    // before "AREA". FindString therefore has to look beyond the sorted part.
    EXPECT_EQ(t.AddString("Added", 7), 5);
    EXPECT_EQ(t.FindString("ADDED"), 5) << "found in the unsorted tail";
    t.SetStringData(5, 8);
    EXPECT_EQ(t.GetStringData(5), 8u);
    EXPECT_EQ(t.AddString(nullptr, 1), -1);
}

TEST(StringTable, RemoveKeepsTheSortedPartSorted) {
    TStringTable t;
    t.AddString("c", 3);
    t.AddString("a", 1);
    t.AddString("b", 2);
    t.SortByString();
    // RemoveString returns the data of the entry it takes out, here 1 for "a", and the entries
    // behind it move down one place. An index out of range returns 0, which looks the same as an
    // entry whose data is 0.
    EXPECT_EQ(t.RemoveString(0), 1u);
    EXPECT_EQ(t.GetN(), 2);
    EXPECT_EQ(t.FindString("b"), 0);
    EXPECT_EQ(t.FindString("c"), 1);
    EXPECT_EQ(t.FindString("a"), -1);
    EXPECT_EQ(t.GetString(5), nullptr);
    EXPECT_EQ(t.GetStringData(5), 0u);
    EXPECT_EQ(t.RemoveString(5), 0u);
    EXPECT_EQ(t.RemoveString(-1), 0u);
    t.SetStringData(9, 1); // ignored
    t.Flush();
    EXPECT_EQ(t.GetN(), 0);
    EXPECT_EQ(t.FindString("b"), -1);
}

TEST(StringTable, FullTableReportsFailureAndStaysUsable) {
    TStringTable t;
    std::string name(999, 'n');
    int added = 0;
    // Equal names are accepted as separate entries, so the loop ends only when AddString returns
    // -1 for lack of room.
    while (t.AddString(name.c_str(), 0) >= 0)
        added++;
    EXPECT_EQ(added, 65); // 65 names of 1000 bytes fill the 65000 bytes
    EXPECT_STREQ(t.GetString(64), name.c_str());
    t.Flush();
    EXPECT_EQ(t.AddString("again", 5), 0);
}

TEST(StringTable, ManyEntriesSortedOnce) {
    TStringTable t;
    // 7919 and 3000 have no common factor, so the numbers 0 to 2999 each come up once in a
    // scattered order: 0, 1919, 838 and so on. Without duplicates, the strict less-than check
    // below can hold for each pair of neighbours.
    for (int i = 0; i < 3000; i++)
        t.AddString(("k" + std::to_string((i * 7919) % 3000)).c_str(), static_cast<unsigned long>(i));
    t.SortByString();
    for (int i = 1; i < t.GetN(); i++)
        ASSERT_LT(strcasecmp(t.GetString(i - 1), t.GetString(i)), 0);
    for (int k : {0, 1, 1500, 2999})
        EXPECT_STREQ(t.GetString(t.FindString(("K" + std::to_string(k)).c_str())),
                     ("k" + std::to_string(k)).c_str());
}

TEST(StringList, AddBlocksAndWalk) {
    TStringList l(8, 8);
    // The literal is four bytes with its own terminator, so one call adds two strings.
    EXPECT_EQ(l.Add("a\0b", 4), 1);
    EXPECT_EQ(l.GetCount(), 2u);
    // A block without a terminator gives up its last byte for one: "abc" with length 3 is stored
    // as "ab". The empty block after it succeeds and adds nothing.
    EXPECT_EQ(l.Add("abc", 3), 1);
    EXPECT_EQ(l.Add(nullptr, 0), 1);
    EXPECT_EQ(All(l), (std::vector<std::string>{"a", "b", "ab"}));
    l.Add("fourth");
    l.Add("fifth");
    l.Add("sixth");
    EXPECT_STREQ(l.GetString(5), "sixth");
    EXPECT_STREQ(l.GetString(2), "ab") << "walking back restarts from the first string";
    EXPECT_STREQ(l.GetString(3), "fourth");
    EXPECT_EQ(l.GetString(6), nullptr);
    l.Flush();
    EXPECT_EQ(l.GetCount(), 0u);
    EXPECT_EQ(l.GetString(0), nullptr);
}

TEST(StringList, FindExactOrIgnoringCase) {
    TStringList l(64, 64);
    l.Add("Key");
    l.Add("KEY");
    EXPECT_STREQ(l.Find("KEY", 1), "KEY");
    EXPECT_EQ(l.Find("key", 1), nullptr);
    // Both strings match when case is ignored; the first one added is returned.
    EXPECT_STREQ(l.Find("key", 0), "Key");
    EXPECT_EQ(l.Find("none", 0), nullptr);
}

TEST(StringList, SortIgnoresCase) {
    TStringList l(16, 16);
    for (const char* s : {"b", "A", "c", "a2"})
        l.Add(s);
    l.Sort();
    EXPECT_EQ(All(l), (std::vector<std::string>{"A", "a2", "b", "c"}));
}

TEST(StringList, ReadStraightIntoTheBuffer) {
    TStringList l(4, 4);
    l.Add("first");
    ASSERT_EQ(l.Resize(20), 1);
    // Take the pointer only after Resize, which may move the data to another block.
    char* at = l.GetPointer(l.GetEndOfData());
    // Nine bytes leave out the literal's own terminator. ParseAdded puts one over the "x", so the
    // last string reads "k3".
    memcpy(at, "k1\0k2\0k3x", 9); // a reader that left its last string unterminated
    l.ParseAdded(9);
    EXPECT_EQ(All(l), (std::vector<std::string>{"first", "k1", "k2", "k3"}));
    unsigned before = l.GetCount();
    l.ParseAdded(100000); // more than the room: ignored
    EXPECT_EQ(l.GetCount(), before);
}

// A reader that makes room and then finds nothing to add must not be left walking the old block.
TEST(StringList, RoomThatMovesTheDataForgetsTheLastString) {
    TStringList l(8, 8);
    l.Add("a");
    l.Add("b");
    ASSERT_STREQ(l.GetString(1), "b");
    ASSERT_EQ(l.Resize(4000), 1); // grows: the strings move to a new block
    l.ParseAdded(0);
    // "a" and its terminator take two bytes, so "b" starts two past the read mark. Comparing
    // addresses catches a pointer into the old block even if the bytes there still spell "b".
    EXPECT_EQ(l.GetString(1), l.GetPointer(l.GetReadMark()) + 2);
    EXPECT_STREQ(l.GetString(1), "b");
}

TEST(StringList, FullListRefusesAndKeepsItsStrings) {
    TStringList l(1000, 4096);
    std::string s(999, 's');
    int n = 0;
    while (l.Add(s.c_str()))
        n++;
    EXPECT_EQ(n, 65);
    EXPECT_EQ(l.Add("x"), 0);
    EXPECT_EQ(l.GetCount(), 65u);
    EXPECT_EQ(std::string(l.GetString(64)), s);
    EXPECT_EQ(l.Resize(1), 0);
    l.Sort();
    EXPECT_EQ(l.GetCount(), 65u);
    // Setting the buffer size empties the list as well, so it is no way to enlarge a list that is
    // in use.
    EXPECT_EQ(l.SetBufferSize(50), 1);
    EXPECT_EQ(l.GetCount(), 0u);
    EXPECT_EQ(l.GetBufferSize(), 50u);
}
