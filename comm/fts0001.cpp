// The FTS-0001 session.
//
// Design notes. The session and its two engines take turns on the port: in the states in which an
// engine works the session is detached and its timers are off, and an engine detaches before it
// reports, so the session can attach again (or start the next engine) from inside that report.
// After the batch the far side may ask whether we want files from it (ENQ): we answer that we have no
// requests (ETB), without which a peer that asks counts the session as failed.
#include "comm/fts0001.h"

#include <cstring>

namespace {
constexpr uint8_t NUL = 0x00, SOH = 0x01, EOT = 0x04, ENQ = 0x05, ACK = 0x06, ETB = 0x17, NAK = 0x15,
                  SYN = 0x16, SUB = 0x1A, CRC = 'C';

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

const TFts0001::TRow TFts0001::kRows[18] = {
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

void TFts0001::NextFile() {
    sendFile.Clear();
    sendFile.Kind = TSendFile::NextFile;
    if (door.GetSendFile(sendFile)) {
        SetState(TxWaitFile);
        ArmPhase(Row(TxWaitFile).phaseSec);
        return;
    }
    sendLog.SessionOk("Success");
    door.SendingDone();
    SetState(TxWaitEot);
    ArmPhase(Row(TxWaitEot).phaseSec);
}

void TFts0001::PickupStep() {
    if (role == 1 && door.SessionPickupMail()) {
        log.PutLine(*log.normalLevel, "FTS-0001 pickup mail / files");
        SetState(RxTsync);
        ArmPhase(PickupSec);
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
    // The answering side offers to take file requests; a caller without any answers ETB.
    if (role == 0) SendByte(ENQ);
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
    End(4);
}

void TFts0001::End(int code) {
    if (code != 4) {
        if (state >= TxQuiet && state <= TxDone) {
            sendLog.SessionOk("Failure");
            door.SendingDone();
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
        if (b == NAK) {
            SetState(TxName);
            modem7.SetFileName(sendFile.RemoteName);
            modem7.StartSend(false);
        } else if (b == CRC) {
            SetState(TxFile);
            xmodem.StartXmodemTx(sendFile, CRC);
        }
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
        if (b == TSYNC) {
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
        // The far side offers to take file requests: we have none.
        if (b == ENQ) SendByte(ETB);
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
    // side's pickup, ends a complete session.
    bool done = state == RxDone || state == TxDone || (role == 1 && (state == RxTsync || state == RxPause));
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
