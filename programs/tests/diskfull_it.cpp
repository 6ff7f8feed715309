// Two whole installations, ALPHA (2:5020/1) and BETA (2:5020/2), in EMSI, YooHoo or FTS-0001
// sessions (as ALPHA's node record for BETA forces), with one side's disk full for a while in the middle of
// their mail: netmail and a file from ALPHA to BETA are refused (BETA full) or cannot be packed (ALPHA full),
// both logs say why, nothing is marked sent, and once the disk has room again every message and the file
// arrive exactly once. The full disk is the programs' own injected write failure: every write and sync fails
// while a flag file exists.
#include "fido/message.h"
#include "programs/tests/support/pair.h"
#include "programs/tests/support/process.h"
#include "programs/tests/support/system.h"
#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"
#include "util/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>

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
};

void PrintTo(const THandshake& h, std::ostream* os) {
    *os << h.name;
}

class DiskFull : public ::testing::TestWithParam<THandshake> {
protected:
    void SetUp() override {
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
        nodes.WriteData(node);
    }
    void TearDown() override {
        for (pid_t pid : ProcessesOfRunDirectory(privateRunDirectory.Path()))
            kill(pid, SIGKILL);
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
    // ALPHA's messages that carry the Sent mark, and those it still has at all.
    std::pair<int, int> AlphaSent() {
        int sent = 0, there = 0;
        for (const auto& p : StoredMessages(alphaNet)) {
            TFidoMsg m(TLogWrite::GetNoLog());
            if (!ReadStored(p, m)) continue;
            ++there;
            if (m.Attr.Bits & TFidoAttr::Sent) ++sent;
        }
        return {sent, there};
    }
    // The subjects of the netmail BETA stored.
    std::multiset<std::string> BetaSubjects() {
        std::multiset<std::string> out;
        for (const auto& p : StoredMessages(betaNet)) {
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
    std::string pa, pb, alphaNet, betaNet;
};

TEST_P(DiskFull, MailWaitsOutEitherSidesFullDiskAndArrivesOnce) {
    alphaNet = alpha.AddNetmailArea();
    alpha.AddRoute("2:5020/2", "2:5020/2");
    betaNet = beta.AddNetmailArea();
    const std::set<std::string> want = {"Netmail 2", "Netmail 3", "Netmail 4"};
    for (int n : {2, 3, 4})
        ASSERT_NO_FATAL_FAILURE(WriteNetmail(n));
    const std::string data(70000, 'd');
    std::ofstream(alpha.Root() + "/files/f.bin", std::ios::binary) << data;
    const std::string flo = alpha.Outbound() + "/139c0002.clo";
    std::ofstream(flo, std::ios::binary) << "^" << alpha.Root() << "/files/f.bin\r\n";

    // BETA's disk is full: whatever ALPHA offers is refused, ALPHA keeps all of it.
    const std::string betaFull = scratch / "beta.full", alphaFull = scratch / "alpha.full";
    std::ofstream(betaFull) << "";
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

    // Room at BETA, and now ALPHA's disk fills before it packs: the netmail waits, logged.
    std::ofstream(alphaFull) << "";
    std::filesystem::remove(betaFull);
    ASSERT_EQ(Kazdde(alpha, "[Rescan]"), 0);
    ASSERT_TRUE(WaitFor([&] { return Contains(Logged(alpha), "Netmail for 2:5020/2 left unsent"); }, 90000))
        << Outputs();
    EXPECT_EQ(AlphaSent().first, 0);

    // Room on both: everything arrives, once.
    std::filesystem::remove(alphaFull);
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
    Close(alpha, a);
    Close(beta, b);
    EXPECT_EQ(BetaSubjects(), std::multiset<std::string>(want.begin(), want.end()));
    const auto files = FilesBelow(beta.Inbound(), [](const auto& p) { return p.filename() == "f.bin"; });
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(ReadFile(files[0]) == data);
    EXPECT_TRUE(AlphaTemporaries().empty()) << testing::PrintToString(AlphaTemporaries());
    EXPECT_TRUE(Contains(Logged(beta), std::string("Handshake successful (") + GetParam().answered + ")"))
        << Outputs();
}

INSTANTIATE_TEST_SUITE_P(Handshakes, DiskFull,
                         ::testing::Values(THandshake{"Emsi", 0, "EMSI"},
                                           THandshake{"YooHoo", 22, "YOOHOO/2U2 session handshake"},
                                           THandshake{"Fts0001", 21, "FTS-0001 mail session"}),
                         [](const ::testing::TestParamInfo<THandshake>& info) { return info.param.name; });

} // namespace
