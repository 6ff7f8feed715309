// Address lists and their texts, net/node pairs, groups, line tags and nodelist flag filters.
#include "util/addrlist.h"

#include "tools/testkit/capturelog.h"
#include "util/log.h"
#include "util/strings.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The shared segment this program maps (main address, levels) stays in a run directory of its own,
// away from other test programs running at the same time.
kaztest::TPrivateRunDirectory privateRunDirectory;

// Each printer defaults to a fresh temporary, so a call carries nothing over from an earlier one.
// The buffer is left unset on purpose of the result: what comes back is exactly what GetShortList
// wrote, its terminator included, even for an empty list.
std::string Short(const TAddressList& list, TAddressX&& printer = TAddressX()) {
    char out[300];
    list.GetShortList(out, sizeof out, printer);
    return out;
}

// The size given to GetLongList may be smaller than the buffer, which lets a test watch the text
// end early. It must not be above 300, the real length of the buffer.
std::string Long(const TAddressList& list, int size = 300) {
    char out[300];
    TAddressX printer;
    list.GetLongList(out, size, printer);
    return out;
}

// The parser is a new one for each call unless the caller passes its own, so the first address has
// to be complete. The result is built by the constructor that copies another list, so the tests
// using this helper depend on that copy too.
TAddressList Parsed(const char* text, TAddressX&& parser = TAddressX()) {
    TAddressList list(10, 10);
    list.ParseList(parser, text);
    return TAddressList(list, 10);
}

} // namespace

TEST(AddressList, ParsesRelativeToThePreviousAddress) {
    TAddressX parser;
    TAddressList list(10, 10);
    // Missing leading parts come from the address before: "2" becomes 2:5020/2, ".1" stays on that
    // node as 2:5020/2.1, and "5021/7" keeps only zone 2. The parser ends up holding the last
    // address read, with point 0.
    list.ParseList(parser, "2:5020/1 2 .1 5021/7 3:100/1");
    EXPECT_EQ(Long(list), "2:5020/1 2:5020/2 2:5020/2.1 2:5021/7 3:100/1");
    EXPECT_EQ(parser.Compare(TAddress(3, 100, 1, 0)), 0);

    // The values the parser starts with complete the first entry, so "17" reads as 2:5020/17.
    // Commas and line ends separate entries just as blanks do.
    TAddressX main(2, 5020, 1, 0);
    TAddressList list2(10, 10);
    list2.ParseList(main, "17,.5\r\n5021/3");
    EXPECT_EQ(Long(list2), "2:5020/17 2:5020/17.5 2:5021/3");

    TAddressX empty(1, 2, 3, 4);
    list2.Flush();
    // A text of blanks adds no address and leaves the parser as it was, so a caller can go on
    // using it as context.
    list2.ParseList(empty, " \t ");
    EXPECT_EQ(list2.GetItemsInContainer(), 0);
    EXPECT_EQ(empty.Compare(TAddress(1, 2, 3, 4)), 0);
}

TEST(AddressList, OutOfRangePartsAreRefused) {
    // A part too big for 16 bits (or negative) must not become another address: the entry is left
    // out and the next one takes its missing parts from the last good address.
    TAddressX parser(2, 0, 0, 0);
    TAddressList list(10, 10);
    // "5020/3" gets zone 2 from the parser's start and "4" follows it as 2:5020/4. The refused
    // "1:2/99999" must not leave its valid zone 1 and net 2 in the parser, which the last check
    // confirms.
    list.ParseList(parser, "99999/1 2:5020/-1 5020/3 70000 4 1:2/99999");
    EXPECT_EQ(Long(list), "2:5020/3 2:5020/4");
    EXPECT_EQ(parser.Compare(TAddress(2, 5020, 4, 0)), 0);
}

