// Checking nodelists against their first-line CRC and applying difference files: a chain of two
// difference files, and every way a difference file can fail leaving all files as they were.
#include "nodelist/update.h"

#include "nodelist/find.h"
#include "nodelist/tests/support/nltest.h"
#include "platform/dosfile.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Runs nodelist checks and updates on files in a fixture directory and judges them by what is left
// there and by the log. Three successive lists, for days 123, 130 and 137, are built from a head
// and body lines, and two hand-written differences lead from each to the next. An UpdateTest
// starts with the list of day 123 in place, adds difference files or further lists, and runs the
// job. The last test feeds ParseCrcLine directly.
const std::string kHead123 = ";A FidoNet Nodelist for Monday, May 3, 2027 -- Day number 123";
const std::string kHead130 = ";A FidoNet Nodelist for Monday, May 10, 2027 -- Day number 130";
const std::string kHead137 = ";A FidoNet Nodelist for Monday, May 17, 2027 -- Day number 137";

const std::vector<std::string> kBody123 = {"Zone,2,Z,P,S,1-1,300,", "Host,250,H,P,S,1-1,300,",
                                           ",1,One,P,S,1-1,300,", ",2,Two,P,S,1-1,300,",
                                           ",3,Three,P,S,1-1,300,"};
const std::vector<std::string> kBody130 = {"Zone,2,Z,P,S,1-1,300,", "Host,250,H,P,S,1-1,300,",
                                           ",1,One,P,S,1-1,300,",   ",2,Deux,P,S,1-1,300,",
                                           ",3,Three,P,S,1-1,300,", ",4,Four,P,S,1-1,300,"};
const std::vector<std::string> kBody137 = {"Zone,2,Z,P,S,1-1,300,", "Host,250,H,P,S,1-1,300,",
                                           ",2,Deux,P,S,1-1,300,",  ",3,Three,P,S,1-1,300,",
                                           ",4,Four,P,S,1-1,300,",  ",5,Five,P,S,1-1,300,"};

std::string FirstLine(const std::string& head, const std::vector<std::string>& body) {
    // The sum covers the body lines with their CR LF ends and leaves out the head, because this
    // line is where the sum itself is written.
    return head + " : " + std::to_string(Xmodem(CrLf(body)));
}

// The difference from 123 to 130: drop the old first line, bring the new one, copy two lines, change
// one, copy one, add one.
std::vector<std::string> Diff130(const std::string& newFirst) {
    // Traced on the old list: D1 drops its first line, A1 brings the new one, C3 copies Zone, Host
    // and node 1, D1 drops ",2,Two", A1 brings ",2,Deux", C1 copies node 3 and A1 adds node 4. The
    // failure cases patch entries by index, so the positions matter.
    return {FirstLine(kHead123, kBody123),
            "D1",
            "A1",
            newFirst,
            "C3",
            "D1",
            "A1",
            ",2,Deux,P,S,1-1,300,",
            "C1",
            "A1",
            ",4,Four,P,S,1-1,300,"};
}
std::vector<std::string> Diff137() {
    return {FirstLine(kHead130, kBody130), "D1", "A1", FirstLine(kHead137, kBody137), "C2", "D1", "C3", "A1",
            ",5,Five,P,S,1-1,300,"};
}

struct UpdateTest : ::testing::Test {
    TNlFixture fx;
    TNodelistFind finder{fx.log, fx.nodes, fx.profile, 1000};
    void SetUp() override {
        // The record names extension 999, yet NODELIST.123 has to be found through it: the
        // extension in the record need not match that of the file.
        fx.AddNodelist("NL", 1, "NODELIST.999", "2", "NODEDIFF.999");
        fx.Write("NODELIST.123", WithCrc(kHead123, kBody123));
        fx.SetTime("NODELIST.123", 1700000000);
    }
    int Update() {
        TNodelistHost host = fx.Host(&finder);
        return UpdateNodelistFiles(host);
    }
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> all;
        // The log and the index are left out because an update run recompiles the index even when
        // no difference was applied.
        for (const std::string& n : fx.List())
            if (n != "nlmake.log" && n != "nodelist.idx") all[n] = fx.Read(n);
        return all;
    }
    std::string Log() const {
        std::string all;
        for (const std::string& l : fx.log.lines)
            all += l + "\n";
        return all;
    }
};

} // namespace

