// The FTS-0001 session.
//
// Design notes. The session and its two engines take turns on the port: in the states in which an
// engine works the session is detached and its timers are off, and an engine detaches before it
// reports, so the session can attach again (or start the next engine) from inside that report.
// The answering side, after its pickup, asks the caller for requests (ENQ; a caller that asks for
// the answering side's requests is answered the same way). The requester answers with one
// request ("name time password", ETX, its XMODEM CRC low byte first) or ETB for none; a good request
// is acknowledged, answered with an ordinary batch once the requester asks for it, and ENQ comes
// again. A request list the batch gives us is no file in these sessions: its names are asked for
// then, and its entry is reported after the batch only when they were made (else it stays queued).
// A request we get is handed to the door as a received request file, which the server answers.
#include "comm/fts0001.h"

#include "util/checksum.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr uint8_t NUL = 0x00, SOH = 0x01, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06, ETB = 0x17,
                  NAK = 0x15, SYN = 0x16, SUB = 0x1A, CRC = 'C';

uint16_t BarkCrc(const std::string& text) {
    TCrc16R c;
    c.Update(text.data(), unsigned(text.size()));
    return c.GetCrc();
}

// A name or password to ask for or to hand on: printable, no blank.
bool PlainWord(const std::string& s) {
    for (unsigned char c : s)
        if (c <= ' ' || c >= 0x7F) return false;
    return true;
}

bool EngineState(int s) {
    return s == 0 || s == 4 || s == 6 || s == 7 || s == 12 || s == 15 || s == 16;
}
} // namespace

TFts0001::TFts0001(TFts0001Callback& cb, TComm& c, TMailSessionDoor& d)
    : TLogOwner(c.GetLog()), callback(cb), comm(c), door(d), sendLog(d.GetLogSendFiles()),
      receiveLog(d.GetLogReceiveFiles()), modem7(*this, c), xmodem(*this, c, d), stepTimer(*this, 1),
      phaseTimer(*this, 1), batchTimer(*this, 1) {}

TFts0001::~TFts0001() {
    if (comm.IsCallback(this)) comm.DetachCallback(this);
}

const TFts0001::TRow TFts0001::kRows[23] = {
    {Idle, 0, nullptr, 0, nullptr, "nothing"},
    {TxQuiet, 1, &TFts0001::StepTsync, 30, &TFts0001::PhaseNotClear, "TSYNC; 30 s: S3.2"},
    {TxTsync, 4, &TFts0001::StepTsync, 30, &TFts0001::PhaseNotClear, "TSYNC again; 30 s: S3.2"},
    {TState(3), 0, nullptr, 0, nullptr, "unused"},
    {TxPacket, 0, nullptr, 0, nullptr, "the Xmodem engine's"},
    {TxWaitFile, 0, nullptr, 20, &TFts0001::PhaseNoName, "20 s: BS1.4"},
    {TxName, 0, nullptr, 0, nullptr, "the MODEM7 engine's"},
    {TxFile, 0, nullptr, 0, nullptr, "the Xmodem engine's"},
    {TxWaitEot, 0, nullptr, 10, &TFts0001::PhaseNoNak, "10 s: EOT anyway, BS4.2"},
    {TxDone, 5, &TFts0001::StepDone, 0, nullptr, "success"},
    {TState(10), 0, nullptr, 0, nullptr, "unused"},
    {RxTsync, 0, nullptr, 30, &TFts0001::PhaseNotFido, "30 s: R2.2 (a caller picking up: 7 s, success)"},
    {RxPacket, 0, nullptr, 0, nullptr, "the Xmodem engine's"},
    {RxPause, 1, &TFts0001::StepPause, 0, nullptr, "ask for the batch"},
    {RxAsk, 2, &TFts0001::StepAsk, 10, &TFts0001::PhaseBatch, "'C' again; 10 s or 120 s: MODEM7 names"},
    {RxName, 0, nullptr, 0, nullptr, "the MODEM7 engine's"},
    {RxFile, 0, nullptr, 0, nullptr, "the Xmodem engine's"},
    {RxDone, 2, &TFts0001::PickupOffer, 0, nullptr, "the pickup offer"},
    {BarkSent, 10, &TFts0001::StepBarkSent, 0, nullptr, "the request again; after 5: ETB"},
    {BarkNext, 5, &TFts0001::StepBarkNext, 45, &TFts0001::PhaseBarkNext, "SUB; 45 s: no ENQ"},
    {BarkAsk, 2, &TFts0001::StepBarkAsk, 20, &TFts0001::PhaseBarkAsk, "ENQ again; 20 s: no answer"},
    {BarkRead, 0, nullptr, 10, &TFts0001::PhaseBarkRead, "10 s: NAK"},
    {BarkStart, 3, &TFts0001::StepBarkStart, 15, &TFts0001::PhaseBarkStart, "ACK again; 15 s: no start"},
};

