// Tests of the Binkley-style outbound: names, scan, file lists and busy flags.
#include "fido/binkley.h"

#include "platform/clock.h"
#include "platform/eventloop.h"
#include "prof/aka.h"
#include "prof/zaz.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/childtest.h"
#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"
#include "tools/testkit/scratch.h"
#include "util/ini.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using kaztest::ReadFile;

struct TFound {
    std::string Address;
    std::string Ext;
    int Explicit;
    auto operator<=>(const TFound&) const = default;
};

class TCollectScan : public TBinkleyScanFeedback {
public:
    std::set<TFound> Found;
    void BinkleyScanFile(const TAddress& a, const char* ext, int explicitZone) override {
        Found.insert({TAddressString(TAddressX(a)).GetString(), ext, explicitZone});
    }
};

void Touch(const fs::path& p, const std::string& text = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

void MakeOld(const fs::path& p, long age) {
    struct utimbuf t;
    t.actime = t.modtime = time(nullptr) - age;
    utime(p.c_str(), &t);
}

// The pid of a process that has ended.
pid_t DeadPid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

class BinkleyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = kaztest::MakeScratchDir("kzb");
        ASSERT_FALSE(Root.empty());
        Opt.ScanBinkley = 1;
        snprintf(Opt.BinkleyQueue, sizeof Opt.BinkleyQueue, "%s/outb", Root.c_str());
        Opt.DefBinkleyZone = 2;
    }
    void TearDown() override { kaztest::RemoveTree(Root.string()); }

    std::string Path(const TAddress& a, unsigned long bits, TBinkleyFLO& flo) {
        TPath p;
        if (!flo.GetControlFilePath(p, a, bits)) return "";
        return p.GetPath();
    }

    fs::path Root;
    TBinkleyOptions Opt;
    TCaptureLog Log;
};