TEST_F(UpdateTest, ChainOfDifferencesMakesTheNewestList) {
    fx.Write("nodediff.130", CrLf(Diff130(FirstLine(kHead130, kBody130))));
    // One difference ends in 0x1A and the other does not, and one name is in lower case; both have
    // to be found and read to their end.
    fx.Write("NODEDIFF.137", CrLf(Diff137()) + "\x1a");
    fx.SetTime("nodediff.130", 1700600000);
    fx.SetTime("NODEDIFF.137", 1701200000);
    ASSERT_EQ(Update(), 1) << Log();
    // The new list gets the old list's base name and the difference file's extension and time.
    EXPECT_EQ(fx.List(), (std::vector<std::string>{"NODELIST.137", "nodelist.idx"})) << Log();
    EXPECT_EQ(fx.Read("NODELIST.137"), FirstLine(kHead137, kBody137) + "\r\n" + CrLf(kBody137) + "\x1a");
    kazplat::DosStatus st;
    ASSERT_EQ(kazplat::DosStat(fx.Path("NODELIST.137").c_str(), st), 0);
    EXPECT_EQ(st.mtime, 1701200000);
    EXPECT_TRUE(fx.log.Has("New nodelist file created: " + fx.Path("NODELIST.130")));
    EXPECT_TRUE(fx.log.Has("Old nodelist file " + fx.Path("NODELIST.123") + " deleted"));
    EXPECT_TRUE(fx.log.Has("Difference file " + fx.Path("nodediff.130") + " deleted"));
    // The index was compiled from the new list and the finder reopened on it.
    EXPECT_TRUE(finder.IsOpen());
    // Node 5 is only in the list of day 137, and node 1 was dropped by it, so an index left from
    // an older list would fail here.
    EXPECT_TRUE(finder.Check({2, 250, 5}));
    EXPECT_FALSE(finder.Check({2, 250, 1}));
    // And the list checks out.
    fx.log.Clear();
    TNodelistHost host = fx.Host();
    EXPECT_EQ(CheckNodelistFiles(host), 1);
    EXPECT_TRUE(fx.log.Has("File " + fx.Path("NODELIST.137") + " o.k.")) << Log();
}

TEST_F(UpdateTest, FailedDifferenceLeavesEveryFileAsItWas) {
    const std::string good130 = FirstLine(kHead130, kBody130);
    std::vector<std::string> wrongCrc = Diff130(kHead130 + " : 1");
    std::vector<std::string> otherBase = Diff130(good130);
    // The first line decides whether a difference fits: with the day 137 head it no longer equals
    // that of NODELIST.123, although the commands are unchanged.
    otherBase[0] = FirstLine(kHead137, kBody123);
    std::vector<std::string> endsInAdd = Diff130(good130);
    // The last command now wants three lines where one is left, so its second read meets the end
    // of the difference file.
    endsInAdd[endsInAdd.size() - 2] = "A3";
    std::vector<std::string> zeroCount = Diff130(good130);
    zeroCount[1] = "C0";
    std::vector<std::string> unknown = Diff130(good130);
    unknown[4] = "X3";
    std::vector<std::string> pastOld = Diff130(good130);
    // The other commands already use up all six lines of the old list, so the first of these five
    // reads fails.
    pastOld.push_back("C5");
    const struct {
        const char* what;
        std::vector<std::string> diff;
        std::string said;
    } cases[] = {
        {"wrong CRC", wrongCrc, "CRC check failed for new file " + fx.Path("NODELIST")},
        {"other base", otherBase, "is not meant for nodelist " + fx.Path("NODELIST.123")},
        {"ends inside A", endsInAdd, "Unexpected end of file: " + fx.Path("NODEDIFF.130")},
        {"zero count", zeroCount, "Error in difference file " + fx.Path("NODEDIFF.130") + " on line 2"},
        {"unknown command", unknown, "Error in difference file " + fx.Path("NODEDIFF.130") + " on line 5"},
        {"past the old list", pastOld, "Unexpected end of file: " + fx.Path("NODELIST.123")},
    };
    for (const auto& c : cases) {
        fx.Write("NODEDIFF.130", CrLf(c.diff));
        // Taken after the difference is written, so the comparison also shows that the difference
        // file itself survives a failed update and that no temporary file stays behind.
        auto before = Files();
        fx.log.Clear();
        EXPECT_EQ(Update(), 0) << c.what;
        EXPECT_EQ(Files(), before) << c.what << "\n" << Log();
        EXPECT_TRUE(fx.log.Has(c.said)) << c.what << "\n" << Log();
    }
}