void TFts0001::SetState(TState s, bool keep) {
    if (s != state) frame = 0;
    state = s;
    int seconds = Row(s).stepSec;
    if (EngineState(int(s))) {
        if (seconds) log.PutLine(*log.errorLevel, "TFts0001::SetState() T");
        if (comm.IsCallback(this)) comm.DetachCallback(this);
        stepTimer.DisableTimeout();
        phaseTimer.DisableTimeout();
        batchTimer.DisableTimeout();
        return;
    }
    if (!comm.IsCallback(this)) {
        comm.AttachCallback(this, 1, 10);
        comm.CommSetRxBuffer(&rx, 1);
    }
    if (seconds)
        stepTimer.SetTimeoutSec(unsigned(seconds));
    else
        stepTimer.DisableTimeout();
    if (!keep) phaseTimer.DisableTimeout();
}

void TFts0001::SendByte(uint8_t b) {
    TComm::TLockTx tx(comm);
    tx->PutBlock(&b, 1);
}

void TFts0001::StartFts0001Session(int r) {
    role = r;
    // Nothing of an earlier session's requests is carried into this one.
    requests.clear();
    nextRequest = 0;
    requestEntry = barkBatch = serving = pickedUp = false;
    barkErrors = barkCount = 0;
    if (role == 1) {
        log.PutLine(*log.normalLevel, "FTS-0001 send mail / files");
        door.StartSending();
        sendFile.Clear();
        sendFile.Kind = TSendFile::MailPacket;
        if (!door.GetSendFile(sendFile)) {
            door.SendingDone();
            End(3);
            return;
        }
        sendLog.StartSession();
        SetState(TxQuiet);
        ArmPhase(Row(TxQuiet).phaseSec);
        return;
    }
    log.PutLine(*log.normalLevel, "FTS-0001 receive mail / files");
    SetState(RxTsync);
    ArmPhase(Row(RxTsync).phaseSec);
}

bool TFts0001::GetNextFile() {
    for (;;) {
        sendFile.Clear();
        sendFile.Kind = TSendFile::NextFile;
        // Entries are reported in order, so the batch ends at a request list; the server offers a
        // node's request lists after all its other files.
        if (requestEntry || !door.GetSendFile(sendFile)) return false;
        if (!IsRequestList(sendFile.RemoteName)) return true;
        if (role == 0) {
            // Only a caller is asked for its requests.
            log.Printf(*log.normalLevel, "FTS-0001 request list kept for a call of ours: %s",
                       sendFile.LocalPath);
            door.NotifyFileSent(TMailSessionDoor::FileFailed);
            continue;
        }
        if (ReadRequestList(sendFile.LocalPath)) {
            requestEntry = true;
            return false;
        }
        // Unreadable: kept for the next call. Empty: nothing to ask for.
        door.NotifyFileSent(requests.empty() && readable ? TMailSessionDoor::FileSent
                                                         : TMailSessionDoor::FileFailed);
        requests.clear();
    }
}

void TFts0001::NextFile() {
    if (GetNextFile()) {
        SetState(TxWaitFile);
        ArmPhase(Row(TxWaitFile).phaseSec);
        return;
    }
    sendLog.SessionOk("Success");
    // A request list's entry is still open: its sending phase ends when it is reported.
    if (!requestEntry) door.SendingDone();
    SetState(TxWaitEot);
    ArmPhase(Row(TxWaitEot).phaseSec);
}

void TFts0001::PickupStep() {
    if (serving) {
        serving = false;
        NextBark();
        return;
    }
    if (role == 1 && door.SessionPickupMail()) {
        log.PutLine(*log.normalLevel, "FTS-0001 pickup mail / files");
        SetState(RxTsync);
        ArmPhase(PickupSec);
        return;
    }
    if (role == 0) {
        // After the pickup the caller may ask for files.
        AskBark();
        return;
    }
    SetState(TxDone);
}

void TFts0001::AskBatch() {
    SendByte(CRC);
    SetState(RxAsk);
    ArmPhase(Row(RxAsk).phaseSec);
    batchTimer.SetTimeoutSec(BatchSec);
}

