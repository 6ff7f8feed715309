// The session door against the server engine in the same program (its DDE hosting with valves that
// record each command): the conversation, the port opened only with the server's consent, the call
// road from "CallPending" to "CallCompleted", the single next-state slot on the virtual clock, the
// session commands and the line toggles.
#include "session/door.h"
#include "engine/tests/support/enginetest.h"
#include "session/owner.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using kazdoor::TState;
using kazdoor::TTolvernDoor;
using kaztest::TRecordingValve;

// The port and modem: each operation noted.
class TFakePort : public kazdoor::TDoorPort {
public:
    bool Open(int handle) override {
        ops.push_back("Open(" + std::to_string(handle) + ")");
        return opens;
    }
    void Close() override { ops.push_back("Close"); }
    int ReleaseKeepingHandle() override {
        ops.push_back("Release");
        return handleToKeep;
    }
    void CloseHandle(int fd) override { ops.push_back("CloseHandle(" + std::to_string(fd) + ")"); }
    void ModemInitialize() override { ops.push_back("Init"); }
    void ModemReset() override { ops.push_back("Reset"); }
    void ModemAnswer() override { ops.push_back("Answer"); }
    void ModemHangup() override { ops.push_back("Hangup"); }
    void ModemDeinit() override { ops.push_back("Deinit"); }
    void ModemDial(const std::string& dial) override { ops.push_back("Dial(" + dial + ")"); }
    void ModemDial2(const std::string& dial, int prefix2) override {
        ModemDial(dial);
        if (prefix2) ops.push_back("Prefix2");
    }
    void RunSessionState(TState code) override { ops.push_back("Run(" + std::to_string(int(code)) + ")"); }
    bool RaiseDtrByFossil(int id) override {
        ops.push_back("Fossil(" + std::to_string(id) + ")");
        return fossilAnswers;
    }
    bool Did(const std::string& op) const { return std::find(ops.begin(), ops.end(), op) != ops.end(); }
    std::vector<std::string> ops;
    bool opens = true;
    int handleToKeep = -1;
    bool fossilAnswers = true;
};

class Door : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = kaztest::MakeShortScratchDir("kazdoor");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    static void TearDownTestSuite() { kaztest::RemoveTree(dir); }
    static inline std::string dir;

    void SetUp() override {
        kazplat::EnableVirtualClock(1000000);
        TAbortButton::SetStartupComplete();
        site.inbound = scratch + "/in";
        engine = std::make_unique<TKazorinEngine>(log, site, nullptr, Service);
        engine->SetValveFactory([this](TKazorinEngine& e, char letter) {
            return std::unique_ptr<TLineValve>(std::make_unique<TRecordingValve>(e, letter, record));
        });
        engine->Initialize();
        line.letter = 'A';
        line.port = "COM1";
        line.modem = "MODEM";
        doorSite.postQuit = [this](int code) { quits.push_back(code); };
        doorSite.postExit = [this] { ++exits; };
        doorSite.writeLineKey = [this](const char* key, int value) {
            keys.push_back(std::string(key) + "=" + std::to_string(value));
        };
    }
    void TearDown() override {
        door.reset();
        engine.reset();
        kazplat::DisableVirtualClock();
        kaztest::RemoveTree(scratch);
    }
    TTolvernDoor& Make() {
        door = std::make_unique<TTolvernDoor>(Service, line, port, doorLog, doorSite);
        return *door;
    }
    TRecordingValve* Valve() { return static_cast<TRecordingValve*>(engine->FindLine("A", 0)); }
    bool Sent(const std::string& command) const {
        return std::find(record.begin(), record.end(), "A:" + command) != record.end();
    }
    // Opens the line and brings the modem to ready.
    TTolvernDoor& Ready() {
        TTolvernDoor& d = Make();
        d.OpenLine();
        d.ModemReady();
        kaztest::PumpDde();
        return d;
    }
    void Advance(unsigned long ms) {
        kazplat::AdvanceVirtualClock(ms);
        door->Tick();
        kaztest::PumpDde();
    }

    static constexpr const char* Service = "DoorTest";
    TDdeInstance instance{nullptr};
    TCaptureLog log, doorLog;
    kaztest::TTestSite site{log};
    std::string scratch = kaztest::MakeScratchDir("kazdoor-files");
    std::vector<std::string> record;
    std::unique_ptr<TKazorinEngine> engine;
    kazdoor::TDoorLine line;
    kazdoor::TDoorSite doorSite;
    TFakePort port;
    std::unique_ptr<TTolvernDoor> door;
    std::vector<int> quits;
    int exits = 0;
    std::vector<std::string> keys;
};

TEST_F(Door, HelloConnectsStartsTheAdviseLoopAndTakesTheBehaviour) {
    site.mailEvents['A'] = "NIGHT";
    TTolvernDoor& d = Make();
    ASSERT_EQ(d.Hello(), 1);
    EXPECT_TRUE(doorLog.Has("Connected to Vesk"));
    EXPECT_TRUE(Sent("TolvernReady()"));
    kaztest::PumpDde();
    EXPECT_EQ(d.GetBehaviour(), "NIGHT");
    EXPECT_EQ(d.Hello(), 1); // once connected, nothing again
    EXPECT_EQ(std::count(record.begin(), record.end(), "A:TolvernReady()"), 1);
    // The server's "Behaviour" without a tag gives the line's own behaviour back.
    d.Advise("Behaviour", "");
    EXPECT_EQ(d.GetBehaviour(), "");
    d.Advise("Bogus", "");
    EXPECT_TRUE(doorLog.Has("XAdvData Bogus"));
    d.GoodBye();
    EXPECT_TRUE(doorLog.Has("Disconnected from Vesk"));
}

TEST_F(Door, NoServerQuitsTheLineProgram) {
    doorSite.startServerAndWait = [] { return 0; };
    EXPECT_EQ(Make().Hello(), 0);
    EXPECT_EQ(quits, std::vector<int>{1});
    // A server that is said to run but does not answer.
    quits.clear();
    door.reset();
    doorSite.startServerAndWait = [] { return 1; };
    door = std::make_unique<TTolvernDoor>("NoSuchServer", line, port, doorLog, doorSite);
    EXPECT_EQ(door->Hello(), 0);
    EXPECT_TRUE(doorLog.Has("Unable to connect to Vesk"));
    EXPECT_EQ(quits, std::vector<int>{1});
}