TEST_F(BinkleyTest, ControlFileNamesAndFolders) {
    Opt.BinkleyDomains = 1;
    TBinkleyDomain fido{"FidoNet", 1, {1, 2, 3}};
    TBinkleyDomain other{"OthNet", 0, {21}};
    Opt.Domains = {fido, other};
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    using Q = TQueAttr;
    struct {
        TAddress Address;
        unsigned long Bits;
        const char* Tail;
    } cases[] = {
        {{2, 5020, 1}, Q::Crash | Q::Netmail, "outb/139c0001.cut"},
        {{2, 5020, 1}, Q::Immediate | Q::Netmail, "outb/139c0001.dut"},
        {{2, 5020, 1}, Q::Normal | Q::Netmail, "outb/139c0001.out"},
        {{2, 5020, 1}, Q::Hold | Q::Netmail, "outb/139c0001.hut"},
        {{2, 5020, 1}, Q::Crash | Q::File, "outb/139c0001.clo"},
        {{2, 5020, 1}, Q::Immediate | Q::File, "outb/139c0001.dlo"},
        {{2, 5020, 1}, Q::Normal | Q::File, "outb/139c0001.flo"},
        {{2, 5020, 1}, Q::Hold | Q::File, "outb/139c0001.hlo"},
        {{2, 5020, 1}, 0, "outb/139c0001.bsy"},
        {{2, 5020, 1, 7}, Q::Normal | Q::File, "outb/139c0001.pnt/00000007.flo"},
        {{2, 5020, 1, 0xabcd}, 0, "outb/139c0001.pnt/0000abcd.bsy"},
        {{3, 0xABC, 0xDEF}, Q::Normal | Q::Netmail, "outb.003/0abc0def.out"},
        {{2, 1, 2}, TBinkleyFLO::ZoneExt | Q::Hold | Q::File, "outb.002/00010002.hlo"},
        {{2, 1, 2}, TBinkleyFLO::ZoneExt, "outb.002/00010002.bsy"},
        {{0x1234, 1, 2}, Q::Normal | Q::File, "outb.fff/00010002.flo"},
        {{21, 3, 4}, Q::Crash | Q::Netmail, "othnet.015/00030004.cut"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Path(c.Address, c.Bits, flo), (Root / c.Tail).string()) << c.Tail;
    TPath p;
    EXPECT_FALSE(flo.GetControlFilePath(p, {2, 1, 2}, Q::Request));
}

TEST_F(BinkleyTest, SettingsFromTheProfiles) {
    // The profiles read from this test's folder; the home of the other tests comes back after it.
    std::string home = getenv("KAZORIN_HOME") ? getenv("KAZORIN_HOME") : "";
    setenv("KAZORIN_HOME", Root.c_str(), 1);
    struct TRestore {
        std::string Home;
        ~TRestore() { Home.empty() ? unsetenv("KAZORIN_HOME") : setenv("KAZORIN_HOME", Home.c_str(), 1); }
    } restore{home};
    Touch(Root / "ini/zaz.ini", "[System]\r\nMainAddress=2:5020/1\r\n[Domain]\r\nfidonet=FidoNet\r\n"
                                "othnet=Other\r\n[Domainfidonet]\r\nZones=1 2 3\r\nPrimaryDomain=1\r\n"
                                "[Domainothnet]\r\nZones=21,22\r\n");
    TProfileFullPath dir((Root / "ini").c_str());
    TMailerProfile profile(dir);
    TAkaList akas(Log, profile);
    TOutboundSetOptions outbound{};
    // Built before the settings are read, as its owners do; each Initialize takes them as they are.
    TBinkleyFLO flo(Log, outbound, akas);
    EXPECT_FALSE(flo.Initialize());
    akas.ReadAkas();
    outbound.ScanBinkley = 1;
    snprintf(outbound.BinkleyQueue, sizeof outbound.BinkleyQueue, "%s/outb", Root.c_str());
    outbound.DefBinkleyZone = 2;
    outbound.BinkleyDomains = 1;
    ASSERT_TRUE(flo.Initialize());
    unsigned long bits = TQueAttr::Normal | TQueAttr::Netmail;
    EXPECT_EQ(Path({22, 1, 2}, bits, flo), (Root / "othnet.016/00010002.out").string());
    EXPECT_EQ(Path({3, 1, 2}, bits, flo), (Root / "outb.003/00010002.out").string());
    EXPECT_EQ(Path({2, 1, 2}, bits, flo), (Root / "outb/00010002.out").string());
    outbound.DefBinkleyZone = 3;
    outbound.BinkleyDomains = 0;
    ASSERT_TRUE(flo.Initialize());
    EXPECT_EQ(Path({22, 1, 2}, bits, flo), (Root / "outb.016/00010002.out").string());
    EXPECT_EQ(Path({3, 1, 2}, bits, flo), (Root / "outb/00010002.out").string());
}

TEST(BinkleyAttr, ExtensionsAndBits) {
    using Q = TQueAttr;
    EXPECT_STREQ(TBinkleyFLO::GetControlFileExt(Q::Netmail), "cut");
    EXPECT_STREQ(TBinkleyFLO::GetControlFileExt(0x1300), "out");
    EXPECT_STREQ(TBinkleyFLO::GetControlFileExt(Q::File | Q::Hold), "hlo");
    EXPECT_EQ(TBinkleyFLO::GetControlFileExt(Q::Crash), nullptr);
    const char* exts[] = {"cut", "dut", "out", "hut", "clo", "dlo", "flo", "hlo"};
    for (const char* e : exts) {
        unsigned long bits = TBinkleyFLO::GetControlFileAttr(e);
        EXPECT_TRUE(bits & Q::Binkley) << e;
        EXPECT_STREQ(TBinkleyFLO::GetControlFileExt(bits), e);
    }
    EXPECT_EQ(TBinkleyFLO::GetControlFileAttr("FLO"), 0u);
    EXPECT_EQ(TBinkleyFLO::GetControlFileAttr("bsy"), 0u);
    EXPECT_EQ(TBinkleyFLO::GetControlFileAttr("flow"), 0u);
}

TEST_F(BinkleyTest, BadOutboundNamesAreRefused) {
    const char* bad[] = {"/", "outb", "C:\\MAIL\\OUTB", ""};
    for (const char* b : bad) {
        snprintf(Opt.BinkleyQueue, sizeof Opt.BinkleyQueue, "%s", b);
        TBinkleyFLO flo(Log, Opt);
        EXPECT_FALSE(flo.Initialize()) << b;
        EXPECT_TRUE(Log.Has(std::string("Bad Binkley outbound name: ") + b)) << b;
    }
    Opt.ScanBinkley = 0;
    TBinkleyFLO off(Log, Opt);
    EXPECT_FALSE(off.Initialize());
    TBinkleyFlag flags(off, Log);
    EXPECT_TRUE(flags.TestAndSetFlag({2, 1, 1}));
    EXPECT_FALSE(off.WriteFLO({2, 1, 1}, "/tmp/x", TQueAttr::File));
}

TEST_F(BinkleyTest, ScanReportsEveryFileWithItsAddress) {
    Touch(Root / "outb/139c0001.flo");
    Touch(Root / "outb/139C0001.CUT");
    Touch(Root / "outb/139c0001.pnt/00000007.hlo");
    Touch(Root / "outb/139c0001.pnt/00010007.hlo"); // not a point name
    Touch(Root / "outb/139c0001");                  // no extension
    Touch(Root / "outb/readme.txt");
    Touch(Root / "outb/139c00011.flo");
    Touch(Root / "outb/139c0002.flow");
    Touch(Root / "outb.002/00010002.bsy");
    Touch(Root / "outb.003/00010003.out");
    Touch(Root / "outb.03/00010004.out");  // two-letter zone
    Touch(Root / "outb.0x3/00010005.out"); // not hex
    Touch(Root / "other.004/00010006.out");
    fs::create_directories(Root / "outb/0001000a.xyz"); // a folder that is not a point folder
    Touch(Root / "outb/0001000a.xyz/00000001.out");
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    TCollectScan scan;
    flo.BinkleyScan(&scan);
    std::set<TFound> want = {
        {"2:5020/1", "flo", 0}, {"2:5020/1", "cut", 0}, {"2:5020/1.7", "hlo", 0},
        {"2:5020/1", "", 0},    {"2:1/2", "bsy", 1},    {"3:1/3", "out", 0},
    };
    EXPECT_EQ(scan.Found, want);
}

// The listing's entry types stand for a lookup of each entry: a link is taken for what it leads
// to, a dangling one is no file, and each file is reported with the path it was found under.
TEST_F(BinkleyTest, LinksAreTakenForWhatTheyLeadToAndEachFileForItsPath) {
    Touch(Root / "elsewhere/list.flo");
    fs::create_directories(Root / "elsewhere/points");
    Touch(Root / "elsewhere/points/00000009.hlo");
    Touch(Root / "outb/139c0001.out");
    fs::create_directories(Root / "outb");
    fs::create_symlink(Root / "elsewhere/list.flo", Root / "outb/139c0002.flo");
    fs::create_symlink(Root / "elsewhere/gone.flo", Root / "outb/139c0003.flo");
    fs::create_symlink(Root / "elsewhere/points", Root / "outb/139c0004.pnt");
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    struct TPaths : TBinkleyScanFeedback {
        explicit TPaths(TBinkleyFLO& flo) : flo(flo) {}
        void BinkleyScanFile(const TAddress& a, const char* ext, int) override {
            found[TAddressString(TAddressX(a)).GetString() + std::string(".") + ext] = flo.GetFoundPath();
        }
        TBinkleyFLO& flo;
        std::map<std::string, std::string> found;
    } scan(flo);
    flo.BinkleyScan(&scan);
    const std::string outb = (Root / "outb").string();
    const std::map<std::string, std::string> want = {
        {"2:5020/1.out", outb + "/139c0001.out"},
        {"2:5020/2.flo", outb + "/139c0002.flo"},
        {"2:5020/4.9.hlo", outb + "/139c0004.pnt/00000009.hlo"},
    };
    EXPECT_EQ(scan.found, want);
    EXPECT_EQ(flo.GetFoundPath(), "") << "no file is being reported after the scan";
}

TEST_F(BinkleyTest, DomainFoldersAndTheMissingDefaultZone) {
    Opt.BinkleyDomains = 1;
    Opt.Domains = {TBinkleyDomain{"othnet", 0, {21}}, TBinkleyDomain{"fidonet", 1, {2}}};
    Touch(Root / "OthNet.015/00030004.cut");
    Touch(Root / "othnet/00030005.cut"); // a domain folder needs its zone
    Touch(Root / "fidonet.002/00030006.cut");
    Touch(Root / "outb/00030007.cut");
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    TCollectScan scan;
    flo.BinkleyScan(&scan);
    std::set<TFound> want = {{"21:3/4", "cut", 0}, {"2:3/7", "cut", 0}};
    EXPECT_EQ(scan.Found, want);

    Opt.DefBinkleyZone = 0;
    TBinkleyFLO noZone(Log, Opt);
    ASSERT_TRUE(noZone.Initialize());
    TCollectScan none;
    noZone.BinkleyScan(&none);
    EXPECT_EQ(none.Found, (std::set<TFound>{{"21:3/4", "cut", 0}}));
    EXPECT_TRUE(Log.Has("'Default Binkley zone' not defined"));
}

TEST_F(BinkleyTest, FileListLines) {
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    TAddress a(2, 5020, 1, 7);
    unsigned long file = TQueAttr::File | TQueAttr::Normal;
    Touch(Root / "Mail/Packet.PKT");
    ASSERT_TRUE(flo.WriteFLO(a, (Root / "mail/packet.pkt").c_str(), file));
    ASSERT_TRUE(flo.WriteFLO(a, "/var/tmp/b.zip", file | TBinkleyFLO::DeleteAfter));
    ASSERT_TRUE(flo.WriteFLO(a, "/var/tmp/c.zip", file | TBinkleyFLO::TruncateAfter));
    // A plain entry is the path alone, found in the case it has on disk.
    EXPECT_EQ(ReadFile(Root / "outb/139c0001.pnt/00000007.flo"),
              (Root / "Mail/Packet.PKT").string() + "\n^/var/tmp/b.zip\n#/var/tmp/c.zip\n");
    EXPECT_FALSE(fs::exists(Root / "outb/139c0001.pnt/00000007.bsy"));

    EXPECT_FALSE(flo.WriteFLO(a, "/tmp/a\n^/etc/passwd", file));
    EXPECT_TRUE(Log.Has("Bad file name for FLO file: /tmp/a\\x0A^/etc/passwd"));
    EXPECT_FALSE(flo.WriteFLO(a, "C:\\x.pkt", file));
    // A relative name means nothing to a mailer and could pass for a mark ("^" deletes).
    EXPECT_FALSE(flo.WriteFLO(a, "^x.pkt", file));
    EXPECT_FALSE(flo.WriteFLO(a, "mail\\x.pkt", file));
    // A folder, or a path that climbs out of the folder it seems to name, is no file to send.
    fs::create_directories(Root / "mail/sub");
    for (const std::string& bad :
         {std::string("/"), std::string("/tmp/."), (Root / "mail").string(), (Root / "mail/sub/").string(),
          (Root / "mail/sub/../../x.pkt").string(), std::string("/var/tmp/../../etc/passwd"),
          std::string("/var/./tmp/b.zip")}) {
        Log.Clear();
        EXPECT_FALSE(flo.WriteFLO(a, bad.c_str(), file | TBinkleyFLO::DeleteAfter)) << bad;
        EXPECT_TRUE(Log.Has("Bad file name for FLO file")) << bad;
    }
    EXPECT_EQ(ReadFile(Root / "outb/139c0001.pnt/00000007.flo"),
              (Root / "Mail/Packet.PKT").string() + "\n^/var/tmp/b.zip\n#/var/tmp/c.zip\n");
}

TEST_F(BinkleyTest, OutboundUnderALongFolder) {
    // Folders under a home reach far: a parent of 200 bytes and more serves.
    const long pad = 235 - long(Root.string().size()) - 1;
    if (pad < 1) GTEST_SKIP() << "scratch root too deep for this case";
    const fs::path parent = Root / std::string(size_t(pad), 'd');
    snprintf(Opt.BinkleyQueue, sizeof Opt.BinkleyQueue, "%s/outb", parent.c_str());
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize()) << Log.lines[0];
    EXPECT_EQ(std::string(flo.GetParentDir()), parent.string() + "/");
    unsigned long file = TQueAttr::File | TQueAttr::Normal;
    ASSERT_TRUE(flo.WriteFLO({2, 5020, 1}, "/tmp/x.pkt", file));
    EXPECT_EQ(ReadFile(parent / "outb/139c0001.flo"), "/tmp/x.pkt\n");
    // A file list whose name would pass 255 bytes is refused by name, not cut.
    EXPECT_FALSE(flo.WriteFLO({2, 5020, 1, 7}, "/tmp/x.pkt", file));
    EXPECT_TRUE(Log.Has("FLO file name of 2:5020/1.7 longer than 255 bytes: "));
}

