// The session door. Every time-out is a deadline on the tick count checked by Tick(), so the door
// runs the same under the real and the virtual clock. Setting a state cancels a pending next state;
// a later SetNextState replaces an earlier one: there is one slot.
#include "session/door.h"

#include "engine/trace.h"
#include "nodelist/find.h"
#include "prof/aka.h"
#include "prof/debug.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "session/protocols.h"

#include "platform/clock.h"
#include "platform/process.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace kazdoor {

namespace {

// The door's own waits, each in one place with what ends it.
enum class TWait {
    TemporaryClose,  // a modem that is not ready: the port closes for a while
    Reopen,          // then opens again
    AbortTransfer,   // a reset during a transfer: the modem is initialised after the abort
    AfterFailedDial, // a dial that failed: the modem is initialised again
    AfterAnswered,   // no call is placed so soon after an answered call
    AnswerTimeout,   // answering, when the line sets none
    DialTimeout,     // dialling, when the line sets none
    SessionLimit,    // a whole call, when the line sets none: ended as failed
};
struct TWaitRow {
    TWait wait;
    unsigned long seconds;
};
constexpr TWaitRow kWaits[] = {
    {TWait::TemporaryClose, 2}, {TWait::Reopen, 3},
    {TWait::AbortTransfer, 3},  {TWait::AfterFailedDial, 1},
    {TWait::AfterAnswered, 5},  {TWait::AnswerTimeout, 60},
    {TWait::DialTimeout, 60},   {TWait::SessionLimit, 60 * 60},
};
constexpr unsigned long Seconds(TWait wait) {
    for (const TWaitRow& row : kWaits)
        if (row.wait == wait) return row.seconds;
    return 0;
}

const char* const StateTexts[StateCount] = {
    "*** StateNone ***",
    "Port closed",
    "Port opened",
    "Temporary closed",
    "*** StateModem ***",
    "*** StateModemInitialize ***",
    "*** StateModemReady ***",
    "*** Deinit ***",
    "*** StateModemDial ***",
    "*** StateModemAnswer ***",
    "*** StateModemConnected ***",
    "Session handshake",
    "Human caller online",
    "Kazorin BBS",
    "External application active",
    "EMSI handshake",
    "Zmodem ail session",
    "Sending files to ANSI caller",
    "FTS-0001 outbound mail session",
    "FTS-0001 inbound mail session",
    "*** StateN ***",
};

} // namespace

std::string DoorTimeText() {
    char buf[40];
    std::time_t t = std::time(nullptr);
    std::strftime(buf, sizeof buf, "%d %b %Y %H:%M:%S", std::localtime(&t));
    return buf;
}

const char* StateText(int s) {
    return s >= 0 && s < StateCount ? StateTexts[s] : "";
}

TTolvernDoor::TTolvernDoor(const char* service, const TDoorLine& line, TDoorPort& port, TLogWrite& log,
                           TDoorSite site)
    : TDdeClient(service, kazlink::Topic, CF_TEXT), line(line), port(port), log(log), site(std::move(site)),
      item(1, line.letter) {
    ArmCallTimer(uint64_t(line.dialPause) * 1000);
    callTimerRun = line.dialPause <= 0;
}

TTolvernDoor::~TTolvernDoor() {
    // Whoever watched the information lines may be gone already.
    setInfoLine = [](int, const std::string&) {};
    CloseLine(0);
}

uint64_t TTolvernDoor::Now() const {
    return kazplat::TickCount();
}

void TTolvernDoor::ArmCallTimer(uint64_t ms) {
    callStarted = Now();
    callTimeout = ms;
    callDeadline = ms ? callStarted + ms : 0;
}

void TTolvernDoor::Trace(const char* format, ...) {
    if (6 > TLogWrite::GetBasicLogLevel()) return;
    va_list args;
    va_start(args, format);
    log.VPrintf(*log.basicLevels[6], format, args);
    va_end(args);
}

// ---- the conversation

int TTolvernDoor::Hello() {
    if (IsConnected()) return 1;
    if (!site.startServerAndWait()) {
        site.postQuit(1);
        return 0;
    }
    if (Connect()) {
        TDdeString i(item.c_str());
        if (ClientTransaction(XTYP_ADVSTART, nullptr, 0, i)) {
            log.Printf("Connected to Vesk");
            Tell(kazlink::CmdTolvernReady);
            return 1;
        }
    }
    Disconnect();
    log.Printf(*log.errorLevel, "Unable to connect to Vesk");
    site.postQuit(1);
    return 0;
}

void TTolvernDoor::GoodBye() {
    if (!IsConnected()) return;
    TDdeString i(item.c_str());
    ClientTransaction(XTYP_ADVSTOP, nullptr, 0, i);
    if (Disconnect())
        log.Printf("Disconnected from Vesk");
    else
        log.Printf("Error disconnecting from Vesk");
}

void TTolvernDoor::XDisconnect(int sameInstance) {
    log.Printf("Vesk closed");
    site.postQuit(1);
    TDdeClient::XDisconnect(sameInstance);
}

int TTolvernDoor::XAdvData(unsigned, const HSZ__*, const HDDEDATA__* data) {
    TDdeXDataString text(data);
    text.Disown();
    std::string name, argument;
    kazlink::ReadAdvise(text.GetText(), name, argument);
    if (name.empty()) return 0;
    Advise(name, argument);
    return DDE_FACK;
}

