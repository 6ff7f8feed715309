// Modem control against a scripted modem on a socket pair, on the virtual clock: scripts and their
// escapes, initialisation and its retry, the dial results, rings, connects and aborts.
#include "comm/modem.h"

#include "comm/tests/support/portkit.h"
#include "platform/commport.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <map>

using namespace kaztest;

namespace {

// The modem's side of the line: every command (up to a carriage return) is recorded and answered.
class TFakeModem {
public:
    explicit TFakeModem(int fd) : fd(fd) {
        watch = kazplat::WatchFd(fd, POLLIN, [this](int, short) { Read(); });
    }
    ~TFakeModem() {
        if (watch) kazplat::UnwatchFd(watch);
    }
    void Say(const std::string& result) {
        std::string s = "\r\n" + result + "\r\n";
        WriteAllPumping(fd, s.data(), s.size());
    }

    std::vector<std::string> commands;
    std::string raw;
    // The result for a command ("" says nothing); by default OK to every AT command.
    std::function<std::string(const std::string&)> reply = [](const std::string& c) {
        return c.find("AT") != std::string::npos ? std::string("OK") : std::string();
    };

private:
    void Read() {
        char buf[512];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return;
        raw.append(buf, size_t(r));
        pending.append(buf, size_t(r));
        size_t cr;
        while ((cr = pending.find('\r')) != std::string::npos) {
            std::string cmd = pending.substr(0, cr);
            pending.erase(0, cr + 1);
            commands.push_back(cmd);
            std::string res = reply(cmd);
            if (!res.empty()) Say(res);
        }
    }
    int fd;
    int watch = 0;
    std::string pending;
};

class ModemTest : public ::testing::Test, public TVirtualTime, public TCommTestBase, public TModemCallback {
protected:
    ModemTest() : path(home.Path().c_str()), profile(log, path) {
        szcopy(line.Tag, "A", sizeof line.Tag);
        modemOptions.Response.SetDefaultValues();
        szcopy(modemOptions.Init, "ATZ^r^w", sizeof modemOptions.Init);
        szcopy(modemOptions.DialPrefix, "ATDT", sizeof modemOptions.DialPrefix);
        szcopy(modemOptions.Prefix2, "ATDP", sizeof modemOptions.Prefix2);
        szcopy(modemOptions.DialSuffix, "^r", sizeof modemOptions.DialSuffix);
        szcopy(modemOptions.Answer, "ATA^r", sizeof modemOptions.Answer);
        szcopy(modemOptions.Abort, "^r^p", sizeof modemOptions.Abort);
        szcopy(modemOptions.Hangup, "^d^p^u", sizeof modemOptions.Hangup);
        answerOptions.DialTimeout = 60;
        answerOptions.AnswerTimeout = 60;
        comm = std::make_unique<TComm>(owner, log, trace);
        EXPECT_TRUE(comm->Open(pair.Device().c_str()));
        fake = std::make_unique<TFakeModem>(pair.theirs);
        modem = std::make_unique<TModem>(log, responses, info, *this, *comm, profile, line, modemOptions,
                                         answerOptions, behave);
    }
    ~ModemTest() override {
        modem.reset();
        fake.reset();
    }
    // Opens and initialises; true once ready.
    bool Ready() {
        modem->OpenModem();
        modem->ModemInitialize();
        return Pump([&] { return ready > 0; }) && modem->GetState() == TModem::StateReady;
    }
    bool Failed(uint64_t ms = 120000) {
        return Pump([&] { return connectFails > 0; }, ms);
    }

    void ModemReady() override { ++ready; }
    void ModemNotReady() override { ++notReady; }
    void ModemConnect() override { ++connects; }
    void ModemConnectFail() override { ++connectFails; }
    void ModemRingIn(int n) override { rings.push_back(n); }

