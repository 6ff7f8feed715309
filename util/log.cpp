// Log writers and log levels: formatting, time prefixes, level tables and the shared level records.
#include "util/log.h"

#include "platform/clock.h"
#include "platform/dcb.h"
#include "platform/msgbox.h"
#include "platform/sharedseg.h"
#include "util/datetime.h"
#include "util/strings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The name is cut to fit its field, and the mark is the character SetTimeString later puts at the
// front of a line; a mark of 0 appears there as a blank.
void SetLevel(TLogLevel& l, int on, char mark, const char* name) {
    l.enabled = int16_t(on);
    l.mark = mark;
    std::snprintf(l.name, sizeof l.name, "%s", name);
}

// Runs while LogSharedData holds the shared lock. The levels 0 to 4 of the basic table are
// switched on and 5 to 9 off, which has to agree with the basicLogLevel of 4 set below, as
// SetBasicLogLevel keeps the two in step later on.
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
    // Must stay the last store. Its release order pairs with the acquire load in LogSharedData, so
    // a program that reads 1 there without taking the lock also sees the finished levels.
    __atomic_store_n(&d.ready, 1u, __ATOMIC_RELEASE);
}

// The table covers the numbers 0 to 2, since end is exclusive, and these are the three trace
// levels. It is one static object, so NestBasicTable can keep its address while the entries
// pointer is refreshed on each call.
TLogLevelTable& BasicTable() {
    static TLogLevelTable table = {0, 3, nullptr, {}};
    table.entries = LogSharedData().trace; // the levels of the server name in force now
    return table;
}

// Formats like the Windows formatter: cut to the buffer, always terminated.
void FormatLine(char* buf, unsigned size, const char* format, va_list args) {
    // A null format gives an empty line instead of reaching vsnprintf.
    if (!format) {
        buf[0] = 0;
        return;
    }
    int n = std::vsnprintf(buf, size, format, args);
    // A negative result means the formatting failed, and the buffer content can't be relied on
    // then. A result of size or more only means that the text was cut, so it needs no handling.
    if (n < 0) buf[0] = 0;
}

// A finished text as every writer shows it: controls escaped, tabs kept.
std::string Shown(const char* text) {
    std::string shown;
    AppendShown(shown, text, std::strlen(text), ShowKeepTab);
    return shown;
}

} // namespace

// The levels live in the segment all programs of this server map, so a level switched in one program
// holds in all of them. The first program fills in the defaults.
TLogSharedData& LogSharedData() {
    // Looked up on every call: the block follows the server name, and a program may write its first
    // line before it has taken its server name from the command line.
    TLogSharedData* d = kazplat::SharedBlock<TLogSharedData>("kazutil.log.levels");
    // Without a shared block the levels live in this process alone. The static copy starts zeroed,
    // so its ready flag is 0 and the code below fills it just like a new shared block.
    if (!d) {
        static TLogSharedData local{};
        d = &local;
    }
    // The usual case ends here without a lock: once ready is 1, the defaults are not written
    // again.
    if (__atomic_load_n(&d->ready, __ATOMIC_ACQUIRE) != 1) {
        kazplat::SharedLock lock;
        // Tested again under the lock, because another program may have filled the block between
        // the first test and the lock. Filling it twice would undo a level that was switched in
        // the meantime.
        if (d->ready != 1) FillDefaults(*d);
    }
    return *d;
}

// ---- XLogBase

int XLogBase::Enable(int on) {
    // The hook runs before the switch, so during the call the member enabled still holds the old
    // state. The old state is also returned, which lets a caller put it back later.
    EnableHook(on);
    int previous = enabled;
    enabled = int16_t(on);
    return previous;
}

// Both forms write a prefix at the start of buf and return the place where the message text goes
// on. This one has no prefix to write, so it returns buf itself, holding an empty string.
char* XLogBase::GetThreadStr(char* buf) {
    buf[0] = 0;
    return buf;
}

// For n = 7 it writes "7: " and returns buf + 3. The longest int, -2147483648, takes 13 characters
// and the terminator, so buf needs room for at least 14 bytes.
char* XLogBase::GetThreadStr(char* buf, int n) {
    int len = std::sprintf(buf, "%d: ", n);
    return buf + len;
}

// ---- XLogMessage

void XLogMessage::Printf(const char* format, ...) {
    // Tested first, so a disabled log neither formats the arguments nor holds up the program with
    // a message box.
    if (!enabled) return;
    char buf[2030];
    char* p = GetThreadStr(buf);
    va_list args;
    va_start(args, format);
    // The prefix and the text share one buffer, so the formatter gets only the room behind the
    // prefix. With a prefix of 3 characters that is 2027 of the 2030 bytes.
    FormatLine(p, unsigned(sizeof buf - (p - buf)), format, args);
    va_end(args);
    MessageBox(nullptr, Shown(buf).c_str(), "XLogMessage", MB_OK);
}