TEST_F(Door, ThePortOpensOnlyWithTheServersConsent) {
    TTolvernDoor& d = Make();
    ASSERT_EQ(d.Hello(), 1);
    Valve()->canOpen = 0;
    d.OpenLine();
    EXPECT_FALSE(d.IsPortOpen());
    EXPECT_TRUE(port.ops.empty()); // never touched
    EXPECT_TRUE(doorLog.Has("Cannot open port..."));
    EXPECT_TRUE(Sent("PortClosed()"));
    EXPECT_FALSE(Sent("PortOpened()"));

    Valve()->canOpen = 1;
    d.OpenLine();
    EXPECT_TRUE(d.IsPortOpen());
    EXPECT_EQ(port.ops, (std::vector<std::string>{"Open(-1)", "Init"}));
    EXPECT_TRUE(Sent("PortOpened()"));
    EXPECT_EQ(d.GetState(), TState::ModemInitialize);

    EXPECT_EQ(d.CloseLine(0), 1);
    EXPECT_EQ(d.GetState(), TState::PortClosed);
    EXPECT_EQ(d.CloseLine(0), 0);
}

TEST_F(Door, AnInheritedHandleWithStartSessionGoesStraightToTheHandshake) {
    line.inheritedHandle = 7;
    line.startSession = 1;
    TTolvernDoor& d = Make();
    d.OpenLine();
    EXPECT_TRUE(doorLog.Has("Port initialized by handle (7)"));
    EXPECT_EQ(d.GetNextState(), TState::SessionHandshake);
    d.Tick();
    EXPECT_EQ(port.ops, (std::vector<std::string>{"Open(7)", "Run(11)"}));
    // No mail event has set a behaviour: the line says so rather than showing an empty tag.
    EXPECT_TRUE(doorLog.Has("Starting session handshake (behaviour <default behaviour>)"));
}

TEST_F(Door, APortThatWillNotOpenIsReportedClosed) {
    port.opens = false;
    Make().OpenLine();
    EXPECT_TRUE(doorLog.Has("Unable to open port COM1"));
    EXPECT_TRUE(Sent("PortClosed()"));
    EXPECT_FALSE(door->IsPortOpen());
}

TEST_F(Door, OneNextStateSlotRunOnTheVirtualClock) {
    TTolvernDoor& d = Ready();
    port.ops.clear();
    // The later of two schedules runs; the earlier is gone.
    d.SetNextState(TState::ModemAnswer, 0);
    d.SetNextState(TState::ModemInitialize, 3);
    Advance(2999);
    EXPECT_TRUE(port.ops.empty());
    Advance(1);
    EXPECT_EQ(port.ops, std::vector<std::string>{"Init"});
    // Setting a state cancels what was pending.
    d.SetNextState(TState::ModemDeinit, 0);
    d.SetState(TState::ModemReady);
    Advance(10);
    EXPECT_EQ(port.ops, std::vector<std::string>{"Init"});
    EXPECT_EQ(d.CheckNextState(), 0);
    // A code without an operation closes the line.
    d.SetNextState(TState::ZazBbs, 0);
    d.Tick();
    EXPECT_TRUE(doorLog.Has("TTolvernDoor::CheckNextState() X 6->13"));
    EXPECT_FALSE(d.IsPortOpen());
}

TEST_F(Door, AModemThatIsNotReadyClosesThePortAndReopensIt) {
    TTolvernDoor& d = Ready();
    d.ModemNotReady();
    EXPECT_EQ(d.GetState(), TState::Modem);
    Advance(2000);
    EXPECT_TRUE(doorLog.Has("Unable to reset the modem - temporary closing port"));
    EXPECT_EQ(d.GetState(), TState::TemporaryClosed);
    EXPECT_FALSE(d.IsPortOpen());
    Advance(3000);
    EXPECT_TRUE(d.IsPortOpen());
    EXPECT_EQ(d.GetState(), TState::ModemInitialize);
}

TEST_F(Door, APendingCallIsAskedForDialledAndCompleted) {
    line.quickDial = 1;
    TTolvernDoor& d = Ready();
    EXPECT_TRUE(Sent("CanCall()"));
    Valve()->pending = 1;
    Valve()->PostAdvise(kazlink::PostCallPending);
    kaztest::PumpDde();
    EXPECT_TRUE(Sent("?GetCallAddress()"));
    EXPECT_TRUE(Sent("StartCallOut()"));
    EXPECT_TRUE(port.Did("Dial(ATDT1)"));
    EXPECT_EQ(d.GetState(), TState::ModemDial);
    EXPECT_EQ(d.GetCallAddress(), "2:5020/1.0");
    EXPECT_TRUE(doorLog.Has("Calling 2:5020/1.0, 7-095-1"));

    d.ModemConnect(33600, "CONNECT 33600/ARQ");
    EXPECT_EQ(d.GetState(), TState::ModemConnected);
    d.Tick();
    EXPECT_EQ(d.GetNextState(), TState::Emsi);
    d.Tick();
    EXPECT_TRUE(port.Did("Run(15)"));

    d.StartMailSession("");
    d.CallCompleted(kazlink::SessionSuccess);
    kaztest::PumpDde();
    EXPECT_TRUE(Sent("MailSessionCompleted(4)"));
    EXPECT_TRUE(Sent("CallCompleted(4)"));
    EXPECT_LT(std::find(record.begin(), record.end(), "A:SendingDone()"),
              std::find(record.begin(), record.end(), "A:MailSessionCompleted(4)"));
    EXPECT_EQ(d.GetDirection(), TTolvernDoor::CallNone);
}

// A reply to "GetCallAddress" that does not hold its three fields, each within its size, is no
// address: the door says so and does not dial, as when the server gives none.
TEST_F(Door, AnAddressReplyThatIsNotWholeIsNotDialled) {
    struct Case {
        const char* what;
        std::string reply;
    } cases[] = {
        {"two lines", "2:5020/1.0\r\n7-095-1\r\n"},
        {"a dial string past its field",
         kazlink::CallAddressReply("2:5020/1.0", "7-095-1", std::string(200, '9').c_str())},
    };
    line.quickDial = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record.clear();
        port.ops.clear();
        doorLog.Clear();
        TTolvernDoor& d = Ready();
        Valve()->callAddress = c.reply;
        Valve()->pending = 1;
        Valve()->PostAdvise(kazlink::PostCallPending);
        kaztest::PumpDde();
        EXPECT_TRUE(Sent("?GetCallAddress()"));
        EXPECT_TRUE(doorLog.Has("Vesk's reply to GetCallAddress not understood"));
        EXPECT_FALSE(Sent("StartCallOut()"));
        EXPECT_EQ(std::count_if(port.ops.begin(), port.ops.end(),
                                [](const std::string& op) { return op.rfind("Dial(", 0) == 0; }),
                  0);
        EXPECT_EQ(d.GetState(), TState::ModemReady);
        EXPECT_EQ(d.GetDirection(), TTolvernDoor::CallNone);
        door.reset();
        kaztest::PumpDde();
    }
}

