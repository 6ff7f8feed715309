// Two systems, each a line program of its own server with its own root, over virtual modems: line A
// of server TolA dials line B of server TolB, B answers on the ring, and the two run the session that
// A's node record for B asks for (EMSI with Zmodem, YooHoo, FTS-0001), in which each side's file
// reaches the other. The servers are hosted by this test
// program: TolA in the test itself, TolB in a copy of it that line B starts as its server.
#include "comm/tests/support/portkit.h"
#include "engine/tests/support/enginetest.h"
#include "prof/nodes.h"
#include "programs/tolvern/tests/support/lineinstall.h"
#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"
#include "tools/testkit/scratch.h"
#include "tools/testkit/serverhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

using kaztest::ReadFile;

const std::string kTolvern = std::string(KAZ_BIN_DIR) + "/tolvern";

// Bytes of every value, different for each seed.
std::string Bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return s;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// One system's configuration under its root: the line of the letter on the port, a modem that
// speaks to the virtual modem, a behaviour that answers and lets the caller pick up, EMSI with
// ZedZap and ZedZip, and the system's main address.
void WriteSystem(const std::string& root, char letter, const char* port, const char* address) {
    std::filesystem::create_directories(root + "/ini");
    TCaptureLog quiet;
    TProfileFullPath path((root + "/ini").c_str());
    const char tag[2] = {letter, 0};
    TModemOptions modem{};
    TAnswerOptions answer{};
    kaztest::SetVirtualModemOptions(modem, answer);
    szcopy(modem.Tag, "VM", sizeof modem.Tag);
    szcopy(modem.Name, "Virtual modem", sizeof modem.Name);
    {
        TModemProfile modems(path);
        modems.WriteData(modem);
        modems.WriteData(modem.Response);
    }
    {
        TLineProfile lines(quiet, path);
        TLineOptions line{};
        szcopy(line.Tag, tag, sizeof line.Tag);
        szcopy(line.Name, letter == 'A' ? "Calling line" : "Answering line", sizeof line.Name);
        szcopy(line.ComPort, port, sizeof line.ComPort);
        szcopy(line.LineModem, "VM", sizeof line.LineModem);
        szcopy(line.LineBehave, "Mail", sizeof line.LineBehave);
        line.Speed = 38400;
        line.ModemSpeed = 33600;
        line.Answer = answer;
        line.Answer.AnswerRing = 1;
        line.QuickDial = 1;
        line.LineAutoAnswer = 1;
        lines.WriteData(line);
        TBehaveOptions behave{};
        szcopy(behave.Tag, "Mail", sizeof behave.Tag);
        behave.AutoAnswer = 1;
        behave.MailType.PickMail = 1;
        behave.MailType.AllowPick = 1;
        behave.MailType.AcceptFreq = 1;
        lines.WriteData(behave);
        TCommonHandshakeOptions common{};
        common.ZedZap = common.ZedZip = 1;
        common.Emsi = common.YooHoo = common.Fts0001 = 1;
        lines.WriteData(common);
    }
    tolverntest::WriteTestDirectories(root);
    TMailerProfile mailer(path);
    TSystemOptions system{};
    szcopy(system.Name, letter == 'A' ? "System A" : "System B", sizeof system.Name);
    szcopy(system.Sysop, "Test Sysop", sizeof system.Sysop);
    szcopy(system.MainAddress, address, sizeof system.MainAddress);
    mailer.WriteData(system);
    for (const char* d : {"inb", "send"})
        std::filesystem::create_directories(root + "/" + d);
}

// The server's side of one line: the pending call, the file for the remote, and received files
// placed in the root's inbound folder under their own names.
class TSystemValve : public kaztest::TRecordingValve {
public:
    TSystemValve(TKazorinEngine& engine, char letter, std::vector<std::string>& record, std::string inbound)
        : TRecordingValve(engine, letter, record), inbound(std::move(inbound)) {
        send3 = 0;
    }
    int Request(const std::string& name, const std::string& argument, std::string& reply) override {
        if (name == "GetCallAddress") {
            record.push_back(std::string(GetTag()) + ":?" + name + "()");
            if (!pending) return 0;
            reply = kazlink::CallAddressReply(callAddress.c_str(), "200", "200");
            return 1;
        }
        if (name == "QueryFile") {
            record.push_back(std::string(GetTag()) + ":?" + name + "(" + argument + ")");
            kazlink::TQueryFile q;
            if (!kazlink::ParseQueryFile(argument.c_str(), q)) return 0;
            const std::string base = std::filesystem::path(q.name).filename();
            if (base.empty() || base == "." || base == "..") return 0;
            reply = kazlink::QueryFileReply((inbound + "/" + base).c_str(), 0);
            return 1;
        }
        return TRecordingValve::Request(name, argument, reply);
    }
    std::string inbound;
    std::string callAddress = "2:999/2.0";
};