TEST(AddressList, ShortFormReadsBackExactly) {
    // Each text is already as short as it can be, so parsing and printing it must give the same
    // characters. In "2:5020/1 1.1 .2 2" the node is left out only while the point alone is enough
    // to tell the address.
    const char* texts[] = {
        "2:5020/1 1.1 .2 2 5021/7 3:100/1",
        "2:5020/1",
        "2:5020/1 10",
        "2:5020/1 1", // a repeated address repeats its node
        "2:5020/1.1 .1 2 3:3/0 4:4/4.4",
        "2:5020/1.3 5020/0.5 1", // a point of node 0 keeps its node
    };
    for (const char* t : texts)
        EXPECT_EQ(Short(Parsed(t)), t);
    EXPECT_EQ(Short(TAddressList(5, 5)), "");

    // Wildcard printers keep their "All" parts.
    TAddressList wild = Parsed("2:All 2:5020/all 2:5020/1", TAddressWild());
    // Wildcard parts are read in any case and written as "All". They also serve as context: after
    // 2:5020/All the address 2:5020/1 shortens to "1", which reads back with net 5020.
    EXPECT_EQ(Short(wild, TAddressWild()), "2:All 5020/All 1");
    EXPECT_EQ(Short(Parsed("2:All 5020/All 1", TAddressWild()), TAddressWild()), "2:All 5020/All 1");
    EXPECT_EQ(Parsed("2:All 5020/All 1", TAddressWild()).GetItem(2).Compare(TAddress(2, 5020, 1, 0)), 0);

    // The short form ends with the last whole address that fits: a cut one would read back as
    // another address (2:5020/1 2:5020/123 must not become 2:5020/1 12).
    char out[12];
    TAddressX printer;
    Parsed("2:5020/1 3:100/1").GetShortList(out, sizeof out, printer);
    EXPECT_STREQ(out, "2:5020/1");
    Parsed("2:5020/1 123").GetShortList(out, sizeof out, printer);
    EXPECT_STREQ(out, "2:5020/1");
}

TEST(AddressList, LongFormStopsWhenRoomRunsLow) {
    TAddressList list = Parsed("2:5020/1234.5678 2:5020/2");
    // The first address takes 16 characters and the second would bring the text to 25, more than a
    // size of 20 can hold.
    EXPECT_EQ(Long(list, 20), "2:5020/1234.5678");
    EXPECT_EQ(Long(list), "2:5020/1234.5678 2:5020/2");
    EXPECT_EQ(Long(Parsed("1:1/1 65535:65535/65535.65535"), 25), "1:1/1"); // never a cut address
    char out[50];
    TStringCat cat(out, sizeof out);
    cat.Cat("x");
    TAddressX printer;
    // The string builder form appends to the text already there and puts a blank before its first
    // address.
    list.GetLongList(cat, printer, 0);
    EXPECT_STREQ(out, "x 2:5020/1234.5678 2:5020/2");
}

TEST(AddressList, SortFindDetach) {
    TAddressList list = Parsed("2:5020/2 2:5020/1 2:5020/2");
    TAddressList copy(list, 5);
    // Sorting with 0 keeps repeated addresses and sorting with 1 drops them. The copy keeps its
    // three entries while the original shrinks to two, and it refills the original further down.
    copy.SortList(0);
    EXPECT_EQ(Long(copy), "2:5020/1 2:5020/2 2:5020/2");
    list.SortList(1);
    EXPECT_EQ(Long(list), "2:5020/1 2:5020/2");

    EXPECT_EQ(list.Find(TAddressX(2, 5020, 2)), 1);
    // 0x7FFF is the answer for an address that is not in the list. Detach gives the same answer
    // and then removes nothing; on success it returns the index the address had.
    EXPECT_EQ(list.Find(TAddressX(2, 5020, 3)), 0x7FFF);
    EXPECT_EQ(list.Detach(TAddressX(2, 5020, 3)), 0x7FFF);
    EXPECT_EQ(list.GetItemsInContainer(), 2);
    EXPECT_EQ(list.Detach(TAddressX(2, 5020, 1)), 0);
    EXPECT_EQ(Long(list), "2:5020/2");

    list = copy;
    EXPECT_EQ(list.GetItemsInContainer(), 3);
    // A plain number selects the entry by index, unlike the calls above, which look for an
    // address.
    list.Detach(0);
    EXPECT_EQ(Long(list), "2:5020/2 2:5020/2");
}

TEST(AddressList, SetNGrowsWithEmptyAddresses) {
    TAddressList list(2, 3);
    list.Add(TAddressX(1, 2, 3));
    // Growing keeps the address already added and fills the new places with default ones. The
    // return value is the new count, and a negative request counts as 0.
    EXPECT_EQ(list.SetN(4), 4);
    EXPECT_EQ(list.GetItem(0).Compare(TAddress(1, 2, 3, 0)), 0);
    EXPECT_EQ(list.GetItem(3).Compare(TAddress()), 0);
    EXPECT_EQ(list.SetN(1), 1);
    EXPECT_EQ(list.SetN(-5), 0);
}

TEST(AddressList, PrintSortedLogsTheShortForm) {
    TCaptureLog log;
    Parsed("2:5020/2 2:5020/1 2:5020/2").PrintSorted(log, "Akas: %s");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Akas: 2:5020/1 2");
}

