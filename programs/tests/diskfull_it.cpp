// Two whole installations, ALPHA (2:5020/1) and BETA (2:5020/2), in EMSI, YooHoo or FTS-0001
// sessions (as ALPHA's node record for BETA forces), with one side's disk full for a while in the middle of
// their mail: netmail and a file from ALPHA to BETA are refused (BETA full) or cannot be packed (ALPHA full),
// echomail scanned at ALPHA while its disk is full is not marked sent, both logs say why, and once the disk
// has room again every message and the file arrive exactly once. The full disk is the programs' own
// injected write failure (every write and sync fails while a flag file exists) or, where the test may
// mount them, real small tmpfs roots filled to their last byte.
#include "fido/arealist.h"
#include "fido/message.h"
#include "fido/msgarea.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "programs/tests/support/pair.h"
#include "programs/tests/support/process.h"
#include "programs/tests/support/system.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"
#include "util/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using e2etest::Contains;
using e2etest::FilesBelow;
using e2etest::FreePort;
using e2etest::ProcessesOfRunDirectory;
using e2etest::TProcess;
using e2etest::TSystem;
using e2etest::WaitFor;
using kaztest::ReadFile;

kaztest::TPrivateRunDirectory privateRunDirectory;

const std::string kBin = KAZ_BIN_DIR;

// The messages of a *.MSG folder other than the first (the high-water mark some tossers keep).
std::vector<std::filesystem::path> StoredMessages(const std::string& dir) {
    return FilesBelow(dir, [](const auto& p) { return p.extension() == ".msg" && p.filename() != "1.msg"; });
}

bool ReadStored(const std::filesystem::path& p, TFidoMsg& m) {
    TFileBuffer file(p.c_str(), 4096, TMemBuffer::Binary);
    return file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0) && m.ReadMessage(file, TAddress(2, 0, 0, 0));
}

// ALPHA's call and what BETA's answer logs for it.
struct THandshake {
    const char* name;
    int16_t forceProtocol; // ALPHA's node option for BETA
    const char* answered;
    bool realDisk = false; // both roots on a small tmpfs, filled for real
};

void PrintTo(const THandshake& h, std::ostream* os) {
    *os << h.name;
}

