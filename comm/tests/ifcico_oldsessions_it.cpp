// ifcico as the far side of a call over a raw pty: the YooHoo/2U2 handshake with the Zmodem batch
// after it, and the FTS-0001 session with its pickup.
#include "comm/fts0001.h"
#include "comm/tests/support/sessionkit.h"
#include "comm/yoohoo.h"
#include "comm/zmodem.h"
#include "platform/writefault.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <tuple>

using namespace kaztest;

namespace {

const char kIfcico[] = "/usr/lib/ifmail/ifcico";
const char kIfindex[] = "/usr/lib/ifmail/ifindex";

// A plain Type 2+ packet header from 2:999/1 to 2:999/2 with the session password, and no message.
std::string Packet(int fromNode, int toNode, const char* password) {
    std::string h(58, '\0');
    auto put16 = [&](int at, unsigned v) {
        h[at] = char(v & 0xFF);
        h[at + 1] = char(v >> 8);
    };
    put16(0, fromNode);
    put16(2, toNode);
    put16(4, 2026);
    put16(6, 11);
    put16(8, 26);
    put16(18, 2);
    put16(20, 999);
    put16(22, 999);
    h[24] = char(0xFE);
    memcpy(&h[26], password, strnlen(password, 8));
    put16(34, 2);
    put16(36, 2);
    put16(40, 0x0100); // capability word, byte-swapped copy
    put16(44, 0x0001);
    put16(46, 2);
    put16(48, 2);
    return h + std::string(2, '\0');
}

class IfcicoTest : public ::testing::Test, public TCommTestBase {
protected:
    void SetUp() override {
        if (access(kIfcico, X_OK) != 0 || access(kIfindex, X_OK) != 0 || !HaveProgram("socat"))
            GTEST_SKIP() << "ifcico (Debian package ifcico) and socat are needed: scripts/deps installs them";
        for (const char* d : {"a", "send", "b", "b/log", "b/inb", "b/outb", "b/pub", "b/nl"})
            mkdir((dir / d).c_str(), 0755);
    }
    // ifcico's configuration with these options, its nodelist and its index.
    bool Configure(const std::string& options) {
        std::ofstream(dir / "b/nl/nodelist") << ";A Test nodelist\r\n"
                                                "Zone,2,Zone_Two,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                                "Host,999,Net_999,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                                ",1,System_A,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                                ",2,System_B,Loopback,Tester,00-0-000,9600,CM,XA\r\n";
        std::string b = dir / "b";
        std::ofstream(dir / "b/config") << "logfile " << b << "/log/iflog\n"
                                        << "errfile " << b << "/log/iferr\n"
                                        << "debugfile " << b << "/log/ifdebug\n"
                                        << "address 2:999/2\n"
                                        << "inbound " << b << "/inb\n"
                                        << "listinbound " << b << "/inb\n"
                                        << "protinbound " << b << "/inb\n"
                                        << "outbound " << b << "/outb\n"
                                        << "public " << b << "/pub\n"
                                        << "nodelist " << b << "/nl/nodelist\n"
                                        << "password 2:999/1 SECRET\n"
                                        << "options NoTcp NoHydra NoJanus " << options << "\n"
                                        << "Name Test b\nSysOp Tester b\nLocation Loopback\n"
                                        << "Phone 00-0-000\nSpeed 9600\nFlags XA,CM\n";
        TPeer index({kIfindex, "-I", dir / "b/config"});
        return Pump([&] { return index.Ended(); }, 30000) && index.ExitCode() == 0;
    }
    std::string IfLog() { return ReadFile(dir / "b/log/iflog"); }
    // ifcico answering on the far end of a pseudo-terminal at dir/tty.
    std::vector<std::string> AnsweringIfcico() {
        return {"socat", "PTY,link=" + (dir / "tty") + ",raw,echo=0",
                std::string("EXEC:") + kIfcico + " -I " + (dir / "b/config") + " -r 0"};
    }
    // The files ifcico has put into its inbound (it may keep them under tmp/ until the session ends).
    std::string Inbound(const std::string& name) {
        std::string s = ReadFile(dir / ("b/inb/" + name));
        return s.empty() ? ReadFile(dir / ("b/inb/tmp/" + name)) : s;
    }
    // Mail both ways for an FTS-0001 call to ifcico: ours in send/ (a packet and a file), and ifcico's
    // for us (a packet, and a file its flow file names).
    void QueueBothWays(const std::string& pkt, const std::string& file, const std::string& pktForA,
                       const std::string& fromB) {
        WriteFileOf(dir / "send/0000abcd.pkt", pkt);
        WriteFileOf(dir / "send/file.zip", file);
        WriteFileOf(dir / "b/outb/03e70001.out", pktForA);
        WriteFileOf(dir / "b/fromb.zip", fromB);
        WriteFileOf(dir / "b/outb/03e70001.flo", dir / "b/fromb.zip\n");
    }
    // That call: ifcico answering on the pseudo-terminal, our door offering what QueueBothWays put in
    // send/, and the session, started by Start.
    struct TCall {
        explicit TCall(IfcicoTest& t)
            : t(t), peer(t.AnsweringIfcico(), std::string(), 240), comm(t.owner, t.log, t.trace),
              door(t.progress, t.dir / "a"), session(door, comm, door) {
            door.speed = 9600;
            door.packet.push_back(TFtsDoor::Record(t.dir / "send/0000abcd.pkt", "0000abcd.pkt"));
            door.files.push_back(TFtsDoor::Record(t.dir / "send/file.zip", "file.zip"));
        }
        bool Start() {
            if (!WaitForPath(t.dir / "tty") || !comm.Open((t.dir / "tty").c_str())) return false;
            session.StartFts0001Session(1);
            return true;
        }
        IfcicoTest& t;
        TPeer peer;
        TComm comm;
        TFtsDoor door;
        TFts0001 session;
    };
    TScratchDir dir{"kif", true};
    TCaptureLog log, trace, progress;
    TCommOwner owner{log};
};

struct TEnd : TEmsiCallback, TCommInfoLine {
    explicit TEnd(TLogWrite& log) : local(log, 0), remote(log, 1) {
        local.SetAddresses("2:999/1", "SECRET");
        szcopy(local.System.Name, "System A", sizeof local.System.Name);
        szcopy(local.System.Sysop, "Tester", sizeof local.System.Sysop);
        local.Protocols = TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo;
    }
    TSystemInfo& GetLocalSystemInfo() override { return local; }
    TSystemInfo& GetRemoteSystemInfo() override { return remote; }
    void RemoteSystemInfoReceived() override {}
    void EmsiNotifySuccess() override { done = 1; }
    void EmsiNotifyFailure() override { done = -1; }
    void SetText(const char*) override {}
    TSystemInfo local, remote;
    int done = 0;
};

} // namespace