// Differs from the form above only in the prefix, which here shows the number n. No level is
// derived from n, and enabled alone decides whether the box appears.
void XLogMessage::Printf(int n, const char* format, ...) {
    if (!enabled) return;
    char buf[2030];
    char* p = GetThreadStr(buf, n);
    va_list args;
    va_start(args, format);
    FormatLine(p, unsigned(sizeof buf - (p - buf)), format, args);
    va_end(args);
    MessageBox(nullptr, Shown(buf).c_str(), "XLogMessage", MB_OK);
}

// ---- XLogConsole

void XLogConsole::Printf(const char* format, ...) {
    if (!enabled) return;
    char buf[TLogWrite::LineSize];
    va_list args;
    va_start(args, format);
    FormatLine(buf, sizeof buf, format, args);
    va_end(args);
    // The finished text is passed as an argument and not as the format, so a percent sign in it is
    // printed as it stands.
    std::printf("%s\n", Shown(buf).c_str());
    // Flushed after each line, so the line shows up at once even when stdout is redirected and
    // buffered, and is not lost if the program ends abruptly.
    std::fflush(stdout);
}

void XLogConsole::Printf(int n, const char* format, ...) {
    if (!enabled) return;
    char buf[TLogWrite::LineSize];
    va_list args;
    va_start(args, format);
    FormatLine(buf, sizeof buf, format, args);
    va_end(args);
    // The number is printed outside the line buffer, so unlike in XLogMessage it takes nothing
    // from the room for the text.
    std::printf("%d: %s\n", n, Shown(buf).c_str());
    std::fflush(stdout);
}

// ---- TLogWrite

TLogWrite::TLogWrite(TTimeMode mode) : timeMode(mode) {
    // The level pointers are taken once, from the block that LogSharedData returns now. They point
    // into that block and are no copies, so a level switched there later takes effect in this log
    // without further calls.
    TLogSharedData& d = LogSharedData();
    normalLevel = &d.trace[0];
    errorLevel = &d.trace[1];
    for (int i = 0; i < 10; ++i)
        basicLevels[i] = &d.basic[i];
    timeText[0] = 0;
    // An empty prefix means that none has been built yet; SetTimeString tests for this before it
    // reuses the cached one.
    prefix[0] = 0;
}

TLogWrite::~TLogWrite() = default;

// Every line reaches the concrete logs through here: the one place where bytes that came from outside
// (names, subjects, file names, DDE arguments) are shown escaped, so none reaches a terminal raw.
namespace {
int PutShown(TLogWrite& log, const TLogLevel& level, const char* text, unsigned len, unsigned keep) {
    // Disabled levels end here, before any escaping. The put methods all come through this test,
    // so PutOneLine is reached from them only for an enabled level.
    if (!level.enabled) return 0;
    // Text that needs no escaping goes on without a copy. A null text is handed on as null with
    // the length the caller gave, so an implementation of PutOneLine has to expect it.
    if (!text || !NeedsShowing(text, len, keep)) return log.PutOneLine(level, text, len);
    std::string shown;
    AppendShown(shown, text, len, keep);
    // Escaping changes the length, so the length of the new string is passed and not len. The
    // string lives only until this call returns, so PutOneLine must not keep the pointer.
    return log.PutOneLine(level, shown.c_str(), unsigned(shown.size()));
}
} // namespace

// Takes the length from the caller, so text need not end with a zero. Line ends count as controls
// here and are escaped, which keeps one call to one line.
int TLogWrite::PutLineLen(const TLogLevel& level, const char* text, unsigned len) {
    return PutShown(*this, level, text, len, ShowKeepTab);
}

// For text that is meant to span several lines: carriage returns and line feeds pass through
// unescaped, along with tabs. Use PutLine for text from outside, where a line end could pass for a
// new log line.
int TLogWrite::PutLines(const TLogLevel& level, const char* text) {
    return PutShown(*this, level, text, text ? unsigned(std::strlen(text)) : 0,
                    ShowKeepTab | ShowKeepLineEnds);
}

// The length is taken as 0 for a null text, since strlen must not be called with one.
int TLogWrite::PutLine(const TLogLevel& level, const char* text) {
    return PutLineLen(level, text, text ? unsigned(std::strlen(text)) : 0);
}

// The common end of the level-based Printf forms: format, then PutLine, which leads through
// PutLineLen and PutShown to PutOneLine.
int TLogWrite::VPrintf(const TLogLevel& level, const char* format, va_list args) {
    if (!level.enabled) return 0; // no formatting for a line nobody will see
    // The cut to LineSize comes before the escaping, so the text that reaches PutOneLine can be
    // longer than LineSize.
    char buf[LineSize];
    FormatLine(buf, sizeof buf, format, args);
    return PutLine(level, buf);
}

// Returns what PutOneLine returned, or 0 when the level is disabled.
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

// Here n is a basic level number, where a higher number means a less important line. The line must
// pass two tests: the limit here and the enabled flag of its level in VPrintf.
void TLogWrite::Printf(int n, const char* format, ...) {
    // Compared before n is brought into range. With the limit at 9, a line of level 12 is dropped;
    // with the limit at 12, it passes and is written as level 9. A negative n counts as level 0.
    if (n > GetBasicLogLevel()) return;
    if (n < 0) n = 0;
    if (n > 9) n = 9;
    va_list args;
    va_start(args, format);
    VPrintf(*basicLevels[n], format, args);
    va_end(args);
}

