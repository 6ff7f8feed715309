// Log files: a log writer whose lines go to a text file with CR LF line ends, each appended whole as
// it is written so that several programs can share one file and a killed program loses none, and
// synced to the disk 3 seconds after the first line since the last sync; trace logs in the "log"
// directory under the installation's root.
#pragma once
#include "util/file.h"
#include "util/log.h"
#include "util/timer.h"

class TLogFile : public TTimerCallback, public virtual TLogWrite {
public:
    static constexpr unsigned BufferSize = 4096;
    static constexpr unsigned long WriteOutSeconds = 3;

    // A null name leaves the log closed until OpenFile gets one.
    TLogFile(const char* name, TTimeMode mode);
    ~TLogFile() override;

    // Opens (or creates) the file and appends one line end; 1 when open. A null name reopens the
    // file last named.
    int OpenFile(const char* name);
    // Writes out what is buffered and closes; the name stays.
    int CloseFile();
    int IsOpen() const { return file.IsOpen(); }
    const char* GetFileName() const { return file.GetName(); }
    // Writes the buffered lines to the file.
    int WriteBuffer();

    int PutOneLine(const TLogLevel& level, const char* text, unsigned len) override;
    void TimerNotifyTimeout(TTimerClient*) override;

protected:
    void Put(const char* bytes, unsigned n);
    int WriteLines(const char* bytes, size_t n);

    TZazFile file;
    TTimerClient timer;
    char buffer[BufferSize];
    unsigned used = 0;
    // The file ends inside a line a failed write cut.
    bool lineCut = false;
};

class TLogFileTrace : public TLogFile {
public:
    TLogFileTrace(const char* name, TTimeMode mode);
    // <root>/log/<name>, the root taken from "kazorin.ini" in the section of this server.
    static const char* GetTraceFileName(const char* name);

protected:
    char path[kPathFieldSize] = {};
};