TEST(Address2Array, PairsFromAddresses) {
    TAddress2Array pairs(5, 5);
    // A pair keeps net and node only, so 2:5020/1.3 and 2:5020/1 both become 5020/1. That is why
    // the unique sort below leaves two pairs out of three.
    pairs.AddList(Parsed("2:5020/1.3 2:5030/7 2:5020/1"));
    ASSERT_EQ(pairs.GetN(), 3);
    EXPECT_EQ(pairs.Get(0).Net, 5020);
    EXPECT_EQ(pairs.Get(0).Node, 1);
    pairs.Sort(1);
    ASSERT_EQ(pairs.GetN(), 2);
    EXPECT_EQ(pairs.Get(1).Net, 5030);
    TAddress2 p;
    p.Net = 5030;
    p.Node = 7;
    EXPECT_EQ(pairs.Find(p), 1);
    pairs.Detach(p);
    EXPECT_EQ(pairs.Find(p), 0x7FFF);
}

TEST(ZazGroups, Normalises) {
    // A letter given in both cases is kept once in lower case, in the order of first appearance:
    // "BabA" gives "ba". A "*" replaces the letters but not "!", and "!" moves to the end.
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"*abc", "*"}, {"BaA!b*", "*!"}, {"BabA", "ba"}, {"A!B", "AB!"},
        {"aA", "a"},   {"Aa", "a"},      {"aab", "ab"},  {"", ""},
    };
    for (auto& c : cases)
        EXPECT_STREQ(TZazGroups(c.text).GetGroups(), c.want) << c.text;
}

TEST(ZazGroups, Contains) {
    // An upper case letter in the set covers both cases of that letter, a lower case one only
    // itself: "AB" contains "a", but "ab" does not contain "A". A "!" asked for needs "!" or "*"
    // in the set.
    struct {
        const char* set;
        const char* other;
        int want;
    } cases[] = {
        {"AB", "ab", 1}, {"AB", "A", 1}, {"ab", "A", 0},  {"*", "xyz!", 1}, {"", "", 1},
        {"", "a", 0},    {"ab", "", 1},  {"AB", "a!", 0}, {"AB!", "a!", 1}, {"a", "*", 0},
    };
    for (auto& c : cases) {
        TZazGroups set, other;
        set.AddGroups(c.set); // as given, without normalising
        other.AddGroups(c.other);
        EXPECT_EQ(set.Contains(other), c.want) << c.set << " contains " << c.other;
    }
    TZazGroups g("abc");
    // HasGroup compares the exact letter, without the case rule that Contains applies.
    EXPECT_TRUE(g.HasGroup('b'));
    EXPECT_FALSE(g.HasGroup('B'));
    std::string many(60, 'x');
    // With the three groups already there the text would reach 63 characters; it stops at 39.
    g.AddGroups(many.c_str());
    EXPECT_EQ(strlen(g.GetGroups()), 39u);
}

TEST(ZazLineTags, NormalisesAndTests) {
    // Letters are raised to upper case, while the digit and the repeated letter are dropped.
    EXPECT_STREQ(TZazLineTags("ab#1a").GetTags(), "AB#");
    TZazLineTags empty("");
    // An empty set admits a letter line but not "#". A set with letters admits just those, and
    // IsLine does not raise the case of its argument.
    EXPECT_TRUE(empty.IsLine('A'));
    EXPECT_FALSE(empty.IsLine('#'));
    TZazLineTags ab("ba");
    EXPECT_TRUE(ab.IsLine('A'));
    EXPECT_FALSE(ab.IsLine('a'));
    EXPECT_FALSE(ab.IsLine('C'));
}

TEST(NodelistFlagsFilter, Matches) {
    // Commas separate alternatives and blanks join flags that must all be present, so "CM XA,MO"
    // means CM with XA, or MO alone. Flags match as whole words in any case. A blank filter
    // accepts everything, yet the empty alternative in "CM," does not.
    struct {
        const char* filter;
        const char* flags;
        int want;
    } cases[] = {
        {"CM XA,MO", "XA,V34,CM", 1},
        {"CM XA,MO", "MO", 1},
        {"CM XA,MO", "XA,V34", 0},
        {"CM !XX", "CM,XX", 0},
        {"   ", "anything", 1},
        {"!CM", "XA", 1},
        {"!CM", "cm", 0},
        {"cm", " CM , XA", 1},
        {"CM", "CMX", 0},
        {"CM,", "XA", 0},
        {"CM", "", 0},
        {"", "", 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(TNodelistFlagsFilter(c.filter).MatchFlags(c.flags), c.want) << c.filter << " / " << c.flags;
    EXPECT_STREQ(TNodelistFlagsFilter("  cm xa ").GetFilter(), "CM XA");
}