// We call, ifcico answers with YooHoo; the Zmodem batch goes both ways.
TEST_F(IfcicoTest, YoohooCallThenZmodemBothWays) {
    ASSERT_TRUE(Configure("NoEMSI"));
    std::string toB = RandomBytes(40000, 5), pktForA = Packet(2, 1, "SECRET");
    WriteFileOf(dir / "send/tob.zip", toB);
    WriteFileOf(dir / "b/outb/03e70001.out", pktForA);
    TPeer peer(AnsweringIfcico());
    ASSERT_TRUE(WaitForPath(dir / "tty"));
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open((dir / "tty").c_str()));
    TEnd end(log);
    TYoohoo yoohoo(comm, end, end);
    yoohoo.StartCaller();
    ASSERT_TRUE(Pump([&] { return end.done != 0; }, 90000)) << IfLog();
    ASSERT_EQ(end.done, 1) << IfLog();
    EXPECT_EQ(end.remote.PrimaryAddress, TAddress(2, 999, 2));
    EXPECT_STREQ(end.remote.System.Name, "Test b");
    EXPECT_STREQ(end.remote.System.Sysop, "Tester b");
    EXPECT_TRUE(end.remote.Protocols & TSystemInfo::ProtocolZap);
    TTestDoor door(progress, dir / "a");
    door.Add(dir / "send/tob.zip", "tob.zip");
    TZmodem zm(door, comm, door);
    zm.SetType(TZmodem::ZedZap);
    zm.StartOutboundBatch();
    ASSERT_TRUE(Pump([&] { return door.done != 0 && peer.Ended(); }, 120000)) << IfLog();
    EXPECT_EQ(door.done, 1) << IfLog();
    EXPECT_EQ(peer.ExitCode(), 0) << IfLog();
    EXPECT_TRUE(Inbound("tob.zip") == toB) << IfLog();
    EXPECT_EQ(door.received, 1);
    std::string iflog = IfLog();
    EXPECT_NE(iflog.find("start inbound WaZOO session"), std::string::npos) << iflog;
    EXPECT_NE(iflog.find("remote gave correct password"), std::string::npos) << iflog;
    EXPECT_NE(iflog.find("remote   system: System A"), std::string::npos) << iflog;
    EXPECT_NE(iflog.find("1 of 1 calls, maxrc=0"), std::string::npos) << iflog;
    ASSERT_EQ(door.offered.size(), 1u);
    EXPECT_TRUE(ReadFile(dir / ("a/" + door.offered[0])) == pktForA);
}

