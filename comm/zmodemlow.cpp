// The Zmodem frame layer: escaping and framing of what is sent, and the decoder of what is received.
//
// Design notes. Sending gathers one header or subpacket in a string and hands it to the port in one
// write; runs of bytes that need no escape are appended in one step. The CRCs are table-driven, the
// CRC-32 eight bytes at a time (slicing tables), since it runs over every byte of a transfer. The
// decoder keeps its whole state between chunks (even between ZDLE and the byte after it) and takes
// runs of plain data bytes in one copy while a subpacket is being collected. Inside a header or a
// subpacket ZDLE 'A' to 'C' are escaped data bytes, never a new header: peers that escape every
// control character send "*" ZDLE "A" for the data bytes 0x2A 0x01.
#include "comm/zmodem.h"

#include "util/checksum.h"
#include "util/strings.h"

#include <cstring>

namespace {

struct TCrcTables {
    uint32_t c32[8][256];
    uint16_t c16[256];
    TCrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            c32[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                c32[s][i] = (c32[s - 1][i] >> 8) ^ c32[0][c32[s - 1][i] & 0xFF];
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int k = 0; k < 8; ++k)
                c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            c16[i] = c;
        }
    }
};

const TCrcTables& Tables() {
    static const TCrcTables t;
    return t;
}

