// Modem control: the modem's states, its script engine and its result lines.
//
// States (TModem::TState) and their time-outs (the main timer):
//   Closed, NotReady, Ready      -               nothing
//   Initialising, Uninitialising -               the script's own waits (^w: 5 s for OK)
//   Dialling                     dial time-out   NotifyConnectFail(2)
//   Answering                    answer time-out NotifyConnectFail(2)
//   Aborting, Disconnecting      -               the script's own waits, then DoInitialize
//   Connect, FaxConnect          -               the modem has left the port
// Every state change disarms the main timer and drops the script in progress.
//
// Scripts (TModem::TScriptState, the script timer): Running sends characters until the end or an
// escape that waits; Pausing (^p, 500 ms) then Running; WaitOk (^w) until "OK", failing after 5 s;
// Sent until the port has sent everything, then ScriptSuccess, failing after 10 s; Idle. The rows of
// kRows and kScriptRows hold these time-outs and what each does.
//
// Result lines are collected in a 300-byte buffer; a line that would not fit ends early, so a modem
// or a caller that never sends a carriage return cannot make it grow.
#include "comm/modem.h"

#include "util/langtrans.h"
#include "util/strings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

const char* const kStateTexts[] = {
    "** modem closed **",
    "Modem not ready",
    "Initializing modem",
    "Modem ready",
    "** dialing phone number **",
    "Answering phone call",
    "Aborting dial/answer",
    "Disconnecting",
    "Uninitialize",
    "** connect **",
    "** FAX connect **",
    "** modem state N **",
};

const char* const kStateNames[] = {"closed",         "not ready", "initialising", "ready",
                                   "dialling",       "answering", "aborting",     "disconnecting",
                                   "uninitialising", "connect",   "fax connect"};

bool Same(const char* text, const char* line) {
    return text && *text && strcasecmp(text, line) == 0;
}

bool Begins(const char* text, const char* line) {
    return text && *text && strncasecmp(text, line, strlen(text)) == 0;
}

} // namespace

const TModem::TRow TModem::kRows[11] = {
    {StateClosed, nullptr, nullptr, "nothing"},
    {StateNotReady, nullptr, nullptr, "nothing"},
    {StateInitialising, nullptr, nullptr, "the script's own waits"},
    {StateReady, nullptr, nullptr, "nothing"},
    {StateDialling, &TAnswerOptions::DialTimeout, &TModem::CallTimeout, "NotifyConnectFail(2)"},
    {StateAnswering, &TAnswerOptions::AnswerTimeout, &TModem::CallTimeout, "NotifyConnectFail(2)"},
    {StateAborting, nullptr, nullptr, "the script's own waits"},
    {StateDisconnecting, nullptr, nullptr, "the script's own waits"},
    {StateUninitialising, nullptr, nullptr, "the script's own waits"},
    {StateConnect, nullptr, nullptr, "nothing: the modem has left the port"},
    {StateFaxConnect, nullptr, nullptr, "nothing: the modem has left the port"},
};

const TModem::TScriptRow TModem::kScriptRows[5] = {
    {ScriptRunning, 0, nullptr, "nothing"},
    {ScriptPausing, PauseMs, &TModem::PauseEnd, "the script goes on"},
    {ScriptWaitOk, WaitOkMs, &TModem::OkTimeout, "ScriptFailure"},
    {ScriptSent, SentMs, &TModem::SentTimeout, "ScriptFailure"},
    {ScriptIdle, 0, nullptr, "nothing"},
};

unsigned TModem::CallSeconds(TState s) const {
    const TRow& r = Row(s);
    if (!r.seconds) return 0;
    int16_t v = answer.*r.seconds;
    return v > 0 ? unsigned(v) : DefaultCallSec;
}

