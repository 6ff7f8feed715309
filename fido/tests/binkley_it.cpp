// The Binkley-style outbound against independent programs: an outbound written by crashmail, ours
// listed by crashlistout and sent by ifcico, and busy flags shared with another process and ifcico.
#include "fido/binkley.h"

#include "tools/testkit/capturelog.h"
#include "tools/testkit/files.h"
#include "tools/testkit/freeport.h"
#include "tools/testkit/peer.h"
#include "tools/testkit/scratch.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const Ifcico = "/usr/lib/ifmail/ifcico";
const char* const Ifindex = "/usr/lib/ifmail/ifindex";

using kaztest::ReadFile;

void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct TFound {
    std::string Address;
    std::string Ext;
    auto operator<=>(const TFound&) const = default;
};

// The control files of a scan (mail packets and file lists), as the engine would queue them.
class TControlFiles : public TBinkleyScanFeedback {
public:
    std::set<TFound> Found;
    void BinkleyScanFile(const TAddress& a, const char* ext, int) override {
        if (TBinkleyFLO::GetControlFileAttr(ext))
            Found.insert({TAddressString(TAddressX(a)).GetString(), ext});
    }
};

class BinkleyPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        T = kaztest::MakeShortScratchDir("kzp"); // the peers keep paths in short fields
        ASSERT_FALSE(T.empty());
    }
    void TearDown() override { kaztest::RemoveTree(T.string()); }

    TBinkleyOptions Options(const fs::path& outbound) {
        TBinkleyOptions o;
        o.ScanBinkley = 1;
        snprintf(o.BinkleyQueue, sizeof o.BinkleyQueue, "%s", outbound.c_str());
        o.DefBinkleyZone = 2;
        return o;
    }

    // An ifcico system under T/<name> with a nodelist of 2:999/1 and 2:999/2.
    void MakeIfcico(const std::string& name, const char* address, const char* peer) {
        fs::path d = T / name;
        for (const char* sub : {"log", "inb", "outb", "pub", "nl"})
            fs::create_directories(d / sub);
        std::ostringstream c;
        c << "logfile " << (d / "log/iflog").string() << "\nerrfile " << (d / "log/iferr").string()
          << "\ndebugfile " << (d / "log/ifdebug").string() << "\naddress " << address << "\ninbound "
          << (d / "inb").string() << "\nlistinbound " << (d / "inb").string() << "\nprotinbound "
          << (d / "inb").string() << "\noutbound " << (d / "outb").string() << "\npublic "
          << (d / "pub").string() << "\npassword " << peer
          << " SECRET\noptions NoTcp NoHydra NoJanus\nnodelist " << (d / "nl/nodelist").string()
          << "\nName Test\nSysOp Tester\nLocation Loopback\nPhone 00-0-000\nSpeed 9600\nFlags XA,CM\n";
        Write(d / "config", c.str());
        Write(d / "nl/nodelist", "Zone,2,Test_Zone,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                 "Host,999,Test_Net,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                 ",1,Node_1,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                 ",2,Node_2,Loopback,Tester,00-0-000,9600,CM,XA\r\n");
        ASSERT_EQ(kaztest::RunPeer({Ifindex, "-I", (d / "config").string()}, 30, T / "ifindex.out"), 0);
    }

    fs::path T;
    TCaptureLog Log;
};

// A stored message of the kind crashmail's netmail scan exports.
void WriteMsg(const fs::path& file, uint16_t destNode, uint16_t attr, const std::string& subject,
              const std::string& body) {
    std::string h(190, '\0');
    auto text = [&](size_t at, size_t size, const std::string& s) {
        h.replace(at, std::min(s.size(), size - 1), s.substr(0, size - 1));
    };
    auto word = [&](size_t at, uint16_t v) {
        h[at] = char(v & 0xff);
        h[at + 1] = char(v >> 8);
    };
    text(0, 36, "Alice");
    text(36, 36, "Bob");
    text(72, 72, subject);
    text(144, 20, "21 Dec 26  14:20:20");
    word(166, destNode);
    word(168, 2);   // orig node
    word(172, 999); // orig net
    word(174, 999); // dest net
    word(176, 2);   // dest zone
    word(178, 2);   // orig zone
    word(186, attr);
    std::string kludges = "\x01INTL 2:999/" + std::to_string(destNode) + " 2:999/2\r";
    Write(file, h + kludges + body + std::string(1, '\0'));
}