void TTolvernDoor::Advise(const std::string& name, const std::string& argument) {
    using namespace kazlink;
    switch (FindPost(name)) {
    case PostOpenLine:
        SetNextState(TState::PortOpened, 0);
        break;
    case PostCloseLine:
        SetNextState(TState::PortClosed, 0);
        break;
    case PostExit:
        StartTolvernShutdown();
        break;
    case PostCallPending:
        CallPending();
        break;
    case PostCallNotPending:
        CallNotPending();
        break;
    case PostBehaviour:
        SetBehaviour(argument.c_str());
        break;
    case PostExternalClosed:
        ExternalClosedDDE();
        break;
    case PostSendNextFile:
        sendNextFile();
        break;
    case PostInitNodelist:
        if (config.nodelist) config.nodelist->InitNodelist();
        break;
    case PostDeinitNodelist:
        if (config.nodelist) config.nodelist->DeinitNodelist();
        break;
    case PostNone:
        log.Printf(*log.errorLevel, "XAdvData %s", name.c_str());
        break;
    }
}

TTolvernDoor::TAnswer TTolvernDoor::Execute(kazlink::TCommand command, const char* argument) {
    if (!IsConnected()) return TAnswer::NoConversation;
    std::string text = kazlink::CommandName(command);
    if (argument) text += std::string("(") + argument + ")";
    return ExecuteInfo(text.c_str()) ? TAnswer::Acknowledged : TAnswer::Refused;
}

void TTolvernDoor::Tell(kazlink::TCommand command, const char* argument) {
    if (Execute(command, argument) == TAnswer::Refused)
        log.Printf(*log.errorLevel, "Vesk refused %s", kazlink::CommandName(command));
}

void TTolvernDoor::BadReply(const char* request) {
    log.Printf(*log.errorLevel, "Vesk's reply to %s not understood", request);
}

bool TTolvernDoor::Request(const std::string& name, std::string& reply) {
    if (!IsConnected()) return false;
    TDdeString i(name.c_str());
    TDdeXDataString got(ClientTransaction(XTYP_REQUEST, nullptr, 0, i));
    if (!got.GetHandle()) return false;
    reply = got.GetText();
    return true;
}

// ---- state machine

void TTolvernDoor::SetState(TState s) {
    state = s;
    nextState = TState::None;
    stateTimerArmed = false;
}

void TTolvernDoor::SetNextState(TState next, unsigned long seconds) {
    Trace("TTolvernDoor::SetNextState() A4 State=%d nextState=%d sec=%ld", int(state), int(next),
          long(seconds));
    nextState = next;
    stateDeadline = seconds ? Now() + uint64_t(seconds) * 1000 : 0;
    stateTimerArmed = true;
}

int TTolvernDoor::CheckNextState() {
    if (nextState == TState::None) {
        Trace("TTolvernDoor::CheckNextState() A1");
        return 0;
    }
    if (stateDeadline && Now() < stateDeadline) {
        Trace("TTolvernDoor::CheckNextState() A2");
        return 1;
    }
    Trace("TTolvernDoor::CheckNextState() A4 State=%d NextState=%d", int(state), int(nextState));
    TState code = nextState;
    nextState = TState::None;
    stateTimerArmed = false;
    if (state == TState::External) {
        log.Printf("External application closed");
        CloseLastPortHandle();
    }
    switch (code) {
    case TState::PortClosed:
        if (portOpen) CloseLine(0);
        break;
    case TState::PortOpened:
        OpenLine();
        break;
    case TState::TemporaryClosed:
        log.Printf("Unable to reset the modem - temporary closing port");
        CloseLine(0);
        SetState(TState::TemporaryClosed);
        SetNextState(TState::PortOpened, Seconds(TWait::Reopen));
        break;
    case TState::ModemInitialize:
        ModemInitialize();
        break;
    case TState::ModemDeinit:
        ModemDeinit();
        break;
    case TState::ModemAnswer:
        ModemAnswer();
        break;
    case TState::External:
        StartExternalApplication();
        break;
    case TState::SessionHandshake:
        StartHandshake();
        break;
    case TState::Emsi:
    case TState::Zmodem:
    case TState::SendFiles:
    case TState::FtsOutbound:
    case TState::FtsInbound:
    case TState::N:
        RunSession(code);
        break;
    default:
        log.Printf(*log.errorLevel, "TTolvernDoor::CheckNextState() X %d->%d", int(state), int(code));
        CloseLine(0);
        break;
    }
    return nextState != TState::None;
}

void TTolvernDoor::Tick() {
    uint64_t now = Now();
    UpdateStateTimerInfo(false);
    if (stateTimerArmed && (!stateDeadline || now >= stateDeadline)) CheckNextState();
    if (callDeadline && now >= callDeadline) {
        callDeadline = 0;
        callTimerRun = true;
        CheckCanCall();
    }
    if (callLimit && now >= callLimit && direction != CallNone) EndCallPastLimit();
}

// A call that outlasts its limit (a remote frozen with the line up) ends as failed, the one way
// every call ends: a transfer is aborted first, and the modem is reset after it in any case.
void TTolvernDoor::EndCallPastLimit() {
    callLimit = 0;
    log.Printf(*log.errorLevel, "Call longer than %ld minutes: ended as failed", line.sessionLimit);
    ModemReset();
}

