// Log writers and log levels: formatting, time prefixes, level tables and the shared level records.
#include "util/log.h"

#include "platform/clock.h"
#include "util/datetime.h"

#include <cstdio>
#include <cstring>

namespace {

void SetLevel(TLogLevel& l, int on, char mark, const char* name) {
    l.enabled = int16_t(on);
    l.mark = mark;
    std::snprintf(l.name, sizeof l.name, "%s", name);
}

void FillDefaults(TLogSharedData& d) {
    SetLevel(d.trace[0], 1, 0, "Normal log line");
    SetLevel(d.trace[1], 1, '!', "Error messages");
    SetLevel(d.trace[2], 0, 0, "Program trace information");
    SetLevel(d.basic[0], 1, '!', "Fatal");
    SetLevel(d.basic[1], 1, '?', "?");
    SetLevel(d.basic[2], 1, '+', "+");
    SetLevel(d.basic[3], 1, '-', "-");
    SetLevel(d.basic[4], 1, ' ', " ");
    for (int i = 5; i < 10; ++i)
        SetLevel(d.basic[i], 0, ' ', " ");
    d.basicLogLevel = 4;
    d.logFileBoxShown = 0;
    d.ready = 1;
}

TLogLevelTable& BasicTable() {
    static TLogLevelTable table = {0, 3, LogSharedData().trace, {}};
    return table;
}

// Formats like the Windows formatter: cut to the buffer, always terminated.
void FormatLine(char* buf, unsigned size, const char* format, va_list args) {
    if (!format) {
        buf[0] = 0;
        return;
    }
    int n = std::vsnprintf(buf, size, format, args);
    if (n < 0) buf[0] = 0;
}

} // namespace

TLogSharedData& LogSharedData() {
    static TLogSharedData data = [] {
        TLogSharedData d{};
        FillDefaults(d);
        return d;
    }();
    return data;
}

// ---- XLogBase

int XLogBase::Enable(int on) {
    EnableHook(on);
    int previous = enabled;
    enabled = int16_t(on);
    return previous;
}

char* XLogBase::GetThreadStr(char* buf) {
    buf[0] = 0;
    return buf;
}

char* XLogBase::GetThreadStr(char* buf, int n) {
    int len = std::sprintf(buf, "%d: ", n);
    return buf + len;
}

// ---- XLogConsole

void XLogConsole::Printf(const char* format, ...) {
    if (!enabled) return;
    char buf[TLogWrite::LineSize];
    va_list args;
    va_start(args, format);
    FormatLine(buf, sizeof buf, format, args);
    va_end(args);
    std::printf("%s\n", buf);
    std::fflush(stdout);
}

void XLogConsole::Printf(int n, const char* format, ...) {
    if (!enabled) return;
    char buf[TLogWrite::LineSize];
    va_list args;
    va_start(args, format);
    FormatLine(buf, sizeof buf, format, args);
    va_end(args);
    std::printf("%d: %s\n", n, buf);
    std::fflush(stdout);
}

// ---- TLogWrite

TLogWrite::TLogWrite(TTimeMode mode) : timeMode(mode) {
    TLogSharedData& d = LogSharedData();
    normalLevel = &d.trace[0];
    errorLevel = &d.trace[1];
    for (int i = 0; i < 10; ++i)
        basicLevels[i] = &d.basic[i];
    timeText[0] = 0;
    prefix[0] = 0;
}

TLogWrite::~TLogWrite() = default;

int TLogWrite::PutLineLen(const TLogLevel& level, const char* text, unsigned len) {
    if (!level.enabled) return 0;
    return PutOneLine(level, text, len);
}

int TLogWrite::PutLine(const TLogLevel& level, const char* text) {
    return PutLineLen(level, text, text ? unsigned(std::strlen(text)) : 0);
}

int TLogWrite::VPrintf(const TLogLevel& level, const char* format, va_list args) {
    if (!level.enabled) return 0; // no formatting for a line nobody will see
    char buf[LineSize];
    FormatLine(buf, sizeof buf, format, args);
    return PutLine(level, buf);
}

int TLogWrite::Printf(const TLogLevel& level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = VPrintf(level, format, args);
    va_end(args);
    return r;
}

void TLogWrite::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintf(*normalLevel, format, args);
    va_end(args);
}

void TLogWrite::Printf(int n, const char* format, ...) {
    if (n > GetBasicLogLevel()) return;
    if (n < 0) n = 0;
    if (n > 9) n = 9;
    va_list args;
    va_start(args, format);
    VPrintf(*basicLevels[n], format, args);
    va_end(args);
}

int TLogWrite::GetBasicLogLevel() {
    return LogSharedData().basicLogLevel;
}

