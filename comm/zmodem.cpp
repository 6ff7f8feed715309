// The Zmodem batch driver and the receiver.
//
// Design notes. Phase changes are deferred to the next timer tick, so that a receiver or sender is
// never deleted inside one of its own callbacks. The remote's file header is hostile: it is parsed
// within the subpacket's length, its numbers are checked for range, and its name is reduced to a
// plain file name before the door sees it. A file the door refuses is skipped (ZSKIP), so one
// unwanted file does not cost the rest of the batch; a file that cannot be written still aborts.
#include "comm/zmodem.h"

#include "util/langtrans.h"

#include <cstdio>
#include <cstring>
#include <sys/time.h>

// ---- TZmodem

TZmodem::TZmodem(TZmodemCallback& cb, TComm& c, TMailSessionDoor& d)
    : TLogOwner(c.GetLog()), TDebugComm(c.traceLog), callback(cb), comm(c), door(d),
      sendLog(d.GetLogSendFiles()), receiveLog(d.GetLogReceiveFiles()), timer(*this, 0) {}

TZmodem::~TZmodem() {
    sender.reset();
    receiver.reset();
}

void TZmodem::Request(int next) {
    pending = next;
    timer.TimerNotifyNow();
}

void TZmodem::StartInboundBatch() {
    Request(1);
}
void TZmodem::StartOutboundBatch() {
    Request(4);
}
void TZmodem::StartZmodemSend() {
    Request(7);
}

void TZmodem::SkipFile() {
    if (receiver) receiver->Skip();
}

void TZmodem::Abort() {
    if (sender) sender->Abort();
    if (receiver) receiver->AbortByOperator();
}

void TZmodem::TimerNotifyNow() {
    DoNextState();
}

void TZmodem::DoNextState() {
    if (pending == 0) return;
    state = pending;
    pending = 0;
    if (state < 1 || state > 7) {
        state = 0;
        log.PutLine(*log.errorLevel, "TZmodem::DoNextState() M");
        BatchFailure(ZmFatalError);
        return;
    }
    if (state == 1 || state == 3 || state == 5) {
        if (!receiver) {
            sender.reset();
            receiver = std::make_unique<TZmodemReceive>(*this, comm, door, receiveLog);
        }
        receiver->Start();
    } else {
        door.StartSending();
        if (!sender) {
            receiver.reset();
            sender = std::make_unique<TZmodemSend>(*this, door, comm, sendLog);
        }
        sender->StartZmodemSend();
    }
}

void TZmodem::ReceiveDone(int code) {
    if (code != 0) return BatchFailure(code);
    switch (state) {
    case 1:
        return Request(2);
    case 3:
        return BatchSuccess();
    case 5:
        if (door.StartSend3()) return Request(6);
        return BatchSuccess();
    default:
        return BatchFailure(ZmAborted);
    }
}

void TZmodem::SendDone(int code) {
    if (code != 0) return BatchFailure(code);
    switch (state) {
    case 2:
        if (door.StartSend3()) return Request(3);
        return BatchSuccess();
    case 4:
        return Request(5);
    case 6:
    case 7:
        return BatchSuccess();
    default:
        return BatchFailure(ZmAborted);
    }
}

void TZmodem::BatchSuccess() {
    result = 0;
    state = 0;
    callback.NotifyZmodemSuccess();
}

void TZmodem::BatchFailure(int code) {
    result = int16_t(code);
    state = 0;
    callback.NotifyZmodemFailure();
}

// ---- TZmodemReceive

namespace {

constexpr uint32_t kZrinitFlags = TZm::CANFDX | TZm::CANOVIO | TZm::CANBRK | TZm::CANFC32;

// A number of at most 32 bits in the given base; false for anything else (a sign, overflow, junk).
bool ParseNumber(const char* p, const char* end, int base, uint32_t& value) {
    if (p >= end) return false;
    uint64_t v = 0;
    for (; p < end; ++p) {
        int d = *p - '0';
        if (d < 0 || d >= base) return false;
        v = v * unsigned(base) + unsigned(d);
        if (v > 0xFFFFFFFFull) return false;
    }
    value = uint32_t(v);
    return true;
}

} // namespace

TZmodemReceive::TZmodemReceive(TZmodem& d, TComm& c, TMailSessionDoor& dr, TLogReceiveFilesBase& l)
    : TLogOwner(c.GetLog()), TDebugComm(c.traceLog), driver(d), comm(c), low(*this, c, 0, d.GetType()),
      door(dr), rxLog(l), fatalTimer(*this, 0), stepTimer(*this, 0) {}