uint64_t TTolvernDoor::NextDue() const {
    uint64_t due = 0;
    if (stateTimerArmed) due = stateDeadline ? stateDeadline : Now();
    if (callDeadline && (!due || callDeadline < due)) due = callDeadline;
    if (callLimit && (!due || callLimit < due)) due = callLimit;
    return due;
}

std::string TTolvernDoor::GetStateString() const {
    if (state == TState::ModemReady)
        return AutoAnswerEnabled() || line.modemAnswers ? "Waiting for a phone call" : "Idle";
    if (sessionActive && !sessionText.empty()) return sessionText;
    return StateText(int(state));
}

// ---- port

void TTolvernDoor::OpenLine() {
    bool wasOpen = portOpen;
    gentleClose = false;
    if (!portOpen) {
        bool ok = false;
        if (state == TState::External) {
            log.Printf(0, "Cannot open port - external application still active");
        } else if (!ReadOptions()) {
            log.Printf(*log.errorLevel, "Bad Line options!");
            log.Printf("Please configure the Line options before opening the communications port");
        } else if (!Hello() || !Ask(kazlink::CmdCanOpenPort)) {
            log.Printf(*log.errorLevel, "Cannot open port...");
        } else if (line.inheritedHandle >= 0) {
            ok = port.Open(line.inheritedHandle);
            if (ok)
                log.Printf("Port initialized by handle (%d)", line.inheritedHandle);
            else
                log.Printf(0, "Unable to initialize port by handle (%d)", line.inheritedHandle);
        } else {
            ok = port.Open(-1);
            if (ok) {
                TComm* comm = port.GetComm();
                log.Printf("Port %s opened (handle %d, port speed %ld)", line.port.c_str(),
                           comm ? comm->GetHandle() : -1, long(config.line.Speed));
            } else {
                log.Printf(0, "Unable to open port %s", line.port.c_str());
            }
        }
        if (!ok) {
            Tell(kazlink::CmdPortClosed);
            return;
        }
        portOpen = true;
        SetState(TState::PortOpened);
    }
    Tell(kazlink::CmdPortOpened);
    if (wasOpen) return;
    if (line.startSession) {
        line.startSession = 0;
        SetNextState(TState::SessionHandshake, 0);
    } else {
        ModemInitialize();
    }
}

int TTolvernDoor::CloseLine(int) {
    if (!portOpen) return 0;
    gentleClose = false;
    if (direction != CallNone) CallCompleted(kazlink::SessionFailure);
    if (protocols) protocols->CloseAll();
    port.Close();
    portOpen = false;
    connected = false;
    log.Printf("Line closed");
    SetState(TState::PortClosed);
    Tell(kazlink::CmdPortClosed);
    if (shutdownPending) site.postExit();
    return 1;
}

void TTolvernDoor::CmCloseLine() {
    if (!CanCloseLine()) return;
    if (IsModemReady())
        ModemDeinit();
    else
        CloseLine(0);
}

void TTolvernDoor::StartTolvernShutdown() {
    if (shutdownPending) {
        if (!site.ask("Tolvern shutdown already started!  Do you want to exit now?", "Exit now?")) return;
        if (portOpen) CloseLine(0);
        site.postExit();
        return;
    }
    shutdownPending = true;
    if (!portOpen)
        site.postExit();
    else if (IsModemReady())
        ModemDeinit();
    else
        log.Printf("Tolvern shutdown pending");
}

bool TTolvernDoor::ZazCanClose() {
    if (site.otherOperationRunning()) return false;
    if (state == TState::External && !site.ask("External application is running!  Exit?", "Exit?"))
        return false;
    if (!portOpen) return true;
    if (shutdownPending) {
        if (!site.ask("Tolvern shutdown in progress! Exit without waiting?", "Exit now?")) return false;
        CloseLine(0);
        return true;
    }
    if (CanCloseLine()) StartTolvernShutdown();
    return false;
}

bool TTolvernDoor::CanCloseLine() {
    if (portOpen && state != TState::PortOpened && !IsModemReady() && state != TState::ModemDeinit)
        return site.ask("Modem is not ready! Close the communications port?", "Close port?");
    return true;
}

void TTolvernDoor::GentleClose() {
    if (gentleClose) return;
    if (!portOpen || state == TState::PortOpened) {
        CloseLine(0);
        return;
    }
    gentleClose = true;
    if (IsModemReady()) SetNextState(TState::ModemDeinit, 0);
}

// ---- modem

void TTolvernDoor::ModemInitialize() {
    if (!portOpen) return;
    if (direction != CallNone) ModemReset();
    if (protocols) protocols->CloseAll(); // the modem alone is on the port now
    SetState(TState::ModemInitialize);
    port.ModemInitialize();
}

void TTolvernDoor::ModemReset() {
    if (!portOpen) return;
    // A running transfer is aborted first; its end re-initialises the modem.
    if (protocols && protocols->IsZmodemRunning() && state != TState::Modem) {
        SetState(TState::Modem);
        protocols->AbortZmodem();
        SetNextState(TState::ModemInitialize, Seconds(TWait::AbortTransfer));
        return;
    }
    if (direction != CallNone) CallCompleted(kazlink::SessionFailure);
    if (connected) ModemHangup();
    SetState(TState::ModemInitialize);
    port.ModemReset();
}

void TTolvernDoor::ModemAnswer() {
    if (!portOpen) return;
    if (protocols) protocols->CloseAll();
    StartCallIn();
    SetState(TState::ModemAnswer);
    ArmCallTimer(uint64_t(line.answerTimeout) * 1000);
    callTimerRun = false;
    port.ModemAnswer();
}

