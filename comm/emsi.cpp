// EMSI: headers, the EMSI_DAT packet and the handshake's states on both sides.
//
// Design notes. Everything from the remote side is bounded: a header is at most 14 characters, a
// packet at most 4999 bytes (a longer announcement is answered with a retry), and parsing never reads
// past the data. The remote's texts are shown in the log, so control characters in them become
// blanks before anything logs them. The session password is never kept, traced or logged in clear:
// the data texts the door keeps carry "********" in its place. A caller whose EMSI_DAT is refused
// with EMSI_NAK sends it again within the retry limit.
#include "comm/emsi.h"

#include "util/checksum.h"
#include "util/langtrans.h"

#include <cstdio>
#include <cstring>

namespace {

// The order follows THeader, so a header value indexes its own name. Each name is exactly 8
// characters, a length that Check() and SendHeader() rely on.
const char* const kNames[] = {"EMSI_ACK", "EMSI_DAT", "EMSI_HBT", "EMSI_INQ", "EMSI_NAK", "EMSI_REQ"};
const char kEmsiStart[] = "**EMSI";

// Callers leave out the leading "**": the sum covers the name of a plain header, or "EMSI_DAT",
// the length digits and the data of a packet.
uint16_t Crc16(const char* p, size_t n) {
    TCrc16R crc;
    crc.Update(p, unsigned(n));
    return crc.GetCrc();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Four hex digits; -1 when they are not.
long Hex4(const char* p) {
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = HexDigit(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Copies a remote text into a field: cut to the field, control characters made blanks.
void CopyText(char* dest, size_t size, const std::string& text) {
    size_t n = std::min(text.size(), size - 1);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        dest[i] = (c < 0x20 || c == 0x7F) ? ' ' : char(c);
    }
    dest[n] = 0;
}

} // namespace

// ---- TEmsiHeader

const char* TEmsiHeader::Name(THeader h) {
    return h >= EMSI_ACK && h < NoHeader ? kNames[h] : "No Header";
}

// The buffer holds either nothing or text that begins like "**EMSI", so a header is found even
// when noise comes before it or it arrives split over several notifications. At most 13 characters
// remain between calls, which leaves room for the next one and the NUL.
TEmsiHeader::THeader TEmsiHeader::Put(char c) {
    if (count == 0 && c != '*') return NoHeader;
    buffer[count++] = c;
    buffer[count] = 0;
    if (count <= 6) {
        if (buffer[count - 1] == kEmsiStart[count - 1]) return NoHeader;
        // Not "**EMSI": go on from the next '*' that could start one.
        unsigned from = 1;
        // Looks for the longest tail that is still a beginning of "**EMSI". With "***" the third
        // character fails against 'E', the tail "**" fits, and a following "EMSI" completes the
        // start. Without a fit, from reaches count and the buffer empties.
        for (; from < count; ++from)
            if (strncmp(buffer + from, kEmsiStart, count - from) == 0) break;
        memmove(buffer, buffer + from, count - from);
        count -= from;
        buffer[count] = 0;
        return NoHeader;
    }
    if (count < 14) return NoHeader;
    THeader h = Check();
    if (h != NoHeader) {
        // Only the count is cleared. The characters stay in the buffer, so GotHeader() can still
        // read the length digits through Text() before the next byte is scanned.
        count = 0;
        return h;
    }
    // Unknown name or wrong CRC: keep a later "**EMSI" start and go on.
    unsigned from = 1;
    // Compares at most 6 characters, since those after the start can be anything. "**EMSI_I**EMSI"
    // has no known name, but its tail from position 8 is kept and the header that begins there is
    // not lost.
    for (; from < count; ++from)
        if (strncmp(buffer + from, kEmsiStart, std::min<unsigned>(6, count - from)) == 0) break;
    memmove(buffer, buffer + from, count - from);
    count -= from;
    buffer[count] = 0;
    return NoHeader;
}

TEmsiHeader::THeader TEmsiHeader::Check() {
    for (int i = 0; i < NoHeader; ++i) {
        if (strncmp(buffer + 2, kNames[i], 8) != 0) continue;
        // The four characters after this name are a length and not a CRC, so they are left for
        // TEmsiDataRX::Start() to judge.
        if (i == EMSI_DAT) return EMSI_DAT;
        long crc = Hex4(buffer + 10);
        if (crc >= 0 && uint16_t(crc) == Crc16(kNames[i], 8)) return THeader(i);
        return NoHeader;
    }
    return NoHeader;
}

// ---- TEmsiDataTX

void TEmsiDataTX::Escape(std::string& out, const char* text) {
    static const char hex[] = "0123456789ABCDEF";
    // Bytes are read as unsigned so that c >> 4 stays within 0 to 15 when it indexes the digits.
    // The byte 0xE4 becomes "\E4", which survives the receiver's stripping of the high bit.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        if (c < 0x20 || c > 0x7F) {
            out += '\\';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == '\\' || c == '}' || c == ']') {
            // '}' and ']' end a field and a sub-field, and a backslash begins an escape, so one
            // that belongs to the text is sent twice.
            out += char(c);
            out += char(c);
        } else {
            out += char(c);
        }
    }
}

