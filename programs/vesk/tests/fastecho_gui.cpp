// fastecho.cfg import on a frame: a configuration file laid out by the test (header, extension
// blocks, node records with area bitmaps, area records) becomes node records, bases and areas;
// damaged files are refused before anything is written.
#include "programs/vesk/fastecho.h"

#include "prof/nodes.h"
#include "programs/vesk/tests/support/jobframe.h"
#include "programs/vesk/veskjobs.h"
#include "tools/testkit/files.h"
#include "util/stringtable.h"

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

void Put16(std::string& b, size_t at, unsigned v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}
void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}
void PutText(std::string& b, size_t at, const std::string& t) {
    b.replace(at, t.size(), t);
}

struct TNode {
    uint16_t zone, net, node, point;
    uint8_t f20, f22, f23;
    std::string packetPw, fixPw, sysop;
    uint32_t groupsBigEndian; // first byte holds groups A..H, most significant bit first
    std::vector<unsigned> areas;
};

struct TArea {
    std::string name;
    unsigned number;
    uint8_t aka, group, storage, kind, origin;
    std::string path, description;
};

// The file as the other tosser lays it out.
struct TFastEchoLayout {
    unsigned nodeSize = 99;
    std::vector<std::array<uint16_t, 4>> akas = {{2, 5020, 100, 0}, {2, 5020, 101, 0}};
    std::vector<std::string> origins = {"First origin", "Second origin"};
    std::vector<TNode> nodes;
    std::vector<TArea> areas;
    // Hooks that damage the parts as they are built.
    std::function<void(std::string&)> editHeader, editBlocks;
    int akaCountField = -1;

    std::string Build() const {
        std::string blocks;
        auto block = [&](unsigned type, const std::string& data) {
            std::string h(6, '\0');
            Put16(h, 0, type);
            Put32(h, 2, uint32_t(data.size()));
            blocks += h + data;
        };
        block(99, std::string(10, 'x')); // a kind we pass over
        std::string a(akas.size() * 42, '\0');
        for (size_t i = 0; i < akas.size(); i++)
            for (int k = 0; k < 4; k++)
                Put16(a, i * 42 + k * 2, akas[i][k]);
        block(7, a);
        std::string o(origins.size() * 62, '\0');
        for (size_t i = 0; i < origins.size(); i++)
            PutText(o, i * 62, origins[i]);
        block(8, o);
        if (editBlocks) editBlocks(blocks);

        std::string h(4644, '\0');
        Put16(h, 6, unsigned(nodes.size()));
        Put16(h, 8, unsigned(areas.size()));
        h[3250] = char(akaCountField >= 0 ? akaCountField : int(akas.size()));
        h[3817] = char(origins.size());
        Put16(h, 4638, nodeSize);
        Put32(h, 4640, uint32_t(blocks.size()));
        if (editHeader) editHeader(h);

        std::string out = h + blocks;
        for (const TNode& n : nodes) {
            std::string r(nodeSize, '\0');
            Put16(r, 0, n.zone);
            Put16(r, 2, n.net);
            Put16(r, 4, n.node);
            Put16(r, 6, n.point);
            r[20] = char(n.f20);
            r[22] = char(n.f22);
            r[23] = char(n.f23);
            PutText(r, 27, n.packetPw);
            PutText(r, 36, n.fixPw);
            for (int i = 0; i < 4; i++)
                r[47 + i] = char((n.groupsBigEndian >> (24 - 8 * i)) & 0xFF);
            PutText(r, 59, n.sysop);
            for (unsigned bit : n.areas)
                if (95 + bit / 8 < nodeSize) r[95 + bit / 8] = char(r[95 + bit / 8] | (0x80 >> (bit % 8)));
            out += r;
        }
        for (const TArea& ar : areas) {
            std::string r(190, '\0');
            PutText(r, 0, ar.name);
            Put16(r, 54, ar.number);
            r[60] = char(ar.aka);
            r[61] = char(ar.group);
            r[62] = char((ar.kind << 4) | ar.storage);
            r[63] = char(ar.origin);
            PutText(r, 82, ar.path);
            PutText(r, 138, ar.description);
            out += r;
        }
        return out;
    }
};