void TTolvernDoor::ModemHangup() {
    if (!portOpen) return;
    if (protocols) protocols->CloseAll();
    connected = false;
    SetState(TState::ModemInitialize);
    port.ModemHangup();
}

void TTolvernDoor::ModemDeinit() {
    if (!portOpen) return;
    if (protocols) protocols->CloseAll();
    SetState(TState::ModemDeinit);
    port.ModemDeinit();
}

void TTolvernDoor::ModemReady() {
    TState before = state;
    SetState(TState::ModemReady);
    if (before == TState::ModemDeinit) {
        SetNextState(TState::PortClosed, 0);
    } else if (shutdownPending || gentleClose) {
        SetNextState(TState::ModemDeinit, 0);
    } else {
        if (line.initInterval > 0)
            SetNextState(TState::ModemInitialize, static_cast<unsigned long>(line.initInterval) * 60);
        CheckCanCall();
    }
}

void TTolvernDoor::ModemNotReady() {
    if (shutdownPending || state == TState::ModemDeinit) {
        SetNextState(TState::PortClosed, 0);
    } else {
        SetState(TState::Modem);
        SetNextState(TState::TemporaryClosed, Seconds(TWait::TemporaryClose));
    }
}

void TTolvernDoor::ModemConnect(long speed, const char* text) {
    connected = true;
    connectSpeed = speed;
    connectText.assign(text ? text : "", 0, 79);
    if (direction != CallNone || line.modemAnswers) {
        if (direction == CallNone) log.Printf("Modem auto connect");
        SetState(TState::ModemConnected);
        SetNextState(TState::SessionHandshake, 0);
    } else {
        log.Printf(*log.errorLevel, "Modem CONNECT?");
        log.Printf("Use 'ATS0=0' to disable modem auto answering");
        SetNextState(TState::ModemInitialize, 0);
    }
}

void TTolvernDoor::ModemConnectFail(TConnectFail reason) {
    CallCompleted(reason == FailBusy    ? kazlink::SessionBusy
                  : reason == FailError ? kazlink::SessionStop
                                        : kazlink::SessionNoConnect);
    SetState(TState::Modem);
    SetNextState(TState::ModemInitialize, Seconds(TWait::AfterFailedDial));
}

void TTolvernDoor::ModemRingIn(int rings) {
    log.Printf(5, "Ring %d", rings);
    if (AutoAnswerEnabled() && rings >= line.answerRings) SetNextState(TState::ModemAnswer, 0);
}

// ---- calls

void TTolvernDoor::CallPending() {
    callPending = true;
    CheckCanCall();
}

void TTolvernDoor::CheckCanCall() {
    bool now =
        !line.holdAllMail && direction == CallNone && IsModemReady() && (line.quickDial || callTimerRun);
    if (!canCallKnown || now != canCall)
        log.Printf(tolverndTrace, "TTolvernDoor::CheckCanCall() canCall=%d", now);
    canCall = now;
    canCallKnown = true;
    Tell(canCall ? kazlink::CmdCanCall : kazlink::CmdCannotCall);
    if (canCall) TryCall();
}

void TTolvernDoor::TryCall() {
    log.Printf(tolverndTrace, "TTolvernDoor::TryCall() bCanCall=%d bCallPending=%d", canCall, callPending);
    if (!canCall || !callPending) return;
    callPending = false;
    std::string reply;
    if (!Request(kazlink::RequestCallAddress, reply)) {
        log.Printf(tolverndTrace, "TTolvernDoor::TryCall() hData==0 !!!");
        return;
    }
    kazlink::TCallAddressReply call;
    if (!kazlink::ParseCallAddressReply(reply.c_str(), call)) {
        BadReply(kazlink::RequestCallAddress);
        return;
    }
    ModemDialCall(call.address, call.phone, call.dial);
}

void TTolvernDoor::ModemDialCall(const std::string& address, const std::string& phone,
                                 const std::string& dial) {
    StartCallOut(address);
    std::string listed;
    int prefix2 = 0;
    bool found = NodelistLine(address, listed);
    if (found) {
        std::vector<char> text(listed.begin(), listed.end());
        text.push_back(0);
        TNodelistLine fields;
        fields.ParseLine(text.data(), 0, 0);
        if (config.line.FlagPrefix2[0] && fields.Flags)
            prefix2 = TNodelistFlagsFilter(config.line.FlagPrefix2).MatchFlags(fields.Flags);
        log.Printf("Calling %s, %s, %s, %s", address.c_str(), phone.c_str(), fields.Name ? fields.Name : "",
                   fields.Place ? fields.Place : "");
    } else {
        log.Printf("Calling %s, %s, ** unlisted node **", address.c_str(), phone.c_str());
    }
    SetState(TState::ModemDial);
    ArmCallTimer(uint64_t(line.dialTimeout) * 1000);
    callTimerRun = false;
    port.ModemDial2(dial, prefix2);
}

bool TTolvernDoor::NodelistLine(const std::string& address, std::string& out) {
    if (nodelistLine) return nodelistLine(address, out);
    if (!config.nodelist) return false;
    TAddressX a;
    a.ParseAddress(address.c_str());
    char buf[512];
    if (!config.nodelist->GetLine(a, buf, sizeof buf)) return false;
    out = buf;
    return true;
}