// The server refuses a command that does not fit the line's call: the door logs the refusal and
// goes its way, as the server has kept its own.
TEST_F(Door, ARefusedCommandIsLogged) {
    TTolvernDoor& d = Ready();
    d.StartMailSession(""); // no call runs: the server has no session to begin
    kaztest::PumpDde();
    EXPECT_TRUE(doorLog.Has("Vesk refused StartMailSession"));
    EXPECT_TRUE(d.IsMailSessionActive());
    EXPECT_FALSE(doorLog.Has("Vesk refused PortOpened")) << "what the server takes is not logged";
    EXPECT_FALSE(doorLog.Has("Vesk refused CanCall"));
}

// A node the nodelist lists is named in the log line, and its flags choose the second dial prefix.
TEST_F(Door, AListedNodeIsNamedAndItsFlagsChooseTheSecondPrefix) {
    line.quickDial = 1;
    for (const char* filter : {"V34", "ISDN"}) {
        TTolvernDoor& d = Ready();
        kazdoor::TDoorConfig c;
        szcopy(c.line.FlagPrefix2, filter, sizeof c.line.FlagPrefix2);
        d.UseProtocols(c);
        d.nodelistLine = [](const std::string& address, std::string& out) {
            if (address != "2:5020/1.0") return false;
            out = ",1,Node_One,Moscow,Some_Sysop,7-095-1,9600,CM,XA,V34";
            return true;
        };
        port.ops.clear();
        Valve()->pending = 1;
        Valve()->PostAdvise(kazlink::PostCallPending);
        kaztest::PumpDde();
        EXPECT_TRUE(doorLog.Has("Calling 2:5020/1.0, 7-095-1, Node One, Moscow")) << filter;
        EXPECT_TRUE(port.Did("Dial(ATDT1)")) << filter;
        EXPECT_EQ(port.Did("Prefix2"), filter[0] == 'V') << filter;
        d.CallCompleted(kazlink::SessionBusy);
        door.reset();
        kaztest::PumpDde();
    }
}

TEST_F(Door, WithoutQuickDialNoCallBeforeTheDialPause) {
    line.dialPause = 30;
    TTolvernDoor& d = Ready();
    EXPECT_TRUE(Sent("CannotCall()"));
    EXPECT_FALSE(Sent("CanCall()"));
    d.CallPending();
    EXPECT_FALSE(Sent("?GetCallAddress()"));
    Advance(30000);
    EXPECT_TRUE(Sent("CanCall()"));
    // No entry waits on the server: nothing is dialled and the pending mark is gone.
    EXPECT_TRUE(Sent("?GetCallAddress()"));
    EXPECT_FALSE(port.Did("Dial(ATDT1)"));
}

TEST_F(Door, AfterAPlacedCallTheNextWaitsForTheDialPauseAndAfterAnAnsweredOneFiveSeconds) {
    line.dialPause = 30;
    TTolvernDoor& d = Ready();
    Advance(30000);
    ASSERT_TRUE(Sent("CanCall()"));
    Valve()->pending = 1;
    Valve()->PostAdvise(kazlink::PostCallPending);
    kaztest::PumpDde();
    ASSERT_TRUE(port.Did("Dial(ATDT1)"));
    d.ModemConnectFail(TTolvernDoor::FailNoCarrier);
    Advance(1000); // the modem is initialised again
    d.ModemReady();
    kaztest::PumpDde();
    record.clear();
    port.ops.clear();
    Valve()->pending = 1; // the node is offered again at once
    Valve()->PostAdvise(kazlink::PostCallPending);
    kaztest::PumpDde();
    EXPECT_TRUE(Sent("CannotCall()")) << "no call within the pause";
    EXPECT_FALSE(port.Did("Dial(ATDT1)"));
    Advance(27000);
    EXPECT_FALSE(port.Did("Dial(ATDT1)"));
    Advance(2000); // 30 s after the call's end
    EXPECT_TRUE(Sent("CanCall()"));
    EXPECT_TRUE(port.Did("Dial(ATDT1)"));
    d.ModemConnectFail(TTolvernDoor::FailBusy);

    // An answered call holds the next placed one back five seconds only.
    Advance(1000);
    d.ModemReady();
    d.ModemRingIn(1);
    Advance(0);
    ASSERT_EQ(d.GetDirection(), TTolvernDoor::CallIn);
    d.CallCompleted(kazlink::SessionSuccess);
    d.ModemReady();
    kaztest::PumpDde();
    port.ops.clear();
    Valve()->pending = 1;
    Valve()->PostAdvise(kazlink::PostCallPending);
    kaztest::PumpDde();
    EXPECT_FALSE(port.Did("Dial(ATDT1)"));
    Advance(5000);
    EXPECT_TRUE(port.Did("Dial(ATDT1)"));
}

TEST_F(Door, ACallPastItsLimitEndsAsFailedAndTheLineGoesBackToIdle) {
    // The line's own limit, and the default of an hour where the line sets none.
    for (const long limit : {5L, 0L}) {
        SCOPED_TRACE(limit);
        line.quickDial = 1;
        line.sessionLimit = limit ? limit : 60;
        TTolvernDoor& d = Ready();
        Valve()->pending = 1;
        Valve()->PostAdvise(kazlink::PostCallPending);
        kaztest::PumpDde();
        ASSERT_EQ(d.GetDirection(), TTolvernDoor::CallOut);
        d.ModemConnect(33600, "CONNECT 33600");
        d.Tick();
        d.Tick();
        d.StartMailSession("WaZOO ZedZap mail session"); // and the remote freezes
        record.clear();
        const unsigned long ms = (limit ? limit : 60) * 60000UL;
        Advance(ms - 1000);
        EXPECT_EQ(d.GetDirection(), TTolvernDoor::CallOut);
        EXPECT_FALSE(Sent("CallCompleted(3)"));
        Advance(1000);
        EXPECT_TRUE(doorLog.Has("Call longer than " + std::to_string(limit ? limit : 60) +
                                " minutes: ended as failed"));
        EXPECT_TRUE(Sent("MailSessionCompleted(3)"));
        EXPECT_TRUE(Sent("CallCompleted(3)"));
        EXPECT_EQ(d.GetDirection(), TTolvernDoor::CallNone);
        EXPECT_FALSE(d.IsMailSessionActive());
        EXPECT_TRUE(port.Did("Reset"));
        d.ModemReady();
        EXPECT_TRUE(d.IsModemReady());
        door.reset();
        kaztest::PumpDde();
        port.ops.clear();
    }
}

