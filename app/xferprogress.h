// The transfer progress lines of a line program: the sinks the file-transfer protocols report to,
// one for sending and one for receiving. Each writes the milestones of every file to the log and
// keeps two lines of the information window current: the file in hand, and the bytes moved, the
// time taken and the speed. Byte counts and speeds are 64-bit: a file over 2 GB, or one sent over
// a long time, neither wraps nor goes negative.
#pragma once
#include "app/infowin.h"
#include "app/xferlog.h"
#include "util/log.h"
#include "util/xferfile.h"

#include <cstdint>

class TLogFilesTxRx {
public:
    enum TState : int16_t { Idle = 0, Starting = 1, Transferring = 2, Done = 3, Skipped = 4, Ended = 5 };
    static constexpr unsigned TextSize = 50;

    explicit TLogFilesTxRx(TInfoLog& window);
    virtual ~TLogFilesTxRx() = default;

    // Speed and elapsed time of the current file over the bytes from `from` on.
    void CalculateCps(int64_t from);

    int64_t GetCps() const { return cps; }
    const char* GetElapsedText() const { return elapsedText; }
    int64_t GetPosition() const { return position; }
    int64_t GetBlock() const { return block; }
    TState GetState() const { return state; }
    const char* GetSessionText() const { return sessionText; }

protected:
    // The progress line in states 2 and 3, else an empty line.
    void FormatProgress(TInfoLogLine& line, int64_t from);
    // The file line of the current state: starting is the text while a session starts, done the
    // format of a finished file, path the local file of the one being moved.
    void ShowFileLine(TInfoLogLine& line, const char* starting, const char* done, const char* remote,
                      long size, const char* path);
    void SetSessionText(const char* text);

    TLogWrite& log;
    TInfoLog& window;
    int64_t cps = 0;
    char elapsedText[TextSize] = {};
    int64_t position = 0;
    int64_t block = 0;
    uint64_t startTick = 0;
    char sessionText[TextSize] = {};
    TState state = Idle;
};

class TLogSendFiles : public TLogSendFilesBase, public TLogFilesTxRx {
public:
    explicit TLogSendFiles(TInfoLog& window);

    void Idle() override;
    void StartSession() override;
    void StartSend(const TSendFile& file) override;
    void Resuming(long offset) override;
    void Sending(long position, unsigned long block) override;
    void Resending(long) override {}
    void Sent(long position) override;
    void FileError() override;
    void FileSkipped() override;
    void SessionOk(const char* text) override;

    void CalculateSendCps() { CalculateCps(resumeOffset); }
    void ShowFileName();
    void ShowProgress();

    TInfoLogLine& GetFileLine() { return fileLine; }
    TInfoLogLine& GetProgressLine() { return progressLine; }
    const TSendFile& GetFile() const { return file; }

private:
    TInfoLogLine fileLine;
    TInfoLogLine progressLine;
    TSendFile file;
    int64_t resumeOffset = 0;
};

class TLogReceiveFiles : public TLogReceiveFilesBase, public TLogFilesTxRx {
public:
    explicit TLogReceiveFiles(TInfoLog& window);

    void Idle() override;
    void StartSession() override;
    void StartReceive(const TReceiveFile& file) override;
    void Receiving(long position, unsigned long block) override;
    void Resending(long) override {}
    void Received(long position) override;
    void FileSkipped() override;
    void SessionOk(const char* text) override;
    void Error(const char* text) override;

    void ShowFileName();
    void ShowProgress();

    TInfoLogLine& GetFileLine() { return fileLine; }
    TInfoLogLine& GetProgressLine() { return progressLine; }
    const TReceiveFile& GetFile() const { return file; }

private:
    TInfoLogLine fileLine;
    TInfoLogLine progressLine;
    TReceiveFile file;
};
