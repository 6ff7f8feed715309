// Two whole installations on one machine, ALPHA (2:5020/1) and BETA (2:5020/2), each its own server
// with one line on a virtual modem: ALPHA's modem dials BETA's number through its table to the port
// on which BETA's modem rings. Every step runs the programs as a sysop would and is bounded in time.
#include "fido/arealist.h"
#include "fido/message.h"
#include "fido/msgarea.h"
#include "fido/packet.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "programs/tests/support/pair.h"
#include "programs/tests/support/process.h"
#include "programs/tests/support/system.h"
#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"
#include "tools/testkit/scratch.h"
#include "util/file.h"
#include "util/membuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using e2etest::Contains;
using e2etest::FilesBelow;
using e2etest::FreePort;
using e2etest::ProcessesOfRunDirectory;
using e2etest::QueueState;
using e2etest::TProcess;
using e2etest::TSystem;
using e2etest::WaitFor;
using kaztest::ReadFile;

kaztest::TPrivateRunDirectory privateRunDirectory;

const std::string kBin = KAZ_BIN_DIR;
std::string Lower(std::string s) {
    for (char& c : s)
        c = char(tolower((unsigned char)c));
    return s;
}

bool HasExtension(const std::filesystem::path& p, const char* ext) {
    return Lower(p.extension().string()) == ext;
}
// The entries of qstate.x that do not read back as a resting queue entry: a key that is no address,
// a value that is not the eight numbers, or an entry left dialling or in a session.
std::vector<std::string> BadQueueStates(const std::string& file) {
    std::vector<std::string> bad;
    std::istringstream in(ReadFile(file));
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            inSection = line == "[Outbound State]";
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        unsigned long attr, forced;
        int dials, busy, noConnect, failures, state, code;
        char rest;
        if (eq == std::string::npos || line.find_first_not_of("0123456789:/.@", 0) < eq ||
            sscanf(line.c_str() + eq + 1, "%lx %lx %d %d %d %d %d %d %c", &attr, &forced, &dials, &busy,
                   &noConnect, &failures, &state, &code, &rest) != 8 ||
            state == 3 /* dialling */)
            bad.push_back(line);
    }
    return bad;
}
constexpr long kSessionSuccess = 4;

struct TPacketMsg {
    TAddress orig, dest;
    std::string from, to, subject, text;
};

// The messages of a packet file, as far as they read.
std::vector<TPacketMsg> ReadPacketFile(const std::string& path) {
    std::vector<TPacketMsg> out;
    TFidoPacket pkt(TLogWrite::GetNoLog());
    if (!pkt.OpenPacket(path.c_str())) return out;
    TFidoMsg m(TLogWrite::GetNoLog());
    while (pkt.IsMessage() && pkt.ReadMessage(m))
        out.push_back({m.Orig, m.Dest, m.Header.fromUserName, m.Header.toUserName, m.Header.subject,
                       std::string(m.GetTextStart(), m.GetTextLength())});
    pkt.ClosePacket();
    return out;
}

class TwoSystems : public ::testing::Test {
protected:
    void SetUp() override {
        // Each modem rings on a port of its own and dials the other's number to the other's port.
        const std::string pa = std::to_string(FreePort()), pb = std::to_string(FreePort());
        ASSERT_NE(pa, "0");
        ASSERT_NE(pb, "0");
        ASSERT_NE(pa, pb);
        // ALPHA also knows 2:5020/3, which is ifcico (Debian) answering on a port of its own.
        pc = std::to_string(FreePort());
        ASSERT_NE(pc, "0");
        alphaPort = pa;
        const std::string prefix = e2etest::kLocalPrefix;
        alpha.Write("vmodem:listen=" + pa + ";ring=500;dial=1002=127.0.0.1:" + pb +
                        ";dial=1003=127.0.0.1:" + pc,
                    {{"2:5020/2", "SECRET", prefix + "1002"}, {"2:5020/3", "SECRET", prefix + "1003"}});
        beta.Write("vmodem:listen=" + pb + ";ring=500;dial=1001=127.0.0.1:" + pa,
                   {{"2:5020/1", "SECRET", prefix + "1001"}});
    }
    void TearDown() override {
        for (pid_t pid : ProcessesOfRunDirectory(privateRunDirectory.Path()))
            kill(pid, SIGKILL);
    }
    // The server of s; with a flag file given, its programs find their disk full while it exists.
    std::unique_ptr<TProcess> Start(const TSystem& s, const std::string& fullFlag = "") {
        std::vector<std::string> env = s.Env(privateRunDirectory.Path());
        if (!fullFlag.empty()) env.push_back("KAZORIN_DISK_FULL=" + fullFlag);
        return std::make_unique<TProcess>(std::vector<std::string>{kBin + "/vesk", "-S", s.name, "-L", "A"},
                                          env, scratch / (s.name + ".out"), s.Root());
    }
    int Kazdde(const TSystem& s, const std::string& command) {
        TProcess p({kBin + "/kazdde", "-S", s.name, "-t", "10000", "execute", s.name, "Vesk", command},
                   s.Env(privateRunDirectory.Path()), scratch / "kazdde.out", "", 30);
        return p.Wait(40000);
    }
    std::string Outputs() const {
        return "---- ALPHA\n" + ReadFile(scratch / "ALPHA.out") + "---- BETA\n" +
               ReadFile(scratch / "BETA.out");
    }
    // Both servers asked to close: each ends through its shutdown with its line, and nothing is left
    // behind (no process, no busy flag, a queue state that reads back at rest).
    void CloseBoth() {
        for (auto* s : {&alpha, &beta}) {
            SCOPED_TRACE(s->name);
            auto& p = s == &alpha ? a : b;
            if (!p) continue;
            EXPECT_EQ(Kazdde(*s, "[Exit]"), 0);
            EXPECT_EQ(p->Wait(60000), 0) << Outputs();
            EXPECT_TRUE(Contains(p->Output(), "Shutdown completed")) << p->Output();
        }
        EXPECT_TRUE(
            WaitFor([] { return ProcessesOfRunDirectory(privateRunDirectory.Path()).empty(); }, 30000))
            << ProcessesOfRunDirectory(privateRunDirectory.Path()).size() << " processes left";
        for (auto* s : {&alpha, &beta}) {
            SCOPED_TRACE(s->name);
            if (!(s == &alpha ? a : b)) continue;
            EXPECT_TRUE(FilesBelow(s->Root(), [](const auto& p) { return HasExtension(p, ".bsy"); }).empty());
            const std::string qstate = s->Root() + "/ini/qstate.x";
            EXPECT_TRUE(std::filesystem::exists(qstate));
            EXPECT_EQ(BadQueueStates(qstate), std::vector<std::string>()) << ReadFile(qstate);
        }
    }

    kaztest::TScratchDir scratch{"kaz-e2e"};
    TSystem alpha{scratch / "alpha", "ALPHA", "2:5020/1"};
    TSystem beta{scratch / "beta", "BETA", "2:5020/2"};
    std::unique_ptr<TProcess> a, b;
    std::string pc, alphaPort;
};

