// The answering handshake (THandshake): who called after the modem answered, a mailer, a client with
// a fingerprint of its own or a human at a terminal; and the handshake entries with their fingerprint
// matchers (THandshakeItem, THandshakeItems), which the modem also uses on its connect line.
#pragma once
#include "comm/comm.h"
#include "prof/line.h"
#include "util/datetime.h"

#include <cstdint>
#include <memory>
#include <vector>

// Actions of the built-in entries, beyond those a configured entry can have.
enum THandshakeBuiltInAction : int16_t {
    ActionAnsi = 10,
    ActionHuman = 11,
    ActionBanner = 12,
    ActionEmsi = 13,
    ActionZazBBS = 14,
    ActionFts0001 = 15,
    ActionYooHoo = 16,
};

// One entry with its decoded fingerprint and ping and the state of its search in the received bytes.
class THandshakeItem {
public:
    static constexpr unsigned TextSize = 50;

    explicit THandshakeItem(const THandshakeOptions& options);

    // "\xx" (two hexadecimal digits) stands for that byte; everything else for itself. At most
    // size bytes; the count.
    static unsigned Decode(const char* text, uint8_t* out, unsigned size);

    // Looks at one block of received bytes (nothing while the delay runs or once found).
    void Look(const uint8_t* block, unsigned n);
    void Reset();
    bool IsFound() const { return matchCount > 0; }
    bool IsDelayed() const;
    bool SameFinger(const THandshakeItem& other) const;
    static int CompareFinger(const THandshakeItem& a, const THandshakeItem& b);

    THandshakeOptions options;
    int16_t hasFinger = 0;
    uint8_t finger[TextSize] = {};
    unsigned fingerLen = 0;
    uint8_t first = 0;
    uint8_t firstUpper = 0;
    int16_t caseless = 0;
    uint8_t ping[TextSize] = {};
    unsigned pingLen = 0;
    int16_t hasPing = 0;
    uint8_t partial[TextSize] = {};
    unsigned partialLen = 0;
    int matchCount = 0;
    TUnixTime delay;

private:
    bool Equal(uint8_t a, uint8_t b) const;
    void Step(uint8_t b);
};

class THandshakeItems : public TLogOwner {
public:
    static constexpr unsigned FastTagSize = 20;

    THandshakeItems(TLogWrite& log, TLineProfile& profile, TLineOptions& line, const TBehaveOptions& behave);
    ~THandshakeItems();
    THandshakeItems(const THandshakeItems&) = delete;
    THandshakeItems& operator=(const THandshakeItems&) = delete;

    void FlushHandshakeItems();
    void AddHandshakeItem(const THandshakeOptions& options);
    // Nonzero: the enabled connect-type entries of this line; zero: all other enabled ones.
    void ReadHandshakeItems(int connect);
    void SetFastHandshake(const char* tag);
    void SortHandshakeItemsByTag();
    void SortHandshakeItemsByFinger();
    void PrintHandshakeItems();
    void CheckHandshakeFingers(int list);

    int GetN() const { return int(items.size()); }
    THandshakeItem& Get(int i) { return *items[i]; }
    const char* GetFastTag() const { return fastTag; }

private:
    TLineProfile& profile;
    TLineOptions& line;
    const TBehaveOptions& behave;
    std::vector<std::unique_ptr<THandshakeItem>> items;
    char fastTag[FastTagSize] = {};
};

class THandshake : public TLogOwner, public TDebugComm, public TCommCallback, public TTimerCallback {
public:
    enum class TState : int16_t {
        Idle = 0,
        Pausing = 1,
        Determining = 2,
        Waiting = 3,
        Human = 4,
        HumanMailOnly = 5,
        Success = 6,
        Failure = 7,
        Done = 8,
    };
    using enum TState;
    static constexpr unsigned ResultSize = 100;
    // One row per state: the step timer armed on entering it and what its expiry does. The fatal
    // timer runs beside them with the detection limit, then the human limit (0 reads as these).
    struct TRow {
        TState state;
        int seconds;
        void (THandshake::*onStep)();
        const char* what;
    };
    static const TRow kRows[9];
    static const TRow& Row(TState s) { return kRows[int(s)]; }
    static constexpr int DefaultDetectSec = 30, DefaultHumanSec = 60;

    THandshake(THandshakeCallback& callback, TComm& comm, TLineProfile& profile, TLineOptions& line,
               TCommInfoLine& info);
    ~THandshake() override;
    THandshake(const THandshake&) = delete;
    THandshake& operator=(const THandshake&) = delete;

    void OpenHandshake();
    void CloseHandshake();
    void StartHandshake();

    void ReadHandshakeData();
    void SendBanner();
    void StartPinging();
    void SendPings();
    void SendGreetings();
    bool SendInfoFile(const char* name, const char* label, int required);
    void CheckClientFingers();
    void ReportSuccess();
    void ReportFailure(const char* text);
    void AllDone();
    void SetState(TState state, int seconds);
    void SetState(TState s) { SetState(s, Row(s).seconds); }
    void PingAgain();
    const char* GetStateString() const;

    void CommReceiveNotify() override;
    void CommNotifyTxEmpty() override;
    void CommCarrierNotify(int on) override;
    void TimerNotifyNow() override;
    void TimerNotifyTimeout(TTimerClient* timer) override;

    TState GetState() const { return state; }
    const THandshakeOptions& GetMatched() const { return matched; }
    const char* GetResult() const { return result; }
    bool IsSuccess() const { return success != 0; }
    bool IsAnsiDetected() const { return ansiDetected != 0; }
    THandshakeItems& GetItems() { return items; }

private:
    THandshakeCallback& callback;
    TComm& comm;
    TCommInfoLine& info;
    TLineProfile& profile;
    TLineOptions& line;
    THandshakeOptions matched{};
    char result[ResultSize] = {};
    TCommonHandshakeOptions common{};
    THandshakeItems items;
    TBehaveOptions behave{};
    int16_t attached = 0;
    TState state = Idle;
    TTimerClient stepTimer;
    TTimerClient fatalTimer;
    int16_t ansiDetected = 0;
    int16_t success = 0;
};
