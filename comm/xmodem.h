// Xmodem for the FTS-0001 session: one file sent or received with checksum or CRC blocks, the TeLink
// header block, and the SEAlink extensions (header block 0, a sliding window of numbered
// acknowledgements, overdrive without acknowledgements, RESYNC to resume at a block). Driven by the
// port's notifications and two timers; nothing blocks.
#pragma once
#include "app/xferlog.h"
#include "comm/comm.h"
#include "util/door.h"
#include "util/file.h"
#include "util/log.h"
#include "util/timer.h"
#include "util/xferfile.h"

#include <cstdint>
#include <string>

class TXmodem : public TLogOwner, public TDebugComm, public TCommCallback, public TTimerCallback {
public:
    // Completion codes.
    enum TCode { Success = 4, LinkFailure = 3, FileFailure = 5 };
    enum TMode : int16_t { ModeIdle = 0, ModeTx = 1, ModeRx = 2 };
    enum class TState : int16_t {
        Idle = 0,
        TxSending = 1,
        TxDrain = 2, // all blocks out, waiting for their acknowledgements before the EOT
        TxResync = 3,
        TxUnused = 4,
        RxFirst = 5,
        RxData = 6,
        RxResyncSent = 7,
        RxEot = 8,
    };
    using enum TState;
    // One row per state: the state timer armed on entering it, the tries (or errors) it allows, and
    // what the state timer's expiry does. The progress timer (ProgressSec) runs beside them.
    struct TRow {
        TState state;
        int seconds;
        int tries;
        void (TXmodem::*onTimeout)();
        const char* what;
    };
    static const TRow kRows[9];
    static const TRow& Row(TState s) { return kRows[int(s)]; }
    static constexpr unsigned ProgressSec = 30;
    // The receiver's try from which it leaves CRC for checksum blocks.
    static constexpr int ChecksumTry = 6;
    static constexpr unsigned DataSize = 128;
    static constexpr unsigned BlockSize = 3 + DataSize + 2;
    static constexpr int MaxErrors = 11;
    // Seconds of quiet after the last block that end the wait for its acknowledgements.
    static constexpr int DrainQuiet = 2;

    TXmodem(TXmodemCallback& callback, TComm& comm, TMailSessionDoor& door);
    ~TXmodem() override;
    TXmodem(const TXmodem&) = delete;
    TXmodem& operator=(const TXmodem&) = delete;

    // Sends with a SEAlink header; first: the receiver's NAK or 'C' already received, or 0.
    void StartXmodemTx(const TSendFile& file, unsigned char first);
    void StartXmodemTxTeLink(const TSendFile& file);
    // Receives one file; name is used when no header arrives. Sends the first start character.
    void StartXmodemRx(const char* name);
    // Receives one file of a batch whose first byte (SOH or SYN) was already received.
    void StartXmodemRxBatch(unsigned char first);

    TState GetState() const { return state; }
    TMode GetMode() const { return mode; }
    // The receiver starts in checksum mode instead of CRC (for a sender that cannot do CRC).
    bool rxStartCrc = true;
    const std::string& RemoteProgram() const { return program; }
    // Bytes as the port would deliver them (the fuzz target); returns how many were used.
    unsigned Feed(const uint8_t* p, unsigned n);

    // The 128-byte headers, as sent.
    static void BuildTeLinkHeader(uint8_t* out, uint32_t size, uint32_t unixTime, const char* name,
                                  const char* program, bool crc);
    static void BuildSeaLinkHeader(uint8_t* out, uint32_t size, uint32_t unixTime, const char* name,
                                   const char* program, bool slo, bool resync);
    struct THeaderInfo {
        uint32_t size = 0;
        uint32_t time = 0; // Unix seconds
        char name[100] = {};
        char program[17] = {};
        bool slo = false, resync = false, macflow = false;
    };
    // Bounded decoding; the name is the remote's file name made safe to store.
    static void ParseTeLinkHeader(const uint8_t* data, THeaderInfo& info);
    static void ParseSeaLinkHeader(const uint8_t* data, THeaderInfo& info);
    // The RESYNC request for a block: SYN, digits, ETX, CRC low then high.
    static std::string ResyncPacket(long block);