TEST_F(TwoSystems, ACrashPacketCrossesInOneCall) {
    std::string packet(3000, 'p');
    for (size_t i = 0; i < packet.size(); ++i)
        packet[i] = char(i * 7);
    std::ofstream(alpha.Outbound() + "/139c0002.cut", std::ios::binary) << packet;
    b = Start(beta);
    a = Start(alpha);
    auto arrived = [&] {
        return FilesBelow(beta.Inbound(), [&](const auto& p) {
                   return HasExtension(p, ".pkt") && ReadFile(p) == packet;
               }).size() == 1;
    };
    ASSERT_TRUE(WaitFor(arrived, 90000)) << Outputs();
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(alpha.Outbound() + "/139c0002.cut"); }, 30000));
    // Both sides noted the session; the password never shows in the clear.
    for (auto* s : {&alpha, &beta}) {
        const std::string emsi = ReadFile(s->Log("emsidata.x"));
        EXPECT_TRUE(Contains(emsi, s == &alpha ? "2:5020/2" : "2:5020/1")) << s->name << "\n" << emsi;
        EXPECT_FALSE(Contains(emsi, "SECRET")) << s->name << "\n" << emsi;
    }
    CloseBoth();
    // Each line's log tells what moved: ALPHA sent the packet under a name of its own, from the
    // file in its outbound, and BETA received it under that name into a file of its own.
    const std::string sent = ReadFile(alpha.Log("line-A.log")), got = ReadFile(beta.Log("line-A.log"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sent, m, std::regex("Sending (\\S+), 3000 bytes \\((.*139c0002\\.cut)\\)")))
        << sent;
    const std::string name = std::regex_replace(m[1].str(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
    EXPECT_TRUE(std::regex_search(sent, std::regex(name + " sent, 3000b, \\d\\d:\\d\\d:\\d\\d, \\d+ cps")))
        << sent;
    ASSERT_TRUE(std::regex_search(got, m, std::regex("Receiving " + name + ", 3000 bytes \\((\\S+)\\)")))
        << got;
    EXPECT_TRUE(Contains(m[1].str(), beta.Root())) << m[1];
    EXPECT_TRUE(std::regex_search(got, std::regex(name + " received, 3000b, \\d\\d:\\d\\d:\\d\\d, \\d+ cps")))
        << got;
    // One dial, no failure, and the call ended in success.
    std::vector<long> state = QueueState(alpha.Root() + "/ini/qstate.x", "2:5020/2");
    ASSERT_EQ(state.size(), 8u) << ReadFile(alpha.Root() + "/ini/qstate.x");
    EXPECT_EQ(state[2], 1);
    EXPECT_EQ(state[5], 0);
    EXPECT_EQ(state[7], kSessionSuccess);
}

// The session password each side keeps for the other ("" none).
void SetSessionPassword(const TSystem& s, const char* node, const char* password) {
    TProfileFullPath path((s.Root() + "/ini").c_str());
    TNodeProfile nodes(path);
    TNodeOptions o{};
    nodes.GetData(o, node);
    o.SetPasswords(password);
    nodes.WriteData(o);
}

// A nodelist difference file rewrites every node's record: BETA's tosser takes one from the inbound
// only when it came in a session in which the caller gave its session password.
TEST_F(TwoSystems, ANodediffIsTakenOnlyFromASessionWithPassword) {
    beta.AddNetmailArea(); // BETA tosses what arrives
    const std::string nl = beta.Root() + "/nodelist";
    std::filesystem::create_directories(nl);
    e2etest::WriteNodelistSetup(beta.Root() + "/ini", nl, "NODELIST.999", "NODEDIFF.999", "NODEDIFF.*");
    struct {
        const char* password;
        const char* file;
        bool taken;
    } cases[] = {{"", "NODEDIFF.101", false}, {"SECRET", "NODEDIFF.102", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        SetSessionPassword(alpha, "2:5020/2", c.password);
        SetSessionPassword(beta, "2:5020/1", c.password);
        const std::string diff = alpha.Root() + "/files/" + c.file;
        std::ofstream(diff, std::ios::binary) << ";A FidoNet Nodelist difference\r\nD9999\r\n";
        std::ofstream(alpha.Outbound() + "/139c0002.clo") << diff << "\n";
        b = Start(beta);
        a = Start(alpha);
        const std::string said = c.taken ? std::string("Copied to nodelist directory: ") + c.file
                                         : std::string("left in the inbound: ") + c.file;
        ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(beta.Log("marrok.log")), said); }, 120000))
            << Outputs() << ReadFile(beta.Log("marrok.log"));
        EXPECT_EQ(std::filesystem::exists(nl + "/" + c.file), c.taken);
        EXPECT_EQ(std::filesystem::exists(beta.Inbound() + "/" + c.file), !c.taken);
        CloseBoth();
        a.reset();
        b.reset();
    }
}

// The processes of an installation whose program file is this one.
std::vector<pid_t> ProgramsOf(const TSystem& s, const std::string& program) {
    return e2etest::ProgramsOf(privateRunDirectory.Path(), s.Home(), program);
}

TEST_F(TwoSystems, AnIdleLineKilledAndStartedAgainCallsTheNodePolledMeanwhile) {
    // The valve's lines show when ALPHA's line is up.
    std::ofstream(alpha.Home() + "/kazorin.ini", std::ios::binary | std::ios::app)
        << "[Inout]\r\nKazorinValve=1\r\nSendingFiles=1\r\nBehaviour=1\r\n";
    b = Start(beta);
    a = Start(alpha);
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(scratch / "ALPHA.out"), "Port A opened"); }, 60000))
        << Outputs();
    WaitFor([] { return false; }, 3000); // the modem is ready and the line may call
    const std::vector<pid_t> line = ProgramsOf(alpha, "tolvern");
    ASSERT_EQ(line.size(), 1u) << Outputs();
    ASSERT_EQ(kill(line[0], SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return ProgramsOf(alpha, "tolvern").empty(); }, 10000));
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(scratch / "ALPHA.out"), "Line A inactive"); }, 10000))
        << Outputs();
    ASSERT_EQ(Kazdde(alpha, "[Poll(2:5020/2)]"), 0);
    WaitFor([] { return false; }, 3000); // checkups pass with the line gone

    // The sysop starts the line again by hand.
    TProcess again({kBin + "/tolvern", "-S", alpha.name, "-L", "A"}, alpha.Env(privateRunDirectory.Path()),
                   scratch / "ALPHA-line.out", alpha.Root());
    ASSERT_TRUE(
        WaitFor([&] { return Contains(ReadFile(alpha.Log("line-A.log")), "Calling 2:5020/2"); }, 60000))
        << ReadFile(alpha.Log("line-A.log")) << Outputs();
    ASSERT_TRUE(WaitFor(
        [&] { return Contains(ReadFile(scratch / "ALPHA.out"), "MailSessionCompleted() sessionCode=4"); },
        60000))
        << ReadFile(alpha.Log("line-A.log")) << Outputs();
    WaitFor([] { return false; }, 2000); // the call's end follows its session's
    CloseBoth();
    EXPECT_EQ(again.Wait(30000), 0) << again.Output();
    // The line's own log: the port it opened, and with the switches on, the behaviour's next
    // mail-only event and whom the call carried mail for.
    const std::string lineLog = ReadFile(alpha.Log("line-A.log"));
    EXPECT_TRUE(
        std::regex_search(lineLog, std::regex("Port COM1 opened \\(handle \\d+, port speed 38400\\)")))
        << lineLog;
    EXPECT_TRUE(std::regex_search(lineLog, std::regex("Until Next Mail Only: -?\\d+"))) << lineLog;
    EXPECT_TRUE(Contains(lineLog, "Mail to: 2:5020/2")) << lineLog;
    EXPECT_TRUE(Contains(lineLog, "Local AKA's: 2:5020/1")) << lineLog;
    std::vector<long> state = QueueState(alpha.Root() + "/ini/qstate.x", "2:5020/2");
    ASSERT_EQ(state.size(), 8u) << ReadFile(alpha.Root() + "/ini/qstate.x");
    EXPECT_EQ(state[2], 1) << "one dial";
    EXPECT_EQ(state[7], kSessionSuccess);
}

// With EMSI the request list travels as a file; in an FTS-0001 session (BETA calls ALPHA with it
// alone) its names are asked for with Bark, each answered by itself.
// The system holds FTS-0001 sessions with the node.
void ForceFts0001(const TSystem& s, const char* node) {
    TProfileFullPath path((s.Root() + "/ini").c_str());
    TNodeProfile nodes(path);
    TNodeOptions o{};
    nodes.GetData(o, node);
    o.ForceProtocol = 21;
    nodes.WriteData(o);
}

class TwoSystemsRequest : public TwoSystems, public ::testing::WithParamInterface<const char*> {};

