// The engine as the DDE server of the topic "Vesk": conversations bound to lines by their advise
// item, the tosser's loop on "Marrok", and every execute, request and poke handed to the line's
// valve. The contract itself is written out in linklink.cpp.
#include "engine/engine.h"

#include "engine/trace.h"

#include <cstring>
#include <utility>

namespace {

std::string ItemText(uint32_t inst, const HSZ__* item, unsigned chars) {
    std::string buf(chars + 1, '\0');
    if (!item) return std::string();
    DdeQueryString(inst, item, buf.data(), chars + 1, CP_WINANSI);
    return std::string(buf.c_str());
}

// The reply's text with its NUL, handed to the DDE layer, which owns it from then on.
HDDEDATA TextData(const HSZ__* item, unsigned format, const std::string& text) {
    TDdeCreateData data;
    return data.Initialize(const_cast<char*>(text.c_str()), text.size() + 1, 0, item, format, 0);
}

} // namespace

int TKazorinEngine::PostAdvise(int kind, const HSZ__* item) {
    pendingAdvise = int16_t(kind);
    return DdePostAdvise(instId, topic, item) ? 1 : 0;
}

TLineValve* TKazorinEngine::FindLine(const HCONV__* conv) {
    if (!conv) return nullptr;
    for (auto& v : valves)
        if (v->state != TLineValve::Inactive && v->conversation == conv) return v.get();
    return nullptr;
}

int TKazorinEngine::XConnect(tagCONVCONTEXT* context, int sameInstance) {
    if (!site.IsApplicationStarted() || shuttingDown) return 0;
    return TDdeServer::XConnect(context, sameInstance);
}

void TKazorinEngine::XConnectConfirm(const HCONV__* conv, int sameInstance) {
    if (shuttingDown) return;
    TDdeServer::XConnectConfirm(conv, sameInstance);
}

int TKazorinEngine::XAdvStart(unsigned, const HCONV__* conv, const HSZ__* item) {
    std::string name = ItemText(instId, item, kazlink::AdvItemChars);
    if (name != kazlink::TosserItem) {
        if (TLineValve* v = FindLine(name.c_str(), 1)) {
            // A line that comes back before its old conversation was seen to end gives up first
            // whatever it held there.
            if (v->call != TLineCall::Idle) {
                v->conversation = nullptr;
                v->state = TLineValve::Inactive;
                LineLost(*v);
            }
            v->conversation = conv;
            v->item = TDdeString(item);
            v->state = TLineValve::PortClosed;
            v->Redraw();
            ZazSemLineAction(v);
            NoteLine(*v, NoteActive);
        }
    } else if (!tosserConv) {
        tosserConv = conv;
        tosserItem = TDdeString(item);
        log.Printf("Marrok connected");
    }
    return 1;
}

void TKazorinEngine::XAdvStop(unsigned, const HCONV__*, const HSZ__*) {}

HDDEDATA TKazorinEngine::XAdvReq(unsigned format, const HCONV__* conv, const HSZ__* item, unsigned) {
    if (conv && conv == tosserConv) return TextData(item, format, kazlink::AdviseText(kazlink::PostExit));
    if (TLineValve* v = FindLine(conv)) {
        std::string arg = v->AdviseArgument(pendingAdvise);
        return TextData(item, format, kazlink::AdviseText(pendingAdvise, arg.c_str()));
    }
    return nullptr;
}

void TKazorinEngine::LineLost(TLineValve& v) {
    const TLineCall was = v.call;
    if (v.IsInCall()) log.Printf(1, "Line %s gone during a call: completed as failed", v.GetTag());
    if (v.IsInSession() && v.Move(TLineEvent::EndSession)) v.Command(kazlink::CmdMailSessionCompleted, "3");
    if (v.IsInCall() && v.Move(TLineEvent::EndCall)) v.Command(kazlink::CmdCallCompleted, "3");
    if (v.Move(TLineEvent::Lost)) v.ReleaseLine();
    if (was == TLineCall::Offered)
        log.Printf(0, "Line %s gone: its pending call goes back to the queue", v.GetTag());
}

void TKazorinEngine::XDisconnect(const HCONV__* conv, int sameInstance) {
    if (conv && conv == tosserConv) {
        tosserConv = nullptr;
        tosserItem.FreeStringHandle();
        log.Printf("Marrok disconnected");
    } else if (TLineValve* v = FindLine(conv)) {
        // Gone first, so that the completion posts nothing to a conversation that has ended.
        v->conversation = nullptr;
        v->item.FreeStringHandle();
        v->state = TLineValve::Inactive;
        LineLost(*v);
        if (Traced(GetInoutSwitches().KazorinValve)) log.Printf("Line %s inactive", v->GetTag());
        v->Redraw();
        NoteLine(*v, NoteInactive);
        ZazSemLineAction(v);
    }
    TDdeServer::XDisconnect(conv, sameInstance);
}