    void CommNotifyTxEmptying() override;
    void CommFilledRxBuffer() override;
    void CommCarrierNotify(int on) override;
    void TimerNotifyTimeout(TTimerClient* client) override;

private:
    void SetMode(TMode m);
    void SetState(TState s, int seconds);
    void SetState(TState s) { SetState(s, Row(s).seconds); }
    void TxStep() { stateTimer.SetTimeoutSec(unsigned(Row(TxSending).seconds)); }
    void RxFinalAck();
    void RxResyncAgain();
    void Send(const void* p, unsigned n);
    void SendByte(uint8_t b) { Send(&b, 1); }
    void ReadBytes(unsigned n);

    // Transmit side.
    void TxStart(const TSendFile& file, bool seaLinkHeader, unsigned char first);
    void TxByte(uint8_t b);
    void TxControl(uint8_t b);
    void TxAck();
    void TxNak();
    void TxSeaLink(bool ack, uint8_t n);
    void TxFill();
    void TxSendEot();
    bool TxBuildBlock(long block);
    void TxResyncByte(uint8_t b);
    void TxEnd(int code);

    // Receive side.
    void RxStart(const char* name);
    void RxFirstByte(uint8_t b);
    void RxBlock();
    void RxTeLinkHeader();
    void RxDataBlock();
    bool RxCheckData();
    void RxBad();
    void RxGoodData();
    bool RxOpen(const THeaderInfo& info);
    void RxAck(uint8_t n);
    void RxNak();
    void RxSendStart();
    void RxSendResync();
    void RxEotSeen();
    void RxResyncByte(uint8_t b);
    void RxFollow(uint8_t number);
    bool RxIsResyncAnswer(uint8_t number) const;
    void RxEnd(int code);

    TXmodemCallback& callback;
    TComm& comm;
    TMailSessionDoor& door;
    TLogSendFilesBase& sendLog;
    TLogReceiveFilesBase& receiveLog;
    TMode mode = ModeIdle;
    TState state = Idle;
    TTimerClient stateTimer;
    TTimerClient progressTimer;
    TZazFile file;
    TSendFile sendFile;
    TReceiveFile receiveFile;
    uint8_t block[BlockSize + 8] = {};
    unsigned rxWant = 0; // bytes being read into block
    unsigned rxHave = 0; // bytes of block already there
    int rxKind = 0;      // 0 first byte, 1 data block, 2 TeLink header, 3 single byte
    uint8_t rxByte = 0;
    uint8_t* rxPtr = nullptr; // the read in progress, as given to the port
    unsigned rxLen = 0, rxFill = 0;

    // Transmit.
    bool crc = false;
    long blockCount = 0;
    long nextBlock = 1;
    long lastAck = -1;
    long offset = 0;
    int window = 1;
    bool seaLink = false;
    bool slo = false;
    bool resyncOffer = true;
    bool seaLinkHeader = true;
    bool eotSent = false;
    int ackCount = 0;
    long dataAcks = 0; // acknowledgements of data blocks: none from a receiver silent in overdrive
    int errors = 0;
    int ackParser = 0; // 0 control byte, 1 candidate expected, 2 complement expected
    bool ackParserAck = false;
    uint8_t candidate = 0;
    std::string resyncDigits;
    int resyncCrcBytes = -1; // -1 digits, else how many CRC bytes are in
    uint8_t resyncCrc[2] = {};

    // Receive.
    bool rxCrc = true;
    bool rxSeaLink = false, rxSlo = false, rxResync = false, rxSloHeader = false;
    long rxBlocks = -1;
    long expected = 1;
    uint8_t expectedLow = 1;
    long bytes = 0;
    int retries = 0;
    bool acknowledged = false;
    bool nakOutstanding = false;
    bool resyncAccept = false;
    // A block read while a RESYNC is outstanding: only the asked-for block, whole and right after an
    // ACK, ends the wait; anything else is the tail of what was sent before the request.
    bool resyncBlock = false;
    bool resyncAfterAck = false; // that block followed an ACK
    // The full number of the last block seen, stored or not: 8-bit numbers repeat every 256 blocks,
    // and far more than that can be on the way when a RESYNC goes out.
    long rxLast = 0;
    bool rxLastKnown = false;
    bool resumed = false;
    std::string program = "Unknown";
    std::string rxName;
};
