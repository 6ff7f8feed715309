// The index compiler: the zone filter, the newest ".999" file, region lists in place of their
// regions, point lines, boss and HOST-style pointlists, invalid lines, FTS-0005 line ends, and the
// refusals of the job (bad index name, an index held by another program).
#include "nodelist/compile.h"

#include "nodelist/find.h"
#include "nodelist/tests/support/nltest.h"
#include "nodelist/update.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/profile.h"

#include <gtest/gtest.h>

namespace {

struct CompileTest : ::testing::Test {
    TNlFixture fx;
    TNodelistFind finder{fx.log, fx.nodes, fx.profile, 1000};
    int Compile() {
        TNodelistHost host = fx.Host(&finder);
        return MakeNodelistIndex(host);
    }
    bool Has(TAddress a) { return finder.Check(a) != 0; }
    std::string Line(TAddress a) {
        char buf[200];
        return finder.GetLine(a, buf, sizeof buf) ? buf : "";
    }
    std::string Log() const {
        std::string all;
        for (const std::string& l : fx.log.lines)
            all += l + "\n";
        return all;
    }
};

std::string Zone(int z, std::vector<std::string> rest) {
    rest.insert(rest.begin(), "Zone," + std::to_string(z) + ",Zone_" + std::to_string(z) + ",P,S,1-1,300,");
    return CrLf(rest);
}

} // namespace

TEST_F(CompileTest, ZoneFilterSkipsTheZonesNotListed) {
    fx.AddNodelist("NL", 1, "NODELIST", "1 2");
    fx.Write("NODELIST", Zone(1, {"Host,100,H,P,S,1-1,300,", ",1,N,P,S,1-1,300,"}) +
                             Zone(3, {"Region,30,R,P,S,1-1,300,", ",5,N,P,S,1-1,300,",
                                      "Host,300,H,P,S,1-1,300,", ",1,N,P,S,1-1,300,"}) +
                             Zone(2, {"Host,200,H,P,S,1-1,300,", ",1,N,P,S,1-1,300,"}) + "\x1a");
    ASSERT_EQ(Compile(), 1);
    EXPECT_TRUE(Has({1, 100, 1}));
    EXPECT_TRUE(Has({2, 200, 1}));
    EXPECT_TRUE(Has({2, 2, 0}));
    EXPECT_FALSE(Has({3, 3, 0}));
    EXPECT_FALSE(Has({3, 30, 5}));
    EXPECT_FALSE(Has({3, 300, 1}));
    EXPECT_TRUE(fx.log.Has("Skipping zone 3, Zone_3")) << Log();
    EXPECT_TRUE(fx.log.Has("Zone 1 (Zone_1)"));
}

TEST_F(CompileTest, NewestDayFileIsReadWhateverTheCase) {
    fx.AddNodelist("NL", 1, "NODELIST.999");
    fx.Write("nodelist.123", Zone(2, {",1,Old,P,S,1-1,300,"}));
    fx.Write("NodeList.130", Zone(2, {",2,New,P,S,1-1,300,"}));
    fx.Write("NODELIST.BAK", Zone(2, {",3,Bak,P,S,1-1,300,"}));
    fx.Write("NODELIST.13", Zone(2, {",4,Short,P,S,1-1,300,"}));
    fx.SetTime("nodelist.123", 1700000000);
    fx.SetTime("NodeList.130", 1700600000);
    fx.SetTime("NODELIST.BAK", 1800000000);
    fx.SetTime("NODELIST.13", 1800000000);
    ASSERT_EQ(Compile(), 1);
    EXPECT_TRUE(Has({2, 2, 2}));
    EXPECT_FALSE(Has({2, 2, 1}));
    EXPECT_FALSE(Has({2, 2, 3}));
    EXPECT_FALSE(Has({2, 2, 4}));
    EXPECT_TRUE(fx.log.Has("Adding nodelist " + fx.Path("NodeList.130") + " (NL)")) << Log();
}

