// The file-transfer part of an FTS-0001 mail session: the caller's packet after the TSYNC exchange,
// its files as a batch (each with a MODEM7 name and a TeLink header, or with a SEAlink header), and
// the turn round in which the caller picks up what the answering side holds for it, and the Bark file
// requests either side makes of the other after a batch. Runs the Xmodem and MODEM7 engines it owns;
// nothing blocks.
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
#include <string>
#include <vector>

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
        // Making requests: a request out, waiting for its ACK; after its batch, waiting for ENQ.
        BarkSent = 18,
        BarkNext = 19,
        // Answering them: ENQ out, waiting for ACK or ETB; reading one; ACK out, waiting for 'C'/NAK.
        BarkAsk = 20,
        BarkRead = 21,
        BarkStart = 22,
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
    static const TRow kRows[23];
    static const TRow& Row(TState s) { return kRows[int(s)]; }
    // The caller's wait for the answering side's TSYNC when it picks up, the whole batch's limit, and
    // the phase after a NUL from the batch sender.
    static constexpr int PickupSec = 7, BatchSec = 120, NulSec = 20;
    // A request's text ("name time password") at most, tries of one request, and the bytes of a
    // request list read at most.
    static constexpr unsigned BarkTextMax = 120;
    static constexpr int BarkTries = 5;
    // A caller's requests answered in one session at most.
    static constexpr int BarkMax = 20;
    static constexpr unsigned RequestListMax = 16384;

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
    // Making requests.
    static bool IsRequestList(const char* remoteName);
    bool ReadRequestList(const char* path);
    void StartRequests();
    void SendBark();
    void StepBarkSent();
    void StepBarkNext() {
        SendByte(SUBCHAR);
        SetState(BarkNext, true);
    }
    void PhaseBarkNext();
    void FinishRequests(bool made);
    void AfterRequests();
    // Answering them.
    void AskBark();
    void StepBarkAsk();
    void PhaseBarkAsk();
    void PhaseBarkRead();
    void PhaseBarkStart();
    void BarkByte(uint8_t b);
    void ServeBark();
    void StartBarkBatch(uint8_t b);
    void StartFile(uint8_t b);
    bool GetNextFile();
    void ReadBark();
    void BadBark();
    bool TooManyBarkErrors();
    void NextBark();
    void StepBarkStart();
    void HandOver(const std::string& name, const std::string& password);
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
    static constexpr uint8_t SUBCHAR = 0x1A;
    // Our requests: the names read from the request list the batch gave (its entry is reported
    // once they were made, or were not), the next one to make and its tries.
    struct TBark {
        std::string name, password;
    };
    std::vector<TBark> requests;
    size_t nextRequest = 0;
    int tries = 0;
    bool requestEntry = false;
    bool barkBatch = false; // the batch being received answers one of our requests
    bool serving = false;   // the batch being sent answers one of theirs
    bool pickedUp = false;  // a caller's pickup has begun
    std::string barkText;   // the request being read
    bool barkTooLong = false;
    bool readable = false; // the last request list could be read
    int barkErrors = 0;
    int barkCount = 0;     // requests answered
    int barkCrcBytes = -1; // CRC bytes read after the ETX; -1 before it
    uint16_t barkCrc = 0;
};