// We call, ifcico answers with FTS-0001 only: our packet and a megabyte file go; its packet and its
// megabyte file come back in the pickup; then it asks for our requests, and our request list's file
// comes from its public folder.
TEST_F(IfcicoTest, Fts0001CallDeliversPacketAndFileThenPicksUpAndRequests) {
    ASSERT_TRUE(Configure("NoEMSI NoWaZOO"));
    std::string pkt = Packet(1, 2, "SECRET"), file = RandomBytes(1 << 20, 6),
                pktForA = Packet(2, 1, "SECRET");
    std::string fromB = RandomBytes(1 << 20, 16), wanted = RandomBytes(70000, 17);
    QueueBothWays(pkt, file, pktForA, fromB);
    // Two files of one name from two folders, each way. (ifcico reads a SEAlink header's size as
    // signed bytes, so a byte of 0x80 or more below the top one makes it wrong, 2,744 = B8 0A as 2,488,
    // and it then takes the EOT for a false one: the sizes keep clear.)
    for (const char* d : {"send/x", "send/y", "b/x", "b/y"})
        mkdir((dir / d).c_str(), 0755);
    std::string ours1 = WriteFileOf(dir / "send/x/dup.bin", RandomBytes(3100, 41)),
                ours2 = WriteFileOf(dir / "send/y/dup.bin", RandomBytes(2900, 42)),
                theirs1 = WriteFileOf(dir / "b/x/dup.bin", RandomBytes(3300, 43)),
                theirs2 = WriteFileOf(dir / "b/y/dup.bin", RandomBytes(2500, 44));
    WriteFileOf(dir / "b/outb/03e70001.flo",
                dir / "b/fromb.zip\n" + dir / "b/x/dup.bin\n" + dir / "b/y/dup.bin\n");
    WriteFileOf(dir / "b/pub/wanted.zip", wanted);
    WriteFileOf(dir / "send/03e70002.req", "wanted.zip\r\n");
    TCall call(*this);
    call.door.keepBoth = true;
    call.door.files.push_back(TFtsDoor::Record(dir / "send/x/dup.bin", "dup.bin"));
    call.door.files.push_back(TFtsDoor::Record(dir / "send/y/dup.bin", "dup.bin"));
    call.door.files.push_back(TFtsDoor::Record(dir / "send/03e70002.req", "03e70002.req"));
    ASSERT_TRUE(call.Start());
    auto [peer, comm, door] = std::tie(call.peer, call.comm, call.door);
    ASSERT_TRUE(Pump([&] { return door.result != 0; }, 240000)) << IfLog();
    // The caller hangs up once the session is done; ifcico waits for that.
    comm.Close();
    ASSERT_TRUE(Pump([&] { return peer.Ended(); }, 60000)) << IfLog();
    std::string iflog = IfLog();
    EXPECT_EQ(door.result, 4) << iflog;
    EXPECT_EQ(peer.ExitCode(), 0) << iflog;
    EXPECT_TRUE(Inbound("file.zip") == file) << iflog;
    // The request list is no file here, and is reported once its request was made.
    EXPECT_EQ(Inbound("03e70002.req"), "") << iflog;
    EXPECT_EQ(door.sentCodes, (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_EQ(door.sendingDone, 1);
    // Both of ours in ifcico's inbound, the second under a name of its own.
    std::string inbound;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "b/inb"))
        if (e.path().filename().string().rfind("dup.bi", 0) == 0)
            inbound += ReadFile(e.path().string()) + "|";
    EXPECT_TRUE(inbound == ours1 + "|" + ours2 + "|" || inbound == ours2 + "|" + ours1 + "|") << iflog;
    // Its packet, its file and its two files of one name, then its reply packet and the file asked for.
    ASSERT_EQ(door.received, 6) << iflog;
    ASSERT_EQ(door.offered.size(), 6u);
    EXPECT_EQ(ReadFile(dir / ("a/" + door.offered[0])).substr(0, pktForA.size()), pktForA);
    EXPECT_TRUE(ReadFile(dir / "a/fromb.zip") == fromB) << iflog;
    EXPECT_TRUE(ReadFile(dir / "a/dup.bin") == theirs1) << iflog;
    EXPECT_TRUE(ReadFile(dir / "a/dup.bin.1") == theirs2) << iflog;
    EXPECT_TRUE(ReadFile(dir / "a/wanted.zip") == wanted) << iflog;
    EXPECT_TRUE(log.Has("FTS-0001 file request: wanted.zip"));
    EXPECT_NE(iflog.find("remote requested \"wanted.zip\""), std::string::npos) << iflog;
    EXPECT_EQ(iflog.find("(S3.2)"), std::string::npos) << iflog;
    EXPECT_FALSE(log.Has("FTS-0001 timeout: line not clear (S3.2)"));
    EXPECT_TRUE(log.Has("SEAlink receive (SLO RESYNC MACFLOW), ifcico 2.14-tx8") ||
                log.Has("TeLink receive, ifcico 2.14-tx8"));
    // Its own verdict on the session.
    EXPECT_NE(iflog.find("remote gave correct password, protected FTS-0001 session"), std::string::npos)
        << iflog;
    EXPECT_NE(iflog.find("1 of 1 calls, maxrc=0"), std::string::npos) << iflog;
}

