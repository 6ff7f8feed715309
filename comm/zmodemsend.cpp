// The Zmodem sender and its block sizes.
//
// Design notes. The pump keeps up to three of the largest blocks in the port's transmit queue and is
// called again from the port's transmit-emptying notification, so a file streams without waiting for
// the queue to drain. A ZRPOS costs the queued data: the queue is purged and data restarts at the
// asked position once it is empty, with small blocks that grow back after good ones. Positions the
// receiver asks for are held to the file's size.
//
// States (TZmTxState), one row each below: WaitZrinit calls the receiver with ZRQINIT every 4 s
// (the first after 2 s); WaitZrpos offers the file again every 10 s; WaitZfin ends the batch again
// every 4 s; the states that wait for data to move are bounded by the fatal timer (60 s without the
// position growing); Ending waits for the transmit queue at most kDrainMs and then reports the phase
// as failed, so a receiver that stops reading cannot keep the line in the session.
#include "comm/zmodem.h"

#include "util/langtrans.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr unsigned kFatalMs = 60000;
constexpr unsigned kFirstZrqinitMs = 2000;
constexpr unsigned kAfterSkipMs = 500;
constexpr unsigned kDrainMs = 5000;

using S = TZmTxState;
using T = TZmOnTimeout;
constexpr TZmStateRow<S> kTxRows[] = {
    {S::Idle, "idle", 0, 0, T::Nothing, false},
    {S::Ready, "ready", 0, 0, T::Nothing, false},
    {S::WaitZrinit, "wait for ZRINIT", 4000, 0, T::SendZrqinit, true},
    {S::NextFile, "next file", 0, 0, T::Nothing, true},
    {S::WaitZrpos, "wait for ZRPOS", 10000, 0, T::SendZfile, true},
    {S::RposDrain, "ZRPOS: draining", 0, 0, T::Nothing, true},
    {S::Streaming, "streaming", 0, 0, T::Nothing, true},
    {S::WaitZack, "wait for ZACK", 0, 0, T::Nothing, true},
    {S::WaitEofAck, "wait for ZRINIT after ZEOF", 0, 0, T::Nothing, true},
    {S::SkipDrain, "ZSKIP: draining", 0, 0, T::Nothing, true},
    {S::WaitZfin, "wait for ZFIN", 4000, 0, T::SendZfin, true},
    {S::Ending, "ending", kDrainMs, 1, T::EndFailed, false},
};

// States in which the receiver's headers and the timers count.
bool Listening(S s) {
    return s != S::Idle && s != S::Ready && s != S::Ending;
}

// A file has been offered: the receiver's ZRPOS counts.
bool InFile(S s) {
    return s == S::WaitZrpos || s == S::RposDrain || s == S::Streaming || s == S::WaitZack ||
           s == S::WaitEofAck;
}

} // namespace

const TZmStateRow<TZmTxState>& ZmRow(TZmTxState s) {
    return kTxRows[size_t(s)];
}

// ---- ZmBlockSize

void ZmBlockSize::Init(int v, long connectSpeed) {
    variant = v;
    speed = connectSpeed;
    static const unsigned zip[] = {128, 256, 512, 1024};
    static const unsigned slow[] = {128, 256, 512};
    static const unsigned mid[] = {128, 256, 512, 1024};
    static const unsigned fast[] = {256, 512, 1024, 2048};
    static const unsigned top[] = {512, 1024, 2048, 4096, 8192};
    const unsigned* t;
    unsigned n;
    if (v == 0) {
        t = zip, n = 4;
    } else if (speed < 2400) {
        t = slow, n = 3;
    } else if (speed < 9600) {
        t = mid, n = 4;
    } else if (speed < 28800) {
        t = fast, n = 4;
    } else {
        t = top, n = 5;
    }
    memcpy(sizes, t, n * sizeof(unsigned));
    count = n;
    current = n - 1;
    sent = 0;
    if (TDebugComm::ZmBlockSizeSwitch().enabled) {
        std::string list;
        for (unsigned i = 0; i < n; ++i)
            list += (i ? " " : "") + std::to_string(sizes[i]);
        traceLog.Printf(TDebugComm::ZmBlockSizeSwitch(),
                        "ZmBlockSize: ZmodemType=%d ConnectSpeed=%ld blocks=%s", variant, speed,
                        list.c_str());
    }
}

