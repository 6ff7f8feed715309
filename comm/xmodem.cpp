// Xmodem, TeLink and SEAlink.
//
// Design notes. The transmitter rebuilds each block from the file when it sends it, so a NAK, a
// numbered NAK or a RESYNC only moves the next block number back. The receiver reads exactly the
// bytes it expects next into one block buffer, so a block can never run past it; the names and
// program names in the headers are fixed-width fields that need not be terminated, and are copied
// with their width as the bound. A received name keeps only its last path step, without control
// characters, as for Zmodem. Acknowledgement numbers from the far side are read against the last
// acknowledged block and trusted only for blocks that were sent.
#include "comm/xmodem.h"

#include "comm/zmodem.h"
#include "util/checksum.h"
#include "util/datetime.h"
#include "util/version.h"

#include <cstdio>
#include <cstring>
#include <sys/time.h>

namespace {
// SYN has two roles: sent by the transmitter it opens a TeLink header, received by it a RESYNC
// request. SUB fills the unused end of the last data block.
constexpr uint8_t SOH = 0x01, SYN = 0x16, ETX = 0x03, EOT = 0x04, ACK = 0x06, NAK = 0x15, SUB = 0x1A,
                  CRC = 'C';

// Shared by data blocks and RESYNC packets, which put the result on the line in opposite orders:
// high byte first after a block, low byte first after the RESYNC digits.
uint16_t Crc(const void* p, unsigned n) {
    TCrc16R c;
    c.Update(p, n);
    return c.GetCrc();
}

// The one-byte check for TeLink headers, whatever the CRC mode, and for data blocks when CRC is
// off.
uint8_t Sum(const void* p, unsigned n) {
    TCheckSum8 s;
    s.AddBytes(p, n);
    return s.GetSum();
}

// Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Each byte is widened to uint32_t before its shift; a plain uint8_t would be promoted to int, and
// a top byte of 0x80 or more would shift into the sign bit.
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Copies at most width bytes of a field that need not be terminated.
std::string Field(const uint8_t* p, unsigned width) {
    // A field filled to its last byte has no zero in it, so memchr returns null and the full width
    // is taken.
    const void* end = memchr(p, 0, width);
    return std::string(reinterpret_cast<const char*>(p),
                       end ? size_t(static_cast<const uint8_t*>(end) - p) : width);
}

// A name shown in the log: control characters and bytes above 0x7E become blanks.
std::string Printable(std::string s) {
    // The casts matter where char is signed: bytes from 0x80 up would compare as negative numbers.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = ' ';
    return s;
}

// The raw bytes of a block in hexadecimal, 32 a line.
void TraceBytes(TLogWrite& log, const TLogLevel& level, const char* p, unsigned n) {
    // A line takes at most 32 bytes, so 64 digits and the terminator fit in the buffer. With n of
    // 0 nothing is logged.
    for (unsigned at = 0; at < n; at += 32) {
        char line[100];
        unsigned k = 0;
        for (unsigned i = at; i < n && i < at + 32; ++i)
            k += unsigned(
                snprintf(line + k, sizeof line - k, "%02X", unsigned(static_cast<unsigned char>(p[i]))));
        log.PutLine(level, line);
    }
}

const char* ProgramName() {
    return TKazorinVersion::GetKazorinVersion().productName;
}
} // namespace

// One row for each state: its wait in seconds, its tries, the method run when the state timer
// expires and a text for that step. A null method means that the expiry does nothing. RxBad takes
// its try limits from here, and TimerNotifyTimeout its step.
const TXmodem::TRow TXmodem::kRows[9] = {
    {Idle, 0, 0, nullptr, "nothing"},
    {TxSending, 5, MaxErrors, &TXmodem::TxStep, "armed again: the progress timer decides"},
    {TxDrain, DrainQuiet, 0, &TXmodem::TxSendEot, "the EOT on a quiet line"},
    {TxResync, 0, 0, nullptr, "nothing: the progress timer decides"},
    {TxUnused, 0, 0, nullptr, "nothing"},
    {RxFirst, 5, MaxErrors, &TXmodem::RxBad, "the start character again, checksum from ChecksumTry"},
    {RxData, 5, MaxErrors, &TXmodem::RxBad, "NAK or RESYNC; the last: too many tries"},
    {RxResyncSent, 10, 0, &TXmodem::RxResyncAgain, "the RESYNC request again (SN3.4)"},
    {RxEot, 1, 0, &TXmodem::RxFinalAck, "the final ACK, success"},
};

// Nothing is attached to the port yet; SetMode does that when a transfer starts.
TXmodem::TXmodem(TXmodemCallback& cb, TComm& c, TMailSessionDoor& d)
    : TLogOwner(c.GetLog()), TDebugComm(c.traceLog), callback(cb), comm(c), door(d),
      sendLog(d.GetLogSendFiles()), receiveLog(d.GetLogReceiveFiles()), stateTimer(*this, 1),
      progressTimer(*this, 1) {}

// Ends a running transfer quietly: the timers stop before the members go away and the port loses
// its pointer to this object, but the completion callback is not called and a partly received file
// is not removed.
TXmodem::~TXmodem() {
    stateTimer.DisableTimeout();
    progressTimer.DisableTimeout();
    if (file.IsOpen()) file.Close();
    state = Idle;
    if (mode != ModeIdle) comm.DetachCallback(this);
    mode = ModeIdle;
}

// ---- common

void TXmodem::SetMode(TMode m) {
    // Setting the current mode again is logged and ignored, so the port is not attached or
    // detached twice.
    if (m == mode) {
        log.Printf(*log.errorLevel, "TXmodem::SetMode() A1 Mode=%d", int(m));
        return;
    }
    // Going straight from one direction to the other is logged but still carried out.
    if (mode != ModeIdle && m != ModeIdle)
        log.Printf(*log.errorLevel, "TXmodem::SetMode() A2 Mode=%d mode=%d", int(mode), int(m));
    // Clearing rxPtr makes Feed stop until the new transfer has named a buffer.
    mode = m;
    rxPtr = nullptr;
    if (m == ModeTx)
        comm.AttachCallback(this, 10, 5000);
    else if (m == ModeRx)
        comm.AttachCallback(this, 5000, 10);
    else
        comm.DetachCallback(this);
}

// Entering a state always sets its timer afresh, even when the state stays the same. With 0
// seconds the state timer is stopped and the progress timer alone limits the wait.
void TXmodem::SetState(TState s, int seconds) {
    traceLog.Printf(TraceZmHeader(), "TXmodem::SetState() %d -> %d (%d seconds)", int(state), int(s),
                    seconds);
    state = s;
    if (seconds)
        stateTimer.SetTimeoutSec(unsigned(seconds));
    else
        stateTimer.DisableTimeout();
}

// The transmit lock lives until the end of the scope, so it is held for the whole PutBlock call.
void TXmodem::Send(const void* p, unsigned n) {
    TComm::TLockTx tx(comm);
    tx->PutBlock(p, n);
}

