// EMSI and Zmodem against ifcico over a raw pty: we call ifcico and it calls us; both directions'
// files arrive identical.
#include "comm/emsi.h"
#include "comm/tests/support/sessionkit.h"
#include "comm/zmodem.h"
#include "tools/testkit/freeport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>

using namespace kaztest;
namespace fs = std::filesystem;

namespace {

// SetUp() skips the tests unless both programs can be executed at these fixed paths.
const char* const Ifcico = "/usr/lib/ifmail/ifcico";
const char* const Ifindex = "/usr/lib/ifmail/ifindex";

// Our end of the session: EMSI, then the Zmodem batch.
class TOurEnd : public TEmsiCallback {
public:
    // The password and the address 2:999/1 must match the password line that SetUp() writes into
    // ifcico's config, and node 1 in its nodelist.
    TOurEnd(TComm& comm, TCaptureLog& log, TCaptureLog& progress, const std::string& inbound, bool calling)
        : calling(calling), door(progress, inbound), local(log, 0), remote(log, 1),
          emsi(log, info, *this, comm), zmodem(door, comm, door) {
        local.SetAddresses("2:999/1", "SECRET");
        snprintf(local.System.Name, sizeof local.System.Name, "Kazorin test");
        snprintf(local.System.Sysop, sizeof local.System.Sysop, "Tester");
        snprintf(local.Mailer.Name, sizeof local.Mailer.Name, "Kazorin");
        snprintf(local.Mailer.Version, sizeof local.Mailer.Version, "0.1");
        snprintf(local.Mailer.ProductCode, sizeof local.Mailer.ProductCode, "FE");
        local.DataBits = 8;
        local.StopBits = 1;
        local.Protocols = TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo;
        // The Zmodem variant is fixed here, before any handshake; nothing in this class changes it
        // according to what EMSI agreed on.
        zmodem.SetType(TZmodem::ZedZap);
    }
    void Start() {
        emsi.OpenEmsi();
        if (calling) {
            emsi.StartOutbound();
        } else {
            emsi.StartInbound(0);
        }
    }
    TSystemInfo& GetLocalSystemInfo() override { return local; }
    TSystemInfo& GetRemoteSystemInfo() override { return remote; }
    void RemoteSystemInfoReceived() override {}
    // Hands the port from EMSI to Zmodem: EMSI is closed before the batch starts, since both work
    // on the same TComm. The calling side starts by sending and the answering side by receiving.
    // Only this first direction is started here, yet the tests expect files both ways from it.
    void EmsiNotifySuccess() override {
        emsiDone = 1;
        emsi.CloseEmsi();
        if (calling) {
            zmodem.StartOutboundBatch();
        } else {
            zmodem.StartInboundBatch();
        }
    }
    // A negative value ends the tests' Pump() at once instead of letting it run to its 120 s
    // limit.
    void EmsiNotifyFailure() override { emsiDone = -1; }

