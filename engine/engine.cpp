// The engine's life cycle: start and stop, the checkup timer with the outbound rescan semaphore,
// the pending line and nodelist work run one step at a time from timer ticks, and the shutdown.
#include "engine/engine.h"

#include "app/abort.h"
#include "app/infowin.h"
#include "app/toolbar.h"
#include "engine/mailevent.h"
#include "engine/trace.h"
#include "platform/clock.h"
#include "prof/statefiles.h"

#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

// ---- the line's call

namespace {

// Runs the server engine from start to shutdown and keeps each line's call state by a table of
// allowed moves. Slow work is not done where it is asked for: callers set flags (lineActions,
// nodelistRequest, rescanRequest), and timer callbacks pick them up later. DoZazSemFound takes the
// line and nodelist work, while the checkup offers pending calls and asks the frame for rescans.
// Waits pump messages and DDE, so handlers can re-enter the engine in the middle of a wait; the
// flags waiting and shuttingDown govern what such a nested call may do. StartEngine has to run its
// queue steps before the events and the checkup timer start.
struct TCallMove {
    TLineCall from;
    TLineEvent event;
    TLineCall to;
};

using C = TLineCall;
using E = TLineEvent;
// Every allowed move. "CannotCall" arrives whenever the line re-checks, also during its calls; a
// "CallCompleted" without a call still clears the busy flags; a lost line ends anything.
constexpr TCallMove kCallMoves[] = {
    {C::Idle, E::CanCall, C::MayCall},
    {C::Idle, E::CannotCall, C::Idle},
    {C::Idle, E::Withdraw, C::Idle},
    {C::Idle, E::StartCallIn, C::CallIn},
    {C::Idle, E::StartCallOut, C::CallOut},
    {C::Idle, E::EndCall, C::Idle},
    {C::MayCall, E::CanCall, C::MayCall},
    {C::MayCall, E::CannotCall, C::Idle},
    {C::MayCall, E::Offer, C::Offered},
    {C::MayCall, E::Withdraw, C::MayCall},
    {C::MayCall, E::StartCallIn, C::CallIn},
    {C::MayCall, E::StartCallOut, C::CallOut},
    {C::MayCall, E::EndCall, C::Idle},
    // An offered entry stays bound until the line dials it or gives it back.
    {C::Offered, E::CanCall, C::Offered},
    {C::Offered, E::CannotCall, C::Offered},
    {C::Offered, E::Withdraw, C::MayCall},
    {C::Offered, E::StartCallIn, C::CallIn},
    {C::Offered, E::StartCallOut, C::CallOut},
    {C::Offered, E::EndCall, C::Idle},
    {C::CallIn, E::CannotCall, C::CallIn},
    {C::CallIn, E::Withdraw, C::CallIn},
    {C::CallIn, E::StartSession, C::SessionIn},
    {C::CallIn, E::EndCall, C::Idle},
    {C::CallOut, E::CannotCall, C::CallOut},
    {C::CallOut, E::Withdraw, C::CallOut},
    {C::CallOut, E::StartSession, C::SessionOut},
    {C::CallOut, E::EndCall, C::Idle},
    {C::SessionIn, E::CannotCall, C::SessionIn},
    {C::SessionIn, E::EndSession, C::CallIn},
    {C::SessionIn, E::EndCall, C::Idle},
    {C::SessionOut, E::CannotCall, C::SessionOut},
    {C::SessionOut, E::EndSession, C::CallOut},
    {C::SessionOut, E::EndCall, C::Idle},
};

} // namespace

const char* LineCallName(TLineCall call) {
    // The names stand in the order of TLineCall, so a new state needs its name at the same
    // position.
    static const char* const names[] = {"idle",        "may call",         "call offered",  "answered call",
                                        "placed call", "answered session", "placed session"};
    // A negative value turns into a huge index here, so the one upper bound check covers both ends
    // and yields "?".
    const auto i = size_t(call);
    return i < std::size(names) ? names[i] : "?";
}