TModem::TModem(TLogWrite& l, TModemResponseLog& rl, TCommInfoLine& i, TModemCallback& cb, TComm& c,
               TLineProfile& p, TLineOptions& line, TModemOptions& m, TAnswerOptions& a,
               const TBehaveOptions& b)
    : TLogOwner(l), TDebugComm(c.traceLog), responseLog(rl), info(i), callback(cb), comm(c), profile(p),
      modem(m), answer(a), behave(b), items(l, p, line, b), mainTimer(*this, 1.0f), scriptTimer(*this, 1.0f) {
    mainTimer.DisableTimeout();
    scriptTimer.DisableTimeout();
    lineBuffer.SetTextMode(TMemBuffer::Binary);
    script.SetTextMode(TMemBuffer::Binary);
    ringClock.Reset();
    responseLog.SetModem(this);
}

TModem::~TModem() {
    if (responseLog.GetModem() == this) responseLog.SetModem(nullptr);
    if (attached) CloseModem();
}

void TModem::Attach() {
    if (attached) return;
    comm.AttachCallback(this, RxChunk, TxChunk);
    attached = 1;
}

void TModem::OpenModem() {
    Attach();
    ReadDebugCommSwitches(profile.GetProfilePath());
    SetState(StateNotReady);
}

void TModem::CloseModem() {
    traceLog.PutLine(*ModemTrace, "TModem::CloseModem()");
    if (attached) {
        comm.DetachCallback(this);
        attached = 0;
    }
    SetState(StateClosed);
}

const char* TModem::GetStateString() {
    unsigned s = unsigned(state);
    if (state == StateDialling) {
        snprintf(stateText, sizeof stateText, TLangTrans("dialing %s"), number);
    } else if (state == StateConnect) {
        szcopy(stateText, connectLine, sizeof stateText);
    } else if (state == StateFaxConnect) {
        snprintf(stateText, sizeof stateText, TLangTrans("%s (FAX connect)"), connectLine);
    } else {
        szcopy(stateText, TLangTrans(kStateTexts[s < 11 ? s : 11]), sizeof stateText);
    }
    return stateText;
}

void TModem::SetState(TState s) {
    traceLog.Printf(*ModemTrace, "TModem::SetState() %s", unsigned(s) < 11 ? kStateNames[int(s)] : "?");
    state = s;
    mainTimer.DisableTimeout();
    script.Empty();
    SetScriptState(ScriptIdle, 0);
    info.SetText(GetStateString());
}

void TModem::ConvertNumber(const char* in, char* out, int size) {
    if (!out || size <= 0) return;
    int n = 0;
    for (const char* p = in ? in : ""; *p && n < size - 1; ++p)
        if (*p != '-') out[n++] = *p;
    out[n] = 0;
}

// ---- actions

void TModem::ModemInitialize() {
    traceLog.PutLine(*ModemTrace, "TModem::ModemInitialize()");
    if (state == StateClosed) return;
    if (state == StateDialling || state == StateAnswering) {
        ModemAbort();
    } else if (state == StateConnect || state == StateFaxConnect) {
        ModemHangup();
    } else {
        failedInit = 0;
        DoInitialize();
    }
}

void TModem::DoInitialize() {
    SetState(StateInitialising);
    ResetScript(TLangTrans("Initializing"));
    SendScript(modem.Preinit);
    SendScript(modem.Init);
}

void TModem::ModemReset() {
    traceLog.PutLine(*ModemTrace, "TModem::ModemReset()");
    if (state == StateClosed) return;
    SetState(StateInitialising);
    ResetScript(TLangTrans("Resetting"));
    SendScript(modem.Init);
}

void TModem::ModemDial(const char* num, int second) {
    traceLog.PutLine(*ModemTrace, "TModem::ModemDial()");
    if (state == StateClosed) return;
    ConvertNumber(num, number, sizeof number);
    char dial[DialSize];
    const char* prefix = second && modem.Prefix2[0] ? modem.Prefix2 : modem.DialPrefix;
    szcopy(dial, prefix, sizeof dial);
    szcat(dial, number, sizeof dial);
    szcat(dial, modem.DialSuffix, sizeof dial);
    SetState(StateDialling);
    code = CodeNone;
    mainTimer.SetTimeoutSec(CallSeconds(StateDialling));
    ringLimit = answer.DialRings;
    ringing = 0;
    log.Printf(*log.normalLevel, TLangTrans("Dialing %s (%s)"), number, dial);
    ResetScript(TLangTrans("Dialing"));
    SendScript(dial);
}