TEST_F(CompileTest, RegionListsReplaceTheirRegion) {
    fx.AddNodelist("NL", 1, "NODELIST", "2");
    fx.AddNodelist("R24", 2, "R24LIST", "2:24");
    fx.AddNodelist("R99", 2, "R99LIST", "2:99");
    fx.Write("NODELIST", Zone(2, {"Region,24,Old_Region,P,S,1-1,300,", ",1,Old,P,S,1-1,300,",
                                  "Host,240,Old_Host,P,S,1-1,300,", ",7,Old,P,S,1-1,300,",
                                  "Region,25,Kept,P,S,1-1,300,", ",1,Kept,P,S,1-1,300,"}));
    fx.Write("R24LIST", CrLf({";region segment", "Region,23,Other,P,S,1-1,300,", ",9,Other,P,S,1-1,300,",
                              "Region,24,New_Region,P,S,1-1,300,", ",2,New,P,S,1-1,300,",
                              "Host,241,New_Host,P,S,1-1,300,", ",8,New,P,S,1-1,300,"}));
    fx.Write("R99LIST", CrLf({"Region,99,Absent,P,S,1-1,300,", ",3,Added,P,S,1-1,300,"}));
    ASSERT_EQ(Compile(), 1);
    EXPECT_EQ(Line({2, 24, 0}), "Region,24,New_Region,P,S,1-1,300,");
    EXPECT_TRUE(Has({2, 24, 2}));
    EXPECT_TRUE(Has({2, 241, 8}));
    EXPECT_FALSE(Has({2, 24, 1}));
    EXPECT_FALSE(Has({2, 240, 7}));
    EXPECT_FALSE(Has({2, 23, 9}));
    EXPECT_TRUE(Has({2, 25, 1}));
    // A region the nodelist lacks comes from its list, under the zone of the list's record.
    EXPECT_EQ(Line({2, 99, 3}), ",3,Added,P,S,1-1,300,");
}

TEST_F(CompileTest, RegionListWithoutItsNodelistIsAddedAtTheEnd) {
    fx.AddNodelist("R7", 2, "R7LIST", "5:7");
    fx.Write("R7LIST", CrLf({"Region,7,Alone,P,S,1-1,300,", ",1,N,P,S,1-1,300,", "Host,70,H,P,S,1-1,300,",
                             ",2,N,P,S,1-1,300,"}));
    ASSERT_EQ(Compile(), 1);
    EXPECT_TRUE(Has({5, 7, 1}));
    EXPECT_TRUE(Has({5, 70, 2}));
}

TEST_F(CompileTest, PointLinesAfterANodeMakeItABoss) {
    fx.AddNodelist("NL", 1, "NODELIST");
    fx.Write("NODELIST",
             Zone(2, {"Host,250,H,P,S,1-1,300,", ",5,Five,P,S,1-1,300,", "Point,1,P1,P,S,1-1,300,",
                      "POINT,2,P2,P,S,1-1,300,", ",6,Six,P,S,1-1,300,"}));
    ASSERT_EQ(Compile(), 1);
    TNodelistData d(finder);
    ASSERT_EQ(finder.GetNodes(d, {2, 250, 0}), 1);
    EXPECT_EQ(d.Nodes, 3); // 0, 5, 6
    ASSERT_EQ(finder.GetPoints(d, {2, 250, 5}), 1);
    ASSERT_EQ(d.Points, 2);
    EXPECT_EQ(Line({2, 250, 5, 2}), "POINT,2,P2,P,S,1-1,300,");
    EXPECT_EQ(Line({2, 250, 6}), ",6,Six,P,S,1-1,300,");
    EXPECT_TRUE(fx.log.Has(": 1 zones, 2 nets, 2 nodes, 1 boss nodes, 2 points")) << Log();
}