void TFts0001::EndOfBatch() {
    receiveLog.SessionOk("Success");
    door.ReceivingDone();
    if (barkBatch) {
        barkBatch = false;
        ++nextRequest;
        SetState(BarkNext);
        ArmPhase(Row(BarkNext).phaseSec);
        return;
    }
    SetState(RxDone);
}

void TFts0001::PickupOffer() {
    if (role == 0 && door.SessionAllowPickup()) {
        door.StartSending();
        sendFile.Clear();
        sendFile.Kind = TSendFile::PickupPacket;
        if (door.GetSendFile(sendFile)) {
            log.PutLine(*log.normalLevel, "FTS-0001 have pickup for caller");
            sendLog.StartSession();
            SetState(TxQuiet);
            ArmPhase(Row(TxQuiet).phaseSec);
            return;
        }
        door.SendingDone();
    }
    if (role == 0) {
        // Then the caller may ask for files.
        AskBark();
        return;
    }
    End(4);
}

void TFts0001::End(int code) {
    const bool pending = requestEntry;
    // All made but the last ENQ did not come: made all the same.
    if (pending) FinishRequests(!requests.empty() && nextRequest >= requests.size());
    if (code != 4) {
        if (state >= TxQuiet && state <= TxDone) {
            sendLog.SessionOk("Failure");
            if (!pending) door.SendingDone();
        } else if (state >= RxTsync && state <= RxDone) {
            receiveLog.Error("Failure");
            door.ReceivingDone();
        }
    }
    SetState(Idle);
    callback.CallbackFts0001Completed(code);
}

// A SEAlink receiver acknowledges with ACK or NAK, the block number and its complement, and a
// sender's acknowledgements can still be arriving when the transfer has ended: those bytes are not
// signals of the step after it (a block number can read as NAK, 'C' or TSYNC). A frame counts only
// when its three bytes arrive together; a lone NAK stays a NAK.
bool TFts0001::InAckFrame(uint8_t b) {
    if (state != TxWaitFile && state != TxWaitEot && state != RxTsync && state != TxDone) {
        frame = 0;
        return false;
    }
    switch (frame) {
    case 1:
        frameNumber = b;
        frame = 2;
        return true;
    case 2:
        frame = 0;
        if (b == uint8_t(~frameNumber)) return true;
        // Not a frame after all: both bytes are what they are.
        Byte(frameNumber);
        if (!EngineState(int(state))) Byte(b);
        return true;
    default:
        if ((b == ACK || b == NAK) && comm.GetBytesInRx() >= 2) {
            frame = 1;
            return true;
        }
        return false;
    }
}

void TFts0001::Byte(uint8_t b) {
    if (InAckFrame(b)) return;
    switch (state) {
    case TxQuiet:
        comm.PurgeRx();
        SetState(TxQuiet, true);
        break;
    case TxTsync:
        if (b == NAK || b == CRC) {
            SetState(TxPacket);
            xmodem.StartXmodemTx(sendFile, b);
        } else {
            SetState(TxQuiet, true);
        }
        break;
    case TxWaitFile:
        StartFile(b);
        break;
    case TxWaitEot:
        if (b == NAK || b == CRC) {
            SendByte(EOT);
            PickupStep();
        }
        break;
    case TxDone:
        comm.PurgeRx();
        break;
    case RxTsync:
        // A caller waiting for a pickup may be asked for its requests instead.
        if (b == ENQ && role == 1) {
            StartRequests();
        } else if (b == TSYNC) {
            pickedUp = role == 1;
            SetState(RxPacket);
            door.StartReceiving();
            xmodem.StartXmodemRx("01020304.pkt");
        }
        break;
    case RxAsk:
        if (b == SOH || b == SYN) {
            SetState(RxFile);
            xmodem.StartXmodemRxBatch(b);
        } else if (b == EOT || b == SUB) {
            EndOfBatch();
        } else if (b == NUL) {
            ArmPhase(NulSec);
        }
        break;
    case RxDone:
        if (b == ENQ) StartRequests();
        break;
    case BarkSent:
        if (b == ACK) {
            barkBatch = true;
            door.StartReceiving();
            AskBatch();
        } else {
            comm.PurgeRx();
            StepBarkSent();
        }
        break;
    case BarkNext:
        if (b == ENQ)
            StartRequests();
        else
            comm.PurgeRx();
        break;
    case BarkAsk:
        if (b == ACK) {
            ReadBark();
        } else if (b == ETB) {
            // No more: the caller hangs up.
            SetState(TxDone);
        } else if (b == ENQ) {
            SendByte(ETB);
            StepBarkAsk();
        }
        break;
    case BarkRead:
        BarkByte(b);
        break;
    case BarkStart:
        if (b == CRC || b == NAK) StartBarkBatch(b);
        break;
    default:
        break;
    }
}

