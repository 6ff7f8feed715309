// Modem control: TModem drives an AT-command modem on the line's port with command scripts from the
// modem record, reads and classifies its result lines, counts rings and reports to its
// TModemCallback; on connect it leaves the port to the next protocol.
#pragma once
#include "comm/answer.h"
#include "comm/comm.h"
#include "comm/modemwin.h"
#include "prof/line.h"
#include "prof/modem.h"
#include "util/datetime.h"

#include <cstdint>

class TModem : public TLogOwner, public TDebugComm, public TCommCallback, public TTimerCallback {
public:
    enum class TState : int16_t {
        StateClosed = 0,
        StateNotReady = 1,
        StateInitialising = 2,
        StateReady = 3,
        StateDialling = 4,
        StateAnswering = 5,
        StateAborting = 6,
        StateDisconnecting = 7,
        StateUninitialising = 8,
        StateConnect = 9,
        StateFaxConnect = 10,
    };
    using enum TState;
    enum class TScriptState : int16_t {
        ScriptRunning = 0,
        ScriptPausing = 1,
        ScriptWaitOk = 2,
        ScriptSent = 3,
        ScriptIdle = 4
    };
    using enum TScriptState;
    enum TCode : int16_t { CodeNone = 0, CodeError = 1, CodeTimeout = 2, CodeNoConnect = 3, CodeBusy = 4 };

    static constexpr unsigned TextSize = 100;
    static constexpr unsigned NumberSize = 100;
    static constexpr unsigned DialSize = 300;
    static constexpr unsigned LineBufferSize = 300;
    static constexpr unsigned PauseMs = 500;
    static constexpr unsigned WaitOkMs = 5000;
    // A port that never sends the script out (flow control held, a frozen modem) fails it then.
    static constexpr unsigned SentMs = 10000;
    static constexpr unsigned DefaultCallSec = 60;
    // One row per state of the modem: the main timer's time-out (a field of the answer record, 0
    // reading as DefaultCallSec; none when null) and what it does.
    struct TRow {
        TState state;
        int16_t TAnswerOptions::*seconds;
        void (TModem::*onTimeout)();
        const char* what;
    };
    static const TRow kRows[11];
    static const TRow& Row(TState s) { return kRows[int(s)]; }
    // One row per script state: its time-out and what it does.
    struct TScriptRow {
        TScriptState state;
        unsigned ms;
        void (TModem::*onTimeout)();
        const char* what;
    };
    static const TScriptRow kScriptRows[5];
    static const TScriptRow& ScriptRow(TScriptState s) { return kScriptRows[int(s)]; }
    // The main timer's seconds in a state by the answer record; 0 when the state has none.
    unsigned CallSeconds(TState s) const;
    static constexpr unsigned long RingGapSeconds = 10;
    static constexpr unsigned RxChunk = 20;
    static constexpr unsigned TxChunk = 20;

    TModem(TLogWrite& log, TModemResponseLog& responseLog, TCommInfoLine& info, TModemCallback& callback,
           TComm& comm, TLineProfile& profile, TLineOptions& line, TModemOptions& modem,
           TAnswerOptions& answer, const TBehaveOptions& behave);
    ~TModem() override;
    TModem(const TModem&) = delete;
    TModem& operator=(const TModem&) = delete;

    void OpenModem();
    void CloseModem();
    void ModemInitialize();
    void ModemReset();
    void ModemDial(const char* number, int second);
    void ModemAnswer();
    void ModemHangup();
    void ModemDeinit();

    const char* GetStateString();
    void SetState(TState s);
    static void ConvertNumber(const char* number, char* out, int size);

    void GotString(const char* line);
    bool CheckFax(const char* line);
    int GetResult(const char* line) const;
    void Ok();
    void Error();
    void Busy();
    void Noconnect();
    void Ring();
    void Ringing();
    void Connect(const char* line, int fax);
    void NotifyConnectFail(TCode code);

    void SetScriptState(TScriptState s, unsigned ms);
    void SetScriptState(TScriptState s) { SetScriptState(s, ScriptRow(s).ms); }
    void ResetScript(const char* name);
    void SendScript(const char* text);
    void DoScript();
    void ScriptSuccess();
    void ScriptFailure();

    void CommReceiveNotify() override;
    void CommNotifyTxEmpty() override;
    void TimerNotifyNow() override;
    void TimerNotifyTimeout(TTimerClient* timer) override;

    // What the session door reads.
    TState GetState() const { return state; }
    TCode GetCode() const { return code; }
    long GetConnectSpeed() const { return connectSpeed; }
    const char* GetConnectDetails() const { return connectDetails; }
    const char* GetConnectLine() const { return connectLine; }
    const THandshakeOptions& GetMatched() const { return matched; }
    TScriptState GetScriptState() const { return scriptState; }
    int GetRingIn() const { return ringIn; }
    int GetRinging() const { return ringing; }

private:
    void Attach();
    void CallTimeout();
    void PauseEnd();
    void OkTimeout();
    void SentTimeout();
    void ModemAbort();
    void DoInitialize();

    TModemResponseLog& responseLog;
    TCommInfoLine& info;
    TModemCallback& callback;
    TComm& comm;
    TLineProfile& profile;
    TModemOptions& modem;
    TAnswerOptions& answer;
    const TBehaveOptions& behave;
    TState state = StateClosed;
    TCode code = CodeNone;
    THandshakeItems items;
    THandshakeOptions matched{};
    int16_t attached = 0;
    TTimerClient mainTimer;
    int16_t failedInit = 0;
    int ringing = 0;
    int ringLimit = 0;
    int ringIn = 0;
    TUnixTime ringClock;
    char stateText[TextSize] = {};
    char number[NumberSize] = {};
    char connectLine[TextSize] = {};
    long connectSpeed = 0;
    const char* connectDetails = "";
    TLongBuffer lineBuffer{LineBufferSize, LineBufferSize};
    TScriptState scriptState = ScriptIdle;
    TLongBuffer script{200, 200};
    TTimerClient scriptTimer;
};