// Asks for n more bytes behind the rxHave bytes already in block, so rxHave must be set first. The
// same buffer and length are kept for Feed and given to the port, so both ways of input fill the
// same place.
void TXmodem::ReadBytes(unsigned n) {
    rxWant = n;
    rxPtr = block + rxHave;
    rxLen = n;
    rxFill = 0;
    comm.CommSetRxBuffer(rxPtr, n);
}

// Hands over bytes from memory as if the port had received them. Returns how many were used, which
// is fewer than n when the transfer ends on the way. If 132 bytes are wanted and 100 are given, it
// stores them and returns 100; the next call completes the block with its first 32.
unsigned TXmodem::Feed(const uint8_t* p, unsigned n) {
    unsigned used = 0;
    // Tested anew on each pass, because the handler below can ask for another length, move the
    // buffer or end the transfer.
    while (used < n && mode != ModeIdle && rxPtr && rxLen) {
        unsigned k = std::min(rxLen - rxFill, n - used);
        memcpy(rxPtr + rxFill, p + used, k);
        rxFill += k;
        used += k;
        if (rxFill < rxLen) break;
        // Reset before the handler runs, so that a read it leaves in place starts again at the
        // buffer's first byte.
        rxFill = 0;
        CommFilledRxBuffer();
    }
    return used;
}

// Fills DataSize bytes at out: size at 0, packed DOS time and date at 4 and 6, name at 8, program
// at 25 and the CRC flag at 41. Unset bytes stay zero.
void TXmodem::BuildTeLinkHeader(uint8_t* out, uint32_t size, uint32_t unixTime, const char* name,
                                const char* prog, bool crcMode) {
    memset(out, 0, DataSize);
    Put32(out, size);
    TZazTime t;
    t.SetUnixTime(unixTime);
    TPackedDosTime p;
    t.GetPackedDosTime(p);
    out[4] = uint8_t(p.time);
    out[5] = uint8_t(p.time >> 8);
    out[6] = uint8_t(p.date);
    out[7] = uint8_t(p.date >> 8);
    // The name is padded with blanks, not zeros; ParseTeLinkHeader strips them again. A name of 16
    // characters fills the field, and the zero at 24 follows it.
    memset(out + 8, ' ', 16);
    size_t n = strnlen(name, 16);
    memcpy(out + 8, name, n);
    size_t m = strnlen(prog, 15);
    memcpy(out + 25, prog, m);
    out[41] = crcMode ? 1 : 0;
}

// Differs from the TeLink layout in its Unix time at 4, a name padded with zeros, and two flags at
// 40 and 41 for overdrive and RESYNC. The program name is cut at 14 characters, so byte 39 stays
// zero.
void TXmodem::BuildSeaLinkHeader(uint8_t* out, uint32_t size, uint32_t unixTime, const char* name,
                                 const char* prog, bool sloFlag, bool resyncFlag) {
    memset(out, 0, DataSize);
    Put32(out, size);
    Put32(out + 4, unixTime);
    memcpy(out + 8, name, strnlen(name, 16));
    memcpy(out + 25, prog, strnlen(prog, 14));
    out[40] = sloFlag ? 1 : 0;
    out[41] = resyncFlag ? 1 : 0;
}

// The inverse of BuildTeLinkHeader, for data whose checksum the caller has already verified.
void TXmodem::ParseTeLinkHeader(const uint8_t* d, THeaderInfo& info) {
    info = THeaderInfo();
    info.size = Get32(d);
    TPackedDosTime p;
    p.time = uint16_t(d[4] | d[5] << 8);
    p.date = uint16_t(d[6] | d[7] << 8);
    // A zero date means that no time was sent: info.time keeps its cleared value, and RxEnd sets a
    // file time only when one is present.
    if (p.date) {
        TZazTime t;
        t.SetPackedDosTime(p);
        info.time = uint32_t(t.GetUnixTime());
    }
    std::string name = Field(d + 8, 16);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    TZmodemReceive::SafeName(name.c_str(), info.name, sizeof info.name);
    snprintf(info.program, sizeof info.program, "%s", Printable(Field(d + 25, 16)).c_str());
}

// Reads the name as 17 bytes and the program as 15, up to the next field, so the zero byte the
// builder leaves behind each is included. Any nonzero flag byte counts as set.
void TXmodem::ParseSeaLinkHeader(const uint8_t* d, THeaderInfo& info) {
    info = THeaderInfo();
    info.size = Get32(d);
    info.time = Get32(d + 4);
    TZmodemReceive::SafeName(Field(d + 8, 17).c_str(), info.name, sizeof info.name);
    snprintf(info.program, sizeof info.program, "%s", Printable(Field(d + 25, 15)).c_str());
    info.slo = d[40] != 0;
    info.resync = d[41] != 0;
    info.macflow = d[42] != 0;
}

// The CRC covers the digits alone, not SYN or ETX. Block 17 gives 16 31 37 03 and then the two CRC
// bytes, low byte first, which is the order TxResyncByte reads.
std::string TXmodem::ResyncPacket(long number) {
    char digits[32];
    int n = snprintf(digits, sizeof digits, "%ld", number);
    uint16_t c = Crc(digits, unsigned(n));
    std::string s(1, char(SYN));
    s.append(digits, size_t(n));
    s += char(ETX);
    s += char(c & 0xFF);
    s += char(c >> 8);
    return s;
}

// ---- transmitting

void TXmodem::StartXmodemTx(const TSendFile& f, unsigned char first) {
    TxStart(f, true, first);
}

void TXmodem::StartXmodemTxTeLink(const TSendFile& f) {
    TxStart(f, false, 0);
}

// Sets up the transfer but sends nothing by itself: the receiver's first NAK, 'C' or ACK starts
// the blocks. If the file can't be opened, the completion callback runs before this returns.
void TXmodem::TxStart(const TSendFile& f, bool seaHeader, unsigned char first) {
    SetMode(ModeTx);
    sendFile = f;
    sendLog.StartSend(sendFile);
    file.SetName(sendFile.LocalPath);
    if (!file.Open(TZazFile::ReadOnly, TZazFile::DenyWrite, TZazFile::OpenExisting)) {
        log.Printf(*log.errorLevel, "Xmodem TX: cannot open file for sending (%s)", sendFile.LocalPath);
        TxEnd(FileFailure);
        return;
    }
    long size = file.GetSize();
    if (size < 0) size = 0;
    sendFile.Size = uint32_t(size);
    // Overdrive is offered in the header from 9600 up, but takes effect only once the receiver has
    // shown that it speaks SEAlink.
    slo = door.GetConnectSpeed() >= 9600;
    resyncOffer = true;
    window = 1;
    seaLink = false;
    seaLinkHeader = seaHeader;
    crc = false;
    // Rounded up, so a short tail gets its own block: 300 bytes in 128-byte blocks make 3. An
    // empty file has 0 blocks, and the EOT follows its header.
    blockCount = (size + long(DataSize) - 1) / long(DataSize);
    // Block 0 is the header, so -1 means that not even that is acknowledged. A first NAK moves
    // nextBlock back to 0 and sends the header; a first ACK counts the header as taken and goes on
    // with block 1.
    lastAck = -1;
    nextBlock = 1;
    offset = 0;
    eotSent = false;
    ackCount = 0;
    dataAcks = 0;
    errors = 0;
    ackParser = 0;
    progressTimer.SetTimeoutSec(ProgressSec);
    SetState(TxSending);
    // The transmitter reads the receiver's answers one byte at a time, and this one-byte buffer
    // stays in use for the whole transfer.
    rxPtr = &rxByte;
    rxLen = 1;
    rxFill = 0;
    comm.CommSetRxBuffer(&rxByte, 1);
    // Comes last because it can already send blocks.
    if (first) TxByte(first);
}