TEST_F(BinkleyTest, FileListWaitsForTheNodesBusyFlag) {
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    TAddress a(2, 1, 2);
    unsigned long file = TQueAttr::File | TQueAttr::Crash;
    // Another running program (our parent) serves the node.
    Touch(Root / "outb/00010002.bsy", std::to_string(getppid()) + "\n");
    EXPECT_FALSE(flo.WriteFLO(a, "/tmp/x.pkt", file));
    EXPECT_TRUE(Log.Has("Node busy, cannot write FLO file"));
    EXPECT_FALSE(fs::exists(Root / "outb/00010002.clo"));
    EXPECT_EQ(ReadFile(Root / "outb/00010002.bsy"), std::to_string(getppid()) + "\n");
    // Our own flag does not stand in our way, and stays.
    fs::remove(Root / "outb/00010002.bsy");
    TBinkleyFlag flags(flo, Log);
    ASSERT_TRUE(flags.TestAndSetFlag(a));
    EXPECT_TRUE(flo.WriteFLO(a, "/tmp/x.pkt", file));
    EXPECT_EQ(ReadFile(Root / "outb/00010002.clo"), "/tmp/x.pkt\n");
    EXPECT_TRUE(fs::exists(Root / "outb/00010002.bsy"));
}

TEST_F(BinkleyTest, BusyFlagsExcludeEachOther) {
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    TAddress a(2, 5020, 1);
    fs::path bsy = Root / "outb/139c0001.bsy";
    {
        TBinkleyFlag first(flo, Log);
        TBinkleyFlag second(flo, Log);
        ASSERT_TRUE(first.TestAndSetFlag(a));
        EXPECT_TRUE(first.TestAndSetFlag(a)); // held already
        EXPECT_EQ(ReadFile(bsy), std::to_string(getpid()) + "\n");
        EXPECT_FALSE(second.TestAndSetFlag(a));
        EXPECT_TRUE(Log.Has("Cannot create 'busy' file: 2:5020/1 (" + bsy.string() + ")"));
        EXPECT_TRUE(fs::exists(bsy));
        // A flag in another case is the same flag.
        fs::rename(bsy, Root / "outb/139C0001.BSY");
        EXPECT_FALSE(second.TestAndSetFlag(a));
        fs::rename(Root / "outb/139C0001.BSY", bsy);
        first.ClearAllFlags();
        EXPECT_FALSE(fs::exists(bsy));
        EXPECT_TRUE(second.TestAndSetFlag(a));
    }
    EXPECT_FALSE(fs::exists(bsy)); // the destructor clears

    // A flag that another program has taken over meanwhile is not ours to delete.
    TBinkleyFlag holder(flo, Log);
    ASSERT_TRUE(holder.TestAndSetFlag(a));
    Touch(bsy, std::to_string(getppid()) + "\n");
    holder.ClearAllFlags();
    EXPECT_TRUE(fs::exists(bsy));
}