const char* LineEventName(TLineEvent event) {
    // Indexed by TLineEvent, in the same order as the enum; the wording partly follows the
    // commands a line sends, so StartSession prints as "StartMailSession".
    static const char* const names[] = {"CanCall",          "CannotCall",           "offer",
                                        "withdraw",         "StartCallIn",          "StartCallOut",
                                        "StartMailSession", "MailSessionCompleted", "CallCompleted",
                                        "line lost"};
    const auto i = size_t(event);
    return i < std::size(names) ? names[i] : "?";
}

// A linear search for the one row with this state and event. An answered call goes CallIn,
// StartSession to SessionIn, EndSession back to CallIn, EndCall to Idle; EndCall during the
// session goes straight to Idle. When no row fits, the result is false and "to" is left as it was.
bool LineCallMove(TLineCall from, TLineEvent event, TLineCall& to) {
    // Lost has no rows in the table, so it must be handled before the search; it leads to Idle
    // from every state.
    if (event == TLineEvent::Lost) {
        to = TLineCall::Idle;
        return true;
    }
    for (const TCallMove& m : kCallMoves)
        if (m.from == from && m.event == event) {
            to = m.to;
            return true;
        }
    return false;
}

bool TLineValve::Move(TLineEvent event) {
    // Has no value until LineCallMove succeeds, so it may be read only after the check below.
    TLineCall to;
    if (!LineCallMove(call, event, to)) {
        engine.GetLog().Printf(1, "Line %s: %s refused in state %s", GetTag(), LineEventName(event),
                               LineCallName(call));
        return false;
    }
    call = to;
    return true;
}

// ---- TLineValve

TLineValve::TLineValve(TKazorinEngine& engine, char letter) : engine(engine) {
    tag[0] = letter;
    tag[1] = 0;
}

TLineValve::~TLineValve() = default;

int TLineValve::Command(kazlink::TCommand command, const char*) {
    // Without a session side the line may open its port, and nothing else is refused.
    return command == kazlink::CmdKeepSession || command == kazlink::CmdStartSend3 ? 0 : 1;
}

int TLineValve::Request(const std::string&, const std::string&, std::string&) {
    return 0;
}

int TLineValve::Poke(const std::string&, const char*) {
    return 1;
}

std::string TLineValve::AdviseArgument(int kind) {
    // An empty argument is the answer for other kinds and for a line without a mail event.
    if (kind != kazlink::PostBehaviour || mailEvent.empty()) return std::string();
    // The line loads a behaviour by this tag: the event's behaviour, which need not bear its name.
    if (TMailEvents* events = engine.GetMailEvents())
        if (auto* event = dynamic_cast<TMailEvent*>(events->FindEvent(mailEvent.c_str())))
            return event->GetOptions().EventBehave;
    // Reached when there is no event list, the tag is not found, or the event found is not a mail
    // event; the tag itself then serves as the behaviour.
    return mailEvent;
}

int TLineValve::TakeCall(TQueueAddress*) {
    return 0;
}

void TLineValve::SetMailEvent(const std::string& tag) {
    // A line is told again only what changed, unless it just said it is ready.
    if (tag == mailEvent && !ready) return;
    // One "ready" forces one advise: with ready set, an unchanged tag is sent once more and the
    // next identical call returns early.
    ready = 0;
    // Stored before the advise because AdviseArgument reads mailEvent. An inactive line keeps the
    // tag but is told nothing now.
    mailEvent = tag;
    if (state != Inactive) PostAdvise(kazlink::PostBehaviour);
}

int TLineValve::PostAdvise(int kind) {
    // Without an active line and an item handle there is nothing to address, so the caller gets 0.
    // The messages below are logged only once the engine has accepted the advise.
    if (state == Inactive || !item.GetHandle()) return 0;
    if (!engine.PostAdvise(kind, item)) return 0;
    if (kind == kazlink::PostOpenLine) engine.GetLog().Printf("Opening port %s", GetTag());
    if (kind == kazlink::PostCloseLine) engine.GetLog().Printf("Closing port %s", GetTag());
    if (kind == kazlink::PostExit) engine.GetLog().Printf("Closing line %s", GetTag());
    return 1;
}

// ---- TKazorinEngine