// Read from the shared block on each call, so a limit set by another program of the same server
// applies to the next line.
int TLogWrite::GetBasicLogLevel() {
    return LogSharedData().basicLogLevel;
}

// Sets the limit and the ten enabled flags together. Level 2 switches on 0, 1 and 2 and switches
// off the rest; -1 switches off all ten, and 9 or more switches on all ten.
int TLogWrite::SetBasicLogLevel(int level) {
    // Fetched before the lock is taken, because LogSharedData takes the same lock itself when the
    // block still has to be filled.
    TLogSharedData& d = LogSharedData();
    kazplat::SharedLock lock;
    int previous = d.basicLogLevel;
    d.basicLogLevel = int16_t(level);
    for (int i = 0; i < 10; ++i)
        d.basic[i].enabled = int16_t(i <= level ? 1 : 0);
    return previous;
}

// Changes only the mode. The cached texts need no reset, because SetOnlyTimeString compares the
// mode of its cached text with the one it is asked for.
TLogWrite::TTimeMode TLogWrite::SetTimeMode(TTimeMode mode) {
    TTimeMode previous = timeMode;
    timeMode = mode;
    return previous;
}

// The base class drops the line and reports 0. This is what makes a plain TLogWrite usable as the
// log that writes nothing.
int TLogWrite::PutOneLine(const TLogLevel&, const char*, unsigned) {
    return 0;
}

// Writes a line with no text of its own. The third argument of TLogTimeMode starts the mode at
// once, so it is in force when PutLine runs.
void TLogWrite::PutTime(TTimeMode mode) {
    TLogTimeMode scoped(*this, mode, 1);
    PutLine(*normalLevel, "");
}

