// The door's state machine and its calls: the port, the modem's replies, and a call from its start
// to its completion. Every time-out is a deadline on the tick count checked by Tick(), so the door
// runs the same under the real and the virtual clock. Setting a state cancels a pending next state;
// a later SetNextState replaces an earlier one: there is one slot.
#include "session/door.h"

#include "engine/trace.h"
#include "nodelist/find.h"
#include "prof/aka.h"
#include "session/doorwaits.h"
#include "session/protocols.h"

#include <string>
#include <vector>

namespace kazdoor {

// ---- state machine

void TTolvernDoor::SetState(TState s) {
    state = s;
    // Because this empties the slot, callers set the state first and schedule afterwards. In the
    // reverse order the scheduled state would be lost.
    nextState = TState::None;
    stateTimerArmed = false;
}

void TTolvernDoor::SetNextState(TState next, unsigned long seconds) {
    Trace("TTolvernDoor::SetNextState() A4 State=%d nextState=%d sec=%ld", int(state), int(next),
          long(seconds));
    nextState = next;
    // A deadline of 0 means due at the next tick. Otherwise seconds become milliseconds: at tick
    // 10000, a wait of 3 gives 13000. The cast comes before the multiplication so that a long wait
    // does not overflow a 32-bit unsigned long.
    stateDeadline = seconds ? Now() + uint64_t(seconds) * 1000 : 0;
    stateTimerArmed = true;
}

// Nonzero means a state is still waiting, either because its time has not come or because the
// state just entered has scheduled another.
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
    // The slot is emptied before the state is entered, since most handlers below schedule a
    // follow-up. Clearing it afterwards would throw that follow-up away.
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
        // CloseLine leaves the state at PortClosed and the slot empty, so the temporary state and
        // the reopening in 3 seconds can only be set after it.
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
        // Cleared first so that the timer fires once. callTimerRun then records that the pause is
        // over, which is what CheckCanCall needs on a line without quick dial.
        callDeadline = 0;
        callTimerRun = true;
        CheckCanCall();
    }
    if (call.limit && now >= call.limit && call.direction != CallNone) EndCallPastLimit();
}

// A call that outlasts its limit (a remote frozen with the line up) ends as failed, the one way
// every call ends: a transfer is aborted first, and the modem is reset after it in any case.
void TTolvernDoor::EndCallPastLimit() {
    // With a transfer running, ModemReset returns before the call is completed. A limit left in
    // place would then bring every following tick back here.
    call.limit = 0;
    log.Printf(*log.errorLevel, "Call longer than %ld minutes: ended as failed", line.sessionLimit);
    ModemReset();
}

// The earliest of three deadlines, or 0 when nothing is waiting. A state due at 13000 and a call
// timer at 12000 give 12000; an armed state without a deadline gives the present tick.
uint64_t TTolvernDoor::NextDue() const {
    uint64_t due = 0;
    if (stateTimerArmed) due = stateDeadline ? stateDeadline : Now();
    if (callDeadline && (!due || callDeadline < due)) due = callDeadline;
    if (call.limit && (!due || call.limit < due)) due = call.limit;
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
    // Opening a port that is already open only repeats the report to the server; the modem is not
    // initialised again and no session starts.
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
        // Every refusal above ends here, so the server is told that the port is closed whichever
        // check failed, and the state stays as it was.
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
        // Good for one opening only: after a later close and reopen the modem is initialised in
        // the usual way.
        line.startSession = 0;
        SetNextState(TState::SessionHandshake, 0);
    } else {
        ModemInitialize();
    }
}

int TTolvernDoor::CloseLine(int) {
    if (!portOpen) return 0;
    gentleClose = false;
    // The call is completed while the port is still open, and the protocols let go of the port
    // before it is closed. SetState comes later and drops whatever these steps may have scheduled.
    if (call.direction != CallNone) CallCompleted(kazlink::SessionFailure);
    if (protocols) protocols->CloseAll();
    port.Close();
    portOpen = false;
    connected = false;
    log.Printf("Line closed");
    SetState(TState::PortClosed);
    Tell(kazlink::CmdPortClosed);
    // This is where a pending shutdown finishes: the exit is posted only once the port is closed
    // and the server told.
    if (shutdownPending) site.postExit();
    return 1;
}

