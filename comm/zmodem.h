// Zmodem: the frame layer (headers, ZDLE escaping, data subpackets with CRC-16 or CRC-32), the batch
// driver that runs the receive and send phases of a mail session, the receiver, the sender and the
// sender's choice of block size.
//
// Everything is driven by the port's notifications and timer ticks; nothing blocks. The frame layer
// hands each decoded header or subpacket to its owner (the receiver or the sender) through
// TZmodemLowCallback, one event at a time.
//
// Each of the four machines has one enum class of states and one table with a row per state (in
// zmodemlow.cpp, zmodem.cpp and zmodemsend.cpp): what the state waits for, its time-out, its tries
// and what the time-out does. Every state that waits for the other side or for the transmit queue
// to drain has a deadline: the state's own time-out or the fatal timer (60 s without progress).
#pragma once
#include "app/xferlog.h"
#include "comm/comm.h"
#include "platform/writeback.h"
#include "util/door.h"
#include "util/file.h"
#include "util/log.h"
#include "util/membuf.h"
#include "util/timer.h"
#include "util/xferfile.h"

#include <cstdint>
#include <memory>
#include <string>

// The common base of the Zmodem classes.
class TZm {
public:
    enum TFrameType : uint16_t {
        ZRQINIT = 0,
        ZRINIT = 1,
        ZSINIT = 2,
        ZACK = 3,
        ZFILE = 4,
        ZSKIP = 5,
        ZNAK = 6,
        ZABORT = 7,
        ZFIN = 8,
        ZRPOS = 9,
        ZDATA = 10,
        ZEOF = 11,
        ZFERR = 12,
        ZCRC = 13,
        ZCHALLENGE = 14,
        ZCOMPL = 15,
        ZCAN = 16,
        ZFREECNT = 17,
        ZCOMMAND = 18,
        ZSTDERR = 19,
        ZOO = 20, // "OO" received outside a header
    };
    static constexpr uint8_t ZDLE = 0x18;
    static constexpr char ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k';
    // ZRINIT flags (ZF0).
    static constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANBRK = 0x04, CANFC32 = 0x20;

    // The result codes of a phase and of a batch.
    enum TResult : int16_t {
        ZmSuccess = 0,
        ZmAborted = 1,
        ZmCarrierDrop = 2,
        ZmFatalTimeout = 3,
        ZmFileError = 4,
        ZmGotEcho = 5,
        ZmCommError = 6,
        ZmRemoteAbort = 7,
        ZmRemoteFileError = 8,
        ZmFatalError = 9,
    };
    static const char* ResultText(int code);

    // The end of a phase whose line took nothing for ms: what is queued is dropped, and a phase that
    // had ended well now fails. Gives the phase's result.
    template <class TProgress>
    static int EndDrainTimedOut(TLogWrite& log, TComm& comm, TProgress& progress, const char* who,
                                unsigned ms, int result) {
        log.Printf(*log.errorLevel, "Zmodem %s: the line took nothing for %u s at the end", who, ms / 1000);
        comm.PurgeTx();
        if (result != 0) return result;
        progress.SessionOk(ResultText(ZmFatalTimeout));
        return ZmFatalTimeout;
    }

    virtual ~TZm() = default;
};

// The states of the machines, in the order of their tables.
enum class TZmFrameState : uint8_t { Hunt, HeaderBytes, AfterHexHeader, ExpectLf, Data, CrcBytes };
enum class TZmPhase : uint8_t {
    Idle,
    AnswerReceive,      // the answering side: receive,
    AnswerSend,         // then send,
    AnswerReceiveAgain, // then receive again if the door wants
    CallSend,           // the calling side: send,
    CallReceive,        // then receive,
    CallSendAgain,      // then send again if the door wants
    SendOnly,
};
enum class TZmRxState : uint8_t {
    Created,  // not started
    WaitFile, // ZRINIT sent, waiting for ZFILE or ZFIN
    WaitData, // ZRPOS sent, waiting for ZDATA at that position
    Data,     // receiving data subpackets
    WaitEof,  // ZCRCE received, waiting for ZEOF
    WaitOO,   // ZFIN answered, waiting for "OO", a time-out or the carrier drop
    Ending,   // ended, waiting for the transmit queue to drain
    Reported, // ended and reported
    Skipping, // a skip of the current file asked, waiting for the transmit queue to drain
};
enum class TZmTxState : uint8_t {
    Idle,       // not initialised
    Ready,      // initialised, or the phase is over
    WaitZrinit, // waiting for ZRINIT (ZRQINIT repeated)
    NextFile,   // asking the door for the next file, or waiting while it keeps the session
    WaitZrpos,  // ZFILE sent, waiting for ZRPOS, ZSKIP or ZNAK
    RposDrain,  // ZRPOS during data, waiting for the purged transmit queue to drain
    Streaming,  // sending data subpackets
    WaitZack,   // a ZCRCW subpacket sent, waiting for its ZACK
    WaitEofAck, // ZCRCE and ZEOF sent, waiting for ZRINIT
    SkipDrain,  // ZSKIP received, waiting for the transmit queue to drain
    WaitZfin,   // ZFIN sent, waiting for ZFIN
    Ending,     // ended, waiting for the transmit queue to drain
};