TEST_P(TwoSystemsRequest, AFileRequestIsAnsweredInTheSameSession) {
    const bool fts = std::string(GetParam()) == "Fts0001";
    if (fts) ForceFts0001(beta, "2:5020/1");
    // ALPHA serves a public area and a magic name; BETA asks for both, for a name that is not there
    // and for one outside every area, and polls ALPHA.
    const std::string pub = alpha.Root() + "/files/pub", magic = alpha.Root() + "/files/magic";
    std::filesystem::create_directories(pub);
    std::filesystem::create_directories(magic);
    const std::string text(20000, 'f');
    std::ofstream(pub + "/readme.txt", std::ios::binary) << text;
    std::ofstream(magic + "/allfiles.lst", std::ios::binary) << "readme.txt  The text\r\n";
    std::ofstream(alpha.Root() + "/files/outside.txt", std::ios::binary) << "not for callers";
    alpha.AddFileArea("PUB", pub);
    alpha.AddMagicName("FILES", magic + "/*.lst");
    beta.Request("2:5020/1", {"readme.txt", "FILES", "nothing.zip", "../outside.txt"});
    // A crash poll makes the call.
    std::ofstream(beta.Outbound() + "/139c0001.clo", std::ios::binary);
    a = Start(alpha);
    b = Start(beta);

    auto received = [&](const std::string& name) {
        return FilesBelow(beta.Inbound(),
                          [&](const auto& p) { return Lower(p.filename().string()) == name; });
    };
    auto replies = [&] {
        std::vector<TPacketMsg> found;
        for (const auto& p :
             FilesBelow(beta.Inbound(), [](const auto& p) { return HasExtension(p, ".pkt"); }))
            for (TPacketMsg& m : ReadPacketFile(p.string()))
                if (m.subject == "File request(s) info") found.push_back(m);
        return found;
    };
    const size_t replyCount = fts ? 4 : 1;
    ASSERT_TRUE(WaitFor(
        [&] {
            return !received("readme.txt").empty() && !received("allfiles.lst").empty() &&
                   replies().size() >= replyCount;
        },
        90000))
        << Outputs();
    ASSERT_EQ(received("readme.txt").size(), 1u);
    EXPECT_TRUE(ReadFile(received("readme.txt")[0]) == text);
    ASSERT_EQ(received("allfiles.lst").size(), 1u);
    EXPECT_TRUE(received("outside.txt").empty()) << "a request left the file areas";
    ASSERT_EQ(replies().size(), replyCount);
    std::string texts;
    for (const TPacketMsg& m : replies()) {
        EXPECT_EQ(m.orig, TAddress(2, 5020, 1));
        EXPECT_EQ(m.dest, TAddress(2, 5020, 2));
        // An FTS-0001 session tells no sysop's name.
        if (!fts) EXPECT_EQ(m.to, "BETA Sysop");
        texts += m.text;
    }
    EXPECT_TRUE(Contains(texts, "\rRequest <nothing.zip> not found\r")) << texts;
    EXPECT_TRUE(Contains(texts, "\rRequest <../outside.txt> not found\r")) << texts;
    if (fts)
        EXPECT_TRUE(Contains(ReadFile(beta.Log("line-A.log")), "FTS-0001 file request: readme.txt"))
            << ReadFile(beta.Log("line-A.log"));
    // Both line logs tell the requested file with its size, whichever protocol carried it.
    const auto icase = std::regex::icase;
    const std::string sent = ReadFile(alpha.Log("line-A.log")), got = ReadFile(beta.Log("line-A.log"));
    EXPECT_TRUE(
        std::regex_search(sent, std::regex("Sending readme\\.txt, 20000 bytes \\(.*readme\\.txt\\)", icase)))
        << sent;
    EXPECT_TRUE(std::regex_search(sent, std::regex("readme\\.txt sent, 20000b, .*, \\d+ cps", icase)))
        << sent;
    EXPECT_TRUE(std::regex_search(got, std::regex("Receiving readme\\.txt, 20000 bytes \\(", icase))) << got;
    EXPECT_TRUE(std::regex_search(got, std::regex("readme\\.txt received, 20000b, .*, \\d+ cps", icase)))
        << got;
    // All of it in one call: BETA dialled once.
    EXPECT_TRUE(
        WaitFor([&] { return !Contains(ReadFile(beta.Root() + "/ini/send.x"), "readme.txt"); }, 30000))
        << "the request list stays:\n"
        << ReadFile(beta.Root() + "/ini/send.x");
    CloseBoth();
    std::vector<long> state = QueueState(beta.Root() + "/ini/qstate.x", "2:5020/1");
    ASSERT_EQ(state.size(), 8u) << ReadFile(beta.Root() + "/ini/qstate.x");
    EXPECT_EQ(state[2], 1);
    EXPECT_EQ(state[7], kSessionSuccess);
}

INSTANTIATE_TEST_SUITE_P(Handshakes, TwoSystemsRequest, ::testing::Values("Emsi", "Fts0001"));

// The messages of a *.MSG folder other than the first (the high-water mark some tossers keep).
std::vector<std::filesystem::path> StoredMessages(const std::string& dir) {
    return FilesBelow(dir, [](const auto& p) { return HasExtension(p, ".msg") && p.filename() != "1.msg"; });
}

// A crash netmail from ALPHA's sysop to BETA's with its address kludges and MSGID, as a message
// editor writes it.
void AlphaToBeta(TFidoMsg& msg, const std::string& subject, const std::string& body) {
    msg.CreateMessage(TAddress(2, 5020, 1), TAddress(2, 5020, 2), "ALPHA Sysop", "BETA Sysop",
                      subject.c_str(), TFidoAttr::Local | TFidoAttr::Private | TFidoAttr::Crash);
    msg.SubFields.SetAddressKludges(TAddress(2, 5020, 1), TAddress(2, 5020, 2));
    msg.SubFields.SetMsgId(TAddress(2, 5020, 1));
    msg.Text.PutBlock(body.data(), body.size());
}

TEST_F(TwoSystems, NetmailWrittenAtAlphaIsReadAtBetaAsItWasWritten) {
    const std::string alphaNet = alpha.AddNetmailArea();
    alpha.AddRoute("2:5020/2", "2:5020/2");
    const std::string betaNet = beta.AddNetmailArea();
    // The sysop of ALPHA writes to BETA's sysop: a crash netmail with its MSGID.
    TFidoMsg msg(TLogWrite::GetNoLog());
    AlphaToBeta(msg, "Hello from ALPHA", "Dear BETA,\r\rthis crossed two systems.\rSecond line.\r");
    TStringSink sink;
    ASSERT_TRUE(msg.WriteMessage(sink));
    std::ofstream(alphaNet + "/2.msg", std::ios::binary) << sink.Take();
    const std::string msgid = TFidoSubFields::GetText(msg.SubFields.MsgId);
    ASSERT_FALSE(msgid.empty());

    b = Start(beta);
    a = Start(alpha);
    // Packed, sent, received and tossed: it shows up in BETA's netmail area.
    ASSERT_TRUE(WaitFor([&] { return !StoredMessages(betaNet).empty(); }, 150000))
        << Outputs() << ReadFile(beta.Log("marrok.log"));
    std::vector<std::filesystem::path> stored = StoredMessages(betaNet);
    ASSERT_EQ(stored.size(), 1u);
    TFileBuffer file(stored[0].c_str(), 4096, TMemBuffer::Binary);
    ASSERT_TRUE(file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0));
    TFidoMsg got(TLogWrite::GetNoLog());
    ASSERT_TRUE(got.ReadMessage(file, TAddress(2, 0, 0, 0)));
    EXPECT_EQ(got.Orig, TAddress(2, 5020, 1));
    EXPECT_EQ(got.Dest, TAddress(2, 5020, 2));
    EXPECT_STREQ(got.Header.fromUserName, "ALPHA Sysop");
    EXPECT_STREQ(got.Header.toUserName, "BETA Sysop");
    EXPECT_STREQ(got.Header.subject, "Hello from ALPHA");
    EXPECT_NE(got.Attr.Bits & TFidoAttr::Private, 0u);
    EXPECT_EQ(TFidoSubFields::GetText(got.SubFields.MsgId), msgid);
    const std::string text(got.GetTextStart(), got.GetTextLength());
    EXPECT_TRUE(Contains(text, "Dear BETA,\r\rthis crossed two systems.\rSecond line.\r")) << text;
    CloseBoth();
}

// The stored messages of a *.MSG folder, as text.
std::vector<std::string> StoredTexts(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& p : StoredMessages(dir))
        out.push_back(ReadFile(p));
    return out;
}

// What a flow file lists, without the prefix of each line.
std::vector<std::string> FlowFileList(const std::string& flo) {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(flo));
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty()) out.push_back(l[0] == '^' || l[0] == '#' || l[0] == '~' ? l.substr(1) : l);
    }
    return out;
}