bool Completed(const std::vector<std::string>& record, char letter) {
    const std::string head = std::string(1, letter) + ":CallCompleted(";
    for (const std::string& r : record)
        if (r.rfind(head, 0) == 0) return true;
    return false;
}

bool Has(const std::vector<std::string>& record, const std::string& entry) {
    return std::find(record.begin(), record.end(), entry) != record.end();
}

// Server TolB, started by line B as its server: hands line B the file for system A, and once B's
// call is complete writes what B executed to the note file and shuts down, which ends line B.
TEST(TwoLinesServerRole, ServeB) {
    const char* dir = std::getenv("KAZ_TWO_LINES_B");
    if (!dir) GTEST_SKIP() << "runs only as the server started by line B";
    const std::string root = std::string(dir) + "/rootb";
    kaztest::TServerHost host("TolB");
    host.engine->SetValveFactory([&](TKazorinEngine& e, char letter) {
        auto valve = std::make_unique<TSystemValve>(e, letter, host.record, root + "/inb");
        valve->sendFiles = {kazlink::SendFileReply("2:999/1", (root + "/send/to-a.bin").c_str(), "to-a.bin")};
        return std::unique_ptr<TLineValve>(std::move(valve));
    });
    const bool completed = host.PumpUntil([&] { return Completed(host.record, 'B'); }, 150000);
    {
        std::ofstream note(std::string(dir) + "/b.record.tmp");
        for (const std::string& r : host.record)
            note << r << "\n";
        for (const auto& [item, text] : static_cast<TSystemValve*>(host.engine->FindLine("B", 0))->pokes)
            note << "poke " << item << "=" << text << "\n";
    }
    std::filesystem::rename(std::string(dir) + "/b.record.tmp", std::string(dir) + "/b.record");
    host.Shutdown();
    EXPECT_TRUE(completed);
}

struct TSessionCase {
    int forced;            // A's forced protocol for B (prof/nodes.h)
    const char* session;   // the caller's log line of the session
    const char* handshake; // what the answering side recognised
    const char* remote;    // the caller's log line of whom it reached, empty when the session tells none
};

void PrintTo(const TSessionCase& c, std::ostream* os) {
    *os << "forced protocol " << c.forced;
}

class TwoLines : public ::testing::TestWithParam<TSessionCase> {
protected:
    TwoLines() {
        std::filesystem::create_directories(scratch / "home");
        setenv("KAZORIN_HOME", (scratch / "home").c_str(), 1);
        WriteSystem(RootA(), 'A', "COM1", "2:999/1");
        WriteSystem(RootB(), 'B', "COM2", "2:999/2");
        TProfileFullPath pathA((RootA() + "/ini").c_str());
        TNodeProfile nodes(pathA);
        TNodeOptions node{};
        szcopy(node.tag, "2:999/2", sizeof node.tag);
        node.ForceProtocol = int16_t(GetParam().forced);
        nodes.WriteData(node);
        WritePorts("");
        // Line B starts its server from its own folder: this test program in the server's role.
        std::filesystem::create_directories(scratch / "bin");
        std::filesystem::create_symlink(kTolvern, scratch / "bin/tolvern");
        kaztest::WriteScript(scratch / "bin", "vesk",
                             "#!/bin/sh\nKAZ_TWO_LINES_B='" + scratch.Path() + "' exec timeout 170 '" +
                                 SelfPath() + "' --gtest_filter=TwoLinesServerRole.ServeB\n");
    }
    std::string RootA() const { return scratch / "roota"; }
    std::string RootB() const { return scratch / "rootb"; }
    // kazorin.ini with both servers and their ports: line B's modem answers on a port of its own
    // choosing; line A's dials "200" to where B answers.
    void WritePorts(const std::string& dialA) {
        std::ofstream(scratch / "home/kazorin.ini", std::ios::binary)
            << "[TolA]\r\nVersion=1\r\nRoot=" << RootA() << "\r\n[TolB]\r\nVersion=1\r\nRoot=" << RootB()
            << "\r\n[Ports]\r\nCOM1=vmodem:" << dialA << "\r\nCOM2=vmodem:listen=0;ring=500\r\n";
    }
    pid_t Start(const std::string& program, char letter, const std::string& out, const std::string& server) {
        return kaztest::StartPeer({"env", "KAZORIN_SERVER=" + server, program, "-L", std::string(1, letter)},
                                  180, scratch / out, scratch.Path());
    }
    std::string Output(const std::string& out) { return ReadFile(scratch / out); }

    kaztest::TScratchDir scratch{"kaz-two"};
};