void TFts0001::CommFilledRxBuffer() {
    Byte(rx);
}

void TFts0001::CommCarrierNotify(int on) {
    if (on || state == Idle) return;
    // Once a batch is in (state 17) or ours is out (state 9) the work of either side is done: a caller
    // that hangs up instead of waiting for a pickup it does not want, or after taking the answering
    // side's pickup, or when asked for requests after it (state 20), ends a complete session.
    bool done = state == RxDone || state == TxDone || state == BarkAsk ||
                (role == 1 && (state == RxTsync || state == RxPause));
    End(done ? 4 : 3);
}

void TFts0001::CallbackXmodemCompleted(int code) {
    switch (state) {
    case TxPacket:
    case TxFile:
        if (code == 4) {
            door.NotifyFileSent(TMailSessionDoor::FileSent);
            NextFile();
        } else {
            door.NotifyFileSent(TMailSessionDoor::FileFailed);
            End(code);
        }
        break;
    case RxPacket:
        if (code == 4) {
            door.NotifyFileReceived(TMailSessionDoor::PacketReceived);
            SetState(RxPause);
        } else {
            End(code);
        }
        break;
    case RxFile:
        if (code == 4) {
            door.NotifyFileReceived(TMailSessionDoor::FileReceived);
            AskBatch();
        } else {
            End(code);
        }
        break;
    default:
        log.PutLine(*log.errorLevel, "TFts0001::CallbackXmodemCompleted() Z");
        break;
    }
}

void TFts0001::CallbackModem7Completed(int code) {
    if (state == TxName) {
        if (code == TModem7::NameExchanged) {
            SetState(TxFile);
            xmodem.StartXmodemTxTeLink(sendFile);
        } else {
            End(3);
        }
        return;
    }
    if (state == RxName) {
        if (code == TModem7::EndOfBatch) {
            EndOfBatch();
        } else if (code == TModem7::NameExchanged) {
            char name[TModem7::ReadableSize];
            modem7.GetFileName(name);
            SetState(RxFile);
            xmodem.StartXmodemRx(name);
        } else {
            End(3);
        }
        return;
    }
    log.PutLine(*log.errorLevel, "TFts0001::CallbackModem7Completed() Z");
}

void TFts0001::TimerNotifyTimeout(TTimerClient* client) {
    client->DisableTimeout();
    const TRow& row = Row(state);
    const auto step = client == &stepTimer ? row.onStep : row.onPhase;
    if (step) (this->*step)();
}

void TFts0001::StepTsync() {
    SendByte(TSYNC);
    SetState(TxTsync, true);
}

void TFts0001::StepPause() {
    comm.PurgeRx();
    AskBatch();
}

void TFts0001::StepAsk() {
    SendByte(CRC);
    SetState(RxAsk, true);
}

void TFts0001::PhaseNotClear() {
    log.PutLine(*log.errorLevel, "FTS-0001 timeout: line not clear (S3.2)");
    End(3);
}

void TFts0001::PhaseNoName() {
    log.PutLine(*log.errorLevel, "Batch File Sender: name send bad (BS1.4)");
    End(3);
}

void TFts0001::PhaseNoNak() {
    SendByte(EOT);
    log.PutLine(*log.errorLevel, "Batch File Sender: No NAK (BS4.2)");
    PickupStep();
}

void TFts0001::PhaseNotFido() {
    if (role == 1) {
        End(4);
        return;
    }
    log.PutLine(*log.errorLevel, "FTS-0001 timeout: not Fido (R2.2)");
    End(3);
}

void TFts0001::PhaseBatch() {
    SetState(RxName);
    modem7.StartReceive();
}

void TFts0001::StartFile(uint8_t b) {
    if (b == NAK) {
        SetState(TxName);
        modem7.SetFileName(sendFile.RemoteName);
        modem7.StartSend(false);
    } else if (b == CRC) {
        SetState(TxFile);
        xmodem.StartXmodemTx(sendFile, CRC);
    }
}

// ---- making requests