TEST_F(TwoSystems, EchomailPostedAtAlphaReachesBetaAndCrashmailWithSeenByAndPath) {
    if (!kaztest::HaveProgram("crashmail") || !kaztest::HaveProgram("zip") || !kaztest::HaveProgram("unzip"))
        GTEST_SKIP() << "crashmail, zip or unzip is not installed (Debian packages crashmail, zip, unzip)";
    // C is crashmail as 2:5020/4, a link of ALPHA's without a phone: its bundles wait in the outbound.
    {
        TProfileFullPath path((alpha.Root() + "/ini").c_str());
        TNodeProfile nodes(path);
        TNodeOptions o{};
        szcopy(o.tag, "2:5020/4", sizeof o.tag);
        szcopy(o.name, "Crashmail", sizeof o.name);
        nodes.WriteData(o);
        // BETA takes its echomail at once: its bundles go out immediate, dialled without an event.
        TNodeOptions beta{};
        nodes.GetData(beta, "2:5020/2");
        beta.XmailFlavor = 3;
        nodes.WriteData(beta);
    }
    // The tosser wants a netmail area beside the echoes.
    alpha.AddNetmailArea();
    beta.AddNetmailArea();
    alpha.AddEchoArea("TEST.ECHO", "2:5020/2 2:5020/4");
    const std::string betaEcho = beta.AddEchoArea("TEST.ECHO", "2:5020/1");
    ASSERT_TRUE(alpha.PostEcho("TEST.ECHO", "Posted at ALPHA", "An echo for everyone\rSecond echo line\r"));
    std::ofstream(alpha.Root() + "/echotoss.log") << "TEST.ECHO\n";

    b = Start(beta);
    a = Start(alpha);
    // The server answers once it is ready.
    ASSERT_TRUE(WaitFor([&] { return Kazdde(alpha, "[Rescan]") == 0; }, 60000)) << Outputs();
    // ALPHA's sysop starts the tosser ("Start mail tosser"), which tosses and scans.
    ASSERT_EQ(Kazdde(alpha, "[StartTosser]"), 0);
    // C's flow file (?lo), not the busy flag that may stand beside it while the tosser works.
    auto floForC = [&] {
        return FilesBelow(alpha.Outbound(), [](const auto& p) {
            const std::string name = Lower(p.filename().string());
            return name.rfind("139c0004.", 0) == 0 && name.size() == 12 && name.compare(10, 2, "lo") == 0;
        });
    };
    // Done once the flow file names its bundle and the node's busy flag is gone again.
    auto bsyForC = [&] {
        return FilesBelow(alpha.Outbound(),
                          [](const auto& p) { return Lower(p.filename().string()) == "139c0004.bsy"; });
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            std::vector<std::filesystem::path> f = floForC();
            return f.size() == 1 && !FlowFileList(f[0]).empty() && bsyForC().empty();
        },
        60000))
        << Outputs() << ReadFile(alpha.Log("marrok.log"));
    std::vector<std::filesystem::path> flo = floForC();
    ASSERT_EQ(flo.size(), 1u);
    std::vector<std::string> bundles = FlowFileList(flo[0]);
    ASSERT_EQ(bundles.size(), 1u) << ReadFile(flo[0]);
    // C's copy: the bundle copied into crashmail's inbound and tossed there.
    kaztest::TScratchDir cdir("kzc", true);
    const std::string T = cdir.Path();
    for (const char* d : {"log", "inb", "outb", "tmp", "msg"})
        std::filesystem::create_directories(T + "/" + d);
    std::ofstream(T + "/crashmail.prefs")
        << "SYSOP \"Crash Sysop\"\nLOGFILE \"" << T << "/log/crashmail.log\"\nLOGLEVEL 5\nSTATSFILE \"" << T
        << "/log/stats\"\nDUPEFILE \"" << T << "/log/dupes\" 200\nDUPEMODE BAD\nLOOPMODE LOG\n"
        << "DEFAULTZONE 2\nINBOUND \"" << T << "/inb\"\nOUTBOUND \"" << T << "/outb\"\nPACKETDIR \"" << T
        << "/outb\"\nTEMPDIR \"" << T << "/tmp\"\nCREATEPKTDIR \"" << T
        << "/tmp\"\nFORCEINTL\nNOROUTE\nIMPORTSEENBY\n"
        << "PACKER \"ZIP\" \"/usr/bin/zip -qj %a %f\" \"/usr/bin/unzip -qjo %a\" \"PK\"\n"
        << "AKA 2:5020/4\nDOMAIN \"fidonet\"\nNODE 2:5020/1 \"\" \"\"\nMSG_HIGHWATER\n"
        << "NETMAIL \"NETMAIL\" 2:5020/4 MSG \"" << T << "/msg/NETMAIL\"\n"
        << "AREA \"BAD\" 2:5020/4 MSG \"" << T << "/msg/BAD\"\n"
        << "AREA \"TEST.ECHO\" 2:5020/4 MSG \"" << T << "/msg/TESTECHO\"\nEXPORT 2:5020/1\n";
    std::filesystem::copy_file(bundles[0],
                               T + "/inb/" + std::filesystem::path(bundles[0]).filename().string());
    ASSERT_EQ(
        kaztest::RunPeer({"crashmail", "SETTINGS", T + "/crashmail.prefs", "TOSS"}, 60, T + "/log/output", T),
        0)
        << ReadFile(T + "/log/crashmail.log");

    // BETA's copy travels in a call and is tossed by BETA's tosser.
    EXPECT_EQ(Kazdde(alpha, "[Rescan]"), 0);
    ASSERT_TRUE(WaitFor([&] { return !StoredTexts(betaEcho).empty(); }, 120000))
        << Outputs() << ReadFile(beta.Log("marrok.log"));
    for (const auto& [who, copies] : {std::pair{"BETA", StoredTexts(betaEcho)},
                                      std::pair{"crashmail", StoredTexts(T + "/msg/TESTECHO")}}) {
        SCOPED_TRACE(who);
        ASSERT_EQ(copies.size(), 1u) << ReadFile(T + "/log/crashmail.log");
        const std::string& m = copies[0];
        EXPECT_TRUE(Contains(m, "Posted at ALPHA"));
        EXPECT_TRUE(Contains(m, "An echo for everyone\rSecond echo line\r")) << m;
        EXPECT_TRUE(Contains(m, " * Origin: ALPHA test system (2:5020/1)")) << m;
        EXPECT_TRUE(Contains(m, "SEEN-BY: 5020/1 2 4")) << m;
        EXPECT_TRUE(Contains(m, "\1PATH: 5020/1")) << m;
    }
    CloseBoth();
}

// A netmail from ALPHA's sysop to BETA's with a text of about size bytes, stored as n.msg in ALPHA's
// netmail area (written aside and renamed in, as a message editor stores it).
void WriteAlphaNetmail(const std::string& dir, int n, size_t size) {
    std::string body = "Message " + std::to_string(n) + ".\r";
    while (body.size() < size)
        body += "A line of text that makes this message long enough to take a while on the line.\r";
    TFidoMsg msg(TLogWrite::GetNoLog());
    AlphaToBeta(msg, "Netmail " + std::to_string(n), body);
    TStringSink sink;
    ASSERT_TRUE(msg.WriteMessage(sink));
    const std::string part = dir + "/" + std::to_string(n) + ".tmp";
    std::ofstream(part, std::ios::binary) << sink.Take();
    std::filesystem::rename(part, dir + "/" + std::to_string(n) + ".msg");
}

TEST_F(TwoSystems, NetmailWrittenWhileItsNodesPacketIsOnItsWayArrivesOnceAndIsMarkedSentOnlyThen) {
    const std::string alphaNet = alpha.AddNetmailArea();
    alpha.AddRoute("2:5020/2", "2:5020/2");
    const std::string betaNet = beta.AddNetmailArea();
    // ALPHA's modem sends 1920 characters a second: its first packet takes seconds to cross.
    {
        std::string ini = ReadFile(alpha.Home() + "/kazorin.ini");
        const size_t at = ini.find("COM1=");
        ASSERT_NE(at, std::string::npos);
        ini.insert(ini.find("\r\n", at), ";speed=19200;throttle=1");
        std::ofstream(alpha.Home() + "/kazorin.ini", std::ios::binary) << ini;
    }
    for (int n : {2, 3})
        ASSERT_NO_FATAL_FAILURE(WriteAlphaNetmail(alphaNet, n, 9000));
    b = Start(beta);
    a = Start(alpha);
    // The packet of the call, made for the session in the server's own folder.
    const std::string session = alpha.Root() + "/pktout/session";
    auto sessionPackets = [&] {
        return FilesBelow(session, [](const auto& p) { return HasExtension(p, ".pkt"); });
    };
    ASSERT_TRUE(WaitFor([&] { return !sessionPackets().empty(); }, 120000)) << Outputs();
    const std::filesystem::path onItsWay = sessionPackets().front();
    // The sysop writes three more while it crosses, and the server rescans.
    for (int n : {4, 5, 6})
        ASSERT_NO_FATAL_FAILURE(WriteAlphaNetmail(alphaNet, n, 100));
    ASSERT_EQ(Kazdde(alpha, "[Rescan]"), 0);
    ASSERT_TRUE(std::filesystem::exists(onItsWay)) << "the rescan ran while the packet crossed\n"
                                                   << Outputs();
    // All five arrive, and at ALPHA all five are marked sent.
    auto alphaSent = [&] {
        int sent = 0;
        for (const auto& p : StoredMessages(alphaNet)) {
            TFileBuffer file(p.c_str(), 4096, TMemBuffer::Binary);
            TFidoMsg m(TLogWrite::GetNoLog());
            if (file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0) &&
                m.ReadMessage(file, TAddress(2, 0, 0, 0)) && (m.Attr.Bits & TFidoAttr::Sent))
                ++sent;
        }
        return sent;
    };
    auto betaInboundPackets = [&] {
        return FilesBelow(beta.Inbound(), [](const auto& p) { return HasExtension(p, ".pkt"); });
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            return StoredMessages(betaNet).size() >= 5 && alphaSent() == 5 && betaInboundPackets().empty();
        },
        240000))
        << Outputs() << ReadFile(beta.Log("marrok.log"));
    // Each once.
    std::map<std::string, int> subjects;
    for (const auto& p : StoredMessages(betaNet)) {
        TFileBuffer file(p.c_str(), 4096, TMemBuffer::Binary);
        TFidoMsg m(TLogWrite::GetNoLog());
        ASSERT_TRUE(file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0));
        ASSERT_TRUE(m.ReadMessage(file, TAddress(2, 0, 0, 0)));
        ++subjects[m.Header.subject];
    }
    std::map<std::string, int> once;
    for (int n : {2, 3, 4, 5, 6})
        once["Netmail " + std::to_string(n)] = 1;
    EXPECT_EQ(subjects, once);
    // No program took up another's packets, and the server left none of its own.
    for (const TSystem* s : {&alpha, &beta})
        EXPECT_FALSE(Contains(ReadFile(s->Log("marrok.log")), "taken up")) << s->name;
    EXPECT_TRUE(sessionPackets().empty());
    CloseBoth();
}

