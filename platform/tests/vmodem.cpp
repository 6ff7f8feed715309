// The virtual modem: the command dialogue, the dial scripts, two modems calling each other over the
// loopback line, and the test knobs (throttle, corruption, loss, carrier drop).
#include "platform/vmodem.h"
#include "platform/commport.h"

#include "platform/clock.h"
#include "platform/eventloop.h"
#include "tools/testkit/freeport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace kazplat;

namespace {

// The terminal side of one modem, as a test drives it.
struct TTerminal {
    TVirtualModem& m;
    std::string got;
    explicit TTerminal(TVirtualModem& modem) : m(modem) {}

    void Write(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = write(m.Fd(), s.data() + off, s.size() - off);
            if (n > 0) {
                off += size_t(n);
            } else {
                Pump(5);
            }
        }
    }
    void Drain() {
        char buf[65536];
        for (;;) {
            ssize_t n = read(m.Fd(), buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
    }
    static void Pump(int ms) {
        DispatchPending();
        WaitForWork(ms);
        DispatchPending();
    }
    // Pumps until the terminal has seen text (after what it already consumed); true when it did.
    bool Wait(const std::string& text, int ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Drain();
            if (got.find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            Pump(5);
        }
    }
    // Pumps until n bytes were seen.
    bool WaitSize(size_t n, int ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Drain();
            if (got.size() >= n) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            Pump(5);
        }
    }
    // Pumps until nothing more arrives for ms; returns and forgets all that was seen.
    std::string Settle(int ms) {
        size_t before;
        do {
            before = got.size();
            Quiet0(ms);
        } while (got.size() != before);
        std::string all = got;
        got.clear();
        return all;
    }
    void Quiet0(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Drain();
            Pump(5);
        }
        Drain();
    }
    // Everything up to and including text, removed from what was seen.
    std::string Take(const std::string& text) {
        size_t at = got.find(text);
        if (at == std::string::npos) return std::string();
        std::string head = got.substr(0, at + text.size());
        got.erase(0, at + text.size());
        return head;
    }
    // Sends a command and waits for its final result; returns what came back.
    std::string Command(const std::string& at, const std::string& result = "OK\r\n") {
        Write(at + "\r");
        if (!Wait(result)) return "(no " + result + " in '" + got + "')";
        return Take(result);
    }
    // Waits for a result without sending anything.
    std::string Expect(const std::string& result) {
        if (!Wait(result)) return "(no " + result + " in '" + got + "')";
        return Take(result);
    }
    // Pumps for a while and returns what arrived meanwhile.
    std::string Quiet(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Drain();
            Pump(5);
        }
        Drain();
        std::string all = got;
        got.clear();
        return all;
    }
};

TVModemConfig Quick() {
    TVModemConfig c;
    c.ringIntervalMs = 40;
    return c;
}

// A TCP listener on 127.0.0.1 and an accepted connection for a modem to dial; it answers as the far
// modem would.
struct TServer {
    int fd = -1, conn = -1;
    TServer() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(fd, 4);
    }
    ~TServer() {
        if (conn >= 0) close(conn);
        close(fd);
    }
    std::string Address() const {
        sockaddr_in sa{};
        socklen_t n = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
        return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    }
    bool Accept(int ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 0) <= 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            TTerminal::Pump(5);
        }
        conn = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return conn >= 0 && AnswerVModemCall(conn);
    }
    // Reads what the connection has, pumping the loop; returns at the end of data or after n bytes.
    std::string Read(size_t n, int ms = 10000) {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[65536];
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            ssize_t k = read(conn, buf, std::min(sizeof buf, n - out.size()));
            if (k == 0) break;
            if (k > 0) {
                out.append(buf, size_t(k));
                continue;
            }
            TTerminal::Pump(5);
        }
        return out;
    }
    bool Closed(int ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[4096];
        while (std::chrono::steady_clock::now() < end) {
            ssize_t k = read(conn, buf, sizeof buf);
            if (k == 0) return true;
            if (k < 0 && errno != EAGAIN) return true;
            TTerminal::Pump(5);
        }
        return false;
    }
};

