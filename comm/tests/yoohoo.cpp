// YooHoo/2U2 between two of our ends over a socket pair, and against a scripted far side: the Hello's
// layout, the choice of method, a bad CRC asked for again, noise before the Hello, hostile names.
#include "comm/yoohoo.h"
#include "comm/tests/support/portkit.h"
#include "util/checksum.h"
#include "util/strings.h"
#include "util/version.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace kaztest;

namespace {

struct TEnd : TEmsiCallback, TCommInfoLine {
    TEnd(TLogWrite& log, const char* addr, const char* name, uint32_t protocols)
        : local(log, 0), remote(log, 1) {
        local.SetAddresses(addr, "PW");
        szcopy(local.System.Name, name, sizeof local.System.Name);
        szcopy(local.System.Sysop, "Tester", sizeof local.System.Sysop);
        local.Protocols = protocols;
    }
    TSystemInfo& GetLocalSystemInfo() override { return local; }
    TSystemInfo& GetRemoteSystemInfo() override { return remote; }
    void RemoteSystemInfoReceived() override { ++received; }
    void EmsiNotifySuccess() override { done = 1; }
    void EmsiNotifyFailure() override { done = -1; }
    void SetText(const char* t) override { texts.push_back(t); }
    bool Shown(const std::string& t) const {
        for (auto& x : texts)
            if (x == t) return true;
        return false;
    }
    TSystemInfo local, remote;
    int received = 0, done = 0;
    std::vector<std::string> texts;
};

class YoohooTest : public ::testing::Test, public TCommTestBase {
protected:
    YoohooTest() : a(owner, log, trace), b(owner, log, trace) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        a.Open(("fd:" + std::to_string(sv[0])).c_str());
        b.Open(("fd:" + std::to_string(sv[1])).c_str());
    }
    TCaptureLog log, trace;
    TCommOwner owner{log};
    TComm a, b;
};

// The far side scripted through the second port: what it reads and writes.
struct TScript : TRecordingCallback {
    explicit TScript(TComm& c) : TRecordingCallback(c) { c.AttachCallback(this, 200, 1000); }
    ~TScript() override { comm.DetachCallback(this); }
    void Write(const std::string& s) {
        TComm::TLockTx tx(comm);
        tx->PutBlock(s.data(), s.size());
    }
    bool WaitFor(const std::string& s) {
        return Pump([&] { return received.find(s) != std::string::npos; });
    }
};

std::string Wire(const uint8_t* hello) {
    uint8_t w[131];
    TYoohoo::WireHello(hello, w);
    return std::string(reinterpret_cast<char*>(w), sizeof w);
}

} // namespace

TEST(YoohooHello, LayoutMethodChoiceAndParsing) {
    TLogWrite& quiet = TLogWrite::GetNoLog();
    TSystemInfo local(quiet, 0), remote(quiet, 1);
    local.SetAddresses("2:999/1.7 2:999/3", "SECRETPW");
    szcopy(local.System.Name, "A system name that is much longer than the fifty-nine characters of the field",
           sizeof local.System.Name);
    szcopy(local.System.Sysop, "A sysop name longer than nineteen", sizeof local.System.Sysop);
    local.Protocols = TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo | TSystemInfo::ProtocolJan;
    uint8_t h[128];
    TYoohoo::BuildHello(h, local, false, 0);
    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    EXPECT_EQ(h[0], 0x6F);
    EXPECT_EQ(h[1], 0);
    EXPECT_EQ(h[2], 1);
    EXPECT_EQ(h[4] | h[5] << 8, v.productCode);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 10)).size(), 59u);
    EXPECT_EQ(h[69], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 70)).size(), 19u);
    EXPECT_EQ(h[89], 0);
    const uint8_t addr[8] = {2, 0, 0xE7, 3, 1, 0, 7, 0};
    EXPECT_EQ(memcmp(h + 90, addr, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 98), 8), "SECRETPW");
    for (int i = 106; i < 114; ++i)
        EXPECT_EQ(h[i], 0);
    // The caller offers ZedZap and ZedZip and file requests; never 0x0010.
    EXPECT_EQ(h[114] | h[115] << 8, 0x8000 | 0x0008 | 0x0004);
    for (int i = 116; i < 128; ++i)
        EXPECT_EQ(h[i], 0);
    std::string w = Wire(h);
    TCrc16R crc;
    crc.Update(h, 128);
    EXPECT_EQ(uint8_t(w[0]), 0x1F);
    EXPECT_EQ(uint8_t(w[129]), crc.GetCrc() >> 8);
    EXPECT_EQ(uint8_t(w[130]), crc.GetCrc() & 0xFF);

    // The answering side picks one common method, ZedZap before ZedZip, and none without one.
    struct {
        uint32_t ours;
        uint16_t offered;
        uint16_t answer;
    } picks[] = {
        {TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo, 0x0004 | 0x0008 | 0x0010, 0x0008},
        {TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo | TSystemInfo::ProtocolJan, 0x0010 | 0x0004,
         0x0004},
        {TSystemInfo::ProtocolZap | TSystemInfo::ProtocolJan, 0x0010, 0},
    };
    for (auto& p : picks) {
        local.Protocols = p.ours;
        local.NoRequests = 1;
        TYoohoo::BuildHello(h, local, true, p.offered);
        EXPECT_EQ(h[114] | h[115] << 8, p.answer) << p.offered;
    }

    // Parsing: fields filled to their width, bytes above 0x7F and control bytes become blanks.
    uint8_t in[128] = {};
    memset(in + 10, 'N', 60);
    in[12] = 0xE9;
    in[13] = 0x07;
    memset(in + 70, 'S', 20);
    memset(in + 98, 'P', 8);
    memset(in + 106, 'X', 8); // no terminator after the password
    in[90] = 1, in[92] = 2, in[94] = 3, in[96] = 4;
    in[4] = 0x34, in[5] = 0x12;
    in[6] = 2, in[8] = 11;
    in[114] = 0x08;
    TYoohoo::ParseHello(in, remote);
    EXPECT_EQ(std::string(remote.System.Name), "NN  " + std::string(55, 'N'));
    EXPECT_EQ(std::string(remote.System.Sysop), std::string(19, 'S'));
    EXPECT_STREQ(remote.Password, "PPPPPPPP");
    EXPECT_EQ(remote.PrimaryAddress, TAddress(1, 2, 3, 4));
    EXPECT_STREQ(remote.Mailer.ProductCode, "1234");
    EXPECT_STREQ(remote.Mailer.Version, "2.11");
    EXPECT_EQ(remote.Protocols, uint32_t(TSystemInfo::ProtocolZap));
    EXPECT_EQ(remote.NoRequests, 1);
    in[4] = 0x3F, in[5] = 0;
    TYoohoo::ParseHello(in, remote);
    EXPECT_STREQ(remote.Mailer.ProductCode, "3F");
}