TKazorinEngine::TKazorinEngine(TLogWrite& log, TEngineSite& site, TEngineQueue* queue, const char* serverName)
    : TLogOwner(log), TDdeServer(serverName, kazlink::Topic), TTimerCallback(), site(site), queue(queue),
      nextActionTimer(*this, 1.0f), checkupTimer(*this, 1.0f) {
    // The default makes plain base valves, so a factory exists even if SetValveFactory is never
    // called.
    valveFactory = [](TKazorinEngine& e, char letter) { return std::make_unique<TLineValve>(e, letter); };
    marrok = std::make_unique<TMarrokStarter>(*this);
    ZazSemInit();
    SetProgramLog(log); // refused executes and peers show in vesk.log
}

TKazorinEngine::~TKazorinEngine() {
    // Lines go before events, because a valve looks up its mail event through the engine's event
    // list. Both go here, while the engine's other members still exist.
    DestroyLines();
    DestroyEvents();
}

void TKazorinEngine::Initialize() {
    ReadInoutSwitches();
    std::string inbound = site.InboundDirectory();
    restartDir = InboundRestartDirectory(inbound.c_str());
}

void TKazorinEngine::StartEngine() {
    // The admission is a local object and so lasts until the method returns. If it is refused,
    // nothing is started and the frame is asked to close.
    TAbortButtonProcess admitted(site.GetAbortButton());
    if (!admitted.CanStartProcess()) {
        site.PostFrameClose();
        return;
    }
    if (queue) {
        // The order matters: the busy flags are meaningful for IsNodeBusy only after
        // PrepareOutbound, and the saved state is loaded before the rescan below.
        queue->PrepareOutbound();
        queue->LoadState();
        // Work the tosser left for a node that a killed server's session held waits no longer.
        marrok->StartForFree([this](const TAddress& a) { return !queue->IsNodeBusy(a); });
    }
    RescanOutboundQueue();
    log.Printf(*log.normalLevel, "Starting mail events"); // milestones: normal lines, not errors
    site.GetAbortButton().Pump();
    StartEvents();
    // Startup ends here if no work is pending, otherwise when SetZazSemFound finds none left.
    // Until then ShutdownKazorin returns without doing anything.
    CheckNextAction();
    checkupTimer.SetTimeoutSec(1);
}

void TKazorinEngine::StopEngine() {
    TAbortButtonProcess admitted(site.GetAbortButton());
    // A refusal is only logged; stopping goes on, so the queue state is saved either way.
    if (!admitted.CanStartProcess()) log.Printf(1, "TKazorinEngine::StopEngine() A");
    memset(lineActions, 0, sizeof lineActions);
    if (queue) queue->SaveState();
    StopEvents();
}

// Returns 0 in every case; the program ends through the quit that ShutdownKazorin posts.
int TKazorinEngine::ZazCanClose() {
    ShutdownKazorin();
    return 0;
}

void TKazorinEngine::ShutdownKazorin() {
    if (startingUp) return;
    // A second call, which can arrive through the messages pumped in the wait below, posts the
    // quit at once and does not start a second wait.
    if (shuttingDown) {
        site.PostQuit(1);
        return;
    }
    shuttingDown = 1;
    log.Printf(*log.normalLevel, "Kazorin shutdown");
    memset(lineActions, 0, sizeof lineActions);
    ShutdownLines();
    if (tosserConv && tosserItem.GetHandle() && DdePostAdvise(instId, topic, tosserItem)) {
        log.Printf(0, "Closing Marrok");
        uint64_t deadline = GetTickCount() + WaitMs;
        // The tosser's leaving shows only in tosserConv, which can change while WaitStep
        // dispatches DDE. With WaitMs 30000 and StepMs 100 this is at most about 300 rounds, and
        // then the shutdown goes on regardless.
        while (tosserConv && GetTickCount() < deadline) {
            site.GetAbortButton().Pump();
            WaitStep();
        }
    }
    log.Printf(*log.normalLevel, "Shutdown completed");
    site.PostQuit(1);
}

int TKazorinEngine::IsAnyModuleActive() {
    // The conditional binds more loosely than ||, so this yields 1 when either a line or the
    // tosser is active.
    return IsAnyLineActive() || tosserConv ? 1 : 0;
}

void TKazorinEngine::CmNodelistUpdate() {
    // Only notes the request. If a line wait is running, SetZazSemFound returns at once, but the
    // flag stays and the running DoZazSemFound finds it at its end.
    nodelistRequest = 1;
    SetZazSemFound();
}