// Lays out the start byte, number, complement and data for block n, where 0 is the header; TxFill
// adds the check. Returns false when the file gives fewer bytes than the size measured at the
// start calls for.
bool TXmodem::TxBuildBlock(long n) {
    if (n == 0) {
        uint32_t t = sendFile.Time;
        if (seaLinkHeader) {
            block[0] = SOH;
            BuildSeaLinkHeader(block + 3, sendFile.Size, t, sendFile.RemoteName, ProgramName(), slo,
                               resyncOffer);
        } else {
            block[0] = SYN;
            BuildTeLinkHeader(block + 3, sendFile.Size, t, sendFile.RemoteName, ProgramName(), crc);
        }
    } else {
        block[0] = SOH;
        // Blocks count from 1, so with 128-byte data block 3 starts at 256. The seek is needed
        // each time because a NAK or RESYNC may have moved nextBlock.
        long pos = (n - 1) * long(DataSize);
        unsigned long got = 0;
        if (file.Seek(pos, TZazFile::FromStart)) got = file.Read(block + 3, DataSize);
        // The last block may be short: for a file of 300 bytes, block 3 has 300 - 256 = 44 bytes,
        // and the rest is filled with SUB.
        long want = std::min<long>(long(DataSize), long(sendFile.Size) - pos);
        if (long(got) < want) {
            log.PutLine(*log.errorLevel, "Xmodem Send: file read error");
            return false;
        }
        memset(block + 3 + got, SUB, DataSize - got);
        offset = pos + want;
    }
    // The line carries just the low byte of the number: block 257 goes out as 01 FE. Both sides
    // rebuild the full number from their own counters.
    block[1] = uint8_t(n);
    block[2] = uint8_t(~n);
    return true;
}

// Sends as much as the window, or in overdrive the port's queue, allows. It runs after
// acknowledgements, NAKs and an accepted RESYNC, and whenever the port runs low. While a RESYNC
// request is being read it does nothing, so no data gets in before the answer.
void TXmodem::TxFill() {
    if (state != TxSending && state != TxDrain) return;
    SetState(TxSending);
    // The EOT is numbered as the block after the last one, so its acknowledgement brings lastAck
    // to blockCount + 1 and ends the transfer.
    if (lastAck >= blockCount + 1) {
        TxEnd(Success);
        return;
    }
    bool sent = false;
    bool overdrive = seaLink && slo;
    // With lastAck 4 and a window of 6, blocks 5 to 10 may be on the way. Overdrive skips this
    // limit. Once the EOT is sent, nextBlock is past blockCount + 1 and the loop stays closed.
    while ((overdrive || nextBlock <= lastAck + window) && nextBlock <= blockCount + 1) {
        if (nextBlock == blockCount + 1) {
            // Acknowledgements still on their way would be read as the EOT's, or after it as the
            // next step's bytes: the EOT waits for them, or for a quiet line from a silent receiver.
            if (seaLink && lastAck < blockCount) {
                SetState(TxDrain);
                break;
            }
            TxSendEot();
            sent = true;
            break;
        }
        // Overdrive may bring no acknowledgements, so sending a data block itself counts as
        // progress. A header does not, and still has to be answered within the progress time.
        if (overdrive && nextBlock > 0) progressTimer.SetTimeoutSec(ProgressSec);
        if (!TxBuildBlock(nextBlock)) {
            TxEnd(FileFailure);
            return;
        }
        unsigned len;
        // The check depends on the frame: a TeLink header takes the checksum even in CRC mode,
        // while a SEAlink header is checked like a data block. A CRC makes the frame one byte
        // longer.
        if (block[0] == SYN) {
            block[3 + DataSize] = Sum(block + 3, DataSize);
            len = 4 + DataSize;
        } else if (crc) {
            uint16_t c = Crc(block + 3, DataSize);
            block[3 + DataSize] = uint8_t(c >> 8);
            block[4 + DataSize] = uint8_t(c);
            len = 5 + DataSize;
        } else {
            block[3 + DataSize] = Sum(block + 3, DataSize);
            len = 4 + DataSize;
        }
        Send(block, len);
        if (TraceZmData().enabled) TraceBytes(traceLog, TraceZmData(), reinterpret_cast<char*>(block), len);
        ++nextBlock;
        sent = true;
        sendLog.Sending(offset, DataSize);
        // Keeps the queue short, so that a NAK or RESYNC doesn't wait behind a long backlog. With
        // a window of 6, filling stops above 804 queued bytes.
        if (comm.GetBytesToSend() > unsigned(window) * 134u) break;
    }
    // Requested only when something was queued; CommNotifyTxEmptying then calls back into this
    // method to continue.
    if (sent) comm.NotifyTxEmptying();
}

// Also the timeout step of TxDrain. Moving nextBlock to blockCount + 2 marks the EOT as sent,
// which lets TxAck and TxSeaLink accept an acknowledgement for it and keeps TxFill from sending it
// again.
void TXmodem::TxSendEot() {
    SendByte(EOT);
    eotSent = true;
    nextBlock = blockCount + 2;
    progressTimer.SetTimeoutSec(ProgressSec);
    SetState(TxSending);
}

// Reads plain and SEAlink answers with one parser. ackParser is 0 when a control byte is due, 1
// when a block number may follow and 2 when its complement may follow. The triple 06 05 FA is
// accepted as the ACK of block 5, because FA is the complement of 05.
void TXmodem::TxByte(uint8_t b) {
    if (ackParser == 2) {
        ackParser = 0;
        if (b == uint8_t(~candidate)) {
            TxSeaLink(ackParserAck, candidate);
            return;
        }
        // The third byte doesn't match, so the answers are treated as plain again: one block at a
        // time, with this byte read as a control byte.
        seaLink = false;
        window = 1;
        TxControl(b);
        return;
    }
    if (ackParser == 1) {
        candidate = b;
        ackParser = 2;
        // In SEAlink a number may equal a control code, so it is only kept here. A plain receiver
        // sends no numbers, and the byte may be its next answer, so it is acted on at once.
        if (seaLink) return;
        if (b == ACK || b == NAK || b == CRC || b == SYN) {
            TxControl(b);
            return;
        }
        return;
    }
    TxControl(b);
}