TEST_F(Door, FailedDialsGiveTheirCodes) {
    struct Case {
        TTolvernDoor::TConnectFail reason;
        const char* sent;
    } cases[] = {{TTolvernDoor::FailBusy, "CallCompleted(1)"},
                 {TTolvernDoor::FailError, "CallCompleted(5)"},
                 {TTolvernDoor::FailNoCarrier, "CallCompleted(2)"}};
    for (const Case& c : cases) {
        record.clear();
        TTolvernDoor& d = Ready();
        d.ModemDialCall("2:5020/1", "1", "ATDT1");
        d.ModemConnectFail(c.reason);
        EXPECT_TRUE(Sent(c.sent)) << c.sent;
        EXPECT_EQ(d.GetNextState(), TState::ModemInitialize);
        door.reset();
    }
}

TEST_F(Door, RingsAnswerAtTheRingCountOnlyWithAutoAnswer) {
    line.answerRings = 2;
    TTolvernDoor& d = Ready();
    d.ModemRingIn(1);
    EXPECT_EQ(d.GetNextState(), TState::None);
    d.ModemRingIn(2);
    d.Tick();
    EXPECT_TRUE(port.Did("Answer"));
    EXPECT_TRUE(Sent("StartCallIn()"));
    EXPECT_EQ(d.GetDirection(), TTolvernDoor::CallIn);
    // A connect nobody asked for re-initialises the modem.
    door.reset();
    line.autoAnswer = 0;
    TTolvernDoor& e = Ready();
    e.ModemRingIn(5);
    EXPECT_EQ(e.GetNextState(), TState::None);
    e.ModemConnect(2400, "CONNECT 2400");
    EXPECT_TRUE(doorLog.Has("Modem CONNECT?"));
    EXPECT_EQ(e.GetNextState(), TState::ModemInitialize);
}

// The speed a call runs at is the one its modem reported, whoever started the call: a modem that
// answers by itself connects before the door knows of a call.
TEST_F(Door, ACallKeepsTheSpeedItsModemReported) {
    line.modemAnswers = 1;
    TTolvernDoor& d = Ready();
    d.ModemConnect(33600, "CONNECT 33600");
    EXPECT_TRUE(doorLog.Has("Modem auto connect"));
    d.Tick();
    d.Tick();
    EXPECT_EQ(d.GetDirection(), TTolvernDoor::CallIn);
    EXPECT_EQ(d.GetConnectSpeed(), 33600);
    door.reset();

    line.modemAnswers = 0;
    line.quickDial = 1;
    TTolvernDoor& e = Ready();
    Valve()->pending = 1;
    Valve()->PostAdvise(kazlink::PostCallPending);
    kaztest::PumpDde();
    ASSERT_EQ(e.GetDirection(), TTolvernDoor::CallOut);
    e.ModemConnect(14400, "CONNECT 14400");
    e.Tick();
    e.Tick();
    EXPECT_EQ(e.GetConnectSpeed(), 14400);
}

TEST_F(Door, TogglesWriteTheirKeyAndRecheckTheCall) {
    line.quickDial = 1;
    TTolvernDoor& d = Ready();
    record.clear();
    d.ToggleHoldAllMail();
    EXPECT_TRUE(Sent("CannotCall()"));
    d.ToggleHoldAllMail();
    EXPECT_TRUE(Sent("CanCall()"));
    d.ToggleAutoAnswer();
    d.ToggleQuickDial();
    EXPECT_EQ(keys, (std::vector<std::string>{"HoldAllMail=1", "HoldAllMail=0", "LineAutoAnswer=0",
                                              "QuickDial=0"}));
    EXPECT_EQ(d.GetLine().autoAnswer, 0);
}

TEST_F(Door, SendingAndReceivingGoThroughTheServer) {
    TTolvernDoor& d = Ready();
    d.MailSessionCompleted(4); // no session: logged, nothing sent
    EXPECT_TRUE(doorLog.Has("TTolvernDoor::MailSessionCompleted() A"));
    EXPECT_FALSE(Sent("MailSessionCompleted(4)"));

    Valve()->sendFiles = {kazlink::SendFileReply("2:5020/1", "/out/a.pkt", "a.pkt")};
    d.StartCallIn(); // a session runs within a call
    d.StartMailSession("");
    EXPECT_TRUE(d.StartSendingBatch());
    kazlink::TSendFileReply f;
    ASSERT_EQ(d.RequestSendFile(f), 1);
    EXPECT_EQ(f.localPath, "/out/a.pkt");
    d.NotifyFileSent(1);
    d.NotifyFileSent(1); // a second file of the same entry is not reported again
    EXPECT_EQ(std::count(record.begin(), record.end(), "A:NotifyFileSent(1)"), 1);
    EXPECT_EQ(d.RequestSendFile(f), 0);

    d.StartReceiving();
    std::string path;
    unsigned long offset = 1;
    // A name no inbound path can hold is to be skipped; one that fits is placed.
    EXPECT_EQ(d.QueryFile((std::string(240, 'n') + ".pkt").c_str(), 10, 1000, path, offset),
              TMailSessionDoor::QuerySkip);
    ASSERT_EQ(d.QueryFile("b.pkt", 10, 1000, path, offset), TMailSessionDoor::QueryTaken);
    EXPECT_EQ(offset, 0u);
    EXPECT_NE(path.find("b.pkt"), std::string::npos);
    d.NotifyFileReceived(1);
    d.ReceivingDone();
    d.PokeSystemInfo("remote", "local");
    EXPECT_EQ(Valve()->pokes["RemoteSystemInfo"], "remote");
    EXPECT_EQ(Valve()->pokes["LocalSystemInfo"], "local");
    EXPECT_EQ(d.MailOnlyEventRemaining(), 999);
    d.MailSessionCompleted(4);
    EXPECT_TRUE(doorLog.Has("Mail session successful") || TLogWrite::GetBasicLogLevel() < 2);
    EXPECT_TRUE(Sent("MailSessionCompleted(4)"));
    EXPECT_EQ(d.GetFilesSent(), 2);
    EXPECT_EQ(d.GetFilesReceived(), 1);
}