TEST_F(UpdateTest, ExistingNewFileIsNotOverwritten) {
    fx.Write("NODEDIFF.130", CrLf(Diff130(FirstLine(kHead130, kBody130))));
    // Differs from the name to be made, NODELIST.130, only in case, and still has to block the
    // update.
    fx.Write("nodelist.130", "someone else's");
    auto before = Files();
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(Files(), before);
    EXPECT_TRUE(fx.log.Has("already exists - nodelist " + fx.Path("NODELIST.123") + " not updated")) << Log();
}

TEST_F(UpdateTest, NewListWithoutCrcIsKeptUnchecked) {
    // The head ends in "Day number 130": there are digits but no colon before them, so no CRC is
    // known and none is compared.
    fx.Write("NODEDIFF.130", CrLf(Diff130(kHead130)));
    EXPECT_EQ(Update(), 1);
    EXPECT_TRUE(
        fx.log.Has("New nodelist file created: " + fx.Path("NODELIST.130") + " (CRC check not performed)"));
    EXPECT_EQ(fx.Read("NODELIST.130"), kHead130 + "\r\n" + CrLf(kBody130) + "\x1a");
}

TEST_F(UpdateTest, NothingToUpdate) {
    EXPECT_EQ(Update(), 0);
    EXPECT_TRUE(fx.log.Has("No files found to update"));
    EXPECT_TRUE(finder.IsOpen()); // compiled all the same
}

TEST_F(UpdateTest, CheckFindsAChangedByte) {
    fx.Write("NODELIST.124", WithCrc(kHead123, kBody123));
    std::string damaged = fx.Read("NODELIST.124");
    damaged[damaged.find("Three")] = 't';
    fx.Write("NODELIST.124", damaged);
    fx.Write("NODELIST.125", CrLf({kHead123}) + CrLf(kBody123));
    // The CRC of lines with LF ends is that of the same lines with CR LF.
    std::string lf = WithCrc(kHead123, kBody123);
    for (size_t at; (at = lf.find("\r\n")) != std::string::npos;)
        lf.erase(at, 1);
    fx.Write("NODELIST.126", lf);
    TNodelistHost host = fx.Host();
    EXPECT_EQ(CheckNodelistFiles(host), 1);
    EXPECT_TRUE(fx.log.Has("File " + fx.Path("NODELIST.123") + " o.k.")) << Log();
    EXPECT_TRUE(fx.log.Has("CRC check failed for file " + fx.Path("NODELIST.124")));
    EXPECT_TRUE(fx.log.Has("File " + fx.Path("NODELIST.125") + " not checked"));
    EXPECT_TRUE(fx.log.Has("File " + fx.Path("NODELIST.126") + " o.k."));
}

TEST_F(UpdateTest, CheckWithoutFiles) {
    // NODELIST.123 is still there, but a record that is not enabled is skipped before its files
    // are looked for.
    fx.AddNodelist("NL", 1, "NODELIST.999", "2", "NODEDIFF.999", 0);
    TNodelistHost host = fx.Host();
    EXPECT_EQ(CheckNodelistFiles(host), 1);
    EXPECT_TRUE(fx.log.Has("No files found to check"));
}

TEST(NodelistCrcLine, ParseCrcLine) {
    // 65535 is the largest sum accepted; 65536 passes the five-digit limit and fails on range,
    // while 123456 fails on the digit count. In "12a45" only 45 is taken as digits, and the "a"
    // before it is no colon.
    const struct {
        const char* line;
        bool has;
        uint16_t crc;
    } cases[] = {
        {";A FidoNet Nodelist for Friday -- Day number 123 : 12345", true, 12345},
        {";A x : 12345  ", true, 12345},
        {";A x :12345", true, 12345},
        {";A x:   7", true, 7},
        {";A x : 65535", true, 65535},
        {";A x : 65536", false, 0},
        {";A x : 123456", false, 0},
        {";A x 12345", false, 0},
        {";A x : ", false, 0},
        {"12345", false, 0},
        {"", false, 0},
        {";A x : 12a45", false, 0},
    };
    for (const auto& c : cases) {
        uint16_t crc = 0;
        EXPECT_EQ(ParseCrcLine(c.line, crc), c.has) << c.line;
        if (c.has) EXPECT_EQ(crc, c.crc) << c.line;
    }
}