TZmodemReceive::~TZmodemReceive() {
    CloseFile(false);
    low.Deinit();
}

bool TZmodemReceive::ParseFileHeader(const char* data, unsigned length, char* name, unsigned nameSize,
                                     uint32_t& size, uint32_t& time) {
    if (length <= 2 || nameSize == 0) return false;
    const char* end = data + length - 1; // the last byte counts as the terminator
    const char* nul = static_cast<const char*>(memchr(data, 0, size_t(end - data)));
    if (!nul) return false;
    size_t n = std::min<size_t>(size_t(nul - data), nameSize - 1);
    memcpy(name, data, n);
    name[n] = 0;
    const char* p = nul + 1;
    const char* stop = static_cast<const char*>(memchr(p, 0, size_t(end - p)));
    if (!stop) stop = end;
    auto token = [&](const char*& a, const char*& b) {
        while (a < stop && *a == ' ')
            ++a;
        b = a;
        while (b < stop && *b != ' ')
            ++b;
        return b > a;
    };
    const char *a = p, *b = p;
    if (!token(a, b) || !ParseNumber(a, b, 10, size)) return false;
    time = 0;
    a = b;
    if (token(a, b) && !ParseNumber(a, b, 8, time)) return false;
    return true;
}

void TZmodemReceive::SafeName(const char* remote, char* out, unsigned outSize) {
    // Only the last part of a path counts, whichever separator or drive the sender used.
    const char* base = remote;
    for (const char* p = remote; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    unsigned n = 0;
    unsigned limit = std::min(outSize ? outSize - 1 : 0u, 99u);
    for (const char* p = base; *p && n < limit; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == ',') continue;
        out[n++] = char(c);
    }
    if (outSize) out[n] = 0;
    // Nothing left, or only dots: a name that is no path step.
    bool dots = true;
    for (unsigned i = 0; i < n; ++i)
        if (out[i] != '.') dots = false;
    if (dots && outSize > 8) strcpy(out, "unnamed");
}

void TZmodemReceive::Start() {
    low.Init();
    low.stop = 0;
    fatalTimer.SetTimeoutMilli(60000);
    initialised = 1;
    rxLog.StartSession();
    CloseFile(false);
    SendZrinit();
}

void TZmodemReceive::SendZrinit() {
    low.SendHeader('B', ZRINIT, kZrinitFlags << 24);
    state = 2;
    stepTimer.SetTimeoutMilli(4000);
}

void TZmodemReceive::SendZrpos() {
    if (lastZrpos >= 0) rxLog.Resending(long(position));
    lastZrpos = position;
    low.SendHeader('B', ZRPOS, position);
    state = 3;
    stepTimer.SetTimeoutMilli(20000);
}

void TZmodemReceive::NotifyHeader(const TZmHeader& h) {
    // "OO" turns up in any data stream now and then; only at the end of a session is it a header, and
    // elsewhere it must not keep the step timer from asking again.
    if (h.type == ZOO && state != 6) return;
    stepTimer.ResetTimeoutIn();
    uint32_t pos = TZmodemLow::GetPosition(h);
    switch (h.type) {
    case ZRQINIT:
        if (state == 2) SendZrinit();
        break;
    case ZFIN:
        if (state == 2) {
            low.SendHeader('B', ZFIN, 0);
            state = 6;
            stepTimer.SetTimeoutMilli(2000);
        }
        break;
    case ZDATA:
        if (state == 3 || state == 4) {
            if (pos == position) {
                state = 4;
            } else {
                SendZrpos();
            }
        }
        break;
    case ZEOF:
        // While data runs (or after our ZRPOS went astray), a ZEOF elsewhere means subpackets or their
        // ZDATA header were lost: the sender now waits for us, so ask at once instead of after the step
        // timer.
        if (state >= 3 && state <= 5) {
            if (pos != position) {
                SendZrpos();
                break;
            }
            // Our ZRINIT tells the sender the file is stored: it must be on disk first. One that
            // could not be put there whole is no resume point either.
            if (!CloseFile(true)) {
                TLangTrans text("Write error in file %s");
                char line[400];
                snprintf(line, sizeof line, text.GetString(), file.LocalName);
                log.PutLine(*log.errorLevel, line);
                remove(file.LocalName);
                low.SendHeader('B', ZFERR, 0);
                low.SendAbort();
                Flush(ZmFileError);
                break;
            }
            rxLog.Received(long(position));
            door.NotifyFileReceived(TMailSessionDoor::FileReceived);
            SendZrinit();
        }
        break;
    case ZNAK:
        // The sender could not read our last header and waits for it again.
        if (state == 2) {
            SendZrinit();
        } else if (state >= 3 && state <= 5) {
            SendZrpos();
        } else if (state == 6) {
            low.SendHeader('B', ZFIN, 0);
        }
        break;
    case ZOO:
        if (state == 6) {
            rxLog.SessionOk("Zmodem-rx success");
            Flush(0);
        }
        break;
    default:
        break;
    }
}