// What a state's time-out does.
enum class TZmOnTimeout : uint8_t {
    Nothing,     // no time-out of its own (the fatal timer or the caller bounds it)
    SendZrinit,  // the receiver asks for a file again
    SendZrpos,   // the receiver asks for data at its position again
    EndSuccess,  // the exchange is over: the phase ends as a success
    EndFailed,   // the line took nothing: the queue is purged and the phase reported as failed
    SendZrqinit, // the sender calls the receiver again
    SendZfile,   // the sender offers the file again
    SendZfin,    // the sender ends the batch again
};

// One row of a machine's table.
template <class S> struct TZmStateRow {
    S state;
    const char* name;
    unsigned timeoutMs;     // 0: none of its own
    unsigned tries;         // 0: every time-out acts, until the fatal timer ends the phase
    TZmOnTimeout onTimeout; // what the time-out does
    bool fatalTimer;        // the fatal timer (60 s without progress) runs in this state
};

// The tables, for traces and for the tests that walk them.
const TZmStateRow<TZmRxState>& ZmRow(TZmRxState s);
const TZmStateRow<TZmTxState>& ZmRow(TZmTxState s);
const char* ZmName(TZmFrameState s);
const char* ZmName(TZmPhase s);

struct TZmHeader {
    char format = 0;   // 'A', 'B' or 'C'
    uint16_t type = 0; // frame type
    uint8_t zp[4] = {};
};

class TZmodemLowCallback {
public:
    virtual ~TZmodemLowCallback() = default;
    virtual void NotifyHeader(const TZmHeader& header) = 0;
    virtual void NotifyBadHeader() = 0;
    virtual void NotifyData(const char* data, unsigned length) = 0;
    virtual void NotifyBadData(unsigned length) = 0;
    virtual void NotifyDataPending(unsigned length) = 0;
    virtual void NotifyCarrierLost() = 0;
    virtual void NotifyCancel() = 0;
    virtual void NotifyRemoteError() = 0;
    virtual void NotifyTxEmptying() = 0;
    virtual void NotifyTxEmpty() = 0;
};

// The frame layer.
class TZmodemLow : public TZm, public TLogOwner, public TDebugComm, public TCommCallback {
public:
    static constexpr unsigned BufferSize = 20000;
    static constexpr unsigned MaxSubpacket = BufferSize - 100;
    // The port's chunks: the most received bytes one call decodes, and the most bytes kept in the
    // driver's transmit queue. A pty or socket holds its own kernel buffer behind that queue, so the
    // queue takes whole subpackets: the line then gets them in a few large writes.
    static constexpr unsigned RxChunk = 16384;
    static constexpr unsigned TxChunk = 16384;

    // mode: the Zmodem variant (0 ZedZip, 1 ZedZap, 2 DirectZap); only 2 changes the escaping.
    TZmodemLow(TZmodemLowCallback& owner, TComm& comm, int strip, int mode);
    ~TZmodemLow() override;

    void Init();
    void Deinit();
    void SendHeader(char format, uint16_t type, uint32_t position);
    void SendData(const char* data, unsigned length, char frameEnd);
    void SendAbort();
    void SendOverAndOut();
    void ArmTxEmpty(int flag);
    static uint32_t GetPosition(const TZmHeader& h) {
        return uint32_t(h.zp[0]) | uint32_t(h.zp[1]) << 8 | uint32_t(h.zp[2]) << 16 | uint32_t(h.zp[3]) << 24;
    }
    static void SetPosition(TZmHeader& h, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h.zp[i] = uint8_t(v >> (8 * i));
    }
    // Decodes bytes as if they had come from the port (the receive loop and tests).
    void Decode(const char* p, unsigned n);

    void CommNotifyTxEmptying() override;
    void CommNotifyTxEmpty() override;
    void CommReceiveNotify() override;
    void CommCarrierNotify(int on) override;