TEST_F(CompileTest, LinesAsFts0005WritesThem) {
    fx.AddNodelist("NL", 1, "NODELIST");
    // LF and lone CR ends too, comments, empty lines, blanks, and the end-of-file mark.
    fx.Write("NODELIST", ";A header\r\nZone,2,Z,P,S,1-1,300,\r\n\r\nHost,250,H,P,S,1-1,300,\n;comment\r"
                         ",1,One,P,S,1-1,300,XA\r\nPvt,2,Two,P,S,-Unpublished-,300,\r\n"
                         "Hold,3,,,,,300,\r\n"
                         "Down,4,Four,P,S,1-1,300,\r\n\x1a,9,AfterEof,P,S,1-1,300,\r\n");
    ASSERT_EQ(Compile(), 1);
    EXPECT_EQ(Line({2, 250, 1}), ",1,One,P,S,1-1,300,XA");
    EXPECT_EQ(Line({2, 250, 2}), "Pvt,2,Two,P,S,-Unpublished-,300,");
    EXPECT_EQ(Line({2, 250, 3}), "Hold,3,,,,,300,");
    EXPECT_EQ(Line({2, 250, 4}), "Down,4,Four,P,S,1-1,300,");
    EXPECT_FALSE(Has({2, 250, 9}));
}

TEST_F(CompileTest, InvalidLineEndsItsFile) {
    const struct {
        const char* bad;
        const char* logged;
    } cases[] = {{"a line without a comma", "[a line without a comma]"},
                 {",70000,Too_Big,P,S,1-1,300,", "[,70000,Too_Big,P,S,1-1,300,]"}};
    for (const auto& c : cases) {
        TNlFixture f;
        TNodelistFind find(f.log, f.nodes, f.profile, 1000);
        f.AddNodelist("NL", 1, "NODELIST");
        f.Write("NODELIST",
                Zone(2, {"Host,250,H,P,S,1-1,300,", ",1,N,P,S,1-1,300,", c.bad, ",2,N,P,S,1-1,300,"}));
        TNodelistHost host = f.Host(&find);
        ASSERT_EQ(MakeNodelistIndex(host), 1);
        EXPECT_TRUE(find.Check({2, 250, 1}));
        EXPECT_FALSE(find.Check({2, 250, 2}));
        EXPECT_TRUE(f.log.Has("Invalid line: 4 " + f.Path("NODELIST"))) << c.bad;
        EXPECT_TRUE(f.log.Has(c.logged));
    }
}

TEST_F(CompileTest, BossAndHostPointlists) {
    fx.AddNodelist("BOSS", 3, "POINTS.LST");
    fx.AddNodelist("DE", 4, "POINTS24.LST", "2");
    fx.AddNodelist("NOZONE", 4, "POINTS24.LST");
    fx.Write("POINTS.LST",
             CrLf({";boss list", "Boss,2:250/5", ",1,P1,P,S,1-1,300,", "Point,2,P2,P,S,1-1,300,",
                   "Boss,250/6", ",1,Lost,P,S,1-1,300,", "BOSS,1:100/7@fidonet", ",3,P3,P,S,1-1,300,"}));
    fx.Write("POINTS24.LST",
             CrLf({"Host,2448,2:2448/100,P,S,1-1,300,", ",1,Q1,P,S,1-1,300,", ",2,Q2,P,S,1-1,300,",
                   "Host,2449,9:2449/200,P,S,1-1,300,", ",3,Q3,P,S,1-1,300,"}));
    ASSERT_EQ(Compile(), 1);
    EXPECT_EQ(Line({2, 250, 5, 2}), "Point,2,P2,P,S,1-1,300,");
    EXPECT_TRUE(Has({2, 250, 5, 1}));
    EXPECT_TRUE(Has({1, 100, 7, 3}));
    EXPECT_FALSE(Has({0, 250, 6, 1}));
    EXPECT_TRUE(fx.log.Has("Invalid boss node line: 5 " + fx.Path("POINTS.LST"))) << Log();
    EXPECT_EQ(Line({2, 2448, 100, 2}), ",2,Q2,P,S,1-1,300,");
    EXPECT_TRUE(Has({2, 2449, 200, 3})); // the list's zone replaces the one written
    EXPECT_TRUE(fx.log.Has("Zone number not defined: " + fx.Path("POINTS24.LST")));
}