void TTolvernDoor::StartCallIn() {
    if (direction != CallNone) {
        log.Printf(*log.errorLevel, "TTolvernDoor::StartCallIn() A");
        return;
    }
    Tell(kazlink::CmdStartCallIn);
    direction = CallIn;
    callAddress.clear();
    InitCall();
}

void TTolvernDoor::StartCallOut(const std::string& address) {
    if (direction != CallNone) {
        log.Printf(*log.errorLevel, "TTolvernDoor::StartCallOut() A");
        return;
    }
    Tell(kazlink::CmdStartCallOut);
    direction = CallOut;
    callAddress = address;
    InitCall();
}

void TTolvernDoor::InitCall() {
    wrongPassword = false;
    mailTo.clear();
    if (profiles && profiles->line) ReadDebugSwitches(profiles->line->GetProfilePath());
    if (profiles) ReadOptions();
    const long minutes = line.sessionLimit > 0 ? line.sessionLimit : long(Seconds(TWait::SessionLimit) / 60);
    callLimit = Now() + uint64_t(minutes) * 60000;
    connectSpeed = 0;
    callDeadline = 0;
    callTimeout = 0;
    if (protocols) protocols->InitCall();
    ClearAllInfoLines();
}

void TTolvernDoor::CallCompleted(int code) {
    if (direction == CallNone) return;
    callLimit = 0;
    if (sessionActive) MailSessionCompleted(code);
    long pause = direction == CallOut ? line.dialPause : long(Seconds(TWait::AfterAnswered));
    ArmCallTimer(uint64_t(pause) * 1000);
    callTimerRun = false;
    direction = CallNone;
    Tell(kazlink::CmdCallCompleted, code);
}

// ---- mail session

void TTolvernDoor::PokeSystemInfo(const std::string& remote, const std::string& local) {
    for (const auto& [name, text] :
         {std::pair{kazlink::PokeRemoteInfo, &remote}, std::pair{kazlink::PokeLocalInfo, &local}}) {
        if (!IsConnected()) return;
        TDdeString i(name);
        std::string copy = *text;
        if (!ClientTransaction(XTYP_POKE, copy.data(), copy.size() + 1, i))
            log.Printf(*log.errorLevel, "Vesk refused %s", name);
    }
}

void TTolvernDoor::StartMailSession(const char* text) {
    if (sessionActive) {
        log.Printf(*log.errorLevel, "TTolvernDoor::StartMailSession() A");
        return;
    }
    sessionActive = true;
    filesSent = filesReceived = 0;
    sessionText.assign(text ? text : "", 0, 79);
    if (!sessionText.empty()) log.Printf(2, "%s", sessionText.c_str());
    Tell(kazlink::CmdStartMailSession);
    ShowCurrentState();
}

void TTolvernDoor::MailSessionCompleted(int code) {
    if (!sessionActive) {
        log.Printf(*log.errorLevel, "TTolvernDoor::MailSessionCompleted() A");
        return;
    }
    SendingDone();
    log.Printf(2, code == kazlink::SessionSuccess ? "Mail session successful" : "Incomplete mail session");
    log.Printf(3, "%d files sent, %d files received", filesSent, filesReceived);
    sessionActive = false;
    sessionText.clear();
    Tell(kazlink::CmdMailSessionCompleted, code);
}

bool TTolvernDoor::StartSendingBatch() {
    return Execute(kazlink::CmdStartSending) == TAnswer::Acknowledged;
}

int TTolvernDoor::RequestSendFile(kazlink::TSendFileReply& out) {
    std::string reply;
    if (!Request(kazlink::RequestSendFile, reply)) return 0;
    if (!kazlink::ParseSendFileReply(reply.c_str(), out)) {
        BadReply(kazlink::RequestSendFile);
        return -1;
    }
    sendingServerEntry = true;
    return 1;
}

void TTolvernDoor::ReportEntrySent(int code) {
    sendingServerEntry = false;
    Tell(kazlink::CmdNotifyFileSent, code);
}

void TTolvernDoor::NotifyFileSent(int code) {
    NoteFileSent(code);
    if (sendingServerEntry) ReportEntrySent(code);
}

void TTolvernDoor::SendingDone() {
    Tell(kazlink::CmdSendingDone);
}

bool TTolvernDoor::KeepSession() {
    return Ask(kazlink::CmdKeepSession);
}

bool TTolvernDoor::StartSend3() {
    return Ask(kazlink::CmdStartSend3);
}

void TTolvernDoor::StartReceiving() {
    Tell(kazlink::CmdStartReceiving);
}

int TTolvernDoor::QueryFile(const char* name, unsigned long size, unsigned long time, std::string& localPath,
                            unsigned long& offset) {
    std::string arg = kazlink::QueryFileArgument(name, size, time);
    log.Printf(tolverndTrace, "%s %s", kazlink::RequestQueryFile, arg.c_str());
    std::string reply;
    if (!Request(std::string(kazlink::RequestQueryFile) + " " + arg, reply))
        return TMailSessionDoor::QueryRefused;
    if (kazlink::IsQueryFileSkip(reply.c_str())) return TMailSessionDoor::QuerySkip;
    kazlink::TQueryFileReply place;
    if (!kazlink::ParseQueryFileReply(reply.c_str(), place)) {
        BadReply(kazlink::RequestQueryFile);
        return TMailSessionDoor::QueryRefused;
    }
    localPath = place.localPath;
    offset = place.offset;
    return TMailSessionDoor::QueryTaken;
}