void TZmodemReceive::NotifyData(const char* data, unsigned length) {
    // Subpackets that stream on after our ZRPOS (the sender never saw it) are not progress: they must
    // not keep the step timer from sending it again.
    if (state != 3) stepTimer.ResetTimeoutIn();
    switch (low.LastHeader().type) {
    case ZFILE:
        if (state == 2) FileHeader(data, length);
        break;
    case ZSINIT:
        // The sender's options: acknowledged, or it gives up.
        if (state == 2) low.SendHeader('B', ZACK, 0);
        break;
    case ZDATA:
        if (state == 4) FileData(data, length, low.LastFrameEnd());
        break;
    default:
        break;
    }
}

void TZmodemReceive::FileHeader(const char* data, unsigned length) {
    char remote[TReceiveFile::RemoteSize];
    char safe[TReceiveFile::RemoteSize];
    uint32_t size = 0, time = 0;
    if (!ParseFileHeader(data, length, remote, sizeof remote, size, time)) {
        rxLog.Error("Bad ZFILE subpacket, sending ZNAK");
        low.SendHeader('B', ZNAK, 0);
        SendZrinit();
        return;
    }
    SafeName(remote, safe, sizeof safe);
    if (strcmp(safe, remote) != 0) log.Printf(*log.normalLevel, "Z-Receive: remote name taken as '%s'", safe);
    file.Clear();
    file.SetRemoteName(safe, size, time);
    if (!door.QueryFile(file)) {
        // Nowhere to put it (a full disk, a state file that cannot be written): a skip would tell
        // the sender we have it, so the sender hears of a file error and keeps the file.
        log.Printf(*log.errorLevel, "Z-Receive: no place for %s, refused with a file error", safe);
        low.SendHeader('B', ZFERR, 0);
        low.SendAbort();
        Flush(ZmFileError);
        return;
    }
    rxLog.StartReceive(file);
    if (file.StartOffset != 0 && file.StartOffset == file.Size) {
        skipRemoves = false;
        DoSkip(false);
        return;
    }
    if (file.StartOffset > file.Size) file.StartOffset = 0;
    position = file.StartOffset;
    rxLog.Receiving(long(position), 0);
    zfile.SetName(file.LocalName);
    int create = position == 0 ? TZazFile::CreateOrEmpty : TZazFile::OpenExisting;
    if (!zfile.Open(TZazFile::ReadWrite, TZazFile::DenyWrite, create)) {
        TLangTrans text(position == 0 ? "Unable to create file %s" : "Unable to open file %s");
        char line[400];
        snprintf(line, sizeof line, text.GetString(), file.LocalName);
        log.PutLine(*log.errorLevel, line);
        low.SendHeader('B', ZFERR, 0);
        low.SendAbort();
        Flush(ZmFileError);
        return;
    }
    if (position > 0) {
        // Resume from what is really there: no hole when the file is shorter, no old tail when longer.
        long have = zfile.GetSize();
        if (long(position) > have) position = uint32_t(have);
        if (!zfile.Seek(long(position), TZazFile::FromStart) || !zfile.SeekFilePos() ||
            !zfile.SetEndOfFile()) {
            TLangTrans text("Seek error in file %s");
            char line[400];
            snprintf(line, sizeof line, text.GetString(), file.LocalName);
            log.PutLine(*log.errorLevel, line);
            low.SendHeader('B', ZFERR, 0);
            low.SendAbort();
            Flush(ZmFileError);
            return;
        }
    }
    lastZrpos = -1;
    SendZrpos();
}