class DiskFull : public ::testing::TestWithParam<THandshake> {
protected:
    void SetUp() override {
        if (GetParam().realDisk) {
            if (geteuid() != 0) GTEST_SKIP() << "a small tmpfs cannot be mounted here (it needs root)";
            for (const TSystem* s : {&alpha, &beta}) {
                std::filesystem::create_directories(s->Root());
                if (mount("tmpfs", s->Root().c_str(), "tmpfs", 0, "size=16m") != 0)
                    GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << strerror(errno);
                mounted.push_back(s->Root());
            }
        }
        pa = std::to_string(FreePort());
        pb = std::to_string(FreePort());
        ASSERT_NE(pa, "0");
        ASSERT_NE(pb, "0");
        ASSERT_NE(pa, pb);
        const std::string prefix = e2etest::kLocalPrefix;
        alpha.Write("vmodem:listen=" + pa + ";ring=500;dial=1002=127.0.0.1:" + pb,
                    {{"2:5020/2", "SECRET", prefix + "1002"}});
        beta.Write("vmodem:listen=" + pb + ";ring=500;dial=1001=127.0.0.1:" + pa,
                   {{"2:5020/1", "SECRET", prefix + "1001"}});
        TProfileFullPath path((alpha.Root() + "/ini").c_str());
        TNodeProfile nodes(path);
        TNodeOptions node{};
        nodes.GetData(node, "2:5020/2");
        node.ForceProtocol = GetParam().forceProtocol;
        node.XmailFlavor = 3; // its echomail goes at once, without an event
        nodes.WriteData(node);
        for (const TSystem* s : {&alpha, &beta}) {
            if (!OnTmpfs(*s)) continue;
            // The logs stay readable while the disk is full: they are kept off it.
            const std::string logs = scratch / (s->name + "-log");
            std::filesystem::create_directories(logs);
            std::filesystem::remove_all(s->Root() + "/log");
            std::filesystem::create_directory_symlink(logs, s->Root() + "/log");
        }
    }
    bool OnTmpfs(const TSystem& s) const {
        return std::find(mounted.begin(), mounted.end(), s.Root()) != mounted.end();
    }
    void TearDown() override {
        for (pid_t pid : ProcessesOfRunDirectory(privateRunDirectory.Path()))
            kill(pid, SIGKILL);
        if (!mounted.empty())
            // What the killed programs held open goes with them; a lazy unmount waits for nothing.
            WaitFor([&] { return ProcessesOfRunDirectory(privateRunDirectory.Path()).empty(); }, 10000);
        for (const std::string& m : mounted)
            umount2(m.c_str(), MNT_DETACH);
    }
    // The disk of s fills, or has room again: its flag file, or on a tmpfs a file taking every byte.
    // A real full disk still lets a file be rewritten in place (a Sent mark), as the flag does not.
    void Fill(const TSystem& s, bool full) {
        const std::string flag = &s == &alpha ? alphaFull : betaFull;
        if (!OnTmpfs(s)) {
            if (full)
                std::ofstream(flag) << "";
            else
                std::filesystem::remove(flag);
            return;
        }
        const std::string filler = s.Root() + "/filler";
        if (!full) {
            std::filesystem::remove(filler);
            return;
        }
        FILE* f = fopen(filler.c_str(), "wb");
        ASSERT_TRUE(f);
        const std::string block(65536, 'f');
        while (fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        fclose(f);
        // The last bytes too, one at a time, past what the buffered writes left.
        const int fd = open(filler.c_str(), O_WRONLY | O_APPEND);
        while (fd >= 0 && write(fd, "f", 1) == 1) {
        }
        if (fd >= 0) close(fd);
    }
    // The server of s; its programs find their disk full while the flag file exists.
    std::unique_ptr<TProcess> Start(const TSystem& s, const std::string& fullFlag) {
        std::vector<std::string> env = s.Env(privateRunDirectory.Path());
        env.push_back("KAZORIN_DISK_FULL=" + fullFlag);
        return std::make_unique<TProcess>(std::vector<std::string>{kBin + "/vesk", "-S", s.name, "-L", "A"},
                                          env, scratch / (s.name + ".out"), s.Root());
    }
    int Kazdde(const TSystem& s, const std::string& command) {
        TProcess p({kBin + "/kazdde", "-S", s.name, "-t", "10000", "execute", s.name, "Vesk", command},
                   s.Env(privateRunDirectory.Path()), scratch / "kazdde.out", "", 30);
        return p.Wait(40000);
    }
    // Everything an installation logged, output and log files.
    std::string Logged(const TSystem& s) const {
        return e2etest::InstallationLog(scratch.Path(), s.name, s.Root());
    }
    std::string Outputs() const { return "---- ALPHA\n" + Logged(alpha) + "---- BETA\n" + Logged(beta); }
    void Close(const TSystem& s, std::unique_ptr<TProcess>& p) {
        if (!p) return;
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Kazdde(s, "[Exit]"), 0);
        EXPECT_EQ(p->Wait(60000), 0);
        p.reset();
    }
    // A crash netmail from ALPHA's sysop to BETA's, stored as n.msg in ALPHA's netmail area.
    void WriteNetmail(int n) {
        TFidoMsg msg(TLogWrite::GetNoLog());
        msg.CreateMessage(TAddress(2, 5020, 1), TAddress(2, 5020, 2), "ALPHA Sysop", "BETA Sysop",
                          ("Netmail " + std::to_string(n)).c_str(),
                          TFidoAttr::Local | TFidoAttr::Private | TFidoAttr::Crash);
        msg.SubFields.SetAddressKludges(TAddress(2, 5020, 1), TAddress(2, 5020, 2));
        msg.SubFields.SetMsgId(TAddress(2, 5020, 1));
        const std::string body = "Message " + std::to_string(n) + " across a full disk.\r";
        msg.Text.PutBlock(body.data(), body.size());
        TFileBuffer file((alphaNet + "/" + std::to_string(n) + ".msg").c_str(), 4096, TMemBuffer::Binary);
        ASSERT_TRUE(file.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateOrEmpty));
        ASSERT_TRUE(msg.WriteMessage(file));
        ASSERT_TRUE(file.Close());
    }
    // How many runs of the echomail scan ALPHA's tosser has ended.
    int AlphaScansEnded() { return e2etest::ScansEnded(ReadFile(alpha.Log("marrok.log"))); }
    // ALPHA's messages that carry the Sent mark, and those it still has at all.
    std::pair<int, int> AlphaSent() { return SentIn(alphaNet); }
    std::pair<int, int> SentIn(const std::string& dir) {
        int sent = 0, there = 0;
        for (const auto& p : StoredMessages(dir)) {
            TFidoMsg m(TLogWrite::GetNoLog());
            if (!ReadStored(p, m)) continue;
            ++there;
            if (m.Attr.Bits & TFidoAttr::Sent) ++sent;
        }
        return {sent, there};
    }
    // The subjects of the netmail (or the echomail) BETA stored.
    std::multiset<std::string> BetaSubjects(bool echo = false) {
        std::multiset<std::string> out;
        for (const auto& p : StoredMessages(echo ? betaEcho : betaNet)) {
            TFidoMsg m(TLogWrite::GetNoLog());
            if (ReadStored(p, m)) out.insert(m.Header.subject);
        }
        return out;
    }
    // Temporary packets and request files left at ALPHA.
    std::vector<std::filesystem::path> AlphaTemporaries() {
        std::vector<std::filesystem::path> out;
        for (const char* d : {"/pktout", "/pkttemp"})
            for (const auto& p : FilesBelow(alpha.Root() + d, [](const auto&) { return true; }))
                out.push_back(p);
        return out;
    }

    kaztest::TScratchDir scratch{"kaz-df"};
    TSystem alpha{scratch / "alpha", "ALPHA", "2:5020/1"};
    TSystem beta{scratch / "beta", "BETA", "2:5020/2"};
    std::unique_ptr<TProcess> a, b;
    std::string pa, pb, alphaNet, betaNet, alphaEcho, betaEcho;
    std::vector<std::string> mounted; // roots on a small tmpfs
    const std::string betaFull = scratch / "beta.full", alphaFull = scratch / "alpha.full";
};

