// The EMSI handshake between two of our ends over a socket pair, and against a scripted remote that
// refuses our packet once (EMSI_NAK), announces an over-long packet, or sends hostile texts.
#include "comm/emsi.h"
#include "comm/tests/support/portkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kaztest;

namespace {

// The information line, kept as lines.
struct TInfo : TCommInfoLine {
    std::vector<std::string> shown;
    void SetText(const char* t) override { shown.emplace_back(t); }
    bool Has(const std::string& s) const { return std::find(shown.begin(), shown.end(), s) != shown.end(); }
};

struct TEnd : TEmsiCallback {
    TSystemInfo local, remote;
    int done = 0; // 1 success, -1 failure
    int infoReceived = 0;
    TEnd(TLogWrite& log, const char* addresses, const char* name) : local(log, 0), remote(log, 1) {
        local.SetAddresses(addresses, "SECRET");
        snprintf(local.System.Name, sizeof local.System.Name, "%s", name);
        snprintf(local.System.Sysop, sizeof local.System.Sysop, "Sysop of %s", name);
        snprintf(local.Mailer.Name, sizeof local.Mailer.Name, "Kazorin");
        snprintf(local.Mailer.Version, sizeof local.Mailer.Version, "1.0");
        snprintf(local.Mailer.ProductCode, sizeof local.Mailer.ProductCode, "FE");
        local.DataBits = 8;
        local.StopBits = 1;
        local.Protocols = TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo;
    }
    TSystemInfo& GetLocalSystemInfo() override { return local; }
    TSystemInfo& GetRemoteSystemInfo() override { return remote; }
    void RemoteSystemInfoReceived() override { ++infoReceived; }
    void EmsiNotifySuccess() override { done = 1; }
    void EmsiNotifyFailure() override { done = -1; }
};

class EmsiTest : public ::testing::Test, public TCommTestBase {
protected:
    void SetUp() override { TDebugComm::DebugHandshake().enabled = true; }
    void TearDown() override { TDebugComm::DebugHandshake().enabled = false; }
    // No line of any log holds the password.
    void ExpectNoPassword() {
        for (auto* l : {&log, &trace})
            for (const std::string& line : l->lines)
                EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }
    // The scripted remote: waits for text from our end, pumping.
    bool Expect(int fd, std::string& seen, const std::string& text) {
        return Pump([&] {
            ReadAvailable(fd, seen);
            return seen.find(text) != std::string::npos;
        });
    }
    void Send(int fd, const std::string& s) { ASSERT_TRUE(WriteAllPumping(fd, s.data(), s.size())); }
    TCaptureLog log, trace;
    TCommOwner owner{log};
    TInfo infoA, infoB;
};

} // namespace

TEST_F(EmsiTest, CallingAndAnsweringExchangeTheirData) {
    TSocketPair line;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    TComm commA(owner, log, trace), commB(owner, log, trace);
    ASSERT_TRUE(commA.Open(("fd:" + std::to_string(fds[0])).c_str()));
    ASSERT_TRUE(commB.Open(("fd:" + std::to_string(fds[1])).c_str()));
    TEnd a(log, "2:999/1 2:999/1.5 1:1/1", "System A"), b(log, "2:999/2", "System B");
    TEmsi ea(log, infoA, a, commA), eb(log, infoB, b, commB);
    ea.OpenEmsi();
    eb.OpenEmsi();
    eb.StartInbound(0);
    ea.StartOutbound();
    ASSERT_TRUE(Pump([&] { return a.done != 0 && b.done != 0; }));
    EXPECT_EQ(a.done, 1);
    EXPECT_EQ(b.done, 1);
    EXPECT_STREQ(TAddressString(TAddressX(b.remote.PrimaryAddress)).GetString(), "2:999/1");
    EXPECT_EQ(b.remote.Akas.GetItemsInContainer(), 3);
    EXPECT_STREQ(b.remote.System.Name, "System A");
    EXPECT_STREQ(b.remote.Password, "SECRET"); // for the door to check, never shown
    EXPECT_STREQ(TAddressString(TAddressX(a.remote.PrimaryAddress)).GetString(), "2:999/2");
    EXPECT_STREQ(a.remote.Mailer.Name, "Kazorin");
    EXPECT_EQ(a.remote.Protocols, uint32_t(TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo));
    EXPECT_EQ(b.remote.Pickup, TSystemInfo::PickupAll);
    EXPECT_TRUE(log.Has("Connected to: System B"));
    EXPECT_TRUE(log.Has("Connected to: System A"));
    EXPECT_TRUE(log.Has("Aka's: "));
    EXPECT_EQ(ea.GetState(), TEmsi::Success);
    EXPECT_STREQ(ea.GetStateString(), "2:999/2, System B, Sysop of System B");
    // Each state shows its text when entered.
    EXPECT_EQ(infoA.shown, (std::vector<std::string>{"EMSI init tx", "EMSI init tx", "EMSI tx", "EMSI rx",
                                                     "EMSI rx", "2:999/2, System B, Sysop of System B"}));
    for (auto* t : {&ea.dataSent, &ea.dataReceived, &eb.dataSent, &eb.dataReceived}) {
        EXPECT_EQ(t->find("SECRET"), std::string::npos) << *t;
        EXPECT_NE(t->find("{********}"), std::string::npos) << *t;
    }
    ExpectNoPassword();
    ea.CloseEmsi();
    eb.CloseEmsi();
    close(fds[0]);
    close(fds[1]);
}