void TTolvernDoor::NotifyFileReceived(int code) {
    ++filesReceived;
    Tell(kazlink::CmdNotifyFileReceived, code);
}

void TTolvernDoor::ReceivingDone() {
    Tell(kazlink::CmdReceivingDone);
}

// ---- behaviour

void TTolvernDoor::SetBehaviour(const char* tag) {
    std::string next(tag ? tag : "", 0, 19);
    log.Printf(GetInoutSwitches().Behaviour, "Behaviour: %s -> %s",
               behaviour.empty() ? "<default behaviour>" : behaviour.c_str(),
               next.empty() ? "<default behaviour>" : next.c_str());
    behaviour = next;
    // The server is asked only while someone watches the behaviour changes.
    TLogLevel& traced = GetInoutSwitches().Behaviour;
    if (traced.enabled) log.Printf(traced, "Until Next Mail Only: %ld", MailOnlyEventRemaining());
    if (profiles) ReadOptions();
    CheckCanCall();
}

long TTolvernDoor::MailOnlyEventRemaining() {
    std::string reply;
    unsigned long minutes = 999;
    if (Request(kazlink::RequestMailOnlyRemaining, reply) &&
        !kazlink::ParseMinutesReply(reply.c_str(), minutes)) {
        BadReply(kazlink::RequestMailOnlyRemaining);
        minutes = 999;
    }
    return long(minutes);
}

// ---- handshakes

void TTolvernDoor::RunSession(TState code) {
    if (protocols && port.GetComm())
        protocols->Run(code);
    else
        port.RunSessionState(code);
}

void TTolvernDoor::StartHandshake() {
    if (direction == CallNone) StartCallIn();
    if (!connectSpeed) connectSpeed = config.line.Speed;
    if (direction == CallOut) {
        if (forcedProtocol == 22)
            SetNextState(TState::N, 0);
        else if (forcedProtocol == 21 || !zmodemOffered)
            SetNextState(TState::FtsOutbound, 0);
        else
            SetNextState(TState::Emsi, 0);
        return;
    }
    log.Printf("Starting session handshake (behaviour %s)",
               behaviour.empty() ? "<default behaviour>" : behaviour.c_str());
    RunSession(TState::SessionHandshake);
}

void TTolvernDoor::RemoteInfoReceived(const std::vector<std::string>& addresses, int pickup,
                                      const std::string& password) {
    TMailToResult r = SetMailTo(addresses, pickup, direction == CallOut, password, passwordOf, log);
    mailTo = r.mailTo;
    if (r.wrongPassword) wrongPassword = true;
}

void TTolvernDoor::EmsiNotifySuccess(const std::string* received, const std::string* sent, bool record) {
    if (record && !emsiDataPath.empty())
        AppendEmsiData(emsiDataPath, {direction == CallIn, line.tag, timeText(), callAddress, received, sent},
                       log);
    if (wrongPassword) {
        log.Printf(*log.errorLevel, "Wrong remote password - disconnecting");
        CallCompleted(kazlink::SessionStop);
        SetNextState(TState::ModemInitialize, 0);
        return;
    }
    SetNextState(TState::Zmodem, 0);
}

void TTolvernDoor::EmsiNotifyFailure(const std::string* received, const std::string* sent, bool record) {
    if (record && !emsiDataPath.empty())
        AppendEmsiData(emsiDataPath, {direction == CallIn, line.tag, timeText(), callAddress, received, sent},
                       log);
    SetNextState(TState::ModemInitialize, 0);
}

void TTolvernDoor::DoHandshakeSuccess(const THandshakeItem& item) {
    external = item;
    switch (item.action) {
    case 1:
    case 6:
        if (item.startDelay)
            log.Printf("External program starting in %lu seconds: %s", item.startDelay, item.tag.c_str());
        SetNextState(TState::External, item.startDelay);
        break;
    case 3:
        SetNextState(TState::ModemInitialize, item.startDelay);
        break;
    case 5:
        SetNextState(TState::SendFiles, item.startDelay);
        break;
    case 13:
        SetNextState(TState::Emsi, 0);
        break;
    case 14:
        SetNextState(TState::ZazBbs, 0);
        break;
    case 15:
        SetNextState(TState::FtsInbound, 0);
        break;
    case 16:
        SetNextState(TState::N, 0);
        break;
    default:
        log.Printf(*log.errorLevel, "Unknown action (%d): Handshake options '%s'", item.action,
                   item.tag.c_str());
        SetNextState(TState::ModemInitialize, 0);
        break;
    }
}

void TTolvernDoor::CmHandshakeInbound() {
    if (!IsModem() || IsCallInProgress()) {
        log.Printf("TTolvernDoor::CmHandshakeInbound()");
        return;
    }
    log.Printf("Starting inbound mail session");
    StartCallIn();
    SetNextState(TState::SessionHandshake, 0);
}

void TTolvernDoor::CmHandshakeOutbound() {
    if (!IsModem() || IsCallInProgress()) {
        log.Printf("TTolvernDoor::CmHandshakeOutbound()");
        return;
    }
    log.Printf("Starting outbound mail session");
    StartCallOut("");
    SetNextState(TState::SessionHandshake, 0);
}

// ---- external programs

void TTolvernDoor::StartExternalApplication() {
    if (DoStartExternalApplication()) return;
    CloseLine(0);
    CloseLastPortHandle();
    SetNextState(TState::PortOpened, 0);
}

