// The Zmodem batch driver and the receiver.
//
// Design notes. Phase changes are deferred out of the call that asks for them, so that a receiver or
// sender is never deleted inside one of its own callbacks: a callback posted to the loop runs the step
// on the loop's next pass, and the timer's next tick runs it if the loop is not pumped (the timer
// server ticks only every 100 ms, which would cost each phase start up to that much). The remote's file
// header is hostile: it is parsed within the subpacket's length, its numbers are checked for range, and its
// name is reduced to a plain file name before the door sees it. A file the door has no place for, like a
// file that cannot be written, is refused with a file error (a skip would tell the sender it is stored). Good
// data is gathered in a buffer and written in large pieces; what is acknowledged (ZCRCW, ZCRCQ), the end of a
// file (ZCRCE, ZEOF) and the end of the phase write it out first, so a file left by a lost line holds every
// byte received in order and the resume starts after them.
//
// Phases of the driver (TZmPhase): the answering side receives, sends, and receives again if the
// door wants; the calling side sends, receives, and sends again if the door wants; or send only.
//
// Receiver states (TZmRxState), one row each below: WaitFile asks for a file every 4 s; WaitData,
// Data and WaitEof ask for data at the position every 20 s; WaitOO ends as a success after 2 s;
// Ending waits for the transmit queue at most kDrainMs: a peer that stops reading (a frozen program
// keeps its line open) must not keep the line in the session for good.
#include "comm/zmodem.h"

#include "platform/eventloop.h"
#include "util/langtrans.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <vector>

namespace {

constexpr unsigned kFatalMs = 60000;
constexpr unsigned kDrainMs = 5000;
// Early writeback runs on a thread of its own, so the disk is started on each buffer's worth as it
// is written: the sync at the end of a file, which the sender waits for, then has at most one buffer
// left to write (steps of 256 KB cost up to a millisecond more a file).
constexpr uint32_t kWritebackStep = TZmodemReceive::WriteBufferSize;

struct TPhaseRow {
    TZmPhase phase;
    const char* name;
    bool receive;  // a receive phase, else a send phase
    TZmPhase next; // after success; Idle ends the batch
    bool askSend3; // the next phase only when the door's StartSend3() wants it
};
constexpr TPhaseRow kPhaseRows[] = {
    {TZmPhase::Idle, "idle", false, TZmPhase::Idle, false},
    {TZmPhase::AnswerReceive, "answer: receive", true, TZmPhase::AnswerSend, false},
    {TZmPhase::AnswerSend, "answer: send", false, TZmPhase::AnswerReceiveAgain, true},
    {TZmPhase::AnswerReceiveAgain, "answer: receive again", true, TZmPhase::Idle, false},
    {TZmPhase::CallSend, "call: send", false, TZmPhase::CallReceive, false},
    {TZmPhase::CallReceive, "call: receive", true, TZmPhase::CallSendAgain, true},
    {TZmPhase::CallSendAgain, "call: send again", false, TZmPhase::Idle, false},
    {TZmPhase::SendOnly, "send only", false, TZmPhase::Idle, false},
};

const TPhaseRow& Row(TZmPhase s) {
    return kPhaseRows[size_t(s)];
}

using R = TZmRxState;
using T = TZmOnTimeout;
constexpr TZmStateRow<R> kRxRows[] = {
    {R::Created, "created", 0, 0, T::Nothing, false},
    {R::WaitFile, "wait for a file", 4000, 0, T::SendZrinit, true},
    {R::WaitData, "wait for data", 20000, 0, T::SendZrpos, true},
    {R::Data, "data", 20000, 0, T::SendZrpos, true},
    {R::WaitEof, "wait for ZEOF", 20000, 0, T::SendZrpos, true},
    {R::WaitOO, "wait for OO", 2000, 0, T::EndSuccess, true},
    {R::Ending, "ending", kDrainMs, 1, T::EndFailed, false},
    {R::Reported, "reported", 0, 0, T::Nothing, false},
    // The queue was purged: it drains at once unless the line is gone, and the fatal timer ends that.
    {R::Skipping, "skipping", 0, 0, T::Nothing, true},
};

// A file is being received: a ZEOF, a ZNAK or a bad header asks for data again, and a skip may be
// asked.
bool InFile(R s) {
    return s == R::WaitData || s == R::Data || s == R::WaitEof;
}

} // namespace