TEST_F(CompileTest, TwoRecordsOfOneZoneAreMerged) {
    fx.AddNodelist("A", 1, "A.LST");
    fx.AddNodelist("B", 1, "B.LST");
    fx.Write("A.LST", Zone(2, {"Host,250,H,P,S,1-1,300,", ",1,A1,P,S,1-1,300,"}));
    fx.Write("B.LST", Zone(2, {"Host,250,H2,P,S,1-1,300,", ",1,B1,P,S,1-1,300,", ",2,B2,P,S,1-1,300,"}));
    ASSERT_EQ(Compile(), 1);
    EXPECT_EQ(Line({2, 250, 1}), ",1,A1,P,S,1-1,300,");
    EXPECT_EQ(Line({2, 250, 2}), ",2,B2,P,S,1-1,300,");
    TNodelistData d(finder);
    ASSERT_EQ(finder.GetNets(d, {2, 0, 0}), 1);
    EXPECT_EQ(d.Nets, 2);
}

// When no nodelist file is there the log says nothing was compiled, not that an index was made.
TEST_F(CompileTest, NoFileFoundSaysNothingWasCompiled) {
    fx.AddNodelist("TEST", 1, "nodelist.*");
    ASSERT_EQ(Compile(), 1);
    EXPECT_TRUE(fx.log.Has("No files matching " + fx.Path("nodelist.*") + " (TEST)"));
    EXPECT_TRUE(fx.log.Has("No nodelist file found, nothing compiled: the nodelist index is empty"));
    EXPECT_FALSE(fx.log.Has("Nodelist index created"));
}

TEST_F(CompileTest, DetailLogHoldsTheTreeOnlyUnderTheTraceSwitch) {
    fx.AddNodelist("NL", 1, "NODELIST");
    fx.AddNodelist("OFF", 1, "OTHER", "", "", 0);
    fx.AddNodelist("GONE", 1, "MISSING.LST");
    fx.Write("NODELIST", Zone(2, {"Host,250,H,P,S,1-1,300,", ",5,N,P,S,1-1,300,", "Point,1,P,P,S,1-1,300,"}));
    // Without the trace switch no dump is written, and an old one goes.
    fx.Write("nlmake.log", "an old dump");
    ASSERT_EQ(Compile(), 1);
    EXPECT_FALSE(kazplat::DosExists(fx.Path("nlmake.log").c_str()));
    EXPECT_FALSE(fx.log.Has("Writing log file: " + fx.Path("nlmake.log")));
    EXPECT_EQ(Line({2, 250, 5}), ",5,N,P,S,1-1,300,");
    TLogLevel& trace = LogSharedData().trace[2];
    trace.enabled = 1;
    const int compiled = Compile();
    trace.enabled = 0;
    ASSERT_EQ(compiled, 1);
    std::string detail = fx.Read("nlmake.log");
    EXPECT_NE(detail.find("--- Nodelist Index Tree ---"), std::string::npos);
    EXPECT_NE(detail.find("LastAddress=2:250/5 address=2:250/5.1"), std::string::npos);
    EXPECT_NE(detail.find("Total 1 zone, 2 net, 3 node, 1 boss, 1 point"), std::string::npos) << detail;
    EXPECT_TRUE(fx.log.Has("No files matching " + fx.Path("MISSING.LST") + " (GONE)"));
    EXPECT_TRUE(fx.log.Has("Nodelist index created"));
    EXPECT_TRUE(fx.log.Has("Writing log file: " + fx.Path("nlmake.log")));
    // The sysop's switch in kazorin.ini asks for it too.
    kazplat::DosRemove(fx.Path("nlmake.log").c_str());
    WritePrivateProfileString("Nodelist", "DetailLog", "1", "kazorin.ini");
    const int asked = Compile();
    WritePrivateProfileString("Nodelist", "DetailLog", nullptr, "kazorin.ini");
    ASSERT_EQ(asked, 1);
    EXPECT_NE(fx.Read("nlmake.log").find("--- Nodelist Index Tree ---"), std::string::npos);
}