// The parser fields are set before the handlers run, because these can end the transfer and call
// back.
void TXmodem::TxControl(uint8_t b) {
    switch (b) {
    case ACK:
        ackParser = 1;
        ackParserAck = true;
        TxAck();
        break;
    case CRC:
        // A 'C' is a NAK that also turns CRC on. A later NAK does not turn it off.
        crc = true;
        [[fallthrough]];
    case NAK:
        ackParser = 1;
        ackParserAck = false;
        TxNak();
        break;
    case SYN:
        ackParser = 0;
        // Queued blocks are dropped, since the receiver is about to name another place. A
        // resyncCrcBytes of -1 means that the digits are still being read.
        comm.PurgeTx();
        resyncDigits.clear();
        resyncCrcBytes = -1;
        SetState(TxResync);
        break;
    default:
        break;
    }
}

// An ACK clears the error count in both modes. In SEAlink the rest waits for the number, which
// TxSeaLink handles; a plain ACK moves lastAck on by one. After the EOT that step reaches
// blockCount + 1, and TxFill reports success.
void TXmodem::TxAck() {
    errors = 0;
    if (seaLink) return;
    // Only a block that was sent can be acknowledged.
    if (lastAck + 1 < nextBlock && (nextBlock > 1 || lastAck >= 0 || nextBlock == 1)) {
        if (lastAck + 1 <= nextBlock - 1) ++lastAck;
    }
    progressTimer.SetTimeoutSec(ProgressSec);
    TxFill();
}

// The NAK's error count and, at the header, the fall back from SEAlink to TeLink to none.
void TXmodem::TxNak() {
    // Counted here for SEAlink too, as the NAK byte arrives before its number; TxSeaLink then uses
    // the count without adding to it.
    ++errors;
    if (!seaLink) nextBlock = lastAck + 1;
    // NAKs 1 to 4 repeat the SEAlink header, the fifth changes to TeLink, and after five more the
    // header is treated as acknowledged and block 1 is sent.
    if (nextBlock == 0 && errors > 4) {
        if (seaLinkHeader) {
            seaLinkHeader = false;
            errors = 0;
        } else {
            errors = 0;
            lastAck = 0;
            nextBlock = 1;
        }
    } else if (errors >= MaxErrors) {
        log.PutLine(*log.errorLevel, "Xmodem tx: too many errors");
        TxEnd(LinkFailure);
        return;
    }
    // After stepping back to the EOT or earlier, the EOT has to be sent again.
    if (nextBlock <= blockCount + 1) eotSent = false;
    TxFill();
}

// A receiver acknowledges its blocks in order, so an ACK's number is read as the nearest to the one
// after the last acknowledged block, not to the last block sent: in overdrive hundreds of blocks can
// be on the way and a number near the sender's end may be a much earlier block's. A NAK names the
// receiver's next block, which lies after the last acknowledged one.
void TXmodem::TxSeaLink(bool ack, uint8_t n) {
    long base = lastAck + 1;
    if (ack) {
        // The signed 8-bit distance gives the nearest number on either side. With base 300, whose
        // low byte is 2C, a received 2A means 298 and a 30 means 304.
        long full = base + int8_t(uint8_t(n - uint8_t(base)));
        // A receiver that acknowledged no data may still answer the EOT. With 500 blocks and base
        // 1, the number F5 would be read as -11 and dropped, so it is recognised as 501 here.
        if (eotSent && n == uint8_t(blockCount + 1) && dataAcks == 0)
            full = blockCount + 1; // silent receiver
        if (full < 0 || full >= nextBlock) return;
        seaLink = true;
        // The window is the speed divided by 400, kept between 2 and 6: 300 gives 2, 1200 gives 3,
        // and 2400 or more gives 6.
        window = int(std::min<uint32_t>(6, std::max<uint32_t>(2, door.GetConnectSpeed() / 400)));
        // A late or repeated ACK never moves lastAck back.
        if (full > lastAck) {
            lastAck = full;
            if (full > 0 && full <= blockCount) ++dataAcks;
        }
        ++ackCount;
        // The tenth accepted acknowledgement shows that the receiver does answer its blocks, so
        // the window takes over from overdrive.
        if (slo && ackCount > 9) slo = false;
        progressTimer.SetTimeoutSec(ProgressSec);
        TxFill();
        return;
    }
    // Taken as an unsigned distance, so never before base. With base 5, a 7 means block 7, while a
    // 4 means 260 and is ignored unless that many blocks were sent.
    long full = base + uint8_t(n - uint8_t(base));
    if (full > nextBlock) return;
    nextBlock = full;
    // The fourth NAK without an ACK between gives up the window, and blocks go one at a time until
    // a complete ACK triple turns it on again.
    if (errors > 3) {
        seaLink = false;
        window = 1;
    }
    if (nextBlock <= blockCount + 1) eotSent = false;
    if (nextBlock == 0 && errors > 4) {
        if (seaLinkHeader) {
            seaLinkHeader = false;
        } else {
            lastAck = 0;
            nextBlock = 1;
        }
        errors = 0;
    } else if (errors >= MaxErrors) {
        log.PutLine(*log.errorLevel, "Xmodem tx: too many errors");
        TxEnd(LinkFailure);
        return;
    }
    TxFill();
}

// Collects the digits up to ETX, then two CRC bytes, and answers with ACK and the asked-for block,
// or with NAK. On NAK the receiver's RxResyncByte can send its request again.
void TXmodem::TxResyncByte(uint8_t b) {
    traceLog.Printf(TraceZmHeader(), "TXmodem::TxResyncDo() bRx = %02X", unsigned(b));
    if (resyncCrcBytes < 0) {
        if (b >= '0' && b <= '9' && resyncDigits.size() < 29) {
            resyncDigits += char(b);
            return;
        }
        if (b == ETX && !resyncDigits.empty()) {
            resyncCrcBytes = 0;
            return;
        }
        if (b == SYN) {
            // A request starts again (the one before was cut, or its SYN was a stray byte).
            resyncDigits.clear();
            return;
        }
        log.Printf(*log.errorLevel, "SEAlink Send: RESYNC bad byte '%02X'", unsigned(b));
        comm.PurgeTx();
        SendByte(NAK);
        SetState(TxSending, 0);
        return;
    }
    resyncCrc[resyncCrcBytes++] = b;
    if (resyncCrcBytes < 2) return;
    uint16_t computed = Crc(resyncDigits.data(), unsigned(resyncDigits.size()));
    uint16_t got = uint16_t(resyncCrc[0] | resyncCrc[1] << 8);
    // Everything still queued must go before the answer, because the receiver recognises it by an
    // ACK directly followed by the block or EOT.
    comm.PurgeTx();
    if (computed != got) {
        log.Printf(*log.errorLevel, "SEAlink Send: RESYNC bad crc %04X/%04X", unsigned(computed),
                   unsigned(got));
        SendByte(NAK);
        SetState(TxSending, 0);
        return;
    }
    // More than nine digits become -1 and are refused below, so atol is not given a number too
    // large for a 32-bit long.
    long n = resyncDigits.size() > 9 ? -1 : atol(resyncDigits.c_str());
    log.Printf(*log.normalLevel, "SEAlink tx: RESYNC to block %ld (pos %ld)", n, (n - 1) * long(DataSize));
    if (n > blockCount + 1) {
        // The receiver holds the whole file already (a copy of it, or more): the EOT ends it as sent,
        // as a resume at the end does in Zmodem.
        log.Printf(*log.normalLevel, "SEAlink tx: the receiver has all of %s already, counted as sent",
                   sendFile.RemoteName);
        n = blockCount + 1;
    }
    if (n > 0 && n <= blockCount + 1) {
        traceLog.Printf(TraceZmHeader(), "TXmodem::TxResyncOk() nResyncBlock=%ld", n);
        seaLink = true;
        // Blocks before n count as received, whether n lies ahead or behind. For n = 40, lastAck
        // becomes 39 and block 40 goes next; for n = blockCount + 1 just the EOT is left.
        lastAck = n - 1;
        nextBlock = n;
        eotSent = false;
        progressTimer.SetTimeoutSec(ProgressSec);
        SendByte(ACK);
        // The state must leave TxResync before TxFill, which would otherwise return at once.
        SetState(TxSending);
        TxFill();
        return;
    }
    // Reached for block 0 and for numbers with too many digits.
    SendByte(NAK);
    SetState(TxSending, 0);
}