void TTolvernDoor::CmCloseLine() {
    if (!CanCloseLine()) return;
    // A ready modem is deinitialised first. Its next ready reply finds the state ModemDeinit and
    // schedules the closing; a modem that is not ready is cut off at once.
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
    // Set before the branches because the later steps rely on it. If the modem is busy nothing
    // more happens now: ModemReady sees the flag, deinitialises the modem, and CloseLine then
    // posts the exit.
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
    // The answer is no even when a shutdown has just begun, because the program leaves later
    // through the posted exit, once the modem and port are done.
    return false;
}

bool TTolvernDoor::CanCloseLine() {
    // The user is asked only when closing would interrupt something. A port just opened, a ready
    // modem or one being deinitialised can be closed without a question.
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
    // The flag outlives this call. If the modem is busy, ModemReady finds it when the work ends
    // and deinitialises the modem then. OpenLine and CloseLine clear it.
    gentleClose = true;
    if (IsModemReady()) SetNextState(TState::ModemDeinit, 0);
}

// ---- modem

void TTolvernDoor::ModemInitialize() {
    if (!portOpen) return;
    if (call.direction != CallNone) ModemReset();
    if (protocols) protocols->CloseAll(); // the modem alone is on the port now
    SetState(TState::ModemInitialize);
    port.ModemInitialize();
}

void TTolvernDoor::ModemReset() {
    if (!portOpen) return;
    // A running transfer is aborted first; its end re-initialises the modem.
    if (protocols && protocols->IsZmodemRunning() && state != TState::Modem) {
        // This state also marks the abort as already tried: a second reset while the transfer is
        // still ending skips this branch and resets the modem fully. The initialisation in 3
        // seconds is there in case the transfer's end does not bring it about.
        SetState(TState::Modem);
        protocols->AbortZmodem();
        SetNextState(TState::ModemInitialize, Seconds(TWait::AbortTransfer));
        return;
    }
    if (call.direction != CallNone) CallCompleted(kazlink::SessionFailure);
    if (connected) ModemHangup();
    SetState(TState::ModemInitialize);
    port.ModemReset();
}

void TTolvernDoor::ModemAnswer() {
    if (!portOpen) return;
    if (protocols) protocols->CloseAll();
    StartCallIn();
    SetState(TState::ModemAnswer);
    // Armed after StartCallIn, because InitCall zeroes the call deadline. ModemDialCall keeps the
    // same order for the same reason.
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
    // Read before SetState overwrites it: only the former state tells a finished deinitialisation,
    // which closes the port, from an ordinary ready reply.
    TState before = state;
    SetState(TState::ModemReady);
    if (before == TState::ModemDeinit) {
        SetNextState(TState::PortClosed, 0);
    } else if (shutdownPending || gentleClose) {
        SetNextState(TState::ModemDeinit, 0);
    } else {
        // The interval is in minutes, so 15 gives 900 seconds. It must be scheduled before
        // CheckCanCall, which may dial at once: SetState then cancels it, whereas the other order
        // would leave a modem initialisation waiting in the middle of the call.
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
        // The port closes after 2 seconds and is opened again 3 seconds after that, so a modem
        // that does not answer is tried afresh. During a shutdown or deinitialisation there is
        // nothing to retry, and the port just closes.
        SetNextState(TState::TemporaryClosed, Seconds(TWait::TemporaryClose));
    }
}

void TTolvernDoor::ModemConnect(long speed, const char* text) {
    connected = true;
    call.connectSpeed = speed;
    call.connectText.assign(text ? text : "", 0, 79);
    // A connection is accepted without a call in progress only if the modem answers by itself. The
    // call is then begun by StartHandshake, which keeps the speed stored above. Any other
    // unexpected connection sends the modem back to initialisation.
    if (call.direction != CallNone || line.modemAnswers) {
        if (call.direction == CallNone) log.Printf("Modem auto connect");
        SetState(TState::ModemConnected);
        SetNextState(TState::SessionHandshake, 0);
    } else {
        log.Printf(*log.errorLevel, "Modem CONNECT?");
        log.Printf("Use 'ATS0=0' to disable modem auto answering");
        SetNextState(TState::ModemInitialize, 0);
    }
}

void TTolvernDoor::ModemConnectFail(TConnectFail reason) {
    // Busy and error have their own codes; every other reason counts as no connection. The call is
    // completed first, so the initialisation a second later finds no open call to reset.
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
    // The request is remembered, not dropped, when the line is busy: TryCall picks it up at the
    // first check that allows a call.
    callPending = true;
    CheckCanCall();
}