void ZmBlockSize::BlockSent() {
    if (++sent < 4) return;
    sent = 0;
    if (current + 1 < count) ++current;
    traceLog.Printf(TDebugComm::ZmBlockSizeSwitch(), "ZmBlockSize::BlockSent() nextBlockSize = %d",
                    int(sizes[current]));
}

void ZmBlockSize::BlockNaked() {
    current = 0;
    sent = 0;
    traceLog.Printf(TDebugComm::ZmBlockSizeSwitch(), "ZmBlockSize::BlockNaked() nextBlockSize = %d",
                    int(sizes[current]));
}

// ---- TZmodemSend

TZmodemSend::TZmodemSend(TZmodem& d, TMailSessionDoor& dr, TComm& c, TLogSendFilesBase& l)
    : TLogOwner(c.GetLog()), TDebugComm(c.traceLog), TMailSender(dr), driver(d), door(dr), comm(c), txLog(l),
      low(*this, c, 1, d.GetType()), stepTimer(*this, 0), fatalTimer(*this, 0), blocks(c.traceLog) {}

TZmodemSend::~TZmodemSend() {
    ImpDeinit();
}

void TZmodemSend::Enter(TZmTxState s) {
    Enter(s, ZmRow(s).timeoutMs);
}

// Every state arms its own time-out when it is entered.
void TZmodemSend::Enter(TZmTxState s, unsigned timeoutMs) {
    state = s;
    if (timeoutMs)
        stepTimer.SetTimeoutMilli(timeoutMs);
    else
        stepTimer.DisableTimeout();
    if (!ZmRow(s).fatalTimer) fatalTimer.DisableTimeout();
}

void TZmodemSend::StartZmodemSend() {
    if (zfile.IsOpen()) {
        log.PutLine(*log.errorLevel, "TZmodemSend::StartZmodemSend() M");
        return;
    }
    if (!buffer) {
        blocks.Init(driver.GetType(), long(door.GetConnectSpeed()));
        buffer.reset(new char[blocks.LargestBlockSize()]);
        Enter(S::Ready);
    }
    low.Init();
    low.stop = 0;
    txLog.StartSession();
    highest = 0;
    fatalTimer.SetTimeoutMilli(kFatalMs);
    Enter(S::WaitZrinit, kFirstZrqinitMs);
}

void TZmodemSend::NotifyHeader(const TZmHeader& h) {
    if (!Listening(state)) return;
    uint32_t pos = TZmodemLow::GetPosition(h);
    switch (h.type) {
    case ZRQINIT:
        End(ZmGotEcho);
        break;
    case ZRINIT:
        if (state == S::WaitEofAck) {
            CloseFile();
            txLog.Sent(long(position));
            door.NotifyFileSent(TMailSessionDoor::FileSent);
        }
        zf0 = h.zp[3];
        format = (zf0 & CANFC32) ? 'C' : 'A';
        rxBufSize = unsigned(h.zp[0]) | unsigned(h.zp[1]) << 8;
        if (state == S::WaitZrinit || state == S::NextFile || state == S::WaitEofAck ||
            state == S::SkipDrain) {
            NextFile();
        } else if (state == S::WaitZrpos) {
            SendZfile();
        }
        break;
    case ZACK:
        reported = pos;
        if (state == S::WaitZack && pos == position) StartData();
        break;
    case ZSKIP:
        if (state == S::WaitZrpos || state == S::Streaming || state == S::WaitZack ||
            state == S::WaitEofAck) {
            Enter(S::SkipDrain);
            CloseFile();
            txLog.FileSkipped();
            door.NotifyFileSent(TMailSessionDoor::FileSkipped);
            comm.PurgeTx();
            low.ArmTxEmpty(1);
        }
        break;
    case ZNAK:
        if (state == S::WaitZrpos) SendZfile();
        break;
    case ZFIN:
        if (state == S::WaitZfin) {
            low.SendOverAndOut();
            End(ZmSuccess);
        }
        break;
    case ZRPOS:
        if (!InFile(state)) break;
        if (pos > fileSize) pos = fileSize;
        if (state == S::WaitZrpos) {
            position = reported = pos;
            if (pos != 0) txLog.Resuming(long(pos));
            nextZcrcw = 1;
            StartData();
        } else {
            nextZcrcw = 1;
            position = reported = pos;
            txLog.Resending(long(pos));
            blocks.BlockNaked();
            Enter(S::RposDrain);
            comm.PurgeTx();
            low.ArmTxEmpty(1);
        }
        break;
    case ZFERR:
        End(ZmFileError);
        break;
    default:
        break;
    }
}