void TModem::ModemAnswer() {
    traceLog.PutLine(*ModemTrace, "TModem::ModemAnswer()");
    if (state == StateClosed) return;
    SetState(StateAnswering);
    code = CodeNone;
    mainTimer.SetTimeoutSec(CallSeconds(StateAnswering));
    log.PutLine(*log.normalLevel, TLangTrans("Answering phone call"));
    items.FlushHandshakeItems();
    items.ReadHandshakeItems(1);
    if (DebugHandshake().enabled) items.PrintHandshakeItems();
    items.CheckHandshakeFingers(DebugHandshake().enabled);
    matched = THandshakeOptions{};
    ResetScript(TLangTrans("Answering"));
    SendScript(modem.Answer);
}

void TModem::ModemAbort() {
    traceLog.PutLine(*ModemTrace, "TModem::ModemAbort()");
    bool dialling = state == StateDialling;
    SetState(StateAborting);
    log.PutLine(*log.normalLevel, dialling ? TLangTrans("Dial aborted") : TLangTrans("Answer aborted"));
    ResetScript(TLangTrans("Aborting"));
    SendScript(modem.Abort);
}

void TModem::ModemHangup() {
    traceLog.PutLine(*ModemTrace, "TModem::ModemHangup()");
    if (state == StateClosed) return;
    SetState(StateDisconnecting);
    ResetScript(TLangTrans("Disconnecting"));
    SendScript(modem.Hangup);
}

void TModem::ModemDeinit() {
    if (state == StateClosed) return;
    SetState(StateUninitialising);
    ResetScript(TLangTrans("Uninitializing"));
    SendScript(modem.Deinit);
}

// ---- the script engine

void TModem::SetScriptState(TScriptState s, unsigned ms) {
    scriptState = s;
    if (ms)
        scriptTimer.SetTimeoutMilli(ms);
    else
        scriptTimer.DisableTimeout();
}

void TModem::ResetScript(const char* name) {
    traceLog.Printf(*ModemTrace, "TModem::ResetScript(%s)", name ? name : "");
    // A modem that connected had left the port; the next action takes it back.
    Attach();
    if (name) {
        TLogTimeMode wall(responseLog, TLogWrite::WallClock);
        responseLog.Printf(2, "--- %s ---", name);
    }
    script.Empty();
    SetScriptState(ScriptRunning, 0);
    comm.PurgeRx();
    lineBuffer.Empty();
    comm.SetDTR();
}

void TModem::SendScript(const char* text) {
    traceLog.Printf(*ModemTrace, "TModem::SendScript(%s)", text ? text : "");
    if (text) script.PutString(text);
    if (scriptState == ScriptIdle) SetScriptState(ScriptRunning, 0);
    DoScript();
}

void TModem::DoScript() {
    if (scriptState != ScriptRunning) return;
    TComm::TLockTx tx(comm);
    while (script.GetUnread() > 0) {
        int c = script.GetByte();
        if (c < 0) break;
        if (c != '^') {
            traceLog.Printf(*ModemTxRx, "Modem: '%c'", c);
            char ch = char(c);
            tx->PutBlock(&ch, 1);
            continue;
        }
        int e = script.GetByte();
        if (e < 0) break; // a '^' at the very end is dropped
        switch (e) {
        case 'd':
            traceLog.PutLine(*ModemTrace, "Modem: DTR off");
            comm.ClearDTR();
            break;
        case 'u':
            traceLog.PutLine(*ModemTrace, "Modem: DTR on");
            comm.SetDTR();
            break;
        case 'p':
            traceLog.PutLine(*ModemTrace, "Modem: pause 0.5");
            SetScriptState(ScriptPausing);
            return;
        case 'w':
            traceLog.PutLine(*ModemTrace, "Modem: wait OK");
            SetScriptState(ScriptWaitOk);
            return;
        case 'r': {
            traceLog.PutLine(*ModemTxRx, "Modem: <CR>");
            tx->PutBlock("\r", 1);
            break;
        }
        default: {
            traceLog.Printf(*ModemTxRx, "Modem: '%c'", e);
            char ch = char(e);
            tx->PutBlock(&ch, 1);
            break;
        }
        }
    }
    SetScriptState(ScriptSent);
    comm.NotifyTxEmpty();
}

