// The YooHoo/2U2 handshake: each side announces itself with the synchro byte, is invited with ENQ and
// sends its 128-byte Hello packet with a CRC-16. Our data come from, and the remote's go to, the
// same callback as EMSI. Driven by the port's notifications and four timers; nothing blocks.
#pragma once
#include "comm/comm.h"
#include "util/log.h"
#include "util/sysinfo.h"
#include "util/timer.h"

#include <cstdint>

class TYoohoo : public TLogOwner, public TCommCallback, public TTimerCallback {
public:
    enum class TState : int16_t {
        Idle = 0,
        CallerStart = 1,
        WaitEnq = 2,
        WaitAck = 3,
        CalleeStart = 4,
        WaitSynchro = 5,
        WaitHelloStart = 6,
        Noise = 7,
        ReadHello = 8,
    };
    using enum TState;
    // One row per state: its step time (armed on entering it, or kept from the synchro that led to
    // it), the tries it allows, and what the step timer's expiry does.
    struct TRow {
        TState state;
        unsigned stepSec;
        bool onEntry;
        int tries; // 0: no limit of its own
        void (TYoohoo::*onStep)();
        const char* what;
    };
    static const TRow kRows[9];
    static const TRow& Row(TState s) { return kRows[int(s)]; }
    static constexpr unsigned NoiseSec = 10, PacketSec = 30, CharSec = 10;
    static constexpr uint8_t Synchro = 0xF1, ENQ = 0x05, ACK = 0x06, Query = '?', HelloStart = 0x1F;
    static constexpr unsigned HelloSize = 128;
    // Capability bits of the Hello.
    enum : uint16_t { CapZedZip = 0x0004, CapZedZap = 0x0008, CapJanus = 0x0010, CapFileRequests = 0x8000 };

    TYoohoo(TComm& comm, TEmsiCallback& callback, TCommInfoLine& info);
    ~TYoohoo() override;
    TYoohoo(const TYoohoo&) = delete;
    TYoohoo& operator=(const TYoohoo&) = delete;

    void StartCaller();
    // synchroSeen: the answering handshake already saw the caller's synchro.
    void StartCallee(int synchroSeen);
    TState GetState() const { return state; }

    // The Hello of a system; answering picks one method the caller offered (offered: its capabilities).
    static void BuildHello(uint8_t* out, TSystemInfo& local, bool answering, uint16_t offered);
    // Fills the remote record from a Hello; every field is read within its width.
    static void ParseHello(const uint8_t* hello, TSystemInfo& remote);
    // The packet on the wire: start byte, Hello, CRC high byte first.
    static void WireHello(const uint8_t* hello, uint8_t* out131);

    // Bytes as the port would deliver them (the fuzz target); returns how many were used.
    unsigned Feed(const uint8_t* p, unsigned n);

    void CommFilledRxBuffer() override;
    void CommPartialRxBuffer() override;
    void CommCarrierNotify(int on) override;
    void TimerNotifyTimeout(TTimerClient* client) override;

private:
    void SetState(TState s);
    void Read(unsigned n);
    void Show(const char* text);
    void Send(const void* p, unsigned n);
    void SendByte(uint8_t b) { Send(&b, 1); }
    void TxWaitEnq();
    void SendHello();
    void WaitForSynchro();
    void InviteHello();
    void StartReadHello();
    void RetryReceive();
    void GotHello();
    void Byte(uint8_t b);
    void LogSystem(TSystemInfo& info, bool local);
    void Fail(const char* reason);
    void Succeed();
    void ArmStep() { stepTimer.SetTimeoutSec(Row(state).stepSec); }
    void NoAck() { Fail("No ACK to Hello packet"); }
    void NoSynchro() { Fail("No Synchro"); }
    void NoHeader() { Fail("Header reading timeout"); }

    TComm& comm;
    TEmsiCallback& callback;
    TCommInfoLine& info;
    int role = 0; // 1 caller
    TState state = Idle;
    int tries = 0;
    uint8_t rxByte = 0;
    uint8_t rx[HelloSize + 2] = {};
    uint8_t hello[HelloSize] = {};
    uint8_t* rxPtr = nullptr;
    unsigned rxLen = 0, rxFill = 0;
    uint16_t remoteCaps = 0;
    bool logLocal = false;
    TTimerClient stepTimer, noiseTimer, packetTimer, charTimer;
};