int TKazorinEngine::DispatchExecute(const HCONV__* conv, char* name, char* argument) {
    using namespace kazlink;
    const int ack = int(DDE_FACK);
    TLineValve* v = FindLine(conv);
    if (!v) {
        if (name && strcmp(name, CommandName(CmdExternalClosed)) == 0) {
            TLineValve* line = argument && *argument ? FindLine(argument, 0) : nullptr;
            if (!line) {
                log.Printf(1, "ExternalClosed: bad DDE command syntax");
                return 0;
            }
            // No line program to hand it to: it would reach the next program started on the line.
            if (line->GetState() == TLineValve::Inactive) {
                log.Printf(1, "ExternalClosed: no line program runs on line %s", line->GetTag());
                return 0;
            }
            if (Traced(GetInoutSwitches().KazorinValve))
                log.Printf("External application closed: line %s", line->GetTag());
            line->Command(CmdExternalClosed, nullptr);
            line->PostAdvise(PostExternalClosed);
            return ack;
        }
        return frameExecute ? frameExecute(name ? name : "", argument ? argument : "") : 0;
    }
    TCommand command = FindCommand(name);
    if (Traced(GetInoutSwitches().VeskDde))
        log.Printf("Vesk: line=%s execute %s", v->GetTag(), name ? name : "");
    switch (command) {
    case CmdUnknown:
        log.Printf(1, "XExecute %s", name ? name : "");
        return 0;
    case CmdCanOpenPort:
        return v->lockCount == 0 && v->Command(command, nullptr) ? ack : 0;
    case CmdKeepSession:
    case CmdStartSend3:
        return v->Command(command, nullptr) ? ack : 0;
    case CmdTolvernReady:
        v->ready = 1;
        v->Command(command, nullptr);
        ZazSemLineAction(v);
        SetMailEvents();
        return ack;
    case CmdPortOpened:
    case CmdPortClosed:
        if (Traced(GetInoutSwitches().KazorinValve))
            log.Printf(command == CmdPortOpened ? "Port %s opened" : "Port %s closed", v->GetTag());
        v->state = command == CmdPortOpened ? TLineValve::PortOpen : TLineValve::PortClosed;
        v->Command(command, nullptr);
        v->Redraw();
        ZazSemLineAction(v);
        NoteLine(*v, command == CmdPortOpened ? NoteOpened : NoteClosed);
        return ack;
    case CmdExternalClosed:
        if (Traced(GetInoutSwitches().KazorinValve))
            log.Printf("External application closed: line %s", v->GetTag());
        v->Command(command, nullptr);
        v->PostAdvise(PostExternalClosed);
        return ack;
    case CmdCanCall:
    case CmdCannotCall:
    case CmdStartCallIn:
    case CmdStartCallOut:
    case CmdStartMailSession:
    case CmdCallCompleted:
    case CmdMailSessionCompleted: {
        // The move first: a command that does not fit the line's call is refused, not half done.
        static const std::pair<TCommand, TLineEvent> moves[] = {
            {CmdCanCall, TLineEvent::CanCall},
            {CmdCannotCall, TLineEvent::CannotCall},
            {CmdStartCallIn, TLineEvent::StartCallIn},
            {CmdStartCallOut, TLineEvent::StartCallOut},
            {CmdStartMailSession, TLineEvent::StartSession},
            {CmdCallCompleted, TLineEvent::EndCall},
            {CmdMailSessionCompleted, TLineEvent::EndSession},
        };
        for (const auto& [c, event] : moves)
            if (c == command && !v->Move(event)) return 0;
        v->Command(command, argument);
        return ack;
    }
    case CmdNotifyFileSent:
    case CmdNotifyFileReceived:
        v->Command(command, argument);
        return ack;
    default:
        v->Command(command, nullptr);
        return ack;
    }
}

int TKazorinEngine::XPoke(unsigned, const HCONV__* conv, const HSZ__* item, const HDDEDATA__* data) {
    TLineValve* v = FindLine(conv);
    if (!v) return 0;
    std::string name = ItemText(instId, item, kazlink::PokeItemChars);
    TDdeXDataString text(data);
    text.Disown();
    // The system information carries the session password: only its name and size are traced.
    if (Traced(GetInoutSwitches().VeskDde))
        log.Printf("Vesk: line=%s poke %s (%u bytes)", v->GetTag(), name.c_str(),
                   unsigned(strlen(text.GetText())));
    if (!kazlink::IsPokeItem(name)) {
        log.Printf(1, "XPoke() line=%s item=%s", v->GetTag(), name.c_str());
        return 0;
    }
    return v->Poke(name, text.GetText()) ? int(DDE_FACK) : 0;
}

HDDEDATA TKazorinEngine::XRequest(unsigned format, const HCONV__* conv, const HSZ__* item) {
    TLineValve* v = FindLine(conv);
    std::string text = ItemText(instId, item, kazlink::RequestItemChars);
    if (!v) {
        if (Traced(GetInoutSwitches().VeskDde)) log.Printf("Vesk: XRequest: %s", text.c_str());
        return nullptr;
    }
    if (text.empty()) {
        log.Printf(1, "XRequest(%s) ?", v->GetTag());
        return nullptr;
    }
    std::string name, argument;
    kazlink::SplitRequest(text.c_str(), name, argument);
    if (!kazlink::IsRequestName(name)) {
        log.Printf(1, "XRequest() line=%s item=%s", v->GetTag(), text.c_str());
        return nullptr;
    }
    if (Traced(GetInoutSwitches().VeskDde)) log.Printf("Vesk: line=%s request %s", v->GetTag(), name.c_str());
    if (name == kazlink::RequestQueryFile) {
        kazlink::TQueryFile query;
        if (!kazlink::ParseQueryFile(argument.c_str(), query)) return nullptr;
    }
    std::string reply;
    if (!v->Request(name, argument, reply)) return nullptr;
    return TextData(item, format, reply);
}