    int stop = 0; // set by the owner when its transfer is over
    const TZmHeader& LastHeader() const { return header; }
    char LastHeaderFormat() const { return lastFormat; }
    char LastFrameEnd() const { return frameEnd; }
    int IsAttached() const { return attached; }
    TZmFrameState FrameState() const { return state; }

private:
    void PutEscaped(const uint8_t* p, unsigned n);
    void Flush();
    int RawByte(uint8_t b); // -1 skipped
    void Feed(int c, bool mark);
    void CheckHeader();
    void CheckData();
    void StartHeader(char letter);

    TZmodemLowCallback& owner;
    TComm& comm;
    int strip;
    int mode;
    int attached = 0;
    int armTxEmpty = 0;
    uint64_t txTick = 0, rxTick = 0;
    std::string out;
    std::unique_ptr<uint8_t[]> in;
    unsigned inLen = 0;
    unsigned maxData = MaxSubpacket;
    char lastFormat = 0;
    uint8_t lastSent = 0;
    TZmFrameState state = TZmFrameState::Hunt;
    char hdrFormat = 0;
    uint8_t hdrBytes[16] = {};
    unsigned hdrNeed = 0, hdrHave = 0;
    char frameEnd = 0;
    unsigned crcLeft = 0;
    TZmHeader header;
    uint8_t prev1 = 0, prev2 = 0; // last and second-last data characters
    int zdlePending = 0;
    int canCount = 0;
    int cancel = 0;
};

// Data subpacket lengths of the sender, by variant and connect speed.
class ZmBlockSize {
public:
    explicit ZmBlockSize(TLogWrite& traceLog) : traceLog(traceLog) {}
    void Init(int variant, long connectSpeed);
    unsigned NextBlockSize() const { return sizes[current]; }
    unsigned LargestBlockSize() const { return count ? sizes[count - 1] : 1024; }
    void BlockSent();
    void BlockNaked();
    void Resume() {}

private:
    TLogWrite& traceLog;
    int variant = 0;
    long speed = 0;
    unsigned sizes[20] = {1024};
    unsigned count = 1;
    unsigned current = 0;
    unsigned sent = 0;
};

class TZmodemReceive;
class TZmodemSend;

// The batch driver of one mail session.
class TZmodem : public TZm, public TLogOwner, public TDebugComm, public TTimerCallback {
public:
    enum TZmodemType : int16_t { ZedZip = 0, ZedZap = 1, DirectZap = 2 };

    TZmodem(TZmodemCallback& callback, TComm& comm, TMailSessionDoor& door);
    ~TZmodem() override;

    void SetType(TZmodemType type) { variant = type; }
    TZmodemType GetType() const { return variant; }
    void StartInboundBatch();
    void StartOutboundBatch();
    void StartZmodemSend();
    void SkipFile();
    void Abort();

    // From the receiver and the sender.
    void ReceiveDone(int code);
    void SendDone(int code);

    void TimerNotifyNow() override;
    void TimerNotifyTimeout(TTimerClient*) override {}

    int16_t result = 0;
    TComm& GetComm() const { return comm; }
    TMailSessionDoor& GetDoor() const { return door; }
    TLogSendFilesBase& GetSendLog() const { return sendLog; }
    TLogReceiveFilesBase& GetReceiveLog() const { return receiveLog; }
    TZmPhase GetPhase() const { return state; }

private:
    void Request(TZmPhase next);
    void PhaseDone(bool receive, int code);
    void DoNextState();
    void BatchSuccess();
    void BatchFailure(int code);

    TZmodemCallback& callback;
    TComm& comm;
    TMailSessionDoor& door;
    TLogSendFilesBase& sendLog;
    TLogReceiveFilesBase& receiveLog;
    TZmodemType variant = ZedZip;
    TZmPhase state = TZmPhase::Idle;
    TZmPhase pending = TZmPhase::Idle; // Idle: nothing pending
    std::unique_ptr<TZmodemSend> sender;
    std::unique_ptr<TZmodemReceive> receiver;
    TTimerClient timer;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true); // false once destroyed: a posted step
                                                                // finds it so
};

