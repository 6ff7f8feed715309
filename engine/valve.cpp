// The valve of one line. Everything runs in the server's one thread, from the engine's DDE callbacks
// and its checkup timer, so the pending entry needs no lock: it is bound by the can-call check and
// let go at the end of the call, or at once when the line cannot be given an address to dial.
#include "engine/valve.h"

#include "engine/outbound.h"
#include "engine/trace.h"
#include "util/addrlist.h"

#include <cstring>

TKazorinValve::TKazorinValve(TKazorinEngine& engine, char letter, TOutbound* queue)
    : TLineValve(engine, letter), queue(queue) {
    ShowCurrentState();
}

TKazorinValve::~TKazorinValve() {
    // An entry still bound when the engine goes must not stay counted in use.
    if (pending) {
        pending->SetOutboundLine(nullptr);
        pending = nullptr;
    }
}

void TKazorinValve::ShowCurrentState() {
    char text[200];
    switch (GetState()) {
    case PortClosed:
        snprintf(text, sizeof text, "Port closed");
        break;
    case PortOpen:
        if (mailEvent.empty())
            snprintf(text, sizeof text, "Port open, no event active");
        else
            snprintf(text, sizeof text, "Port open, event %s", mailEvent.c_str());
        break;
    default:
        snprintf(text, sizeof text, "Inactive");
    }
    infoText = text;
    if (GetLockCount()) infoText += "  <lock " + std::to_string(GetLockCount()) + ">";
}

void TKazorinValve::ClearCallData() {
    mayCall = 0;
}

int TKazorinValve::Command(kazlink::TCommand command, const char* argument) {
    using namespace kazlink;
    switch (command) {
    case CmdCanCall:
        mayCall = 1;
        return 1;
    case CmdCannotCall:
        mayCall = 0;
        return 1;
    case CmdStartCallIn:
        incoming = 1;
        ClearCallData();
        return 1;
    case CmdStartCallOut:
        if (pending) pending->StartDialing();
        incoming = 0;
        ClearCallData();
        return 1;
    case CmdCallCompleted:
        CallCompleted(int(Number(argument)));
        return 1;
    case CmdMailSessionCompleted:
        MailSessionCompleted(int(Number(argument)));
        return 1;
    case CmdKeepSession:
    case CmdStartSend3:
        return 0;
    default:
        return 1;
    }
}

int TKazorinValve::Request(const std::string& name, const std::string&, std::string& reply) {
    if (name == "GetCallAddress") {
        if (!pending) return 0;
        if (!pending->Phone[0] || !pending->DialString[0]) {
            // The door cannot dial without all three parts: the entry goes back to the queue.
            engine.GetLog().Printf(1, "No address to call for node %s", pending->AddressText.GetString());
            CallNotPending();
            return 0;
        }
        reply =
            kazlink::CallAddressReply(pending->AddressText.GetString(), pending->Phone, pending->DialString);
        return 1;
    }
    if (name == "MailOnlyEventRemaining") {
        reply = "999";
        return 1;
    }
    return 0;
}

void TKazorinValve::CallNotPending() {
    if (!pending) return;
    pending->SetOutboundLine(nullptr);
    pending = nullptr;
    PostAdvise(kazlink::PostCallNotPending);
}

void TKazorinValve::CallCompleted(int code) {
    if (!pending) return;
    TQueueMailEvent* event = pending->Event;
    pending->CallCompleted(code);
    CallNotPending();
    if (event && queue) queue->CheckDialLimits(*event);
}

void TKazorinValve::MailSessionCompleted(int code) {
    if (queue) queue->NoteSessionCompleted(code == SessionSuccess);
    engine.MoveToInbound();
    engine.GetMarrokStarter().StartTosser(TKazorinEngine::TosserDelaySeconds);
}

int TKazorinValve::CheckCanCall(TQueueAddress& entry) {
    TLogWrite& log = engine.GetLog();
    int traced = GetInoutSwitches().MakeCalls.enabled;
    const char* address = entry.AddressText.GetString();
    if (pending || !mayCall) return 0;
    if (entry.IpFlag) return 0;
    TZazLineTags nodeLines(entry.NodeOptions.OutLines);
    if (!nodeLines.IsLine(GetLetter())) {
        if (traced)
            log.Printf("CheckCanCall() Node: line=%s  address=%s  lines=%s", GetTag(), address,
                       nodeLines.GetTags());
        return 0;
    }
    if (!TNodelistFlagsFilter(lineFlags.c_str()).MatchFlags(entry.NodelistFlags)) return 0;
    // A node that cannot be dialled is held once; holding toggles, so a held node stays held.
    auto hold = [&entry]() {
        if (!(entry.Forced & TQueAttr::Hold)) entry.ForceHold();
    };
    if (!entry.Phone[0]) {
        log.Printf(0, "No phone number for node %s, node placed on hold", address);
        hold();
        return 1;
    }
    if (entry.BadPhone) {
        log.Printf(0, "Bad phone number %s for node %s, node placed on hold", entry.Phone, address);
        hold();
        return 1;
    }
    if (!entry.DialString[0]) {
        log.Printf(0, "No phone translation (%s) for node %s, node placed on hold", entry.Phone, address);
        hold();
        return 1;
    }
    if (traced)
        log.Printf("CheckCanCall OK: line=%s address=%s nlFlags='%s'", GetTag(), address,
                   entry.NodelistFlags);
    pending = &entry;
    entry.SetOutboundLine(this);
    PostAdvise(kazlink::PostCallPending);
    return 1;
}