TEST_F(BinkleyPeerTest, ScanOfCrashmailsOutboundFindsExactlyItsMailAndFiles) {
    if (!kaztest::HaveProgram("crashmail") || !kaztest::HaveProgram("crashwrite"))
        GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
    for (const char* sub : {"log", "inb", "outb", "tmp", "msg"})
        fs::create_directories(T / sub);
    std::string t = T.string();
    std::ostringstream c;
    c << "SYSOP \"Crash Tester\"\nLOGFILE \"" << t << "/log/crashmail.log\"\nLOGLEVEL 5\nSTATSFILE \"" << t
      << "/log/stats\"\nDUPEFILE \"" << t << "/log/dupes\" 200\nDUPEMODE BAD\nLOOPMODE LOG\nDEFAULTZONE 2\n"
      << "INBOUND \"" << t << "/inb\"\nOUTBOUND \"" << t << "/outb\"\nPACKETDIR \"" << t
      << "/outb\"\nTEMPDIR \"" << t << "/tmp\"\nCREATEPKTDIR \"" << t
      << "/tmp\"\nFORCEINTL\nIMPORTSEENBY\nAKA 2:999/2\nDOMAIN \"fidonet\"\n"
      << "NODE 2:999/1 \"\" \"SECRET\"\nFILEATTACH \"2:999/1\"\nNODE 2:999/3 \"\" \"\"\nNODE 3:50/7 \"\" "
         "\"\"\n"
      << "NODE 2:999/3.4 \"\" \"\"\nNODE 2:999/5 \"\" \"\"\nROUTE \"*:*/*.*\" \"*:*/*.0\" 2:999/2\n"
      << "MSG_HIGHWATER\nNETMAIL \"NETMAIL\" 2:999/2 MSG \"" << t
      << "/msg/NETMAIL\"\nAREA \"BAD\" 2:999/2 MSG \"" << t << "/msg/BAD\"\nAREA \"TEST.ECHO\" 2:999/2 MSG \""
      << t << "/msg/TESTECHO\"\n"
      << "EXPORT 2:999/1 2:999/3 3:50/7 2:999/3.4\n";
    Write(T / "crashmail.prefs", c.str());
    Write(T / "text.txt", "hello\n");
    Write(T / "attach.bin", "attached file\n");
    fs::path out = T / "crashmail.out";
    // Echomail for three links, one of them a point and one in another zone.
    ASSERT_EQ(kaztest::RunPeer(
                  {"crashwrite", "DIR",    t + "/inb", "FROMNAME", "Alice",         "FROMADDR", "2:999/1",
                   "TONAME",     "All",    "TOADDR",   "2:999/2",  "SUBJECT",       "s",        "AREA",
                   "TEST.ECHO",  "ORIGIN", "o",        "TEXT",     t + "/text.txt", "PASSWORD", "SECRET"},
                  90, out),
              0);
    ASSERT_EQ(kaztest::RunPeer({"crashmail", "SETTINGS", t + "/crashmail.prefs", "TOSS"}, 90, out), 0)
        << ReadFile(out);
    // Netmail in every flavour crashmail writes, and a file attach.
    fs::path net = T / "msg/NETMAIL";
    WriteMsg(net / "2.msg", 3, 0x0100 | 0x0002, "crash", "hi\r");
    WriteMsg(net / "3.msg", 1, 0x0100 | 0x0200, "hold", "hi\r");
    WriteMsg(net / "4.msg", 5, 0x0100, "normal", "hi\r");
    WriteMsg(net / "5.msg", 1, 0x0100 | 0x0010, (T / "attach.bin").string(), "hi\r");
    ASSERT_EQ(kaztest::RunPeer({"crashmail", "SETTINGS", t + "/crashmail.prefs", "SCAN"}, 90, out), 0)
        << ReadFile(out);

    TBinkleyFLO flo(Log, Options(T / "outb"));
    ASSERT_TRUE(flo.Initialize());
    TControlFiles scan;
    flo.BinkleyScan(&scan);
    std::set<TFound> want = {
        {"2:999/3", "flo"}, {"2:999/3.4", "flo"}, {"3:50/7", "flo"},  {"2:999/3", "cut"},
        {"2:999/1", "hut"}, {"2:999/5", "out"},   {"2:999/1", "dut"}, {"2:999/1", "dlo"},
    };
    EXPECT_EQ(scan.Found, want) << ReadFile(out);
    // Every file the lists name is there to be sent.
    int entries = 0;
    for (const TFound& f : scan.Found) {
        if (f.Ext.back() != 'o') continue;
        TAddressX a;
        a.ParseAddress(f.Address.c_str());
        TPath p;
        ASSERT_TRUE(flo.GetControlFilePath(p, a, TBinkleyFLO::GetControlFileAttr(f.Ext.c_str())));
        std::istringstream lines(ReadFile(p.GetPath()));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && (line[0] == '^' || line[0] == '#' || line[0] == '~')) line.erase(0, 1);
            EXPECT_TRUE(fs::exists(line)) << p.GetPath() << ": " << line;
            ++entries;
        }
    }
    EXPECT_EQ(entries, 4);
}