    // Swallows the status texts; the tests judge by the logs, the door and the files.
    struct TInfo : TCommInfoLine {
        void SetText(const char*) override {}
    } info;
    bool calling;
    // Members are built in the order of declaration, so door and info exist before the engines
    // that are handed them, and the engines are destroyed first.
    TTestDoor door;
    TSystemInfo local, remote;
    TEmsi emsi;
    TZmodem zmodem;
    // 0 while the handshake is undecided, 1 after success, -1 after failure.
    int emsiDone = 0;
};

class IfcicoTest : public ::testing::Test, public TCommTestBase {
protected:
    void SetUp() override {
        if (access(Ifcico, X_OK) != 0 || access(Ifindex, X_OK) != 0 || !HaveProgram("socat"))
            GTEST_SKIP() << "ifcico or socat is not installed (Debian packages ifcico, socat)";
        for (const char* d : {"ours", "send", "b/log", "b/inb", "b/outb", "b/pub", "b/nl", "b/files"})
            fs::create_directories(dir / d);
        std::string b = dir / "b";
        // All three inbound settings name b/inb, so Received() finds the file whichever of them
        // ifcico applies to the session.
        WriteFileOf(b + "/config",
                    "logfile " + b + "/log/iflog\nerrfile " + b + "/log/iferr\ndebugfile " + b +
                        "/log/ifdebug\naddress 2:999/2\ninbound " + b + "/inb\nlistinbound " + b +
                        "/inb\nprotinbound " + b + "/inb\noutbound " + b + "/outb\npublic " + b +
                        "/pub\npassword 2:999/1 SECRET\noptions NoTcp NoHydra NoJanus\nnodelist " + b +
                        "/nl/nodelist\nName Test b\nSysOp Tester b\nLocation Loopback\n"
                        "Phone 00-0-000\nSpeed 9600\nFlags XA,CM\n");
        // Zone 2, net 999: node 1 is our end, node 2 is ifcico.
        WriteFileOf(b + "/nl/nodelist", "Zone,2,Test_Zone,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                        "Host,999,Test_Net,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                        ",1,Node_1,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                        ",2,Node_2,Loopback,Tester,00-0-000,9600,CM,XA\r\n");
        // The index has to be complete before a test starts ifcico, so wait for ifindex to end and
        // check its exit code.
        TPeer index({Ifindex, "-I", b + "/config"}, "", 30);
        ASSERT_TRUE(Pump([&] { return index.Ended(); }, 40000));
        ASSERT_EQ(index.ExitCode(), 0);
        // What ifcico has for us: one file attach in its outbound.
        fromThem = RandomBytes(150000, 21);
        WriteFileOf(b + "/files/theirs.bin", fromThem);
        // The name is the destination's net and node in hex: 03e7 is 999 and 0001 is 1, so this is
        // mail for 2:999/1, our address. The content is the path of the file to send.
        WriteFileOf(b + "/outb/03e70001.flo", b + "/files/theirs.bin\n");
        toThem = RandomBytes(250000, 22);
        WriteFileOf(dir / "send/ours.bin", toThem);
    }
    // ifcico may keep what it receives under inbound/tmp until the session is over.
    std::string Received(const std::string& name) { return ReadFile(dir / ("b/inb/" + name)); }
    std::string IfcicoLog() { return ReadFile(dir / "b/log/iflog"); }

    TScratchDir dir{"kif"};
    TCaptureLog log, trace, progress;
    TCommOwner owner{log};
    std::string fromThem, toThem;
};

} // namespace

TEST_F(IfcicoTest, WeCallIfcicoAndFilesGoBothWays) {
    // Raw mode without echo matters: a cooked terminal would alter binary bytes and send our own
    // output back to us.
    TPeer peer({"socat", "PTY,link=" + (dir / "tty") + ",raw,echo=0",
                "EXEC:" + std::string(Ifcico) + " -I " + (dir / "b/config")});
    ASSERT_TRUE(WaitForPath(dir / "tty"));
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open((dir / "tty").c_str()));
    TOurEnd us(comm, log, progress, dir / "ours", true);
    us.door.Add(dir / "send/ours.bin", "ours.bin");
    us.Start();
    // Waits for the peer's end as well as our batch, because the received file may only be in
    // place then. A failed handshake also ends the wait, and the checks below report it.
    ASSERT_TRUE(Pump([&] { return us.emsiDone < 0 || (us.door.done != 0 && peer.Ended()); }, 120000))
        << IfcicoLog();
    EXPECT_EQ(us.emsiDone, 1) << IfcicoLog();
    EXPECT_EQ(us.door.done, 1) << IfcicoLog() << ::testing::PrintToString(progress.lines);
    // "Test b" is the Name in ifcico's config, so its system data reached us through EMSI.
    EXPECT_TRUE(log.Has("Connected to: Test b"));
    // Comparing inside EXPECT_TRUE keeps 250000 random bytes out of a failure message.
    EXPECT_TRUE(Received("ours.bin") == toThem) << IfcicoLog();
    EXPECT_TRUE(ReadFile(dir / "ours/theirs.bin") == fromThem);
    EXPECT_EQ(peer.ExitCode(), 0) << IfcicoLog();
}

TEST_F(IfcicoTest, IfcicoCallsUsAndWeAnswer) {
    // A free loopback port for the bridge from ifcico's TCP call to our pty.
    const int free = kaztest::FreePort();
    ASSERT_GT(free, 0);
    std::string port = std::to_string(free);
    TPeer bridge({"socat", "PTY,link=" + (dir / "tty") + ",raw,echo=0",
                  "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr"});
    ASSERT_TRUE(WaitForPath(dir / "tty"));
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open((dir / "tty").c_str()));
    TOurEnd us(comm, log, progress, dir / "ours", false);
    us.door.Add(dir / "send/ours.bin", "ours.bin");
    // Our side is already answering when ifcico is started and connects.
    us.Start();
    // The -a option gives the address to connect to, so the nodelist's dummy phone number is not
    // used. f1.n999.z2 is 2:999/1 in domain form.
    TPeer caller({Ifcico, "-I", dir / "b/config", "-a", "127.0.0.1:" + port, "f1.n999.z2"});
    ASSERT_TRUE(Pump([&] { return us.emsiDone < 0 || (us.door.done != 0 && caller.Ended()); }, 120000))
        << IfcicoLog();
    EXPECT_EQ(us.emsiDone, 1) << IfcicoLog();
    EXPECT_EQ(us.door.done, 1) << IfcicoLog() << ::testing::PrintToString(progress.lines);
    EXPECT_TRUE(log.Has("Connected to: Test b"));
    EXPECT_TRUE(ReadFile(dir / "ours/theirs.bin") == fromThem);
    EXPECT_TRUE(Received("ours.bin") == toThem) << IfcicoLog();
    // Here the process is ifcico itself, not socat, so this is its own verdict on the session.
    EXPECT_EQ(caller.ExitCode(), 0) << IfcicoLog();
}