TEST_F(Door, ExitWaitsForTheModemAndTheServerGoingEndsTheProgram) {
    TTolvernDoor& d = Make();
    d.OpenLine();
    d.Advise("Exit", "");
    EXPECT_TRUE(doorLog.Has("Tolvern shutdown pending"));
    EXPECT_EQ(exits, 0);
    d.ModemReady(); // now the modem goes down, then the line closes and the program exits
    EXPECT_EQ(d.GetNextState(), TState::ModemDeinit);
    d.Tick();
    EXPECT_TRUE(port.Did("Deinit"));
    d.ModemReady();
    d.Tick();
    EXPECT_FALSE(d.IsPortOpen());
    EXPECT_EQ(exits, 1);

    engine.reset(); // the server goes away
    kaztest::PumpDde();
    EXPECT_TRUE(doorLog.Has("Vesk closed"));
    EXPECT_EQ(quits, std::vector<int>{1});
}

} // namespace

namespace {

// External programs run for real (touch, true) under the real clock: each child is reaped by the loop.
class DoorExternal : public Door {
protected:
    void SetUp() override {
        Door::SetUp();
        kazplat::DisableVirtualClock();
        doorSite.toolFile = [](const std::string& name) { return "/usr/bin/" + name; };
        line.port = "COM2";
    }
    void Launch(const kazdoor::TExternalItem& item) {
        TTolvernDoor& d = Ready();
        d.ModemDialCall("2:5020/1", "1", "ATDT1");
        d.SetExternalItem(item);
        d.SetNextState(TState::External, 0);
        d.Tick();
    }
    bool RunUntil(const std::function<bool()>& done) {
        uint64_t deadline = kazplat::TickCount() + 20000;
        while (!done() && kazplat::TickCount() < deadline) {
            kazplat::RunUntil(done, kazplat::TickCount() + 100);
            kaztest::PumpDde(1);
        }
        return done();
    }
};

TEST_F(DoorExternal, ActionOneWaitsForTheEndAndReopensTheLine) {
    port.handleToKeep = 9;
    kazdoor::TExternalItem item{"BBS", "the board", 1, 0, 0, "touch " + scratch + "/%L-%h-%p", 1};
    Launch(item);
    ASSERT_EQ(door->GetState(), TState::External);
    EXPECT_FALSE(door->IsPortOpen());
    EXPECT_TRUE(Sent("CallCompleted(3)"));
    EXPECT_TRUE(doorLog.Has("Line uninitialized, port handle left open (9)"));
    ASSERT_TRUE(RunUntil([&] { return door->GetNextState() == TState::PortOpened; }));
    EXPECT_TRUE(std::filesystem::exists(scratch + "/LineA-9-1"));
    EXPECT_TRUE(port.Did("CloseHandle(9)"));
    EXPECT_TRUE(doorLog.Has("Last port handle closed (9)"));
    door->Tick();
    EXPECT_TRUE(door->IsPortOpen());
}

TEST_F(DoorExternal, ActionSixWaitsForTheClosedCommandThroughTheServer) {
    kazdoor::TExternalItem item{"FAX", "fax", 6, 0, 0, "true", 0};
    Launch(item);
    ASSERT_EQ(door->GetState(), TState::External);
    ASSERT_TRUE(RunUntil([&] { return doorLog.Has("waiting for DDE 'closed' command"); }));
    EXPECT_EQ(door->GetState(), TState::External);
    door->OpenLine(); // refused while the program holds the line
    EXPECT_TRUE(doorLog.Has("Cannot open port - external application still active"));
    // The program that used the port tells the server, which tells the line.
    kaztest::TFakeLine outside(Service, "");
    ASSERT_TRUE(outside.Connect());
    EXPECT_NE(outside.Execute("ExternalClosed(A)"), 0);
    kaztest::PumpDde();
    EXPECT_TRUE(doorLog.Has("External application closed (got DDE 'closed' command)"));
    EXPECT_EQ(door->GetNextState(), TState::PortOpened);
    door->Tick();
    EXPECT_TRUE(door->IsPortOpen());
}

// A FOSSIL line is closed for the program with DTR held, so the modem keeps the caller; %F names the
// driver's port.
TEST_F(DoorExternal, AFossilLineHandsTheCallOverWithDtrHeld) {
    line.useFossil = 1;
    line.fossilId = 1;
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        doorLog.Clear();
        port.ops.clear();
        port.fossilAnswers = answers;
        const std::string mark = scratch + "/fossil-" + std::to_string(answers);
        kazdoor::TExternalItem item{"BBS", "the board", 1, 0, 0, "touch " + mark + "-%F", 0};
        Launch(item);
        ASSERT_EQ(door->GetState(), TState::External);
        EXPECT_TRUE(port.Did("Close"));
        EXPECT_TRUE(port.Did("Fossil(1)"));
        EXPECT_EQ(doorLog.Has("Line closed, DTR raised by FOSSIL ("), answers);
        EXPECT_EQ(doorLog.Has("Line closed, unable to raise DTR"), !answers);
        ASSERT_TRUE(RunUntil([&] { return door->GetNextState() == TState::PortOpened; }));
        EXPECT_TRUE(std::filesystem::exists(mark + "-1"));
        door.reset();
    }
}

TEST_F(DoorExternal, ARefusedCommandLineReopensTheLineAtOnce) {
    struct Case {
        std::string program;
        const char* line;
    } cases[] = {{"touch %p", "Cannot use handshake switch '%p' for this line"},
                 {"", "Bad Handshake Options ('program' is empty)"},
                 {"touch " + std::string(400, 'x'), "Command line too long"}};
    line.port = "/dev/ttyS1";
    for (const Case& c : cases) {
        kazdoor::TExternalItem item{"BBS", "bbs", 1, 0, 0, c.program, 0};
        Launch(item);
        EXPECT_TRUE(doorLog.Has(c.line)) << c.line;
        EXPECT_NE(door->GetState(), TState::External);
        EXPECT_EQ(door->GetNextState(), TState::PortOpened);
        door->Tick();
        EXPECT_TRUE(door->IsPortOpen());
        door.reset();
    }
}

} // namespace

