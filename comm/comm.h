// The connector's port: the port object every protocol stands on (TComm with its scoped buffer locks),
// its implementation over the platform comm driver (TCommImp, TCommImp16), the owner the session door
// derives from (TCommOwner), the FOSSIL hold (TFossil), the connector's trace switches (TDebugComm) and
// every callback interface through which the connector reports to the layer above.
//
// Nothing here blocks. A protocol attaches itself as the port's one TCommCallback with a receive chunk
// (the most new bytes one call sees) and a transmit chunk (the most bytes kept in the driver's queue),
// writes through TComm::TLockTx, reads through TComm::TLockRx and detaches before it reports its end.
#pragma once
#include "platform/clock.h"
#include "platform/dcb.h"
#include "util/door.h"
#include "util/log.h"
#include "util/logfile.h"
#include "util/membuf.h"
#include "util/timer.h"

#include <cstdint>

struct TBehaveOptions;
class TPath;
class TProfileFullPath;
class TSystemInfo;
class TComm;

// ---- trace switches

// The connector's trace switches. Each is a TLogLevel, so it serves directly as the level of a trace
// line: the line is written exactly when the switch is on.
class TDebugComm {
public:
    enum TCommSwitch {
        CommTraceN,
        CommTraceAllN,
        ModemTraceN,
        ModemTraceAllN,
        ModemTxRxN,
        ZmTraceN,
        ZmTraceAllN,
        ZmTxRxN,
        CommSwitches
    };

    // Rereads the "Comm" group from section "Comm" of kazorin.ini.
    explicit TDebugComm(TLogWrite& traceLog);

    TLogWrite& traceLog;
    TLogWrite& systemTrace;
    TLogLevel* const CommTrace;
    TLogLevel* const CommTraceAll;
    TLogLevel* const ModemTrace;
    TLogLevel* const ModemTraceAll;
    TLogLevel* const ModemTxRx;
    TLogLevel* const ZmTrace;
    TLogLevel* const ZmTraceAll;
    TLogLevel* const ZmTxRx;

    static void ReadCommSwitches();

    // The debug-profile group (all off until ReadDebugCommSwitches).
    static TLogLevel& DebugCommTxRx();
    static TLogLevel& DebugHandshake();
    static TLogLevel& TraceZmHeader();
    static TLogLevel& TraceZmData();
    static TLogLevel& ZmBlockSizeSwitch(); // the switch "ZmBlockSize"
};

// Copies the comm flags of the debug profile on that path into the debug-profile group.
void ReadDebugCommSwitches(TProfileFullPath& path);

// The one-line status display of a program window that the connector writes its states into. The
// line program's door puts its information lines behind it; tests record it.
class TCommInfoLine {
public:
    virtual ~TCommInfoLine() = default;
    virtual void SetText(const char* text) = 0;
};

// ---- callback interfaces

class TCommCallback {
public:
    virtual ~TCommCallback() = default;
    // The bytes still to send fell to the threshold armed by NotifyTxEmptying.
    virtual void CommNotifyTxEmptying() {}
    // After NotifyTxEmpty: everything was sent.
    virtual void CommNotifyTxEmpty() {}
    // Received data ran out before the caller's receive buffer was full.
    virtual void CommPartialRxBuffer() {}
    // The caller's receive buffer is full (its fill count is already back to 0).
    virtual void CommFilledRxBuffer() {}
    // Data arrived and no caller's buffer is set: read it through TComm::TLockRx.
    virtual void CommReceiveNotify() {}
    // The carrier changed: 1 present, 0 lost.
    virtual void CommCarrierNotify(int) {}
};

class TModemCallback {
public:
    virtual ~TModemCallback() = default;
    virtual void ModemReady() = 0;
    virtual void ModemNotReady() = 0;
    virtual void ModemConnect() = 0;
    virtual void ModemConnectFail() = 0;
    virtual void ModemRingIn(int rings) = 0;
};

class THandshakeCallback {
public:
    virtual ~THandshakeCallback() = default;
    virtual const TBehaveOptions& GetBehaveOptions() = 0;
    // Fills the path with that file name in the tool-files directory.
    virtual void GetToolFile(TPath& path, const char* name) = 0;
    virtual void HandshakeSuccess() = 0;
    virtual void HandshakeFailure() = 0;
};

class TEmsiCallback {
public:
    virtual ~TEmsiCallback() = default;
    virtual TSystemInfo& GetLocalSystemInfo() = 0;
    virtual TSystemInfo& GetRemoteSystemInfo() = 0;
    virtual void RemoteSystemInfoReceived() = 0;
    virtual void EmsiNotifySuccess() = 0;
    virtual void EmsiNotifyFailure() = 0;
};

class TFts0001Callback {
public:
    virtual ~TFts0001Callback() = default;
    virtual void CallbackFts0001Completed(TMailSessionDoor::TSessionCode code) = 0;
};