// The callback comes last: by then the file is closed, the timers are off and the port is
// detached. Callers return straight after it without touching the transfer.
void TXmodem::TxEnd(int code) {
    if (code == Success) sendLog.Sent(offset);
    sendLog.SessionOk(code == Success ? "Xmodem TX success" : "Xmodem TX failed");
    if (file.IsOpen()) file.Close();
    SetState(Idle);
    progressTimer.DisableTimeout();
    SetMode(ModeIdle);
    callback.CallbackXmodemCompleted(code);
}

// ---- receiving

void TXmodem::RxStart(const char* name) {
    // Puts the receiver in its starting state without sending or reading. An rxBlocks of -1 means
    // that the size is unknown, and it stays so when no header arrives.
    SetMode(ModeRx);
    receiveLog.StartSession();
    rxName = name ? name : "xmodem.xxx";
    rxBlocks = -1;
    expected = 1;
    bytes = 0;
    rxCrc = rxStartCrc;
    rxSeaLink = rxSlo = rxResync = rxSloHeader = resyncBlock = resyncAfterAck = false;
    rxLastKnown = false;
    rxLast = 0;
    retries = 0;
    acknowledged = false;
    nakOutstanding = false;
    resyncAccept = false;
    resumed = false;
    program = "Unknown";
    receiveFile.Clear();
    progressTimer.SetTimeoutSec(ProgressSec);
}

void TXmodem::StartXmodemRx(const char* name) {
    RxStart(name);
    RxSendStart();
    SetState(RxFirst);
    // An rxKind of 0 means that a single byte is awaited; 1 is a data block or SEAlink header, 2 a
    // TeLink header.
    rxKind = 0;
    rxHave = 0;
    ReadBytes(1);
}

// Used when the caller has already read the sender's first byte: no start character is sent, and
// the byte goes straight to the parser.
void TXmodem::StartXmodemRxBatch(unsigned char first) {
    RxStart("xmodem.xxx");
    SetState(RxFirst);
    block[0] = first;
    RxFirstByte(first);
}

void TXmodem::RxSendStart() {
    // Clears leftover input, so that old bytes are not taken for the start of a block.
    comm.PurgeRx();
    traceLog.PutLine(TraceZmHeader(), rxCrc ? "TX 'C'" : "TX NAK");
    SendByte(rxCrc ? CRC : NAK);
}

// The start of the next block: one byte.
void TXmodem::RxFirstByte(uint8_t b) {
    block[0] = b;
    if (b == SOH) {
        rxKind = 1;
        rxHave = 1;
        // The start byte is already in block. With 128-byte data, what follows is number,
        // complement, data and check: 131 bytes with a checksum, 132 with a CRC.
        ReadBytes(rxCrc ? 4 + DataSize : 3 + DataSize);
        return;
    }
    if (b == SYN) {
        rxKind = 2;
        rxHave = 1;
        ReadBytes(3 + DataSize);
        return;
    }
    rxKind = 0;
    rxHave = 0;
    if (b == EOT) {
        // The EOT counts when the size is unknown or all blocks are in. With 3 blocks and expected
        // still 3, one is missing, so it is asked for instead.
        if (rxBlocks < 0 || expected > rxBlocks) {
            RxEotSeen();
            return;
        }
        RxBad();
        return;
    }
    // Stray bytes are skipped while more input waits, so a burst of noise costs one try rather
    // than one per byte.
    if (comm.GetBytesInRx() > 0) {
        ReadBytes(1);
        return;
    }
    RxBad();
}

void TXmodem::RxBlock() {
    if (TraceZmData().enabled)
        TraceBytes(traceLog, TraceZmData(), reinterpret_cast<char*>(block), rxHave + rxWant);
    int kind = rxKind;
    // Cleared before the handlers run, since these set up the next read and may keep part of this
    // block for it.
    rxKind = 0;
    rxHave = 0;
    if (kind == 2)
        RxTeLinkHeader();
    else
        RxDataBlock();
}

void TXmodem::RxTeLinkHeader() {
    traceLog.PutLine(TraceZmHeader(), "TXmodem::RxReadBlockTeLink()");
    if (block[1] != 0 || block[2] != 0xFF) {
        log.PutLine(*log.errorLevel, "Bad TeLink block: b00 != 0 || bFF != 0xFF");
        RxBad();
        return;
    }
    uint8_t s = Sum(block + 3, DataSize);
    if (s != block[3 + DataSize]) {
        log.Printf(*log.errorLevel, "Bad TeLink block checksum: %02X != %02X", unsigned(s),
                   unsigned(block[3 + DataSize]));
        RxBad();
        return;
    }
    // A header is taken only as the first block; once data has begun it counts as a bad block.
    if (state != RxFirst) {
        RxBad();
        return;
    }
    THeaderInfo info;
    ParseTeLinkHeader(block + 3, info);
    program = info.program;
    log.Printf(*log.normalLevel, "TeLink receive, %s", program.c_str());
    // Added in 64 bits, because a size near the 32-bit limit would wrap around when rounded up.
    rxBlocks = long((uint64_t(info.size) + DataSize - 1) / DataSize);
    if (!RxOpen(info)) return;
    // Acknowledged only after the file is open, so that no data is asked for when the file was
    // refused.
    RxAck(0);
    retries = 0;
    progressTimer.SetTimeoutSec(ProgressSec);
    SetState(RxData);
    ReadBytes(1);
}

