// MODEM7 file names of an FTS-0001 batch: the sender spells an eleven-character name one
// acknowledged character at a time, closed by SUB and answered with a checksum; the receiver reads it
// back. Driven one byte at a time by the port and two timers; nothing blocks.
#pragma once
#include "comm/comm.h"
#include "util/log.h"
#include "util/timer.h"

#include <cstdint>

class TModem7 : public TLogOwner, public TCommCallback, public TTimerCallback {
public:
    // Completion codes.
    enum TCode { EndOfBatch = 1, NameExchanged = 2, Failure = 3, CarrierLost = 4 };
    enum class TState : int16_t {
        Idle = 0,
        Initialised = 1,
        TxWaitNak = 2,
        TxWaitAck = 3,
        TxWaitSum = 4,
        RxWaitStart = 5,
        RxChars = 6,
        RxWaitAck = 7,
    };
    using enum TState;
    static constexpr int Retries = 20;
    static constexpr unsigned FatalSeconds = 60;
    // One row per state: the state timer armed on entering it and what its expiry does (every retry
    // takes one of Retries; the fatal timer bounds the whole exchange).
    struct TRow {
        TState state;
        int seconds;
        void (TModem7::*onTimeout)();
        const char* what;
    };
    static const TRow kRows[8];
    static const TRow& Row(TState s) { return kRows[int(s)]; }
    static constexpr unsigned NameSize = 12; // 8 + 3 characters and SUB
    // The readable form: up to 8 characters, a dot, up to 3, a NUL.
    static constexpr unsigned ReadableSize = 13;

    TModem7(TModem7Callback& callback, TComm& comm);
    ~TModem7() override;
    TModem7(const TModem7&) = delete;
    TModem7& operator=(const TModem7&) = delete;

    // Fills the name from the file-name part of a path (either separator, a drive too).
    void SetFileName(const char* path);
    // The received name in readable form; out holds at least ReadableSize bytes.
    void GetFileName(char* out) const;
    const char* GetNameBuffer() const { return name; }
    // With waitNak false the receiver's NAK was already seen: the first character goes at once.
    void StartSend(bool waitNak);
    void StartReceive();
    void Init();
    void Deinit();
    TState GetState() const { return state; }

    // The 12-byte wire form of a path's file-name part and its 8-bit sum.
    static void WireName(const char* path, char out[NameSize]);
    static uint8_t Sum(const char* name12);

    void CommFilledRxBuffer() override;
    void CommCarrierNotify(int on) override;
    void TimerNotifyTimeout(TTimerClient* client) override;

private:
    void Modem7Completed(int code);
    void Send(uint8_t b);
    void SetState(TState s);
    void TxTimeout();
    void TxRetry();
    void RxRetry();
    void TxByte(uint8_t b);
    void RxByte(uint8_t b);

    TModem7Callback& callback;
    TComm& comm;
    TTimerClient fatalTimer;
    TTimerClient stateTimer;
    TState state = Idle;
    int retries = 0;
    uint8_t rx = 0;
    char name[NameSize] = {};
    unsigned index = 0;
};
