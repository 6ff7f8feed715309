// The EMSI handshake on both sides of a call: the control headers, this system's EMSI_DAT packet
// built from the local system information, and the remote's packet checked, read and parsed into the
// remote system information. Driven by the port's notifications and two timers; nothing blocks.
#pragma once
#include "comm/comm.h"
#include "util/log.h"
#include "util/sysinfo.h"
#include "util/timer.h"

#include <cstdint>
#include <string>

// Finds EMSI control headers in the received bytes.
class TEmsiHeader {
public:
    enum THeader { EMSI_ACK = 0, EMSI_DAT, EMSI_HBT, EMSI_INQ, EMSI_NAK, EMSI_REQ, NoHeader };
    static const char* Name(THeader h);

    // Takes one byte; returns the header that it completes, else NoHeader.
    THeader Put(char c);
    void Reset() { count = 0; }
    // The 14 characters of the last header ("**EMSI_DAT" and its four length digits for EMSI_DAT).
    const char* Text() const { return buffer; }

private:
    THeader Check();
    char buffer[15] = {};
    unsigned count = 0;
};

// Builds this system's EMSI_DAT data.
class TEmsiDataTX {
public:
    // The data (no header, no CRC) from the local record.
    static std::string Build(TSystemInfo& local, int answering);
    // The whole packet on the wire: header, length, data, CRC and CR.
    static std::string Packet(const std::string& data);
    static void Escape(std::string& out, const char* text);
};

// Collects and parses the remote's EMSI_DAT.
class TEmsiDataRX {
public:
    static constexpr unsigned MaxTotal = 4999; // data length + 18

    // Starts a packet from its 14 header characters; false when the announced length is refused.
    bool Start(const char* header);
    // Takes bytes until the packet is whole; returns how many it used.
    unsigned Put(const char* p, unsigned n);
    bool IsReading() const { return reading; }
    bool IsComplete() const { return complete; }
    bool BadCrc() const { return badCrc; }
    const std::string& Data() const { return data; }
    unsigned Length() const { return length; }

    // Parses data into the fields; false on a parse error (fields read so far are kept).
    bool Parse(const std::string& data);
    std::string fields[9];
    std::string trx;
    std::string ident[6];

private:
    std::string packet;
    std::string data;
    unsigned length = 0;
    unsigned total = 0;
    bool reading = false;
    bool complete = false;
    bool badCrc = false;
};

class TEmsi : public TLogOwner, public TDebugComm, public TCommCallback, public TTimerCallback {
public:
    enum class TState : int16_t {
        Idle = 0,
        Failed = 1,
        CallInit = 2,
        CallInq = 3,
        AnswerInit = 4,
        AnswerReq = 5,
        DatSent = 6,
        WaitDat = 7,
        ReadDat = 8,
        Success = 9,
    };
    using enum TState;
    static constexpr int MaxRetries = 7;
    static constexpr unsigned FatalMs = 60000;
    // One row per state: the step timer armed on entering it, how many steps a retry may take, and
    // what the step timer's expiry does.
    struct TRow {
        TState state;
        unsigned stepMs;
        int retries; // 0: the step repeats until the fatal timer
        void (TEmsi::*onStep)();
        const char* what;
    };
    static const TRow kRows[10];
    static const TRow& Row(TState s) { return kRows[int(s)]; }

    TEmsi(TLogWrite& log, TCommInfoLine& info, TEmsiCallback& callback, TComm& comm);
    ~TEmsi() override;

    void OpenEmsi();
    void CloseEmsi();
    void StartInbound(int inquirySeen);
    void StartOutbound();
    bool IsDone() const { return state == Failed || state == Success; }
    const char* GetStateString() const;
    TState GetState() const { return state; }

    // The last data sent and received, with the password's content left out; the door keeps them.
    std::string dataSent;
    std::string dataReceived;

    void CommReceiveNotify() override;
    void CommCarrierNotify(int on) override;
    void TimerNotifyNow() override {}
    void TimerNotifyTimeout(TTimerClient* client) override;

private:
    void SetState(TState s);
    void ArmStep() { stepTimer.SetTimeoutMilli(Row(state).stepMs); }
    void StepCallInit();
    void StepCallInq();
    void Answer2();
    void Caller2();
    void Echo();
    void TryNoMore();
    void InitTransmit();
    void RetryTransmit();
    void InitReceive();
    void RetryReceive();
    void GotHeader(TEmsiHeader::THeader h);
    void GotPacket();
    void EmsiReceived();
    void ReportSuccess();
    void ReportFailure();
    void SendHeader(TEmsiHeader::THeader h, int cr);
    void SendRaw(const std::string& s);
    static std::string WithoutPassword(const std::string& data);

    TCommInfoLine& info;
    TEmsiCallback& callback;
    TComm& comm;
    TState state = Idle;
    int answering = 0;
    int retries = 0;
    int attached = 0;
    TTimerClient fatalTimer;
    TTimerClient stepTimer;
    TEmsiHeader scanner;
    TEmsiDataRX reader;
    std::string packet; // our EMSI_DAT as sent
    mutable std::string stateText;
};