// Returns true for an intact block. On false the next read is already arranged or the transfer has
// ended, so the caller must simply return.
bool TXmodem::RxCheckData() {
    const char* bad = nullptr;
    char line[80];
    if (rxCrc) {
        uint16_t c = Crc(block + 3, DataSize);
        uint16_t got = uint16_t(block[3 + DataSize] << 8 | block[4 + DataSize]);
        if (c != got) {
            snprintf(line, sizeof line, "Bad Xmodem block CRC: %04X != %04X", unsigned(c), unsigned(got));
            bad = line;
        }
    } else {
        uint8_t s = Sum(block + 3, DataSize);
        if (s != block[3 + DataSize]) {
            snprintf(line, sizeof line, "Bad Xmodem block checksum: %02X != %02X", unsigned(s),
                     unsigned(block[3 + DataSize]));
            bad = line;
        }
    }
    if (!bad && block[1] != uint8_t(~block[2])) bad = "Bad Xmodem data block: ~bNumber != bComplement";
    if (!bad) return true;
    if (resyncBlock) {
        resyncBlock = false;
        unsigned total = rxCrc ? 5 + DataSize : 4 + DataSize;
        if (resyncAfterAck && RxIsResyncAnswer(block[1]) && block[2] == uint8_t(~block[1])) {
            // The answer itself, damaged on the line: ask again at once.
            log.PutLine(*log.errorLevel, bad);
            if (++retries >= MaxErrors) {
                log.PutLine(*log.errorLevel, "Xmodem RX: too many tries");
                RxEnd(LinkFailure);
                return false;
            }
            RxSendResync();
            return false;
        }
        // Data sent before the request, damaged: follow its blocks (asking again would only make the
        // sender start over once more); the answer may start inside what was read.
        for (unsigned i = 1; i < total; ++i)
            if (block[i] == SOH) {
                resyncAfterAck = block[i - 1] == ACK;
                memmove(block, block + i, total - i);
                resyncBlock = true;
                rxKind = 1;
                // The kept tail becomes the start of a new block, and as many bytes as were
                // skipped are read to complete it. With a total of 133 and SOH at 5, 128 bytes
                // stay and 5 are read.
                rxHave = total - i;
                ReadBytes(i);
                return false;
            }
        rxKind = 0;
        rxHave = 0;
        // The last byte may be the ACK that comes before the answer, whose SOH would then be the
        // next byte.
        resyncAccept = block[total - 1] == ACK;
        ReadBytes(1);
        return false;
    }
    log.PutLine(*log.errorLevel, bad);
    // Another SOH inside: the block may start there.
    unsigned total = rxCrc ? 5 + DataSize : 4 + DataSize;
    for (unsigned i = 1; i < total; ++i)
        if (block[i] == SOH) {
            // The search starts at 1, behind the block's own SOH. Shifting costs no try and sends
            // no NAK; that happens only when no other SOH is found.
            memmove(block, block + i, total - i);
            traceLog.Printf(TraceZmHeader(), "Another SOH found: nSkipped=%d nRxBytes=%d", int(i),
                            int(total - i));
            rxKind = 1;
            rxHave = total - i;
            ReadBytes(i);
            return false;
        }
    RxBad();
    return false;
}

void TXmodem::RxDataBlock() {
    if (!RxCheckData()) return;
    uint8_t number = block[1];
    traceLog.Printf(TraceZmHeader(), "TXmodem::RxReadBlockData() #%d", int(number));
    // While a RESYNC is open, blocks other than its answer are followed by number but neither
    // stored nor acknowledged.
    if (resyncBlock) {
        resyncBlock = false;
        if (!resyncAfterAck || !RxIsResyncAnswer(number)) {
            RxFollow(number);
            resyncAccept = false; // the last byte was the block's own check
            ReadBytes(1);
            return;
        }
        // The overdrive flag from the header waits for the first resumed block; until then, gaps
        // in the numbers are expected.
        if (resumed) {
            rxSlo = rxSloHeader;
            resumed = false;
        }
        RxGoodData();
        return;
    }
    if (state == RxFirst) {
        // Number 0 as the first block is a SEAlink header. It has the form of a data block, so it
        // was checked like one.
        if (number == 0) {
            THeaderInfo info;
            ParseSeaLinkHeader(block + 3, info);
            program = info.program;
            rxSeaLink = true;
            rxResync = info.resync;
            rxSloHeader = info.slo;
            std::string flags;
            if (info.slo) flags += "SLO";
            if (info.resync) flags += flags.empty() ? "RESYNC" : " RESYNC";
            if (info.macflow) flags += flags.empty() ? "MACFLOW" : " MACFLOW";
            log.Printf(*log.normalLevel, "SEAlink receive (%s), %s", flags.c_str(), program.c_str());
            rxBlocks = long((uint64_t(info.size) + DataSize - 1) / DataSize);
            if (!RxOpen(info)) return;
            retries = 0;
            progressTimer.SetTimeoutSec(ProgressSec);
            if (rxResync && receiveFile.StartOffset > 0) {
                // Resumes at a whole block. With 128-byte blocks and 1000 bytes present, 1000 /
                // 128 = 7, so block 8 is asked for and writing restarts at 896, over the partial
                // block.
                long first = long(receiveFile.StartOffset / DataSize) + 1;
                expected = first;
                bytes = (first - 1) * long(DataSize);
                if (!file.Seek(bytes, TZazFile::FromStart)) {
                    log.PutLine(*log.errorLevel, "SEAlink rx: file seek error");
                    RxEnd(FileFailure);
                    return;
                }
                resumed = true;
                // The RESYNC replaces the ACK of the header, which would let the sender start at
                // block 1.
                RxSendResync();
                return;
            }
            RxAck(0);
            rxLast = 0;
            rxLastKnown = true;
            rxSlo = info.slo;
            SetState(RxData);
            ReadBytes(1);
            return;
        }
        // Data without a header is plain Xmodem: the name comes from the caller, and the size
        // stays unknown.
        if (number == 1) {
            THeaderInfo info;
            TZmodemReceive::SafeName(rxName.c_str(), info.name, sizeof info.name);
            if (!RxOpen(info)) return;
            RxGoodData();
            return;
        }
        RxBad();
        return;
    }
    if (number == uint8_t(expected)) {
        RxGoodData();
        return;
    }
    RxFollow(number);
    // A distance below 128 means that the block lies ahead. With 20 expected and 22 received, it
    // is 2.
    if (rxSlo && uint8_t(number - uint8_t(expected)) < 128) {
        // Without acknowledgements a block lost on the line shows only as the next one: ask for it
        // now, before a block 256 further on could pass for it.
        traceLog.Printf(TraceZmHeader(), "TXmodem::RxReadBlockData() #%d missing", int(uint8_t(expected)));
        RxBad();
        return;
    }
    // The previous block again usually means that its ACK was lost. It is acknowledged once more
    // but not written twice.
    if (number == uint8_t(expected - 1)) {
        RxAck(number);
    } else if (nakOutstanding) {
        unsigned d = uint8_t(number - uint8_t(expected));
        // While the sender runs on after a NAK, the request is repeated at distances 32, 48 and so
        // on up to 112: often enough to replace a lost one without sending one per block.
        if (d >= 32 && d < 128 && d % 16 == 0) {
            if (rxResync)
                RxSendResync();
            else
                RxNak();
            // RxSendResync has already set its state and read, which the lines below would
            // overwrite.
            if (state == RxResyncSent) return;
        }
    }
    SetState(RxData);
    ReadBytes(1);
}

