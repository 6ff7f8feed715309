// Two lines of ours, each a whole door with its options read from the profiles, over the virtual modem:
// line A takes a pending call from the server and dials line B, B answers on the ring, runs the
// answering handshake and the session the caller's node is set up for (EMSI, YooHoo or FTS-0001), and
// each side's file reaches the other through the server; both calls end successfully.
#include "comm/tests/support/portkit.h"
#include "comm/tests/support/sessionkit.h"
#include "engine/tests/support/enginetest.h"
#include "platform/commport.h"
#include "platform/vmodem.h"
#include "prof/modem.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "session/connector.h"
#include "session/door.h"
#include "session/protocols.h"
#include "tools/testkit/freeport.h"
#include "util/strings.h"
#include "util/version.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>

using namespace kaztest;

namespace {

using kazdoor::TState;
using kazdoor::TTolvernDoor;

// A valve whose pending call is line B's number.
class TCallValve : public TRecordingValve {
public:
    using TRecordingValve::TRecordingValve;
    int Request(const std::string& name, const std::string& argument, std::string& reply) override {
        if (name != "GetCallAddress") return TRecordingValve::Request(name, argument, reply);
        record.push_back(std::string(GetTag()) + ":?" + name + "()");
        if (!pending) return 0;
        reply = kazlink::CallAddressReply(address.c_str(), "200", "200");
        return 1;
    }
    std::string address = "2:5020/2.0";
};

class DoorSession : public ::testing::Test, public TCommTestBase {
protected:
    static void SetUpTestSuite() {
        dir = MakeShortScratchDir("kazdoorps");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    static void TearDownTestSuite() { RemoveTree(dir); }
    static inline std::string dir;

    DoorSession()
        : path(root.c_str()), lineProfile(log, path), modemProfile(path),
          nodeProfile(path), mailers{TMailerProfile(path, "zaza.ini"), TMailerProfile(path, "zazb.ini")} {
        TAbortButton::SetStartupComplete();
        for (const char* d : {"in", "send", "log", "tmp"})
            std::filesystem::create_directories(root + "/" + d);
        site.inbound = root + "/in";
        engine = std::make_unique<TKazorinEngine>(log, site, nullptr, Service);
        engine->SetValveFactory([this](TKazorinEngine& e, char letter) {
            return std::unique_ptr<TLineValve>(std::make_unique<TCallValve>(e, letter, record));
        });
        engine->Initialize();

        TModemOptions modem{};
        TAnswerOptions answer{};
        SetVirtualModemOptions(modem, answer);
        szcopy(modem.Tag, "VM", sizeof modem.Tag);
        modemProfile.WriteData(modem);
        for (char letter : {'A', 'B'}) {
            TLineOptions l{};
            l.Tag[0] = letter;
            szcopy(l.Name, letter == 'A' ? "Line A" : "Line B", sizeof l.Name);
            szcopy(l.ComPort, "COM1", sizeof l.ComPort);
            szcopy(l.LineModem, "VM", sizeof l.LineModem);
            szcopy(l.LineBehave, "Mail", sizeof l.LineBehave);
            l.Speed = 38400;
            l.ModemSpeed = 33600;
            l.Answer = answer;
            l.Answer.AnswerRing = 1;
            l.QuickDial = 1;
            l.LineAutoAnswer = 1;
            lineProfile.WriteData(l);
        }
        TBehaveOptions behave{};
        szcopy(behave.Tag, "Mail", sizeof behave.Tag);
        behave.AutoAnswer = 1;
        behave.MailType.PickMail = 1;
        behave.MailType.AllowPick = 1;
        behave.MailType.AcceptFreq = 1;
        lineProfile.WriteData(behave);
        TCommonHandshakeOptions common{};
        common.ZedZap = common.ZedZip = 1;
        common.Emsi = common.YooHoo = common.Fts0001 = 1;
        lineProfile.WriteData(common);
    }
    ~DoorSession() override {
        for (auto& s : sides) {
            s.door.reset();
            s.port.reset();
        }
        engine.reset();
    }

    struct TSide {
        TCaptureLog log;
        std::unique_ptr<kazdoor::TConnectorPort> port;
        std::unique_ptr<TTolvernDoor> door;
    } sides[2];

    void Make(int i, char letter, const std::string& device, const char* address, int startSession = 0) {
        TSide& s = sides[i];
        s.port = std::make_unique<kazdoor::TConnectorPort>(s.log, lineProfile, device);
        kazdoor::TDoorLine line;
        line.letter = letter;
        line.startSession = startSession;
        s.door = std::make_unique<TTolvernDoor>(Service, line, *s.port, s.log);
        s.port->SetDoor(s.door.get());
        kazdoor::TDoorProfiles p;
        p.line = &lineProfile;
        p.modem = &modemProfile;
        p.nodes = &nodeProfile;
        p.logDir = root + "/log";
        p.tempDir = root + "/tmp";
        p.toolsDir = root;
        // Each line is a system of its own.
        TSystemOptions system{};
        szcopy(system.MainAddress, address, sizeof system.MainAddress);
        szcopy(system.Sysop, "Tester", sizeof system.Sysop);
        mailers[i].WriteData(system);
        p.mailer = &mailers[i];
        s.door->SetProfiles(p);
    }
    void ForceProtocol(const char* node, int protocol, const char* password = "") {
        TNodeOptions o{};
        szcopy(o.tag, node, sizeof o.tag);
        o.ForceProtocol = int16_t(protocol);
        szcopy(o.SessionPassword, password, sizeof o.SessionPassword);
        nodeProfile.WriteData(o);
    }
    TCallValve* Valve(const char* letter) { return static_cast<TCallValve*>(engine->FindLine(letter, 0)); }
    bool Completed(const std::string& line) const {
        for (const std::string& r : record)
            if (r.rfind(line + ":CallCompleted(", 0) == 0) return true;
        return false;
    }
    bool Sent(const std::string& c) const {
        return std::find(record.begin(), record.end(), c) != record.end();
    }
    bool Until(const std::function<bool()>& done, uint64_t ms = 120000) {
        return Pump(
            [&] {
                for (auto& s : sides)
                    if (s.door) s.door->Tick();
                PumpDde(1);
                return done();
            },
            ms);
    }
    // ifcico as 2:999/2 with a file for us (2:999/1, session password SECRET); b stays empty when
    // ifcico or socat is missing.
    void IfcicoSetUp(const std::string& options = "") {
        if (access(ifcico, X_OK) != 0 || access(ifindex, X_OK) != 0 || !HaveProgram("socat")) return;
        b = root + "/b";
        for (const char* d : {"log", "inb", "outb", "pub", "nl", "files"})
            std::filesystem::create_directories(b + "/" + d);
        WriteFile(b + "/config", "logfile " + b + "/log/iflog\nerrfile " + b + "/log/iferr\ndebugfile " + b +
                                     "/log/ifdebug\naddress 2:999/2\ninbound " + b + "/inb\nlistinbound " +
                                     b + "/inb\nprotinbound " + b + "/inb\noutbound " + b + "/outb\npublic " +
                                     b + "/pub\npassword 2:999/1 SECRET\noptions NoTcp NoHydra NoJanus " +
                                     options + "\nnodelist " + b +
                                     "/nl/nodelist\nName Test b\nSysOp Tester b\nLocation Loopback\n"
                                     "Phone 00-0-000\nSpeed 9600\nFlags XA,CM\n");
        WriteFile(b + "/nl/nodelist", "Zone,2,Test_Zone,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                      "Host,999,Test_Net,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                      ",1,Node_1,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
                                      ",2,Node_2,Loopback,Tester,00-0-000,9600,CM,XA\r\n");
        TPeer index({ifindex, "-I", b + "/config"}, "", 30);
        ASSERT_TRUE(Pump([&] { return index.Ended(); }, 40000));
        ASSERT_EQ(index.ExitCode(), 0);
        fromThem = std::string(60000, 't');
        toThem = std::string(80000, 'o');
        WriteFile(b + "/files/theirs.bin", fromThem);
        WriteFile(b + "/outb/03e70001.flo", b + "/files/theirs.bin\n");
        WriteFile(root + "/send/ours.bin", toThem);
    }
    const char* ifcico = "/usr/lib/ifmail/ifcico";
    const char* ifindex = "/usr/lib/ifmail/ifindex";
    std::string b, fromThem, toThem;
    // Line B of this address opened, its modem ready and listening; port is where it listens.
    void AnsweringB(const char* address, int& port) {
        Make(1, 'B', "vmodem:listen=0;ring=500", address);
        ASSERT_EQ(sides[1].door->Hello(), 1);
        sides[1].door->OpenLine();
        ASSERT_TRUE(Until([&] { return sides[1].door->IsModemReady(); }));
        port = kazplat::CommListenPort(sides[1].port->GetComm()->GetHandle());
        ASSERT_GT(port, 0);
    }
    // Both lines opened, their modems ready, B listening for A's call.
    void Lines() {
        record.clear();
        for (auto& s : sides) {
            s.door.reset();
            s.port.reset();
        }
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(AnsweringB("2:5020/2", port));
        Make(0, 'A', "vmodem:dial=200=127.0.0.1:" + std::to_string(port), "2:5020/1");
        ASSERT_EQ(sides[0].door->Hello(), 1);
        // The options came from the profiles.
        EXPECT_EQ(sides[0].door->GetLine().port, "COM1");
        EXPECT_EQ(std::string(sides[0].door->GetConfig().behave.Tag), "Mail");
        EXPECT_EQ(sides[0].door->GetLine().quickDial, 1);
        sides[0].door->OpenLine();
        ASSERT_TRUE(Until([&] { return sides[0].door->IsModemReady(); }));
    }
    void Call() {
        Valve("A")->pending = 1;
        Valve("A")->PostAdvise(kazlink::PostCallPending);
    }
    std::string Inbound(const std::string& name) {
        for (auto& e : std::filesystem::recursive_directory_iterator(root + "/in"))
            if (e.path().filename() == name) return ReadFile(e.path().string());
        return "<missing>";
    }

    static constexpr const char* Service = "DoorSessionTest";
    TDdeInstance instance{nullptr};
    TScratchDir scratch{"kazdoorses"};
    std::string root = scratch.Path().c_str();
    TCaptureLog log;
    TTestSite site{log};
    TProfileFullPath path;
    TLineProfile lineProfile;
    TModemProfile modemProfile;
    TNodeProfile nodeProfile;
    TMailerProfile mailers[2];
    std::vector<std::string> record;
    std::unique_ptr<TKazorinEngine> engine;
};

TEST_F(DoorSession, PlacedCallAndAnsweredCallRunTheNodesSession) {
    struct Case {
        int forced;
        const char* session; // the session's line state on the caller's side
    } all[] = {
        {0, "WaZOO ZedZap mail session"}, {22, "WaZOO ZedZap mail session"}, {21, "FTS-0001 mail session"}};
    for (const Case& c : all) {
        SCOPED_TRACE(c.forced);
        ForceProtocol("2:5020/2", c.forced);
        ASSERT_NO_FATAL_FAILURE(Lines());

        std::string toB = std::string(20000, 'a') + std::to_string(c.forced);
        std::string toA = std::string(9000, 'b') + std::to_string(c.forced);
        WriteFile(root + "/send/a.pkt", toB);
        WriteFile(root + "/send/b.pkt", toA);
        Valve("A")->sendFiles = {kazlink::SendFileReply("2:5020/2", (root + "/send/a.pkt").c_str(), "a.pkt")};
        Valve("B")->sendFiles = {kazlink::SendFileReply("2:5020/1", (root + "/send/b.pkt").c_str(), "b.pkt")};
        Valve("A")->send3 = 0;
        Valve("B")->send3 = 0;
        std::string state;
        Call();
        ASSERT_TRUE(Until([&] {
            if (sides[0].door->IsMailSessionActive()) state = sides[0].door->GetStateString();
            return Sent("A:CallCompleted(4)") && Completed("B");
        })) <<
            [&] {
                for (auto& r : record)
                    fprintf(stderr, "R %s\n", r.c_str());
                for (auto& r : sides[0].log.lines)
                    fprintf(stderr, "A %s\n", r.c_str());
                for (auto& r : sides[1].log.lines)
                    fprintf(stderr, "B %s\n", r.c_str());
                return "";
            }()
            << ::testing::PrintToString(record) << ::testing::PrintToString(sides[0].log.lines)
            << ::testing::PrintToString(sides[1].log.lines);
        EXPECT_EQ(state, c.session);
        EXPECT_TRUE(Sent("A:StartCallOut()"));
        EXPECT_TRUE(Sent("B:StartCallIn()"));
        EXPECT_TRUE(Sent("A:MailSessionCompleted(4)"));
        // The answering side of an FTS-0001 session sees the caller hang up after the pickup: a
        // complete session all the same.
        EXPECT_TRUE(Sent("B:CallCompleted(4)"));
        EXPECT_EQ(Inbound("a.pkt"), toB);
        EXPECT_EQ(Inbound("b.pkt"), toA);
        // The answering side of FTS-0001 learnt the caller from the netmail packet, which is gone.
        if (c.forced == 21) {
            EXPECT_TRUE(sides[1].log.Has("Remote node: 2:5020/1, unknown, sysop"));
            EXPECT_TRUE(std::filesystem::is_empty(root + "/tmp"));
        }
        // Each side told its server whom it talked to.
        ASSERT_TRUE(Valve("B")->pokes.count("RemoteSystemInfo"));
        EXPECT_NE(Valve("B")->pokes["RemoteSystemInfo"].find("2:5020/1"), std::string::npos);
        EXPECT_NE(Valve("A")->pokes["RemoteSystemInfo"].find("2:5020/2"), std::string::npos);
        EXPECT_NE(Valve("A")->pokes["LocalSystemInfo"].find("2:5020/1"), std::string::npos);
        // The mailer version presented is the one the about box shows.
        EXPECT_NE(Valve("A")->pokes["LocalSystemInfo"].find(TKazorinVersion::GetKazorinVersion().version),
                  std::string::npos)
            << Valve("A")->pokes["LocalSystemInfo"];
        // Both lines are ready for the next call.
        ASSERT_TRUE(Until([&] { return sides[0].door->IsModemReady() && sides[1].door->IsModemReady(); }));
        std::filesystem::remove_all(root + "/in");
        std::filesystem::create_directories(root + "/in");
    }
}

// The caller presents its main address with a session password that the answering side does not
// have for it: the answering side offers no protocol and sends nothing; the record of the handshake
// shows no password.
TEST_F(DoorSession, AWrongPasswordOnTheCallersMainAddressEndsTheCall) {
    ForceProtocol("2:5020/2", 0, "Guess");  // what A presents to B
    ForceProtocol("2:5020/1", 0, "Secret"); // what B expects of A
    ASSERT_NO_FATAL_FAILURE(Lines());
    WriteFile(root + "/send/b.pkt", "for A only");
    Valve("B")->sendFiles = {kazlink::SendFileReply("2:5020/1", (root + "/send/b.pkt").c_str(), "b.pkt")};
    Call();
    ASSERT_TRUE(Until([&] { return Completed("A") && Completed("B"); })) << ::testing::PrintToString(record);
    // B offers no protocol to a caller that failed its password, so A gives up on B too; B ends
    // the call whether its EMSI completes or sees the carrier go first.
    EXPECT_TRUE(Sent("A:CallCompleted(5)"));
    EXPECT_TRUE(sides[0].log.Has("No compatible protocols - disconnecting"));
    EXPECT_FALSE(Sent("B:CallCompleted(4)"));
    EXPECT_FALSE(Sent("A:StartMailSession()"));
    EXPECT_FALSE(Sent("B:StartMailSession()"));
    EXPECT_FALSE(Sent("B:?GetSendFile()"));
    EXPECT_TRUE(sides[1].log.Has("Wrong password received from remote: 2:5020/1"));
    EXPECT_EQ(Inbound("b.pkt"), "<missing>");
    std::string emsidata = ReadFile(root + "/log/emsidata.x");
    EXPECT_NE(emsidata.find("--- Out A --- "), std::string::npos) << emsidata;
    EXPECT_NE(emsidata.find("--- In B --- "), std::string::npos) << emsidata;
    for (const char* secret : {"Guess", "GUESS", "Secret", "SECRET"})
        EXPECT_EQ(emsidata.find(secret), std::string::npos) << secret;
}

// The door places a call to ifcico (an independent mailer answering on the far end of the virtual
// modem's connection): EMSI with the session password, Zmodem both ways, every file through the server.
TEST_F(DoorSession, APlacedCallToIfcicoMovesFilesBothWays) {
    ASSERT_NO_FATAL_FAILURE(IfcicoSetUp());
    if (b.empty()) GTEST_SKIP() << "ifcico or socat is not installed (Debian packages ifcico, socat)";

    // ifcico answers a connection on its standard input: the number dialled reaches it through socat.
    const int free = kaztest::FreePort();
    ASSERT_GT(free, 0);
    const std::string port = std::to_string(free);
    TPeer peer({"socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr",
                "EXEC:" + std::string(ifcico) + " -I " + b + "/config"});
    ASSERT_TRUE(Pump([&] { return kaztest::PortListening(free); }, 20000));

    ForceProtocol("2:999/2", 0, "SECRET");
    Make(0, 'A', "vmodem:dial=200=127.0.0.1:" + port, "2:999/1");
    ASSERT_EQ(sides[0].door->Hello(), 1);
    sides[0].door->OpenLine();
    ASSERT_TRUE(Until([&] { return sides[0].door->IsModemReady(); }));
    Valve("A")->address = "2:999/2.0";
    Valve("A")->send3 = 0;
    Valve("A")->sendFiles = {
        kazlink::SendFileReply("2:999/2", (root + "/send/ours.bin").c_str(), "ours.bin")};
    Call();
    ASSERT_TRUE(Until([&] { return Completed("A"); })) << ReadFile(b + "/log/iflog");
    EXPECT_TRUE(Sent("A:CallCompleted(4)"))
        << ReadFile(b + "/log/iflog") << ::testing::PrintToString(sides[0].log.lines);
    EXPECT_TRUE(Sent("A:MailSessionCompleted(4)"));
    EXPECT_TRUE(sides[0].log.Has("Connected to: Test b"));
    EXPECT_NE(Valve("A")->pokes["RemoteSystemInfo"].find("2:999/2"), std::string::npos);
    EXPECT_TRUE(Inbound("theirs.bin") == fromThem);
    EXPECT_TRUE(Pump([&] { return peer.Ended() || ReadFile(b + "/inb/ours.bin") == toThem; }, 30000));
    EXPECT_TRUE(ReadFile(b + "/inb/ours.bin") == toThem) << ReadFile(b + "/log/iflog");
}

// ifcico calls the line: the virtual modem rings, the door answers, the answering handshake
// recognises EMSI, and the files go both ways through the server.
TEST_F(DoorSession, AnAnsweredCallFromIfcicoMovesFilesBothWays) {
    ASSERT_NO_FATAL_FAILURE(IfcicoSetUp());
    if (b.empty()) GTEST_SKIP() << "ifcico or socat is not installed (Debian packages ifcico, socat)";
    ForceProtocol("2:999/2", 0, "SECRET");
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(AnsweringB("2:999/1", port));
    Valve("B")->send3 = 0;
    Valve("B")->sendFiles = {
        kazlink::SendFileReply("2:999/2", (root + "/send/ours.bin").c_str(), "ours.bin")};
    TPeer caller({ifcico, "-I", b + "/config", "-a", "127.0.0.1:" + std::to_string(port), "f1.n999.z2"});
    ASSERT_TRUE(Until([&] { return Completed("B") && caller.Ended(); })) << ReadFile(b + "/log/iflog");
    EXPECT_TRUE(Sent("B:StartCallIn()"));
    EXPECT_TRUE(Sent("B:CallCompleted(4)"))
        << ReadFile(b + "/log/iflog") << ::testing::PrintToString(sides[1].log.lines);
    EXPECT_TRUE(sides[1].log.Has("Handshake successful (EMSI)"));
    EXPECT_NE(Valve("B")->pokes["RemoteSystemInfo"].find("2:999/2"), std::string::npos);
    EXPECT_TRUE(Inbound("theirs.bin") == fromThem);
    EXPECT_TRUE(ReadFile(b + "/inb/ours.bin") == toThem) << ReadFile(b + "/log/iflog");
    EXPECT_EQ(caller.ExitCode(), 0) << ReadFile(b + "/log/iflog");
}

// ifcico calls with FTS-0001 only and a session password we do not have for it: its packet tells us
// who calls, and then it is removed, not placed; the call ends before its file comes.
TEST_F(DoorSession, AnFts0001CallerWithAWrongPasswordDeliversNothing) {
    ASSERT_NO_FATAL_FAILURE(IfcicoSetUp("NoEMSI NoWaZOO"));
    if (b.empty()) GTEST_SKIP() << "ifcico or socat is not installed (Debian packages ifcico, socat)";
    ForceProtocol("2:999/2", 0, "OTHER");
    // A Type 2+ packet header from 2:999/2 to 2:999/1 with the password, and no message.
    std::string packet(60, '\0');
    for (auto [at, v] : std::initializer_list<std::pair<int, unsigned>>{{0, 2},
                                                                        {2, 1},
                                                                        {4, 2026},
                                                                        {18, 2},
                                                                        {20, 999},
                                                                        {22, 999},
                                                                        {34, 2},
                                                                        {36, 2},
                                                                        {40, 0x0100},
                                                                        {44, 1},
                                                                        {46, 2},
                                                                        {48, 2}}) {
        packet[size_t(at)] = char(v & 0xFF);
        packet[size_t(at) + 1] = char(v >> 8);
    }
    packet[24] = char(0xFE);
    memcpy(&packet[26], "SECRET", 6);
    WriteFile(b + "/outb/03e70001.out", packet);
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(AnsweringB("2:999/1", port));
    TPeer caller({ifcico, "-I", b + "/config", "-a", "127.0.0.1:" + std::to_string(port), "f1.n999.z2"});
    ASSERT_TRUE(Until([&] { return Completed("B") && caller.Ended(); })) << ReadFile(b + "/log/iflog");
    std::string lines = ::testing::PrintToString(sides[1].log.lines);
    EXPECT_TRUE(Sent("B:CallCompleted(5)")) << lines;
    EXPECT_TRUE(sides[1].log.Has("Wrong password received from remote: 2:999/2")) << lines;
    EXPECT_TRUE(sides[1].log.Has("Packet from a caller with a wrong password removed: ")) << lines;
    for (const std::string& r : record)
        EXPECT_NE(r.rfind("B:NotifyFileReceived", 0), 0u) << r;
    EXPECT_EQ(Inbound("theirs.bin"), "<missing>");
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) // ours, not ifcico's
        if (e.path().string().rfind(b, 0) != 0) EXPECT_NE(e.path().extension(), ".pkt") << e.path();
}

// A caller that names a handshake item of the "send files" kind gets the item's files (a wildcard)
// by Zmodem, here lrzsz's receiver on a line already connected (-OS).
TEST_F(DoorSession, AHandshakeItemSendsItsFilesToTheCaller) {
    if (!HaveProgram("rz") || !HaveProgram("socat")) GTEST_SKIP() << "lrzsz or socat is not installed";
    THandshakeOptions item{};
    szcopy(item.Tag, "FETCH", sizeof item.Tag);
    szcopy(item.Name, "Files for callers", sizeof item.Name);
    item.HandshakeEnabled = 1;
    szcopy(item.HandshakeLine, "B", sizeof item.HandshakeLine);
    item.Type = 0;
    item.Action = 5;
    item.FileProtocol = 12; // ZedZap
    szcopy(item.Fingerprint, "FETCH-FILES", sizeof item.Fingerprint);
    std::string files = root + "/send/dl";
    std::filesystem::create_directories(files);
    szcopy(item.ExtProgram.Program, (files + "/*.txt").c_str(), sizeof item.ExtProgram.Program);
    lineProfile.WriteData(item);
    WriteFile(files + "/one.txt", std::string(5000, '1'));
    WriteFile(files + "/two.txt", std::string(7000, '2'));
    std::string recv = root + "/recv";
    std::filesystem::create_directories(recv);
    // The caller names the item, then receives.
    WriteFile(root + "/caller.sh", "#!/bin/sh\nprintf FETCH-FILES\nexec rz -y -q\n");
    chmod((root + "/caller.sh").c_str(), 0755);
    TPeer peer({"socat", "PTY,link=" + root + "/tty,raw,echo=0", "EXEC:" + root + "/caller.sh"}, recv);
    ASSERT_TRUE(WaitForPath(root + "/tty"));
    Make(1, 'B', root + "/tty", "2:5020/2", 1);
    ASSERT_EQ(sides[1].door->Hello(), 1);
    sides[1].door->OpenLine();
    ASSERT_TRUE(Until([&] { return Completed("B"); })) << ::testing::PrintToString(sides[1].log.lines);
    EXPECT_TRUE(Sent("B:StartCallIn()"));
    EXPECT_TRUE(Sent("B:CallCompleted(4)")) << ::testing::PrintToString(sides[1].log.lines);
    EXPECT_TRUE(Sent("B:StartMailSession()"));
    EXPECT_TRUE(Pump([&] { return peer.Ended(); }, 30000));
    EXPECT_EQ(ReadFile(recv + "/one.txt"), std::string(5000, '1'));
    EXPECT_EQ(ReadFile(recv + "/two.txt"), std::string(7000, '2'));
}

} // namespace