// The answering side refuses our first EMSI_DAT with EMSI_NAK: we send it again and go on.
TEST_F(EmsiTest, CallerSendsItsPacketAgainAfterANak) {
    TSocketPair line;
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open(line.Device().c_str()));
    TEnd a(log, "2:999/1", "System A");
    TEmsi e(log, infoA, a, comm);
    e.OpenEmsi();
    e.StartOutbound();
    std::string seen;
    ASSERT_TRUE(Expect(line.theirs, seen, " \r"));
    Send(line.theirs, "**EMSI_REQA77E\r");
    // The whole packet, up to its CR, before the refusal.
    ASSERT_TRUE(Pump([&] {
        ReadAvailable(line.theirs, seen);
        size_t at = seen.find("**EMSI_DAT");
        return at != std::string::npos && seen.find('\r', at) != std::string::npos;
    }));
    Send(line.theirs, "**EMSI_NAKEEC3\r");
    seen.clear();
    ASSERT_TRUE(Expect(line.theirs, seen, "**EMSI_DAT"));
    EXPECT_EQ(a.done, 0);
    Send(line.theirs, "**EMSI_ACKA490\r");
    Send(line.theirs,
         TEmsiDataTX::Packet("{EMSI}{2:999/9}{}{8N1}{ZAP}{00}{Peer}{2}{}{IDENT}{[Peer\\0D\\0Aname]"
                             "[c][s][p][9600][XA]}"));
    ASSERT_TRUE(Pump([&] { return a.done != 0; }));
    EXPECT_EQ(a.done, 1);
    EXPECT_TRUE(infoA.Has("EMSI tx retry"));
    // Control characters of the remote's texts never reach the log.
    EXPECT_STREQ(a.remote.System.Name, "Peer\\0D\\0Aname");
    for (const std::string& l : log.lines)
        EXPECT_EQ(l.find('\n'), std::string::npos);
    ExpectNoPassword();
}

// An EMSI_DAT announcing 4982 bytes is answered with a retry; the proper packet then gets through.
TEST_F(EmsiTest, AnswererRetriesAnOverlongPacketAndCleansRemoteTexts) {
    TSocketPair line;
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open(line.Device().c_str()));
    TEnd b(log, "2:999/2", "System B");
    TEmsi e(log, infoB, b, comm);
    e.OpenEmsi();
    e.StartInbound(0);
    std::string seen;
    Send(line.theirs, "\r");
    ASSERT_TRUE(Expect(line.theirs, seen, "**EMSI_REQA77E"));
    seen.clear();
    Send(line.theirs, "**EMSI_INQC816\r");
    ASSERT_TRUE(Expect(line.theirs, seen, "**EMSI_REQA77E\r"));
    seen.clear();
    Send(line.theirs, "**EMSI_DAT1376" + std::string(100, 'x'));
    ASSERT_TRUE(Expect(line.theirs, seen, "**EMSI_REQA77E\r"));
    EXPECT_TRUE(infoB.Has("EMSI rx retry"));
    seen.clear();
    Send(line.theirs, TEmsiDataTX::Packet("{EMSI}{2:999/1}{SECRET}{8N1,PUP}{ZAP}{00}{Peer}{2}{}{IDENT}{[A\x01"
                                          "B]"
                                          "[c][s][p][9600][XA]}"));
    ASSERT_TRUE(Expect(line.theirs, seen, "**EMSI_ACKA490\r**EMSI_ACKA490\r**EMSI_DAT"));
    Send(line.theirs, "**EMSI_ACKA490\r");
    ASSERT_TRUE(Pump([&] { return b.done != 0; }));
    EXPECT_EQ(b.done, 1);
    EXPECT_STREQ(b.remote.System.Name, "A B");
    EXPECT_EQ(b.remote.Pickup, TSystemInfo::PickupPrimary);
    EXPECT_EQ(e.dataReceived.find("SECRET"), std::string::npos);
    ExpectNoPassword();
}