bool TZmodemSend::NextFile() {
    Enter(S::NextFile);
    file.Clear();
    if (!door.GetSendFile(file)) {
        if (!door.KeepSession()) {
            low.SendHeader('A', ZFIN, 0);
            Enter(S::WaitZfin);
        }
        return false;
    }
    zfile.SetName(file.LocalPath);
    if (!zfile.Open(TZazFile::ReadOnly, TZazFile::DenyWrite, TZazFile::OpenExisting)) {
        TLangTrans text("Unable to open file %s for sending");
        char line[400];
        snprintf(line, sizeof line, text.GetString(), file.LocalPath);
        log.PutLine(*log.errorLevel, line);
        low.SendAbort();
        End(ZmFileError);
        return false;
    }
    long size = zfile.GetSize();
    fileSize = size > 0 && size <= long(0xFFFFFFFFu) ? uint32_t(size) : 0;
    struct stat st;
    fileTime = fstat(zfile.GetHandle(), &st) == 0 && st.st_mtime > 0 ? uint32_t(st.st_mtime) : 0;
    highest = 0;
    fatalTimer.SetTimeoutMilli(kFatalMs);
    txLog.StartSend(file);
    SendZfile();
    return true;
}

void TZmodemSend::SendZfile() {
    low.SendHeader(format, ZFILE, 0);
    char info[TSendFile::RemoteSize + 40];
    size_t name = strnlen(file.RemoteName, TSendFile::RemoteSize - 1);
    memcpy(info, file.RemoteName, name);
    info[name] = 0;
    int n = snprintf(info + name + 1, sizeof info - name - 1, "%lu %lo", (unsigned long)fileSize,
                     (unsigned long)fileTime);
    low.SendData(info, unsigned(name + 1 + size_t(n) + 1), ZCRCW);
    Enter(S::WaitZrpos);
}

void TZmodemSend::StartData() {
    low.SendHeader(format, ZDATA, position);
    Enter(S::Streaming);
    sinceHeader = 0;
    Pump();
}

void TZmodemSend::Pump() {
    int sent = 0;
    while (state == S::Streaming && sent < 3) {
        unsigned bs = blocks.NextBlockSize();
        if (comm.GetBytesToSend() + bs > 3 * blocks.LargestBlockSize()) {
            comm.NotifyTxEmptying();
            return;
        }
        unsigned n = unsigned(std::min<uint64_t>(bs, fileSize - position));
        bool eof = position + n >= fileSize;
        char end = ZCRCG;
        if (rxBufSize > 0 && n >= rxBufSize - std::min<uint32_t>(sinceHeader, rxBufSize)) {
            n = rxBufSize - std::min<uint32_t>(sinceHeader, rxBufSize);
            end = ZCRCW;
            eof = position + n >= fileSize;
        }
        if (eof) {
            end = ZCRCE;
        } else if (nextZcrcw) {
            end = ZCRCW;
            nextZcrcw = 0;
        }
        if (n == 0 && !eof) break;
        if (n > 0) {
            bool ok =
                zfile.GetPosition() == long(position) || zfile.Seek(long(position), TZazFile::FromStart);
            if (!ok || zfile.Read(buffer.get(), n) != n) {
                TLangTrans text("Zmodem send: file read error");
                log.PutLine(*log.errorLevel, text.GetString());
                low.SendAbort();
                End(ZmFileError);
                return;
            }
        }
        low.SendData(buffer.get(), n, end);
        blocks.BlockSent();
        position += n;
        sinceHeader += n;
        ++sent;
        if (position > highest) {
            highest = position;
            fatalTimer.SetTimeoutMilli(kFatalMs);
        }
        txLog.Sending(long(position), n);
        if (end == ZCRCW) {
            Enter(S::WaitZack);
        } else if (end == ZCRCE) {
            low.SendHeader(format, ZEOF, position);
            Enter(S::WaitEofAck);
        }
    }
    if (state == S::Streaming) {
        comm.NotifyTxEmptying();
    } else {
        low.ArmTxEmpty(1);
    }
}