class TZmodemReceive : public TZm,
                       public TLogOwner,
                       public TDebugComm,
                       public TZmodemLowCallback,
                       public TTimerCallback {
public:
    TZmodemReceive(TZmodem& driver, TComm& comm, TMailSessionDoor& door, TLogReceiveFilesBase& rxLog);
    ~TZmodemReceive() override;

    void Start();
    void Skip();
    void AbortByOperator();
    TZmRxState GetState() const { return state; }
    int GetResult() const { return result; }
    // Received data is gathered up to this much before it is written (one write at most).
    static constexpr unsigned WriteBufferSize = 60 * 1024;
    static_assert(WriteBufferSize <= TZazFile::MaxTransfer);

    void NotifyHeader(const TZmHeader& header) override;
    void NotifyBadHeader() override;
    void NotifyData(const char* data, unsigned length) override;
    void NotifyBadData(unsigned length) override;
    void NotifyDataPending(unsigned length) override;
    void NotifyCarrierLost() override;
    void NotifyCancel() override;
    void NotifyRemoteError() override;
    void NotifyTxEmptying() override {}
    void NotifyTxEmpty() override;
    void TimerNotifyTimeout(TTimerClient* client) override;

    // The remote's file name made safe to use here: no path, no "..", no control characters or
    // commas; at most 99 characters, a longer name cut in its stem so that its extension stays;
    // never empty.
    static void SafeName(const char* remote, char* out, unsigned outSize);
    // Parses a ZFILE subpacket: name, decimal size, optional octal time. False when malformed, or
    // when the size is past 32 bits (tooLarge then tells it, the name filled in).
    static bool ParseFileHeader(const char* data, unsigned length, char* name, unsigned nameSize,
                                uint32_t& size, uint32_t& time, bool* tooLarge = nullptr);

private:
    void Enter(TZmRxState s);
    void Report();
    bool WriteOut();
    bool PutGathered(bool& seekFailed);
    void FileError(const char* text);
    void RefuseFile();
    void SendZrinit();
    void SendZrpos();
    void FileHeader(const char* data, unsigned length);
    void FileData(const char* data, unsigned length, char frameEnd);
    // False when a complete file could not be put on disk.
    bool CloseFile(bool complete);
    void Flush(int code);
    void DoSkip(bool removeFile);

    TZmodem& driver;
    TComm& comm;
    TZmodemLow low;
    TMailSessionDoor& door;
    TLogReceiveFilesBase& rxLog;
    int result = 0;
    TZmRxState state = TZmRxState::Created;
    int initialised = 0;
    TTimerClient fatalTimer;
    TTimerClient stepTimer;
    uint32_t position = 0;
    int64_t lastZrpos = -1;
    TReceiveFile file;
    TZazFile zfile;
    bool skipRemoves = true;
    uint16_t dataHeader = 0; // type of the header the next subpacket belongs to
    // Good data not yet written: the bytes from writeAt up to the position.
    std::unique_ptr<char[]> writeBuffer;
    unsigned writeLength = 0;
    uint32_t writeAt = 0;
    kazplat::TBackgroundWriteback writeback;
    uint32_t writebackFrom = 0; // the file's bytes before it are on their way to the disk
};

class TZmodemSend : public TZm,
                    public TLogOwner,
                    public TDebugComm,
                    public TZmodemLowCallback,
                    public TTimerCallback,
                    public TMailSender {
public:
    TZmodemSend(TZmodem& driver, TMailSessionDoor& door, TComm& comm, TLogSendFilesBase& txLog);
    ~TZmodemSend() override;

    void StartZmodemSend();
    void Abort();
    void ImpDeinit();
    TZmTxState GetState() const { return state; }
    int GetResult() const { return result; }
    unsigned CurrentBlockSize() const { return blocks.NextBlockSize(); }

    void NotifyHeader(const TZmHeader& header) override;
    void NotifyBadHeader() override {}
    void NotifyData(const char*, unsigned) override {}
    void NotifyBadData(unsigned) override {}
    void NotifyDataPending(unsigned) override {}
    void NotifyCarrierLost() override;
    void NotifyCancel() override;
    void NotifyRemoteError() override;
    void NotifyTxEmptying() override;
    void NotifyTxEmpty() override;
    void TimerNotifyTimeout(TTimerClient* client) override;
    void SendNextFile() override;

private:
    void Enter(TZmTxState s);
    void Enter(TZmTxState s, unsigned timeoutMs);
    void Report();
    bool NextFile();
    void SendZfile();
    void StartData();
    void Pump();
    void End(int code);
    void CloseFile();

    TZmodem& driver;
    TMailSessionDoor& door;
    TComm& comm;
    TLogSendFilesBase& txLog;
    TZmodemLow low;
    int result = 0;
    TZmTxState state = TZmTxState::Idle;
    TTimerClient stepTimer;
    TTimerClient fatalTimer;
    uint32_t highest = 0;
    ZmBlockSize blocks;
    std::unique_ptr<char[]> buffer;
    TSendFile file;
    TZazFile zfile;
    uint32_t fileSize = 0;
    uint32_t fileTime = 0;
    uint8_t zf0 = 0;
    char format = 'A';
    unsigned rxBufSize = 0;
    uint32_t position = 0;
    uint32_t reported = 0;
    uint32_t sinceHeader = 0;
    int nextZcrcw = 0;
};