void TTolvernDoor::CheckCanCall() {
    // All must hold: mail not held, no call in progress, modem ready, and either quick dial or a
    // finished pause. The server is told the result at every check, changed or not; only the trace
    // is limited to changes.
    bool now =
        !line.holdAllMail && call.direction == CallNone && IsModemReady() && (line.quickDial || callTimerRun);
    if (!canCallKnown || now != canCall) Trace("TTolvernDoor::CheckCanCall() canCall=%d", now);
    canCall = now;
    canCallKnown = true;
    Tell(canCall ? kazlink::CmdCanCall : kazlink::CmdCannotCall);
    if (canCall) TryCall();
}

void TTolvernDoor::TryCall() {
    Trace("TTolvernDoor::TryCall() bCanCall=%d bCallPending=%d", canCall, callPending);
    if (!canCall || !callPending) return;
    // Cleared before the server is asked, so a missing or unreadable address is not requested
    // again until the server posts another pending call.
    callPending = false;
    std::string reply;
    if (!Request(kazlink::RequestCallAddress, reply)) {
        Trace("TTolvernDoor::TryCall() hData==0 !!!");
        return;
    }
    kazlink::TCallAddressReply to;
    if (!kazlink::ParseCallAddressReply(reply.c_str(), to)) {
        BadReply(kazlink::RequestCallAddress);
        return;
    }
    ModemDialCall(to.address, to.phone, to.dial);
}

void TTolvernDoor::ModemDialCall(const std::string& address, const std::string& phone,
                                 const std::string& dial) {
    StartCallOut(address);
    std::string listed;
    int prefix2 = 0;
    bool found = NodelistLine(address, listed);
    if (found) {
        // ParseLine takes a writable, zero-terminated buffer, so the line is copied and the zero
        // added by hand.
        std::vector<char> text(listed.begin(), listed.end());
        text.push_back(0);
        TNodelistLine fields;
        fields.ParseLine(text.data(), 0, 0);
        // The second prefix stays 0 when the node is unlisted, has no flags, or the line sets no
        // filter.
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
    // A lookup function, when set, replaces the nodelist entirely; its failure is final and the
    // configured nodelist is not tried.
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
    // The running call is kept as it is. Its direction, address and limit are not touched by a
    // second start.
    if (call.direction != CallNone) {
        log.Printf(*log.errorLevel, "TTolvernDoor::StartCallIn() A");
        return;
    }
    Tell(kazlink::CmdStartCallIn);
    call.direction = CallIn;
    call.address.clear();
    InitCall();
}

void TTolvernDoor::StartCallOut(const std::string& address) {
    if (call.direction != CallNone) {
        log.Printf(*log.errorLevel, "TTolvernDoor::StartCallOut() A");
        return;
    }
    Tell(kazlink::CmdStartCallOut);
    call.direction = CallOut;
    call.address = address;
    InitCall();
}

void TTolvernDoor::InitCall() {
    call.wrongPassword = false;
    call.mailTo.clear();
    if (profiles && profiles->line) ReadDebugSwitches(profiles->line->GetProfilePath());
    if (profiles) ReadOptions();
    // Worked out after the options are read again, so a changed limit applies to this call. A
    // limit of 0 or less falls back to 3600 / 60 = 60 minutes, which adds 3600000 to the tick
    // count.
    const long minutes = line.sessionLimit > 0 ? line.sessionLimit : long(Seconds(TWait::SessionLimit) / 60);
    call.limit = Now() + uint64_t(minutes) * 60000;
    call.connectSpeed = 0;
    callDeadline = 0;
    callTimeout = 0;
    if (protocols) protocols->InitCall();
    ClearAllInfoLines();
}

void TTolvernDoor::CallCompleted(int code) {
    // Several paths may try to end the same call; only the first has any effect, so the server
    // gets one completion for each call.
    if (call.direction == CallNone) return;
    call.limit = 0;
    if (sessionActive) MailSessionCompleted(code);
    // The direction is needed here and so is cleared only further down. An outgoing call is
    // followed by the line's own pause, an answered one by 5 seconds, and until that timer runs
    // out CheckCanCall refuses unless the line has quick dial.
    long pause = call.direction == CallOut ? line.dialPause : long(Seconds(TWait::AfterAnswered));
    ArmCallTimer(uint64_t(pause) * 1000);
    callTimerRun = false;
    call.direction = CallNone;
    Tell(kazlink::CmdCallCompleted, code);
}

} // namespace kazdoor