TEST_F(YoohooTest, CallerAndCalleeExchangeTheirHellos) {
    TEnd ea(log, "2:999/1", "System A", TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo);
    TEnd eb(log, "2:999/2", "System B", TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo);
    TYoohoo ya(a, ea, ea), yb(b, eb, eb);
    yb.StartCallee(0);
    ya.StartCaller();
    ASSERT_TRUE(Pump([&] { return ea.done && eb.done; }));
    EXPECT_EQ(ea.done, 1);
    EXPECT_EQ(eb.done, 1);
    EXPECT_EQ(ea.remote.PrimaryAddress, TAddress(2, 999, 2));
    EXPECT_EQ(eb.remote.PrimaryAddress, TAddress(2, 999, 1));
    EXPECT_STREQ(eb.remote.System.Name, "System A");
    EXPECT_STREQ(ea.remote.System.Name, "System B");
    EXPECT_STREQ(eb.remote.Password, "PW");
    // The callee answered with ZedZap only.
    EXPECT_EQ(ea.remote.Protocols, uint32_t(TSystemInfo::ProtocolZap));
    EXPECT_EQ(eb.remote.Protocols, uint32_t(TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo));
    EXPECT_TRUE(log.Has("Remote system: 2:999/2, System B, Tester"));
    EXPECT_TRUE(ea.Shown("YOOHOO Successful!"));
    EXPECT_FALSE(a.IsCallback(&ya));
    EXPECT_EQ(ya.GetState(), TYoohoo::Idle);
}

// A callee that saw the synchro invites at once; noise before the Hello and a bad CRC are survived.
// A caller that tired of waiting for our Hello may send its ENQ again with the ACK right behind it:
// that ACK ends the handshake too (a fresh Hello for the stale ENQ would purge it and leave us
// waiting for an ACK that never comes).
TEST_F(YoohooTest, CalleeSurvivesNoiseABadCrcAndARepeatedEnq) {
    for (const char* ack : {"\x06", "\x05\x06"}) {
        SCOPED_TRACE(ack[0] == 6 ? "ACK" : "ENQ and ACK");
        TEnd eb(log, "2:999/2", "System B", TSystemInfo::ProtocolZap);
        TEnd far(log, "2:999/1", "Far \xff\x01 end", TSystemInfo::ProtocolZap);
        TYoohoo yb(b, eb, eb);
        TScript s(a);
        yb.StartCallee(1);
        ASSERT_TRUE(s.WaitFor("\x05"));
        uint8_t h[128];
        TYoohoo::BuildHello(h, far.local, false, 0);
        std::string bad = Wire(h);
        bad[50] ^= 0x40;
        s.received.clear();
        log.Clear();
        s.Write("noise\x01\x02" + bad);
        ASSERT_TRUE(s.WaitFor("?"));
        EXPECT_TRUE(log.Has("Bad CRC"));
        s.Write(Wire(h));
        ASSERT_TRUE(s.WaitFor("\x06\xf1"));
        EXPECT_STREQ(eb.remote.System.Name, "Far    end");
        size_t at = s.received.find("\x06\xf1") + 2;
        s.Write("\x05");
        ASSERT_TRUE(Pump([&] { return s.received.size() >= at + 131; }));
        EXPECT_EQ(uint8_t(s.received[at]), 0x1F);
        EXPECT_EQ(std::string(s.received.data() + at + 11), "System B");
        s.Write(ack);
        ASSERT_TRUE(Pump([&] { return eb.done != 0; }));
        EXPECT_EQ(eb.done, 1);
    }
}