TEST_P(DiskFull, MailWaitsOutEitherSidesFullDiskAndArrivesOnce) {
    alphaNet = alpha.AddNetmailArea();
    alpha.AddRoute("2:5020/2", "2:5020/2");
    betaNet = beta.AddNetmailArea();
    alphaEcho = alpha.AddEchoArea("TEST.ECHO", "2:5020/2");
    betaEcho = beta.AddEchoArea("TEST.ECHO", "2:5020/1");
    const std::set<std::string> want = {"Netmail 2", "Netmail 3", "Netmail 4"};
    for (int n : {2, 3, 4})
        ASSERT_NO_FATAL_FAILURE(WriteNetmail(n));
    const std::string data(70000, 'd');
    std::ofstream(alpha.Root() + "/files/f.bin", std::ios::binary) << data;
    const std::string flo = alpha.Outbound() + "/139c0002.clo";
    std::ofstream(flo, std::ios::binary) << "^" << alpha.Root() << "/files/f.bin\r\n";

    // BETA's disk is full: whatever ALPHA offers is refused, ALPHA keeps all of it.
    ASSERT_NO_FATAL_FAILURE(Fill(beta, true));
    b = Start(beta, betaFull);
    a = Start(alpha, alphaFull);
    ASSERT_TRUE(WaitFor(
        [&] { return Contains(Logged(beta), "restart.x not written (No space left on device)"); }, 90000))
        << Outputs();
    ASSERT_TRUE(WaitFor([&] { return Contains(Logged(alpha), "Incomplete mail session"); }, 60000))
        << Outputs();
    EXPECT_EQ(AlphaSent(), std::make_pair(0, 3)) << Outputs();
    EXPECT_TRUE(std::filesystem::exists(flo));
    EXPECT_TRUE(BetaSubjects().empty());
    EXPECT_TRUE(FilesBelow(beta.Inbound(), [](const auto& p) { return p.filename() == "f.bin"; }).empty());

    // ALPHA's tosser has run once with room, as on any system in use: its journal and tables are there.
    const int first = AlphaScansEnded();
    ASSERT_EQ(Kazdde(alpha, "[StartTosser]"), 0);
    ASSERT_TRUE(WaitFor([&] { return AlphaScansEnded() > first; }, 90000))
        << ReadFile(alpha.Log("marrok.log"));

    // Room at BETA, and now ALPHA's disk fills before it packs: the netmail waits, logged; the
    // echomail scanned meanwhile is not marked sent and leaves no packet set aside as bad.
    for (const char* n : {"1", "2"})
        ASSERT_TRUE(alpha.PostEcho("TEST.ECHO", std::string("Echo ") + n, "Posted across a full disk.\r"));
    std::ofstream(alpha.Root() + "/echotoss.log") << "TEST.ECHO\n";
    ASSERT_NO_FATAL_FAILURE(Fill(alpha, true));
    ASSERT_NO_FATAL_FAILURE(Fill(beta, false));
    const int scans = AlphaScansEnded();
    ASSERT_EQ(Kazdde(alpha, "[Rescan]"), 0);
    ASSERT_TRUE(WaitFor([&] { return Contains(Logged(alpha), "Netmail for 2:5020/2 left unsent"); }, 90000))
        << Outputs();
    EXPECT_EQ(AlphaSent().first, 0);
    ASSERT_EQ(Kazdde(alpha, "[StartTosser]"), 0);
    ASSERT_TRUE(WaitFor([&] { return AlphaScansEnded() > scans; }, 90000))
        << Outputs() << ReadFile(alpha.Log("marrok.log"));
    EXPECT_EQ(SentIn(alphaEcho), std::make_pair(0, 2)) << ReadFile(alpha.Log("marrok.log"));
    for (const auto& p : AlphaTemporaries())
        EXPECT_NE(p.extension(), ".bad") << p;

    // Room on both: everything arrives, once. Echomail the tosser left waiting while the session
    // held BETA's busy flag is packed, attached and sent once the session lets go of the flag, with
    // no toss or rescan asked for by hand.
    ASSERT_NO_FATAL_FAILURE(Fill(alpha, false));
    // The sysop tosses again once there is room: the packet the full disk kept waits for a run.
    ASSERT_EQ(Kazdde(alpha, "[StartTosser]"), 0);
    ASSERT_EQ(Kazdde(alpha, "[Rescan]"), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            return BetaSubjects().size() >= 3 &&
                   !FilesBelow(beta.Inbound(), [](const auto& p) { return p.filename() == "f.bin"; }).empty();
        },
        150000))
        << Outputs();
    ASSERT_TRUE(
        WaitFor([&] { return AlphaSent() == std::make_pair(3, 3) && !std::filesystem::exists(flo); }, 30000))
        << Outputs();
    ASSERT_TRUE(WaitFor([&] { return BetaSubjects(true).size() >= 2; }, 150000))
        << Outputs() << ReadFile(alpha.Log("marrok.log")) << ReadFile(beta.Log("marrok.log"));
    EXPECT_EQ(SentIn(alphaEcho), std::make_pair(2, 2));
    Close(alpha, a);
    Close(beta, b);
    EXPECT_EQ(BetaSubjects(), std::multiset<std::string>(want.begin(), want.end()));
    EXPECT_EQ(BetaSubjects(true), (std::multiset<std::string>{"Echo 1", "Echo 2"}));
    const auto files = FilesBelow(beta.Inbound(), [](const auto& p) { return p.filename() == "f.bin"; });
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(ReadFile(files[0]) == data);
    EXPECT_TRUE(AlphaTemporaries().empty()) << testing::PrintToString(AlphaTemporaries());
    EXPECT_TRUE(Contains(Logged(beta), std::string("Handshake successful (") + GetParam().answered + ")"))
        << Outputs();
}