class TZmodemCallback {
public:
    virtual ~TZmodemCallback() = default;
    virtual void NotifyZmodemSuccess() = 0;
    virtual void NotifyZmodemFailure() = 0;
};

class TXmodemCallback {
public:
    virtual ~TXmodemCallback() = default;
    virtual void CallbackXmodemCompleted(int code) = 0;
};

class TModem7Callback {
public:
    virtual ~TModem7Callback() = default;
    virtual void CallbackModem7Completed(int code) = 0;
};

// ---- FOSSIL hold and owner

// Keeps DTR raised while the port is lent to another program. The driver is our own comm driver: a
// port of that number (0 = COM1) must be open in this process.
class TFossil : public TLogOwner {
public:
    static constexpr uint16_t Signature = 0x1954;
    // Initialize's value for a line whose port is closed: the driver raises and holds DTR itself.
    static constexpr int HoldClosedPort = 1;

    explicit TFossil(TLogWrite& log);
    ~TFossil();
    TFossil(const TFossil&) = delete;
    TFossil& operator=(const TFossil&) = delete;

    bool Initialize(int port, int value);
    void Deinitialize();
    void DtrOn();
    void DtrOff();
    bool IsActive() const { return active != 0; }

private:
    int16_t active = 0;
    int32_t value = 0;
    int16_t port = 0;
};

// What a port needs and must outlive it: the comm trace log file, the FOSSIL hold, the current port.
class TCommOwner : public virtual TLogOwner {
public:
    explicit TCommOwner(TLogWrite& log);
    virtual ~TCommOwner();
    TCommOwner(const TCommOwner&) = delete;
    TCommOwner& operator=(const TCommOwner&) = delete;

    TLogFile& GetCommTraceLog() { return *commTraceLog; }
    TFossil& GetFossil() { return *fossil; }

    TLogFile* commTraceLog;
    TFossil* fossil;
    TComm* comm = nullptr; // not owned
};

// ---- the implementation

class TCommImp : public TTimerCallback, public TLogOwner, public TDebugComm {
public:
    static constexpr unsigned QueueSize = 20000;
    static constexpr unsigned BufferSize = 20000;
    static constexpr unsigned DeliveryMs = 100;

    TCommImp(TComm& comm, TCommOwner& owner, TLogWrite& log, TLogWrite& traceLog);
    ~TCommImp() override;
    TCommImp(const TCommImp&) = delete;
    TCommImp& operator=(const TCommImp&) = delete;

    // Timer callbacks: the notes, and the periodic pass of the implementation.
    void TimerNotifyNow() override;
    void TimerNotifyTimeout(TTimerClient*) override {}
    void TimerNotification() override {}

    virtual bool OpenImp(const char* name) = 0;
    virtual void OpenInitImp() = 0;
    virtual void CloseDeinitImp() = 0;
    virtual void SetSpeedImp(long speed) = 0;
    virtual unsigned GetBytesToSendImp() = 0;
    virtual unsigned GetBytesInRxImp() = 0;
    virtual void DoTransmit() = 0;
    virtual void EnableNotify() = 0;
    virtual void DisableNotify() = 0;
    virtual bool OpenHandleImp(int handle) = 0;
    virtual void CloseImp() = 0;
    virtual int Escape(int function) = 0;
    virtual int Break(bool on) = 0;
    virtual void PurgeTxImp() = 0;
    virtual void PurgeRxImp() = 0;
    // The carrier on the line right now (0 or 1), read from the driver.
    virtual int LineCarrierImp() = 0;

    bool Open(const char* name);
    bool OpenHandle(int handle);
    void Close();
    void CloseHandle();
    void CloseDeinit();
    void OpenCommon();
    void AttachCallback(TCommCallback* cb, unsigned rxChunk, unsigned txChunk);
    void DetachCallback(TCommCallback* cb);
    // Takes the carrier from the line now; a change is noted for the callback as an event's would be.
    int SampleCarrier();
    void NotifyTxEmptying();
    void NotifyTxEmpty() { notifyTxEmpty = 1; }
    unsigned GetBytesToSend() { return GetBytesToSendImp() + unsigned(txBuffer.GetUnread()); }
    unsigned GetBytesInRx() { return GetBytesInRxImp() + unsigned(rxBuffer.GetUnread()); }

    TComm& comm;
    TCommOwner& owner;
    int16_t handle = -1;
    TCommCallback* callback = nullptr;
    unsigned rxChunk = 0;
    unsigned txChunk = 0;
    int16_t notifyTxEmpty = 0;
    uint32_t notifyTxEmptying = 0;
    TTimerClient timer;
    int16_t noteTxEmpty = 0;
    int16_t noteRx = 0;
    int16_t noteCarrier = 0;
    unsigned rxQueueSize = QueueSize;
    unsigned txQueueSize = QueueSize;
    TLongBuffer txBuffer;
    TLongBuffer rxBuffer;
    int16_t carrier = 0;
    int16_t carrierAlwaysOn = 0;
};

