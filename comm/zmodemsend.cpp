// The Zmodem sender and its block sizes.
//
// Design notes. The pump keeps up to three of the largest blocks in the port's transmit queue and is
// called again from the port's transmit-emptying notification, so a file streams without waiting for
// the queue to drain. A ZRPOS costs the queued data: the queue is purged and data restarts at the
// asked position once it is empty, with small blocks that grow back after good ones. Positions the
// receiver asks for are held to the file's size.
#include "comm/zmodem.h"

#include "util/langtrans.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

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

void TZmodemSend::StartZmodemSend() {
    if (zfile.IsOpen()) {
        log.PutLine(*log.errorLevel, "TZmodemSend::StartZmodemSend() M");
        return;
    }
    if (!buffer) {
        blocks.Init(driver.GetType(), long(door.GetConnectSpeed()));
        buffer.reset(new char[blocks.LargestBlockSize()]);
        state = 1;
    }
    low.Init();
    low.stop = 0;
    txLog.StartSession();
    highest = 0;
    fatalTimer.SetTimeoutMilli(60000);
    state = 2;
    stepTimer.SetTimeoutMilli(2000);
}

void TZmodemSend::NotifyHeader(const TZmHeader& h) {
    if (state == 0 || state == 1 || state == 11) return;
    uint32_t pos = TZmodemLow::GetPosition(h);
    switch (h.type) {
    case ZRQINIT:
        End(ZmGotEcho);
        break;
    case ZRINIT:
        if (state == 8) {
            CloseFile();
            txLog.Sent(long(position));
            door.NotifyFileSent(TMailSessionDoor::FileSent);
        }
        zf0 = h.zp[3];
        format = (zf0 & CANFC32) ? 'C' : 'A';
        rxBufSize = unsigned(h.zp[0]) | unsigned(h.zp[1]) << 8;
        if (state == 2 || state == 3 || state == 8 || state == 9) {
            NextFile();
        } else if (state == 4) {
            SendZfile();
        }
        break;
    case ZACK:
        reported = pos;
        if (state == 7 && pos == position) StartData();
        break;
    case ZSKIP:
        if (state == 4 || state == 6 || state == 7 || state == 8) {
            state = 9;
            CloseFile();
            txLog.FileSkipped();
            door.NotifyFileSent(TMailSessionDoor::FileSkipped);
            comm.PurgeTx();
            low.ArmTxEmpty(1);
        }
        break;
    case ZNAK:
        if (state == 4) SendZfile();
        break;
    case ZFIN:
        if (state == 10) {
            low.SendOverAndOut();
            End(ZmSuccess);
        }
        break;
    case ZRPOS:
        if (state < 4 || state > 8) break;
        if (pos > fileSize) pos = fileSize;
        if (state == 4) {
            position = reported = pos;
            if (pos != 0) txLog.Resuming(long(pos));
            nextZcrcw = 1;
            StartData();
        } else {
            nextZcrcw = 1;
            position = reported = pos;
            txLog.Resending(long(pos));
            blocks.BlockNaked();
            state = 5;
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
    state = 3;
    file.Clear();
    if (!door.GetSendFile(file)) {
        if (!door.KeepSession()) {
            low.SendHeader('A', ZFIN, 0);
            state = 10;
            stepTimer.SetTimeoutMilli(4000);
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
    fatalTimer.SetTimeoutMilli(60000);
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
    state = 4;
    stepTimer.SetTimeoutMilli(10000);
}

void TZmodemSend::StartData() {
    low.SendHeader(format, ZDATA, position);
    state = 6;
    sinceHeader = 0;
    Pump();
}

void TZmodemSend::Pump() {
    int sent = 0;
    while (state == 6 && sent < 3) {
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
            fatalTimer.SetTimeoutMilli(60000);
        }
        txLog.Sending(long(position), n);
        if (end == ZCRCW) {
            state = 7;
        } else if (end == ZCRCE) {
            low.SendHeader(format, ZEOF, position);
            state = 8;
        }
    }
    if (state == 6) {
        comm.NotifyTxEmptying();
    } else {
        low.ArmTxEmpty(1);
    }
}

void TZmodemSend::NotifyTxEmptying() {
    if (TraceZmHeader().enabled)
        traceLog.Printf(TraceZmHeader(), "TZmodemSend::NotifyTxEmptying() QueTx=%u", comm.GetBytesToSend());
    if (state == 6) Pump();
}

void TZmodemSend::NotifyTxEmpty() {
    if (state == 5) {
        StartData();
    } else if (state == 9) {
        state = 2;
        stepTimer.SetTimeoutMilli(500);
    } else if (state == 11) {
        int code = result;
        ImpDeinit();
        state = 1;
        door.SendingDone();
        driver.SendDone(code);
    }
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
    if (state == 0 || state == 1 || state == 11) return;
    if (client == &fatalTimer) {
        End(ZmFatalTimeout);
        return;
    }
    if (state == 2) {
        low.SendHeader('B', ZRQINIT, 0);
        stepTimer.SetTimeoutMilli(4000);
    } else if (state == 10) {
        low.SendHeader('A', ZFIN, 0);
        stepTimer.SetTimeoutMilli(4000);
    } else if (state == 4) {
        TLangTrans text("Z-send: resend ZFILE (no NACK)");
        log.PutLine(*log.normalLevel, text.GetString());
        SendZfile();
    }
}

void TZmodemSend::SendNextFile() {
    if (!zfile.IsOpen() && state == 3) NextFile();
}

void TZmodemSend::End(int code) {
    if (state == 0 || state == 1 || state == 11) return;
    txLog.SessionOk(code == 0 ? "Zmodem-tx success" : ResultText(code));
    CloseFile();
    result = code;
    state = 11;
    stepTimer.DisableTimeout();
    fatalTimer.DisableTimeout();
    low.stop = 1;
    low.ArmTxEmpty(1);
}

void TZmodemSend::Abort() {
    if (state == 0 || state == 1 || state == 11) return;
    low.SendAbort();
    End(ZmAborted);
}

void TZmodemSend::CloseFile() {
    if (zfile.IsOpen()) zfile.Close();
}

void TZmodemSend::ImpDeinit() {
    if (state != 0) {
        state = 0;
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