bool TTolvernDoor::DoStartExternalApplication() {
    if (portOpen) {
        if (direction != CallNone) CallCompleted(kazlink::SessionFailure);
        keptHandle = external.portHandleType == 1 ? port.ReleaseKeepingHandle() : -1;
        const uint64_t closing = GetTickCount();
        if (external.portHandleType != 1) port.Close();
        if (keptHandle >= 0) {
            log.Printf("Line uninitialized, port handle left open (%d)", keptHandle);
        } else if (external.portHandleType == 2) {
            log.Printf(0, "Line closed, 32-bit port handle not available");
        } else if (line.useFossil) {
            if (port.RaiseDtrByFossil(line.fossilId))
                log.Printf("Line closed, DTR raised by FOSSIL (%ld msec gap)",
                           long(GetTickCount() - closing));
            else
                log.Printf(*log.errorLevel, "Line closed, unable to raise DTR");
        } else {
            log.Printf("Line closed");
        }
        portOpen = false;
        Tell(kazlink::CmdPortClosed);
        if (external.portHandleType == 2) return false;
    }
    std::string program, arguments;
    SplitProgramText(external.program, program, arguments);
    if (program.empty()) {
        log.Printf(0, "Bad Handshake Options ('program' is empty): %s", external.program.c_str());
        return false;
    }
    TExternalContext x;
    x.lineTag = line.tag;
    x.lineLetter = line.letter;
    x.portName = line.port;
    x.connectSpeed = connectSpeed;
    x.connectText = connectText;
    x.portHandleType = external.portHandleType;
    x.keptHandle = keptHandle;
    x.fossilId = line.useFossil ? line.fossilId : -1;
    x.itemTag = external.tag;
    if (arguments.find("%T") != std::string::npos) x.mailOnlyRemaining = MailOnlyEventRemaining();
    std::vector<std::string> argv;
    std::string path = config.toolsDir.empty() ? site.toolFile(program) : config.toolsDir + "/" + program;
    if (!BuildExternalCommand(path, arguments, x, log, argv)) return false;
    int error = 0;
    pid_t pid = kazplat::StartProgram(
        argv, nullptr,
        [this](pid_t p, int) {
            if (p == externalPid) NoteCreateProcessExit();
        },
        &error);
    if (!pid) {
        log.Printf(*log.errorLevel, "Unable to start %s (%s)", external.name.c_str(), std::strerror(error));
        return false;
    }
    externalPid = pid;
    SetState(TState::External);
    return true;
}

void TTolvernDoor::CloseLastPortHandle() {
    if (keptHandle >= 0) {
        port.CloseHandle(keptHandle);
        log.Printf("Last port handle closed (%d)", keptHandle);
        keptHandle = -1;
    }
    if (!portOpen) SetState(TState::PortClosed);
}

void TTolvernDoor::NoteCreateProcessExit() {
    externalPid = 0;
    if (state != TState::External) {
        log.Printf(*log.errorLevel, "TKazorinDoor::NoteCreateProcessExit() M1");
        return;
    }
    if (external.action == 1) {
        if (external.reopenDelay)
            log.Printf("External application closed, line opening in %lu seconds", external.reopenDelay);
        else
            log.Printf("External application closed");
        CloseLastPortHandle();
        SetNextState(TState::PortOpened, external.reopenDelay);
    } else if (external.action == 6) {
        log.Printf("External application closed, waiting for DDE 'closed' command");
    } else {
        CloseLastPortHandle();
        SetNextState(TState::PortOpened, 0);
    }
}

void TTolvernDoor::ExternalClosedDDE() {
    if (state != TState::External) {
        log.Printf(*log.errorLevel, "TTolvernDoor::ExternalClosedDDE() X2");
        return;
    }
    if (external.action != 6) {
        log.Printf(*log.errorLevel, "TTolvernDoor::ExternalClosedDDE() X1");
        return;
    }
    log.Printf("External application closed (got DDE 'closed' command)");
    if (external.reopenDelay) log.Printf("Opening line in %lu seconds", external.reopenDelay);
    CloseLastPortHandle();
    SetNextState(TState::PortOpened, external.reopenDelay);
}

// ---- toggles

// Only the one key is written, so the rest of the line's record stays as stored.
void TTolvernDoor::WriteLineKey(const char* key, int value) {
    if (profiles && profiles->line) {
        TProfileTag section;
        const char tag[2] = {line.letter, 0};
        section.Set(TLineProfile::Line(), tag);
        profiles->line->WriteInt(section.Section, key, value);
    }
    site.writeLineKey(key, value);
}

void TTolvernDoor::ToggleAutoAnswer() {
    line.autoAnswer = !line.autoAnswer;
    config.line.LineAutoAnswer = int16_t(line.autoAnswer);
    WriteLineKey("LineAutoAnswer", line.autoAnswer);
}

void TTolvernDoor::ToggleQuickDial() {
    line.quickDial = !line.quickDial;
    config.line.QuickDial = int16_t(line.quickDial);
    WriteLineKey("QuickDial", line.quickDial);
    CheckCanCall();
}

void TTolvernDoor::ToggleHoldAllMail() {
    line.holdAllMail = !line.holdAllMail;
    config.line.HoldAllMail = int16_t(line.holdAllMail);
    WriteLineKey("HoldAllMail", line.holdAllMail);
    CheckCanCall();
}

} // namespace kazdoor