// Builds the time text for a mode and keeps it until the mode or the time value changes. The
// returned pointer is the member buffer, so the next call may overwrite it. The result goes to
// reused, which may be null.
const char* TLogWrite::SetOnlyTimeString(TTimeMode mode, int* reused) {
    // Stays 0 for the modes without a clock, so their text is built once and then reused until the
    // mode changes.
    uint32_t v = 0;
    if (mode == Ticks)
        v = uint32_t(GetTickCount());
    else if (mode == WallClock)
        v = uint32_t(TZazTime::GetCurrentUnixTime());
    // In WallClock mode the value is in whole seconds, so lines within the same second share one
    // text. In Ticks mode it is in milliseconds, so only lines within the same tick do.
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
    // Milliseconds shown as seconds: 12345 gives 12 and 345, written as "12.345" with the seconds
    // padded to five places. The zero padding matters, as 12005 has to become 12.005 and not 12.5.
    case Ticks:
        std::snprintf(timeText, sizeof timeText, " %5lu.%03lu ", static_cast<unsigned long>(v / 1000),
                      static_cast<unsigned long>(v % 1000));
        break;
    case WallClock: {
        TZazTime t;
        t.SetUnixTime(v);
        // The month counts from 1 and the name table from 0: month 1 gives (1 + 11) % 12 = 0 and
        // month 12 gives 11. The remainders also keep a month of 0 inside the table and limit the
        // other numbers to two digits.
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

// Puts the mark of the level in front of the time text. The result is valid until the next call
// for this log, since it points to the member buffer.
const char* TLogWrite::SetTimeString(const TLogLevel& level, TTimeMode mode) {
    int reused = 0;
    const char* time = SetOnlyTimeString(mode, &reused);
    // Reuse needs three things: the same time text, the same mark and a prefix that was built. The
    // last test is needed because SetOnlyTimeString may have been called on its own and have
    // emptied the prefix.
    if (reused && level.mark == prefixMark && prefix[0]) return prefix;
    prefixMark = level.mark;
    // A mark of 0 is written as a blank; as a character it would end the string and hide the time.
    // So a built prefix has at least one character, which the test for an empty one relies on.
    std::snprintf(prefix, sizeof prefix, "%c%s", level.mark ? level.mark : ' ', time);
    return prefix;
}

// A plain TLogWrite, whose PutOneLine drops every line. It is created on the first call and shared
// by all callers, so callers may keep the reference.
TLogWrite& TLogWrite::GetKazorinTraceLog() {
    static TLogWrite noLog(NoTime);
    return noLog;
}

TLogWrite& TLogWrite::GetNoLog() {
    return GetKazorinTraceLog();
}

// ---- TLogTimeMode

TLogTimeMode::TLogTimeMode(TLogWrite& log, TLogWrite::TTimeMode mode, int start) : log(log), mode(mode) {
    // With start 0 the log keeps its mode until the caller uses StartMode.
    if (start) StartMode();
}

int TLogTimeMode::StartMode() {
    // A second start must not touch previous: it would save the mode set by the first start, and
    // the original one could no longer be restored. Returns 1 only when this call made the switch.
    if (switched) return 0;
    previous = log.SetTimeMode(mode);
    switched = 1;
    return 1;
}

// Does nothing without a start, so it may be called more than once. When several of these objects
// switch the same log, they have to end in reverse order, as each puts back the mode it found.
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

// Searches the table itself first and then its nested tables in depth, so a number in the outer
// table hides the same number further in. For a table with first 100 and end 110, number 105 is
// entry 5, while number 1 is looked for in the nested tables.
const TLogLevel* TLogLevels::FindLogLevel(const TLogLevelTable& table, int n) const {
    if (n >= table.first && n < table.end && table.entries) return &table.entries[n - table.first];
    // The list of nested tables ends at the first null or after MaxNested entries, so it must have
    // no gaps.
    for (int i = 0; i < TLogLevelTable::MaxNested && table.nested[i]; ++i) {
        // A table that lists itself would recurse without end. This happens when NestBasicTable is
        // given the basic table. Only this direct case is skipped, so tables must not nest each
        // other in a longer loop.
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
    // Leaves a table alone that already nests something, so repeated calls are harmless, but the
    // basic levels are then not added.
    if (table.nested[0]) return;
    table.nested[0] = &BasicTable();
    // Ends the list behind the new entry, as FindLogLevel goes on until it meets a null.
    if (TLogLevelTable::MaxNested > 1) table.nested[1] = nullptr;
}

// ---- XZazSystem

XLogBase& XZazSystem::GetMailSlotLog() {
    // Set up once, on the first call, and switched off at that point. The object is shared and
    // returned by reference, so a caller can switch it on with Enable for the whole program.
    static XLogBase mailSlot = [] {
        XLogBase l;
        l.enabled = 0;
        return l;
    }();
    return mailSlot;
}

// Shows the box directly and without any log, so it does not depend on log levels. There is no
// owner window, and MB_TASKMODAL is what makes the box block the other windows of the calling
// thread.
int XZazSystem::ErrorMessage(const char* text) {
    return MessageBox(nullptr, text ? text : "", "Kazorin Bad Error", MB_TASKMODAL | MB_OK);
}

void XZazSystem::WriteMailSlotLog(const char* text) {
    // The text goes in as an argument, so percent signs in it are not taken for conversions.
    GetMailSlotLog().Printf("%s", text ? text : "");
}

// ---- Debug dumps of Windows comm words and message codes

namespace {

// The tables end with a null name and not with code 0, because 0 is a real code: WM_NULL.
struct TMessageName {
    const char* name;
    int code;
};

// Window messages, names padded to 20 characters.
const TMessageName windowMessages[] = {
    {"WM_COMPACTING       ", 0x0041}, {"WM_WININICHANGE     ", 0x001A}, {"WM_SYSCOLORCHANGE   ", 0x0015},
    {"WM_QUERYNEWPALETTE  ", 0x030F}, {"WM_PALETTEISCHANGING", 0x0310}, {"WM_PALETTECHANGED   ", 0x0311},
    {"WM_FONTCHANGE       ", 0x001D}, {"WM_SPOOLERSTATUS    ", 0x002A}, {"WM_DEVMODECHANGE    ", 0x001B},
    {"WM_TIMECHANGE       ", 0x001E}, {"WM_NULL             ", 0x0000}, {"WM_USER             ", 0x0400},
    {"WM_PENWINFIRST      ", 0x0380}, {"WM_PENWINLAST       ", 0x038F}, {"WM_COALESCE_FIRST   ", 0x0390},
    {"WM_COALESCE_LAST    ", 0x039F}, {"WM_POWER            ", 0x0048}, {"WM_QUERYENDSESSION  ", 0x0011},
    {"WM_ENDSESSION       ", 0x0016}, {"WM_QUIT             ", 0x0012}, {"WM_SYSTEMERROR      ", 0x0017},
    {"WM_CREATE           ", 0x0001}, {"WM_NCCREATE         ", 0x0081}, {"WM_DESTROY          ", 0x0002},
    {"WM_NCDESTROY        ", 0x0082}, {"WM_SHOWWINDOW       ", 0x0018}, {"WM_SETREDRAW        ", 0x000B},
    {"WM_ENABLE           ", 0x000A}, {"WM_SETTEXT          ", 0x000C}, {"WM_GETTEXT          ", 0x000D},
    {"WM_GETTEXTLENGTH    ", 0x000E}, {"WM_WINDOWPOSCHANGING", 0x0046}, {"WM_WINDOWPOSCHANGED ", 0x0047},
    {"WM_MOVE             ", 0x0003}, {"WM_SIZE             ", 0x0005}, {"WM_QUERYOPEN        ", 0x0013},
    {"WM_CLOSE            ", 0x0010}, {"WM_GETMINMAXINFO    ", 0x0024}, {"WM_PAINT            ", 0x000F},
    {"WM_ERASEBKGND       ", 0x0014}, {"WM_ICONERASEBKGND   ", 0x0027}, {"WM_NCPAINT          ", 0x0085},
    {"WM_NCCALCSIZE       ", 0x0083}, {"WM_NCHITTEST        ", 0x0084}, {"WM_QUERYDRAGICON    ", 0x0037},
    {"WM_DROPFILES        ", 0x0233}, {"WM_ACTIVATE         ", 0x0006}, {"WM_ACTIVATEAPP      ", 0x001C},
    {"WM_NCACTIVATE       ", 0x0086}, {"WM_SETFOCUS         ", 0x0007}, {"WM_KILLFOCUS        ", 0x0008},
    {"WM_KEYDOWN          ", 0x0100}, {"WM_KEYUP            ", 0x0101}, {"WM_CHAR             ", 0x0102},
    {"WM_DEADCHAR         ", 0x0103}, {"WM_SYSKEYDOWN       ", 0x0104}, {"WM_SYSKEYUP         ", 0x0105},
    {"WM_SYSCHAR          ", 0x0106}, {"WM_SYSDEADCHAR      ", 0x0107}, {"WM_MOUSEMOVE        ", 0x0200},
    {"WM_LBUTTONDOWN      ", 0x0201}, {"WM_LBUTTONUP        ", 0x0202}, {"WM_LBUTTONDBLCLK    ", 0x0203},
    {"WM_RBUTTONDOWN      ", 0x0204}, {"WM_RBUTTONUP        ", 0x0205}, {"WM_RBUTTONDBLCLK    ", 0x0206},
    {"WM_MBUTTONDOWN      ", 0x0207}, {"WM_MBUTTONUP        ", 0x0208}, {"WM_MBUTTONDBLCLK    ", 0x0209},
    {"WM_NCMOUSEMOVE      ", 0x00A0}, {"WM_NCLBUTTONDOWN    ", 0x00A1}, {"WM_NCLBUTTONUP      ", 0x00A2},
    {"WM_NCLBUTTONDBLCLK  ", 0x00A3}, {"WM_NCRBUTTONDOWN    ", 0x00A4}, {"WM_NCRBUTTONUP      ", 0x00A5},
    {"WM_NCRBUTTONDBLCLK  ", 0x00A6}, {"WM_NCMBUTTONDOWN    ", 0x00A7}, {"WM_NCMBUTTONUP      ", 0x00A8},
    {"WM_NCMBUTTONDBLCLK  ", 0x00A9}, {"WM_MOUSEACTIVATE    ", 0x0021}, {"WM_CANCELMODE       ", 0x001F},
    {"WM_TIMER            ", 0x0113}, {"WM_INITMENU         ", 0x0116}, {"WM_INITMENUPOPUP    ", 0x0117},
    {"WM_MENUSELECT       ", 0x011F}, {"WM_MENUCHAR         ", 0x0120}, {"WM_COMMAND          ", 0x0111},
    {"WM_HSCROLL          ", 0x0114}, {"WM_VSCROLL          ", 0x0115}, {"WM_CUT              ", 0x0300},
    {"WM_COPY             ", 0x0301}, {"WM_PASTE            ", 0x0302}, {"WM_CLEAR            ", 0x0303},
    {"WM_UNDO             ", 0x0304}, {"WM_RENDERFORMAT     ", 0x0305}, {"WM_RENDERALLFORMATS ", 0x0306},
    {"WM_DESTROYCLIPBOARD ", 0x0307}, {"WM_DRAWCLIPBOARD    ", 0x0308}, {"WM_PAINTCLIPBOARD   ", 0x0309},
    {"WM_SIZECLIPBOARD    ", 0x030B}, {"WM_VSCROLLCLIPBOARD ", 0x030A}, {"WM_HSCROLLCLIPBOARD ", 0x030E},
    {"WM_ASKCBFORMATNAME  ", 0x030C}, {"WM_CHANGECBCHAIN    ", 0x030D}, {"WM_SETCURSOR        ", 0x0020},
    {"WM_SYSCOMMAND       ", 0x0112}, {"WM_MDICREATE        ", 0x0220}, {"WM_MDIDESTROY       ", 0x0221},
    {"WM_MDIACTIVATE      ", 0x0222}, {"WM_MDIRESTORE       ", 0x0223}, {"WM_MDINEXT          ", 0x0224},
    {"WM_MDIMAXIMIZE      ", 0x0225}, {"WM_MDITILE          ", 0x0226}, {"WM_MDICASCADE       ", 0x0227},
    {"WM_MDIICONARRANGE   ", 0x0228}, {"WM_MDIGETACTIVE     ", 0x0229}, {"WM_MDISETMENU       ", 0x0230},
    {"WM_CHILDACTIVATE    ", 0x0022}, {"WM_INITDIALOG       ", 0x0110}, {"WM_NEXTDLGCTL       ", 0x0028},
    {"WM_PARENTNOTIFY     ", 0x0210}, {"WM_ENTERIDLE        ", 0x0121}, {"WM_GETDLGCODE       ", 0x0087},
    {"WM_CTLCOLOR         ", 0x0019}, {"WM_SETFONT          ", 0x0030}, {"WM_GETFONT          ", 0x0031},
    {"WM_DRAWITEM         ", 0x002B}, {"WM_MEASUREITEM      ", 0x002C}, {"WM_DELETEITEM       ", 0x002D},
    {"WM_COMPAREITEM      ", 0x0039}, {"WM_VKEYTOITEM       ", 0x002E}, {"WM_CHARTOITEM       ", 0x002F},
    {"WM_QUEUESYNC        ", 0x0023}, {"WM_COMMNOTIFY       ", 0x0044}, {nullptr, 0}};

// These are the 16-bit Windows numbers, which start at WM_USER (0x0400). The control classes reuse
// them: 0x0401 is EM_SETSEL here, LB_ADDSTRING for a list box and CB_LIMITTEXT for a combo box. So
// each class needs its own table, and the caller must know the kind of control.
const TMessageName editMessages[] = {{"EM_GETSEL", 0x0400},
                                     {"EM_SETSEL", 0x0401},
                                     {"EM_GETRECT", 0x0402},
                                     {"EM_SETRECT", 0x0403},
                                     {"EM_SETRECTNP", 0x0404},
                                     {"EM_LINESCROLL", 0x0406},
                                     {"EM_GETMODIFY", 0x0408},
                                     {"EM_SETMODIFY", 0x0409},
                                     {"EM_GETLINECOUNT", 0x040A},
                                     {"EM_LINEINDEX", 0x040B},
                                     {"EM_SETHANDLE", 0x040C},
                                     {"EM_GETHANDLE", 0x040D},
                                     {"EM_LINELENGTH", 0x0411},
                                     {"EM_REPLACESEL", 0x0412},
                                     {"EM_SETFONT", 0x0413},
                                     {"EM_GETLINE", 0x0414},
                                     {"EM_LIMITTEXT", 0x0415},
                                     {"EM_CANUNDO", 0x0416},
                                     {"EM_UNDO", 0x0417},
                                     {"EM_FMTLINES", 0x0418},
                                     {"EM_LINEFROMCHAR", 0x0419},
                                     {"EM_SETWORDBREAK", 0x041A},
                                     {"EM_SETTABSTOPS", 0x041B},
                                     {"EM_SETPASSWORDCHAR", 0x041C},
                                     {"EM_EMPTYUNDOBUFFER", 0x041D},
                                     {"EM_GETFIRSTVISIBLELINE", 0x041E},
                                     {"EM_SETREADONLY", 0x041F},
                                     {"EM_SETWORDBREAKPROC", 0x0420},
                                     {"EM_GETWORDBREAKPROC", 0x0421},
                                     {"EM_GETPASSWORDCHAR", 0x0422},
                                     {nullptr, 0}};

// Notification codes overlap with messages too: 0x0100 is EN_SETFOCUS here but WM_KEYDOWN among
// the window messages, so they can't be merged into one table.
const TMessageName editNotifications[] = {
    {"EN_SETFOCUS", 0x0100}, {"EN_KILLFOCUS", 0x0200}, {"EN_CHANGE", 0x0300},
    {"EN_UPDATE", 0x0400},   {"EN_ERRSPACE", 0x0500},  {"EN_MAXTEXT", 0x0501},
    {"EN_HSCROLL", 0x0601},  {"EN_VSCROLL", 0x0602},   {nullptr, 0}};

const TMessageName listBoxMessages[] = {{"LB_ADDSTRING", 0x0401},
                                        {"LB_INSERTSTRING", 0x0402},
                                        {"LB_DELETESTRING", 0x0403},
                                        {"LB_RESETCONTENT", 0x0405},
                                        {"LB_SETSEL", 0x0406},
                                        {"LB_SETCURSEL", 0x0407},
                                        {"LB_GETSEL", 0x0408},
                                        {"LB_GETCURSEL", 0x0409},
                                        {"LB_GETTEXT", 0x040A},
                                        {"LB_GETTEXTLEN", 0x040B},
                                        {"LB_GETCOUNT", 0x040C},
                                        {"LB_SELECTSTRING", 0x040D},
                                        {"LB_DIR", 0x040E},
                                        {"LB_GETTOPINDEX", 0x040F},
                                        {"LB_FINDSTRING", 0x0410},
                                        {"LB_GETSELCOUNT", 0x0411},
                                        {"LB_GETSELITEMS", 0x0412},
                                        {"LB_SETTABSTOPS", 0x0413},
                                        {"LB_GETHORIZONTALEXTENT", 0x0414},
                                        {"LB_SETHORIZONTALEXTENT", 0x0415},
                                        {"LB_SETCOLUMNWIDTH", 0x0416},
                                        {"LB_SETTOPINDEX", 0x0418},
                                        {"LB_GETITEMRECT", 0x0419},
                                        {"LB_GETITEMDATA", 0x041A},
                                        {"LB_SETITEMDATA", 0x041B},
                                        {"LB_SELITEMRANGE", 0x041C},
                                        {"LB_SETCARETINDEX", 0x041F},
                                        {"LB_GETCARETINDEX", 0x0420},
                                        {"LB_SETITEMHEIGHT", 0x0421},
                                        {"LB_GETITEMHEIGHT", 0x0422},
                                        {"LB_FINDSTRINGEXACT", 0x0423},
                                        {nullptr, 0}};

// LBN_ERRSPACE is negative and codes are compared as int, so a code taken from a 16-bit word has
// to be sign-extended first: 0xFFFE must arrive as -2, not as 65534.
const TMessageName listBoxNotifications[] = {{"LBN_ERRSPACE", -2}, {"LBN_SELCHANGE", 1}, {"LBN_DBLCLK", 2},
                                             {"LBN_SELCANCEL", 3}, {"LBN_SETFOCUS", 4},  {"LBN_KILLFOCUS", 5},
                                             {nullptr, 0}};

const TMessageName comboBoxMessages[] = {{"CB_GETEDITSEL", 0x0400},
                                         {"CB_LIMITTEXT", 0x0401},
                                         {"CB_SETEDITSEL", 0x0402},
                                         {"CB_ADDSTRING", 0x0403},
                                         {"CB_DELETESTRING", 0x0404},
                                         {"CB_DIR", 0x0405},
                                         {"CB_GETCOUNT", 0x0406},
                                         {"CB_GETCURSEL", 0x0407},
                                         {"CB_GETLBTEXT", 0x0408},
                                         {"CB_GETLBTEXTLEN", 0x0409},
                                         {"CB_INSERTSTRING", 0x040A},
                                         {"CB_RESETCONTENT", 0x040B},
                                         {"CB_FINDSTRING", 0x040C},
                                         {"CB_SELECTSTRING", 0x040D},
                                         {"CB_SETCURSEL", 0x040E},
                                         {"CB_SHOWDROPDOWN", 0x040F},
                                         {"CB_GETITEMDATA", 0x0410},
                                         {"CB_SETITEMDATA", 0x0411},
                                         {"CB_GETDROPPEDCONTROLRECT", 0x0412},
                                         {"CB_SETITEMHEIGHT", 0x0413},
                                         {"CB_GETITEMHEIGHT", 0x0414},
                                         {"CB_SETEXTENDEDUI", 0x0415},
                                         {"CB_GETEXTENDEDUI", 0x0416},
                                         {"CB_GETDROPPEDSTATE", 0x0417},
                                         {"CB_FINDSTRINGEXACT", 0x0418},
                                         {nullptr, 0}};

// Close to the list box codes but not equal: 3 is CBN_SETFOCUS here and LBN_SELCANCEL there, and
// the code for lack of space is -1 instead of -2.
const TMessageName comboBoxNotifications[] = {
    {"CBN_ERRSPACE", -1}, {"CBN_SELCHANGE", 1},  {"CBN_DBLCLK", 2},        {"CBN_SETFOCUS", 3},
    {"CBN_KILLFOCUS", 4}, {"CBN_EDITCHANGE", 5}, {"CBN_EDITUPDATE", 6},    {"CBN_DROPDOWN", 7},
    {"CBN_CLOSEUP", 8},   {"CBN_SELENDOK", 9},   {"CBN_SELENDCANCEL", 10}, {nullptr, 0}};

// Searches in table order and returns the first match, or null for an unknown code. The names are
// string literals, so the result stays valid.
const char* FindMessageName(const TMessageName* table, int code) {
    for (; table->name; ++table)
        if (table->code == code) return table->name;
    return nullptr;
}

// The names start with a blank, so they can be appended one after the other without a separator.
struct TBitName {
    unsigned bit;
    const char* name;
};

const TBitName commErrors[] = {{0x0010, " CE_BREAK"},    {0x0800, " CE_DNS"},   {0x0008, " CE_FRAME"},
                               {0x0400, " CE_IOE"},      {0x8000, " CE_MODE"},  {0x1000, " CE_OOP"},
                               {0x0002, " CE_OVERRUN"},  {0x0200, " CE_PTO"},   {0x0001, " CE_RXOVER"},
                               {0x0004, " CE_RXPARITY"}, {0x0100, " CE_TXFULL"}};

const TBitName commEvents[] = {
    {0x0040, " BREAK"}, {0x0008, " CTS"},  {0x0010, " DSR"},    {0x0080, " ERR"},    {0x0200, " PERR"},
    {0x0100, " RING"},  {0x0020, " RLSD"}, {0x0001, " RXCHAR"}, {0x0002, " RXFLAG"}, {0x0004, " TXEMPTY"}};

// The array size is deduced from the argument, so these tables need no end entry. The buffer must
// already hold a terminated string, and size is that of the whole buffer, not of the room left.
template <size_t N> void BitNames(char* buf, size_t size, const TBitName (&names)[N], unsigned word) {
    for (const TBitName& b : names)
        if (word & b.bit) szcat(buf, b.name, unsigned(size));
}

} // namespace

// Error 0x0009 gives "LogCommError(0009) CE_FRAME CE_RXOVER": the names come in table order, not
// in bit order. A bit without a name shows only in the hexadecimal number.
void TLogWrite::LogCommError(int error) {
    char buf[300];
    // Cut to 16 bits, so a negative value prints as four digits: -1 becomes FFFF.
    std::snprintf(buf, sizeof buf, "LogCommError(%04X)", unsigned(error) & 0xFFFF);
    BitNames(buf, sizeof buf, commErrors, unsigned(error));
    PutLine(*normalLevel, buf);
}

// Works like LogCommError with the event names: mask 0x0009 gives "LogCommMask(0009) CTS RXCHAR".
void TLogWrite::LogCommMask(unsigned short mask) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "LogCommMask(%04X)", unsigned(mask));
    BitNames(buf, sizeof buf, commEvents, mask);
    PutLine(*normalLevel, buf);
}

void TLogWrite::LogDCB(tagDCB& dcb) {
    // An array and not a pointer, because sizeof below has to give the length of the text. The
    // conversions and the argument list must be changed together, as they are matched by position
    // alone.
    static const char format[] =
        "LogDCB()\r\nId %d\r\nBaudRate %d (%04x)\r\nByteSize %d\r\nParity %d\r\nStopBits %d\r\n"
        "RlsTimeout %d\r\nCtsTimeout %d\r\nDsrTimeout %d\r\nfBinary %d\r\nfRtsDisable %d\r\nfParity %d\r\n"
        "fOutxCtsFlow %d\r\nfOutxDsrFlow %d\r\nfDummy %d\r\nfDtrDisable %d\r\nfOutX %d\r\nfInX %d\r\n"
        "fPeChar %d\r\nfNull %d\r\nfChEvt %d\r\nfDtrflow %d\r\nfRtsflow %d\r\nfDummy2 %d\r\nXonChar %d\r\n"
        "XoffChar %d\r\nXonLim %d\r\nXoffLim %d\r\nPeChar %d\r\nEofChar %d\r\nEvtChar %d\r\nTxDelay %d\r\n"
        "--- %d %d ---\r\n";
    char buf[1000];
    // Fields that no port setting of ours carries are written as 0, as they always were.
    std::snprintf(buf, sizeof buf, format, 0, int(dcb.BaudRate), unsigned(dcb.BaudRate), int(dcb.ByteSize),
                  int(dcb.Parity), int(dcb.StopBits), 0, 0, 0, int(dcb.fBinary), 0, int(dcb.fParity),
                  int(dcb.fOutxCtsFlow), int(dcb.fOutxDsrFlow), 0, 0, int(dcb.fOutX), int(dcb.fInX), 0,
                  int(dcb.fNull), 0, 0, 0, int(dcb.fDummy2), int(dcb.XonChar), int(dcb.XoffChar),
                  int(dcb.XonLim), int(dcb.XoffLim), 0, int(dcb.EofChar), int(dcb.EvtChar), 0, 777,
                  int(sizeof format - 1));
    // PutLines keeps the line ends between the fields; PutLine would show them escaped in one long
    // line.
    PutLines(*normalLevel, buf);
}

// Message 0x0111 with wParam 5, lParam 0 and the text Main starts with "Main: 0x0111 WM_COMMAND"
// and ends with "p1=5(0x5) p2=0(0x0)". The padded names keep the parameters in one column; an
// unknown message is still logged, with its number.
void TLogWrite::LogWM(int msg, unsigned int wParam, long lParam, const char* text) {
    const char* name = FindMessageName(windowMessages, msg);
    Printf(*normalLevel, "%s: 0x%04x %s, p1=%u(0x%X) p2=%lu(0x%lX)", text ? text : "", unsigned(msg),
           name ? name : "not found", wParam, wParam, static_cast<unsigned long>(lParam),
           static_cast<unsigned long>(lParam));
}

// A known code is logged by name alone, without its number. An unknown one shows the number in
// hexadecimal: for an edit control, 0x0423 gives "message 423 not found".
static void LogCode(TLogWrite& log, const TMessageName* table, int code, const char* text) {
    const char* name = FindMessageName(table, code);
    if (name)
        log.Printf(*log.normalLevel, "%s %s", text ? text : "", name);
    else
        log.Printf(*log.normalLevel, "%s: message %x not found", text ? text : "", unsigned(code));
}

// This and the next five methods differ only in the table they search, so calling the wrong one
// gives a plausible but wrong name rather than an error.
void TLogWrite::LogEM(int code, const char* text) {
    LogCode(*this, editMessages, code, text);
}
void TLogWrite::LogEN(int code, const char* text) {
    LogCode(*this, editNotifications, code, text);
}
void TLogWrite::LogLB(int code, const char* text) {
    LogCode(*this, listBoxMessages, code, text);
}
void TLogWrite::LogLBN(int code, const char* text) {
    LogCode(*this, listBoxNotifications, code, text);
}
void TLogWrite::LogCB(int code, const char* text) {
    LogCode(*this, comboBoxMessages, code, text);
}
void TLogWrite::LogCBN(int code, const char* text) {
    LogCode(*this, comboBoxNotifications, code, text);
}

// The number of entries of each table, for the tests.
int LogMessageTableSize(int which) {
    // The position in this list is the number a caller passes: 0 is the window messages and 6 the
    // combo box notifications. A new table belongs at the end, and the bound of 7 below has to
    // grow with it.
    const TMessageName* tables[] = {windowMessages,       editMessages,         editNotifications,
                                    listBoxMessages,      listBoxNotifications, comboBoxMessages,
                                    comboBoxNotifications};
    if (which < 0 || which >= 7) return 0;
    // Counts up to the null name, which is left out: table 2, the edit notifications, gives 8.
    int n = 0;
    for (const TMessageName* t = tables[which]; t->name; ++t)
        ++n;
    return n;
}
