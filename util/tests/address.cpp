// FidoNet addresses: parsing, completion, printing of plain addresses, patterns and routing targets.
#include "util/address.h"

#include "tools/testkit/childtest.h"
#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The main address lives in the shared segment: this program keeps its own run directory.
kaztest::TPrivateRunDirectory privateRunDirectory;

// The text is copied into the returned string before the local buffer goes away.
std::string Print(const TAddressX& a) {
    char buf[TAddressString::Size];
    return a.GetAddress(buf);
}

TAddressX Parse(const char* text) {
    return TAddressX().ParseAddress(text);
}

} // namespace

// A lone number is a node, a number before a colon a zone, and one after a colon or before a slash
// a net. Parts not given read as 0, and the domain after the @ does not affect the four numbers.
TEST(Address, ParsesTheGrammar) {
    struct {
        const char* text;
        TAddress want;
    } cases[] = {
        {"2:5020/1.3@fidonet", {2, 5020, 1, 3}},
        {"5020/1", {0, 5020, 1, 0}},
        {"2:5020", {2, 5020, 0, 0}},
        {"17", {0, 0, 17, 0}},
        {".5", {0, 0, 0, 5}},
        {"3:", {3, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"   ", {0, 0, 0, 0}},
        {nullptr, {0, 0, 0, 0}},
        {"2:5020/1 2:5020/2", {2, 5020, 1, 0}}, // only the first token counts
        {" ,2:5020/3,", {2, 5020, 3, 0}},
        {"2:50x0/1", {2, 50, 1, 0}}, // a number stops at the first non-digit
        {"2:65535/65535.65535", {2, 65535, 65535, 65535}},
    };
    for (auto& c : cases) {
        TAddressX a = Parse(c.text);
        EXPECT_EQ(a.Compare(c.want), 0) << (c.text ? c.text : "(null)") << " gave " << Print(a);
    }
}

TEST(Address, OutOfRangeNumbersDoNotWrap) {
    // A number too big for 16 bits, or negative, reads as 0 instead of another valid address.
    EXPECT_EQ(Parse("2:70001/1").Net, 0);
    // 65536 would also give 0 by wrapping; 70001 above, which would wrap to 4465, is the case that
    // tells the two apart.
    EXPECT_EQ(Parse("2:65536/1").Net, 0);
    // Too big for 64 bits as well, so the range check has to hold while the digits are being read,
    // not only on the final value.
    EXPECT_EQ(Parse("2:99999999999999999999/1").Net, 0);
    EXPECT_EQ(Parse("2:-1/1").Net, 0);
    EXPECT_EQ(Parse("2:+7/1").Net, 7);
    // A negative part would otherwise become 0xFFFF, which a pattern takes for "All".
    TAddressWild w;
    w.ParseAddress("2:5020/-1");
    EXPECT_FALSE(w.IsWildcard());
}

// The cut comes before the blanks are skipped: 47 blanks and "12" make 49 characters. Skipping
// blanks first would give 12345.
TEST(Address, LongTextIsCutBeforeParsing) {
    std::string text(47, ' ');
    text += "12345"; // only "12" lies within the first 49 characters
    EXPECT_EQ(Parse(text.c_str()).Node, 12);
}

// Parts above the first one given come from the default, parts below it become 0. So "17" takes
// zone and net, while ".5" also takes node 1. A zone alone is its own net ("3:" gives 3:3/0), and
// empty text gives the default's net with node 0, not its node 1.
TEST(Address, CompletesFromDefault) {
    const TAddressX main(2, 5020, 1, 0);
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"17", "2:5020/17"},    {".5", "2:5020/1.5"}, {"5021/3", "2:5021/3"}, {"3:", "3:3/0"},
        {"2:5020", "2:5020/0"}, {"", "2:5020/0"},     {"1:2/3.4", "1:2/3.4"},
    };
    for (auto& c : cases) {
        TAddressX a = Parse(c.text);
        EXPECT_EQ(Print(a.SetDefault(main)), c.want) << c.text;
    }
    // An address with a part out of range is not completed into another address.
    TAddressX bad = Parse("99999/1");
    // The refused net reads as 0, just like one left out, so only this flag keeps SetDefault from
    // filling in zone and net.
    EXPECT_TRUE(bad.IsBadNumber());
    EXPECT_EQ(Print(bad.SetDefault(TAddressX(2, 0, 0, 0))), "0:0/1");
    EXPECT_FALSE(Parse("5020/1").IsBadNumber());
    // Sized for any printed address, because the completed text is written back over the shorter
    // input; "junk" after the first word is dropped.
    char text[TAddressString::Size] = "  .7 junk";
    TAddressX work;
    main.SetDefault(main, text, work);
    EXPECT_STREQ(text, "2:5020/1.7");
    EXPECT_EQ(work.Compare(TAddress(2, 5020, 1, 7)), 0);
}

TEST(Address, PrintsWithoutZeroPoint) {
    EXPECT_EQ(Print(TAddressX(2, 5020, 1, 0)), "2:5020/1");
    EXPECT_EQ(Print(TAddressX(2, 5020, 1, 3)), "2:5020/1.3");
    EXPECT_EQ(Print(TAddressX()), "0:0/0");
    // The longest numeric form, 23 characters plus the NUL. In a plain address 65535 prints as a
    // number; only the pattern class below turns it into "All".
    EXPECT_EQ(Print(TAddressX(65535, 65535, 65535, 65535)), "65535:65535/65535.65535");
    EXPECT_STREQ(TAddressString(TAddressX(1, 2, 3, 4)), "1:2/3.4");
    TAddressString s;
    EXPECT_STREQ(s, "");
    s = TAddressWild::All();
    EXPECT_STREQ(s, "All");
}