void TZmodemReceive::FileData(const char* data, unsigned length, char frameEnd) {
    fatalTimer.SetTimeoutMilli(60000);
    if (length > 0) {
        bool ok = zfile.GetPosition() == long(position) || zfile.Seek(long(position), TZazFile::FromStart);
        if (!ok || zfile.Write(data, length) != length) {
            TLangTrans text(ok ? "Write error in file %s" : "Seek error in file %s");
            char line[400];
            snprintf(line, sizeof line, text.GetString(), file.LocalName);
            log.PutLine(*log.errorLevel, line);
            low.SendHeader('B', ZFERR, 0);
            low.SendAbort();
            Flush(ZmFileError);
            return;
        }
    }
    position += length;
    rxLog.Receiving(long(position), length);
    if (frameEnd == ZCRCW || frameEnd == ZCRCQ) {
        low.SendHeader('B', ZACK, position);
    } else if (frameEnd == ZCRCE) {
        state = 5;
    }
}

bool TZmodemReceive::CloseFile(bool complete) {
    if (!zfile.IsOpen()) return true;
    const bool stored = !complete || zfile.FlushSystemBuffers();
    if (!zfile.Close() || !stored) return false;
    if (complete && file.Time != 0) {
        // The sender's modification time.
        timeval tv[2] = {{time_t(file.Time), 0}, {time_t(file.Time), 0}};
        utimes(file.LocalName, tv);
    }
    return true;
}

void TZmodemReceive::NotifyBadHeader() {
    if (state == 2) {
        SendZrinit();
    } else if (state >= 3 && state <= 5) {
        // During data a header arrives only after a subpacket that ends the stream (ZCRCW, ZCRCE):
        // the lost one was a ZDATA or a ZEOF, and the sender waits for our answer.
        SendZrpos();
    } else if (state == 6) {
        rxLog.SessionOk("success +");
        Flush(0);
    }
}

void TZmodemReceive::NotifyBadData(unsigned) {
    if (state == 2 && low.LastHeader().type == ZFILE) {
        low.SendHeader('B', ZNAK, 0);
    } else if (state == 4) {
        SendZrpos();
    }
}

void TZmodemReceive::NotifyDataPending(unsigned n) {
    rxLog.Receiving(long(position + n), 0);
    if (state == 4) stepTimer.ResetTimeoutIn();
}

void TZmodemReceive::NotifyCarrierLost() {
    if (state == 6) {
        rxLog.SessionOk("success (carrier)");
        Flush(0);
    } else {
        Flush(ZmCarrierDrop);
    }
}

void TZmodemReceive::NotifyCancel() {
    Flush(ZmRemoteAbort);
}

void TZmodemReceive::NotifyRemoteError() {
    Flush(ZmRemoteFileError);
}

void TZmodemReceive::NotifyTxEmpty() {
    if (state == 9) {
        DoSkip(skipRemoves);
    } else if (state == 7) {
        state = 8;
        low.Deinit();
        door.ReceivingDone();
        driver.ReceiveDone(result);
    }
}

void TZmodemReceive::TimerNotifyTimeout(TTimerClient* client) {
    if (state == 8 || state == 7 || state == 0) return;
    if (client == &fatalTimer) {
        Flush(ZmFatalTimeout);
        return;
    }
    switch (state) {
    case 2:
        SendZrinit();
        break;
    case 6:
        rxLog.SessionOk("success (timeout)");
        Flush(0);
        break;
    case 3:
    case 4:
    case 5:
        SendZrpos();
        break;
    default:
        break;
    }
}

void TZmodemReceive::Flush(int code) {
    if (ZmTraceAll->enabled) traceLog.Printf(*ZmTraceAll, "Z-Receive: Flush(%d) state = %d", code, state);
    if (state == 7 || state == 8) return;
    if (code != 0) rxLog.SessionOk(ResultText(code));
    CloseFile(false);
    result = code;
    state = 7;
    stepTimer.DisableTimeout();
    fatalTimer.DisableTimeout();
    low.ArmTxEmpty(1);
    low.stop = 1;
}

void TZmodemReceive::Skip() {
    if (state < 3 || state > 5) return;
    skipRemoves = true;
    state = 9;
    comm.PurgeTx();
    low.ArmTxEmpty(1);
}

void TZmodemReceive::DoSkip(bool removeFile) {
    CloseFile(false);
    if (removeFile) remove(file.LocalName);
    rxLog.FileSkipped();
    comm.PurgeTx();
    comm.PurgeRx();
    low.SendHeader('B', ZSKIP, 0);
    SendZrinit();
}

void TZmodemReceive::AbortByOperator() {
    if (state == 7 || state == 8) return;
    rxLog.SessionOk("aborted by operator");
    low.SendAbort();
    Flush(ZmAborted);
}