// The MSGIDs (or, without one, the subjects) of the messages of a *.MSG folder, each with how often it is
// there; with sent, only those that carry the Sent mark.
std::map<std::string, int> StoredIds(const std::string& dir, bool sent = false) {
    std::map<std::string, int> ids;
    for (const auto& p : StoredMessages(dir)) {
        TFileBuffer file(p.c_str(), 4096, TMemBuffer::Binary);
        TFidoMsg m(TLogWrite::GetNoLog());
        if (!file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0) ||
            !m.ReadMessage(file, TAddress(2, 0, 0, 0)))
            continue;
        if (sent && !(m.Attr.Bits & TFidoAttr::Sent)) continue;
        const std::string id = TFidoSubFields::GetText(m.SubFields.MsgId);
        ++ids[std::string(m.Header.subject) + " " + id];
    }
    return ids;
}

// ALPHA sends netmail, echomail and files to BETA over several calls while its sysop writes netmail
// during a session, its disk is full for a while, and its line, tosser and server are each killed
// and started again: at the end BETA has each message and the file once, and ALPHA has marked every
// message sent.
TEST_F(TwoSystems, MailCrossesOnceThroughSessionWritesAFullDiskAndKilledPrograms) {
    const std::string alphaNet = alpha.AddNetmailArea();
    alpha.AddRoute("2:5020/2", "2:5020/2");
    const std::string betaNet = beta.AddNetmailArea();
    const std::string alphaEcho = alpha.AddEchoArea("TEST.ECHO", "2:5020/2");
    const std::string betaEcho = beta.AddEchoArea("TEST.ECHO", "2:5020/1");
    {
        TProfileFullPath path((alpha.Root() + "/ini").c_str());
        TNodeProfile nodes(path);
        TNodeOptions node{};
        nodes.GetData(node, "2:5020/2");
        node.XmailFlavor = 3; // its echomail goes at once, without an event
        nodes.WriteData(node);
        // ALPHA's modem sends 1920 characters a second: a call takes seconds.
        std::string ini = ReadFile(alpha.Home() + "/kazorin.ini");
        const size_t at = ini.find("COM1=");
        ASSERT_NE(at, std::string::npos);
        ini.insert(ini.find("\r\n", at), ";speed=19200;throttle=1");
        std::ofstream(alpha.Home() + "/kazorin.ini", std::ios::binary) << ini;
    }
    const std::string full = scratch / "alpha.full";
    for (int n : {2, 3})
        ASSERT_NO_FATAL_FAILURE(WriteAlphaNetmail(alphaNet, n, 6000));
    std::string data(12000, 0);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 11 + 3);
    std::ofstream(alpha.Root() + "/files/f.bin", std::ios::binary) << data;
    std::ofstream(alpha.Outbound() + "/139c0002.clo", std::ios::binary)
        << "^" << alpha.Root() << "/files/f.bin\r\n";
    int echoes = 0;
    auto postEchoes = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ++echoes;
            ASSERT_TRUE(alpha.PostEcho("TEST.ECHO", "Echo " + std::to_string(echoes), "Posted at ALPHA.\r"));
        }
        std::ofstream(alpha.Root() + "/echotoss.log") << "TEST.ECHO\n";
    };
    auto scansEnded = [&] { return e2etest::ScansEnded(ReadFile(alpha.Log("marrok.log"))); };
    b = Start(beta);
    a = Start(alpha, full);

    // 1. The sysop writes netmail while the first call's packet crosses: it waits for a call of its own.
    const std::string session = alpha.Root() + "/pktout/session";
    auto sessionPackets = [&] {
        return FilesBelow(session, [](const auto& p) { return HasExtension(p, ".pkt"); });
    };
    ASSERT_TRUE(WaitFor([&] { return !sessionPackets().empty(); }, 60000)) << Outputs();
    const std::filesystem::path onItsWay = sessionPackets().front();
    for (int n : {4, 5})
        ASSERT_NO_FATAL_FAILURE(WriteAlphaNetmail(alphaNet, n, 100));
    ASSERT_EQ(Kazdde(alpha, "[Rescan]"), 0);
    ASSERT_TRUE(std::filesystem::exists(onItsWay)) << "the rescan ran after the call\n" << Outputs();
    // The call is over once its packets are gone and the line has let go of BETA's busy flag.
    ASSERT_TRUE(WaitFor(
        [&] {
            return sessionPackets().empty() && !std::filesystem::exists(alpha.Outbound() + "/139c0002.bsy");
        },
        60000))
        << Outputs();

    // 2. ALPHA's disk fills: echomail scanned and netmail written meanwhile wait, unmarked.
    std::ofstream(full) << "";
    ASSERT_NO_FATAL_FAILURE(postEchoes(3));
    ASSERT_NO_FATAL_FAILURE(WriteAlphaNetmail(alphaNet, 6, 100));
    int scans = scansEnded();
    ASSERT_EQ(Kazdde(alpha, "[StartTosser]"), 0);
    ASSERT_TRUE(WaitFor([&] { return scansEnded() > scans; }, 30000)) << ReadFile(alpha.Log("marrok.log"));
    EXPECT_TRUE(StoredIds(alphaEcho, true).empty()) << ReadFile(alpha.Log("marrok.log"));
    std::filesystem::remove(full);

    // 3. More echomail, and the tosser scanning it is killed as soon as it runs; the sysop starts it
    // again.
    ASSERT_NO_FATAL_FAILURE(postEchoes(30));
    scans = scansEnded();
    ASSERT_EQ(Kazdde(alpha, "[StartTosser]"), 0);
    ASSERT_TRUE(WaitFor([&] { return !ProgramsOf(alpha, "marrok").empty() || scansEnded() > scans; }, 30000));
    bool killed = false;
    for (pid_t pid : ProgramsOf(alpha, "marrok"))
        killed = kill(pid, SIGKILL) == 0 || killed;
    ASSERT_TRUE(killed) << "the tosser ended before it could be killed\n"
                        << ReadFile(alpha.Log("marrok.log"));
    ASSERT_TRUE(WaitFor([&] { return ProgramsOf(alpha, "marrok").empty(); }, 10000));
    scans = scansEnded();
    ASSERT_EQ(Kazdde(alpha, "[StartTosser]"), 0);
    ASSERT_TRUE(WaitFor([&] { return scansEnded() > scans; }, 30000)) << ReadFile(alpha.Log("marrok.log"));
    // When a call holds BETA's busy flag at this scan, its packet waits in the packets-out folder
    // for a toss that starts once the flag is free; nothing here starts one by hand.

    // 4. The line is killed in the middle of a call and started again by hand.
    ASSERT_NO_FATAL_FAILURE(WriteAlphaNetmail(alphaNet, 7, 6000));
    ASSERT_EQ(Kazdde(alpha, "[Rescan]"), 0);
    ASSERT_TRUE(WaitFor([&] { return !sessionPackets().empty(); }, 60000)) << Outputs();
    std::vector<pid_t> line = ProgramsOf(alpha, "tolvern");
    ASSERT_EQ(line.size(), 1u) << Outputs();
    ASSERT_EQ(kill(line[0], SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return ProgramsOf(alpha, "tolvern").empty(); }, 10000));
    auto lineAgain = std::make_unique<TProcess>(
        std::vector<std::string>{kBin + "/tolvern", "-S", alpha.name, "-L", "A"},
        [&] {
            std::vector<std::string> env = alpha.Env(privateRunDirectory.Path());
            env.push_back("KAZORIN_DISK_FULL=" + full);
            return env;
        }(),
        scratch / "ALPHA-line.out", alpha.Root());

    // 5. The server is killed in the middle of a call, and its line goes with it; the sysop starts the
    // server again, which starts its line.
    const std::vector<std::filesystem::path> before = sessionPackets();
    ASSERT_NO_FATAL_FAILURE(WriteAlphaNetmail(alphaNet, 8, 6000));
    ASSERT_EQ(Kazdde(alpha, "[Rescan]"), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& p : sessionPackets())
                if (std::find(before.begin(), before.end(), p) == before.end()) return true;
            return false;
        },
        60000))
        << Outputs();
    for (pid_t pid : ProgramsOf(alpha, "vesk"))
        kill(pid, SIGKILL);
    EXPECT_NE(a->Wait(10000), -1);
    lineAgain.reset();
    ASSERT_TRUE(WaitFor([&] { return ProgramsOf(alpha, "tolvern").empty(); }, 10000));
    a = Start(alpha, full);

    // Everything arrives once and is marked sent.
    std::map<std::string, int> wantNet, wantEcho;
    for (const auto& [id, count] : StoredIds(alphaNet))
        wantNet[id] = 1;
    for (const auto& [id, count] : StoredIds(alphaEcho))
        wantEcho[id] = 1;
    ASSERT_EQ(wantNet.size(), 7u);
    ASSERT_EQ(int(wantEcho.size()), echoes);
    auto betaFiles = [&] {
        return FilesBelow(beta.Inbound(),
                          [](const auto& p) { return Lower(p.filename().string()) == "f.bin"; });
    };
    const bool done = WaitFor(
        [&] {
            return StoredIds(betaNet).size() >= wantNet.size() &&
                   StoredIds(betaEcho).size() >= wantEcho.size() && !betaFiles().empty() &&
                   StoredIds(alphaNet, true).size() == wantNet.size() &&
                   StoredIds(alphaEcho, true).size() == wantEcho.size();
        },
        90000);
    EXPECT_TRUE(done) << Outputs() << ReadFile(alpha.Log("marrok.log"));
    CloseBoth();
    EXPECT_EQ(StoredIds(betaNet), wantNet);
    EXPECT_EQ(StoredIds(betaEcho), wantEcho);
    EXPECT_EQ(StoredIds(alphaNet, true), wantNet);
    EXPECT_EQ(StoredIds(alphaEcho, true), wantEcho);
    ASSERT_EQ(betaFiles().size(), 1u);
    EXPECT_TRUE(ReadFile(betaFiles()[0]) == data);
}