// Every bundle waiting for a busy node tries its flag at every toss: the error is said once for
// the node, and again only after its flag has been taken and lost once more.
TEST_F(BinkleyTest, ABusyNodeIsReportedOnceUntilItsFlagIsTaken) {
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    const TAddress a(2, 5020, 7), b(2, 5020, 8);
    const fs::path bsyA = Root / "outb/139c0007.bsy", bsyB = Root / "outb/139c0008.bsy";
    // Another running program (our parent) serves both nodes.
    Touch(bsyA, std::to_string(getppid()) + "\n");
    Touch(bsyB, std::to_string(getppid()) + "\n");
    auto lines = [&](const char* node) {
        int n = 0;
        for (const std::string& l : Log.lines)
            if (l.find(std::string("Cannot create 'busy' file: ") + node + " (") != std::string::npos) n++;
        return n;
    };
    for (int bundle = 0; bundle < 4; bundle++) {
        TBinkleyFlag flags(flo, Log);
        EXPECT_FALSE(flags.TestAndSetFlag(a));
        EXPECT_FALSE(flags.TestAndSetFlag(b));
    }
    EXPECT_EQ(lines("2:5020/7"), 1);
    EXPECT_EQ(lines("2:5020/8"), 1);
    // Node a's flag is free and taken; busy again later, that is news again.
    fs::remove(bsyA);
    {
        TBinkleyFlag flags(flo, Log);
        EXPECT_TRUE(flags.TestAndSetFlag(a));
    }
    Touch(bsyA, std::to_string(getppid()) + "\n");
    for (int bundle = 0; bundle < 2; bundle++) {
        TBinkleyFlag flags(flo, Log);
        EXPECT_FALSE(flags.TestAndSetFlag(a));
        EXPECT_FALSE(flags.TestAndSetFlag(b));
    }
    EXPECT_EQ(lines("2:5020/7"), 2);
    EXPECT_EQ(lines("2:5020/8"), 1);
}