void TKazorinEngine::RescanOutboundQueue() {
    // Cleared before the scan, so a request made while it runs is kept for another one.
    rescanRequest = 0;
    if (queue) queue->Rescan();
}

void TKazorinEngine::RequestRescan() {
    if (!rescanRequest)
        log.Printf(*log.normalLevel, "Outbound rescan waits until the running operation has ended");
    rescanRequest = 1;
}

void TKazorinEngine::CheckPendingCalls() {
    if (!queue) return;
    for (TQueueAddress* entry = queue->NextPendingCall(nullptr); entry;
         entry = queue->NextPendingCall(entry)) {
        // Valves are asked in order and the first to take the entry ends the search. The entry is
        // also the cursor for NextPendingCall, so it must still be valid after TakeCall.
        for (auto& v : valves)
            if (v->TakeCall(entry)) {
                if (Traced(GetInoutSwitches().MakeCalls))
                    log.Printf("   address=%s  line=%s  Call pending OK!", queue->EntryName(entry),
                               v->GetTag());
                break;
            }
    }
}

void TKazorinEngine::SetNextAction(TAction action, unsigned long seconds) {
    // There is one slot and one timer: a new action replaces the one still waiting, together with
    // its delay.
    nextAction = action;
    nextActionTimer.SetTimeoutSec(seconds);
    if (Traced(GetInoutSwitches().AutoOpen))
        log.Printf("TKazorinEngine::SetNextAction action=%d seconds=%ld", int(action), long(seconds));
}

void TKazorinEngine::CheckNextAction() {
    if (nextAction != ActionNone) {
        if (Traced(GetInoutSwitches().AutoOpen)) log.Printf("TKazorinEngine::CheckNextAction() Z");
        return;
    }
    SetZazSemFound();
    if (!workPending) startingUp = 0;
}

void TKazorinEngine::NextActionTimeout() {
    if (Traced(GetInoutSwitches().AutoOpen)) log.Printf("TKazorinEngine::NextActionTimeout()");
    TAction action = nextAction;
    // Must be cleared before CheckNextAction, which returns early while an action is set and would
    // leave pending work unstarted.
    nextAction = ActionNone;
    if (action == ActionExit) site.PostFrameCommand(CmExit);
    CheckNextAction();
}

void TKazorinEngine::CheckupTimeout() {
    CheckPendingCalls();
    uint64_t now = GetTickCount();
    // Calls are checked on every tick, the semaphore only every SemaphoreMs. After a check at
    // 10000 the next is due at 13000, so ticks at 11000 and 12000 skip it; the initial 0 makes the
    // first tick check.
    if (now >= nextSemaphoreCheck) {
        std::string sem = site.SemOutbound();
        if (!sem.empty()) {
            // With an error code, exists and remove report failure through it and do not throw out
            // of the timer callback.
            std::error_code ec;
            if (std::filesystem::exists(sem, ec)) {
                // Only a path that names its folder is removed: a bare name depends on where we run.
                std::filesystem::path p(sem);
                // "out/scan.sem" has both parts and is removed; "scan.sem" has no parent path and
                // "out/" no file name, so neither is.
                if (p.has_parent_path() && p.has_filename()) std::filesystem::remove(p, ec);
                log.Printf(0, "Outbound scan initiated by semaphore: %s", sem.c_str());
                rescanRequest = 1;
            }
        }
        // The flag is not cleared here but in RescanOutboundQueue, so the command is posted again
        // at each check until a rescan has run.
        if (rescanRequest) site.PostFrameCommand(CmRescanOutbound);
        nextSemaphoreCheck = now + SemaphoreMs;
    }
    checkupTimer.ResetTimeoutIn();
}

void TKazorinEngine::TimerNotifyNow() {
    // A notification that comes after the work was already taken finds workPending 0 and does
    // nothing.
    if (workPending) DoZazSemFound();
}

void TKazorinEngine::TimerNotifyTimeout(TTimerClient* client) {
    if (client == &nextActionTimer)
        NextActionTimeout();
    else if (client == &checkupTimer)
        CheckupTimeout();
    else
        log.Printf(1, "TKazorinEngine::TimerNotifyTimeout() Z");
}