std::string TEmsiDataTX::Build(TSystemInfo& local, int answering) {
    // Comes before any field is read, so that whatever it sets in the record goes into the packet.
    local.SetEmsiStrings(answering);
    // The main address first, then the others sorted.
    TAddressList others(local.Akas, 10);
    others.SortList(1);
    // Taken out of the others before the lists are joined, so that the main address is not listed
    // twice.
    others.Detach(TAddressX(local.PrimaryAddress));
    TAddressList all(10, 10);
    all.Add(TAddressX(local.PrimaryAddress));
    all.AddList(others);
    char addresses[1000];
    TAddressX printer;
    all.GetLongList(addresses, sizeof addresses, printer);

    std::string d;
    // The order of the calls below is the format: Parse() fills fields[0] to fields[8] in the same
    // order, EmsiReceived() reads them by index, and WithoutPassword() counts on the password
    // being third.
    auto field = [&](const char* text) {
        d += '{';
        Escape(d, text);
        d += '}';
    };
    field("EMSI");
    field(addresses);
    field(local.Password);
    field(local.LinkCodes);
    field(local.CompatCodes);
    field(local.Mailer.ProductCode);
    field(local.Mailer.Name);
    field(local.Mailer.Version);
    field(local.MailerSerial);
    // A key field followed by a value field. The value's six bracketed texts match the six that
    // Parse() asks for, in the order in which EmsiReceived() reads ident.
    d += "{IDENT}{";
    for (const char* t : {local.System.Name, local.System.Location, local.System.Sysop, local.Phone,
                          local.Speed, local.Flags}) {
        d += '[';
        Escape(d, t);
        d += ']';
    }
    d += '}';
    // A zero clock means none, and the pair is left out. The value 1600000000 is sent as
    // {TRX#}{[5F5E1000]}.
    if (local.RemoteClock) {
        char t[16];
        snprintf(t, sizeof t, "%08lX", (unsigned long)local.RemoteClock);
        d += std::string("{TRX#}{[") + t + "]}";
    }
    return d;
}

// The length counts the data alone, while the CRC also covers "EMSI_DAT" and the length digits.
// For the data "{EMSI}" the length is 0006 and the packet has 14 + 6 + 4 characters and the CR.
// The data must stay below 65536 bytes to keep the length at four digits.
std::string TEmsiDataTX::Packet(const std::string& data) {
    char head[16];
    snprintf(head, sizeof head, "EMSI_DAT%04X", unsigned(data.size()));
    std::string body = head + data;
    char crc[8];
    snprintf(crc, sizeof crc, "%04X\r", Crc16(body.data(), body.size()));
    return "**" + body + crc;
}