TEST_F(BinkleyTest, FlagsOfProgramsThatEndedOrLeftThemAreTakenOver) {
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    const std::string mine = std::to_string(getpid()) + "\n";
    struct {
        std::string Text;
        long Age;
        bool TakenOver;
    } cases[] = {
        {std::to_string(DeadPid()) + "\n", 0, true},       // its program ended
        {std::to_string(getppid()) + "\n", 0, false},      // running, touched lately
        {std::to_string(getppid()) + "\n", 16 * 60, true}, // not touched for longer than the stale age
        {"", 0, false},                                    // no pid, maybe being written by another
        {"", 16 * 60, true},                               // no pid, left over
    };
    const TAddress a(2, 1, 2);
    const fs::path bsy = Root / "outb/00010002.bsy";
    for (const auto& c : cases) {
        SCOPED_TRACE("flag '" + c.Text + "' aged " + std::to_string(c.Age));
        // Taken by the holder of a session.
        Touch(bsy, c.Text);
        if (c.Age) MakeOld(bsy, c.Age);
        {
            TBinkleyFlag flags(flo, Log);
            EXPECT_EQ(flags.TestAndSetFlag(a), c.TakenOver);
            EXPECT_EQ(ReadFile(bsy), c.TakenOver ? mine : c.Text);
        }
        // Taken for the time of writing a file list.
        fs::remove(bsy);
        Touch(bsy, c.Text);
        if (c.Age) MakeOld(bsy, c.Age);
        EXPECT_EQ(flo.WriteFLO(a, "/tmp/x.pkt", TQueAttr::File | TQueAttr::Crash), c.TakenOver);
        EXPECT_EQ(fs::exists(bsy), !c.TakenOver);
        fs::remove(bsy);
        fs::remove(Root / "outb/00010002.clo");
    }
    // What claimers killed before linking their flag left is cleared by the next claim.
    Touch(Root / "outb/00010002.bsy.Ab12Cd", std::to_string(DeadPid()) + "\n");
    Touch(Root / "outb/00010002.bsy.Xy34Zw", std::to_string(getppid()) + "\n"); // still claiming
    Touch(Root / "outb/00010002.bsy.Qq56Rr", "");
    MakeOld(Root / "outb/00010002.bsy.Qq56Rr", 120);
    {
        TBinkleyFlag flags(flo, Log);
        ASSERT_TRUE(flags.TestAndSetFlag(a));
    }
    EXPECT_FALSE(fs::exists(Root / "outb/00010002.bsy.Ab12Cd"));
    EXPECT_FALSE(fs::exists(Root / "outb/00010002.bsy.Qq56Rr"));
    EXPECT_TRUE(fs::exists(Root / "outb/00010002.bsy.Xy34Zw"));
    fs::remove(Root / "outb/00010002.bsy.Xy34Zw");
    // Claiming leaves nothing but the flag behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Root / "outb"))
        names.push_back(e.path().filename().string());
    EXPECT_TRUE(names.empty()) << names[0];
}