// On false it has already called RxEnd and the callback has run, so the caller must stop there.
bool TXmodem::RxOpen(const THeaderInfo& info) {
    traceLog.Printf(TraceZmHeader(), "length=%ld (%ld blocks) mailer=%s", long(info.size), rxBlocks,
                    program.c_str());
    receiveFile.SetRemoteName(info.name, info.size, info.time);
    const int placed = door.QueryFile(receiveFile);
    if (placed == TMailSessionDoor::QuerySkip) {
        // Xmodem has no skip: the transfer ends, and the sender keeps the file.
        log.Printf(*log.errorLevel, "Xmodem RX: %s refused: its local path would pass %u bytes",
                   receiveFile.RemoteName, TReceiveFile::PathSize - 1);
        RxEnd(FileFailure);
        return false;
    }
    if (placed != TMailSessionDoor::QueryTaken) {
        log.Printf(*log.errorLevel, "Xmodem RX: file open error (%s)", receiveFile.RemoteName);
        RxEnd(FileFailure);
        return false;
    }
    // An offset is kept only if the sender can RESYNC, the size is known and the existing part is
    // no longer than the file offered. Otherwise receiving starts from zero.
    if (receiveFile.StartOffset && (!rxResync || rxBlocks < 0 || receiveFile.StartOffset > info.size)) {
        log.Printf(*log.normalLevel, "Xmodem rx: replacing existing file (%s)", receiveFile.LocalName);
        receiveFile.StartOffset = 0;
    }
    receiveLog.StartReceive(receiveFile);
    file.SetName(receiveFile.LocalName);
    bool fresh = receiveFile.StartOffset == 0;
    // A new file is created or emptied, while a resumed one must exist and keeps its contents.
    if (!file.Open(TZazFile::ReadWrite, TZazFile::DenyWrite,
                   (fresh ? TZazFile::CreateOrEmpty : TZazFile::OpenExisting) | TZazFile::OwnerOnly)) {
        log.Printf(*log.errorLevel,
                   fresh ? "SEAlink rx: cannot create file (%s)" : "SEAlink rx: cannot resume file (%s)",
                   receiveFile.LocalName);
        RxEnd(FileFailure);
        return false;
    }
    return true;
}

// Stores the expected block at the current file position, so blocks have to arrive here in order.
void TXmodem::RxGoodData() {
    unsigned n = DataSize;
    // With a known size the padding is cut off: for 300 bytes, block 3 stores 300 - 256 = 44. A
    // block beyond the end is acknowledged but not stored. With an unknown size the padding is
    // kept.
    if (rxBlocks >= 0) {
        if (expected > rxBlocks)
            n = 0;
        else if (expected == rxBlocks)
            n = unsigned(long(receiveFile.Size) - (expected - 1) * long(DataSize));
    }
    if (n && file.Write(block + 3, n) != n) {
        log.Printf(*log.errorLevel, "Xmodem RX: file write error: %s", receiveFile.LocalName);
        RxEnd(FileFailure);
        return;
    }
    bytes += long(n);
    receiveLog.Receiving(bytes, n);
    // Sent after the write, so that a block the disk refused is not acknowledged, and before
    // expected moves on.
    RxAck(uint8_t(expected));
    rxLast = expected;
    rxLastKnown = true;
    ++expected;
    retries = 0;
    nakOutstanding = false;
    progressTimer.SetTimeoutSec(ProgressSec);
    SetState(RxData);
    ReadBytes(1);
}

void TXmodem::RxAck(uint8_t n) {
    // From here on RxNak sends NAK instead of 'C', which is meant for the start of a transfer.
    acknowledged = true;
    // Also in overdrive: a sender that ignores them loses nothing, one that waits for them (with a
    // window of unacknowledged blocks) would stall without.
    if (!rxSeaLink) comm.PurgeRx();
    // The triple for block 5 is 06 05 FA; outside SEAlink just the first byte is sent.
    uint8_t a[3] = {ACK, n, uint8_t(~n)};
    Send(a, rxSeaLink ? 3 : 1);
}

void TXmodem::RxNak() {
    if (!rxSeaLink) comm.PurgeRx();
    // Names the block wanted next, not the one that arrived damaged.
    uint8_t n = uint8_t(expected);
    uint8_t a[3] = {uint8_t(rxCrc && !acknowledged ? CRC : NAK), n, uint8_t(~n)};
    Send(a, rxSeaLink ? 3 : 1);
}

// Asks the sender to go on at expected. Older blocks may still arrive afterwards, so the flags are
// reset and input is sorted by RxResyncByte until the answer comes.
void TXmodem::RxSendResync() {
    std::string p = ResyncPacket(expected);
    traceLog.Printf(TraceZmHeader(), "TXmodem::SendResyncPacket() %ld crc=%04X", expected,
                    unsigned(uint8_t(p[p.size() - 2]) | uint8_t(p[p.size() - 1]) << 8));
    Send(p.data(), unsigned(p.size()));
    resyncAccept = false;
    resyncBlock = false;
    SetState(RxResyncSent);
    rxKind = 0;
    rxHave = 0;
    ReadBytes(1);
}

// Sorts the bytes that arrive between blocks while a RESYNC is open. Returning without a new read
// leaves the one-byte read in place.
void TXmodem::RxResyncByte(uint8_t b) {
    if (b == ACK) {
        resyncAccept = true;
        return;
    }
    if (b == SOH) {
        // Every block is read and followed; only the asked-for one right after an ACK ends the wait.
        resyncAfterAck = resyncAccept;
        resyncAccept = false;
        resyncBlock = true;
        RxFirstByte(b);
        return;
    }
    if (b == EOT) {
        bool answer = resyncAccept;
        resyncAccept = false;
        if (rxBlocks >= 0 && expected <= rxBlocks) {
            // With blocks still missing the EOT ended what was sent before the request; the sender
            // sends nothing more but the answer, whatever the numbering followed so far.
            rxLastKnown = false;
            return;
        }
        // With nothing missing, an EOT counts only directly after the ACK; another one belongs to
        // the data sent before the request.
        if (!answer) return;
        SetState(RxData);
        RxFirstByte(b);
        return;
    }
    // Blocks sent before the request still arrive: a NAK among them is data, only one on a quiet line
    // is the sender's.
    if (b == NAK && comm.GetBytesInRx() == 0) {
        log.PutLine(*log.errorLevel, "Resend RESYNC packet (SN3.2)");
        RxSendResync();
        return;
    }
    // Any other byte breaks the link between an ACK and the block that must follow it directly.
    resyncAccept = false;
}

// Follows the numbering of blocks that are not stored: each is taken as the nearest number to the
// one after the last block seen.
void TXmodem::RxFollow(uint8_t number) {
    if (!rxLastKnown) return;
    // After block 255, next is 256 with low byte 00. A received 01 then gives 257, and an FF gives
    // 255 again.
    long next = rxLast + 1;
    rxLast = next + int8_t(uint8_t(number - uint8_t(next)));
}