namespace {
class EmsiClockTest : public TVirtualTime, public EmsiTest {};

} // namespace

// Each state's row holds its step time and retries as the handshake is defined, and the handshake
// keeps them: what a step sends comes again exactly one step later, and the receive step gives up
// after its seventh try.
TEST_F(EmsiClockTest, EveryStateKeepsItsStepTimeAndRetries) {
    using S = TEmsi::TState;
    struct TWant {
        S state;
        unsigned ms;
        int retries;
        const char* again; // what its step sends; null when the step does nothing
    };
    const TWant want[] = {
        {S::CallInit, 1000, 0, " \r \r \r \r \r"}, {S::CallInq, 3000, 0, "**EMSI_INQC816\r"},
        {S::AnswerReq, 3000, 0, nullptr},          {S::DatSent, 10000, 7, "**EMSI_DAT"},
        {S::WaitDat, 5000, 7, "**EMSI_REQA77E\r"}, {S::ReadDat, 5000, 7, "**EMSI_REQA77E\r"},
    };
    for (const TWant& w : want) {
        SCOPED_TRACE(int(w.state));
        EXPECT_EQ(TEmsi::Row(w.state).stepMs, w.ms);
        EXPECT_EQ(TEmsi::Row(w.state).retries, w.retries);

        TSocketPair far;
        TComm comm(owner, log, trace);
        ASSERT_TRUE(comm.Open(far.Device().c_str()));
        TEnd end(log, "2:999/1", "System A");
        TEmsi e(log, infoA, end, comm);
        e.OpenEmsi();
        std::string heard;
        // The tick at which the far end has heard text n times.
        auto hear = [&](const std::string& text, size_t n) -> uint64_t {
            bool got = Pump(
                [&] {
                    ReadAvailable(far.theirs, heard);
                    return CountOf(heard, text) >= n;
                },
                120000);
            return got ? GetTickCount() : 0;
        };
        uint64_t start = GetTickCount();
        if (w.state == S::CallInit || w.state == S::CallInq || w.state == S::DatSent)
            e.StartOutbound();
        else
            e.StartInbound(w.state == S::AnswerReq ? 0 : 1);
        if (w.state == S::CallInq) Send(far.theirs, "x");
        if (w.state == S::AnswerReq) Send(far.theirs, "\r");
        if (w.state == S::DatSent) Send(far.theirs, "**EMSI_REQA77E\r");
        if (w.state == S::ReadDat) {
            ASSERT_NE(hear("**EMSI_REQA77E\r", 1), 0u);
            Send(far.theirs, "**EMSI_DAT0010{EMSI}");
        }
        ASSERT_TRUE(Pump([&] { return e.GetState() == w.state; }));
        uint64_t entered = GetTickCount();
        if (!w.again) {
            EXPECT_FALSE(Pump([&] { return e.GetState() != w.state; }, w.ms + 1000));
            continue;
        }
        ReadAvailable(far.theirs, heard);
        size_t before = CountOf(heard, w.again);
        uint64_t at = hear(w.again, before + 1);
        ASSERT_NE(at, 0u);
        EXPECT_GE(at - entered, w.ms);
        EXPECT_LT(at - entered, w.ms + 250);
        if (w.state == S::WaitDat) {
            // Seven tries in all: the first and six retries, then the handshake gives up.
            ASSERT_TRUE(Pump([&] { return end.done != 0; }, 120000));
            ReadAvailable(far.theirs, heard);
            EXPECT_EQ(CountOf(heard, w.again), 7u);
            EXPECT_TRUE(log.Has("EMSI: too many retries!"));
            EXPECT_GE(GetTickCount() - entered, 7 * w.ms);
            EXPECT_LT(GetTickCount() - entered, 7 * (w.ms + 100) + 100); // each step waits for a tick
        }
        if (w.state == S::DatSent) {
            // Ten-second tries outlast the handshake's 60 s.
            ASSERT_TRUE(Pump([&] { return end.done != 0; }, 120000));
            EXPECT_TRUE(log.Has("EMSI: fatal timeout"));
            EXPECT_GE(GetTickCount() - start, 60000u);
            EXPECT_LT(GetTickCount() - start, 60250u);
        }
    }
}