void TModem::CommNotifyTxEmpty() {
    traceLog.PutLine(*ModemTrace, "TModem::CommNotifyTxEmpty()");
    if (state == StateClosed || scriptState != ScriptSent) return;
    if (script.GetUnread() == 0) {
        ScriptSuccess();
    } else {
        SetScriptState(ScriptRunning, 0);
        DoScript();
    }
}

void TModem::ScriptSuccess() {
    traceLog.PutLine(*ModemTrace, "TModem::ScriptSuccess()");
    SetScriptState(ScriptIdle, 0);
    script.Empty();
    switch (state) {
    case StateInitialising:
        traceLog.PutLine(*ModemTrace, "Modem: Initialize done");
        SetState(StateReady);
        failedInit = 0;
        mainTimer.TimerNotifyNow();
        break;
    case StateUninitialising:
        mainTimer.TimerNotifyNow();
        break;
    case StateDialling:
    case StateAnswering:
        traceLog.PutLine(*ModemTrace, "Modem: Dial/answer script sent");
        mainTimer.ResetTimeoutIn();
        break;
    case StateAborting:
    case StateDisconnecting:
        traceLog.PutLine(*ModemTrace, "Modem: Abort script sent");
        DoInitialize();
        break;
    default:
        break;
    }
}

void TModem::ScriptFailure() {
    traceLog.PutLine(*ModemTrace, "TModem::ScriptFailure()");
    SetScriptState(ScriptIdle, 0);
    script.Empty();
    switch (state) {
    case StateInitialising:
        if (++failedInit < 2) {
            ModemHangup();
        } else {
            SetState(StateNotReady);
            callback.ModemNotReady();
        }
        break;
    case StateDialling:
    case StateAnswering:
        NotifyConnectFail(CodeError);
        break;
    case StateAborting:
    case StateDisconnecting:
        DoInitialize();
        break;
    case StateUninitialising:
        callback.ModemNotReady();
        break;
    default:
        log.PutLine(*log.errorLevel, "TModem::ScriptFailure() M");
        DoInitialize();
        break;
    }
}

// ---- the modem's lines

void TModem::CommReceiveNotify() {
    traceLog.PutLine(*ModemTraceAll, "TModem::CommReceiveNotify()");
    if (state == StateClosed || state == StateConnect || state == StateFaxConnect) return;
    TComm::TLockRx rx(comm);
    while (rx->GetUnread() > 0) {
        int c = rx->GetByte();
        if (c < 0) break;
        bool full = lineBuffer.GetUnread() >= LineBufferSize - 5;
        if (c == '\r' || full) {
            char text[LineBufferSize];
            unsigned long n = std::min<unsigned long>(lineBuffer.GetUnread(), sizeof text - 1);
            memcpy(text, lineBuffer.GetPointer(lineBuffer.GetReadMark()), n);
            text[n] = 0;
            lineBuffer.Empty();
            if (c != '\r' && c != '\n') {
                char ch = char(c);
                lineBuffer.PutBlock(&ch, 1); // the byte that found the buffer full starts the next line
            }
            GotString(text);
            if (state == StateConnect || state == StateFaxConnect) return; // the rest is the next protocol's
            continue;
        }
        if (c == '\n') continue;
        char ch = char(c);
        lineBuffer.PutBlock(&ch, 1);
    }
}