// Echomail scanned while a session with its node runs: the tosser may not bundle it while the
// line holds the node's busy flag, and once the session lets go of the flag it is bundled, attached
// and sent with nobody's help.
class BusyNode : public DiskFull {
protected:
    // Both sides' areas, and a session that outlasts a tosser run however loaded the machine is:
    // ALPHA's line sends 400,000 bytes a second and has an 8 MB file (`data`) to send in its flow file.
    void AreasAndASlowSessionsFile(const std::string& data, const std::string& flo) {
        alphaNet = alpha.AddNetmailArea();
        betaNet = beta.AddNetmailArea();
        alphaEcho = alpha.AddEchoArea("TEST.ECHO", "2:5020/2");
        betaEcho = beta.AddEchoArea("TEST.ECHO", "2:5020/1");
        std::string ini = ReadFile(alpha.Home() + "/kazorin.ini");
        const size_t at = ini.find("COM1=");
        ASSERT_NE(at, std::string::npos);
        ini.insert(ini.find("\r\n", at), ";speed=4000000;throttle=1");
        std::ofstream(alpha.Home() + "/kazorin.ini", std::ios::binary) << ini;
        std::ofstream(alpha.Root() + "/files/big.bin", std::ios::binary) << data;
        std::ofstream(flo, std::ios::binary) << "^" << alpha.Root() << "/files/big.bin\r\n";
    }
};

