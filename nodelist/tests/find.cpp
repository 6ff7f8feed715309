// Lookups in a compiled two-zone nodelist: every line comes back whole and splits into its fields;
// the list queries walk the tree; phone translation; a damaged index is refused, never overrun;
// the idle close lets another program take the index.
#include "nodelist/find.h"

#include "nodelist/compile.h"
#include "nodelist/index.h"
#include "nodelist/tests/support/nltest.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/eventloop.h"
#include "util/endian.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::vector<std::string> kTwoZones = {
    ";A Test Nodelist for Friday, January 1, 2027 -- Day number 001 : 00000",
    ";S A comment line",
    "Zone,1,North_Zone,Somewhere,Zed_One,1-555-0001,9600,CM,XA",
    "Region,10,North_Region,Place,Reg_Ten,1-555-0010,9600,XA",
    ",1,Region_Node,Place,Reg_Node,1-555-0011,2400,",
    "Host,100,Net_Hundred,City,Host_Guy,1-555-0100,9600,CM,XA",
    "Hub,1,Hub_One,City,Hub_Guy,1-555-0101,9600,XA",
    ",2,Plain_Node,City,Plain_Guy,1-555-0102,2400,",
    "Pvt,3,Private_Node,Town,Pvt_Guy,-Unpublished-,9600,XA",
    "Hold,4,Held_Node,Town,Hold_Guy,1-555-0104,9600,XA",
    "Down,5,Down_Node,Town,Down_Guy,1-555-0105,9600,XA",
    ",6,Boss_Node,Town,Boss_Guy,1-555-0106,9600,CM,XA,U,XYZ",
    "Point,1,Point_One,Town,Pt_Guy,1-555-0107,9600,",
    "Point,2,Point_Two,Town,Pt_Guy,1-555-0108,9600,",
    ",7,After_Points,Town,Guy,1-555-0109,9600,",
    ",8,,,,-Unpublished-,300,",
    "Zone,2,South_Zone,Elsewhere,Zed_Two,2-555-0002,9600,CM",
    "host,250,Lower_Case_Host,Ville,Host_Two,2-555-0250,9600,XA",
    ",1,South_One,Ville,Sud_Un,2-555-0251,9600,V34,U,ABC,UDEF",
    ",104,Wild_Hive_BBS,Moscow,Mikhail_Bogdanov,7-095-780-1095,33600", // no flags field
    "Hub,20,South_Hub,Ville,Hub_Two,2-555-0270,9600,",
};

// The address of every line that makes one, in the order FTS-0005 gives them.
std::vector<std::pair<TAddress, std::string>> Addresses(const std::vector<std::string>& lines) {
    std::vector<std::pair<TAddress, std::string>> out;
    TAddress a;
    for (const std::string& l : lines) {
        if (l.empty() || l[0] == ';') continue;
        std::string kw = l.substr(0, l.find(','));
        for (char& c : kw)
            c = char(toupper((unsigned char)c));
        uint16_t n = uint16_t(atoi(l.c_str() + l.find(',') + 1));
        if (kw == "ZONE")
            a = TAddress(n, n, 0);
        else if (kw == "REGION" || kw == "HOST")
            a = TAddress(a.Zone, n, 0);
        else if (kw == "POINT")
            a.Point = n;
        else
            a = TAddress(a.Zone, a.Net, n);
        out.push_back({a, l});
        if (kw != "POINT") a.Point = 0;
    }
    return out;
}

struct FindTest : ::testing::Test {
    TNlFixture fx;
    TNodelistFind finder{fx.log, fx.nodes, fx.profile, 1000};
    void Compile(TNodelistFind& f) {
        TNodelistHost host = fx.Host(&f);
        ASSERT_EQ(MakeNodelistIndex(host), 1) << (fx.log.lines.empty() ? "" : fx.log.lines.back());
        ASSERT_TRUE(f.IsOpen());
    }
    void TwoZones(TNodelistFind* f = nullptr) {
        fx.AddNodelist("WORLD", 1, "NODELIST.999");
        fx.Write("nodelist.001", CrLf(kTwoZones) + "\x1a");
        Compile(f ? *f : finder);
    }
};

// The fields of a parsed line, number aside.
struct TLineFields {
    const char *keyword, *name, *place, *sysop, *phone, *speed, *flags, *user;
};