// We call with a session password ifcico does not have for us: it refuses the session, and nothing
// of what it holds for us comes, nor does our file reach its inbound.
TEST_F(IfcicoTest, Fts0001CallWithAWrongPasswordIsRefused) {
    ASSERT_TRUE(Configure("NoEMSI NoWaZOO"));
    QueueBothWays(Packet(1, 2, "WRONG"), RandomBytes(5000, 18), Packet(2, 1, "SECRET"),
                  RandomBytes(5000, 19));
    TCall call(*this);
    ASSERT_TRUE(call.Start());
    auto [peer, comm, door] = std::tie(call.peer, call.comm, call.door);
    ASSERT_TRUE(Pump([&] { return door.result != 0 || peer.Ended(); }, 240000)) << IfLog();
    comm.Close();
    ASSERT_TRUE(Pump([&] { return peer.Ended(); }, 60000)) << IfLog();
    std::string iflog = IfLog();
    EXPECT_NE(iflog.find("password got \"WRONG\""), std::string::npos) << iflog;
    EXPECT_EQ(iflog.find("remote gave correct password"), std::string::npos) << iflog;
    EXPECT_NE(peer.ExitCode(), 0) << iflog;
    EXPECT_NE(door.result, 4);
    EXPECT_EQ(door.received, 0) << iflog;
    EXPECT_EQ(Inbound("file.zip"), "") << iflog;
}