// Whether a block right after an ACK answers the RESYNC: it has the asked-for number and is not simply
// the next block of the data sent before the request (one 256 blocks on has the same low byte).
bool TXmodem::RxIsResyncAnswer(uint8_t number) const {
    if (number != uint8_t(expected)) return false;
    if (!rxLastKnown || rxLast + 1 == expected) return true;
    // With 10 expected and 265 seen last, the running data also continues with low byte 10, so
    // that block is taken as block 266 and not as the answer.
    return number != uint8_t(rxLast + 1);
}

// The final ACK is not sent at once: the state waits a second, while arriving bytes are dropped,
// and then RxFinalAck finishes.
void TXmodem::RxEotSeen() {
    rxSlo = false;
    SetState(RxEot);
    rxKind = 0;
    rxHave = 0;
    ReadBytes(1);
}

// Counts a try, then asks again in the way that fits the state: the start character before the
// first block, afterwards a RESYNC if the sender offered it, else a NAK.
void TXmodem::RxBad() {
    ++retries;
    rxKind = 0;
    rxHave = 0;
    if (state == RxFirst) {
        if (retries >= Row(RxFirst).tries) {
            log.PutLine(*log.errorLevel, "Xmodem RX: too many tries (XR2.1)");
            RxEnd(LinkFailure);
            return;
        }
        // A sender without CRC doesn't understand 'C'. Clearing rxCrc also shortens the block that
        // RxFirstByte will read.
        if (retries >= ChecksumTry && rxCrc) {
            log.PutLine(*log.normalLevel, "Xmodem RX: trying checksum mode");
            rxCrc = false;
            progressTimer.SetTimeoutSec(ProgressSec);
            comm.PurgeRx();
            SendByte(NAK);
        } else {
            RxSendStart();
        }
        SetState(RxFirst);
        ReadBytes(1);
        return;
    }
    if (retries >= Row(RxData).tries) {
        log.PutLine(*log.errorLevel, "Xmodem RX: too many tries");
        RxEnd(LinkFailure);
        return;
    }
    nakOutstanding = true;
    if (rxResync) {
        RxSendResync();
        return;
    }
    RxNak();
    SetState(RxData);
    ReadBytes(1);
}

// A file never opened is neither logged nor removed. On failure an opened one is closed first and
// then removed.
void TXmodem::RxEnd(int code) {
    bool opened = file.IsOpen();
    if (opened) file.Close();
    if (code == Success) {
        if (opened) {
            receiveLog.Received(bytes);
            if (receiveFile.Time) {
                // Set after the close, so that later writes can't change it; access and
                // modification time get the same value.
                timeval tv[2] = {{time_t(receiveFile.Time), 0}, {time_t(receiveFile.Time), 0}};
                utimes(receiveFile.LocalName, tv);
            }
        }
    } else if (opened) {
        file.Remove();
    }
    SetState(Idle);
    progressTimer.DisableTimeout();
    SetMode(ModeIdle);
    callback.CallbackXmodemCompleted(code);
}

// ---- port and timers

void TXmodem::CommNotifyTxEmptying() {
    // TxDrain and TxResync are left out: an empty queue is no reason to send while
    // acknowledgements or a request are awaited.
    if (mode == ModeTx && state == TxSending) TxFill();
}

void TXmodem::CommFilledRxBuffer() {
    if (mode == ModeIdle) {
        log.PutLine(*log.errorLevel, "TXmodem::CommFilledRxBuffer() X");
        comm.PurgeRx();
        return;
    }
    if (mode == ModeTx) {
        if (state == TxResync) {
            TxResyncByte(rxByte);
        } else if (state == TxSending) {
            TxByte(rxByte);
        } else if (state == TxDrain) {
            // Each byte restarts the quiet wait. This comes before TxByte, which can change the
            // state or end the transfer and must have the last word on the timer.
            stateTimer.SetTimeoutSec(DrainQuiet);
            TxByte(rxByte);
        } else {
            log.PutLine(*log.errorLevel, "TXmodem::TxCommFilled() X");
            comm.PurgeRx();
        }
        return;
    }
    switch (state) {
    case RxEot:
        traceLog.PutLine(TraceZmHeader(), "TXmodem::RxCommFilled() MM");
        comm.PurgeRx();
        break;
    case RxResyncSent:
        if (rxKind == 0)
            RxResyncByte(block[0]);
        else
            RxBlock();
        break;
    case RxFirst:
    case RxData:
        if (rxKind == 0)
            RxFirstByte(block[0]);
        else
            RxBlock();
        break;
    default:
        log.PutLine(*log.errorLevel, "TXmodem::RxReadBlockDo() ai");
        comm.PurgeRx();
        break;
    }
}

// A lost carrier ends a running transfer as a link failure, even while the final ACK is pending.
// When idle it is ignored.
void TXmodem::CommCarrierNotify(int on) {
    if (on) return;
    if (mode == ModeTx)
        TxEnd(LinkFailure);
    else if (mode == ModeRx)
        RxEnd(LinkFailure);
}

void TXmodem::TimerNotifyTimeout(TTimerClient* client) {
    if (client == &progressTimer) {
        progressTimer.DisableTimeout();
        if (mode == ModeTx) {
            log.PutLine(*log.errorLevel, "Xmodem fatal timeout (XS2.3)");
            TxEnd(LinkFailure);
            return;
        }
        if (mode != ModeRx) return;
        // The first expiry before any block is not fatal: CRC is dropped and a new progress period
        // begins, so it takes a second one to end the transfer.
        if (state == RxFirst && rxCrc) {
            log.PutLine(*log.normalLevel, "Xmodem RX: trying checksum mode");
            rxCrc = false;
            progressTimer.SetTimeoutSec(ProgressSec);
            comm.PurgeRx();
            SendByte(NAK);
            return;
        }
        const char* text = state == RxFirst        ? "Xmodem RX timeout (XR2.1)"
                           : state == RxResyncSent ? "Xmodem RX timeout (SN3.5)"
                                                   : "Xmodem RX timeout (XR3.1)";
        log.PutLine(*log.errorLevel, text);
        RxEnd(FileFailure);
        return;
    }
    // Stopped before the step runs, because the step may start the timer again for its next state.
    stateTimer.DisableTimeout();
    if (const auto step = Row(state).onTimeout) (this->*step)();
}

// Counts no try and leaves the progress timer alone, so that timer decides when the repeats end.
void TXmodem::RxResyncAgain() {
    log.PutLine(*log.errorLevel, "Resend RESYNC packet (SN3.4)");
    RxSendResync();
}

void TXmodem::RxFinalAck() {
    // The last ACK tells the sender the file is stored: it must be on disk first.
    if (file.IsOpen() && !file.FlushSystemBuffers()) {
        log.Printf(*log.errorLevel, "Xmodem RX: file write error: %s", receiveFile.LocalName);
        RxEnd(FileFailure);
        return;
    }
    // With the size known this is the block count plus one, the number TxSeaLink expects for the
    // EOT. It must go out before RxEnd detaches the port.
    RxAck(uint8_t(expected));
    RxEnd(Success);
}