void TZmodemSend::NotifyTxEmptying() {
    if (TraceZmHeader().enabled)
        traceLog.Printf(TraceZmHeader(), "TZmodemSend::NotifyTxEmptying() QueTx=%u", comm.GetBytesToSend());
    if (state == S::Streaming) Pump();
}

void TZmodemSend::NotifyTxEmpty() {
    if (state == S::RposDrain) {
        StartData();
    } else if (state == S::SkipDrain) {
        // The receiver's next ZRINIT brings the next file, else ZRQINIT follows.
        Enter(S::WaitZrinit, kAfterSkipMs);
    } else if (state == S::Ending) {
        Report();
    }
}

// The end of the phase, once to the door and the driver.
void TZmodemSend::Report() {
    int code = result;
    ImpDeinit();
    Enter(S::Ready);
    door.SendingDone();
    driver.SendDone(code);
}

void TZmodemSend::NotifyCarrierLost() {
    End(ZmCarrierDrop);
}
void TZmodemSend::NotifyCancel() {
    End(ZmRemoteAbort);
}
void TZmodemSend::NotifyRemoteError() {
    End(ZmRemoteFileError);
}

void TZmodemSend::TimerNotifyTimeout(TTimerClient* client) {
    const TZmStateRow<TZmTxState>& row = ZmRow(state);
    if (client == &fatalTimer) {
        if (row.fatalTimer) End(ZmFatalTimeout);
        return;
    }
    switch (row.onTimeout) {
    case T::SendZrqinit:
        low.SendHeader('B', ZRQINIT, 0);
        Enter(S::WaitZrinit);
        break;
    case T::SendZfin:
        low.SendHeader('A', ZFIN, 0);
        Enter(S::WaitZfin);
        break;
    case T::SendZfile: {
        TLangTrans text("Z-send: resend ZFILE (no NACK)");
        log.PutLine(*log.normalLevel, text.GetString());
        SendZfile();
        break;
    }
    case T::EndFailed:
        result = EndDrainTimedOut(log, comm, txLog, "send", row.timeoutMs, result);
        Report();
        break;
    default:
        break;
    }
}

void TZmodemSend::SendNextFile() {
    if (!zfile.IsOpen() && state == S::NextFile) NextFile();
}

void TZmodemSend::End(int code) {
    if (!Listening(state)) return;
    txLog.SessionOk(code == 0 ? "Zmodem-tx success" : ResultText(code));
    CloseFile();
    result = code;
    Enter(S::Ending);
    low.stop = 1;
    low.ArmTxEmpty(1);
}

void TZmodemSend::Abort() {
    if (!Listening(state)) return;
    low.SendAbort();
    End(ZmAborted);
}

void TZmodemSend::CloseFile() {
    if (zfile.IsOpen()) zfile.Close();
}

void TZmodemSend::ImpDeinit() {
    if (state != S::Idle) {
        state = S::Idle;
        low.Deinit();
        buffer.reset();
    }
    if (zfile.IsOpen()) {
        log.PutLine(*log.errorLevel, "TZmodemSend::ImpDeinit() F");
        zfile.Close();
    }
    stepTimer.DisableTimeout();
    fatalTimer.DisableTimeout();
}