TEST_P(TwoLines, ACallFromLineAToLineBMovesAFileEachWay) {
    const TSessionCase& c = GetParam();
    const std::string toB = Bytes(150000, 11), toA = Bytes(70000, 12);
    kaztest::WriteFile(RootA() + "/send/to-b.bin", toB);
    kaztest::WriteFile(RootB() + "/send/to-a.bin", toA);

    kaztest::TServerHost host("TolA");
    TSystemValve* valveA = nullptr;
    host.engine->SetValveFactory([&](TKazorinEngine& e, char letter) {
        auto valve = std::make_unique<TSystemValve>(e, letter, host.record, RootA() + "/inb");
        valve->sendFiles = {
            kazlink::SendFileReply("2:999/2", (RootA() + "/send/to-b.bin").c_str(), "to-b.bin")};
        valveA = valve.get();
        return std::unique_ptr<TLineValve>(std::move(valve));
    });

    pid_t lineB = Start(scratch / "bin/tolvern", 'B', "b.out", "TolB");
    std::smatch m;
    const std::regex listening("Virtual modem answers calls on 127\\.0\\.0\\.1:([0-9]+)");
    std::string outB;
    ASSERT_TRUE(host.PumpUntil(
        [&] {
            outB = Output("b.out");
            return std::regex_search(outB, m, listening);
        },
        90000))
        << outB;
    WritePorts("dial=200=127.0.0.1:" + m[1].str());

    pid_t lineA = Start(kTolvern, 'A', "a.out", "TolA");
    ASSERT_TRUE(host.PumpUntil([&] { return host.Recorded("A:CanCall()"); }, 90000)) << Output("a.out");
    ASSERT_NE(valveA, nullptr);
    valveA->pending = 1;
    valveA->PostAdvise(kazlink::PostCallPending);
    ASSERT_TRUE(host.PumpUntil([&] { return Completed(host.record, 'A'); }, 150000))
        << Output("a.out") << Output("b.out");

    EXPECT_TRUE(host.Recorded("A:StartCallOut()"));
    EXPECT_TRUE(host.Recorded("A:MailSessionCompleted(4)")) << Output("a.out");
    EXPECT_TRUE(host.Recorded("A:CallCompleted(4)")) << Output("a.out") << Output("b.out");
    EXPECT_TRUE(ReadFile(RootA() + "/inb/to-a.bin") == toA) << "B's file reached A";
    EXPECT_NE(valveA->pokes["RemoteSystemInfo"].find("2:999/2"), std::string::npos);
    EXPECT_NE(valveA->pokes["LocalSystemInfo"].find("2:999/1"), std::string::npos);
    const std::string a = Output("a.out");
    EXPECT_TRUE(Contains(a, c.session)) << a;
    // Each side presents its own main address, and the line's name without an EMSI system name.
    if (*c.remote) {
        EXPECT_TRUE(Contains(a, c.remote)) << a;
        EXPECT_TRUE(Contains(a, "Primary address: 2:999/2")) << a;
    }

    // Server B notes what line B did once its call is complete.
    const std::string note = scratch / "b.record";
    ASSERT_TRUE(host.PumpUntil([&] { return std::filesystem::exists(note); }, 60000)) << Output("b.out");
    const std::string b = ReadFile(note);
    for (const char* entry : {"B:StartCallIn()", "B:MailSessionCompleted(4)", "B:CallCompleted(4)"})
        EXPECT_TRUE(Contains(b, std::string(entry) + "\n")) << entry << "\n" << b << Output("b.out");
    EXPECT_TRUE(Contains(b, "poke RemoteSystemInfo=")) << b;
    EXPECT_NE(b.find("2:999/1", b.find("poke RemoteSystemInfo=")), std::string::npos) << b;
    EXPECT_TRUE(ReadFile(RootB() + "/inb/to-b.bin") == toB) << "A's file reached B";
    EXPECT_TRUE(Contains(Output("b.out"), std::string("Handshake successful (") + c.handshake + ")"))
        << Output("b.out");

    // Both end with their servers.
    EXPECT_EQ(host.PumpUntilExit(lineB, 60000), 0) << Output("b.out");
    host.Shutdown();
    EXPECT_EQ(host.PumpUntilExit(lineA, 60000), 0) << Output("a.out");
    for (const std::string& program : {kTolvern, SelfPath()})
        for (pid_t pid : tolverntest::ProgramsOfThisTest(program, privateRunDirectory.Path()))
            if (pid != getpid()) kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, TwoLines,
    ::testing::Values(TSessionCase{0, "WaZOO ZedZap mail session", "EMSI", "Connected to: Answering line"},
                      TSessionCase{22, "WaZOO ZedZap mail session", "YOOHOO/2U2 session handshake", ""},
                      TSessionCase{21, "FTS-0001 mail session", "FTS-0001 mail session", ""}),
    [](const ::testing::TestParamInfo<TSessionCase>& info) {
        return info.param.forced == 0    ? std::string("Emsi")
               : info.param.forced == 22 ? std::string("YooHoo")
                                         : std::string("Fts0001");
    });

} // namespace