TEST_P(BusyNode, EchomailScannedDuringTheNodesSessionGoesOutWhenTheSessionEnds) {
    const std::string data(8u << 20, 'd');
    ASSERT_NO_FATAL_FAILURE(AreasAndASlowSessionsFile(data, alpha.Outbound() + "/139c0002.clo"));
    b = Start(beta, betaFull);
    a = Start(alpha, alphaFull);
    const std::string busy = alpha.Outbound() + "/139c0002.bsy";
    ASSERT_TRUE(WaitFor([&] { return Contains(Logged(alpha), "WaZOO ZedZap mail session"); }, 90000))
        << Outputs();
    ASSERT_TRUE(std::filesystem::exists(busy)) << Outputs();

    ASSERT_TRUE(alpha.PostEcho("TEST.ECHO", "Echo 1", "Posted during the session.\r"));
    std::ofstream(alpha.Root() + "/echotoss.log") << "TEST.ECHO\n";
    const int scans = AlphaScansEnded();
    ASSERT_EQ(Kazdde(alpha, "[StartTosser]"), 0);
    ASSERT_TRUE(WaitFor([&] { return AlphaScansEnded() > scans; }, 90000))
        << ReadFile(alpha.Log("marrok.log"));
    // The run ended while the session still held the flag: the echomail waits, unbundled.
    ASSERT_TRUE(std::filesystem::exists(busy)) << Outputs();
    EXPECT_TRUE(BetaSubjects(true).empty());

    // No toss and no rescan asked for from here on.
    ASSERT_TRUE(WaitFor([&] { return BetaSubjects(true).size() >= 1; }, 150000))
        << Outputs() << ReadFile(alpha.Log("marrok.log"));
    EXPECT_TRUE(Contains(Logged(alpha), "waited for its session to end")) << Outputs();
    EXPECT_EQ(SentIn(alphaEcho), std::make_pair(1, 1));
    Close(alpha, a);
    Close(beta, b);
    EXPECT_EQ(BetaSubjects(true), (std::multiset<std::string>{"Echo 1"}));
    const auto files = FilesBelow(beta.Inbound(), [](const auto& p) { return p.filename() == "big.bin"; });
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(files[0]), data.size());
}