TEST(Address, ComparesUnsigned) {
    EXPECT_LT(TAddress(2, 5020, 1, 0).Compare(TAddress(2, 5020, 1, 1)), 0);
    // As a signed 16-bit number 40000 would be negative and sort before 5020.
    EXPECT_GT(TAddress(2, 40000, 0, 0).Compare(TAddress(2, 5020, 0, 0)), 0);
    EXPECT_EQ(TAddress(1, 2, 3, 4).Compare(TAddress(1, 2, 3, 4)), 0);
    std::vector<TAddress> v = {
        {2, 0xFFFF, 0xFFFF, 0xFFFF}, {2, 5020, 2, 0}, {2, 5020, 1, 1}, {2, 5020, 1, 0}};
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v[0].Compare(TAddress(2, 5020, 1, 0)), 0);
    EXPECT_EQ(v[1].Compare(TAddress(2, 5020, 1, 1)), 0);
    EXPECT_EQ(v[2].Compare(TAddress(2, 5020, 2, 0)), 0);
    EXPECT_EQ(v[3].Zone, 2);
    EXPECT_EQ(v[3].Net, 0xFFFF);
}

// Any beginning of "all" counts, in either case, but a longer word such as "alls" reads as 0.
// Printing stops at the first wildcard part.
TEST(AddressWild, ParsesAndPrintsAll) {
    struct {
        const char* text;
        TAddress want;
        const char* printed;
    } cases[] = {
        {"2:5020/all", {2, 5020, 0xFFFF, 0xFFFF}, "2:5020/All"},
        {"2:a", {2, 0xFFFF, 0xFFFF, 0xFFFF}, "2:All"},
        {"al", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "All"},
        {"ALL", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "All"},
        {"2:All/5", {2, 0xFFFF, 0xFFFF, 0xFFFF}, "2:All"}, // the wildcard spreads downwards
        {"2:5020/1.A", {2, 5020, 1, 0xFFFF}, "2:5020/1.All"},
        {"2:5020/*", {2, 5020, 0, 0}, "2:5020/0"}, // an asterisk is no wildcard
        {"2:alls/1", {2, 0, 1, 0}, "2:0/1"},
    };
    for (auto& c : cases) {
        TAddressWild w;
        w.ParseAddress(c.text);
        EXPECT_EQ(w.Compare(c.want), 0) << c.text;
        EXPECT_EQ(Print(w), c.printed) << c.text;
    }
}

TEST(AddressWild, Matches) {
    TAddressWild w;
    w.ParseAddress("2:All");
    EXPECT_TRUE(w.IsWildcard());
    EXPECT_TRUE(w.Match(TAddressX(2, 5020, 1, 3)));
    EXPECT_FALSE(w.Match(TAddressX(1, 5020, 1, 0)));
    EXPECT_TRUE(TAddressWild::All().Match(TAddressX(7, 1, 2, 3)));
    // Parsing again into the same object must leave nothing of the earlier wildcard. Without one,
    // the point has to match too.
    w.ParseAddress("2:5020/1");
    EXPECT_FALSE(w.IsWildcard());
    EXPECT_TRUE(w.Match(TAddressX(2, 5020, 1, 0)));
    EXPECT_FALSE(w.Match(TAddressX(2, 5020, 1, 1)));
}

// Direct keeps the whole destination, Boss drops its point, Host its node and point. Zone 65535 in
// a written route is replaced by the destination's zone, here 2.
TEST(AddressTo, ShortcutsAndRoutes) {
    const TAddressX dest(2, 5020, 1, 3);
    struct {
        const char* text;
        const char* printed;
        TAddress route;
    } cases[] = {
        {"Direct", "Direct", {2, 5020, 1, 3}},
        {"d", "Direct", {2, 5020, 1, 3}},
        {"B", "Boss", {2, 5020, 1, 0}},
        {"host", "Host", {2, 5020, 0, 0}},
        {"2:5020/0", "2:5020/0", {2, 5020, 0, 0}},
        {"65535:5020/1", "65535:5020/1", {2, 5020, 1, 0}},
    };
    for (auto& c : cases) {
        TAddressTo t;
        t.ParseAddress(c.text);
        EXPECT_EQ(Print(t), c.printed) << c.text;
        TAddress route;
        t.GetRoute(dest, route);
        EXPECT_EQ(route.Compare(c.route), 0) << c.text;
    }
    EXPECT_EQ(Print(TAddressTo(0xFFFF, 0xFFFF, 5, 0xFFFF)), "65535:65535/5.65535");
}

// Does its work only when started by the test below; in a normal run it is skipped. It leaves node
// 7 behind for the parent to read.
TEST(MainAddress, ChildSetsIt) {
    if (!kaztest::IsChildTest("KAZ_ADDRESS_TEST_CHILD")) GTEST_SKIP() << "started by SharedByAllPrograms";
    SetMainKazorinAddress(TAddress(2, 5020, 7, 0));
}

// The main address is one for all programs of the server.
TEST(MainAddress, SharedByAllPrograms) {
    EXPECT_EQ(GetMainKazorinAddress().Compare(TAddress()), 0);
    // Differs from the child's node 7, so the last check can pass only if the child's write
    // reached this process.
    SetMainKazorinAddress(TAddress(2, 5020, 1, 0));
    EXPECT_EQ(GetMainKazorinAddress().Compare(TAddress(2, 5020, 1, 0)), 0);
    ASSERT_TRUE(kaztest::RunChildTest("MainAddress.ChildSetsIt", "KAZ_ADDRESS_TEST_CHILD"));
    EXPECT_EQ(GetMainKazorinAddress().Compare(TAddress(2, 5020, 7, 0)), 0);
    // Back to the empty address, which the first check expects if the test is repeated in this
    // process.
    SetMainKazorinAddress(TAddress());
}
