// The route table: first match wins, sorting puts wildcards last, targets resolve against the
// destination.
#include "util/route.h"

#include "tools/testkit/capturelog.h"
#include "util/log.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The shared segment this program maps (main address, levels) stays in a run directory of its own,
// away from other test programs running at the same time.
kaztest::TPrivateRunDirectory privateRunDirectory;

TAddressList Patterns(const char* text) {
    TAddressList list(5, 5);
    TAddressWild parser;
    list.ParseList(parser, text);
    return TAddressList(list, 5);
}

TAddress Target(const char* text) {
    TAddressTo t;
    t.ParseAddress(text);
    return t;
}

std::string Text(const TAddress& a) {
    return TAddressString(TAddressX(a)).GetString();
}

} // namespace

TEST(RouteTable, EmptyTableFindsNothing) {
    TRouteTable table(TLogWrite::GetNoLog(), 5, 5);
    TAddress out;
    EXPECT_EQ(table.FindDestAddress(TAddress(2, 5020, 1, 3), out), 0);
    EXPECT_EQ(Text(out), "2:5020/1.3");
    EXPECT_EQ(table.GetRoute(TAddress(2, 5020, 1, 3), out), 0);
    EXPECT_EQ(Text(out), "2:5020/1.3");
}

TEST(RouteTable, MostSpecificPatternWinsAfterSorting) {
    TRouteTable table(TLogWrite::GetNoLog(), 5, 5);
    table.AddFilter(Target("Host"), Patterns("2:All"));
    table.AddFilter(Target("2:5020/1"), Patterns("2:5020/All")); // not what "Host" gives 2:5020/17
    table.AddFilter(Target("Boss"), Patterns("All"));
    table.AddFilter(Target("Direct"), Patterns("2:5020/1.All"));
    table.AddFilter(Target("9:9/9"), Patterns("")); // a target without patterns is never chosen
    EXPECT_EQ(table.GetTargetCount(), 5);
    EXPECT_EQ(table.GetEntryCount(), 4);

    TAddress out;
    // Before sorting, the general pattern added first shadows the specific ones.
    table.GetRoute(TAddress(2, 5020, 17, 0), out);
    EXPECT_EQ(Text(out), "2:5020/0");
    table.SortTable();
    struct {
        TAddress dest;
        const char* route;
    } cases[] = {
        {{2, 5020, 17, 0}, "2:5020/1"}, {{2, 5030, 5, 0}, "2:5030/0"}, {{2, 5020, 1, 3}, "2:5020/1.3"},
        {{1, 5020, 1, 3}, "1:5020/1"},  {{1, 100, 7, 0}, "1:100/7"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(table.GetRoute(c.dest, out), 1);
        EXPECT_EQ(Text(out), c.route) << Text(c.dest);
    }
    EXPECT_EQ(table.FindDestAddress(TAddress(2, 5030, 5, 0), out), 1);
    EXPECT_EQ(TAddressString(TAddressTo(out)).GetString(), std::string("Host"));

    table.ClearTable();
    EXPECT_EQ(table.GetRoute(TAddress(2, 5030, 5, 0), out), 0);
}

TEST(RouteTable, PrintsPatternsAndTargetWords) {
    TCaptureLog log;
    TRouteTable table(log, 5, 5);
    table.AddFilter(Target("Host"), Patterns("2:All"));
    table.AddFilter(Target("2:5020/0"), Patterns("2:5020/All 1:All"));
    table.SortTable();
    table.PrintTable();
    std::vector<std::string> want = {"Route table:", "  1:All -> 2:5020/0", "  2:5020/All -> 2:5020/0",
                                     "  2:All -> Host"};
    EXPECT_EQ(log.lines, want);
}