TEST_F(BinkleyPeerTest, CrashlistoutListsOurOutbound) {
    if (!kaztest::HaveProgram("crashlistout"))
        GTEST_SKIP() << "crashlistout is not installed (Debian package crashmail)";
    TBinkleyFLO flo(Log, Options(T / "outb"));
    ASSERT_TRUE(flo.Initialize());
    unsigned long crash = TQueAttr::File | TQueAttr::Crash;
    std::vector<fs::path> files = {T / "files/a.zip", T / "files/b.pkt", T / "files/c.tic",
                                   T / "files/d.txt"};
    for (const fs::path& f : files)
        Write(f, std::string(2000, 'x'));
    ASSERT_TRUE(flo.WriteFLO({2, 999, 1}, files[0].c_str(), crash));
    ASSERT_TRUE(flo.WriteFLO({2, 999, 1}, files[1].c_str(), crash | TBinkleyFLO::DeleteAfter));
    ASSERT_TRUE(flo.WriteFLO({2, 999, 1}, files[2].c_str(), crash | TBinkleyFLO::TruncateAfter));
    ASSERT_TRUE(flo.WriteFLO({2, 999, 3, 4}, files[3].c_str(), TQueAttr::File | TQueAttr::Hold));
    fs::path out = T / "list.out";
    ASSERT_EQ(kaztest::RunPeer({"crashlistout", (T / "outb").string(), "2", "VERBOSE"}, 30, out), 0);
    std::string list = ReadFile(out);
    EXPECT_NE(list.find("Crash    2:999/1 "), std::string::npos) << list;
    EXPECT_NE(list.find("Hold     2:999/3.4 "), std::string::npos) << list;
    for (const fs::path& f : files)
        EXPECT_NE(list.find("\n " + f.string() + " "), std::string::npos) << list;
    // A name it could not open (a blank before the path would be one) shows as not found.
    EXPECT_EQ(list.find("Not found"), std::string::npos) << list;
    EXPECT_NE(list.find("in 4 files to send"), std::string::npos) << list;
}

TEST_F(BinkleyPeerTest, IfcicoSendsOurOutbound) {
    if (!kaztest::HaveProgram(Ifcico) || !kaztest::HaveProgram(Ifindex) || !kaztest::HaveProgram("socat"))
        GTEST_SKIP() << "ifcico or socat is not installed (Debian packages ifcico, socat)";
    MakeIfcico("a", "2:999/2", "2:999/1");
    MakeIfcico("b", "2:999/1", "2:999/2");
    TBinkleyFLO flo(Log, Options(T / "a/outb"));
    ASSERT_TRUE(flo.Initialize());
    Write(T / "files/plain.txt", "kept after sending\n");
    Write(T / "files/gone.txt", "deleted after sending\n");
    Write(T / "files/cut.txt", "truncated after sending\n");
    unsigned long normal = TQueAttr::File | TQueAttr::Normal;
    ASSERT_TRUE(flo.WriteFLO({2, 999, 1}, (T / "files/plain.txt").c_str(), normal));
    ASSERT_TRUE(flo.WriteFLO({2, 999, 1}, (T / "files/gone.txt").c_str(), normal | TBinkleyFLO::DeleteAfter));
    ASSERT_TRUE(
        flo.WriteFLO({2, 999, 1}, (T / "files/cut.txt").c_str(), normal | TBinkleyFLO::TruncateAfter));

    // b answers behind a TCP listener on a free port; a calls it.
    const int port = kaztest::FreePort();
    ASSERT_GT(port, 0);
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    pid_t answer = kaztest::StartPeer(
        {"socat", listen, "EXEC:" + std::string(Ifcico) + " -I " + (T / "b/config").string()}, 90,
        T / "b.out");
    // The call waits for the listener, which socat opens once it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!kaztest::PortListening(port) && waitpid(answer, nullptr, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    const int call = !kaztest::PortListening(port)
                         ? -1
                         : kaztest::RunPeer({Ifcico, "-I", (T / "a/config").string(), "-a",
                                             "127.0.0.1:" + std::to_string(port), "f1.n999.z2"},
                                            90, T / "a.out");
    EXPECT_EQ(call, 0) << ReadFile(T / "a/log/iflog") << ReadFile(T / "b.out");
    kill(answer, SIGTERM);
    kaztest::WaitPeer(answer);
    EXPECT_EQ(ReadFile(T / "b/inb/plain.txt"), "kept after sending\n");
    EXPECT_EQ(ReadFile(T / "b/inb/gone.txt"), "deleted after sending\n");
    EXPECT_EQ(ReadFile(T / "b/inb/cut.txt"), "truncated after sending\n");
    EXPECT_EQ(ReadFile(T / "files/plain.txt"), "kept after sending\n");
    EXPECT_FALSE(fs::exists(T / "files/gone.txt"));
    EXPECT_EQ(fs::file_size(T / "files/cut.txt"), 0u);
    EXPECT_FALSE(fs::exists(T / "a/outb/03e70001.flo"));
}