// A tap on the line between two modems: it passes the calls through both ways (urgent marks too),
// and once armed it stops passing the answers back as soon as the caller's Zmodem ends a file
// (ZEOF): the answerer has the whole file and says so, and the caller never hears it.
class TLineTap {
public:
    explicit TLineTap(const std::string& targetPort) : target(std::stoi(targetPort)) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 4) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = std::to_string(ntohs(a.sin_port));
        if (pipe2(wake, O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
        thread = std::thread([this] { Run(); });
    }
    ~TLineTap() {
        stop = true;
        if (wake[1] >= 0) (void)!write(wake[1], "x", 1);
        thread.join();
        for (int fd : {listener, caller, answerer, wake[0], wake[1]})
            if (fd >= 0) close(fd);
    }
    const std::string& Port() const { return port; }
    void Arm() { armed = true; }
    bool Holding() const { return holding; }
    // The call is cut: both ends see the line drop.
    void Cut() {
        cut = true;
        if (wake[1] >= 0) (void)!write(wake[1], "x", 1);
        WaitFor([&] { return !cut; }, 10000);
    }

private:
    void Drop() {
        for (int* fd : {&caller, &answerer})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        holding = false;
    }
    // Passes what one end sent to the other; false when the end hung up.
    bool Pass(int from, int to, bool fromCaller) {
        char buf[4096];
        const ssize_t n = recv(from, buf, sizeof buf, 0);
        if (n <= 0) return n < 0 && (errno == EINTR || errno == EAGAIN);
        if (fromCaller && armed && !holding) {
            seen.append(buf, size_t(n));
            for (const char* eof : {"*\x18"
                                    "C\x0b",
                                    "*\x18"
                                    "A\x0b",
                                    "**\x18"
                                    "B0b"})
                if (seen.find(eof) != std::string::npos) holding = true;
            if (holding) armed = false;
            if (seen.size() > 8) seen.erase(0, seen.size() - 8);
        }
        if (!fromCaller && holding) return true;
        return send(to, buf, size_t(n), MSG_NOSIGNAL) == n;
    }
    void Run() {
        while (!stop) {
            if (cut) {
                Drop();
                cut = false;
            }
            std::vector<pollfd> fds = {{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            if (caller >= 0) fds.push_back({caller, POLLIN | POLLPRI, 0});
            if (answerer >= 0) fds.push_back({answerer, POLLIN | POLLPRI, 0});
            if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
            if (fds[0].revents) {
                char c[16];
                (void)!read(wake[0], c, sizeof c);
            }
            if (fds[1].revents & POLLIN) {
                const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                Drop(); // one call at a time
                caller = fd;
                answerer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(uint16_t(target));
                if (connect(answerer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Drop();
                continue;
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                const bool fromCaller = fds[i].fd == caller;
                const int other = fromCaller ? answerer : caller;
                if (fds[i].revents & POLLPRI) {
                    char mark;
                    if (recv(fds[i].fd, &mark, 1, MSG_OOB) == 1 && !(holding && !fromCaller))
                        send(other, &mark, 1, MSG_OOB | MSG_NOSIGNAL);
                }
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !Pass(fds[i].fd, other, fromCaller)) {
                    Drop();
                    break;
                }
            }
        }
    }

    int target;
    int listener = -1, caller = -1, answerer = -1;
    int wake[2] = {-1, -1};
    std::string port, seen;
    std::atomic<bool> stop{false}, armed{false}, holding{false}, cut{false};
    std::thread thread;
};

// ALPHA's line is killed when BETA has stored ALPHA's netmail packet and said so, before ALPHA's
// line heard it: the packet is not marked sent at ALPHA and goes again in the next call, and BETA
// stores each of its netmails once.
TEST_F(TwoSystems, NetmailOfAPacketSentAgainAfterTheLineWasKilledArrivesOnce) {
    const std::string alphaNet = alpha.AddNetmailArea();
    alpha.AddRoute("2:5020/2", "2:5020/2");
    const std::string betaNet = beta.AddNetmailArea();
    // ALPHA's calls to BETA go through the tap.
    std::string ini = ReadFile(alpha.Home() + "/kazorin.ini");
    const std::string dial = "dial=1002=127.0.0.1:";
    const size_t at = ini.find(dial);
    ASSERT_NE(at, std::string::npos);
    const size_t end = ini.find_first_not_of("0123456789", at + dial.size());
    TLineTap tap(ini.substr(at + dial.size(), end - at - dial.size()));
    ASSERT_FALSE(tap.Port().empty());
    ini.replace(at + dial.size(), end - at - dial.size(), tap.Port());
    std::ofstream(alpha.Home() + "/kazorin.ini", std::ios::binary) << ini;
    for (int n : {2, 3, 4})
        ASSERT_NO_FATAL_FAILURE(WriteAlphaNetmail(alphaNet, n, 2000));
    std::map<std::string, int> want;
    for (const auto& [id, count] : StoredIds(alphaNet))
        want[id] = 1;
    ASSERT_EQ(want.size(), 3u);

    tap.Arm();
    b = Start(beta);
    a = Start(alpha);
    auto betaInboundPackets = [&] {
        return FilesBelow(beta.Inbound(), [](const auto& p) {
            return HasExtension(p, ".pkt") && p.parent_path().filename() != "restart";
        });
    };
    ASSERT_TRUE(WaitFor([&] { return tap.Holding() && !betaInboundPackets().empty(); }, 120000)) << Outputs();
    const std::vector<pid_t> line = ProgramsOf(alpha, "tolvern");
    ASSERT_EQ(line.size(), 1u) << Outputs();
    ASSERT_EQ(kill(line[0], SIGKILL), 0);
    tap.Cut();
    ASSERT_TRUE(WaitFor([&] { return ProgramsOf(alpha, "tolvern").empty(); }, 10000));
    EXPECT_TRUE(StoredIds(alphaNet, true).empty()) << "marked sent though the line never heard it arrived";

    // The sysop starts the line again: the next call sends the packet again.
    TProcess again({kBin + "/tolvern", "-S", alpha.name, "-L", "A"}, alpha.Env(privateRunDirectory.Path()),
                   scratch / "ALPHA-line.out", alpha.Root());
    ASSERT_TRUE(WaitFor([&] { return StoredIds(alphaNet, true).size() == want.size(); }, 150000))
        << Outputs() << ReadFile(alpha.Log("line-A.log"));
    // BETA tosses both copies of the packet.
    auto betaTossed = [&] {
        const std::string log = ReadFile(beta.Log("marrok.log"));
        int n = 0;
        for (size_t at = log.find("All done with packet: "); at != std::string::npos;
             at = log.find("All done with packet: ", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return betaInboundPackets().empty() && betaTossed() >= 2; }, 120000))
        << Outputs() << ReadFile(beta.Log("marrok.log"));
    CloseBoth();
    EXPECT_EQ(again.Wait(30000), 0) << again.Output();
    EXPECT_EQ(StoredIds(betaNet), want) << ReadFile(beta.Log("marrok.log"));
    EXPECT_EQ(StoredIds(alphaNet, true), want);
}

const char* const kIfcico = "/usr/lib/ifmail/ifcico";
const char* const kIfindex = "/usr/lib/ifmail/ifindex";

bool Listening(const std::string& port) {
    return kaztest::PortListening(std::stoi(port));
}

// ifcico's folders under c, its configuration as 2:5020/3 with the options, its nodelist and index.
bool WriteIfcicoConfig(const std::string& c, const std::string& options) {
    for (const char* d : {"log", "inb", "outb", "pub", "nl", "files"})
        std::filesystem::create_directories(c + "/" + d);
    std::ofstream(c + "/config") << "logfile " << c << "/log/iflog\nerrfile " << c << "/log/iferr\ndebugfile "
                                 << c << "/log/ifdebug\naddress 2:5020/3\ninbound " << c
                                 << "/inb\nlistinbound " << c << "/inb\nprotinbound " << c
                                 << "/inb\noutbound " << c << "/outb\npublic " << c
                                 << "/pub\npassword 2:5020/1 SECRET\noptions NoTcp NoHydra NoJanus "
                                 << options << "\nnodelist " << c
                                 << "/nl/nodelist\nName Ifcico test\nSysOp Ifcico Sysop\nLocation Loopback\n"
                                    "Phone 00-0-000\nSpeed 9600\nFlags XA,CM\n";
    std::ofstream(c + "/nl/nodelist", std::ios::binary)
        << "Zone,2,Test_Zone,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
           "Host,5020,Test_Net,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
           ",1,Alpha,Loopback,Tester,00-0-000,9600,CM,XA\r\n"
           ",3,Ifcico,Loopback,Tester,00-0-000,9600,CM,XA\r\n";
    return kaztest::RunPeer({kIfindex, "-I", c + "/config"}, 30, c + "/log/ifindex.out") == 0;
}

// ifcico (configuration in c) sits behind a modem of its own: the virtual modem program on a
// pseudo-terminal, which rings when ALPHA calls the port; a small answerer on the terminal takes the
// call (ATA) and hands the connected line to ifcico on its standard input and output, as a getty would.
void StartAnsweringIfcico(const std::string& c, const std::string& port, int limitSec,
                          std::unique_ptr<TProcess>& modem, std::unique_ptr<TProcess>& ifcico) {
    modem = std::make_unique<TProcess>(
        std::vector<std::string>{KAZ_BIN_DIR "/vmodem", "-l", c + "/tty", "listen=" + port + ";ring=300"},
        std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + c}, c + "/log/vmodem.out", c, limitSec);
    ASSERT_TRUE(WaitFor([&] { return Listening(port) && std::filesystem::exists(c + "/tty"); }, 20000))
        << ReadFile(c + "/log/vmodem.out");
    std::ofstream(c + "/answer.sh") << "tty=$1; shift\n"
                                       "exec 0<>\"$tty\" 1>&0\n"
                                       "stty raw -echo\n"
                                       "while IFS= read -r l; do case $l in *RING*) break;; esac; done\n"
                                       "printf 'ATA\\r'\n"
                                       "while IFS= read -r l; do case $l in *CONNECT*) break;; esac; done\n"
                                       "exec \"$@\"\n";
    ifcico = std::make_unique<TProcess>(
        std::vector<std::string>{"/bin/sh", c + "/answer.sh", c + "/tty", kIfcico, "-I", c + "/config"},
        std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + c}, c + "/log/answer.out", c, limitSec);
}

TEST_F(TwoSystems, IfcicoAnswersACallFromAlphaAndFilesGoBothWays) {
    if (access(kIfcico, X_OK) != 0 || access(kIfindex, X_OK) != 0 || !kaztest::HaveProgram("stty"))
        GTEST_SKIP() << "ifcico is not installed (Debian package ifcico)";
    const std::string c = scratch / "ifcico";
    ASSERT_TRUE(WriteIfcicoConfig(c, ""));
    std::string theirs(70000, 0), ours(90000, 0);
    for (size_t i = 0; i < theirs.size(); ++i)
        theirs[i] = char(i * 13 + 1);
    for (size_t i = 0; i < ours.size(); ++i)
        ours[i] = char(i * 31 + 7);
    std::ofstream(c + "/files/theirs.bin", std::ios::binary) << theirs;
    std::ofstream(c + "/outb/139c0001.flo") << c << "/files/theirs.bin\n";
    std::ofstream(alpha.Root() + "/files/ours.bin", std::ios::binary) << ours;
    std::ofstream(alpha.Outbound() + "/139c0003.clo") << alpha.Root() << "/files/ours.bin\n";

    std::unique_ptr<TProcess> modem, ifcico;
    ASSERT_NO_FATAL_FAILURE(StartAnsweringIfcico(c, pc, 200, modem, ifcico));
    a = Start(alpha);
    auto got = [&] {
        return FilesBelow(alpha.Inbound(), [&](const auto& p) { return p.filename() == "theirs.bin"; });
    };
    // Each file whole on the other side (a file is seen while it is still being written).
    ASSERT_TRUE(WaitFor(
        [&] {
            return got().size() == 1 && ReadFile(got()[0]) == theirs && ReadFile(c + "/inb/ours.bin") == ours;
        },
        120000))
        << Outputs() << ReadFile(c + "/log/iflog");
    EXPECT_TRUE(Contains(a->Output(), "Connected to: Ifcico test")) << a->Output();
    EXPECT_EQ(ifcico->Wait(60000), 0) << ReadFile(c + "/log/iflog");
    // The attach is done: the flow file goes, the file itself stays.
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(alpha.Outbound() + "/139c0003.clo"); }, 30000));
    EXPECT_TRUE(std::filesystem::exists(alpha.Root() + "/files/ours.bin"));
    CloseBoth();
    std::vector<long> state = QueueState(alpha.Root() + "/ini/qstate.x", "2:5020/3");
    ASSERT_EQ(state.size(), 8u) << ReadFile(alpha.Root() + "/ini/qstate.x");
    EXPECT_EQ(state[7], kSessionSuccess);
}