// The register of the reflected CRC-32 (start all ones, inverted at the end by the caller).
uint32_t Crc32Update(uint32_t crc, const uint8_t* p, size_t n) {
    const TCrcTables& t = Tables();
    while (n >= 8) {
        uint32_t a =
            crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = t.c32[7][a & 0xFF] ^ t.c32[6][(a >> 8) & 0xFF] ^ t.c32[5][(a >> 16) & 0xFF] ^
              t.c32[4][a >> 24] ^ t.c32[3][p[4]] ^ t.c32[2][p[5]] ^ t.c32[1][p[6]] ^ t.c32[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = t.c32[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint16_t Crc16Update(uint16_t crc, const uint8_t* p, size_t n) {
    const uint16_t* t = Tables().c16;
    while (n--)
        crc = uint16_t(t[((crc >> 8) ^ *p++) & 0xFF] ^ (crc << 8));
    return crc;
}

// Bytes that may need an escape: bit 1 in the normal modes, bit 2 in DirectZap.
struct TEscapeTable {
    uint8_t v[256] = {};
    TEscapeTable() {
        for (int b : {0x0D, 0x8D, 0x10, 0x90, 0x11, 0x91, 0x13, 0x93, 0x18})
            v[b] |= 1;
        v[0x18] |= 2;
    }
};
const TEscapeTable kEscape;

// Bytes the decoder cannot copy in a run: ZDLE, and XON and XOFF (skipped outside DirectZap).
struct TSpecialTable {
    uint8_t v[256] = {};
    TSpecialTable() {
        v[0x18] = 3;
        v[0x11] = 1;
        v[0x13] = 1;
    }
};
const TSpecialTable kSpecial;

const char kHex[] = "0123456789abcdef";

// The frame layer's receive states. It has no timer: the owner's time-outs apply in every state.
// Inside a header or a subpacket ZDLE 'A' to 'C' are escaped data bytes; while a subpacket is being
// collected, garbage costs it (reported bad) and a chunk's end reports it pending.
struct TFrameRow {
    TZmFrameState state;
    const char* name;
    bool insideFrame;
    bool collecting;
};
constexpr TFrameRow kFrameRows[] = {
    {TZmFrameState::Hunt, "hunt", false, false},
    {TZmFrameState::HeaderBytes, "header bytes", true, false},
    {TZmFrameState::AfterHexHeader, "after hex header", false, false},
    {TZmFrameState::ExpectLf, "expect LF", false, false},
    {TZmFrameState::Data, "data", true, true},
    {TZmFrameState::CrcBytes, "CRC bytes", true, true},
};

const TFrameRow& Row(TZmFrameState s) {
    return kFrameRows[size_t(s)];
}

bool StartsData(uint16_t type) {
    return type == TZm::ZFILE || type == TZm::ZDATA || type == TZm::ZSINIT;
}

} // namespace

const char* ZmName(TZmFrameState s) {
    return Row(s).name;
}

const char* TZm::ResultText(int code) {
    static const char* const texts[] = {"success",
                                        "aborted",
                                        "carrier drop",
                                        "fatal timeout",
                                        "file I/O error",
                                        "got echo",
                                        "comm error",
                                        "aborted by remote system",
                                        "file I/O error on remote system",
                                        "fatal error"};
    if (code < 0 || code > 9) return "fatal error";
    return texts[code];
}

TZmodemLow::TZmodemLow(TZmodemLowCallback& o, TComm& c, int stripFlag, int escapeMode)
    : TLogOwner(c.GetLog()), TDebugComm(c.traceLog), owner(o), comm(c), strip(stripFlag), mode(escapeMode),
      in(new uint8_t[BufferSize]) {
    txTick = rxTick = GetTickCount();
    out.reserve(BufferSize);
}

TZmodemLow::~TZmodemLow() {
    Deinit();
}

void TZmodemLow::Init() {
    if (attached) return;
    lastSent = 0;
    state = TZmFrameState::Hunt;
    inLen = 0;
    zdlePending = 0;
    maxData = MaxSubpacket;
    comm.AttachCallback(this, RxChunk, TxChunk);
    attached = 1;
    txTick = rxTick = GetTickCount();
    stop = 0;
}

void TZmodemLow::Deinit() {
    if (!attached) return;
    out.clear();
    inLen = 0;
    comm.DetachCallback(this);
    attached = 0;
}

// ---- sending

void TZmodemLow::PutEscaped(const uint8_t* p, unsigned n) {
    if (n == 0) return;
    const uint8_t mask = mode == 2 ? 2 : 1;
    // At most two bytes out for each byte in: write in place, then cut to what was written.
    size_t base = out.size();
    out.resize(base + 2 * size_t(n));
    uint8_t* o = reinterpret_cast<uint8_t*>(&out[base]);
    uint8_t last = lastSent;
    for (const uint8_t* end = p + n; p < end; ++p) {
        uint8_t b = *p;
        if (!(kEscape.v[b] & mask) || (mode != 2 && (b & 0x7F) == 0x0D && (last & 0x7F) != '@')) {
            *o++ = b;
            last = b;
            continue;
        }
        *o++ = ZDLE;
        last = uint8_t(b ^ 0x40);
        *o++ = last;
    }
    lastSent = last;
    out.resize(size_t(reinterpret_cast<char*>(o) - out.data()));
}

void TZmodemLow::Flush() {
    if (out.empty()) return;
    {
        TComm::TLockTx tx(comm);
        tx->PutBlock(out.data(), out.size());
    }
    out.clear();
    txTick = GetTickCount();
}

void TZmodemLow::SendHeader(char format, uint16_t type, uint32_t pos) {
    out.clear();
    lastFormat = format;
    uint8_t h[5] = {uint8_t(type), uint8_t(pos), uint8_t(pos >> 8), uint8_t(pos >> 16), uint8_t(pos >> 24)};
    if (TraceZmHeader().enabled)
        traceLog.Printf(TraceZmHeader(), "Zmodem: send header %c type=%u pos=%lu", format, unsigned(type),
                        (unsigned long)pos);
    if (format == 'B') {
        out += "**";
        out += char(ZDLE);
        out += 'B';
        uint16_t crc = Crc16Update(0, h, 5);
        uint8_t all[7] = {h[0], h[1], h[2], h[3], h[4], uint8_t(crc >> 8), uint8_t(crc)};
        for (uint8_t b : all) {
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        out += '\r';
        out += '\n';
        lastSent = '\n';
        if (type != ZACK && type != ZFIN && mode != 2) {
            out += char(0x11);
            lastSent = 0x11;
        }
    } else {
        out += '*';
        out += char(ZDLE);
        out += format;
        lastSent = uint8_t(format);
        PutEscaped(h, 5);
        if (format == 'C') {
            uint32_t crc = ~Crc32Update(0xFFFFFFFFu, h, 5);
            uint8_t c[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
            PutEscaped(c, 4);
        } else {
            uint16_t crc = Crc16Update(0, h, 5);
            uint8_t c[2] = {uint8_t(crc >> 8), uint8_t(crc)};
            PutEscaped(c, 2);
        }
    }
    Flush();
}

void TZmodemLow::SendData(const char* data, unsigned n, char end) {
    out.clear();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    PutEscaped(p, n);
    out += char(ZDLE);
    out += end;
    lastSent = uint8_t(end);
    uint8_t e = uint8_t(end);
    if (lastFormat == 'C') {
        uint32_t crc = ~Crc32Update(Crc32Update(0xFFFFFFFFu, p, n), &e, 1);
        uint8_t c[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
        PutEscaped(c, 4);
    } else {
        uint16_t crc = Crc16Update(Crc16Update(0, p, n), &e, 1);
        uint8_t c[2] = {uint8_t(crc >> 8), uint8_t(crc)};
        PutEscaped(c, 2);
    }
    if (end == ZCRCW && mode != 2) {
        out += char(0x11);
        lastSent = 0x11;
    }
    if (TraceZmData().enabled) traceLog.Printf(TraceZmData(), "Zmodem: send data %u bytes end=%c", n, end);
    Flush();
}

void TZmodemLow::SendAbort() {
    comm.PurgeRx();
    comm.PurgeTx();
    out.assign(10, char(0x18));
    out.append(10, char(0x08));
    Flush();
}

void TZmodemLow::SendOverAndOut() {
    out = "OO";
    Flush();
}

void TZmodemLow::ArmTxEmpty(int flag) {
    armTxEmpty = flag;
    if (flag) comm.NotifyTxEmpty();
}

// ---- port callbacks

void TZmodemLow::CommNotifyTxEmptying() {
    owner.NotifyTxEmptying();
}

void TZmodemLow::CommNotifyTxEmpty() {
    if (!armTxEmpty) return;
    armTxEmpty = 0;
    owner.NotifyTxEmpty();
}

void TZmodemLow::CommCarrierNotify(int on) {
    if (!on) owner.NotifyCarrierLost();
}

void TZmodemLow::CommReceiveNotify() {
    char chunk[RxChunk];
    unsigned n;
    {
        TComm::TLockRx rx(comm);
        unsigned long have = rx->GetUnread();
        if (have == 0) return;
        n = unsigned(std::min<unsigned long>(have, sizeof chunk));
        memcpy(chunk, rx->GetPointer(rx->GetReadMark()), n);
        rx->SkipTail(n);
    }
    rxTick = GetTickCount();
    if (!stop) Decode(chunk, n);
    if (cancel) {
        comm.PurgeRx();
        comm.PurgeTx();
        owner.NotifyCancel();
    } else if (Row(state).collecting && inLen > 0 && !stop) {
        owner.NotifyDataPending(inLen);
    }
}

// ---- decoding

int TZmodemLow::RawByte(uint8_t b) {
    if (strip) b &= 0x7F;
    if (mode != 2 && (b == 0x11 || b == 0x13)) return -1;
    if (b == 0x18) {
        if (++canCount >= 3) cancel = 1;
    } else {
        canCount = 0;
    }
    return b;
}

void TZmodemLow::Decode(const char* data, unsigned n) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    const uint8_t* end = p + n;
    const uint8_t specialMask = mode == 2 ? 2 : 3;
    while (p < end && !stop) {
        // A run of plain data bytes inside a subpacket goes in one copy.
        if (state == TZmFrameState::Data && !zdlePending && !strip) {
            const uint8_t* run = p;
            unsigned room = maxData > inLen ? maxData - inLen : 0;
            const uint8_t* limit = end - p > ptrdiff_t(room) ? p + room : end;
            while (p < limit && !(kSpecial.v[*p] & specialMask))
                ++p;
            if (p > run) {
                memcpy(in.get() + inLen, run, size_t(p - run));
                inLen += unsigned(p - run);
                prev2 = p - run >= 2 ? p[-2] : prev1;
                prev1 = p[-1];
                canCount = 0;
                continue;
            }
        }
        int c = RawByte(*p++);
        if (c < 0) continue;
        if (!zdlePending) {
            if (c == ZDLE) {
                zdlePending = 1;
                continue;
            }
            prev2 = prev1;
            prev1 = uint8_t(c);
            Feed(c, false);
            continue;
        }
        zdlePending = 0;
        if ((c == 'A' || c == 'B' || c == 'C') && Row(state).insideFrame) {
            // Inside a header or subpacket these are escaped 0x01 to 0x03, as a peer that escapes
            // every control character sends them; a '*' before them is data too.
            Feed(c ^ 0x40, false);
        } else if (c == 'A' || c == 'B' || c == 'C') {
            if (prev1 != '*') {
                state = TZmFrameState::Hunt;
                inLen = 0;
                continue;
            }
            prev2 = prev1;
            prev1 = uint8_t(c);
            Feed(c, true);
        } else if (c >= 'h' && c <= 'k') {
            prev2 = prev1;
            prev1 = uint8_t(c);
            Feed(c, true);
        } else if (c == 'l') {
            Feed(0x7F, false);
        } else if (c == 'm') {
            Feed(0xFF, false);
        } else if ((c & 0x60) == 0x40) {
            Feed(c ^ 0x40, false);
        } else {
            // Garbage: hunt again.
            if (Row(state).collecting && inLen > 0) owner.NotifyBadData(inLen);
            state = TZmFrameState::Hunt;
            inLen = 0;
        }
    }
}

void TZmodemLow::StartHeader(char letter) {
    hdrFormat = letter;
    hdrNeed = letter == 'A' ? 7 : letter == 'C' ? 9 : 14;
    hdrHave = 0;
    state = TZmFrameState::HeaderBytes;
}

void TZmodemLow::Feed(int c, bool mark) {
    switch (state) {
    case TZmFrameState::Hunt:
        if (mark) {
            if (c == 'A' || c == 'B' || c == 'C') StartHeader(char(c));
        } else if (prev1 == 'O' && prev2 == 'O' && c == 'O') {
            prev1 = prev2 = 0;
            TZmHeader oo;
            oo.type = ZOO;
            owner.NotifyHeader(oo);
        }
        break;
    case TZmFrameState::HeaderBytes:
        hdrBytes[hdrHave++] = mark ? 0xFD : uint8_t(c);
        if (hdrHave >= hdrNeed) {
            state = TZmFrameState::Hunt;
            CheckHeader();
        }
        break;
    case TZmFrameState::AfterHexHeader:
        if (!mark && c == 0x0D) {
            state = TZmFrameState::ExpectLf;
            break;
        }
        [[fallthrough]];
    case TZmFrameState::ExpectLf:
        if (!mark && (c == 0x0A || c == 0x8A)) {
            header.format = 'B';
            header.type = hdrBytes[0];
            memcpy(header.zp, hdrBytes + 1, 4);
            inLen = 0;
            state = StartsData(header.type) ? TZmFrameState::Data : TZmFrameState::Hunt;
            owner.NotifyHeader(header);
        } else {
            state = TZmFrameState::Hunt;
        }
        break;
    case TZmFrameState::Data:
        if (!mark) {
            if (inLen >= maxData) {
                owner.NotifyBadData(inLen);
                inLen = 0;
                state = TZmFrameState::Hunt;
                break;
            }
            in[inLen++] = uint8_t(c);
        } else if (c >= 'h' && c <= 'k') {
            frameEnd = char(c);
            crcLeft = header.format == 'C' ? 4 : 2;
            state = TZmFrameState::CrcBytes;
        } else {
            owner.NotifyBadData(inLen);
            inLen = 0;
            StartHeader(char(c));
        }
        break;
    case TZmFrameState::CrcBytes:
        if (mark) {
            owner.NotifyBadData(inLen);
            inLen = 0;
            state = TZmFrameState::Hunt;
            if (c == 'A' || c == 'B' || c == 'C') StartHeader(char(c));
            break;
        }
        if (inLen >= BufferSize) {
            owner.NotifyBadData(inLen);
            inLen = 0;
            state = TZmFrameState::Hunt;
            break;
        }
        in[inLen++] = uint8_t(c);
        if (--crcLeft == 0) CheckData();
        break;
    }
}

void TZmodemLow::CheckHeader() {
    uint8_t* b = hdrBytes;
    bool good = false;
    if (hdrFormat == 'A') {
        uint16_t crc = Crc16Update(0, b, 5);
        good = crc == uint16_t(b[5] << 8 | b[6]);
    } else if (hdrFormat == 'C') {
        uint32_t crc = ~Crc32Update(0xFFFFFFFFu, b, 5);
        good = crc == (uint32_t(b[5]) | uint32_t(b[6]) << 8 | uint32_t(b[7]) << 16 | uint32_t(b[8]) << 24);
    } else {
        const char* hex = reinterpret_cast<const char*>(b);
        uint8_t v[5];
        for (int i = 0; i < 7; ++i) {
            unsigned short pair;
            if (!hex2w(hex + 2 * i, &pair, 2)) {
                state = TZmFrameState::Hunt; // not hex: dropped without a word
                return;
            }
            if (i < 5) v[i] = uint8_t(pair);
        }
        TCrc16R crc;
        crc.Update(v, 5);
        if (crc.Check(hex + 10)) {
            memcpy(hdrBytes, v, 5);
            state = TZmFrameState::AfterHexHeader; // good once the line end follows
            return;
        }
        good = false;
    }
    if (!good) {
        inLen = 0;
        state = TZmFrameState::Hunt;
        if (TraceZmHeader().enabled)
            traceLog.Printf(TraceZmHeader(), "Zmodem: bad header CRC (%c)", hdrFormat);
        owner.NotifyBadHeader();
        return;
    }
    header.format = hdrFormat;
    header.type = b[0];
    memcpy(header.zp, b + 1, 4);
    inLen = 0;
    state = StartsData(header.type) ? TZmFrameState::Data : TZmFrameState::Hunt;
    if (TraceZmHeader().enabled)
        traceLog.Printf(TraceZmHeader(), "Zmodem: got header %c type=%u pos=%lu", hdrFormat,
                        unsigned(header.type), (unsigned long)GetPosition(header));
    owner.NotifyHeader(header);
}

void TZmodemLow::CheckData() {
    unsigned crcLen = header.format == 'C' ? 4 : 2;
    if (inLen < crcLen) {
        owner.NotifyBadData(inLen);
        inLen = 0;
        state = TZmFrameState::Hunt;
        return;
    }
    unsigned n = inLen - crcLen;
    const uint8_t* c = in.get() + n;
    uint8_t e = uint8_t(frameEnd);
    bool good;
    if (crcLen == 4) {
        uint32_t crc = ~Crc32Update(Crc32Update(0xFFFFFFFFu, in.get(), n), &e, 1);
        good = crc == (uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24);
    } else {
        uint16_t crc = Crc16Update(Crc16Update(0, in.get(), n), &e, 1);
        good = crc == uint16_t(c[0] << 8 | c[1]);
    }
    char fe = frameEnd;
    inLen = 0;
    if (!good) {
        state = TZmFrameState::Hunt;
        if (TraceZmData().enabled) traceLog.Printf(TraceZmData(), "Zmodem: bad data CRC (%u bytes)", n);
        owner.NotifyBadData(n);
        return;
    }
    state = (fe == ZCRCG || fe == ZCRCQ) ? TZmFrameState::Data : TZmFrameState::Hunt;
    if (TraceZmData().enabled) traceLog.Printf(TraceZmData(), "Zmodem: got data %u bytes end=%c", n, fe);
    owner.NotifyData(reinterpret_cast<const char*>(in.get()), n);
}