// The same echomail left waiting behind the session's busy flag, and then the server is killed in
// the session with its line: the server started again finds the flag its session left, gone with
// it, and packs the echomail with no session ending, no toss and no rescan asked for.
TEST_P(BusyNode, EchomailWaitingWhenTheServerIsKilledGoesOutAfterItsRestart) {
    const std::string data(8u << 20, 'd');
    const std::string flo = alpha.Outbound() + "/139c0002.clo";
    ASSERT_NO_FATAL_FAILURE(AreasAndASlowSessionsFile(data, flo));
    b = Start(beta, betaFull);
    a = Start(alpha, alphaFull);
    const std::string busy = alpha.Outbound() + "/139c0002.bsy";
    ASSERT_TRUE(WaitFor([&] { return Contains(Logged(alpha), "WaZOO ZedZap mail session"); }, 90000))
        << Outputs();
    ASSERT_TRUE(alpha.PostEcho("TEST.ECHO", "Echo 1", "Posted during the session.\r"));
    std::ofstream(alpha.Root() + "/echotoss.log") << "TEST.ECHO\n";
    const int scans = AlphaScansEnded();
    ASSERT_EQ(Kazdde(alpha, "[StartTosser]"), 0);
    ASSERT_TRUE(WaitFor([&] { return AlphaScansEnded() > scans; }, 90000))
        << ReadFile(alpha.Log("marrok.log"));
    ASSERT_TRUE(std::filesystem::exists(busy)) << "the session ended before the server was killed\n"
                                               << Outputs();
    const std::string tossing = ReadFile(alpha.Root() + "/ini/tossing.x");
    ASSERT_TRUE(Contains(tossing, "2:5020/2")) << "nothing waits for the node\n" << tossing;

    // The server and its line are killed; the sysop withdraws the big file (so nothing else calls
    // BETA) and starts the server again.
    for (const char* program : {"vesk", "tolvern"})
        for (pid_t pid : e2etest::ProgramsOf(privateRunDirectory.Path(), alpha.Home(), program))
            kill(pid, SIGKILL);
    EXPECT_NE(a->Wait(10000), -1);
    ASSERT_TRUE(WaitFor(
        [&] { return e2etest::ProgramsOf(privateRunDirectory.Path(), alpha.Home(), "tolvern").empty(); },
        10000));
    std::filesystem::remove(flo);
    auto packed = [&] {
        const std::string all = Logged(alpha);
        int n = 0;
        for (size_t at = all.find("Mail for 2:5020/2 waited"); at != std::string::npos;
             at = all.find("Mail for 2:5020/2 waited", at + 1))
            ++n;
        return n;
    };
    const int before = packed();
    a = Start(alpha, alphaFull);
    ASSERT_TRUE(WaitFor([&] { return BetaSubjects(true).size() >= 1; }, 150000))
        << Outputs() << ReadFile(alpha.Log("marrok.log"));
    EXPECT_GT(packed(), before) << Outputs();
    ASSERT_TRUE(WaitFor([&] { return SentIn(alphaEcho) == std::make_pair(1, 1); }, 30000));
    Close(alpha, a);
    Close(beta, b);
    EXPECT_EQ(BetaSubjects(true), (std::multiset<std::string>{"Echo 1"}));
}

INSTANTIATE_TEST_SUITE_P(Emsi, BusyNode, ::testing::Values(THandshake{"Emsi", 0, "EMSI"}),
                         [](const ::testing::TestParamInfo<THandshake>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Handshakes, DiskFull,
                         ::testing::Values(THandshake{"Emsi", 0, "EMSI"},
                                           THandshake{"YooHoo", 22, "YOOHOO/2U2 session handshake"},
                                           THandshake{"Fts0001", 21, "FTS-0001 mail session"},
                                           THandshake{"EmsiOnTmpfs", 0, "EMSI", true}),
                         [](const ::testing::TestParamInfo<THandshake>& info) { return info.param.name; });

} // namespace