namespace {
// A listening loopback socket on a free port; Accept gives the connection as a port device.
struct TListener {
    TListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(fd, 1) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~TListener() {
        if (fd >= 0) close(fd);
    }
    // The accepted connection as "fd:N" (empty when none came in time). An answering line greets the
    // caller first; a caller waits for that before it starts its handshake.
    std::string Accept() {
        int c = -1;
        Pump(
            [&] {
                c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) poll(nullptr, 0, 10);
                return c >= 0;
            },
            30000);
        if (c >= 0 && write(c, "\r\nKazorin\r\n", 11) != 11) return std::string();
        return c >= 0 ? "fd:" + std::to_string(c) : std::string();
    }
    int fd = -1;
    int port = 0;
};

// ifcico as the caller: it is 2:999/2 calling 2:999/1.
std::vector<std::string> CallUs(const std::string& config, int port) {
    return {kIfcico, "-I", config, "-a", "127.0.0.1:" + std::to_string(port), "f1.n999.z2"};
}
} // namespace

// ifcico calls with YooHoo, we answer; its file comes in with Zmodem, ours goes out.
TEST_F(IfcicoTest, YoohooAnswerThenZmodemBothWays) {
    ASSERT_TRUE(Configure("NoEMSI"));
    std::string fromB = RandomBytes(30000, 7), toB = RandomBytes(10000, 8);
    WriteFileOf(dir / "send/toifc.zip", toB);
    WriteFileOf(dir / "b/outb/03e70001.out", Packet(2, 1, "SECRET"));
    WriteFileOf(dir / "b/fromb.zip", fromB);
    WriteFileOf(dir / "b/outb/03e70001.flo", dir / "b/fromb.zip\n");
    TListener listener;
    ASSERT_GT(listener.port, 0);
    TPeer peer(CallUs(dir / "b/config", listener.port));
    std::string device = listener.Accept();
    ASSERT_FALSE(device.empty());
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open(device.c_str()));
    TEnd end(log);
    TYoohoo yoohoo(comm, end, end);
    yoohoo.StartCallee(0);
    ASSERT_TRUE(Pump([&] { return end.done != 0; }, 90000)) << IfLog();
    ASSERT_EQ(end.done, 1) << IfLog();
    EXPECT_EQ(end.remote.PrimaryAddress, TAddress(2, 999, 2));
    EXPECT_STREQ(end.remote.Password, "SECRET");
    TTestDoor door(progress, dir / "a");
    door.Add(dir / "send/toifc.zip", "toifc.zip");
    TZmodem zm(door, comm, door);
    zm.SetType(TZmodem::ZedZap);
    zm.StartInboundBatch();
    ASSERT_TRUE(Pump([&] { return door.done != 0 && peer.Ended(); }, 120000)) << IfLog();
    std::string iflog = IfLog();
    EXPECT_EQ(door.done, 1) << iflog;
    EXPECT_EQ(peer.ExitCode(), 0) << iflog;
    EXPECT_TRUE(ReadFile(dir / "a/fromb.zip") == fromB) << iflog;
    EXPECT_TRUE(Inbound("toifc.zip") == toB) << iflog;
    EXPECT_NE(iflog.find("1 of 1 calls, maxrc=0"), std::string::npos) << iflog;
}