int TModem::GetResult(const char* line) const {
    const TModemResponseOptions& r = modem.Response;
    if (Same(r.Ok, line)) return 1;
    if (Same(r.Nocarrier, line)) return 4;
    if (Same(r.Error, line)) return 5;
    if (Same(r.Nodialtone, line)) return 6;
    if (Same(r.Busy, line)) return 7;
    if (Same(r.Noanswer, line)) return 8;
    if (Same(r.Ringing, line)) return 9;
    if (Same(r.Voice, line)) return 10;
    if (Same(r.Noconnect1, line) || Same(r.Noconnect2, line)) return 11;
    if (Begins(r.Ring, line)) return 3;
    if (Begins(r.Connect, line)) return 2;
    return 0;
}

void TModem::GotString(const char* line) {
    if (!line || !*line) return;
    traceLog.Printf(*ModemTrace, "TModem::GotString(%s)", line);
    responseLog.PutLine(*responseLog.normalLevel, line);
    if (state == StateAnswering && CheckFax(line)) return;
    switch (GetResult(line)) {
    case 1:
        Ok();
        break;
    case 2:
        Connect(line, 0);
        break;
    case 3:
        Ring();
        break;
    case 5:
        Error();
        break;
    case 7:
        Busy();
        break;
    case 9:
        Ringing();
        break;
    case 4:
    case 6:
    case 8:
    case 10:
    case 11:
        if (state == StateDialling || state == StateAnswering) {
            log.Printf(*log.normalLevel, TLangTrans("Modem reports '%s'"), line);
            Noconnect();
        }
        break;
    default:
        break;
    }
}

bool TModem::CheckFax(const char* line) {
    for (int i = 0; i < items.GetN(); ++i) {
        THandshakeItem& it = items.Get(i);
        it.Reset();
        it.Look(reinterpret_cast<const uint8_t*>(line), unsigned(strlen(line)));
        if (!it.IsFound()) continue;
        matched = it.options;
        Connect(line, 1);
        return true;
    }
    return false;
}

void TModem::Ok() {
    traceLog.PutLine(*ModemTrace, "TModem::Ok");
    if (scriptState == ScriptWaitOk) {
        SetScriptState(ScriptRunning, 0);
        DoScript();
    }
}

void TModem::Error() {
    traceLog.PutLine(*ModemTrace, "TModem::Error");
    if (state == StateDialling || state == StateAnswering) {
        log.PutLine(*log.normalLevel, TLangTrans("Modem reports 'error'"));
        NotifyConnectFail(CodeError);
    } else if (scriptState != ScriptIdle) {
        ScriptFailure();
    }
}

void TModem::Noconnect() {
    traceLog.PutLine(*ModemTrace, "TModem::Noconnect");
    if (state == StateDialling || state == StateAnswering)
        NotifyConnectFail(CodeNoConnect);
    else if (scriptState != ScriptIdle)
        ScriptFailure();
}

void TModem::Busy() {
    traceLog.PutLine(*ModemTrace, "TModem::Busy");
    if (state != StateDialling) return;
    log.PutLine(*log.normalLevel, TLangTrans("Modem reports 'busy'"));
    NotifyConnectFail(CodeBusy);
}

void TModem::Ring() {
    if (ringClock.GetElapsed() > RingGapSeconds) ringIn = 0;
    ++ringIn;
    ringClock.Reset();
    traceLog.Printf(*ModemTrace, "TModem::Ring() nRingIn=%d", ringIn);
    char text[TextSize];
    snprintf(text, sizeof text, TLangTrans("Incoming ring (%d)"), ringIn);
    info.SetText(text);
    log.PutLine(*log.normalLevel, text);
    if (state == StateReady) callback.ModemRingIn(ringIn);
}