namespace {

using kazdoor::TTolvernOwner;

TEST_F(Door, HandshakeItemActionsChooseTheNextState) {
    struct Case {
        int action;
        unsigned long delay;
        TState next;
    } cases[] = {{1, 4, TState::External},    {6, 0, TState::External}, {3, 2, TState::ModemInitialize},
                 {5, 1, TState::SendFiles},   {13, 9, TState::Emsi},    {14, 0, TState::ZazBbs},
                 {15, 0, TState::FtsInbound}, {16, 0, TState::N},       {99, 0, TState::ModemInitialize}};
    TTolvernDoor& d = Ready();
    for (const Case& c : cases) {
        kazdoor::THandshakeItem item;
        item.tag = "ITEM";
        item.action = c.action;
        item.startDelay = c.delay;
        d.DoHandshakeSuccess(item);
        EXPECT_EQ(d.GetNextState(), c.next) << c.action;
        // Actions that run at once carry no delay; the others wait for the item's start delay.
        bool waits = c.action == 1 || c.action == 3 || c.action == 5 || c.action == 6;
        EXPECT_EQ(d.NextDue(), kazplat::TickCount() + (waits ? c.delay * 1000 : 0)) << c.action;
    }
    EXPECT_TRUE(doorLog.Has("External program starting in 4 seconds: ITEM"));
    EXPECT_TRUE(doorLog.Has("Unknown action (99): Handshake options 'ITEM'"));
}

TEST_F(Door, CommandsDoNothingBeforeTheDoorIsSet) {
    TTolvernOwner owner;
    for (unsigned id : {10u, 11u, 12u, 21u, 22u, 42u, 43u, 44u, 45u, 46u, 47u, 48u, 49u, 61u, 62u, 71u}) {
        kazdoor::TCommandEnable e = owner.Enable(id);
        EXPECT_TRUE(e.handled) << id;
        EXPECT_FALSE(e.enabled) << id;
        EXPECT_FALSE(e.checked) << id;
        EXPECT_TRUE(owner.Command(id)) << id;
    }
    EXPECT_FALSE(owner.Enable(999).handled);
    EXPECT_FALSE(owner.Command(999));
    EXPECT_TRUE(record.empty() && keys.empty());
}

TEST_F(Door, CommandsFollowTheLine) {
    TTolvernOwner owner;
    int reloads = 0;
    owner.lineDialog = [] { return true; };
    owner.lineOptionsChanged = [&] { ++reloads; };
    TTolvernDoor& d = Make();
    owner.SetDoor(&d);
    EXPECT_TRUE(owner.Enable(kazdoor::CmOpenLine).enabled);
    EXPECT_FALSE(owner.Enable(kazdoor::CmLineOpenClose).checked);
    EXPECT_FALSE(owner.Enable(kazdoor::CmModemReset).enabled);
    owner.Command(kazdoor::CmLineOpenClose); // closed: opens
    EXPECT_TRUE(d.IsPortOpen());
    EXPECT_TRUE(owner.Enable(kazdoor::CmLineOpenClose).checked);
    EXPECT_FALSE(owner.Enable(kazdoor::CmModemAnswer).enabled);
    d.ModemReady();
    EXPECT_TRUE(owner.Enable(kazdoor::CmModemAnswer).enabled);
    EXPECT_TRUE(owner.Enable(kazdoor::CmHandshakeInbound).enabled);
    EXPECT_FALSE(owner.Enable(kazdoor::CmSkipInboundFile).enabled); // no transfer runs

    owner.Command(kazdoor::CmHoldAllMail);
    EXPECT_TRUE(owner.Enable(kazdoor::CmHoldAllMail).checked);
    EXPECT_EQ(keys.back(), "HoldAllMail=1");
    owner.Command(kazdoor::CmLineOptions);
    EXPECT_EQ(reloads, 1);
    // The ready modem is initialised again with the options as they now are.
    EXPECT_EQ(std::count(port.ops.begin(), port.ops.end(), "Init"), 2);
    d.ModemReady();

    owner.Command(kazdoor::CmHandshakeInbound);
    EXPECT_TRUE(doorLog.Has("Starting inbound mail session"));
    EXPECT_TRUE(Sent("StartCallIn()"));
    EXPECT_EQ(d.GetNextState(), TState::SessionHandshake);
    EXPECT_FALSE(owner.Enable(kazdoor::CmHandshakeOutbound).enabled); // a call runs
    d.CmHandshakeOutbound();
    EXPECT_TRUE(doorLog.Has("TTolvernDoor::CmHandshakeOutbound()"));

    // The modem goes down, then the line closes.
    owner.Command(kazdoor::CmLineOpenClose);
    EXPECT_TRUE(port.Did("Deinit"));
    d.ModemReady();
    d.Tick();
    EXPECT_FALSE(d.IsPortOpen());
    EXPECT_TRUE(Sent("CallCompleted(3)")); // the call in progress ends as broken off
}

TEST(LineCommands, ToolBarOrder) {
    std::vector<unsigned> commands;
    for (const kazdoor::TToolItem& t : TTolvernOwner::ToolBar())
        commands.push_back(t.command);
    EXPECT_EQ(commands, (std::vector<unsigned>{0, 10, 0, 43, 44, 0, 48, 47, 49}));
}

} // namespace