    struct TInfo : TCommInfoLine {
        void SetText(const char* t) override { texts.push_back(t ? t : ""); }
        bool Has(const std::string& s) const {
            for (const auto& t : texts)
                if (t == s) return true;
            return false;
        }
        std::vector<std::string> texts;
    } info;

    TCaptureLog log;
    TCaptureLog trace;
    TCommOwner owner{log};
    TSocketPair pair;
    TProfileFullPath path;
    TLineProfile profile;
    TLineOptions line{};
    TModemOptions modemOptions{};
    TAnswerOptions answerOptions{};
    TBehaveOptions behave{};
    TModemResponseLog responses;
    std::unique_ptr<TComm> comm;
    std::unique_ptr<TFakeModem> fake;
    std::unique_ptr<TModem> modem;
    int ready = 0, notReady = 0, connects = 0, connectFails = 0;
    std::vector<int> rings;
};

bool Has(const std::deque<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// ATZ^r^w AT&F^r^w: each command waits for its OK; ready is reported after the last.
TEST_F(ModemTest, InitialisationWaitsForEachOk) {
    szcopy(modemOptions.Init, "ATZ^r^w AT&F^r^w", sizeof modemOptions.Init);
    ASSERT_TRUE(Ready());
    EXPECT_EQ(fake->commands, (std::vector<std::string>{"ATZ", " AT&F"}));
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(info.Has("Modem ready"));
    EXPECT_TRUE(Has(responses.GetViewData(), "--- Initializing ---"));
    EXPECT_TRUE(Has(responses.GetViewData(), "OK"));
}

// No OK: the script fails after 5 s, the modem hangs up and tries once more, then gives up.
TEST_F(ModemTest, SilentModemFailsInitialisationTwice) {
    fake->reply = [](const std::string&) { return std::string(); };
    modem->OpenModem();
    uint64_t start = GetTickCount();
    modem->ModemInitialize();
    ASSERT_TRUE(Pump([&] { return notReady > 0; }, 60000));
    EXPECT_GE(GetTickCount() - start, 10000u);
    EXPECT_EQ(fake->commands, (std::vector<std::string>{"ATZ", "ATZ"}));
    EXPECT_TRUE(Has(responses.GetViewData(), "--- Disconnecting ---"));
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(modem->GetState(), TModem::StateNotReady);
}

struct TDialCase {
    const char* name;
    std::vector<std::string> results;
    TModem::TCode code;
    const char* logLine; // "" for none
};

TEST_F(ModemTest, DialFailuresGiveTheirCodes) {
    answerOptions.DialRings = 3;
    const TDialCase cases[] = {
        {"busy", {"BUSY"}, TModem::CodeBusy, "Modem reports 'busy'"},
        {"no carrier", {"NO CARRIER"}, TModem::CodeNoConnect, "Modem reports 'NO CARRIER'"},
        {"no dial tone", {"NO DIAL TONE"}, TModem::CodeNoConnect, "Modem reports 'NO DIAL TONE'"},
        {"no answer", {"NO ANSWER"}, TModem::CodeNoConnect, "Modem reports 'NO ANSWER'"},
        {"voice", {"VOICE"}, TModem::CodeNoConnect, "Modem reports 'VOICE'"},
        {"error", {"ERROR"}, TModem::CodeError, "Modem reports 'error'"},
        {"too many rings",
         {"RINGING", "RINGING", "RINGING", "RINGING"},
         TModem::CodeTimeout,
         "Dial aborted - too many rings (4)"},
    };
    ASSERT_TRUE(Ready());
    for (const auto& c : cases) {
        log.Clear();
        connectFails = 0;
        fake->reply = [](const std::string&) { return std::string(); };
        modem->ModemDial("555-1234", 0);
        ASSERT_TRUE(Pump([&] { return modem->GetScriptState() == TModem::ScriptIdle; })) << c.name;
        for (const auto& r : c.results)
            fake->Say(r);
        ASSERT_TRUE(Failed()) << c.name;
        EXPECT_EQ(modem->GetCode(), c.code) << c.name;
        EXPECT_EQ(modem->GetState(), TModem::StateNotReady) << c.name;
        if (*c.logLine) EXPECT_TRUE(log.Has(c.logLine)) << c.name;
        fake->reply = [](const std::string& cmd) { return cmd.find("AT") != std::string::npos ? "OK" : ""; };
        ready = 0;
        modem->ModemInitialize();
        ASSERT_TRUE(Pump([&] { return ready > 0; })) << c.name;
    }
    EXPECT_EQ(fake->commands.back(), "ATZ");
}

TEST_F(ModemTest, SilentDialEndsWithTheDialTimeout) {
    answerOptions.DialTimeout = 45;
    ASSERT_TRUE(Ready());
    fake->reply = [](const std::string&) { return std::string(); };
    uint64_t start = GetTickCount();
    modem->ModemDial("1-800-555", 0);
    ASSERT_TRUE(Failed());
    EXPECT_EQ(modem->GetCode(), TModem::CodeTimeout);
    EXPECT_GE(GetTickCount() - start, 45000u);
    EXPECT_LT(GetTickCount() - start, 50000u);
    EXPECT_EQ(fake->commands.back(), "ATDT1800555");
    EXPECT_TRUE(log.Has("Dialing 1800555 (ATDT1800555^r)"));
    EXPECT_TRUE(log.Has("No connect within 45 seconds of dialing"));
}

// Each state's time-out as the modem is defined: the call time-outs come from the answer record (0
// reads as 60 s), the script's waits are fixed; each is held on the clock.
TEST_F(ModemTest, EveryStateKeepsItsTimeOut) {
    EXPECT_EQ(TModem::Row(TModem::StateDialling).seconds, &TAnswerOptions::DialTimeout);
    EXPECT_EQ(TModem::Row(TModem::StateAnswering).seconds, &TAnswerOptions::AnswerTimeout);
    for (TModem::TState s : {TModem::StateClosed, TModem::StateReady, TModem::StateConnect})
        EXPECT_EQ(TModem::Row(s).onTimeout, nullptr) << int(s);
    struct TScriptWant {
        TModem::TScriptState state;
        unsigned ms;
    };
    for (const TScriptWant& w :
         {TScriptWant{TModem::ScriptPausing, 500}, TScriptWant{TModem::ScriptWaitOk, 5000},
          TScriptWant{TModem::ScriptSent, 10000}, TScriptWant{TModem::ScriptRunning, 0},
          TScriptWant{TModem::ScriptIdle, 0}})
        EXPECT_EQ(TModem::ScriptRow(w.state).ms, w.ms) << int(w.state);

    ASSERT_TRUE(Ready());
    // Dialling and answering with no time-out set: 60 s each.
    answerOptions.DialTimeout = answerOptions.AnswerTimeout = 0;
    fake->reply = [](const std::string&) { return std::string(); };
    for (bool dial : {true, false}) {
        SCOPED_TRACE(dial ? "dial" : "answer");
        connectFails = 0;
        uint64_t start = GetTickCount();
        if (dial)
            modem->ModemDial("555", 0);
        else
            modem->ModemAnswer();
        ASSERT_TRUE(Failed());
        EXPECT_EQ(modem->GetCode(), TModem::CodeTimeout);
        EXPECT_GE(GetTickCount() - start, 60000u);
        EXPECT_LT(GetTickCount() - start, 61000u);
        fake->reply = [](const std::string& c) { return c.find("AT") != std::string::npos ? "OK" : ""; };
        ready = 0;
        modem->ModemInitialize();
        ASSERT_TRUE(Pump([&] { return ready > 0; }));
        fake->reply = [](const std::string&) { return std::string(); };
    }
    // ^p pauses half a second.
    fake->raw.clear();
    modem->ResetScript(nullptr);
    modem->SendScript("AT^pX");
    ASSERT_TRUE(Pump([&] { return fake->raw == "AT"; }));
    uint64_t paused = GetTickCount();
    ASSERT_TRUE(Pump([&] { return fake->raw == "ATX"; }));
    EXPECT_GE(GetTickCount() - paused, 500u);
    EXPECT_LT(GetTickCount() - paused, 700u);
}

// A port that never sends the script out (the far end reads nothing, flow control held): each script
// gives up after 10 s, so initialising ends with "not ready" instead of waiting for ever.
TEST_F(ModemTest, AScriptThePortNeverSendsFails) {
    fake.reset(); // nobody reads the line any more
    int fd = pair.ours;
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string junk(4096, 'j');
    while (write(fd, junk.data(), junk.size()) > 0) {
    }
    fcntl(fd, F_SETFL, flags);
    modem->OpenModem();
    uint64_t start = GetTickCount();
    modem->ModemInitialize();
    ASSERT_TRUE(Pump([&] { return notReady > 0; }, 300000));
    EXPECT_TRUE(log.Has("Modem: script not sent"));
    EXPECT_GE(GetTickCount() - start, 10000u);
    EXPECT_EQ(modem->GetState(), TModem::StateNotReady);
}

struct TConnectCase {
    const char* line;
    long speed;
    const char* details;
};

// The connect line's second word is the speed; the modem leaves the port, and what came after the
// connect line stays there for the next protocol.
TEST_F(ModemTest, ConnectLinesGiveSpeedAndDetails) {
    const TConnectCase cases[] = {
        {"CONNECT", 0, ""},
        {"CONNECT 28800/ARQ/V34", 28800, "ARQ/V34"},
        {"CONNECT 33600 /ARQ/V34", 33600, "ARQ/V34"},
        {"connect 2400", 2400, ""},
    };
    ASSERT_TRUE(Ready());
    for (const auto& c : cases) {
        connects = 0;
        fake->reply = [&](const std::string& cmd) {
            return cmd.rfind("ATDP", 0) == 0 ? std::string(c.line) + "\r\n**EMSI_INQ" : std::string("OK");
        };
        modem->ModemDial("5551234", 1);
        ASSERT_TRUE(Pump([&] { return connects > 0; })) << c.line;
        EXPECT_EQ(modem->GetState(), TModem::StateConnect);
        EXPECT_EQ(modem->GetConnectSpeed(), c.speed) << c.line;
        EXPECT_STREQ(modem->GetConnectDetails(), c.details) << c.line;
        EXPECT_EQ(comm->GetCallback(), nullptr);
        TRecordingCallback next(*comm);
        comm->AttachCallback(&next, 200, 200);
        ASSERT_TRUE(Pump([&] { return next.received.size() >= 13; }));
        EXPECT_EQ(next.received, "\n**EMSI_INQ\r\n") << c.line;
        comm->DetachCallback(&next);
        ready = 0;
        modem->ModemInitialize(); // hangs up, then initialises
        ASSERT_TRUE(Pump([&] { return ready > 0; }));
    }
    EXPECT_TRUE(log.Has("Modems connected at 28800 (ARQ/V34)"));
}

TEST_F(ModemTest, RingCountRestartsAfterAGap) {
    ASSERT_TRUE(Ready());
    fake->Say("RING");
    Pump([] { return false; }, 5000);
    fake->Say("RING");
    Pump([] { return false; }, 11000);
    fake->Say("RING");
    ASSERT_TRUE(Pump([&] { return rings.size() == 3; }));
    EXPECT_EQ(rings, (std::vector<int>{1, 2, 1}));
    EXPECT_TRUE(info.Has("Incoming ring (2)"));
}

TEST_F(ModemTest, NoCarrierWhileReadyIsOnlyLogged) {
    ASSERT_TRUE(Ready());
    fake->Say("NO CARRIER");
    ASSERT_TRUE(Pump([&] { return Has(responses.GetViewData(), "NO CARRIER"); }));
    EXPECT_EQ(connectFails, 0);
    EXPECT_EQ(modem->GetState(), TModem::StateReady);
}

TEST_F(ModemTest, AbortingSaysWhatWasAborted) {
    ASSERT_TRUE(Ready());
    fake->reply = [](const std::string& cmd) { return cmd.rfind("ATD", 0) == 0 ? "" : "OK"; };
    modem->ModemDial("123", 0);
    ASSERT_TRUE(Pump([&] { return modem->GetScriptState() == TModem::ScriptIdle; }));
    ready = 0;
    modem->ModemInitialize();
    EXPECT_TRUE(log.Has("Dial aborted"));
    ASSERT_TRUE(Pump([&] { return ready > 0; }));

    fake->reply = [](const std::string& cmd) { return cmd.rfind("ATA", 0) == 0 ? "" : "OK"; };
    modem->ModemAnswer();
    ASSERT_TRUE(Pump([&] { return modem->GetScriptState() == TModem::ScriptIdle; }));
    ready = 0;
    modem->ModemInitialize();
    EXPECT_TRUE(log.Has("Answer aborted"));
    ASSERT_TRUE(Pump([&] { return ready > 0; }));
}

// Escapes: ^d and ^u act on the line at once, ^p pauses, ^R is a plain R, a last '^' is dropped.
TEST_F(ModemTest, ScriptEscapes) {
    ASSERT_TRUE(Ready());
    int h = comm->GetHandle();
    fake->commands.clear();
    fake->raw.clear();
    modem->ResetScript("Test");
    modem->SendScript("^d");
    EXPECT_EQ(kazplat::CommModemStatus(h) & 1u, 0u);
    uint64_t start = GetTickCount();
    modem->SendScript("A^p^R^u^x^");
    EXPECT_EQ(kazplat::CommModemStatus(h) & 1u, 0u); // still pausing: ^u not reached yet
    ASSERT_TRUE(Pump([&] { return modem->GetScriptState() == TModem::ScriptIdle; }));
    EXPECT_GE(GetTickCount() - start, 500u);
    EXPECT_EQ(kazplat::CommModemStatus(h) & 1u, 1u);
    EXPECT_EQ(fake->raw, "ARx");
}

TEST_F(ModemTest, AnswerMatchesConnectTypeEntryAsFax) {
    THandshakeOptions fax{};
    fax.SetData("FAX", "Fax machine", "+FCON", "", THandshakeOptions::None, "");
    fax.Type = THandshakeOptions::Connect;
    profile.WriteData(fax);
    ASSERT_TRUE(Ready());
    fake->reply = [](const std::string& cmd) { return cmd.rfind("ATA", 0) == 0 ? "+FCON" : "OK"; };
    modem->ModemAnswer();
    ASSERT_TRUE(Pump([&] { return connects > 0; }));
    EXPECT_EQ(modem->GetState(), TModem::StateFaxConnect);
    EXPECT_STREQ(modem->GetMatched().Tag, "FAX");
    EXPECT_TRUE(log.Has("FAX connect (+FCON)"));
    EXPECT_TRUE(info.Has("+FCON (FAX connect)"));
}

// A line without carriage return ends at the buffer's size, so nothing grows without bound.
TEST_F(ModemTest, EndlessLineIsCutIntoBoundedLines) {
    ASSERT_TRUE(Ready());
    std::string flood(5000, 'x');
    ASSERT_TRUE(WriteAllPumping(pair.theirs, flood.data(), flood.size()));
    ASSERT_TRUE(Pump([&] {
        size_t total = 0;
        for (const auto& l : responses.GetViewData())
            total += std::count(l.begin(), l.end(), 'x');
        return total >= 4700; // all but the last part, which waits for its end
    }));
    for (const auto& l : responses.GetViewData())
        EXPECT_LT(l.size(), 300u);
    EXPECT_EQ(modem->GetState(), TModem::StateReady);
}

} // namespace