bool TFts0001::IsRequestList(const char* name) {
    if (strlen(name) != 12 || strcasecmp(name + 8, ".req") != 0) return false;
    for (int i = 0; i < 8; ++i)
        if (!isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// One request a line: "name", "name !password"; a name that cannot travel is left out with a line.
bool TFts0001::ReadRequestList(const char* path) {
    requests.clear();
    nextRequest = 0;
    readable = false;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log.Printf(*log.errorLevel, "FTS-0001 cannot read the request list %s", path);
        return false;
    }
    std::string text(RequestListMax + 1, '\0');
    size_t got = 0;
    for (ssize_t n; got < text.size() && (n = read(fd, &text[got], text.size() - got)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += size_t(n);
    }
    close(fd);
    if (got > RequestListMax) {
        log.Printf(*log.errorLevel, "FTS-0001 request list longer than %u bytes: %s", RequestListMax, path);
        return false;
    }
    readable = true;
    text.resize(got);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        TBark r;
        size_t cut = line.find_first_not_of(" \t");
        if (cut == std::string::npos) continue;
        line = line.substr(cut);
        cut = line.find_first_of(" \t");
        r.name = line.substr(0, cut);
        if (cut != std::string::npos) {
            size_t pw = line.find('!', cut);
            if (pw != std::string::npos) {
                r.password = line.substr(pw + 1);
                r.password = r.password.substr(0, r.password.find_first_of(" \t"));
            }
        }
        if (!PlainWord(r.name) || !PlainWord(r.password) ||
            r.name.size() + r.password.size() + 3 > BarkTextMax) {
            log.Printf(*log.errorLevel, "FTS-0001 file request cannot be made: %s", line.c_str());
            continue;
        }
        requests.push_back(r);
    }
    return !requests.empty();
}

void TFts0001::StartRequests() {
    if (nextRequest >= requests.size()) {
        SendByte(ETB);
        if (requestEntry) {
            FinishRequests(true);
            AfterRequests();
        }
        return;
    }
    tries = 0;
    log.Printf(*log.normalLevel, "FTS-0001 file request: %s", requests[nextRequest].name.c_str());
    SendBark();
}

void TFts0001::SendBark() {
    const TBark& r = requests[nextRequest];
    std::string text = r.name + " 0" + (r.password.empty() ? "" : " " + r.password);
    const uint16_t crc = BarkCrc(text);
    std::string packet = char(ACK) + text + char(ETX) + char(crc & 0xFF) + char(crc >> 8);
    {
        TComm::TLockTx tx(comm);
        tx->PutBlock(packet.data(), unsigned(packet.size()));
    }
    SetState(BarkSent);
}

void TFts0001::StepBarkSent() {
    if (++tries <= BarkTries) {
        SendBark();
        return;
    }
    log.Printf(*log.errorLevel, "FTS-0001 file request failed: %s", requests[nextRequest].name.c_str());
    SendByte(ETB);
    FinishRequests(false);
    AfterRequests();
}

void TFts0001::PhaseBarkNext() {
    log.PutLine(*log.errorLevel, "FTS-0001 file requests: no ENQ after the batch");
    End(3);
}

void TFts0001::FinishRequests(bool made) {
    if (!requestEntry) return;
    requestEntry = false;
    if (!made) log.PutLine(*log.errorLevel, "FTS-0001 file requests not made: kept for the next call");
    door.NotifyFileSent(made ? TMailSessionDoor::FileSent : TMailSessionDoor::FileFailed);
    door.SendingDone();
}

// A far side that asks before its pickup: a caller not yet picked up waits for it again.
void TFts0001::AfterRequests() {
    if (role == 0) {
        PickupOffer();
    } else if (!pickedUp) {
        SetState(RxTsync);
        ArmPhase(PickupSec);
    } else {
        SetState(RxDone);
    }
}

// ---- answering requests

void TFts0001::AskBark() {
    StepBarkAsk();
    ArmPhase(Row(BarkAsk).phaseSec);
}

void TFts0001::StepBarkAsk() {
    comm.PurgeRx();
    SendByte(ENQ);
    SetState(BarkAsk, true);
}

// Everything has gone both ways by then: a caller that does not answer has no requests.
void TFts0001::PhaseBarkAsk() {
    log.PutLine(*log.normalLevel, "FTS-0001 file requests: no answer to ENQ");
    End(4);
}

void TFts0001::ReadBark() {
    barkText.clear();
    barkTooLong = false;
    barkCrcBytes = -1;
    barkCrc = 0;
    SetState(BarkRead);
    ArmPhase(Row(BarkRead).phaseSec);
}

void TFts0001::PhaseBarkRead() {
    log.PutLine(*log.errorLevel, "FTS-0001 file request: no end");
    BadBark();
}

bool TFts0001::TooManyBarkErrors() {
    if (++barkErrors <= BarkTries) return false;
    log.PutLine(*log.errorLevel, "FTS-0001 file requests: too many errors");
    End(3);
    return true;
}

// A request that failed its check is asked for again, a few times at most.
void TFts0001::BadBark() {
    if (TooManyBarkErrors()) return;
    comm.PurgeRx();
    SendByte(NAK);
    SetState(BarkAsk);
    ArmPhase(Row(BarkAsk).phaseSec);
}

void TFts0001::BarkByte(uint8_t b) {
    if (barkCrcBytes >= 0) {
        barkCrc = uint16_t(barkCrc | (b << (8 * barkCrcBytes)));
        if (++barkCrcBytes == 2) ServeBark();
    } else if (b == ETX) {
        barkCrcBytes = 0;
    } else if (b == SUB) {
        // The requester starts again.
        if (!TooManyBarkErrors()) AskBark();
    } else if (barkText.size() >= BarkTextMax) {
        barkTooLong = true;
    } else {
        barkText += char(b);
    }
}

void TFts0001::ServeBark() {
    if (barkTooLong) {
        // Answered with nothing rather than cut into another name.
        log.Printf(*log.errorLevel, "FTS-0001 file request longer than %u bytes: refused", BarkTextMax);
    } else if (BarkCrc(barkText) != barkCrc) {
        log.PutLine(*log.errorLevel, "FTS-0001 file request: bad CRC");
        BadBark();
        return;
    } else {
        std::string words[3];
        size_t at = 0;
        for (std::string& w : words) {
            size_t b = barkText.find_first_not_of(' ', at);
            if (b == std::string::npos) break;
            size_t e = barkText.find(' ', b);
            w = barkText.substr(b, e == std::string::npos ? std::string::npos : e - b);
            at = e == std::string::npos ? barkText.size() : e;
        }
        if (words[0].empty() || !PlainWord(words[0]) || !PlainWord(words[2])) {
            log.PutLine(*log.errorLevel, "FTS-0001 file request with a bad name: refused");
        } else {
            log.Printf(*log.normalLevel, "FTS-0001 file request received: %s", words[0].c_str());
            HandOver(words[0], words[2]);
        }
    }
    barkErrors = 0;
    ++barkCount;
    SendByte(ACK);
    SetState(BarkStart);
    ArmPhase(Row(BarkStart).phaseSec);
}

// The request goes to the door as a received request file; the server answers it from its areas.
void TFts0001::HandOver(const std::string& name, const std::string& password) {
    const std::string remote = door.GetRequestFileName();
    if (remote.empty()) {
        log.Printf(*log.normalLevel, "FTS-0001 file requests not served: %s", name.c_str());
        return;
    }
    const std::string line = name + (password.empty() ? "" : " !" + password) + "\r\n";
    TReceiveFile f(remote.c_str(), line.size(), (unsigned long)time(nullptr));
    door.StartReceiving();
    bool stored = false;
    if (door.QueryFile(f) == TMailSessionDoor::QueryTaken) {
        int fd = open(f.LocalName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        stored = fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
        if (fd >= 0 && close(fd) != 0) stored = false;
        if (!stored) unlink(f.LocalName);
    }
    if (stored)
        door.NotifyFileReceived(TMailSessionDoor::FileReceived);
    else
        log.Printf(*log.errorLevel, "FTS-0001 file request cannot be stored: %s", name.c_str());
    door.ReceivingDone();
}

void TFts0001::StepBarkStart() {
    SendByte(ACK);
    SetState(BarkStart, true);
}

void TFts0001::PhaseBarkStart() {
    log.PutLine(*log.errorLevel, "FTS-0001 file request: the batch was not asked for");
    End(3);
}

void TFts0001::StartBarkBatch(uint8_t b) {
    door.StartSending();
    if (GetNextFile()) {
        serving = true;
        sendLog.StartSession();
        StartFile(b);
        return;
    }
    if (!requestEntry) door.SendingDone();
    SendByte(EOT);
    NextBark();
}

// A caller's requests are answered up to a number a session: each is answered by itself, and the
// request service's limits hold for one answer.
void TFts0001::NextBark() {
    if (barkCount < BarkMax) {
        AskBark();
        return;
    }
    log.Printf(*log.errorLevel, "FTS-0001 file requests: %d answered, no more asked for", barkCount);
    SetState(TxDone);
}
