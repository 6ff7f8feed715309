// The transfer progress lines: what each report of a protocol does to the two information lines
// and to the log.
#include "app/xferprogress.h"

#include "platform/clock.h"
#include "util/datetime.h"
#include "util/langtrans.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

void CopyCut(char* to, unsigned size, const char* from) {
    size_t n = from ? strnlen(from, size - 1) : 0;
    if (n) memcpy(to, from, n);
    to[n] = 0;
}

} // namespace

// ---- the common part

TLogFilesTxRx::TLogFilesTxRx(TInfoLog& window) : log(window.GetLog()), window(window) {}

void TLogFilesTxRx::CalculateCps(int64_t from) {
    int64_t bytes = position - from;
    int64_t ms = int64_t(GetTickCount() - startTick);
    int64_t tenths = ms / 100;
    cps = tenths ? bytes * 10 / tenths : 0;
    TZazHour elapsed;
    elapsed.SetHour((unsigned long)(ms / 1000));
    elapsed.GetHourString(elapsedText);
}

void TLogFilesTxRx::FormatProgress(TInfoLogLine& line, int64_t from) {
    if (state != Transferring && state != Done) {
        line.SetText("");
        return;
    }
    CalculateCps(from);
    TLangTrans format("%ldb (%ld), %s, %ld cps");
    char text[TInfoLogLine::TextSize];
    snprintf(text, sizeof text, format.GetString(), long(position), long(block), elapsedText, long(cps));
    line.SetText(text);
}

void TLogFilesTxRx::SetSessionText(const char* text) {
    CopyCut(sessionText, sizeof sessionText, text);
}

void TLogFilesTxRx::ShowFileLine(TInfoLogLine& line, const char* starting, const char* done,
                                 const char* remote, long size, const char* path) {
    char text[TInfoLogLine::TextSize];
    switch (state) {
    case Idle:
        CopyCut(text, sizeof text, TLangTrans("idle"));
        break;
    case Starting:
        CopyCut(text, sizeof text, starting);
        break;
    case Transferring:
        snprintf(text, sizeof text, TLangTrans("%s, %ld bytes (%s)"), remote, size, path);
        break;
    case Done:
        snprintf(text, sizeof text, done, remote);
        break;
    case Skipped:
        snprintf(text, sizeof text, TLangTrans("%s skipped"), remote);
        break;
    default:
        CopyCut(text, sizeof text, sessionText);
        break;
    }
    line.SetText(text);
}

// ---- sending

TLogSendFiles::TLogSendFiles(TInfoLog& window)
    : TLogFilesTxRx(window), fileLine(window, "Send"), progressLine(window, "") {
    Idle();
}

void TLogSendFiles::ShowFileName() {
    ShowFileLine(fileLine, TLangTrans("initiating send"), TLangTrans("%s sent"), file.RemoteName,
                 long(file.Size), file.LocalPath);
    ShowProgress();
}

void TLogSendFiles::ShowProgress() {
    FormatProgress(progressLine, resumeOffset);
}

void TLogSendFiles::Idle() {
    state = TLogFilesTxRx::Idle;
    ShowFileName();
}

void TLogSendFiles::StartSession() {
    state = Starting;
    ShowFileName();
}

void TLogSendFiles::StartSend(const TSendFile& f) {
    file = f;
    position = block = resumeOffset = 0;
    startTick = GetTickCount();
    state = Transferring;
    ShowFileName();
    log.Printf(TLangTrans("Sending %s, %ld bytes (%s)"), file.RemoteName, long(file.Size), file.LocalPath);
}

void TLogSendFiles::Resuming(long offset) {
    position = resumeOffset = offset;
    block = 0;
    ShowFileName();
    log.Printf(TLangTrans("Resuming from %ld"), offset);
}

void TLogSendFiles::Sending(long pos, unsigned long blk) {
    position = pos;
    if (blk) block = int64_t(blk);
    ShowProgress();
}

void TLogSendFiles::Sent(long pos) {
    position = pos;
    CalculateSendCps();
    state = Done;
    ShowFileName();
    log.Printf(TLangTrans("%s sent, %ldb, %s, %ld cps"), file.RemoteName, long(position), elapsedText,
               long(cps));
}

void TLogSendFiles::FileError() {
    log.Printf(0, TLangTrans("Error reading file: %s"), file.LocalPath);
}

void TLogSendFiles::FileSkipped() {
    state = Skipped;
    ShowFileName();
    log.Printf(TLangTrans("%s skipped"), file.RemoteName);
}

void TLogSendFiles::SessionOk(const char* text) {
    SetSessionText(text);
    state = Ended;
    ShowFileName();
}

// ---- receiving

TLogReceiveFiles::TLogReceiveFiles(TInfoLog& window)
    : TLogFilesTxRx(window), fileLine(window, "Receive"), progressLine(window, "") {
    Idle();
}

void TLogReceiveFiles::ShowFileName() {
    ShowFileLine(fileLine, TLangTrans("initiating receive"), TLangTrans("%s received"), file.RemoteName,
                 long(file.Size), file.LocalName);
    ShowProgress();
}

void TLogReceiveFiles::ShowProgress() {
    FormatProgress(progressLine, int64_t(file.StartOffset));
}

void TLogReceiveFiles::Idle() {
    state = TLogFilesTxRx::Idle;
    ShowFileName();
}

void TLogReceiveFiles::StartSession() {
    state = Starting;
    ShowFileName();
}

void TLogReceiveFiles::StartReceive(const TReceiveFile& f) {
    file = f;
    position = int64_t(file.StartOffset);
    block = 0;
    state = Transferring;
    startTick = GetTickCount();
    ShowFileName();
    log.Printf(TLangTrans("Receiving %s, %ld bytes (%s)"), file.RemoteName, long(file.Size), file.LocalName);
    if (file.StartOffset && file.StartOffset != file.Size)
        log.Printf(TLangTrans("Resuming from %ld"), long(file.StartOffset));
}

void TLogReceiveFiles::Receiving(long pos, unsigned long blk) {
    position = pos;
    if (blk) block = int64_t(blk);
    ShowProgress();
}

void TLogReceiveFiles::Received(long pos) {
    position = pos;
    CalculateCps(int64_t(file.StartOffset));
    state = Done;
    ShowFileName();
    log.Printf(TLangTrans("%s received, %ldb, %s, %ld cps"), file.RemoteName, long(position), elapsedText,
               long(cps));
}

void TLogReceiveFiles::FileSkipped() {
    state = Skipped;
    ShowFileName();
    log.Printf(TLangTrans("Skipping %s (%s)"), file.RemoteName, file.LocalName);
}

void TLogReceiveFiles::SessionOk(const char* text) {
    SetSessionText(text);
    state = Ended;
    ShowFileName();
}

void TLogReceiveFiles::Error(const char* text) {
    // The text is the protocol's, never a format.
    log.Printf("%s", TLangTrans(text ? text : "").GetString());
}