void ExpectFields(const TNodelistLine& l, const TLineFields& f) {
    EXPECT_STREQ(l.Keyword, f.keyword);
    EXPECT_STREQ(l.Name, f.name);
    EXPECT_STREQ(l.Place, f.place);
    EXPECT_STREQ(l.Sysop, f.sysop);
    EXPECT_STREQ(l.Phone, f.phone);
    EXPECT_STREQ(l.Speed, f.speed);
    EXPECT_STREQ(l.Flags, f.flags);
    EXPECT_STREQ(l.UserFlags, f.user);
}

} // namespace

TEST_F(FindTest, EveryLineOfATwoZoneListComesBackWhole) {
    TwoZones();
    auto all = Addresses(kTwoZones);
    ASSERT_EQ(all.size(), 19u);
    char buf[300];
    for (const auto& [a, line] : all) {
        EXPECT_TRUE(finder.Check(a)) << TAddressString(TAddressX(a)).GetString();
        EXPECT_EQ(finder.GetLine(a, buf, sizeof buf), 1);
        EXPECT_EQ(std::string(buf), line);
    }
    // A line that does not fit the buffer is cut, never overrun.
    char small[8];
    EXPECT_EQ(finder.GetLine({1, 100, 6}, small, sizeof small), 1);
    EXPECT_STREQ(small, ",6,Boss");
    for (TAddress missing : {TAddress(1, 100, 9), TAddress(1, 100, 6, 3), TAddress(1, 100, 2, 1),
                             TAddress(3, 1, 1), TAddress(2, 251, 1)}) {
        EXPECT_FALSE(finder.Check(missing));
        strcpy(buf, "junk");
        EXPECT_EQ(finder.GetLine(missing, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "");
    }
}

TEST_F(FindTest, FieldsOfTheLines) {
    TwoZones();
    const struct {
        TAddress a;
        TLineFields f;
    } cases[] = {
        {{1, 100, 1}, {"Hub", "Hub One", "City", "Hub Guy", "1-555-0101", "9600", "XA", ""}},
        {{1, 100, 3}, {"Pvt", "Private Node", "Town", "Pvt Guy", "-Unpublished-", "9600", "XA", ""}},
        {{1, 100, 5}, {"Down", "Down Node", "Town", "Down Guy", "1-555-0105", "9600", "XA", ""}},
        {{1, 100, 6}, {"", "Boss Node", "Town", "Boss Guy", "1-555-0106", "9600", "CM,XA", "XYZ"}},
        {{1, 100, 6, 2}, {"Point", "Point Two", "Town", "Pt Guy", "1-555-0108", "9600", "", ""}},
        {{1, 100, 8}, {"", "", "", "", "-Unpublished-", "300", "", ""}},
        {{1, 10, 0}, {"Region", "North Region", "Place", "Reg Ten", "1-555-0010", "9600", "XA", ""}},
        {{2, 250, 1}, {"", "South One", "Ville", "Sud Un", "2-555-0251", "9600", "V34", "ABC, DEF"}},
        {{2, 250, 104},
         {"", "Wild Hive BBS", "Moscow", "Mikhail Bogdanov", "7-095-780-1095", "33600", "", ""}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(finder.GetLine(c.a, finder.LineBuffer, finder.LineBufferSize), 1);
        TNodelistLine l;
        ASSERT_EQ(l.ParseLine(finder.LineBuffer, 1, 1), 1);
        ExpectFields(l, c.f);
    }
    // Into the finder's own buffer, which the phone is read from.
    EXPECT_EQ(finder.GetPhone({1, 100, 6}, finder.LineBuffer, finder.LineBufferSize), 1);
    EXPECT_STREQ(finder.LineBuffer, "1-555-0106");
    char phone[40];
    EXPECT_EQ(finder.GetPhone({2, 250, 20}, phone, sizeof phone), 1);
    EXPECT_STREQ(phone, "2-555-0270");
    EXPECT_EQ(finder.GetPhone({2, 250, 21}, phone, sizeof phone), 0);
    EXPECT_STREQ(phone, "");
}

TEST_F(FindTest, ListQueriesWalkTheTree) {
    TwoZones();
    TNodelistData d(finder);
    ASSERT_EQ(finder.GetZones(d), 1);
    ASSERT_EQ(d.Zones, 2);
    EXPECT_EQ(d.Zone(0), 1);
    EXPECT_EQ(d.Zone(1), 2);
    ASSERT_EQ(finder.GetNets(d, {1, 0, 0}), 1);
    ASSERT_EQ(d.Nets, 3);
    EXPECT_EQ(d.Net(0), 1);
    EXPECT_EQ(d.Net(1), 10);
    EXPECT_EQ(d.Net(2), 100);
    ASSERT_EQ(finder.GetNodes(d, {1, 100, 0}), 1);
    std::vector<uint16_t> nodes;
    for (unsigned i = 0; i < d.Nodes; ++i)
        nodes.push_back(d.Node(i));
    EXPECT_EQ(nodes, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(d.NodeKeyword(3), nlindex::KwPvt);
    EXPECT_EQ(d.NodeKeyword(4), nlindex::KwHold);
    EXPECT_EQ(d.NodeKeyword(5), nlindex::KwDown);
    ASSERT_EQ(finder.GetBosses(d, {1, 100, 0}), 1);
    ASSERT_EQ(d.Bosses, 1);
    EXPECT_EQ(d.Boss(0), 6);
    ASSERT_EQ(finder.GetPoints(d, {1, 100, 6}), 1);
    ASSERT_EQ(d.Points, 2);
    EXPECT_EQ(d.Point(0), 1);
    EXPECT_EQ(d.Point(1), 2);
    EXPECT_EQ(finder.GetBosses(d, {2, 250, 0}), 0); // a net without points
    EXPECT_EQ(finder.GetPoints(d, {1, 100, 5}), 0);
    EXPECT_EQ(finder.GetNets(d, {7, 0, 0}), 0);
    EXPECT_EQ(finder.GetNodes(d, {2, 999, 0}), 0);
    // Closed explicitly, nothing answers until it is opened again.
    finder.DeinitNodelist();
    EXPECT_EQ(finder.GetZones(d), 0);
    EXPECT_FALSE(finder.Check({1, 100, 1}));
    EXPECT_EQ(finder.InitNodelist(), 1);
    EXPECT_TRUE(finder.Check({1, 100, 1}));
}

TEST(NodelistLine, ParseLineSplitsFields) {
    const struct {
        const char* line;
        int cut, blank;
        const char* number;
        TLineFields f;
    } cases[] = {
        {"Hub,100,Some_System,City,John_Doe,1-555-0100,9600,CM,XA,U,XYZ",
         1,
         1,
         "100",
         {"Hub", "Some System", "City", "John Doe", "1-555-0100", "9600", "CM,XA", "XYZ"}},
        // Without the switches the user flags stay in the flags.
        {",1,N,P,S,1-1,300,XA,UXYZ,UABC",
         0,
         0,
         "1",
         {"", "N", "P", "S", "1-1", "300", "XA,UXYZ,UABC", "XYZ,UABC"}},
        // Flags are optional: a line of six commas has its fields and empty flags.
        {",104,Wild_Hive_BBS,Moscow,Mikhail_Bogdanov,7-095-780-1095,33600",
         1,
         1,
         "104",
         {"", "Wild Hive BBS", "Moscow", "Mikhail Bogdanov", "7-095-780-1095", "33600", "", ""}},
    };
    TNodelistLine l;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string copy = c.line;
        ASSERT_EQ(l.ParseLine(copy.data(), c.cut, c.blank), 1);
        EXPECT_STREQ(l.Number, c.number);
        ExpectFields(l, c.f);
    }
    // Too few commas: every field reads "?".
    for (const char* text : {"Hub,100,Some,City,John,1-555", "", "no commas at all"}) {
        std::string copy = text;
        copy.push_back(0);
        EXPECT_EQ(l.ParseLine(copy.data(), 1, 1), 0) << text;
        for (char* f :
             {l.Keyword, l.Number, l.Name, l.Place, l.Sysop, l.Phone, l.Speed, l.Flags, l.UserFlags})
            EXPECT_STREQ(f, "?");
    }
}

TEST(NodelistLine, OemTextBecomesAnsi) {
    char line[] = ",1,M\x81nchen,K\x94ln,J\x9a,1-1,300,";
    TNodelistLine l;
    ASSERT_EQ(l.ParseLine(line, 1, 1), 1);
    EXPECT_STREQ(l.Name, "M\xfcnchen");
    EXPECT_STREQ(l.Place, "K\xf6ln");
    EXPECT_STREQ(l.Sysop, "J\xdc");
}

TEST_F(FindTest, TranslatePhoneTakesTheLongestPrefix) {
    for (bool longFirst : {true, false}) {
        TNlFixture f;
        if (longFirst) {
            f.AddTranslation("44-20-", "");
            f.AddTranslation("44-", "0");
        } else {
            f.AddTranslation("44-", "0");
            f.AddTranslation("44-20-", "");
        }
        f.AddTranslation("1-", "1");
        char out[40];
        TranslatePhone(f.profile, "44-20-123456", out, sizeof out);
        EXPECT_STREQ(out, "123456");
        TranslatePhone(f.profile, "44-61-99", out, sizeof out);
        EXPECT_STREQ(out, "061-99");
        TranslatePhone(f.profile, "49-30-1", out, sizeof out);
        EXPECT_STREQ(out, "");
        TranslatePhone(f.profile, "1-555-0100", out, 6);
        EXPECT_STREQ(out, "1555-");
        char inPlace[40] = "44-61-99";
        TranslatePhone(f.profile, inPlace, inPlace, sizeof inPlace);
        EXPECT_STREQ(inPlace, "061-99");
    }
}

namespace {

// The index of the two-zone list, to be damaged.
struct DamagedIndex : FindTest {
    std::vector<unsigned char> good;
    void SetUp() override {
        TwoZones();
        finder.DeinitNodelist();
        std::string s = fx.Read("nodelist.idx");
        good.assign(s.begin(), s.end());
    }
    void Put(const std::vector<unsigned char>& image, bool fixCrc) {
        std::vector<unsigned char> b = image;
        if (fixCrc && b.size() >= 100) PutLe32(b.data() + nlindex::HdrCrc, nlindex::HeaderCrc(b.data()));
        fx.Write("nodelist.idx", std::string(b.begin(), b.end()));
    }
    // Every query of every address the list holds, which must not crash or read out of bounds.
    void Walk() {
        TNodelistData d(finder);
        char buf[200];
        for (const auto& [a, line] : Addresses(kTwoZones)) {
            finder.Check(a);
            finder.GetLine(a, buf, sizeof buf);
            finder.GetPoints(d, a);
        }
    }
};

} // namespace

TEST_F(DamagedIndex, HeaderDamageIsRefused) {
    using namespace nlindex;
    const struct {
        const char* what;
        unsigned at;
        unsigned width;
        uint32_t value;
        bool fixCrc;
    } cases[] = {
        {"crc", HdrCrc, 4, 0x12345678, false},     {"size field", HdrSize, 4, 99, true},
        {"major", HdrMajor, 4, 3, true},           {"index size", HdrIndexSize, 4, 100000, true},
        {"max nets", HdrMaxNets, 2, 0xFFFF, true}, {"max points", HdrMaxPoints, 2, 0xFFFF, true},
        {"files", HdrFiles, 2, 500, true},         {"zone table", HdrZoneTable, 4, 0xFFFFFFF0, true},
        {"zones", HdrZones, 2, 0xFFFF, true},      {"file table", HdrFileTable, 4, 0x7FFFFFFF, true},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> b = good;
        if (c.width == 2)
            PutLe16(b.data() + c.at, uint16_t(c.value));
        else
            PutLe32(b.data() + c.at, c.value);
        Put(b, c.fixCrc);
        fx.log.Clear();
        EXPECT_EQ(finder.InitNodelist(), 0) << c.what;
        EXPECT_TRUE(fx.log.Has("Invalid nodelist index")) << c.what;
        EXPECT_FALSE(finder.Check({1, 100, 1})) << c.what;
    }
    // Cut short: the header, then the tables, then one byte.
    for (size_t size : {size_t(0), size_t(50), size_t(150), good.size() - 1}) {
        Put(std::vector<unsigned char>(good.begin(), good.begin() + long(size)), false);
        EXPECT_EQ(finder.InitNodelist(), 0) << size;
    }
    Put(good, false);
    EXPECT_EQ(finder.InitNodelist(), 1);
    EXPECT_TRUE(finder.Check({1, 100, 1}));
}

TEST_F(DamagedIndex, TableDamageFailsTheLookupOnly) {
    using namespace nlindex;
    uint32_t zoneTable = GetLe32(good.data() + HdrZoneTable);
    uint32_t netTable = GetLe32(good.data() + zoneTable + 2); // zone 1's nets
    uint32_t net100 = netTable + 2 * NetRecordSize;
    const struct {
        const char* what;
        uint32_t at;
        unsigned width;
        uint32_t value;
    } cases[] = {
        {"net count", zoneTable + 6, 2, 0xFFFF},
        {"net table offset", zoneTable + 2, 4, 0xFFFFFFF0},
        {"node table offset", net100 + 3, 4, 0xFFFFFFF0},
        {"node count", net100 + 7, 2, 60000},
        {"boss count", net100 + 9, 2, 60000},
        {"node table near the end", net100 + 3, 4, uint32_t(good.size() - 3)},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> b = good;
        if (c.width == 2)
            PutLe16(b.data() + c.at, uint16_t(c.value));
        else
            PutLe32(b.data() + c.at, c.value);
        Put(b, false);
        ASSERT_EQ(finder.InitNodelist(), 1) << c.what;
        EXPECT_FALSE(finder.Check({1, 100, 1})) << c.what;
        Walk();
    }
    // A locator past the end of its nodelist file reads nothing.
    std::vector<unsigned char> b = good;
    uint32_t nodes = GetLe32(b.data() + net100 + 3);
    PutLe32(b.data() + nodes + NodeRecordSize + 3, 0x00FFFF00); // node 1: offset 0xFF00FF of file 0
    Put(b, false);
    ASSERT_EQ(finder.InitNodelist(), 1);
    EXPECT_TRUE(finder.Check({1, 100, 1}));
    char buf[100];
    EXPECT_EQ(finder.GetLine({1, 100, 1}, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // A file index the table does not have.
    PutLe32(b.data() + nodes + NodeRecordSize + 3, 0x00000007);
    Put(b, false);
    ASSERT_EQ(finder.InitNodelist(), 1);
    EXPECT_EQ(finder.GetLine({1, 100, 1}, buf, sizeof buf), 0);
}

TEST_F(FindTest, AMissingNodelistFileIsReportedOnce) {
    TwoZones();
    std::filesystem::remove(fx.Path("nodelist.001"));
    fx.log.Clear();
    char buf[100];
    EXPECT_EQ(finder.GetLine({1, 100, 1}, buf, sizeof buf), 0);
    EXPECT_EQ(finder.GetLine({1, 100, 2}, buf, sizeof buf), 0);
    int said = 0;
    for (const std::string& l : fx.log.lines)
        said += l.find("Cannot open nodelist file") != std::string::npos;
    EXPECT_EQ(said, 1);
    EXPECT_TRUE(finder.Check({1, 100, 1})); // the index itself still answers
}

namespace {

// Whether another process can open the index exclusively right now.
bool OtherProcessCanTakeIt(const std::string& path) {
    pid_t child = fork();
    if (child == 0) {
        int fd = -1;
        int r = kazplat::DosOpen(path.c_str(), kazplat::DosAccess::ReadWrite, kazplat::DosShare::DenyAll,
                                 kazplat::DosCreate::OpenExisting, fd);
        _exit(r == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST_F(FindTest, IdleCloseLetsAnotherProgramTakeTheIndex) {
    kazplat::ResetEventLoop();
    kazplat::EnableVirtualClock(1000000);
    {
        TTimerServer server(nullptr);
        // Its timer must belong to the server.
        TNodelistFind finder(fx.log, fx.nodes, fx.profile, 1000);
        TwoZones(&finder);
        std::string index = fx.Path("nodelist.idx");
        auto run = [](uint64_t ms) { kazplat::RunUntil([] { return false; }, GetTickCount() + ms); };
        EXPECT_TRUE(finder.Check({1, 100, 1}));
        EXPECT_FALSE(OtherProcessCanTakeIt(index));
        run(4000);
        EXPECT_TRUE(finder.Check({1, 100, 2})); // a lookup re-arms the idle time
        run(4000);
        EXPECT_FALSE(OtherProcessCanTakeIt(index));
        run(2000);
        EXPECT_FALSE(finder.IsOpen());
        EXPECT_TRUE(OtherProcessCanTakeIt(index));
        // The next lookup opens it again by itself.
        char buf[100];
        EXPECT_EQ(finder.GetLine({1, 100, 2}, buf, sizeof buf), 1);
        EXPECT_STREQ(buf, ",2,Plain_Node,City,Plain_Guy,1-555-0102,2400,");
        EXPECT_TRUE(finder.IsOpen());
        finder.DeinitNodelist();
    }
    kazplat::ResetEventLoop();
    kazplat::DisableVirtualClock();
}