// ifcico reads the size in a SEAlink header byte by byte as signed chars, so a size with a byte of
// 0x80 or more below its top byte comes out wrong (2,744 = B8 0A 00 00 as 2,488, 131 as -125) and it
// then takes the EOT for a false one. Our header holds the size right; the test's sizes keep clear.
bool ClearForIfcico(size_t size) {
    return (size & 0x80) == 0 && (size & 0x8000) == 0 && (size & 0x800000) == 0;
}

// A Type 2+ packet from 2:5020/<from> to 2:5020/<to> with the session password and one netmail.
std::string NetmailPacket(unsigned from, unsigned to, const std::string& text) {
    std::string h(58, '\0');
    auto put16 = [](std::string& s, size_t at, unsigned v) {
        s[at] = char(v & 0xFF);
        s[at + 1] = char(v >> 8);
    };
    for (auto [at, v] : std::initializer_list<std::pair<size_t, unsigned>>{{0, from},
                                                                           {2, to},
                                                                           {4, 2026},
                                                                           {18, 2},
                                                                           {20, 5020},
                                                                           {22, 5020},
                                                                           {34, 2},
                                                                           {36, 2},
                                                                           {40, 0x0100},
                                                                           {44, 1},
                                                                           {46, 2},
                                                                           {48, 2}})
        put16(h, at, v);
    h[24] = char(0xFE);
    memcpy(&h[26], "SECRET", 6);
    std::string m(14, '\0');
    for (auto [at, v] : std::initializer_list<std::pair<size_t, unsigned>>{
             {0, 2}, {2, from}, {4, to}, {6, 5020}, {8, 5020}, {10, 1}})
        put16(m, at, v);
    m += std::string("01 Jan 26  00:00:00", 20) + "Far Sysop" + '\0' + "Sysop" + '\0' + "Batch" + '\0' + text;
    while (!ClearForIfcico(h.size() + m.size() + 4))
        m += '.';
    return h + m + "\r" + std::string(3, '\0');
}

// One side's whole batch for the other: a netmail packet, a 1 MB file and two files of one name
// from two folders.
struct TBatch {
    std::string packet, big, dup1, dup2;
};
TBatch WriteBatch(const std::string& folder, unsigned from, unsigned to, unsigned seed) {
    for (const char* d : {"x", "y"})
        std::filesystem::create_directories(folder + "/" + d);
    auto bytes = [&](size_t n, unsigned k) {
        std::string s(n, 0);
        uint32_t x = seed * 2654435761u + k;
        for (char& c : s)
            c = char((x = x * 1103515245u + 12345u) >> 16);
        return s;
    };
    // The sizes are clear for ifcico (see ClearForIfcico).
    TBatch b{NetmailPacket(from, to, "Whole batch " + std::to_string(seed)), bytes(1 << 20, 1),
             bytes(3100, 2), bytes(2900, 3)};
    std::ofstream(folder + "/big.bin", std::ios::binary) << b.big;
    std::ofstream(folder + "/x/dup.bin", std::ios::binary) << b.dup1;
    std::ofstream(folder + "/y/dup.bin", std::ios::binary) << b.dup2;
    return b;
}

