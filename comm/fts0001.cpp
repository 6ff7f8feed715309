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

void TFts0001::SetState(TState s, int seconds, bool keep) {
    if (s != state) frame = 0;
    state = s;
    if (EngineState(s)) {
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
        SetState(TxQuiet, 1);
        phaseTimer.SetTimeoutSec(30);
        return;
    }
    log.PutLine(*log.normalLevel, "FTS-0001 receive mail / files");
    SetState(RxTsync);
    phaseTimer.SetTimeoutSec(30);
}

void TFts0001::NextFile() {
    sendFile.Clear();
    sendFile.Kind = TSendFile::NextFile;
    if (door.GetSendFile(sendFile)) {
        SetState(TxWaitFile);
        phaseTimer.SetTimeoutSec(20);
        return;
    }
    sendLog.SessionOk("Success");
    door.SendingDone();
    SetState(TxWaitEot);
    phaseTimer.SetTimeoutSec(10);
}

void TFts0001::PickupStep() {
    if (role == 1 && door.SessionPickupMail()) {
        log.PutLine(*log.normalLevel, "FTS-0001 pickup mail / files");
        SetState(RxTsync);
        phaseTimer.SetTimeoutSec(7);
        return;
    }
    SetState(TxDone, 5);
}

void TFts0001::AskBatch() {
    SendByte(CRC);
    SetState(RxAsk, 2);
    phaseTimer.SetTimeoutSec(10);
    batchTimer.SetTimeoutSec(120);
}

void TFts0001::EndOfBatch() {
    receiveLog.SessionOk("Success");
    door.ReceivingDone();
    // The answering side offers to take file requests; a caller without any answers ETB.
    if (role == 0) SendByte(ENQ);
    SetState(RxDone, 2);
}

void TFts0001::PickupOffer() {
    if (role == 0 && door.SessionAllowPickup()) {
        door.StartSending();
        sendFile.Clear();
        sendFile.Kind = TSendFile::PickupPacket;
        if (door.GetSendFile(sendFile)) {
            log.PutLine(*log.normalLevel, "FTS-0001 have pickup for caller");
            sendLog.StartSession();
            SetState(TxQuiet, 1);
            phaseTimer.SetTimeoutSec(30);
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
        if (!EngineState(state)) Byte(b);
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
        SetState(TxQuiet, 1, true);
        break;
    case TxTsync:
        if (b == NAK || b == CRC) {
            SetState(TxPacket);
            xmodem.StartXmodemTx(sendFile, b);
        } else {
            SetState(TxQuiet, 1, true);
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
            phaseTimer.SetTimeoutSec(20);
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
            SetState(RxPause, 1);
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
    if (client == &phaseTimer || client == &batchTimer) {
        switch (state) {
        case TxQuiet:
        case TxTsync:
            log.PutLine(*log.errorLevel, "FTS-0001 timeout: line not clear (S3.2)");
            End(3);
            break;
        case TxWaitFile:
            log.PutLine(*log.errorLevel, "Batch File Sender: name send bad (BS1.4)");
            End(3);
            break;
        case TxWaitEot:
            SendByte(EOT);
            log.PutLine(*log.errorLevel, "Batch File Sender: No NAK (BS4.2)");
            PickupStep();
            break;
        case RxTsync:
            if (role == 1) {
                End(4);
            } else {
                log.PutLine(*log.errorLevel, "FTS-0001 timeout: not Fido (R2.2)");
                End(3);
            }
            break;
        case RxAsk:
            SetState(RxName);
            modem7.StartReceive();
            break;
        default:
            break;
        }
        return;
    }
    switch (state) {
    case TxQuiet:
    case TxTsync:
        SendByte(TSYNC);
        SetState(TxTsync, 4, true);
        break;
    case TxDone:
        End(4);
        break;
    case RxPause:
        comm.PurgeRx();
        AskBatch();
        break;
    case RxAsk:
        SendByte(CRC);
        SetState(RxAsk, 2, true);
        break;
    case RxDone:
        PickupOffer();
        break;
    default:
        break;
    }
}