// ---- TEmsiDataRX

bool TEmsiDataRX::Start(const char* header) {
    // Cleared before the length is judged, so a refused header leaves the reader idle with nothing
    // of the previous packet.
    reading = complete = badCrc = false;
    packet.clear();
    data.clear();
    long len = Hex4(header + 10);
    // 18 is the 14 header characters and the 4 CRC digits; the CR is not counted. The longest data
    // accepted is therefore 4981 bytes, announced as 1375, and 1376 is refused.
    if (len < 0 || unsigned(len) + 18 > MaxTotal) return false;
    length = unsigned(len);
    total = length + 18;
    packet.assign(header, 14);
    reading = true;
    return true;
}

unsigned TEmsiDataRX::Put(const char* p, unsigned n) {
    if (!reading) return 0;
    // Takes no more than the packet still lacks. When it ends inside the chunk, the rest, such as
    // the CR, stays for the caller to scan.
    unsigned take = std::min<unsigned>(n, unsigned(total - packet.size()));
    packet.append(p, take);
    if (packet.size() < total) return take;
    reading = false;
    // The high bits go before the CRC is computed, so a parity bit added on the line does not
    // spoil the check. Escape() already keeps our own data within 7 bits.
    for (char& c : packet)
        c = char(c & 0x7F);
    long crc = Hex4(packet.data() + 14 + length);
    // Starts behind the "**"; the 12 is the 8 characters of the name and the 4 of the length.
    // Reading has ended either way, so exactly one of complete and badCrc tells the outcome.
    if (crc >= 0 && uint16_t(crc) == Crc16(packet.data() + 2, 12 + length)) {
        data = packet.substr(14, length);
        complete = true;
    } else {
        badCrc = true;
    }
    return take;
}