TFastEchoLayout Sample() {
    TFastEchoLayout l;
    l.nodes = {
        {2, 5020, 1, 0, 0x01, 0x01, 0x08, "PKTPW", "FIXPW", "Ann Sysop", 0x7FFFFFDF, {0, 1, 6}},
        {2, 5020, 2, 0, 0x80, 0x00, 0x00, "", "", "", 0xFFFFFFFF, {0, 2}},
        {2, 5020, 3, 0, 0x00, 0x00, 0x00, "", "", "Cy", 0x00000000, {}},
    };
    l.areas = {
        {"ECHO.ONE", 0, 0, 0, 3, 0, 1, "/fe/jam/ECHO1", "Echo one"},
        {"ECHO.TWO", 1, 0, 1, 3, 0, 0, "/fe/jam/ECHO2", "Echo two"},
        {"ECHO.AKA", 2, 1, 0, 3, 0, 0, "/fe/jam/ECHO3", "Other aka"},
        {"BOARD", 3, 0, 0, 0, 0, 0, "", "Numbered board"},
        {"MYBAD", 4, 0, 0, 1, 3, 0, "/fe/msg/BAD", "Bad echo"},
        {"MYDUPES", 5, 0, 0, 1, 4, 0, "/fe/msg/DUPES", "Dupes"},
        {"GROUPTWO", 6, 0, 27, 2, 0, 0, "/fe/sq/G2", "Group two"},
        {"ODDKIND", 7, 0, 0, 3, 5, 0, "/fe/jam/ODD", "Odd kind"},
    };
    return l;
}