// Failures on the virtual clock: no ENQ to the synchro, no synchro at all.
class YoohooClockTest : public TVirtualTime, public YoohooTest {};

TEST_F(YoohooClockTest, TimeOutsEndWithTheirReasons) {
    {
        TEnd ea(log, "2:999/1", "A", TSystemInfo::ProtocolZap);
        TYoohoo ya(a, ea, ea);
        TScript s(b);
        ya.StartCaller();
        ASSERT_TRUE(Pump([&] { return ea.done != 0; }, 200000));
        EXPECT_EQ(ea.done, -1);
        EXPECT_TRUE(log.Has("YOOHOO failure: No response to Synchro"));
        EXPECT_EQ(std::count(s.received.begin(), s.received.end(), '\xf1'), 3);
    }
    {
        TEnd eb(log, "2:999/2", "B", TSystemInfo::ProtocolZap);
        TYoohoo yb(b, eb, eb);
        yb.StartCallee(0);
        ASSERT_TRUE(Pump([&] { return eb.done != 0; }, 200000));
        EXPECT_TRUE(log.Has("YOOHOO failure: No Synchro"));
    }
}

// Each state's row holds its step time and tries as the handshake is defined, and the handshake keeps
// them on the clock: a silent far side ends each wait at its time with its reason.
TEST_F(YoohooClockTest, EveryStateKeepsItsStepTimeAndTries) {
    using S = TYoohoo::TState;
    struct TWant {
        S state;
        unsigned sec;
        int tries;
        const char* failure;  // the log line the silent far side leads to
        uint64_t endsAfterMs; // from the state's start
    };
    EXPECT_EQ(TYoohoo::CharSec, 10u);
    EXPECT_EQ(TYoohoo::PacketSec, 30u);
    EXPECT_EQ(TYoohoo::NoiseSec, 10u);
    const TWant want[] = {
        {S::WaitEnq, 20, 4, "YOOHOO failure: No response to Synchro", 60000}, // three synchros
        {S::WaitAck, 40, 10, "YOOHOO failure: No ACK to Hello packet", 40000},
        {S::WaitSynchro, 30, 0, "YOOHOO failure: No Synchro", 30000},
        {S::WaitHelloStart, 120, 0, "YOOHOO failure: Header reading timeout", 120000},
        // A Hello cut short: asked for again ('?') after 10 s without a byte, and the 120 s from the
        // synchro still hold.
        {S::ReadHello, 120, 10, "YOOHOO failure: Header reading timeout", 120000},
    };
    for (const TWant& w : want) {
        SCOPED_TRACE(int(w.state));
        EXPECT_EQ(TYoohoo::Row(w.state).stepSec, w.sec);
        EXPECT_EQ(TYoohoo::Row(w.state).tries, w.tries);
        log.lines.clear();
        TEnd e(log, "2:999/1", "A", TSystemInfo::ProtocolZap);
        TYoohoo y(a, e, e);
        TScript far(b);
        if (w.state == S::WaitEnq || w.state == S::WaitAck)
            y.StartCaller();
        else
            y.StartCallee(w.state == S::WaitSynchro ? 0 : 1);
        if (w.state == S::WaitAck) {
            ASSERT_TRUE(Pump([&] { return far.received.find('\xf1') != std::string::npos; }));
            far.Write("\x05");
        }
        if (w.state == S::ReadHello) {
            ASSERT_TRUE(Pump([&] { return far.received.find('\x05') != std::string::npos; }));
            // A Hello that starts and stops: each 10 s without a byte asks for it again with '?'.
            far.Write(std::string("\x1f") + std::string(20, 'h'));
        }
        ASSERT_TRUE(Pump([&] { return y.GetState() == w.state; }));
        uint64_t entered = GetTickCount();
        if (w.state == S::ReadHello) {
            ASSERT_TRUE(Pump([&] { return far.received.find('?') != std::string::npos; }, 300000));
            EXPECT_GE(GetTickCount() - entered, TYoohoo::CharSec * 1000 - 100);
            EXPECT_LT(GetTickCount() - entered, TYoohoo::CharSec * 1000 + 300);
        }
        ASSERT_TRUE(Pump([&] { return e.done != 0; }, 300000));
        uint64_t took = GetTickCount() - entered;
        EXPECT_EQ(e.done, -1);
        EXPECT_TRUE(log.Has(w.failure)) << ::testing::PrintToString(log.lines);
        EXPECT_GE(took, w.endsAfterMs - 100);
        EXPECT_LT(took, w.endsAfterMs + 400);
        if (w.state == S::WaitEnq) EXPECT_EQ(std::count(far.received.begin(), far.received.end(), '\xf1'), 3);
    }
}