// The argument may be this reader's own data, as GotPacket() passes it, because only fields, ident
// and trx are written here.
bool TEmsiDataRX::Parse(const std::string& d) {
    for (auto& f : fields)
        f.clear();
    for (auto& f : ident)
        f.clear();
    trx.clear();
    size_t i = 0;
    const size_t n = d.size();
    // One {field}; false on an error. A raw field keeps its backslashes (the [sub-fields] of a value).
    auto field = [&](std::string& out, bool raw = false) {
        out.clear();
        if (i >= n || d[i] != '{') return false;
        ++i;
        while (i < n) {
            char c = d[i++];
            if (c == '}') {
                if (i < n && d[i] == '}') {
                    out += '}';
                    ++i;
                    continue;
                }
                return true;
            }
            if (c == '\\' && i < n && !raw) {
                if (d[i] == '\\') {
                    out += '\\';
                    ++i;
                    continue;
                }
                // Two hex digits make one byte: "\41" gives 4 * 16 + 1 = 65, an 'A'. One hex digit
                // without a second is an error, while a backslash before any other character is
                // kept as plain text.
                int hi = HexDigit(d[i]);
                if (hi >= 0) {
                    int lo = i + 1 < n ? HexDigit(d[i + 1]) : -1;
                    if (lo < 0) return false;
                    out += char(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
            out += c;
        }
        return false; // no end
    };
    // [sub-fields] of a value.
    auto subfields = [&](const std::string& v, std::string* out, int count) {
        size_t j = 0;
        for (int k = 0; k < count; ++k) {
            out[k].clear();
            if (j >= v.size() || v[j] != '[') return false;
            ++j;
            bool ended = false;
            while (j < v.size()) {
                char c = v[j++];
                if (c == ']') {
                    if (j < v.size() && v[j] == ']') {
                        out[k] += ']';
                        ++j;
                        continue;
                    }
                    ended = true;
                    break;
                }
                out[k] += c;
            }
            if (!ended) return false;
        }
        return true;
    };
    // These nine fields are required, so the first bad one ends the parse and the pairs behind
    // them are not looked at.
    for (auto& f : fields)
        if (!field(f)) return false;
    bool ok = true;
    // Key and value pairs up to the end of the data. Each round moves i forward or breaks, so the
    // loop ends even on garbage.
    while (i < n) {
        std::string key, value;
        if (!field(key) || !field(value, true)) {
            ok = false;
            break;
        }
        // Unknown keys are skipped. A malformed clock just leaves trx empty, whereas a malformed
        // IDENT makes the result false but still lets later pairs be read.
        if (key == "TRX#") {
            std::string v[1];
            if (subfields(value, v, 1)) trx = v[0];
        } else if (key == "IDENT") {
            if (!subfields(value, ident, 6)) ok = false;
        }
    }
    return ok;
}

// ---- TEmsi

TEmsi::TEmsi(TLogWrite& l, TCommInfoLine& i, TEmsiCallback& cb, TComm& c)
    : TLogOwner(l), TDebugComm(c.traceLog), info(i), callback(cb), comm(c), fatalTimer(*this, 1),
      stepTimer(*this, 1) {}

// The port must not keep a callback to an object that is gone.
TEmsi::~TEmsi() {
    CloseEmsi();
}

void TEmsi::OpenEmsi() {
    dataSent.clear();
    dataReceived.clear();
    comm.AttachCallback(this, 500, 1000);
    attached = 1;
    // Until one of the Start methods runs, IsDone() holds: timeouts and carrier changes do
    // nothing, and received bytes are taken from the port and dropped.
    state = Failed;
}

// Ends the handshake without telling the callback. It can be called in any state and repeatedly,
// since attached guards the detach.
void TEmsi::CloseEmsi() {
    if (attached) comm.DetachCallback(this);
    attached = 0;
    state = Idle;
    fatalTimer.DisableTimeout();
    stepTimer.DisableTimeout();
}

const char* TEmsi::GetStateString() const {
    switch (state) {
    case CallInit:
    case CallInq:
        return "EMSI init tx";
    case AnswerInit:
    case AnswerReq:
        return "EMSI init rx";
    case DatSent:
        return "EMSI tx";
    case WaitDat:
    case ReadDat:
        return "EMSI rx";
    case Success: {
        TSystemInfo& r = callback.GetRemoteSystemInfo();
        // Kept in a member so that the returned pointer outlives the call; the next call in this
        // state replaces it. The remote's record must be filled before Success is entered, because
        // SetState() shows this text.
        stateText = std::string(TAddressString(TAddressX(r.PrimaryAddress)).GetString()) + ", " +
                    r.System.Name + ", " + r.System.Sysop;
        return stateText.c_str();
    }
    default:
        return "";
    }
}

// Row() indexes by the state's number, so the rows must stay in the order of TState. A limit of 7
// allows six repeats and gives up on the seventh step. In DatSent that would take 70 seconds of
// silence, so the 60-second fatal timer ends the wait first. AnswerReq has no action on expiry and
// also relies on that timer.
const TEmsi::TRow TEmsi::kRows[10] = {
    {Idle, 0, 0, nullptr, "nothing"},
    {Failed, 0, 0, nullptr, "nothing"},
    {CallInit, 1000, 0, &TEmsi::StepCallInit, "carriage returns again"},
    {CallInq, 3000, 0, &TEmsi::StepCallInq, "EMSI_INQ twice again"},
    {AnswerInit, 0, 0, nullptr, "nothing"},
    {AnswerReq, 3000, 0, nullptr, "nothing"},
    {DatSent, 10000, MaxRetries, &TEmsi::RetryTransmit, "EMSI_DAT again; the last: too many retries"},
    {WaitDat, 5000, MaxRetries, &TEmsi::RetryReceive, "EMSI_REQ or EMSI_NAK; the last: too many retries"},
    {ReadDat, 5000, MaxRetries, &TEmsi::RetryReceive, "EMSI_REQ or EMSI_NAK; the last: too many retries"},
    {Success, 0, 0, nullptr, "nothing"},
};

// Entering a state arms its step; a state entered again keeps the step running.
void TEmsi::SetState(TState s) {
    bool changed = s != state;
    // Assigned before ArmStep(), which takes its time from the current state.
    state = s;
    if (!changed) return;
    if (Row(s).stepMs)
        ArmStep();
    else
        stepTimer.DisableTimeout();
    if (s != Idle && s != Failed) info.SetText(TLangTrans(GetStateString()).GetString());
}

// Arms itself again, so the returns repeat every second until the remote sends something or the
// fatal timer ends the call.
void TEmsi::StepCallInit() {
    SendRaw(" \r \r \r \r \r");
    ArmStep();
}

void TEmsi::StepCallInq() {
    SendHeader(TEmsiHeader::EMSI_INQ, 1);
    SendHeader(TEmsiHeader::EMSI_INQ, 1);
    ArmStep();
}

void TEmsi::SendRaw(const std::string& s) {
    TComm::TLockTx tx(comm);
    tx->PutBlock(s.data(), s.size());
}

// Needs a real header, since 8 characters of its name go into the CRC. Pass 0 for cr when more
// text belongs on the same line, as Answer2() does.
void TEmsi::SendHeader(TEmsiHeader::THeader h, int cr) {
    char text[24];
    snprintf(text, sizeof text, "**%s%04X%s", TEmsiHeader::Name(h), Crc16(TEmsiHeader::Name(h), 8),
             cr ? "\r" : "");
    if (DebugHandshake().enabled) {
        std::string shown = text;
        for (char& c : shown)
            if (c == '\r') c = '^';
        traceLog.Printf(DebugHandshake(), "TEmsi::SendHeader() %s", shown.c_str());
    }
    SendRaw(text);
}

// OpenEmsi() comes first, as it attaches the callback that brings the remote's answer. The role is
// set before anything is sent because the later steps branch on it.
void TEmsi::StartOutbound() {
    answering = 0;
    fatalTimer.SetTimeoutMilli(FatalMs);
    SendRaw(" \r \r \r \r \r");
    SetState(CallInit);
}

void TEmsi::StartInbound(int inquirySeen) {
    answering = 1;
    fatalTimer.SetTimeoutMilli(FatalMs);
    // When the caller's EMSI_INQ was already seen, waiting for it again would stall, so the
    // request goes out at once. Otherwise the first CR from the caller starts the exchange.
    if (inquirySeen) {
        InitReceive();
    } else {
        SetState(AnswerInit);
    }
}

void TEmsi::CommReceiveNotify() {
    std::string chunk;
    {
        // The bytes are copied out and the receive lock is released before they are handled,
        // because the handlers send on the same port and call back.
        TComm::TLockRx rx(comm);
        unsigned long n = rx->GetUnread();
        if (n == 0) return;
        chunk.assign(rx->GetPointer(rx->GetReadMark()), n);
        rx->SkipTail(n);
    }
    bool wasCallInit = state == CallInit;
    size_t i = 0;
    // A handler may finish the handshake in the middle of the chunk; the bytes left over are then
    // dropped.
    while (i < chunk.size() && !IsDone() && state != Idle) {
        // Any byte shows that the remote is there. It is not consumed here, so the next round
        // scans it as a possible start of a header.
        if (state == CallInit) {
            Caller2();
            continue;
        }
        if (state == AnswerInit) {
            // Everything up to the CR is skipped, and what follows it is scanned in AnswerReq.
            size_t cr = chunk.find('\r', i);
            if (cr == std::string::npos) {
                comm.PurgeRx();
                break;
            }
            i = cr + 1;
            Answer2();
            continue;
        }
        if (state == ReadDat) {
            i += reader.Put(chunk.data() + i, unsigned(chunk.size() - i));
            if (reader.IsComplete()) {
                // The acknowledgement must precede GotPacket(), which on the answering side sends
                // our own EMSI_DAT: a caller that works like this class accepts that only after
                // the ACK has moved it to WaitDat. The second copy covers a damaged first one.
                SendHeader(TEmsiHeader::EMSI_ACK, 1);
                SendHeader(TEmsiHeader::EMSI_ACK, 1);
                GotPacket();
            } else if (!reader.IsReading()) {
                log.PutLine(*log.normalLevel, TLangTrans("EMSI: bad data CRC").GetString());
                RetryReceive();
            }
            continue;
        }
        // One byte at a time, because a header can change the state. The byte right after an
        // EMSI_DAT header already belongs to the reader.
        TEmsiHeader::THeader h = scanner.Put(chunk[i++]);
        if (h != TEmsiHeader::NoHeader) GotHeader(h);
    }
    // Asks at once instead of waiting 3 seconds for the step. If the same chunk held an EMSI_REQ,
    // the state has moved on and no stray inquiry follows our packet.
    if (wasCallInit && state == CallInq) SendHeader(TEmsiHeader::EMSI_INQ, 1);
}

void TEmsi::CommCarrierNotify(int on) {
    if (on || IsDone() || state == Idle) return;
    log.PutLine(*log.normalLevel, TLangTrans("Emsi carrier drop").GetString());
    ReportFailure();
}

void TEmsi::Caller2() {
    SetState(CallInq);
}

void TEmsi::Answer2() {
    SendHeader(TEmsiHeader::EMSI_REQ, 0);
    SendRaw("\a\r");
    SetState(AnswerReq);
}

// A header counts only in the states that expect it, so repeated ones, such as the second
// EMSI_ACK, have no effect.
void TEmsi::GotHeader(TEmsiHeader::THeader h) {
    if (DebugHandshake().enabled)
        traceLog.Printf(DebugHandshake(), "TEmsi::GotHeader() %s", TEmsiHeader::Name(h));
    switch (h) {
    case TEmsiHeader::EMSI_ACK:
        if (state != DatSent) break;
        // The answering side sends its data last, so this ACK ends its handshake. The caller sends
        // first and now waits for the remote's data.
        if (answering) {
            ReportSuccess();
        } else {
            InitReceive();
        }
        break;
    case TEmsiHeader::EMSI_DAT:
        if (state != WaitDat) break;
        if (!reader.Start(scanner.Text())) {
            RetryReceive();
            break;
        }
        if (DebugHandshake().enabled)
            traceLog.Printf(DebugHandshake(), "TEmsi::GotDAT() len = %u (0x%04X)", reader.Length(),
                            reader.Length());
        SetState(ReadDat);
        stepTimer.ResetTimeoutIn();
        break;
    case TEmsiHeader::EMSI_HBT:
        // Gives the remote more time without using up a retry; the fatal timer still limits the
        // whole wait.
        if (state == WaitDat) stepTimer.ResetTimeoutIn();
        break;
    case TEmsiHeader::EMSI_INQ:
        // A repeated inquiry finds the state already at WaitDat and does not trigger another
        // request.
        if (answering && state == AnswerReq) InitReceive();
        break;
    case TEmsiHeader::EMSI_NAK:
        // Our packet was refused: send it again, within the retries. The caller too, though a NAK
        // could mean a refused password: FSC-0056 peers send EMSI_NAK for an EMSI_DAT damaged on
        // the line and expect it again, and a wrong password still ends the session after the
        // handshake (the door checks it); failing here would break calls on a noisy line.
        if (state == DatSent) RetryTransmit();
        break;
    case TEmsiHeader::EMSI_REQ:
        if (answering) {
            // Only the calling side expects this header, so for the answering side it ends the
            // handshake as failed.
            Echo();
        } else if (state == CallInq) {
            // Leaving CallInq makes a second EMSI_REQ harmless: the answering side sends another
            // one on our inquiry, and it must not start the packet again.
            SendHeader(TEmsiHeader::EMSI_INQ, 1);
            InitTransmit();
        }
        break;
    default:
        break;
    }
}

void TEmsi::InitTransmit() {
    TSystemInfo& local = callback.GetLocalSystemInfo();
    std::string data = TEmsiDataTX::Build(local, answering);
    local.DisplayInfo();
    // The packet itself holds the real password, so the trace below shows only its header and CRC,
    // and takes the data from this masked copy.
    dataSent = WithoutPassword(data);
    packet = TEmsiDataTX::Packet(data);
    if (DebugHandshake().enabled) {
        traceLog.Printf(DebugHandshake(), "TEmsi::SendPacket() CRC=%.4s", packet.c_str() + packet.size() - 5);
        traceLog.Printf(DebugHandshake(), "%.14s", packet.c_str());
        traceLog.Printf(DebugHandshake(), "%.900s", dataSent.c_str());
    }
    SendRaw(packet);
    SetState(DatSent);
    ArmStep();
    retries = 0;
}

// Reached from the step timer and from EMSI_NAK, which share one count. The stored packet goes out
// again unchanged.
void TEmsi::RetryTransmit() {
    if (++retries >= Row(state).retries) return TryNoMore();
    info.SetText(TLangTrans("EMSI tx retry").GetString());
    SendRaw(packet);
    ArmStep();
}

void TEmsi::InitReceive() {
    // The caller sends nothing here, since the remote's data follows its ACK without a request.
    if (answering) SendHeader(TEmsiHeader::EMSI_REQ, 1);
    SetState(WaitDat);
    ArmStep();
    retries = 0;
}

void TEmsi::RetryReceive() {
    // The count is not reset on a return to WaitDat, so silence, refused lengths and bad CRCs
    // together use up the same 7.
    if (++retries >= Row(state).retries) return TryNoMore();
    info.SetText(TLangTrans("EMSI rx retry").GetString());
    SendHeader(answering ? TEmsiHeader::EMSI_REQ : TEmsiHeader::EMSI_NAK, 1);
    // Drops a half-read header so that it cannot join with the start of the repeated packet.
    scanner.Reset();
    SetState(WaitDat);
    // Needed because SetState() does not arm the timer again when the state was already WaitDat.
    ArmStep();
}

void TEmsi::GotPacket() {
    dataReceived = WithoutPassword(reader.Data());
    if (DebugHandshake().enabled) {
        traceLog.PutLine(DebugHandshake(), "TEmsi::GotPacket()");
        traceLog.Printf(DebugHandshake(), "%.900s", dataReceived.c_str());
    }
    // A parse error does not end the handshake: the fields read so far are used and the others are
    // empty.
    if (!reader.Parse(reader.Data()))
        log.PutLine(*log.normalLevel, "EMSI: the remote's data does not parse whole");
    EmsiReceived();
    // The handshake may have ended during the callback, and then nothing more is sent or reported.
    if (IsDone()) return;
    if (answering) {
        InitTransmit();
    } else {
        ReportSuccess();
    }
}

void TEmsi::EmsiReceived() {
    TSystemInfo& r = callback.GetRemoteSystemInfo();
    char addresses[1000], password[30];
    CopyText(addresses, sizeof addresses, reader.fields[1]);
    // Cut to 29 characters but not blanked like the other texts, so control characters in the
    // password stay as they were sent.
    snprintf(password, sizeof password, "%s", reader.fields[2].c_str());
    r.SetAddresses(addresses, password);
    CopyText(r.LinkCodes, sizeof r.LinkCodes, reader.fields[3]);
    CopyText(r.CompatCodes, sizeof r.CompatCodes, reader.fields[4]);
    CopyText(r.Mailer.ProductCode, sizeof r.Mailer.ProductCode, reader.fields[5]);
    CopyText(r.Mailer.Name, sizeof r.Mailer.Name, reader.fields[6]);
    CopyText(r.Mailer.Version, sizeof r.Mailer.Version, reader.fields[7]);
    CopyText(r.MailerSerial, sizeof r.MailerSerial, reader.fields[8]);
    unsigned long clock = 0;
    // Eight hex digits are the most that fit 32 bits. Longer text, or text with other characters
    // behind the digits, gives 0, the same as no clock.
    if (reader.trx.size() <= 8 && !reader.trx.empty()) {
        char* end = nullptr;
        clock = strtoul(reader.trx.c_str(), &end, 16);
        if (!end || *end) clock = 0;
    }
    r.RemoteClock = uint32_t(clock);
    CopyText(r.System.Name, sizeof r.System.Name, reader.ident[0]);
    CopyText(r.System.Location, sizeof r.System.Location, reader.ident[1]);
    CopyText(r.System.Sysop, sizeof r.System.Sysop, reader.ident[2]);
    CopyText(r.Phone, sizeof r.Phone, reader.ident[3]);
    CopyText(r.Speed, sizeof r.Speed, reader.ident[4]);
    CopyText(r.Flags, sizeof r.Flags, reader.ident[5]);
    r.ParseEmsiStrings();
    r.DisplayInfo();
    // Comes last, so that the callback finds the whole record filled.
    callback.RemoteSystemInfoReceived();
}

// Works on the raw text, without needing a successful parse. In "{EMSI}{1:2/3}{PW}{" the password
// spans positions 14 and 15, and the result is "{EMSI}{1:2/3}{********}{". Data without a third
// field is returned unchanged.
std::string TEmsi::WithoutPassword(const std::string& data) {
    // The third {field}; "}}" inside a field is a '}' of its text.
    size_t i = 0;
    for (int f = 0; f < 2; ++f) {
        if (i >= data.size() || data[i] != '{') return data;
        for (++i; i < data.size(); ++i) {
            if (data[i] != '}') continue;
            if (i + 1 < data.size() && data[i + 1] == '}') {
                ++i;
                continue;
            }
            break;
        }
        ++i;
    }
    if (i >= data.size() || data[i] != '{') return data;
    size_t start = i + 1, end = start;
    for (; end < data.size(); ++end) {
        if (data[end] != '}') continue;
        if (end + 1 < data.size() && data[end + 1] == '}') {
            ++end;
            continue;
        }
        break;
    }
    if (end == start) return data; // no password
    // The fixed eight stars also hide the length. A password field that is not closed is masked to
    // the end of the data.
    return data.substr(0, start) + "********" + data.substr(std::min(end, data.size()));
}

void TEmsi::Echo() {
    log.PutLine(*log.normalLevel, TLangTrans("EMSI Handshake failure (bad session password?)").GetString());
    ReportFailure();
}

void TEmsi::TryNoMore() {
    log.PutLine(*log.normalLevel, TLangTrans("EMSI: too many retries!").GetString());
    ReportFailure();
}

// The callback runs last, with the port detached, the timers off and the state final, so it can go
// on to use the port. The check at the top keeps the outcome from being reported twice.
void TEmsi::ReportSuccess() {
    if (IsDone()) return;
    if (attached) comm.DetachCallback(this);
    attached = 0;
    fatalTimer.DisableTimeout();
    stepTimer.DisableTimeout();
    SetState(Success);
    callback.EmsiNotifySuccess();
}

void TEmsi::ReportFailure() {
    if (IsDone()) return;
    if (attached) comm.DetachCallback(this);
    attached = 0;
    fatalTimer.DisableTimeout();
    stepTimer.DisableTimeout();
    SetState(Failed);
    // SetState() writes no text for Failed, so it is set here.
    info.SetText(TLangTrans("EMSI failure").GetString());
    callback.EmsiNotifyFailure();
}

void TEmsi::TimerNotifyTimeout(TTimerClient* client) {
    if (IsDone() || state == Idle) return;
    if (client == &fatalTimer) {
        log.PutLine(*log.normalLevel, TLangTrans("EMSI: fatal timeout").GetString());
        ReportFailure();
        return;
    }
    if (const auto step = Row(state).onStep) (this->*step)();
}