namespace kazdoor {

// ---- the door's own protocol objects and options

void TTolvernDoor::UseProtocols(const TDoorConfig& c, TLogSendFilesBase* sendLog,
                                TLogReceiveFilesBase* receiveLog) {
    config = c;
    if (!protocols) protocols = std::make_unique<TDoorProtocols>(*this, port, log, sendLog, receiveLog);
    protocols->SetConfig(config);
    if (!config.logDir.empty()) emsiDataPath = config.logDir + "/emsidata.x";
    port.OptionsChanged(config);
}

void TTolvernDoor::SetProfiles(const TDoorProfiles& p) {
    profiles = std::make_unique<TDoorProfiles>(p);
    ReadOptions();
}

bool TTolvernDoor::ReadOptions() {
    if (!profiles) return !line.port.empty() && !line.modem.empty();
    TDoorConfig c;
    bool ok = ReadDoorOptions(*profiles, line.letter, behaviour, line, c);
    UseProtocols(c, profiles->sendLog, profiles->receiveLog);
    return ok;
}

bool ReadDoorOptions(const TDoorProfiles& p, char letter, const std::string& behaviour, TDoorLine& line,
                     TDoorConfig& c) {
    c.lineProfile = p.line;
    c.nodes = p.nodes;
    c.akas = p.akas;
    c.nodelist = p.nodelist;
    c.logDir = p.logDir;
    c.tempDir = p.tempDir;
    c.toolsDir = p.toolsDir;
    const TDebugOptions& debug = TDebugOptions::GetDebugOptions();
    c.debugComm = p.debugComm || debug.CommTxRx || debug.Handshake || debug.ZmHeader || debug.ZmData;
    if (p.mailer) p.mailer->GetData(c.system);
    const char tag[2] = {letter, 0};
    if (p.line) {
        p.line->GetData(c.line, tag);
        p.line->GetData(c.behave, behaviour.empty() ? c.line.LineBehave : behaviour.c_str());
        p.line->GetData(c.common);
    }
    if (p.modem && c.line.LineModem[0]) p.modem->GetData(c.modem, c.line.LineModem);
    line.letter = letter;
    line.tag = c.line.Tag[0] ? c.line.Tag : tag;
    line.port = c.line.ComPort;
    line.modem = c.line.LineModem;
    line.autoAnswer = c.line.LineAutoAnswer;
    line.quickDial = c.line.QuickDial;
    line.holdAllMail = c.line.HoldAllMail;
    line.behaveAutoAnswer = c.behave.AutoAnswer;
    line.modemAnswers = c.modem.ModemAnswers;
    line.dialPause = c.behave.Dial.DialPause;
    const TAnswerOptions& a = c.line.Answer;
    line.answerRings = a.AnswerRing > 0 ? a.AnswerRing : 1;
    line.answerTimeout = a.AnswerTimeout > 0 ? a.AnswerTimeout : long(Seconds(TWait::AnswerTimeout));
    line.dialTimeout = a.DialTimeout > 0 ? a.DialTimeout : long(Seconds(TWait::DialTimeout));
    if (p.line) {
        const std::string section = std::string(TLineProfile::Line()) + tag;
        const int limit = p.line->GetInt(section.c_str(), "SessionLimit", 0);
        line.sessionLimit = limit > 0 ? limit : long(Seconds(TWait::SessionLimit) / 60);
    }
    line.initInterval = a.InitDelay;
    line.useFossil = c.line.UseFossil;
    line.fossilId = c.line.FossilId;
    return !line.port.empty() && !line.modem.empty();
}

void TTolvernDoor::LineOptionsChanged() {
    TDoorLine old = line;
    long oldSpeed = config.line.Speed;
    ReadOptions();
    if (!IsModemReady()) return;
    if (old.port != line.port || oldSpeed != config.line.Speed) {
        CloseLine(0);
        OpenLine();
    } else {
        ModemInitialize();
    }
}

bool TTolvernDoor::IsTransferRunning() const {
    return protocols ? protocols->IsTransferRunning() : transferRunning();
}

void TTolvernDoor::DoSkipInboundFile() {
    if (protocols)
        protocols->SkipInboundFile();
    else if (transferRunning())
        skipInboundFile();
}

// ---- information lines

namespace {

std::string TimeText(uint64_t seconds) {
    char buf[32];
    unsigned long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h)
        std::snprintf(buf, sizeof buf, "%02lu:%02lu:%02lu", h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%02lu:%02lu", m, s);
    return buf;
}

} // namespace

void TTolvernDoor::ShowCurrentState() {
    std::string text = GetStateString();
    if (text.size() > 98) text.resize(98);
    setInfoLine(InfoLineState, text);
    setInfoLine(InfoBehaviour, behaviour.empty() ? std::string(config.line.LineBehave) : behaviour);
}

void TTolvernDoor::UpdateStateTimerInfo(bool force) {
    uint64_t now = Now();
    if (!force && now / 1000 == lastInfoSecond) return;
    lastInfoSecond = now / 1000;
    uint64_t elapsed = (now - callStarted) / 1000;
    std::string text = TimeText(elapsed);
    if (callTimeout) {
        uint64_t remaining = callDeadline > now ? (callDeadline - now + 999) / 1000 : 0;
        text += " (" + (remaining ? TimeText(remaining) : std::string("---")) + ")";
    }
    setInfoLine(InfoTime, text);
}

void TTolvernDoor::ClearAllInfoLines() {
    UpdateStateTimerInfo(true);
    setInfoLine(InfoHandshake, "");
}

} // namespace kazdoor
