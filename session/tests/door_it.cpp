// The door on the connector: a pending call from the server dialled over the virtual modem, each
// dial result ending the call with its code, and a call that connects to the far end going on to the
// session handshake.
#include "comm/tests/support/portkit.h"
#include "engine/tests/support/enginetest.h"
#include "platform/vmodem.h"
#include "session/connector.h"
#include "session/door.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

using namespace kaztest;

namespace {

using kazdoor::TState;
using kazdoor::TTolvernDoor;

// A valve whose pending call dials a number of the virtual modem's table.
class TDialValve : public TRecordingValve {
public:
    using TRecordingValve::TRecordingValve;
    int Request(const std::string& name, const std::string& argument, std::string& reply) override {
        if (name != "GetCallAddress") return TRecordingValve::Request(name, argument, reply);
        record.push_back(std::string(GetTag()) + ":?" + name + "()");
        if (!pending) return 0;
        reply = kazlink::CallAddressReply("2:5020/1.0", "7-095-1", number.c_str());
        return 1;
    }
    std::string number;
};

class DoorModem : public ::testing::Test, public TVirtualTime, public TCommTestBase {
protected:
    static void SetUpTestSuite() {
        dir = MakeShortScratchDir("kazdoorit");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    static void TearDownTestSuite() { RemoveTree(dir); }
    static inline std::string dir;

    DoorModem() : path(home.Path().c_str()), profile(log, path) {
        TAbortButton::SetStartupComplete();
        site.inbound = std::string(home.Path().c_str()) + "/in";
        engine = std::make_unique<TKazorinEngine>(log, site, nullptr, Service);
        engine->SetValveFactory([this](TKazorinEngine& e, char letter) {
            return std::unique_ptr<TLineValve>(std::make_unique<TDialValve>(e, letter, record));
        });
        engine->Initialize();
    }
    ~DoorModem() override {
        door.reset();
        connector.reset();
        engine.reset();
    }
    void Make(const std::string& device, int handle = -1, int startSession = 0) {
        connector = std::make_unique<kazdoor::TConnectorPort>(doorLog, profile, device);
        TModemOptions& o = connector->options;
        o.Response.SetDefaultValues();
        szcopy(o.Init, "ATZ^r^wATE0&C1&D2^r^w", sizeof o.Init);
        szcopy(o.DialPrefix, "ATDT", sizeof o.DialPrefix);
        szcopy(o.DialSuffix, "^r", sizeof o.DialSuffix);
        szcopy(o.Answer, "ATA^r", sizeof o.Answer);
        szcopy(o.Abort, "^r^p", sizeof o.Abort);
        szcopy(o.Hangup, "^d^p^u", sizeof o.Hangup);
        szcopy(connector->line.Tag, "A", sizeof connector->line.Tag);
        connector->answer.DialTimeout = 30;
        connector->answer.AnswerTimeout = 30;
        connector->answer.DialRings = 3;
        connector->runSession = [this](TState code) { sessions.push_back(int(code)); };
        kazdoor::TDoorLine line;
        line.port = "COM1";
        line.modem = "MODEM";
        line.quickDial = 1;
        line.inheritedHandle = handle;
        line.startSession = startSession;
        door = std::make_unique<TTolvernDoor>(Service, line, *connector, doorLog);
        connector->SetDoor(door.get());
    }
    TDialValve* Valve() { return static_cast<TDialValve*>(engine->FindLine("A", 0)); }
    bool Sent(const std::string& c) const {
        return std::find(record.begin(), record.end(), "A:" + c) != record.end();
    }
    // Runs the loop and the door's timers until done.
    bool Until(const std::function<bool()>& done, uint64_t ms = 120000) {
        return Pump(
            [&] {
                door->Tick();
                PumpDde(1);
                return done();
            },
            ms);
    }
    bool ReadyLine() {
        door->OpenLine();
        return Until([&] { return door->IsModemReady(); });
    }
    void CallPending(const std::string& number) {
        Valve()->number = number;
        Valve()->pending = 1;
        Valve()->PostAdvise(kazlink::PostCallPending);
    }

    static constexpr const char* Service = "DoorModemTest";
    TDdeInstance instance{nullptr};
    TCaptureLog log, doorLog;
    TTestSite site{log};
    TProfileFullPath path;
    TLineProfile profile;
    std::vector<std::string> record;
    std::unique_ptr<TKazorinEngine> engine;
    std::unique_ptr<kazdoor::TConnectorPort> connector;
    std::unique_ptr<TTolvernDoor> door;
    std::vector<int> sessions;
};

TEST_F(DoorModem, DialResultsEndTheCallWithTheirCodes) {
    int port = 0;
    int never = LoopbackListener(&port); // its calls ring unanswered
    ASSERT_GE(never, 0);
    Make("vmodem:dial=100=BUSY;dial=101=NO CARRIER;dial=102=RINGING*6,NO ANSWER;dial=103=127.0.0.1:" +
         std::to_string(port));
    szcopy(connector->options.Init, "ATZ^r^wATE0&C1&D2S7=10^r^w", sizeof connector->options.Init);
    std::vector<std::string> states; // what the "Line state" line showed
    door->setInfoLine = [&](int line, const std::string& text) {
        if (line == TTolvernDoor::InfoLineState) states.push_back(text);
    };
    ASSERT_TRUE(ReadyLine());
    EXPECT_TRUE(Sent("PortOpened()"));
    EXPECT_TRUE(Sent("CanCall()"));
    // Each dial's result is logged; a call nobody answers is a no-connect, never a connect.
    struct Case {
        const char* number;
        const char* sent;
        const char* logged;
    } cases[] = {{"100", "CallCompleted(1)", "Modem reports 'busy'"},
                 {"101", "CallCompleted(2)", "Modem reports 'NO CARRIER'"},
                 {"102", "CallCompleted(2)", "Dial aborted - too many rings (4)"},
                 {"103", "CallCompleted(2)", "Modem reports 'NO ANSWER'"}};
    for (const Case& c : cases) {
        record.clear();
        doorLog.Clear();
        CallPending(c.number);
        ASSERT_TRUE(Until([&] { return Sent(c.sent); })) << c.number;
        EXPECT_TRUE(Sent("?GetCallAddress()"));
        EXPECT_TRUE(Sent("StartCallOut()"));
        EXPECT_TRUE(doorLog.Has(c.logged)) << c.number << ::testing::PrintToString(doorLog.lines);
        EXPECT_FALSE(doorLog.Has("Modems connected")) << c.number;
        // The modem is initialised again a second later and the line is free for the next call.
        ASSERT_TRUE(Until([&] { return door->IsModemReady(); })) << c.number;
        EXPECT_NE(std::find(states.begin(), states.end(), std::string("dialing ") + c.number), states.end())
            << ::testing::PrintToString(states);
    }
    close(never);
}

TEST_F(DoorModem, AConnectedCallGoesOnToTheHandshake) {
    int port = 0;
    int far = LoopbackListener(&port);
    ASSERT_GE(far, 0);
    Make("vmodem:dial=200=127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(ReadyLine());
    CallPending("200");
    int conn = -1; // the far end answers the call
    ASSERT_TRUE(Until([&] {
        pollfd p{far, POLLIN, 0};
        if (conn < 0 && poll(&p, 1, 0) > 0 && (conn = accept(far, nullptr, nullptr)) >= 0)
            kazplat::AnswerVModemCall(conn);
        return !sessions.empty();
    })) << ::testing::PrintToString(doorLog.lines)
        << conn;
    EXPECT_EQ(sessions.front(), int(TState::Emsi)); // a placed call to a node of no forced protocol
    EXPECT_EQ(door->GetDirection(), TTolvernDoor::CallOut);
    EXPECT_EQ(door->GetCallAddress(), "2:5020/1.0");
    // Closing the line breaks the call off.
    door->CloseLine(0);
    PumpDde();
    EXPECT_TRUE(Sent("CallCompleted(3)"));
    EXPECT_TRUE(Sent("PortClosed()"));
    close(conn);
    close(far);
}

} // namespace

namespace {

TEST_F(DoorModem, DebugWritesTheCommAndModemLogs) {
    std::string logs = std::string(home.Path().c_str()) + "/log";
    std::filesystem::create_directories(logs);
    for (bool debug : {false, true}) {
        Make("vmodem:");
        connector->debugComm = debug;
        connector->logDir = logs;
        ASSERT_TRUE(ReadyLine());
        door->CloseLine(0);
        EXPECT_EQ(std::filesystem::exists(logs + "/comm-A.log"), debug);
        EXPECT_EQ(std::filesystem::exists(logs + "/modem-A.log"), debug);
        door.reset();
        connector.reset();
    }
    std::string comm = ReadFile(logs + "/comm-A.log"), modem = ReadFile(logs + "/modem-A.log");
    EXPECT_NE(comm.find("*** Log opened *** "), std::string::npos);
    EXPECT_NE(comm.find("*** Log closed *** "), std::string::npos);
    EXPECT_NE(modem.find("*** Log opened *** "), std::string::npos);
    EXPECT_NE(modem.find("ATZ"), std::string::npos) << modem; // the modem's traffic
}

} // namespace

namespace {

TEST_F(DoorModem, AnInheritedConnectionStartsTheHandshakeAtOnce) {
    TSocketPair caller;
    int fd = dup(caller.ours);
    Make("", fd, 1);
    door->OpenLine();
    EXPECT_TRUE(door->IsPortOpen());
    EXPECT_TRUE(doorLog.Has("Port initialized by handle (" + std::to_string(fd) + ")"));
    EXPECT_TRUE(Sent("PortOpened()"));
    ASSERT_TRUE(Until([&] { return !sessions.empty(); }));
    EXPECT_EQ(sessions.front(), int(TState::SessionHandshake)); // no modem initialisation first
    ASSERT_NE(connector->GetComm(), nullptr);
    EXPECT_TRUE(connector->GetComm()->IsOpened());
    door->CloseLine(0);
}

} // namespace
