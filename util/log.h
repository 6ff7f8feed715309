// Log writers and log levels: the level records with their marks, the writer that adds the time prefix
// and hands finished lines to a concrete log, level tables of components, and the writer that discards.
#pragma once
#include <cstdarg>
#include <cstdint>

struct tagDCB;

// A level: lines at it are written only while enabled is nonzero; mark (0 = none) stands in front of them.
// The name is held in the record (not pointed to) so that the shared levels can live in the segment that
// all programs map: a pointer would mean nothing in another process.
struct TLogLevel {
    int16_t enabled;
    char mark;
    char name[40];
};

// Levels first .. end - 1, and nested tables searched when the number is not ours. The nested list ends
// with a null pointer; a component's first constructor puts the basic trace table into slot 0.
struct TLogLevelTable {
    static constexpr int MaxNested = 4;
    int16_t first;
    int16_t end;
    TLogLevel* entries;
    TLogLevelTable* nested[MaxNested];
};

// Root of all writers.
class XLogBase {
public:
    int16_t enabled = 1;

    virtual ~XLogBase() = default;
    virtual int RawLine(const char*, unsigned) { return 1; }
    virtual void EnableHook(int) {}
    virtual void Printf(const char*, ...) __attribute__((format(printf, 2, 3))) {}
    virtual void Printf(int, const char*, ...) __attribute__((format(printf, 3, 4))) {}

    int Enable(int on);
    static char* GetThreadStr(char* buf);        // empty: one thread per program
    static char* GetThreadStr(char* buf, int n); // "%d: "
};

// Shows each text in a message box.
class XLogMessage : public XLogBase {
public:
    void Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void Printf(int n, const char* format, ...) override __attribute__((format(printf, 3, 4)));
};

// Writes each text to standard output.
class XLogConsole : public XLogMessage {
public:
    explicit XLogConsole(int on = 1) { enabled = int16_t(on ? 1 : 0); }
    void Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void Printf(int n, const char* format, ...) override __attribute__((format(printf, 3, 4)));
};

class TLogWrite : public XLogBase {
public:
    enum TTimeMode : int16_t { NoTime = 0, Tab = 1, Ticks = 2, WallClock = 3 };
    static constexpr unsigned LineSize = 1000; // formatted text, terminator included

    TLogLevel* normalLevel;
    TLogLevel* errorLevel;
    TLogLevel* basicLevels[10];

    explicit TLogWrite(TTimeMode mode = NoTime);
    ~TLogWrite() override;

    int PutLineLen(const TLogLevel& level, const char* text, unsigned len);
    int PutLine(const TLogLevel& level, const char* text);
    // Several lines of the system's own in one entry: their line ends stay, other controls are shown
    // escaped as in every line.
    int PutLines(const TLogLevel& level, const char* text);
    int Printf(const TLogLevel& level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int VPrintf(const TLogLevel& level, const char* format, va_list args);
    void Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void Printf(int n, const char* format, ...) override __attribute__((format(printf, 3, 4)));

    static int GetBasicLogLevel();
    static int SetBasicLogLevel(int level);

    virtual TTimeMode SetTimeMode(TTimeMode mode);
    TTimeMode GetTimeMode() const { return timeMode; }
    virtual int PutOneLine(const TLogLevel& level, const char* text, unsigned len);

    void PutTime(TTimeMode mode);
    const char* SetOnlyTimeString(TTimeMode mode, int* reused = nullptr);
    const char* SetTimeString(const TLogLevel& level, TTimeMode mode);

    static TLogWrite& GetKazorinTraceLog();
    static TLogWrite& GetNoLog();

    // Debug dumps of Windows comm words and message codes, one line each at the normal level.
    void LogCommError(int error);
    void LogCommMask(unsigned short mask);
    // The port control block, one entry of many CR LF separated lines.
    void LogDCB(tagDCB& dcb);
    void LogWM(int msg, unsigned int wParam, long lParam, const char* text);
    void LogEM(int code, const char* text);
    void LogEN(int code, const char* text);
    void LogLB(int code, const char* text);
    void LogLBN(int code, const char* text);
    void LogCB(int code, const char* text);
    void LogCBN(int code, const char* text);

protected:
    TTimeMode timeMode;
    char timeText[30];
    char prefix[40];
    int16_t timeTextMode = 0;
    uint32_t timeTextValue = 0;
    char prefixMark = 0;
};

// Switches a writer to another time mode for a while.
class TLogTimeMode {
public:
    TLogTimeMode(TLogWrite& log, TLogWrite::TTimeMode mode, int start = 1);
    ~TLogTimeMode() { EndMode(); }
    int StartMode();
    void EndMode();

private:
    TLogWrite& log;
    TLogWrite::TTimeMode mode;
    TLogWrite::TTimeMode previous = TLogWrite::NoTime;
    int16_t switched = 0;
};

class TLogLevels {
public:
    virtual ~TLogLevels() = default;
    virtual const TLogLevelTable& GetLogLevelTable() const = 0;
    const TLogLevel& GetLogLevel(int n) const;
    const TLogLevel* FindLogLevel(const TLogLevelTable& table, int n) const;
    static TLogLevel& GetNormalLevel();
};

// The basic trace table: 0 "Normal log line", 1 "Error messages", 2 "Program trace information".
class TDebugBasic : public TLogLevels {
public:
    TDebugBasic() = default;
    const TLogLevelTable& GetLogLevelTable() const override;
    // For components' first constructor: puts the basic table into the first nested slot of theirs.
    static void NestBasicTable(TLogLevelTable& table);
};

class TLogOwner {
public:
    explicit TLogOwner(TLogWrite& log) : log(log) {}
    TLogWrite& GetLog() const { return log; }

protected:
    TLogWrite& log;
};

class XLogOwner {
public:
    explicit XLogOwner(XLogBase& log) : log(log) {}
    XLogBase& GetLog() const { return log; }

protected:
    XLogBase& log;
};

// Static services: the mail-slot log (created disabled; it discards everything).
class XZazSystem {
public:
    static XLogBase& GetMailSlotLog();
    static void* GetMailSlotInfo() { return nullptr; }
    static void WriteMailSlotLog(const char* text);
    // A task-modal box titled "Kazorin Bad Error"; its answer.
    static int ErrorMessage(const char* text);
};

// Levels and flags that all programs share.
struct TLogSharedData {
    uint32_t ready; // set once the defaults are in
    int16_t basicLogLevel;
    int16_t logFileBoxShown; // the "Unable to create log file" box was shown
    TLogLevel trace[3];
    TLogLevel basic[10];
};
TLogSharedData& LogSharedData();

// Entries of the message name tables of the debug dumps (0 window messages .. 6 combo box notifications).
int LogMessageTableSize(int which);