const TZmStateRow<TZmRxState>& ZmRow(TZmRxState s) {
    return kRxRows[size_t(s)];
}

const char* ZmName(TZmPhase s) {
    return Row(s).name;
}

// ---- TZmodem

TZmodem::TZmodem(TZmodemCallback& cb, TComm& c, TMailSessionDoor& d)
    : TLogOwner(c.GetLog()), TDebugComm(c.traceLog), callback(cb), comm(c), door(d),
      sendLog(d.GetLogSendFiles()), receiveLog(d.GetLogReceiveFiles()), timer(*this, 0) {}

TZmodem::~TZmodem() {
    *alive = false;
    sender.reset();
    receiver.reset();
}

void TZmodem::Request(TZmPhase next) {
    pending = next;
    timer.TimerNotifyNow();
    kazplat::PostCallback([this, token = alive] {
        if (*token) DoNextState();
    });
}

void TZmodem::StartInboundBatch() {
    Request(TZmPhase::AnswerReceive);
}
void TZmodem::StartOutboundBatch() {
    Request(TZmPhase::CallSend);
}
void TZmodem::StartZmodemSend() {
    Request(TZmPhase::SendOnly);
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
    if (pending == TZmPhase::Idle) return;
    state = pending;
    pending = TZmPhase::Idle;
    if (Row(state).receive) {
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

void TZmodem::PhaseDone(bool receive, int code) {
    if (code != 0) return BatchFailure(code);
    const TPhaseRow& row = Row(state);
    if (state == TZmPhase::Idle || row.receive != receive) return BatchFailure(ZmAborted);
    if (row.next == TZmPhase::Idle || (row.askSend3 && !door.StartSend3())) return BatchSuccess();
    Request(row.next);
}

void TZmodem::ReceiveDone(int code) {
    PhaseDone(true, code);
}

void TZmodem::SendDone(int code) {
    PhaseDone(false, code);
}

void TZmodem::BatchSuccess() {
    result = 0;
    state = TZmPhase::Idle;
    callback.NotifyZmodemSuccess();
}

void TZmodem::BatchFailure(int code) {
    result = int16_t(code);
    state = TZmPhase::Idle;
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
                                     uint32_t& size, uint32_t& time, bool* tooLarge) {
    if (tooLarge) *tooLarge = false;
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
    if (!token(a, b)) return false;
    if (!ParseNumber(a, b, 10, size)) {
        // Digits only, but past 32 bits: a sound offer this end cannot take, not a broken header.
        if (tooLarge) *tooLarge = std::all_of(a, b, [](char c) { return c >= '0' && c <= '9'; });
        return false;
    }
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
    std::string name;
    for (const char* p = base; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == ',') continue;
        name += char(c);
    }
    // A longer name loses the end of its stem, not its extension (what the file is).
    const size_t limit = std::min(outSize ? outSize - 1 : 0u, 99u);
    if (name.size() > limit) {
        const size_t dot = name.rfind('.');
        const size_t ext = dot != std::string::npos && dot > 0 ? name.size() - dot : 0;
        if (ext > 0 && ext <= limit / 4)
            name.erase(limit - ext, name.size() - limit);
        else
            name.resize(limit);
    }
    const unsigned n = unsigned(name.size());
    if (outSize) memcpy(out, name.c_str(), n + 1);
    // Nothing left, or only dots: a name that is no path step.
    bool dots = true;
    for (unsigned i = 0; i < n; ++i)
        if (out[i] != '.') dots = false;
    if (dots && outSize > 8) strcpy(out, "unnamed");
}

void TZmodemReceive::Start() {
    low.Init();
    low.stop = 0;
    fatalTimer.SetTimeoutMilli(kFatalMs);
    initialised = 1;
    rxLog.StartSession();
    CloseFile(false);
    SendZrinit();
}

// Every state arms its own time-out when it is entered.
void TZmodemReceive::Enter(TZmRxState s) {
    state = s;
    const TZmStateRow<TZmRxState>& row = ZmRow(s);
    if (row.timeoutMs)
        stepTimer.SetTimeoutMilli(row.timeoutMs);
    else
        stepTimer.DisableTimeout();
    if (!row.fatalTimer) fatalTimer.DisableTimeout();
}

void TZmodemReceive::SendZrinit() {
    low.SendHeader('B', ZRINIT, kZrinitFlags << 24);
    Enter(R::WaitFile);
}

void TZmodemReceive::SendZrpos() {
    if (lastZrpos >= 0) rxLog.Resending(long(position));
    lastZrpos = position;
    low.SendHeader('B', ZRPOS, position);
    Enter(R::WaitData);
}

void TZmodemReceive::NotifyHeader(const TZmHeader& h) {
    // "OO" turns up in any data stream now and then; only at the end of a session is it a header, and
    // elsewhere it must not keep the step timer from asking again.
    if (h.type == ZOO && state != R::WaitOO) return;
    stepTimer.ResetTimeoutIn();
    uint32_t pos = TZmodemLow::GetPosition(h);
    switch (h.type) {
    case ZRQINIT:
        if (state == R::WaitFile) SendZrinit();
        break;
    case ZFIN:
        if (state == R::WaitFile) {
            low.SendHeader('B', ZFIN, 0);
            Enter(R::WaitOO);
        }
        break;
    case ZDATA:
        if (state == R::WaitData || state == R::Data) {
            if (pos == position) {
                Enter(R::Data);
            } else {
                SendZrpos();
            }
        }
        break;
    case ZEOF:
        // While data runs (or after our ZRPOS went astray), a ZEOF elsewhere means subpackets or their
        // ZDATA header were lost: the sender now waits for us, so ask at once instead of after the step
        // timer.
        if (InFile(state)) {
            if (pos != position) {
                SendZrpos();
                break;
            }
            if (!WriteOut()) break;
            // Our ZRINIT tells the sender the file is stored: it must be on disk first. One that
            // could not be put there whole is no resume point either.
            if (!CloseFile(true)) {
                remove(file.LocalName);
                FileError("Write error in file %s");
                break;
            }
            rxLog.Received(long(position));
            door.NotifyFileReceived(TMailSessionDoor::FileReceived);
            SendZrinit();
        }
        break;
    case ZNAK:
        // The sender could not read our last header and waits for it again.
        if (state == R::WaitFile) {
            SendZrinit();
        } else if (InFile(state)) {
            SendZrpos();
        } else if (state == R::WaitOO) {
            low.SendHeader('B', ZFIN, 0);
        }
        break;
    case ZOO:
        if (state == R::WaitOO) {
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
    if (state != R::WaitData) stepTimer.ResetTimeoutIn();
    switch (low.LastHeader().type) {
    case ZFILE:
        if (state == R::WaitFile) FileHeader(data, length);
        break;
    case ZSINIT:
        // The sender's options: acknowledged, or it gives up.
        if (state == R::WaitFile) low.SendHeader('B', ZACK, 0);
        break;
    case ZDATA:
        if (state == R::Data) FileData(data, length, low.LastFrameEnd());
        break;
    default:
        break;
    }
}

void TZmodemReceive::FileHeader(const char* data, unsigned length) {
    // The whole name as sent, however long: SafeName keeps its extension when it cuts it.
    std::vector<char> remoteBuffer(size_t(length) + 1);
    char* remote = remoteBuffer.data();
    char safe[TReceiveFile::RemoteSize];
    uint32_t size = 0, time = 0;
    bool tooLarge = false;
    if (!ParseFileHeader(data, length, remote, unsigned(remoteBuffer.size()), size, time, &tooLarge)) {
        if (tooLarge) {
            // A skip lets the sender go on with its next file; a ZNAK would have it offer this one
            // again and again.
            SafeName(remote, safe, sizeof safe);
            log.Printf(*log.errorLevel, "Z-Receive: %s offered with a size past 32 bits: skipped", safe);
            low.SendHeader('B', ZSKIP, 0);
            SendZrinit();
            return;
        }
        rxLog.Error("Bad ZFILE subpacket, sending ZNAK");
        low.SendHeader('B', ZNAK, 0);
        SendZrinit();
        return;
    }
    SafeName(remote, safe, sizeof safe);
    if (strcmp(safe, remote) != 0) log.Printf(*log.normalLevel, "Z-Receive: remote name taken as '%s'", safe);
    file.Clear();
    file.SetRemoteName(safe, size, time);
    const int placed = door.QueryFile(file);
    if (placed == TMailSessionDoor::QuerySkip) {
        // Never to be placed here: a file error would end the batch, and the sender would offer it
        // again at every call.
        log.Printf(*log.errorLevel, "Z-Receive: %s skipped: its local path would pass %u bytes", safe,
                   TReceiveFile::PathSize - 1);
        low.SendHeader('B', ZSKIP, 0);
        SendZrinit();
        return;
    }
    if (placed != TMailSessionDoor::QueryTaken) {
        // Nowhere to put it (a full disk, a state file that cannot be written): a skip would tell
        // the sender we have it, so the sender hears of a file error and keeps the file.
        log.Printf(*log.errorLevel, "Z-Receive: no place for %s, refused with a file error", safe);
        RefuseFile();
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
    if (!zfile.Open(TZazFile::ReadWrite, TZazFile::DenyWrite, create | TZazFile::OwnerOnly)) {
        FileError(position == 0 ? "Unable to create file %s" : "Unable to open file %s");
        return;
    }
    if (position > 0) {
        // Resume from what is really there: no hole when the file is shorter, no old tail when longer.
        long have = zfile.GetSize();
        if (long(position) > have) position = uint32_t(have);
        if (!zfile.Seek(long(position), TZazFile::FromStart) || !zfile.SeekFilePos() ||
            !zfile.SetEndOfFile()) {
            FileError("Seek error in file %s");
            return;
        }
    }
    writeLength = 0;
    writeAt = writebackFrom = position;
    lastZrpos = -1;
    SendZrpos();
}

// The file cannot be stored: the sender hears ZFERR and the abort sequence.
void TZmodemReceive::FileError(const char* text) {
    TLangTrans translated(text);
    char line[400];
    snprintf(line, sizeof line, translated.GetString(), file.LocalName);
    log.PutLine(*log.errorLevel, line);
    RefuseFile();
}

void TZmodemReceive::RefuseFile() {
    low.SendHeader('B', ZFERR, 0);
    low.SendAbort();
    Flush(ZmFileError);
}

// Puts the gathered data at its place in the file and empties the buffer; false when the seek or the
// write failed (seekFailed tells which).
bool TZmodemReceive::PutGathered(bool& seekFailed) {
    unsigned n = writeLength;
    writeLength = 0;
    seekFailed = zfile.GetPosition() != long(writeAt) && !zfile.Seek(long(writeAt), TZazFile::FromStart);
    return !seekFailed && zfile.Write(writeBuffer.get(), n) == n;
}

// Writes the gathered data at its place in the file. On failure the data is dropped (the file then
// ends before it and a resume asks for it again) and the phase ends with the file error.
bool TZmodemReceive::WriteOut() {
    if (writeLength == 0) return true;
    const unsigned n = writeLength;
    bool seekFailed = false;
    if (!PutGathered(seekFailed)) {
        FileError(seekFailed ? "Seek error in file %s" : "Write error in file %s");
        return false;
    }
    writeAt += n;
    if (writeAt < writebackFrom) {
        writebackFrom = writeAt; // asked for again from further back
    } else if (writeAt - writebackFrom >= kWritebackStep) {
        // Start the disk writing what came so far, so that the sync at the end of the file, which
        // the sender waits for, has little left to do. Only a hint: the sync still makes it sure.
        writeback.Start(zfile.GetHandle(), writebackFrom, writeAt - writebackFrom);
        writebackFrom = writeAt;
    }
    return true;
}

void TZmodemReceive::FileData(const char* data, unsigned length, char frameEnd) {
    fatalTimer.SetTimeoutMilli(kFatalMs);
    if (length > 0) {
        if (!writeBuffer) writeBuffer.reset(new char[WriteBufferSize]);
        if (writeLength == 0) writeAt = position;
        if (writeLength + length > WriteBufferSize && !WriteOut()) return;
        if (writeLength == 0) writeAt = position;
        memcpy(writeBuffer.get() + writeLength, data, length);
        writeLength += length;
    }
    position += length;
    rxLog.Receiving(long(position), length);
    if (frameEnd == ZCRCW || frameEnd == ZCRCQ) {
        // What is acknowledged is in the file.
        if (!WriteOut()) return;
        low.SendHeader('B', ZACK, position);
    } else if (frameEnd == ZCRCE) {
        if (!WriteOut()) return;
        Enter(R::WaitEof);
    }
}

bool TZmodemReceive::CloseFile(bool complete) {
    if (!zfile.IsOpen()) return true;
    bool written = true;
    if (writeLength > 0) {
        // Ending without the file: what came in good still goes into the partial file.
        bool seekFailed = false;
        written = PutGathered(seekFailed);
        if (!written) {
            TLangTrans text("Write error in file %s");
            log.Printf(*log.errorLevel, text.GetString(), file.LocalName);
        }
    }
    writeback.Finish();
    const bool stored = !complete || (written && zfile.FlushSystemBuffers());
    if (!zfile.Close() || !stored) return false;
    if (complete && file.Time != 0) {
        // The sender's modification time.
        timeval tv[2] = {{time_t(file.Time), 0}, {time_t(file.Time), 0}};
        utimes(file.LocalName, tv);
    }
    return true;
}

void TZmodemReceive::NotifyBadHeader() {
    if (state == R::WaitFile) {
        SendZrinit();
    } else if (InFile(state)) {
        // During data a header arrives only after a subpacket that ends the stream (ZCRCW, ZCRCE):
        // the lost one was a ZDATA or a ZEOF, and the sender waits for our answer.
        SendZrpos();
    } else if (state == R::WaitOO) {
        rxLog.SessionOk("success +");
        Flush(0);
    }
}

void TZmodemReceive::NotifyBadData(unsigned) {
    if (state == R::WaitFile && low.LastHeader().type == ZFILE) {
        low.SendHeader('B', ZNAK, 0);
    } else if (state == R::Data) {
        SendZrpos();
    }
}

void TZmodemReceive::NotifyDataPending(unsigned n) {
    rxLog.Receiving(long(position + n), 0);
    if (state == R::Data) stepTimer.ResetTimeoutIn();
}

void TZmodemReceive::NotifyCarrierLost() {
    if (state == R::WaitOO) {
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
    if (state == R::Skipping) {
        DoSkip(skipRemoves);
    } else if (state == R::Ending) {
        Report();
    }
}

// The end of the phase, once to the door and the driver.
void TZmodemReceive::Report() {
    Enter(R::Reported);
    low.Deinit();
    door.ReceivingDone();
    driver.ReceiveDone(result);
}

void TZmodemReceive::TimerNotifyTimeout(TTimerClient* client) {
    const TZmStateRow<TZmRxState>& row = ZmRow(state);
    if (client == &fatalTimer) {
        if (row.fatalTimer) Flush(ZmFatalTimeout);
        return;
    }
    switch (row.onTimeout) {
    case T::SendZrinit:
        SendZrinit();
        break;
    case T::SendZrpos:
        SendZrpos();
        break;
    case T::EndSuccess:
        rxLog.SessionOk("success (timeout)");
        Flush(0);
        break;
    case T::EndFailed:
        result = EndDrainTimedOut(log, comm, rxLog, "receive", row.timeoutMs, result);
        Report();
        break;
    default:
        break;
    }
}

void TZmodemReceive::Flush(int code) {
    if (ZmTraceAll->enabled)
        traceLog.Printf(*ZmTraceAll, "Z-Receive: Flush(%d) state = %s", code, ZmRow(state).name);
    if (state == R::Ending || state == R::Reported) return;
    if (code != 0) rxLog.SessionOk(ResultText(code));
    CloseFile(false);
    result = code;
    Enter(R::Ending);
    low.ArmTxEmpty(1);
    low.stop = 1;
}

void TZmodemReceive::Skip() {
    if (!InFile(state)) return;
    skipRemoves = true;
    Enter(R::Skipping);
    comm.PurgeTx();
    low.ArmTxEmpty(1);
}

void TZmodemReceive::DoSkip(bool removeFile) {
    if (removeFile) writeLength = 0;
    CloseFile(false);
    if (removeFile) remove(file.LocalName);
    rxLog.FileSkipped();
    comm.PurgeTx();
    comm.PurgeRx();
    low.SendHeader('B', ZSKIP, 0);
    SendZrinit();
}

void TZmodemReceive::AbortByOperator() {
    if (state == R::Ending || state == R::Reported) return;
    rxLog.SessionOk("aborted by operator");
    low.SendAbort();
    Flush(ZmAborted);
}