TEST_F(BinkleyPeerTest, BusyFlagExcludesAnotherProcess) {
    TBinkleyFLO flo(Log, Options(T / "outb"));
    ASSERT_TRUE(flo.Initialize());
    TAddress node(2, 999, 1);
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t child = fork();
    if (child == 0) {
        TCaptureLog log;
        TBinkleyFLO own(log, Options(T / "outb"));
        TBinkleyFlag flags(own, log);
        char ok = own.Initialize() && flags.TestAndSetFlag(node) ? 'y' : 'n';
        (void)!write(toParent[1], &ok, 1);
        char go;
        (void)!read(toChild[0], &go, 1);
        _exit(0); // ends without clearing, as a crashed program would
    }
    char ok = 0;
    ASSERT_EQ(read(toParent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    TBinkleyFlag flags(flo, Log);
    EXPECT_FALSE(flags.TestAndSetFlag(node));
    EXPECT_FALSE(flo.WriteFLO(node, "/tmp/x.pkt", TQueAttr::File | TQueAttr::Normal));
    flo.ClearBusyFlags();
    EXPECT_TRUE(fs::exists(T / "outb/03e70001.bsy"));
    EXPECT_FALSE(flags.TestAndSetFlag(node));
    (void)!write(toChild[1], "g", 1);
    kaztest::WaitPeer(child);
    flo.ClearBusyFlags();
    EXPECT_FALSE(fs::exists(T / "outb/03e70001.bsy"));
    EXPECT_TRUE(flags.TestAndSetFlag(node));
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

TEST_F(BinkleyPeerTest, BusyFlagsAreSharedWithIfcico) {
    if (!kaztest::HaveProgram(Ifcico) || !kaztest::HaveProgram(Ifindex))
        GTEST_SKIP() << "ifcico is not installed (Debian package ifcico)";
    MakeIfcico("a", "2:999/2", "2:999/1");
    TBinkleyFLO flo(Log, Options(T / "a/outb"));
    ASSERT_TRUE(flo.Initialize());
    TAddress node(2, 999, 1);
    fs::path bsy = T / "a/outb/03e70001.bsy";
    // A listener that never answers keeps ifcico in its call for a few seconds.
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    getsockname(server, reinterpret_cast<sockaddr*>(&sa), &len);
    std::vector<std::string> call = {
        Ifcico,      "-I", (T / "a/config").string(), "-a", "127.0.0.1:" + std::to_string(ntohs(sa.sin_port)),
        "f1.n999.z2"};
    {
        // Ours keeps ifcico away.
        TBinkleyFlag flags(flo, Log);
        ASSERT_TRUE(flags.TestAndSetFlag(node));
        EXPECT_NE(kaztest::RunPeer(call, 60, T / "a.out"), 0);
        EXPECT_NE(ReadFile(T / "a/log/iflog").find("locked"), std::string::npos)
            << ReadFile(T / "a/log/iflog");
        EXPECT_EQ(TBinkleyFLO::ReadBusyPid(bsy.c_str()), getpid());
    }
    EXPECT_FALSE(fs::exists(bsy));
    // And ifcico's keeps us away while it runs.
    pid_t ifcico = kaztest::StartPeer(call, 60, T / "a.out");
    for (int i = 0; i < 100 && !fs::exists(bsy); ++i)
        usleep(50000);
    ASSERT_TRUE(fs::exists(bsy)) << ReadFile(T / "a/log/iflog");
    {
        TBinkleyFlag flags(flo, Log);
        EXPECT_FALSE(flags.TestAndSetFlag(node));
        EXPECT_FALSE(flo.WriteFLO(node, "/tmp/x.pkt", TQueAttr::File | TQueAttr::Normal));
        flo.ClearBusyFlags();
        EXPECT_TRUE(fs::exists(bsy));
    }
    // Hanging up on it ends its call.
    pollfd pending{server, POLLIN, 0};
    if (poll(&pending, 1, 10000) == 1) close(accept(server, nullptr, nullptr));
    kaztest::WaitPeer(ifcico);
    close(server);
    EXPECT_FALSE(fs::exists(bsy));
    TBinkleyFlag flags(flo, Log);
    EXPECT_TRUE(flags.TestAndSetFlag(node));
}

} // namespace