TEST_F(BinkleyTest, HeldFlagsAreTouchedEveryMinute) {
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    const TAddress a(2, 1, 2);
    const fs::path bsy = Root / "outb/00010002.bsy";
    kazplat::ResetEventLoop();
    kazplat::EnableVirtualClock(1000000);
    {
        TTimerServer server(nullptr);
        TBinkleyFlag flags(flo, Log);
        ASSERT_TRUE(flags.TestAndSetFlag(a));
        MakeOld(bsy, 10 * 60);
        EXPECT_TRUE(flo.IsBusyFileStale(bsy.c_str()) == false); // ours
        kazplat::RunUntil([] { return false; }, GetTickCount() + 61 * 1000);
        struct stat st;
        ASSERT_EQ(stat(bsy.c_str(), &st), 0);
        EXPECT_LT(time(nullptr) - st.st_mtime, 60);
        // Another program's flag is not ours to touch.
        Touch(bsy, std::to_string(getppid()) + "\n");
        MakeOld(bsy, 10 * 60);
        flags.TouchFlags();
        ASSERT_EQ(stat(bsy.c_str(), &st), 0);
        EXPECT_GE(time(nullptr) - st.st_mtime, 10 * 60 - 5);
    }
    kazplat::ResetEventLoop();
    kazplat::DisableVirtualClock();
}