// ---- the port

class TComm : public TLogOwner, public TDebugComm {
public:
    enum TPortType : int16_t { PortComm = 0, PortWinsock = 1 };

    // Appends to the transmit buffer; the transmission starts when the lock ends.
    class TLockTx {
    public:
        explicit TLockTx(TComm& comm);
        ~TLockTx();
        TLockTx(const TLockTx&) = delete;
        TLockTx& operator=(const TLockTx&) = delete;
        TMemBuffer* operator->() const { return buffer; }
        TMemBuffer& Buffer() const { return *buffer; }

    private:
        TComm& comm;
        TMemBuffer* buffer;
    };

    // The received bytes not yet consumed: GetByte, GetPointer(GetReadMark()), GetUnread, SkipTail.
    class TLockRx {
    public:
        explicit TLockRx(TComm& comm);
        TLockRx(const TLockRx&) = delete;
        TLockRx& operator=(const TLockRx&) = delete;
        TMemBuffer* operator->() const { return buffer; }
        TMemBuffer& Buffer() const { return *buffer; }

    private:
        TMemBuffer* buffer;
    };

    TComm(TCommOwner& owner, TLogWrite& log, TLogWrite& traceLog, TPortType type = PortComm);
    ~TComm();
    TComm(const TComm&) = delete;
    TComm& operator=(const TComm&) = delete;

    bool Open(const char* name);
    bool OpenHandle(int handle);
    void Close(int = 0);
    void CloseHandle();
    bool IsOpened() const;
    int GetHandle() const;
    void SetSpeed(long speed);
    void SetCarrierAlwaysOn(int on);
    int IsCarrier() const;
    // The carrier as the line has it now, not as the last event check saw it; a change since then
    // reaches the attached callback (CommCarrierNotify) as an event's would.
    int SampleCarrier();
    int SetDTR();
    int ClearDTR();
    int SetRTS();
    int ClearRTS();
    int SetXON();
    int SetXOFF();
    int SetBreak();
    int ClearBreak();
    void PurgeTx();
    void PurgeRx();
    unsigned GetBytesToSend();
    unsigned GetBytesInRx();
    bool WriteFile(const char* path);
    void AttachCallback(TCommCallback* cb, unsigned rxChunk, unsigned txChunk);
    void DetachCallback(TCommCallback* cb);
    bool IsCallback(TCommCallback* cb) const;
    void NotifyTxEmptying();
    void NotifyTxEmpty();
    void CommSetRxBuffer(void* buffer, unsigned length);
    void CommResetRxBuffer() { rxFill = 0; }
    void CommStopRxBuffer();
    void FillRxBuffer();

    TCommImp* GetImp() const { return imp; }
    TCommCallback* GetCallback() const;
    TCommOwner& GetOwner() const { return owner; }

private:
    friend class TCommImp;
    TCommOwner& owner;
    TPortType portType;
    TCommImp* imp = nullptr;
    char* rxBuffer = nullptr;
    uint16_t rxFill = 0;
    uint16_t rxLength = 0;
    TLongBuffer sink{16, 16}; // what the locks of a port without implementation write to
};

// The implementation over the platform comm driver (platform/commport.h), with a hidden message
// window that receives WM_COMMNOTIFY.
class TCommImp16 : public TCommImp {
public:
    static constexpr unsigned MaxDeviceName = 255;

    TCommImp16(TComm& comm, TCommOwner& owner, TLogWrite& log, TLogWrite& traceLog);
    ~TCommImp16() override;

    void TimerNotification() override;
    bool OpenImp(const char* name) override;
    void OpenInitImp() override;
    void CloseDeinitImp() override;
    void SetSpeedImp(long speed) override;
    unsigned GetBytesToSendImp() override;
    unsigned GetBytesInRxImp() override;
    void DoTransmit() override;
    void EnableNotify() override;
    void DisableNotify() override;
    bool OpenHandleImp(int handle) override;
    void CloseImp() override;
    int Escape(int function) override;
    int Break(bool on) override;
    void PurgeTxImp() override;
    void PurgeRxImp() override;
    int LineCarrierImp() override;

    void ClearCommError();
    long EvCommNotify(unsigned bits);
    void CheckEvents();
    void ReadFromDriver();
    void DeliverReceived();
    void PumpTransmit();
    unsigned ReceiveThreshold();

    uint16_t SpeedToMask(long speed);
    long MaskToSpeed(uint16_t mask);

    int16_t hasWindow = 0;

private:
    void* window = nullptr; // HWND of the hidden "Comm" window
    DCB dcb;
};