namespace {

TEST_F(Door, APlacedCallsHandshakeFollowsTheForcedProtocol) {
    struct Case {
        int forced;
        bool zmodem;
        TState next;
    } cases[] = {{0, true, TState::Emsi},
                 {22, true, TState::N},
                 {21, true, TState::FtsOutbound},
                 {0, false, TState::FtsOutbound}};
    TTolvernDoor& d = Ready();
    d.ModemDialCall("2:5020/1", "1", "ATDT1");
    for (const Case& c : cases) {
        d.forcedProtocol = c.forced;
        d.zmodemOffered = c.zmodem;
        d.SetNextState(TState::SessionHandshake, 0);
        d.Tick();
        EXPECT_EQ(d.GetNextState(), c.next) << c.forced;
    }
}

TEST_F(Door, APasswordedMainAddressThatFailsEndsTheAnsweredCall) {
    std::string emsi = scratch + "/emsidata.x";
    TTolvernDoor& d = Ready();
    d.emsiDataPath = emsi;
    d.passwordOf = [](const std::string& a) {
        return a == "2:5020/1" ? std::string("Secret") : std::string();
    };
    d.ModemAnswer();
    // The caller asks for no pickup at all: its main address is checked all the same.
    d.RemoteInfoReceived({"2:5020/1", "2:50/9"}, kazdoor::PickupNone, "guess");
    std::string rx = "{EMSI}{2:5020/1 2:50/9}{guess}{8N1}", tx = "{EMSI}{2:5020/9}{Secret}{8N1}";
    d.EmsiNotifySuccess(&rx, &tx);
    EXPECT_TRUE(doorLog.Has("Wrong password received from remote: 2:5020/1"));
    EXPECT_TRUE(doorLog.Has("Wrong remote password - disconnecting"));
    EXPECT_TRUE(Sent("CallCompleted(5)"));
    EXPECT_EQ(d.GetNextState(), TState::ModemInitialize);
    std::string text = kaztest::ReadFile(emsi);
    EXPECT_NE(text.find("--- In LineA --- "), std::string::npos);
    EXPECT_NE(text.find("RX {EMSI}{2:5020/1 2:50/9}{*****}"), std::string::npos);
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    EXPECT_EQ(text.find("guess"), std::string::npos);
}

TEST_F(Door, AnOtherAddressThatFailsIsDroppedAndTheSessionGoesOn) {
    TTolvernDoor& d = Ready();
    d.passwordOf = [](const std::string& a) {
        return a == "2:5020/2" ? std::string("Secret") : std::string();
    };
    d.ModemAnswer();
    d.RemoteInfoReceived({"2:5020/1", "2:5020/2"}, kazdoor::PickupAll, "");
    d.EmsiNotifySuccess();
    EXPECT_TRUE(doorLog.Has("Wrong password for remote a.k.a. 2:5020/2"));
    EXPECT_EQ(d.GetMailTo(), std::vector<std::string>{"2:5020/1"});
    EXPECT_EQ(d.GetNextState(), TState::Zmodem);
    EXPECT_FALSE(Sent("CallCompleted(5)"));
}

} // namespace

namespace {

TEST_F(Door, ClosingTheProgramAsksWhereItMustAndShutsDownOtherwise) {
    std::vector<std::string> asked;
    bool answer = false;
    doorSite.ask = [&](const char* text, const char*) {
        asked.push_back(text);
        return answer;
    };
    TTolvernDoor& d = Make();
    EXPECT_TRUE(d.ZazCanClose()); // port closed
    d.OpenLine();                 // the modem is initialising, not ready
    EXPECT_FALSE(d.ZazCanClose());
    EXPECT_EQ(asked.back(), "Modem is not ready! Close the communications port?");
    EXPECT_FALSE(d.IsShutdownPending()); // refused: nothing started
    answer = true;
    EXPECT_FALSE(d.ZazCanClose()); // the shutdown starts; the program closes later
    EXPECT_TRUE(d.IsShutdownPending());
    EXPECT_TRUE(doorLog.Has("Tolvern shutdown pending"));
    // A second "Exit" asks whether to exit now.
    d.Advise("Exit", "");
    EXPECT_EQ(asked.back(), "Tolvern shutdown already started!  Do you want to exit now?");
    EXPECT_FALSE(d.IsPortOpen());
    EXPECT_GE(exits, 1);
}

TEST_F(Door, GentleCloseWaitsForTheReadyModem) {
    TTolvernDoor& d = Make();
    d.OpenLine();
    d.GentleClose();
    EXPECT_TRUE(d.IsPortOpen());
    d.ModemReady(); // the modem comes ready: it is uninitialised, then the line closes
    EXPECT_EQ(d.GetNextState(), TState::ModemDeinit);
    d.Tick();
    d.ModemReady();
    d.Tick();
    EXPECT_FALSE(d.IsPortOpen());
    EXPECT_EQ(exits, 0); // no shutdown was asked for
}

} // namespace

#include "prof/modem.h"
#include "prof/nodes.h"
#include "session/protocols.h"
#include "util/strings.h"