// Started by KilledWhileTakingAFlagLeavesNoEmptyFlag: takes one flag and ends without clearing it.
TEST(BinkleyChild, TakesOneFlag) {
    if (!kaztest::IsChildTest("KAZ_BINKLEY_CHILD")) GTEST_SKIP() << "started by KilledWhileTakingAFlag";
    TCaptureLog log;
    TBinkleyOptions opt;
    opt.ScanBinkley = 1;
    snprintf(opt.BinkleyQueue, sizeof opt.BinkleyQueue, "%s", getenv("KAZ_BINKLEY_OUTB"));
    opt.DefBinkleyZone = 2;
    TBinkleyFLO flo(log, opt);
    ASSERT_TRUE(flo.Initialize());
    TBinkleyFlag* flags = new TBinkleyFlag(flo, log); // never cleared, as in a crash
    ASSERT_TRUE(flags->TestAndSetFlag(TAddress(2, 1, 2)));
    _exit(0);
}

TEST_F(BinkleyTest, KilledWhileTakingAFlagLeavesNoEmptyFlag) {
    if (!kaztest::HaveProgram("strace")) GTEST_SKIP() << "strace is not installed (Debian package strace)";
    if (kaztest::RunPeer({"strace", "-qq", "-o", "/dev/null", "true"}, 30) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const fs::path bsy = Root / "outb/00010002.bsy";
    fs::create_directories(Root / "outb");
    setenv("KAZ_BINKLEY_CHILD", "1", 1);
    setenv("KAZ_BINKLEY_OUTB", (Root / "outb").c_str(), 1);
    // Killed at its first write to the flag's name, if it writes there at all.
    kaztest::RunPeer({"strace", "-f", "-qq", "-o", "/dev/null", "-P", bsy.string(), "-e",
                      "inject=write:signal=SIGKILL:when=1", self, "--gtest_filter=BinkleyChild.TakesOneFlag"},
                     120, (Root / "child.out").string());
    unsetenv("KAZ_BINKLEY_CHILD");
    unsetenv("KAZ_BINKLEY_OUTB");
    ASSERT_TRUE(fs::exists(bsy)) << ReadFile(Root / "child.out");
    EXPECT_GT(TBinkleyFLO::ReadBusyPid(bsy.c_str()), 0) << "a flag that names no holder";
    // Its holder has ended: the next program takes the flag over at once.
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    TBinkleyFlag flags(flo, Log);
    EXPECT_TRUE(flags.TestAndSetFlag(TAddress(2, 1, 2)));
}

TEST_F(BinkleyTest, ClearBusyFlagsKeepsThoseOfRunningPrograms) {
    struct {
        const char* File;
        std::string Text;
        long Age;
        bool Removed;
    } cases[] = {
        {"outb/00010001.bsy", std::to_string(getpid()) + "\n", 0, true},            // ours
        {"outb/00010002.bsy", std::to_string(DeadPid()) + "\n", 0, true},           // its program ended
        {"outb/00010003.bsy", "    " + std::to_string(getppid()) + "\n", 0, false}, // running
        {"outb/00010004.bsy", "", 0, false},                                        // no pid, fresh
        {"outb/00010005.bsy", "", 13 * 3600, true},                                 // no pid, left over
        {"outb/00010006.bsy", std::to_string(getppid()), 13 * 3600, true},          // too old to trust
        {"outb.002/00010007.bsy", std::to_string(DeadPid()), 0, true},              // explicit zone folder
        {"outb/00010008.pnt/00000009.bsy", std::to_string(DeadPid()), 0, true},
    };
    for (const auto& c : cases) {
        Touch(Root / c.File, c.Text);
        if (c.Age) MakeOld(Root / c.File, c.Age);
    }
    Touch(Root / "outb/00010001.flo");
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    flo.ClearBusyFlags();
    EXPECT_TRUE(Log.Has("Cleaning Binkley *.bsy files"));
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(Root / c.File), !c.Removed) << c.File;
    EXPECT_TRUE(fs::exists(Root / "outb/00010001.flo"));
    EXPECT_TRUE(Log.Has("Removed *.bsy file: 2:1/7, " + (Root / "outb.002/00010007.bsy").string()));
    EXPECT_TRUE(Log.Has("Kept *.bsy file of a running program: 2:1/3, "));
}

TEST_F(BinkleyTest, ClearBusyFlagsInADomainFolderThatListsAnotherZone) {
    // The flag's address leads to another folder: nothing there to remove, and nothing to report.
    Opt.BinkleyDomains = 1;
    Opt.Domains = {TBinkleyDomain{"othnet", 0, {21}}};
    Touch(Root / "othnet.016/00010002.bsy", std::to_string(DeadPid()));
    TBinkleyFLO flo(Log, Opt);
    ASSERT_TRUE(flo.Initialize());
    flo.ClearBusyFlags();
    EXPECT_TRUE(fs::exists(Root / "othnet.016/00010002.bsy"));
    EXPECT_FALSE(Log.Has("Kept *.bsy file"));
}

} // namespace