int TLogWrite::SetBasicLogLevel(int level) {
    TLogSharedData& d = LogSharedData();
    int previous = d.basicLogLevel;
    d.basicLogLevel = int16_t(level);
    for (int i = 0; i < 10; ++i)
        d.basic[i].enabled = int16_t(i <= level ? 1 : 0);
    return previous;
}

TLogWrite::TTimeMode TLogWrite::SetTimeMode(TTimeMode mode) {
    TTimeMode previous = timeMode;
    timeMode = mode;
    return previous;
}

int TLogWrite::PutOneLine(const TLogLevel&, const char*, unsigned) {
    return 0;
}

void TLogWrite::PutTime(TTimeMode mode) {
    TLogTimeMode scoped(*this, mode, 1);
    PutLine(*normalLevel, "");
}

const char* TLogWrite::SetOnlyTimeString(TTimeMode mode, int* reused) {
    uint32_t v = 0;
    if (mode == Ticks)
        v = uint32_t(GetTickCount());
    else if (mode == WallClock)
        v = uint32_t(TZazTime::GetCurrentUnixTime());
    if (mode == timeTextMode && v == timeTextValue) {
        if (reused) *reused = 1;
        return timeText;
    }
    if (reused) *reused = 0;
    prefix[0] = 0; // the cached prefix holds the old time text
    timeTextMode = mode;
    timeTextValue = v;
    switch (mode) {
    case Tab:
        std::snprintf(timeText, sizeof timeText, "\t");
        break;
    case Ticks:
        std::snprintf(timeText, sizeof timeText, " %5lu.%03lu ", static_cast<unsigned long>(v / 1000),
                      static_cast<unsigned long>(v % 1000));
        break;
    case WallClock: {
        TZazTime t;
        t.SetUnixTime(v);
        std::snprintf(timeText, sizeof timeText, " %02d %s %02d:%02d:%02d\t", t.day % 100,
                      ZazMonthNames[(t.month + 11) % 12], t.hour % 100, t.minute % 100, t.second % 100);
        break;
    }
    default:
        timeText[0] = 0;
        break;
    }
    return timeText;
}

const char* TLogWrite::SetTimeString(const TLogLevel& level, TTimeMode mode) {
    int reused = 0;
    const char* time = SetOnlyTimeString(mode, &reused);
    if (reused && level.mark == prefixMark && prefix[0]) return prefix;
    prefixMark = level.mark;
    std::snprintf(prefix, sizeof prefix, "%c%s", level.mark ? level.mark : ' ', time);
    return prefix;
}

TLogWrite& TLogWrite::GetKazorinTraceLog() {
    static TLogWrite noLog(NoTime);
    return noLog;
}

TLogWrite& TLogWrite::GetNoLog() {
    return GetKazorinTraceLog();
}

// ---- TLogTimeMode

TLogTimeMode::TLogTimeMode(TLogWrite& log, TLogWrite::TTimeMode mode, int start) : log(log), mode(mode) {
    if (start) StartMode();
}

int TLogTimeMode::StartMode() {
    if (switched) return 0;
    previous = log.SetTimeMode(mode);
    switched = 1;
    return 1;
}

void TLogTimeMode::EndMode() {
    if (!switched) return;
    log.SetTimeMode(previous);
    switched = 0;
}

// ---- TLogLevels

const TLogLevel& TLogLevels::GetLogLevel(int n) const {
    const TLogLevel* l = FindLogLevel(GetLogLevelTable(), n);
    return l ? *l : GetNormalLevel();
}

const TLogLevel* TLogLevels::FindLogLevel(const TLogLevelTable& table, int n) const {
    if (n >= table.first && n < table.end && table.entries) return &table.entries[n - table.first];
    for (int i = 0; i < TLogLevelTable::MaxNested && table.nested[i]; ++i) {
        if (table.nested[i] == &table) continue;
        if (const TLogLevel* l = FindLogLevel(*table.nested[i], n)) return l;
    }
    return nullptr;
}

TLogLevel& TLogLevels::GetNormalLevel() {
    return LogSharedData().trace[0];
}

const TLogLevelTable& TDebugBasic::GetLogLevelTable() const {
    return BasicTable();
}

void TDebugBasic::NestBasicTable(TLogLevelTable& table) {
    if (table.nested[0]) return;
    table.nested[0] = &BasicTable();
    if (TLogLevelTable::MaxNested > 1) table.nested[1] = nullptr;
}

// ---- XZazSystem

XLogBase& XZazSystem::GetMailSlotLog() {
    static XLogBase mailSlot = [] {
        XLogBase l;
        l.enabled = 0;
        return l;
    }();
    return mailSlot;
}

void XZazSystem::WriteMailSlotLog(const char* text) {
    GetMailSlotLog().Printf("%s", text ? text : "");
}
