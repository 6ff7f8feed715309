// The file-transfer part of an FTS-0001 mail session: the caller's packet after the TSYNC exchange,
// its files as a batch (each with a MODEM7 name and a TeLink header, or with a SEAlink header), and
// the turn round in which the caller picks up what the answering side holds for it. Runs the Xmodem
// and MODEM7 engines it owns; nothing blocks.
#pragma once
#include "app/xferlog.h"
#include "comm/comm.h"
#include "comm/modem7.h"
#include "comm/xmodem.h"
#include "util/door.h"
#include "util/log.h"
#include "util/timer.h"
#include "util/xferfile.h"

#include <cstdint>

class TFts0001 : public TLogOwner,
                 public TCommCallback,
                 public TTimerCallback,
                 public TModem7Callback,
                 public TXmodemCallback {
public:
    static constexpr uint8_t TSYNC = 0xAE;
    enum class TState : int16_t {
        Idle = 0,
        TxQuiet = 1,
        TxTsync = 2,
        TxPacket = 4,
        TxWaitFile = 5,
        TxName = 6,
        TxFile = 7,
        TxWaitEot = 8,
        TxDone = 9,
        RxTsync = 11,
        RxPacket = 12,
        RxPause = 13,
        RxAsk = 14,
        RxName = 15,
        RxFile = 16,
        RxDone = 17,
    };
    using enum TState;
    // One row per state: the step timer armed on entering it and its expiry, and the phase timer's
    // seconds for the state (armed where the state begins a phase; 0 none) and its expiry.
    struct TRow {
        TState state;
        int stepSec;
        void (TFts0001::*onStep)();
        int phaseSec;
        void (TFts0001::*onPhase)();
        const char* what;
    };
    static const TRow kRows[18];
    static const TRow& Row(TState s) { return kRows[int(s)]; }
    // The caller's wait for the answering side's TSYNC when it picks up, the whole batch's limit, and
    // the phase after a NUL from the batch sender.
    static constexpr int PickupSec = 7, BatchSec = 120, NulSec = 20;

    TFts0001(TFts0001Callback& callback, TComm& comm, TMailSessionDoor& door);
    ~TFts0001() override;
    TFts0001(const TFts0001&) = delete;
    TFts0001& operator=(const TFts0001&) = delete;

    // role 1 sends first (the caller), 0 receives first.
    void StartFts0001Session(int role);
    TState GetState() const { return state; }
    TXmodem& GetXmodem() { return xmodem; }

    void CallbackModem7Completed(int code) override;
    void CallbackXmodemCompleted(int code) override;
    void CommFilledRxBuffer() override;
    void CommCarrierNotify(int on) override;
    void TimerNotifyTimeout(TTimerClient* client) override;

private:
    void SetState(TState s, bool keep = false);
    void ArmPhase(int seconds) { phaseTimer.SetTimeoutSec(unsigned(seconds)); }
    void StepTsync();
    void StepDone() { End(4); }
    void StepPause();
    void StepAsk();
    void PhaseNotClear();
    void PhaseNoName();
    void PhaseNoNak();
    void PhaseNotFido();
    void PhaseBatch();
    void SendByte(uint8_t b);
    void NextFile();
    void PickupStep();
    void AskBatch();
    void EndOfBatch();
    void PickupOffer();
    void End(int code);
    void Byte(uint8_t b);
    bool InAckFrame(uint8_t b);

    TFts0001Callback& callback;
    TComm& comm;
    TMailSessionDoor& door;
    TLogSendFilesBase& sendLog;
    TLogReceiveFilesBase& receiveLog;
    TModem7 modem7;
    TXmodem xmodem;
    int role = 0;
    TState state = Idle;
    TTimerClient stepTimer, phaseTimer, batchTimer;
    TSendFile sendFile;
    uint8_t rx = 0;
    int frame = 0; // bytes of an acknowledgement frame seen: 0 none, 1 its first, 2 also the number
    uint8_t frameNumber = 0;
};