TEST_F(CompileTest, BadIndexNamesAreRefused) {
    for (const char* dir : {"relative/nl", ""}) {
        TNodelistPathOptions o{};
        szcopy(o.Files, dir, sizeof o.Files);
        szcopy(o.IndexName, "nodelist.idx", sizeof o.IndexName);
        fx.profile.WriteData(o);
        fx.log.Clear();
        EXPECT_EQ(Compile(), 0) << dir;
        EXPECT_TRUE(fx.log.Has("Bad nodelist index file name")) << dir;
    }
    // A folder that does not exist yet is made.
    TNodelistPathOptions o{};
    szcopy(o.Files, (fx.nl + "/new/deeper").c_str(), sizeof o.Files);
    szcopy(o.IndexName, "nodelist.idx", sizeof o.IndexName);
    fx.profile.WriteData(o);
    EXPECT_EQ(Compile(), 1);
    EXPECT_TRUE(fx.Exists("new/deeper/nodelist.idx"));
}

TEST_F(CompileTest, IndexHeldByAnotherProgramStaysAsItWas) {
    fx.AddNodelist("NL", 1, "NODELIST");
    fx.Write("NODELIST", Zone(2, {"Host,250,H,P,S,1-1,300,", ",1,N,P,S,1-1,300,"}));
    ASSERT_EQ(Compile(), 1);
    std::string before = fx.Read("nodelist.idx");
    fx.Write("NODELIST", Zone(2, {"Host,250,H,P,S,1-1,300,", ",2,N,P,S,1-1,300,"}));
    // A finder elsewhere: the index open for reading with writers kept out.
    int fd = -1;
    ASSERT_EQ(kazplat::DosOpen(fx.Path("nodelist.idx").c_str(), kazplat::DosAccess::Read,
                               kazplat::DosShare::DenyWrite, kazplat::DosCreate::OpenExisting, fd),
              0);
    kazplat::EnableVirtualClock(1000000);
    uint64_t start = GetTickCount();
    fx.log.Clear();
    EXPECT_EQ(Compile(), 0);
    EXPECT_GE(GetTickCount() - start, 3000u);
    kazplat::DisableVirtualClock();
    kazplat::DosClose(fd);
    EXPECT_TRUE(
        fx.log.Has("Nodelist index (" + fx.Path("nodelist.idx") + ") is in use by another application"));
    EXPECT_EQ(fx.Read("nodelist.idx"), before);
    EXPECT_TRUE(finder.IsOpen()); // reopened on the old index
    EXPECT_TRUE(Has({2, 250, 1}));
}

TEST_F(CompileTest, AbortStopsTheReadingButTheIndexIsWritten) {
    fx.AddNodelist("A", 1, "A.LST");
    fx.AddNodelist("B", 1, "B.LST");
    std::vector<std::string> lines = {"Host,250,H,P,S,1-1,300,"};
    for (int n = 1; n <= 50; ++n)
        lines.push_back("," + std::to_string(n) + ",N,P,S,1-1,300,");
    fx.Write("A.LST", Zone(2, lines));
    fx.Write("B.LST", Zone(3, lines));
    TAbortAfter abort(20);
    TNodelistHost host{fx.log, fx.profile, &finder, abort};
    EXPECT_EQ(MakeNodelistIndex(host), 1);
    EXPECT_TRUE(Has({2, 250, 1}));
    EXPECT_FALSE(Has({2, 250, 50}));
    EXPECT_FALSE(Has({3, 3, 0})); // no further nodelist after the abort
    // The check stops as well, and says so by its result.
    fx.Write("A.LST", WithCrc(";A list", lines));
    TAbortAfter soon(3);
    TNodelistHost checking{fx.log, fx.profile, nullptr, soon};
    EXPECT_EQ(CheckNodelistFiles(checking), 0);
}