void TModem::Ringing() {
    traceLog.PutLine(*ModemTrace, "TModem::Ringing() A");
    if (state != StateDialling || scriptState != ScriptIdle) return;
    ++ringing;
    char text[TextSize];
    if (ringing <= 7) {
        char times[30];
        if (ringing == 1)
            szcopy(times, TLangTrans("once"), sizeof times);
        else if (ringing == 2)
            szcopy(times, TLangTrans("twice"), sizeof times);
        else
            snprintf(times, sizeof times, TLangTrans("%ld times"), long(ringing));
        snprintf(text, sizeof text, TLangTrans("Ringing %s"), times);
    } else {
        snprintf(text, sizeof text, TLangTrans("Still ringing (%d) ..."), ringing);
    }
    traceLog.Printf(*ModemTrace, "TModem::Ringing() %s", text);
    info.SetText(text);
    if (ringLimit > 0 && ringing > ringLimit) {
        log.Printf(*log.errorLevel, TLangTrans("Dial aborted - too many rings (%d)"), ringing);
        NotifyConnectFail(CodeTimeout);
    }
}

void TModem::Connect(const char* line, int fax) {
    traceLog.Printf(*ModemTrace, "TModem::Connect() result=%s fax=%d", line, fax);
    if (state != StateDialling && state != StateAnswering && state != StateReady) return;
    szcopy(connectLine, line, sizeof connectLine);
    // "CONNECT 28800/ARQ/V34": the second word is the speed, the rest the details.
    const char* p = connectLine;
    while (*p && *p != ' ' && *p != '/')
        ++p;
    while (*p == ' ')
        ++p;
    connectSpeed = isdigit((unsigned char)*p) ? atol(p) : 0;
    while (*p && *p != ' ' && *p != '/')
        ++p;
    while (*p == ' ' || *p == '/')
        ++p;
    connectDetails = p;
    // A connect whose carrier is already gone (it dropped as the modems connected) is no call; the
    // next protocol would wait its whole time-out for a change that came before it.
    if (!fax && !modem.CarrierOn && !comm.SampleCarrier()) {
        log.Printf(*log.normalLevel, TLangTrans("Modem reports '%s' without carrier"), connectLine);
        NotifyConnectFail(CodeNoConnect);
        return;
    }
    if (fax)
        log.Printf(*log.normalLevel, TLangTrans("FAX connect (%s)"), connectLine);
    else
        log.Printf(*log.normalLevel, TLangTrans("Modems connected at %ld (%s)"), connectSpeed,
                   connectDetails);
    if (attached) {
        comm.DetachCallback(this);
        attached = 0;
    }
    SetState(fax ? StateFaxConnect : StateConnect);
    callback.ModemConnect();
}

void TModem::NotifyConnectFail(TCode c) {
    traceLog.Printf(*ModemTrace, "TModem::NotifyConnectFail(%d)", int(c));
    SetState(StateNotReady);
    code = c;
    callback.ModemConnectFail();
}

// ---- timers

void TModem::TimerNotifyNow() {
    callback.ModemReady();
}

void TModem::TimerNotifyTimeout(TTimerClient* t) {
    if (t == &scriptTimer) {
        if (const auto step = ScriptRow(scriptState).onTimeout) (this->*step)();
        return;
    }
    traceLog.PutLine(*ModemTraceAll, "TModem::TimerNotification() A");
    if (const auto step = Row(state).onTimeout) (this->*step)();
}

void TModem::CallTimeout() {
    traceLog.PutLine(*ModemTrace, "TModem::TimerNotification() X");
    log.Printf(*log.normalLevel,
               state == StateDialling ? TLangTrans("No connect within %u seconds of dialing")
                                      : TLangTrans("No connect within %u seconds of answering"),
               CallSeconds(state));
    NotifyConnectFail(CodeTimeout);
}

void TModem::PauseEnd() {
    traceLog.PutLine(*ModemTrace, "Modem: pause end");
    SetScriptState(ScriptRunning, 0);
    DoScript();
}

void TModem::OkTimeout() {
    traceLog.PutLine(*ModemTrace, "Modem: OK timeout");
    ScriptFailure();
}

void TModem::SentTimeout() {
    log.PutLine(*log.errorLevel, "Modem: script not sent");
    comm.PurgeTx();
    ScriptFailure();
}