namespace {

// What this system presents: on a placed call what the remote node is set up for, on an answered
// call an answer to what the caller offered.
TEST_F(Door, TheLocalSystemDataFollowTheCallTheNodeAndTheBehaviour) {
    TProfileFullPath path(scratch.c_str());
    TLineProfile lines(log, path);
    TNodeProfile nodes(path);
    for (auto [tag, forced] : {std::pair{"2:5020/7", 0}, std::pair{"2:5020/8", 13}}) {
        TNodeOptions n{};
        szcopy(n.tag, tag, sizeof n.tag);
        szcopy(n.SessionPassword, "Pw7", sizeof n.SessionPassword);
        n.ForceProtocol = int16_t(forced);
        nodes.WriteData(n);
    }
    TEmsiSystemOptions name{};
    szcopy(name.Tag, "2:5020/8", sizeof name.Tag);
    szcopy(name.Value, "Shown to 5020/8", sizeof name.Value);
    lines.WriteData(name);
    kazdoor::TDoorConfig c;
    c.lineProfile = &lines;
    c.nodes = &nodes;
    szcopy(c.system.MainAddress, "2:5020/1", sizeof c.system.MainAddress);
    szcopy(c.line.Name, "The line", sizeof c.line.Name);
    szcopy(c.line.Phone, "7-095-1", sizeof c.line.Phone);
    szcopy(c.line.Flags, "CM,V34", sizeof c.line.Flags);
    c.line.ModemSpeed = 33600;
    c.common.ZedZap = c.common.ZedZip = 1; // no DirectZap
    c.behave.MailType.PickMail = 1;
    c.behave.MailType.AcceptFreq = 1;
    c.behave.MailType.NetOnly = 1;
    TTolvernDoor& d = Make();
    d.UseProtocols(c);
    kazdoor::TDoorProtocols& p = *d.GetProtocols();
    TSystemInfo& local = p.GetLocalSystemInfo();

    d.StartCallOut("2:5020/7");
    EXPECT_STREQ(local.Password, "Pw7");
    EXPECT_EQ(local.PrimaryAddress, TAddress(2, 5020, 1));
    EXPECT_EQ(local.Pickup, TSystemInfo::PickupAll);
    EXPECT_EQ(local.NoRequests, 1); // the behaviour picks up no requested files
    EXPECT_EQ(local.Protocols, kazdoor::ProtocolZedZap | kazdoor::ProtocolZedZip);
    EXPECT_EQ(p.GetSelectedProtocol(), 0u); // chosen when the remote's offer is known
    EXPECT_STREQ(local.System.Name, "The line");
    EXPECT_STREQ(local.Phone, "7-095-1");
    EXPECT_STREQ(local.Speed, "33600");
    EXPECT_STREQ(local.Flags, "CM,V34");
    EXPECT_TRUE(local.ArcMail && local.OtherMail && local.FileNameConversion);
    TSystemInfo& remote = p.GetRemoteSystemInfo();
    remote.Protocols = kazdoor::ProtocolDirectZap | kazdoor::ProtocolZedZip;
    p.RemoteInfoReceived();
    EXPECT_EQ(p.GetSelectedProtocol(), kazdoor::ProtocolZedZip);
    d.CallCompleted(4);

    // A node forced to one Zmodem kind gets only that one, enabled or not, and its own system name.
    d.StartCallOut("2:5020/8");
    EXPECT_EQ(local.Protocols, kazdoor::ProtocolZedZip);
    EXPECT_EQ(p.GetSelectedProtocol(), kazdoor::ProtocolZedZip);
    EXPECT_STREQ(local.System.Name, "Shown to 5020/8");
    d.CallCompleted(4);

    // Answering: the caller's data decide.
    d.StartCallIn();
    remote.PrimaryAddress = TAddress(2, 5020, 7);
    remote.Akas.Flush();
    szcopy(remote.Password, "PW7", sizeof remote.Password);
    remote.Protocols = kazdoor::ProtocolDirectZap | kazdoor::ProtocolZedZap | kazdoor::ProtocolZedZip;
    remote.Pickup = TSystemInfo::PickupAll;
    p.RemoteInfoReceived();
    EXPECT_EQ(d.GetCallAddress(), "2:5020/7");
    EXPECT_FALSE(d.IsWrongPassword()); // compared without regard to case
    EXPECT_STREQ(local.Password, "PW7");
    EXPECT_EQ(p.GetSelectedProtocol(), kazdoor::ProtocolZedZap);
    EXPECT_EQ(local.Protocols, kazdoor::ProtocolZedZap);
    EXPECT_EQ(local.HoldAll, 1);        // the behaviour allows no pickup
    EXPECT_EQ(local.HoldCompressed, 1); // netmail only
    EXPECT_EQ(local.HoldRequests, 0);   // requests accepted
    EXPECT_EQ(d.GetMailTo(), std::vector<std::string>{"2:5020/7"});
    // A wrong password on the caller's main address: no protocol is offered.
    d.CallCompleted(4);
    d.StartCallIn();
    remote.PrimaryAddress = TAddress(2, 5020, 7);
    szcopy(remote.Password, "guess", sizeof remote.Password);
    remote.Protocols = kazdoor::ProtocolZedZap;
    p.RemoteInfoReceived();
    EXPECT_TRUE(d.IsWrongPassword());
    EXPECT_EQ(p.GetSelectedProtocol(), 0u);
    EXPECT_EQ(local.Protocols, 0u);
    EXPECT_TRUE(d.GetMailTo().empty());
}

// The information lines: the state, the time of the call and what is left of its time-out, the
// behaviour.
TEST_F(Door, TheInformationLinesShowStateTimeAndBehaviour) {
    std::map<int, std::string> info;
    TTolvernDoor& d = Ready();
    d.setInfoLine = [&](int l, const std::string& text) { info[l] = text; };
    d.ShowCurrentState();
    EXPECT_EQ(info[TTolvernDoor::InfoLineState], "Waiting for a phone call");
    d.SetBehaviour("NIGHT");
    d.ShowCurrentState();
    EXPECT_EQ(info[TTolvernDoor::InfoBehaviour], "NIGHT");
    d.ModemAnswer(); // a 60 s answer time-out
    Advance(5000);
    EXPECT_EQ(info[TTolvernDoor::InfoTime], "00:05 (00:55)");
    d.ModemConnect(33600, "CONNECT 33600");
    d.StartMailSession("WaZOO ZedZap mail session");
    EXPECT_EQ(info[TTolvernDoor::InfoLineState], "WaZOO ZedZap mail session");
}

} // namespace

namespace {

// With profiles the door works from line.ini: a toggle writes its one key there, a mail event's
// behaviour is read when the server names it.
TEST_F(Door, TogglesAndBehavioursGoThroughLineIni) {
    TProfileFullPath path(scratch.c_str());
    TLineProfile lines(log, path);
    TModemProfile modems(path);
    TLineOptions l{};
    szcopy(l.Tag, "A", sizeof l.Tag);
    szcopy(l.ComPort, "COM1", sizeof l.ComPort);
    szcopy(l.Phone, "7-095-1", sizeof l.Phone);
    l.LineAutoAnswer = 1;
    lines.WriteData(l);
    for (const char* tag : {"A", "NIGHT"}) {
        TBehaveOptions b{};
        szcopy(b.Tag, tag, sizeof b.Tag);
        b.AutoAnswer = tag[0] == 'N';
        lines.WriteData(b);
    }
    TTolvernDoor& d = Make();
    kazdoor::TDoorProfiles p;
    p.line = &lines;
    p.modem = &modems;
    d.SetProfiles(p);
    EXPECT_FALSE(d.AutoAnswerEnabled()); // the line's own behaviour does not answer
    d.SetBehaviour("NIGHT");
    EXPECT_STREQ(d.GetConfig().behave.Tag, "NIGHT");
    EXPECT_TRUE(d.AutoAnswerEnabled());
    d.SetBehaviour("");
    EXPECT_FALSE(d.AutoAnswerEnabled());

    d.ToggleHoldAllMail();
    d.ToggleAutoAnswer();
    TLineOptions back{};
    lines.GetData(back, "A");
    EXPECT_EQ(back.HoldAllMail, 1);
    EXPECT_EQ(back.LineAutoAnswer, 0);
    EXPECT_STREQ(back.Phone, "7-095-1");
    EXPECT_EQ(keys, (std::vector<std::string>{"HoldAllMail=1", "LineAutoAnswer=0"}));
    // What was written is what the door reads at the next call.
    d.ReadOptions();
    EXPECT_EQ(d.GetLine().holdAllMail, 1);
    EXPECT_EQ(d.GetLine().autoAnswer, 0);
}

} // namespace