struct FastEchoTest : kaztest::TJobFrameTest {
    std::string Write(const std::string& bytes) {
        const std::string path = install.Path() + "/fastecho.cfg";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    int Import(const std::string& bytes) {
        chosen.push_back(Write(bytes));
        return RunAreaImportExport(*frame, 743);
    }
    TNodeOptions Node(const char* tag) {
        TNodeOptions n;
        Reg().node.GetData(n, tag);
        return n;
    }
    unsigned Count(const char* prefix, TProfile& p) {
        TStringList l(1000, 1000);
        p.GetTagList(prefix, l);
        return l.GetCount();
    }
};

TEST_F(FastEchoTest, NodesAndAreasArrive) {
    ASSERT_EQ(Import(Sample().Build()), 1);
    EXPECT_EQ(titles.at(0), "Import - FastEcho configuration file");
    EXPECT_EQ(filters.at(0), "fastecho.cfg|fastecho.cfg|");

    TNodeOptions n1 = Node("2:5020/1"), n2 = Node("2:5020/2"), n3 = Node("2:5020/3");
    EXPECT_STREQ(n1.Sysop, "Ann Sysop");
    EXPECT_STREQ(n1.name, "- Ann Sysop -");
    EXPECT_STREQ(n1.PacketPassword, "PKTPW");
    EXPECT_STREQ(n1.AreaFixPassword, "FIXPW");
    EXPECT_EQ(n1.CheckPassword, 1);
    EXPECT_STREQ(n1.writeG, "A1");
    EXPECT_EQ(n1.onHoliday, 1);
    EXPECT_EQ(n1.okRescan, 1);
    EXPECT_EQ(n1.sendStats, 0);
    EXPECT_EQ(n1.okFrom, 1);
    EXPECT_STREQ(n2.writeG, ""); // every group bit set
    EXPECT_STREQ(n2.name, "");
    EXPECT_EQ(n2.CheckPassword, 0);
    EXPECT_EQ(n2.onHoliday, 0);
    EXPECT_EQ(n2.okRescan, 0);
    EXPECT_EQ(n2.sendStats, 1);
    EXPECT_EQ(n2.okFrom, 0);
    EXPECT_EQ(strlen(n3.writeG), 32u); // every group bit clear

    // One JAM base per folder and AKA; the first area's origin line goes to the base.
    TMsgAreaOptions one = Area("ECHO.ONE"), two = Area("ECHO.TWO"), aka = Area("ECHO.AKA");
    EXPECT_STREQ(one.BaseTag, two.BaseTag);
    EXPECT_STRNE(one.BaseTag, aka.BaseTag);
    TMsgBaseOptions b1 = Base(one.BaseTag), b2 = Base(aka.BaseTag);
    EXPECT_EQ(b1.Format, 3);
    EXPECT_EQ(b1.Type, 2);
    EXPECT_STREQ(b1.BaseName, "/fe/jam");
    EXPECT_STREQ(b1.OriginAka, "2:5020/100");
    EXPECT_STREQ(b1.OriginLine, "Second origin");
    EXPECT_STREQ(b2.OriginAka, "2:5020/101");
    EXPECT_STREQ(one.name, "Echo one");
    EXPECT_STREQ(one.FileName, "ECHO1");
    EXPECT_STREQ(one.Group, "A");
    EXPECT_STREQ(two.Group, "B");
    EXPECT_STREQ(one.ImpExp, "2:5020/1 2");
    EXPECT_STREQ(two.ImpExp, "2:5020/1");
    EXPECT_STREQ(aka.ImpExp, "2:5020/2");

    // Bad echo and dupes under their own tags in local bases; numbered boards and odd kinds left out.
    TMsgAreaOptions bad = Area("BADECHO"), dupes = Area("DUPES");
    EXPECT_EQ(Base(bad.BaseTag).Type, 3);
    EXPECT_EQ(Base(bad.BaseTag).Format, 2);
    EXPECT_STREQ(bad.name, "Bad echo");
    EXPECT_STREQ(dupes.BaseTag, bad.BaseTag);
    EXPECT_STREQ(Area("GROUPTWO").Group, "2");
    EXPECT_STREQ(Area("GROUPTWO").ImpExp, "2:5020/1");
    EXPECT_EQ(Base(Area("GROUPTWO").BaseTag).Format, 4);
    EXPECT_EQ(Count(TJamProfile::MsgArea(), Reg().jam), 6u);

    TMsgAreaGroupOptions g;
    Reg().jam.GetData(g, "2");
    EXPECT_STREQ(g.name, "Group 2");
    const std::string log = Log();
    EXPECT_NE(log.find("Area 1: ECHO.ONE, Echo one"), std::string::npos);
    EXPECT_NE(log.find("Area 7: GROUPTWO, Group two"), std::string::npos);
    EXPECT_EQ(log.find("BOARD"), std::string::npos);
    EXPECT_EQ(log.find("ODDKIND"), std::string::npos);
    EXPECT_NE(log.find("6 new areas, 0 areas updated"), std::string::npos);

    // A second import changes nothing but the counts.
    const unsigned bases = Count(TJamProfile::MsgBase(), Reg().jam);
    ASSERT_EQ(Import(Sample().Build()), 1);
    EXPECT_NE(Log().find("0 new areas, 6 areas updated"), std::string::npos);
    EXPECT_EQ(Count(TJamProfile::MsgBase(), Reg().jam), bases);
    EXPECT_STREQ(Node("2:5020/1").name, "- Ann Sysop -");
}

TEST_F(FastEchoTest, DamagedFilesAreRefusedBeforeAnythingIsWritten) {
    struct TCase {
        const char* what;
        std::function<void(TFastEchoLayout&)> damage;
        std::function<std::string(std::string)> cut;
    };
    const std::vector<TCase> cases = {
        {"shorter than the header", nullptr, [](std::string b) { return b.substr(0, 4000); }},
        {"node record below 95 bytes",
         [](TFastEchoLayout& l) { l.editHeader = [](std::string& h) { Put16(h, 4638, 94); }; }, nullptr},
        {"more nodes than the file holds",
         [](TFastEchoLayout& l) { l.editHeader = [](std::string& h) { Put16(h, 6, 60000); }; }, nullptr},
        {"more areas than the file holds", nullptr, [](std::string b) { return b.substr(0, b.size() - 10); }},
        {"extension size beyond the file",
         [](TFastEchoLayout& l) { l.editHeader = [](std::string& h) { Put32(h, 4640, 0xFFFFFFF0u); }; },
         nullptr},
        {"AKA block larger than its table", [](TFastEchoLayout& l) { l.akaCountField = 1; }, nullptr},
        {"block running past the extensions",
         [](TFastEchoLayout& l) { l.editBlocks = [](std::string& b) { Put32(b, 2, 0x7FFFFFFF); }; }, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFastEchoLayout l = Sample();
        if (c.damage) c.damage(l);
        std::string bytes = l.Build();
        if (c.cut) bytes = c.cut(bytes);
        EXPECT_EQ(Import(bytes), 0);
        EXPECT_NE(Log().find("Error reading file: " + install.Path() + "/fastecho.cfg"), std::string::npos);
        EXPECT_EQ(Count(TJamProfile::MsgArea(), Reg().jam), 0u);
        EXPECT_EQ(Count(TNodeProfile::Node(), Reg().node), 0u);
    }
}

TEST_F(FastEchoTest, RecordsWithIndexesOutsideTheTablesAreSkipped) {
    TFastEchoLayout l = Sample();
    l.areas = {
        {"BADAKA", 0, 9, 0, 3, 0, 0, "/fe/jam/A", ""},
        {"BADORIGIN", 1, 0, 0, 3, 0, 20, "/fe/jam/B", ""},
        {"BADNUMBER", 32, 0, 0, 3, 0, 0, "/fe/jam/C", ""}, // bitmaps of 4 bytes hold areas 0..31
        {"GOOD", 31, 0, 0, 3, 0, 0, "/fe/jam/D", ""},
    };
    ASSERT_EQ(Import(l.Build()), 1);
    EXPECT_EQ(Count(TJamProfile::MsgArea(), Reg().jam), 1u);
    EXPECT_STREQ(Area("GOOD").BaseTag, "Echo1");
    const std::string log = Log();
    EXPECT_NE(log.find("Area 1: BADAKA: index outside"), std::string::npos);
    EXPECT_NE(log.find("Area 3: BADNUMBER: index outside"), std::string::npos);
}

TEST_F(FastEchoTest, TheReaderKeepsToTheFileOnRandomBytes) {
    // Every mutation of one byte of the header region stays within the file; the reader answers.
    const std::string good = Sample().Build();
    const std::string path = install.Path() + "/fuzz.cfg";
    for (size_t at : {6u, 7u, 8u, 9u, 3250u, 3817u, 4638u, 4639u, 4640u, 4643u, 4644u, 4646u, 4650u}) {
        for (int v : {0, 1, 0x5F, 0x80, 0xFF}) {
            std::string b = good;
            b[at] = char(v);
            std::ofstream(path, std::ios::binary) << b;
            TZazFile f(path.c_str());
            ASSERT_TRUE(f.Open(TZazFile::ReadOnly, TZazFile::DenyNone, TZazFile::OpenExisting));
            TFastEchoFile r(f);
            if (r.ReadHeader() != TFastEchoFile::Ok || r.ReadExtensions() != TFastEchoFile::Ok) continue;
            TFastEchoNode n;
            for (unsigned i = 0; i < r.GetNodeCount(); i++)
                ASSERT_EQ(r.ReadNode(i, n), TFastEchoFile::Ok) << at << " " << v;
            TFastEchoArea a;
            for (unsigned i = 0; i < r.GetAreaCount(); i++)
                ASSERT_EQ(r.ReadArea(i, a), TFastEchoFile::Ok) << at << " " << v;
        }
    }
}

} // namespace