// ifcico calls with FTS-0001 only, we answer and receive its packet and a megabyte file; it picks
// up our packet, then its Bark request for one of our files is answered with that file.
TEST_F(IfcicoTest, Fts0001AnswerReceivesPacketAndFileAndServesARequest) {
    ASSERT_TRUE(Configure("NoEMSI NoWaZOO"));
    std::string pkt = Packet(2, 1, "SECRET"), file = RandomBytes(1 << 20, 9), wanted = RandomBytes(70000, 10);
    WriteFileOf(dir / "b/outb/03e70001.out", pkt);
    WriteFileOf(dir / "b/fromb.zip", file);
    for (const char* d : {"send/x", "send/y", "b/x", "b/y"})
        mkdir((dir / d).c_str(), 0755);
    std::string ours1 = WriteFileOf(dir / "send/x/dup.bin", RandomBytes(3100, 51)),
                ours2 = WriteFileOf(dir / "send/y/dup.bin", RandomBytes(2900, 52)),
                theirs1 = WriteFileOf(dir / "b/x/dup.bin", RandomBytes(3300, 53)),
                theirs2 = WriteFileOf(dir / "b/y/dup.bin", RandomBytes(2500, 54)),
                ours = WriteFileOf(dir / "send/ours1m.bin", RandomBytes(1 << 20, 55));
    WriteFileOf(dir / "b/outb/03e70001.flo",
                dir / "b/fromb.zip\n" + dir / "b/x/dup.bin\n" + dir / "b/y/dup.bin\n");
    WriteFileOf(dir / "b/outb/03e70001.req", "wanted.zip\r\n");
    WriteFileOf(dir / "send/wanted.zip", wanted);
    TListener listener;
    ASSERT_GT(listener.port, 0);
    TPeer peer(CallUs(dir / "b/config", listener.port));
    std::string device = listener.Accept();
    ASSERT_FALSE(device.empty());
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open(device.c_str()));
    TFtsDoor door(progress, dir / "a");
    door.speed = 9600;
    WriteFileOf(dir / "send/pick.pkt", Packet(1, 2, "SECRET"));
    door.pickup.push_back(TFtsDoor::Record(dir / "send/pick.pkt", "pick.pkt"));
    door.keepBoth = true;
    for (const char* f : {"ours1m.bin", "x/dup.bin", "y/dup.bin"})
        door.files.push_back(TFtsDoor::Record(dir / "send/" + f, std::filesystem::path(f).filename()));
    door.requestName = "03e70001.req";
    door.serve["wanted.zip"] = dir / "send/wanted.zip";
    TFts0001 session(door, comm, door);
    session.StartFts0001Session(0);
    ASSERT_TRUE(Pump([&] { return door.result != 0; }, 240000)) << IfLog();
    // Nothing to pick up: the answering side hangs up.
    comm.Close();
    ASSERT_TRUE(Pump([&] { return peer.Ended(); }, 80000)) << IfLog();
    std::string iflog = IfLog();
    EXPECT_EQ(door.result, 4) << iflog;
    EXPECT_EQ(peer.ExitCode(), 0) << iflog;
    EXPECT_TRUE(ReadFile(dir / "a/fromb.zip") == file) << iflog;
    EXPECT_TRUE(ReadFile(dir / "a/dup.bin") == theirs1) << iflog;
    EXPECT_TRUE(ReadFile(dir / "a/dup.bin.1") == theirs2) << iflog;
    // Its packet, its three files and its request, handed over as our request file.
    EXPECT_EQ(door.received, 5) << iflog;
    EXPECT_EQ(door.requests, (std::vector<std::string>{"wanted.zip\r"}));
    EXPECT_TRUE(Inbound("wanted.zip") == wanted) << iflog;
    EXPECT_TRUE(Inbound("ours1m.bin") == ours) << iflog;
    std::string both;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "b/inb"))
        if (e.path().filename().string().rfind("dup.bi", 0) == 0) both += ReadFile(e.path().string()) + "|";
    EXPECT_TRUE(both == ours1 + "|" + ours2 + "|" || both == ours2 + "|" + ours1 + "|") << iflog;
    // The pickup packet and our three files, then the file asked for.
    EXPECT_EQ(door.sentCodes, (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_TRUE(log.Has("FTS-0001 have pickup for caller"));
    EXPECT_TRUE(log.Has("FTS-0001 file request received: wanted.zip"));
    EXPECT_FALSE(log.Has("FTS-0001 timeout: not Fido (R2.2)"));
    EXPECT_NE(iflog.find("sending bark request for \"wanted.zip\""), std::string::npos) << iflog;
    EXPECT_NE(iflog.find("1 of 1 calls, maxrc=0"), std::string::npos) << iflog;
}

// ifcico calls with YooHoo or with FTS-0001 while our disk is full: what it sends cannot be stored,
// it keeps its packet and its file attach, and the next call, with room again, brings both.
TEST_F(IfcicoTest, AnAnswerOnAFullDiskLeavesIfcicosMailForTheNextCall) {
    struct {
        const char* handshake;
        const char* options;
    } const cases[] = {{"YooHoo", "NoEMSI"}, {"FTS-0001", "NoEMSI NoWaZOO"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handshake);
        ASSERT_TRUE(Configure(c.options));
        const std::string file = RandomBytes(20000, 12);
        const std::string out = dir / "b/outb/03e70001.out", flo = dir / "b/outb/03e70001.flo";
        WriteFileOf(out, Packet(2, 1, "SECRET"));
        WriteFileOf(dir / "b/fromb.zip", file);
        WriteFileOf(flo, dir / "b/fromb.zip\n");
        for (bool full : {true, false}) {
            SCOPED_TRACE(full ? "full" : "room");
            unlink((dir / "b/log/iflog").c_str());
            for (const auto& e : std::filesystem::directory_iterator(dir / "b/outb"))
                if (e.path().extension() == ".bsy") std::filesystem::remove(e.path());
            TListener listener;
            ASSERT_GT(listener.port, 0);
            TPeer peer(CallUs(dir / "b/config", listener.port));
            std::string device = listener.Accept();
            ASSERT_FALSE(device.empty());
            TComm comm(owner, log, trace);
            ASSERT_TRUE(comm.Open(device.c_str()));
            int received = 0;
            bool ok = false;
            if (std::string(c.handshake) == "YooHoo") {
                TEnd end(log);
                TYoohoo yoohoo(comm, end, end);
                yoohoo.StartCallee(0);
                ASSERT_TRUE(Pump([&] { return end.done != 0; }, 90000)) << IfLog();
                ASSERT_EQ(end.done, 1) << IfLog();
                TTestDoor door(progress, dir / "a");
                TZmodem zm(door, comm, door);
                zm.SetType(TZmodem::ZedZap);
                if (full) kazplat::SetWriteFailure(1, 0);
                zm.StartInboundBatch();
                ASSERT_TRUE(Pump([&] { return door.done != 0; }, 120000)) << IfLog();
                received = door.received;
                ok = door.done == 1;
            } else {
                TFtsDoor door(progress, dir / "a");
                door.speed = 9600;
                TFts0001 session(door, comm, door);
                if (full) kazplat::SetWriteFailure(1, 0);
                session.StartFts0001Session(0);
                ASSERT_TRUE(Pump([&] { return door.result != 0; }, 150000)) << IfLog();
                received = door.received;
                ok = door.result == 4;
            }
            kazplat::ClearWriteFailure();
            comm.Close();
            // After a failed FTS-0001 transfer ifcico may sit out its own time-outs: it is ended
            // with the call (and its busy flag cleared before the next).
            if (full)
                Pump([&] { return peer.Ended(); }, 20000);
            else
                ASSERT_TRUE(Pump([&] { return peer.Ended(); }, 80000)) << IfLog();
            if (full) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(received, 0);
                EXPECT_TRUE(log.Has("error")) << ::testing::PrintToString(log.lines);
                // ifcico took nothing as delivered.
                EXPECT_TRUE(access(out.c_str(), F_OK) == 0 || access(flo.c_str(), F_OK) == 0) << IfLog();
                EXPECT_TRUE(ReadFile(dir / "b/fromb.zip") == file);
            } else {
                EXPECT_TRUE(ok) << IfLog();
                EXPECT_EQ(received, 2) << IfLog();
                EXPECT_TRUE(ReadFile(dir / "a/fromb.zip") == file) << IfLog();
                EXPECT_NE(access(out.c_str(), F_OK), 0);
            }
        }
        unlink((dir / "a/fromb.zip").c_str());
    }
}