namespace {

class DoorSessionClock : public TVirtualTime, public DoorSession {};

// The far end answers and hangs up at once, so the connect and the end of the carrier come together:
// the call ends at once as a failed one and the line is free again, where the handshake would wait its
// whole time-out for a change that came before it.
TEST_F(DoorSessionClock, AConnectWhoseCarrierIsGoneEndsTheCallAtOnce) {
    ForceProtocol("2:5020/2", 0);
    int port = 0;
    int far = LoopbackListener(&port);
    ASSERT_GE(far, 0);
    Make(0, 'A', "vmodem:dial=200=127.0.0.1:" + std::to_string(port), "2:5020/1");
    ASSERT_EQ(sides[0].door->Hello(), 1);
    sides[0].door->OpenLine();
    ASSERT_TRUE(Until([&] { return sides[0].door->IsModemReady(); }));
    Call();
    bool answered = false;
    uint64_t at = 0;
    ASSERT_TRUE(Until([&] {
        pollfd p{far, POLLIN, 0};
        if (!answered && poll(&p, 1, 0) > 0) {
            int conn = accept(far, nullptr, nullptr);
            answered = conn >= 0 && kazplat::AnswerVModemCall(conn);
            close(conn);
            at = GetTickCount();
        }
        return Completed("A");
    })) << ::testing::PrintToString(sides[0].log.lines);
    EXPECT_LT(GetTickCount() - at, 5000u) << ::testing::PrintToString(sides[0].log.lines);
    EXPECT_FALSE(Sent("A:CallCompleted(4)"));
    ASSERT_TRUE(Until([&] { return sides[0].door->IsModemReady(); }, 10000));
    close(far);
}

} // namespace