int TKazorinEngine::Traced(const TLogLevel& level) const {
    return level.enabled || traceForced;
}

// ---- pending work

void TKazorinEngine::ZazSemInit() {
    nodelistRequest = 0;
    memset(lineActions, 0, sizeof lineActions);
    workPending = 0;
    waiting = 0;
}

void TKazorinEngine::SetZazSemFound() {
    // During a line wait DoZazSemFound is still on the stack and calls this again itself when it
    // has finished.
    if (waiting) return;
    int any = nodelistRequest;
    for (int16_t a : lineActions)
        if (a) any = 1;
    if (any) workPending = 1;
    if (workPending)
        nextActionTimer.TimerNotifyNow();
    else
        startingUp = 0;
}

// Does one round of pending work, lines before the nodelist. With action 3 for line B and a
// nodelist request, the first round opens B, SetZazSemFound then sees the request, the second
// round updates the nodelist, and the last check finds nothing and ends startup.
void TKazorinEngine::DoZazSemFound() {
    if (!workPending) return;
    // True when a wait further up the stack pumped the message that led here. workPending stays
    // set, and another notification is asked for.
    if (waiting) {
        nextActionTimer.TimerNotifyNow();
        return;
    }
    TAbortButtonProcess admitted(site.GetAbortButton());
    if (!admitted.CanStartProcess()) {
        nextActionTimer.TimerNotifyNow();
        return;
    }
    workPending = 0;
    int done = 0;
    TAbortButton& button = site.GetAbortButton();
    for (int i = 0; i < 26; ++i) {
        if (!lineActions[i]) continue;
        done = 1;
        char tag[2] = {char('A' + i), 0};
        // Creates the valve if the line has none yet; if that fails, the action is dropped.
        TLineValve* v = FindLine(tag, 1);
        if (!v) {
            lineActions[i] = 0;
            continue;
        }
        waiting = 0;
        if (lineActions[i] == 3 && v->GetState() != TLineValve::PortOpen) {
            // Waits only if the open was accepted and the port is not open already.
            if (OpenZazLine(tag) && v->GetState() != TLineValve::PortOpen) waiting = 1;
        }
        uint64_t deadline = GetTickCount() + WaitMs;
        bool aborted = button.IsAbortedPump();
        // ZazSemLineAction ends the wait early by clearing waiting; otherwise it lasts until an
        // abort or 30 seconds.
        while (!aborted && waiting && GetTickCount() < deadline) {
            WaitStep();
            aborted = button.IsAbortedPump();
        }
        if (aborted) {
            // An abort drops the work of all lines, but a nodelist request survives and gets a
            // later round.
            memset(lineActions, 0, sizeof lineActions);
            waiting = 0;
            break;
        }
        // Cleared after a timeout as well, so a line that did not open in time is not tried again
        // by itself.
        lineActions[i] = 0;
        waiting = 0;
    }
    // Runs only in a round that found no line action.
    if (!done && nodelistRequest) {
        DoUpdateNodelist();
        done = 1;
    }
    if (done) SetZazSemFound();
}

void TKazorinEngine::DoUpdateNodelist() {
    // Cleared first, so a request made during the update gets a round of its own.
    nodelistRequest = 0;
    // The deinit advise must go out before the files are updated, and the init advise only after.
    PostAdvise(kazlink::PostDeinitNodelist, nullptr);
    site.UpdateNodelistFiles();
    PostAdvise(kazlink::PostInitNodelist, nullptr);
}

void TKazorinEngine::ZazSemLineAction(TLineValve* valve) {
    char c = valve ? valve->GetLetter() : 0;
    // A null valve gives the letter 0 and is ignored like any letter outside A to Z, which keeps
    // the index within 0 to 25; 'D' gives 3.
    if (c >= 'A' && c <= 'Z') {
        lineActions[c - 'A'] = 0;
        waiting = 0;
    }
}

// Handlers run in here can change lines, conversations and flags, so callers must test their
// condition again after each step.
void TKazorinEngine::WaitStep() {
    site.PumpMessages();
    kazplat::DdeDispatch(0);
    kazplat::SleepMs(StepMs);
}