std::string AllBytes(size_t times) {
    std::string s;
    for (size_t t = 0; t < times; ++t)
        for (int i = 0; i < 256; ++i)
            s += char(i);
    return s;
}

struct VModemTest : ::testing::Test {
    void SetUp() override { ResetEventLoop(); }
    void TearDown() override { ResetEventLoop(); }
};

} // namespace

TEST_F(VModemTest, CommandDialogue) {
    TVirtualModem m(Quick());
    ASSERT_TRUE(m.IsOpen());
    TTerminal t(m);
    // Echo on by default, results framed by CR LF.
    EXPECT_EQ(t.Command("AT"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(t.Command("ATE0"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(t.Command("AT"), "\r\nOK\r\n");
    // Lower case, several commands in one line, S registers set and read.
    EXPECT_EQ(t.Command("at &f e0 v1 q0 x4 m0 &c1 &d2 s0=2"), "\r\nOK\r\n");
    EXPECT_EQ(t.Command("ATS0?"), "\r\n002\r\n\r\nOK\r\n");
    // Unknown commands and over-long lines are errors.
    EXPECT_EQ(t.Command("ATY", "ERROR\r\n"), "\r\nERROR\r\n");
    EXPECT_EQ(t.Command("ATS300=1", "ERROR\r\n"), "\r\nERROR\r\n");
    EXPECT_EQ(t.Command("AT" + std::string(400, 'E'), "ERROR\r\n"), "\r\nERROR\r\n");
    // Backspace edits the line; A/ repeats the last one.
    EXPECT_EQ(t.Command("ATS7=99\b3"), "\r\nOK\r\n");
    EXPECT_EQ(t.Command("ATS7?"), "\r\n093\r\n\r\nOK\r\n");
    t.Write("A/");
    ASSERT_TRUE(t.Wait("OK\r\n"));
    EXPECT_EQ(t.Take("OK\r\n"), "\r\n093\r\n\r\nOK\r\n");
    // Numeric results, then quiet.
    EXPECT_EQ(t.Command("ATV0", "0\r"), "0\r");
    EXPECT_EQ(t.Command("ATY", "4\r"), "4\r");
    t.Write("ATV1Q1\r");
    EXPECT_EQ(t.Quiet(200), "");
    t.Write("ATZ\r");
    ASSERT_TRUE(t.Wait("OK\r\n"));
    // ATZ brought echo and results back; nothing is on the line, so answering finds no carrier.
    t.got.clear();
    EXPECT_EQ(t.Command("ATA", "NO CARRIER\r\n"), "ATA\r\r\nNO CARRIER\r\n");
    EXPECT_FALSE(m.Cd());
}

TEST_F(VModemTest, DialScripts) {
    TServer srv;
    TVModemConfig cfg = Quick();
    cfg.numbers = {{"1", "BUSY"},
                   {"2", "NO ANSWER"},
                   {"3", "NO DIAL TONE"},
                   {"4", "NO CARRIER"},
                   {"5", "VOICE"},
                   {"6", "RINGING*3,BUSY"},
                   {"7", "RINGING*2"},
                   {"8", "CONNECT 28800/ARQ/V34," + srv.Address()},
                   {"9", "CONNECT," + srv.Address()},
                   {"10", "RINGING," + srv.Address()},
                   {"11", "127.0.0.1:1"},
                   {"12", "10.0.0.1:24554"}};
    TVirtualModem m(cfg);
    TTerminal t(m);
    t.Command("ATE0");
    struct {
        const char* dial;
        const char* result;
        const char* seen;
    } cases[] = {
        {"ATDT1", "BUSY\r\n", "\r\nBUSY\r\n"},
        {"ATDT 2", "NO ANSWER\r\n", "\r\nNO ANSWER\r\n"},
        {"ATDP3", "NO DIAL TONE\r\n", "\r\nNO DIAL TONE\r\n"},
        {"ATD4", "NO CARRIER\r\n", "\r\nNO CARRIER\r\n"},
        {"ATDT5", "VOICE\r\n", "\r\nVOICE\r\n"},
        {"ATDT6", "BUSY\r\n", "\r\nRINGING\r\n\r\nRINGING\r\n\r\nRINGING\r\n\r\nBUSY\r\n"},
        {"ATDT7", "NO ANSWER\r\n", "\r\nRINGING\r\n\r\nRINGING\r\n\r\nNO ANSWER\r\n"},
        {"ATDT99", "NO CARRIER\r\n", "\r\nNO CARRIER\r\n"}, // not in the table
        {"ATDT11", "NO CARRIER\r\n", "\r\nNO CARRIER\r\n"}, // nobody listens there
        {"ATDT12", "ERROR\r\n", "\r\nERROR\r\n"},           // only the loopback line
        {"ATDT(1)-", "BUSY\r\n", "\r\nBUSY\r\n"},           // punctuation is not part of the number
    };
    for (auto& c : cases) {
        EXPECT_EQ(t.Command(c.dial, c.result), c.seen) << c.dial;
        EXPECT_FALSE(m.Cd()) << c.dial;
    }
    // Connect lines: the configured one, a bare one, and the default after a RINGING.
    struct {
        const char* dial;
        const char* seen;
    } connects[] = {{"ATDT8", "\r\nCONNECT 28800/ARQ/V34\r\n"},
                    {"ATDT9", "\r\nCONNECT\r\n"},
                    {"ATDT10", "\r\nRINGING\r\n\r\nCONNECT 33600/ARQ/V34\r\n"}};
    for (auto& c : connects) {
        t.Write(std::string(c.dial) + "\r");
        ASSERT_TRUE(srv.Accept()) << c.dial;
        ASSERT_TRUE(t.Wait("CONNECT")) << c.dial;
        ASSERT_TRUE(t.Wait("\r\n", 1000));
        t.Wait(std::string(c.seen).substr(std::string(c.seen).size() - 2), 1000);
        EXPECT_EQ(t.Quiet(50), c.seen) << c.dial;
        EXPECT_TRUE(m.Cd());
        EXPECT_TRUE(m.Online());
        // The remote hangs up: NO CARRIER, CD off, command mode.
        close(srv.conn);
        srv.conn = -1;
        EXPECT_EQ(t.Expect("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
        EXPECT_FALSE(m.Cd());
        EXPECT_EQ(t.Command("AT"), "\r\nOK\r\n");
    }
}

TEST_F(VModemTest, SilenceEndsOnlyByKeyOrDtr) {
    TVModemConfig cfg = Quick();
    cfg.numbers = {{"1", "SILENCE"}};
    TVirtualModem m(cfg);
    TTerminal t(m);
    t.Command("ATE0");
    t.Write("ATDT1\r");
    EXPECT_EQ(t.Quiet(300), "");
    t.Write("x");
    EXPECT_EQ(t.Expect("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    // DTR down ends it too, without a result.
    t.Write("ATDT1\r");
    EXPECT_EQ(t.Quiet(100), "");
    m.SetDtr(false);
    m.SetDtr(true);
    EXPECT_EQ(t.Command("AT"), "\r\nOK\r\n");
}

TEST_F(VModemTest, TwoModemsCallAnswerCarryDataAndHangUp) {
    TVModemConfig answerCfg = Quick();
    answerCfg.listenPort = 0;
    TVirtualModem answerer(answerCfg);
    ASSERT_TRUE(answerer.IsOpen());
    ASSERT_GT(answerer.ListenPort(), 0);
    TVModemConfig callCfg = Quick();
    callCfg.numbers = {{"5551234", "127.0.0.1:" + std::to_string(answerer.ListenPort())}};
    TVirtualModem caller(callCfg);
    TTerminal a(answerer), c(caller);
    int riChanges = 0;
    answerer.SetLineCallback([&] { riChanges += answerer.Ri() ? 1 : 0; });
    a.Command("ATE0");
    c.Command("ATE0");

    c.Write("ATDT555-1234\r");
    // Rings until answered, about one each ring interval; the caller has no connection before that.
    ASSERT_TRUE(a.Wait("\r\nRING\r\n\r\nRING\r\n"));
    EXPECT_GE(riChanges, 1);
    EXPECT_EQ(c.Quiet(20), "");
    EXPECT_FALSE(caller.Cd());
    a.got.clear();
    a.Write("ATA\r");
    ASSERT_TRUE(a.Wait("CONNECT 33600/ARQ/V34\r\n"));
    ASSERT_TRUE(c.Wait("CONNECT 33600/ARQ/V34\r\n"));
    a.got.clear();
    c.got.clear();
    EXPECT_TRUE(answerer.Cd());
    EXPECT_TRUE(caller.Cd());

    // Every byte value passes both ways unchanged, lots of it.
    std::string data = AllBytes(400);
    c.Write(data);
    ASSERT_TRUE(a.WaitSize(data.size()));
    EXPECT_TRUE(a.got == data) << a.got.size() << " bytes of " << data.size();
    a.got.clear();
    a.Write("reply");
    ASSERT_TRUE(c.Wait("reply"));
    EXPECT_EQ(c.got, "reply");
    c.got.clear();

    // "+++" after the guard time returns to command mode with the call up; ATO goes back online.
    TTerminal::Pump(0);
    c.Quiet(1100);
    c.Write("+++");
    EXPECT_EQ(c.Expect("OK\r\n"), "\r\nOK\r\n");
    EXPECT_TRUE(caller.Cd());
    EXPECT_FALSE(caller.Online());
    EXPECT_EQ(c.Command("ATO", "CONNECT 33600/ARQ/V34\r\n"), "\r\nCONNECT 33600/ARQ/V34\r\n");
    // The pluses went down the line as data; a plus within data is no escape.
    ASSERT_TRUE(a.Wait("+++"));
    a.got.clear();

    // DTR drop on the caller hangs up; the answerer sees NO CARRIER and both are ready again.
    caller.SetDtr(false);
    EXPECT_EQ(c.Expect("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(a.Expect("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(caller.Cd());
    EXPECT_FALSE(answerer.Cd());
    caller.SetDtr(true);
    EXPECT_EQ(c.Command("AT"), "\r\nOK\r\n");
    EXPECT_EQ(a.Command("AT"), "\r\nOK\r\n");

    // Auto-answer after two rings; the caller's first bytes, sent before the answer, are not lost.
    a.Command("ATS0=2");
    c.Write("ATDT5551234\r");
    ASSERT_TRUE(a.Wait("CONNECT 33600/ARQ/V34\r\n"));
    EXPECT_EQ(a.Take("CONNECT 33600/ARQ/V34\r\n"), "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 33600/ARQ/V34\r\n");
    ASSERT_TRUE(c.Wait("CONNECT"));
    // ATH on the answerer after an escape.
    a.Quiet(1100);
    a.Write("+++");
    a.Expect("OK\r\n");
    EXPECT_EQ(a.Command("ATH0"), "\r\nOK\r\n");
    EXPECT_FALSE(answerer.Cd());
    EXPECT_TRUE(c.Wait("NO CARRIER\r\n"));
}

TEST_F(VModemTest, BusyWhileInACallAndCallerGoneStopsRinging) {
    TVModemConfig answerCfg = Quick();
    answerCfg.listenPort = 0;
    TVirtualModem answerer(answerCfg);
    TTerminal a(answerer);
    a.Command("ATE0");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(answerer.ListenPort()));
    int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_TRUE(a.Wait("RING"));
    // A second caller while the first rings is refused.
    int second = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(second, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    pollfd p{second, POLLIN, 0};
    for (int i = 0; i < 2000 && poll(&p, 1, 0) == 0; ++i)
        TTerminal::Pump(5);
    char b;
    EXPECT_EQ(read(second, &b, 1), 0);
    close(second);
    // The first caller leaves: the rings stop.
    close(first);
    a.Quiet(200);
    EXPECT_EQ(a.Quiet(300), "");
    EXPECT_EQ(a.Command("ATA", "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

TEST_F(VModemTest, TwoModemsDiallingEachOtherGetBusyNotADeadConnect) {
    // Both dial in the same moment, and one a little after the other: a modem that is dialling is
    // off hook, so a call to it is BUSY; no dial ever reports CONNECT to a modem that never answers.
    for (const int lagMs : {0, 30, 150}) {
        SCOPED_TRACE("second dial after " + std::to_string(lagMs) + " ms");
        TVModemConfig aCfg = Quick(), bCfg = Quick();
        aCfg.listenPort = kaztest::FreePort();
        bCfg.listenPort = kaztest::FreePort();
        ASSERT_TRUE(aCfg.listenPort > 0 && bCfg.listenPort > 0 && aCfg.listenPort != bCfg.listenPort);
        aCfg.numbers = {{"B", "127.0.0.1:" + std::to_string(bCfg.listenPort)}};
        bCfg.numbers = {{"A", "127.0.0.1:" + std::to_string(aCfg.listenPort)}};
        TVirtualModem ma(aCfg), mb(bCfg);
        ASSERT_TRUE(ma.IsOpen() && mb.IsOpen());
        TTerminal a(ma), b(mb);
        a.Command("ATE0S0=0S7=5");
        b.Command("ATE0S0=0S7=5");
        a.Write("ATDTB\r");
        if (lagMs) a.Quiet0(lagMs);
        b.Write("ATDTA\r");
        // A dial ends BUSY, or rings the other modem and waits for its answer.
        auto dialEnded = [](TTerminal& t, TTerminal& other) {
            for (int i = 0; i < 1000; ++i) {
                t.Drain();
                other.Drain();
                if (t.got.find("BUSY\r\n") != std::string::npos ||
                    other.got.find("RING") != std::string::npos)
                    return true;
                TTerminal::Pump(5);
            }
            return false;
        };
        ASSERT_TRUE(dialEnded(a, b)) << a.got << "|" << b.got;
        ASSERT_TRUE(dialEnded(b, a)) << b.got << "|" << a.got;
        // (A ringing modem rings on: what came within a moment is enough.)
        const std::string both = a.Quiet(300) + "|" + b.Quiet(300);
        // A dial that did not end BUSY rings the other modem, whose answer connects it.
        EXPECT_EQ(both.find("NO CARRIER"), std::string::npos) << both;
        const bool aBusy = both.substr(0, both.find('|')).find("BUSY") != std::string::npos;
        const bool bBusy = both.substr(both.find('|')).find("BUSY") != std::string::npos;
        EXPECT_TRUE(aBusy || bBusy) << both;
        if (!(aBusy && bBusy)) {
            TTerminal& ringing = aBusy ? a : b;
            TTerminal& calling = aBusy ? b : a;
            EXPECT_NE(both.find("RING"), std::string::npos) << both;
            EXPECT_EQ(both.find("CONNECT"), std::string::npos) << both;
            ringing.Write("ATA\r");
            EXPECT_TRUE(ringing.Wait("CONNECT")) << ringing.got;
            calling.Write("hello");
            EXPECT_TRUE(calling.Wait("CONNECT")) << calling.got;
            EXPECT_TRUE(ringing.Wait("hello")) << ringing.got;
        }
    }
}

// A dial ends by what the far end does: a modem that never answers gives NO ANSWER after S7 seconds
// (and stops ringing), a modem in a call BUSY, a listener that hangs up NO CARRIER, and a far end
// that is no modem answers with its first bytes, which follow the connect line.
TEST_F(VModemTest, TheDialEndsByTheFarEndsAnswer) {
    TVModemConfig farCfg = Quick();
    farCfg.listenPort = 0;
    TVirtualModem farModem(farCfg);
    TTerminal f(farModem);
    f.Command("ATE0");
    TServer hangsUp, speaks;
    TVModemConfig cfg = Quick();
    cfg.numbers = {{"1", "127.0.0.1:" + std::to_string(farModem.ListenPort())},
                   {"2", hangsUp.Address()},
                   {"3", speaks.Address()}};
    TVirtualModem m(cfg);
    TTerminal t(m);
    t.Command("ATE0S7=1");

    t.Write("ATDT1\r");
    ASSERT_TRUE(f.Wait("RING"));
    EXPECT_EQ(t.Expect("NO ANSWER\r\n"), "\r\nNO ANSWER\r\n");
    f.Quiet(100);
    EXPECT_EQ(f.Quiet(200), "") << "the far modem rings on after the caller gave up";
    EXPECT_EQ(f.Command("ATA", "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");

    // The far modem in a call with another caller.
    TVModemConfig otherCfg = Quick();
    otherCfg.numbers = {{"1", "127.0.0.1:" + std::to_string(farModem.ListenPort())}};
    TVirtualModem other(otherCfg);
    TTerminal o(other);
    o.Command("ATE0");
    f.Command("ATS0=1");
    o.Write("ATDT1\r");
    ASSERT_TRUE(o.Wait("CONNECT")) << o.got;
    t.Write("ATDT1\r");
    EXPECT_EQ(t.Expect("BUSY\r\n"), "\r\nBUSY\r\n");
    EXPECT_FALSE(m.Cd());

    t.Write("ATDT2\r");
    pollfd p{hangsUp.fd, POLLIN, 0};
    for (int i = 0; i < 2000 && poll(&p, 1, 0) <= 0; ++i)
        TTerminal::Pump(5);
    close(accept(hangsUp.fd, nullptr, nullptr));
    EXPECT_EQ(t.Expect("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");

    t.Write("ATDT3\r");
    p = {speaks.fd, POLLIN, 0};
    for (int i = 0; i < 2000 && poll(&p, 1, 0) <= 0; ++i)
        TTerminal::Pump(5);
    int conn = accept(speaks.fd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    EXPECT_EQ(t.Quiet(50), "") << "no connect before the far end speaks";
    ASSERT_EQ(write(conn, "**EMSI_REQA77E\r", 15), 15);
    ASSERT_TRUE(t.Wait("EMSI_REQA77E\r")) << t.got;
    EXPECT_EQ(t.got, "\r\nCONNECT 33600/ARQ/V34\r\n**EMSI_REQA77E\r");
    EXPECT_TRUE(m.Cd());
    close(conn);
    EXPECT_TRUE(t.Wait("NO CARRIER\r\n"));
}

TEST_F(VModemTest, KnobsDropCorruptLoseAndThrottle) {
    TServer srv;
    struct {
        const char* spec;
        size_t sent;
        int check; // 0 exact prefix then NO CARRIER, 1 corrupted, 2 lost, 3 throttled
    } cases[] = {{"dropat=1000", 5000, 0},
                 {"corrupt=0.01;seed=7", 51200, 1},
                 {"loss=0.01;seed=7", 51200, 2},
                 {"throttle=1;speed=9600", 1920, 3}};
    for (auto& k : cases) {
        TVModemConfig cfg = Quick();
        std::string err;
        ASSERT_TRUE(ParseVModemSpec(k.spec, cfg, &err)) << err;
        cfg.numbers["1"] = srv.Address();
        TVirtualModem m(cfg);
        TTerminal t(m);
        t.Command("ATE0");
        t.Write("ATDT1\r");
        ASSERT_TRUE(srv.Accept());
        ASSERT_TRUE(t.Wait("CONNECT"));
        t.Quiet(20);
        std::string data = AllBytes(k.sent / 256);
        auto start = std::chrono::steady_clock::now();
        // The line side sends; the terminal side receives through the knobs.
        ASSERT_EQ(write(srv.conn, data.data(), data.size()), ssize_t(data.size()));
        if (k.check == 0) {
            ASSERT_TRUE(t.Wait("NO CARRIER\r\n")) << k.spec;
            EXPECT_TRUE(t.got == data.substr(0, 1000) + "\r\nNO CARRIER\r\n") << t.got.size();
            EXPECT_FALSE(m.Cd());
            EXPECT_TRUE(srv.Closed());
        } else if (k.check == 1) {
            ASSERT_TRUE(t.WaitSize(data.size())) << k.spec;
            ASSERT_EQ(t.got.size(), data.size()) << k.spec;
            size_t diff = 0;
            for (size_t i = 0; i < data.size(); ++i)
                diff += t.got[i] != data[i];
            EXPECT_GT(diff, 200u);
            EXPECT_LT(diff, 900u);
        } else if (k.check == 2) {
            // About one byte in a hundred goes missing.
            std::string got = t.Settle(300);
            EXPECT_LT(got.size(), data.size() - 200) << k.spec;
            EXPECT_GT(got.size(), data.size() - 900) << k.spec;
        } else {
            ASSERT_TRUE(t.WaitSize(data.size())) << k.spec;
            double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_TRUE(t.got == data) << t.got.size() << " bytes of " << data.size();
            // 960 bytes a second at 9600: 1920 bytes take about two seconds, never much less.
            EXPECT_GE(secs, 1.5) << k.spec;
        }
        close(srv.conn);
        srv.conn = -1;
    }
}

TEST_F(VModemTest, SpecParsing) {
    TVModemConfig cfg;
    std::string err;
    ASSERT_TRUE(ParseVModemSpec("speed=28800; details=/ARQ/V32b;listen=0;ring=100;dial=1-800=BUSY;"
                                "dial=5551234=RINGING*2,127.0.0.1:24554",
                                cfg, &err))
        << err;
    EXPECT_EQ(cfg.speed, 28800u);
    EXPECT_EQ(cfg.details, "/ARQ/V32b");
    EXPECT_EQ(cfg.listenPort, 0);
    EXPECT_EQ(cfg.ringIntervalMs, 100u);
    EXPECT_EQ(cfg.numbers["1800"], "BUSY");
    EXPECT_EQ(cfg.numbers["5551234"], "RINGING*2,127.0.0.1:24554");
    for (const char* bad :
         {"speed=fast", "corrupt=2", "loss=-1", "what=1", "dial=BUSY", "nothing", "listen=70000",
          // Dial scripts the modem could not run: every dial would end in ERROR.
          "dial=1=10.0.0.1:23", "dial=1=127.0.0.1:0", "dial=1=127.0.0.1:65536", "dial=1=far.example.org:23",
          "dial=1=RINGING,HELLO", "dial=1=", "dial=1= , "})
        EXPECT_FALSE(ParseVModemSpec(bad, cfg, &err)) << bad;
    EXPECT_EQ(err, "dial 1 has no HOST:PORT");
    ASSERT_TRUE(ParseVModemSpec(
        "dial=2=CONNECT 28800/ARQ, localhost:9;dial=3=SILENCE;dial=4=no dialtone, error", cfg, &err))
        << err;
    ASSERT_TRUE(ParseVModemSpec("dial=5=RINGING*3,127.0.0.1:9", cfg, &err)) << err;
}

// The device texts of [Ports] as OpenComm reads them: the kind from the prefix, the parts checked.
TEST(CommDevice, TextsAreReadAsOpenCommReadsThem) {
    using K = TCommDevice::TKind;
    struct {
        const char* text;
        bool ok;
        K kind;
        const char* host;
        int port;
    } cases[] = {
        {"/dev/ttyS0", true, K::Device, "", 0},
        {"tcp:127.0.0.1:24554", true, K::Tcp, "127.0.0.1", 24554},
        {"TCP:[::1]:23", true, K::Tcp, "::1", 23},
        {"tcp:host:0", false, K::Tcp, "", 0},
        {"tcp:host:99999", false, K::Tcp, "", 0},
        {"tcp:host:", false, K::Tcp, "", 0},
        {"tcp::23", false, K::Tcp, "", 0},
        {"vmodem:listen=45101;dial=1=127.0.0.1:2", true, K::VModem, "", 0},
        {"vmodem:dial=1=192.0.2.1:2", false, K::VModem, "", 0},
        {"fd:3", true, K::Fd, "", 0},
        {"fd:x", false, K::Fd, "", 0},
        {"", false, K::Device, "", 0},
    };
    for (const auto& c : cases) {
        TCommDevice d;
        std::string why;
        EXPECT_EQ(ParseCommDevice(c.text, d, &why), c.ok) << c.text << ": " << why;
        EXPECT_EQ(d.kind, c.kind) << c.text;
        if (c.ok && c.kind == K::Tcp) {
            EXPECT_EQ(d.host, c.host);
            EXPECT_EQ(d.port, c.port);
        }
    }
    // A text longer than a port's device holds is refused whole, whatever its kind.
    TCommDevice d;
    std::string why;
    std::string table = "vmodem:";
    while (table.size() <= kMaxCommDevice)
        table += "dial=1=127.0.0.1:9;";
    EXPECT_FALSE(ParseCommDevice(table, d, &why));
    EXPECT_NE(why.find("more than the 255"), std::string::npos) << why;
    EXPECT_EQ(OpenComm(table.c_str(), 100, 100), IE_BADID);
}