// The contents of the files below a folder whose names begin with prefix, sorted.
std::vector<std::string> Contents(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& p :
         FilesBelow(folder, [&](const auto& f) { return f.filename().string().rfind(prefix, 0) == 0; }))
        out.push_back(ReadFile(p));
    std::sort(out.begin(), out.end());
    return out;
}
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class TwoSystemsIfcico : public TwoSystems {
protected:
    // ifcico as 2:5020/3 with the options, its nodelist and index, and its batch for ALPHA; ALPHA
    // holds FTS-0001 sessions with it. False when ifcico is missing.
    bool Configure(const std::string& options) {
        if (access(kIfcico, X_OK) != 0 || access(kIfindex, X_OK) != 0 || !kaztest::HaveProgram("stty"))
            return false;
        if (!WriteIfcicoConfig(c, options)) return false;
        ForceFts0001(alpha, "2:5020/3");
        theirs = WriteBatch(c + "/files", 3, 1, 3);
        std::ofstream(c + "/outb/139c0001.out", std::ios::binary) << theirs.packet;
        std::ofstream(c + "/outb/139c0001.flo") << c << "/files/big.bin\n"
                                                << c << "/files/x/dup.bin\n"
                                                << c << "/files/y/dup.bin\n";
        return true;
    }
    // ALPHA's batch for ifcico in the flavour given (the packet's and flow file's extensions).
    void QueueOurs(const char* packetExt, const char* flowExt) {
        ours = WriteBatch(alpha.Root() + "/files", 1, 3, 1);
        std::ofstream(alpha.Outbound() + "/139c0003." + packetExt, std::ios::binary) << ours.packet;
        std::ofstream(alpha.Outbound() + "/139c0003." + flowExt) << alpha.Root() << "/files/big.bin\n"
                                                                 << alpha.Root() << "/files/x/dup.bin\n"
                                                                 << alpha.Root() << "/files/y/dup.bin\n";
    }
    // Every file of each batch arrived once and byte for byte, both of one name under two names; the
    // netmail packet came once among the session's own packets (an empty opening one, a request report).
    void CheckBatches() {
        auto packets = [](const std::string& folder) {
            std::vector<std::string> all;
            for (const auto& p : FilesBelow(folder, [](const auto& f) { return HasExtension(f, ".pkt"); }))
                all.push_back(ReadFile(p));
            return all;
        };
        EXPECT_EQ(Contents(alpha.Inbound(), "big"), std::vector<std::string>{theirs.big});
        EXPECT_EQ(Contents(alpha.Inbound(), "dup"), Sorted({theirs.dup1, theirs.dup2}));
        std::vector<std::string> got = packets(alpha.Inbound());
        EXPECT_EQ(std::count(got.begin(), got.end(), theirs.packet), 1) << ::testing::PrintToString(got);
        EXPECT_EQ(Contents(c + "/inb", "big"), std::vector<std::string>{ours.big});
        EXPECT_EQ(Contents(c + "/inb", "dup"), Sorted({ours.dup1, ours.dup2}));
        got = packets(c + "/inb");
        EXPECT_EQ(std::count(got.begin(), got.end(), ours.packet), 1) << ::testing::PrintToString(got);
    }
    std::string Logs() {
        return Outputs() + "---- line\n" + ReadFile(alpha.Log("line-A.log")) + "---- ifcico\n" +
               ReadFile(c + "/log/iflog");
    }
    const std::string c = scratch / "ifcico";
    TBatch ours, theirs;
};

// ALPHA calls ifcico for an FTS-0001 session: its packet, files and file request go, and ifcico's
// batch and the file asked for come, all in the one call.
TEST_F(TwoSystemsIfcico, AlphaCallsIfcicoWithFts0001AndTheWholeBatchGoesBothWays) {
    if (!Configure("NoEMSI NoWaZOO")) GTEST_SKIP() << "ifcico is not installed (Debian package ifcico)";
    QueueOurs("cut", "clo");
    const std::string wanted(70000, 'w');
    std::ofstream(c + "/pub/wanted.zip", std::ios::binary) << wanted;
    alpha.Request("2:5020/3", {"wanted.zip"});
    std::unique_ptr<TProcess> modem, ifcico;
    ASSERT_NO_FATAL_FAILURE(StartAnsweringIfcico(c, pc, 240, modem, ifcico));
    a = Start(alpha);
    EXPECT_EQ(ifcico->Wait(240000), 0) << Logs();
    ASSERT_TRUE(WaitFor(
        [&] { return Contains(ReadFile(alpha.Log("line-A.log")), "Mail session successful"); }, 60000))
        << Logs();
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(alpha.Outbound() + "/139c0003.clo"); }, 30000));
    CloseBoth();
    CheckBatches();
    EXPECT_EQ(Contents(alpha.Inbound(), "wanted"), std::vector<std::string>{wanted}) << Logs();
    const std::string iflog = ReadFile(c + "/log/iflog");
    EXPECT_TRUE(Contains(iflog, "remote requested \"wanted.zip\"")) << iflog;
    EXPECT_TRUE(Contains(iflog, "protected FTS-0001 session")) << iflog;
    EXPECT_TRUE(Contains(iflog, "1 of 1 calls, maxrc=0")) << iflog;
    std::vector<long> state = QueueState(alpha.Root() + "/ini/qstate.x", "2:5020/3");
    ASSERT_EQ(state.size(), 8u) << ReadFile(alpha.Root() + "/ini/qstate.x");
    EXPECT_EQ(state[7], kSessionSuccess);
}

// ifcico calls ALPHA for an FTS-0001 session: its batch and its file request come, and ALPHA's held
// batch and the file asked for go as the pickup, all in the one call.
TEST_F(TwoSystemsIfcico, IfcicoCallsAlphaWithFts0001AndTheWholeBatchGoesBothWays) {
    if (!Configure("NoEMSI NoWaZOO")) GTEST_SKIP() << "ifcico is not installed (Debian package ifcico)";
    QueueOurs("hut", "hlo");
    const std::string wanted(70000, 'v');
    std::filesystem::create_directories(alpha.Root() + "/area");
    std::ofstream(alpha.Root() + "/area/wanted.zip", std::ios::binary) << wanted;
    alpha.AddFileArea("FILES", alpha.Root() + "/area");
    {
        // The reply to the request names the area: with a short name it is 448 bytes (C0 01 00 00),
        // which ifcico misreads (see ClearForIfcico); this name makes it about 550 bytes.
        TProfileFullPath path((alpha.Root() + "/ini").c_str());
        TFilesProfile files(path);
        TFileAreaOptions area{};
        files.GetData(area, "FILES");
        szcopy(area.Name, ("Files for requests" + std::string(82, '.')).c_str(), sizeof area.Name);
        files.WriteData(area);
    }
    std::ofstream(c + "/outb/139c0001.req") << "wanted.zip\r\n";
    a = Start(alpha);
    ASSERT_TRUE(WaitFor([&] { return Listening(alphaPort); }, 30000)) << Outputs();
    // A call that comes while the line still resets its modem is dropped, as a real modem's DTR drop
    // drops it (ifcico: "error while waking remote", 30); ifcico calls again, as a mailer redials.
    int rc = 30;
    for (int call = 0; call < 10 && rc == 30; ++call) {
        TProcess ifcico({kIfcico, "-I", c + "/config", "-a", "127.0.0.1:" + alphaPort, "f1.n5020.z2"},
                        {"PATH=/usr/bin:/bin", "HOME=" + c}, c + "/log/call.out", c, 240);
        rc = ifcico.Wait(240000);
    }
    EXPECT_EQ(rc, 0) << Logs();
    ASSERT_TRUE(WaitFor(
        [&] { return Contains(ReadFile(alpha.Log("line-A.log")), "Mail session successful"); }, 60000))
        << Logs();
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(alpha.Outbound() + "/139c0003.hlo"); }, 30000));
    CloseBoth();
    CheckBatches();
    EXPECT_EQ(Contents(c + "/inb", "wanted"), std::vector<std::string>{wanted}) << Logs();
    const std::string iflog = ReadFile(c + "/log/iflog");
    EXPECT_TRUE(Contains(iflog, "1 of 1 calls, maxrc=0")) << iflog;
    EXPECT_TRUE(Contains(ReadFile(alpha.Log("line-A.log")), "FTS-0001 file request received: wanted.zip"));
}

} // namespace
