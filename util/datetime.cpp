// Dates and times: conversions between local Unix seconds, calendar fields, DOS and FidoNet forms.
#include "util/datetime.h"

#include "util/log.h"
#include "util/strings.h"

#include <cstdio>
#include <cstring>

const char* const ZazMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const ZazWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Entry m - 1 belongs to month m. The table knows no leap day, so its users add that day
// themselves.
const unsigned ZazDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

namespace {

// Null means the real clock. The current time is read through GetCurrentUnixTime, so setting this
// moves the date classes and TUnixTime together.
unsigned long (*clockOverride)() = nullptr;

// A month usable as a table index (fields may hold anything a file gave them).
unsigned MonthIndex(unsigned m) {
    return m < 1 ? 0 : (m > 12 ? 11 : m - 1);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// One reading of the clock as calendar fields.
TZazTime Now() {
    TZazTime now;
    now.SetUnixTime(TZazTime::GetCurrentUnixTime());
    return now;
}

} // namespace

// ---- TZazDate

void TZazDate::SetDate(unsigned y, unsigned m, unsigned d) {
    // The values are cut to 16 bits before CheckDate sees them. weekday and yday are not
    // recomputed and keep what they held.
    year = uint16_t(y);
    month = uint16_t(m);
    day = uint16_t(d);
    CheckDate();
}

// Moves month and day to the nearest limit, without looking at the length of the month or at the
// year. 31 February therefore stays, and GetUnixDay counts it on into March: 2001-02-31 gives the
// same day number as 2001-03-03.
void TZazDate::CheckDate() {
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    if (day == 0) day = 1;
    if (day > 31) day = 31;
}

void TZazDate::SetCurrentDate() {
    TZazTime now = Now();
    year = now.year;
    month = now.month;
    day = now.day;
    weekday = now.weekday;
}

unsigned long TZazDate::GetUnixDay() const {
    int64_t a = int64_t(year) - 1970;
    // (a + 1) / 4 counts the leap days of the years before this one, so 1973 (a = 3) is the first
    // to get one. The leap day of the year itself is added below, after February. 1972-03-01 gives
    // 730 + 0 + 59 + 0 + 1 = 790.
    int64_t days = a * 365 + (a + 1) / 4 + ZazDaysBeforeMonth[MonthIndex(month)] + int64_t(day) - 1;
    if (IsLeapYear(year) && month > 2) ++days;
    // Cut to 32 bits so that the result is the same whether unsigned long has 32 or 64 bits.
    return uint32_t(days);
}

int TZazDate::IsLeapYear(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The result is the number of years divisible by 4 from a up to but not including b, not a number
// of days. For 1970 and 1980 it is 495 - 493 = 2, for 1972 and 1976.
unsigned TZazDate::GetDaysBetweenYears(unsigned a, unsigned b) {
    if (b <= a) return 0;
    // Multiples of 4 in [a, b).
    auto below = [](unsigned n) { return n == 0 ? 0u : (n - 1) / 4 + 1; }; // multiples in [0, n)
    return below(b) - below(a);
}

char* TZazDate::GetDateString(char* buf) const {
    // The remainders hold each field to its width, so odd values still fit the 11 bytes.
    std::snprintf(buf, 11, "%04u.%02u.%02u", unsigned(year) % 10000, unsigned(month) % 100,
                  unsigned(day) % 100);
    return buf;
}

const char* TZazDate::GetWeekdayStr3() const {
    return weekday > 6 ? "???" : ZazWeekdayNames[weekday];
}

// ---- TZazHour

void TZazHour::SetHour(unsigned long n) {
    second = uint16_t(n % 60);
    minute = uint16_t((n / 60) % 60);
    unsigned long h = n / 3600;
    // Limited before the cast, because 65537 hours would otherwise wrap to 1 and pass as a valid
    // hour. CheckHour then turns anything above 23 into 0, so this is a time of day and not a
    // duration.
    hour = h > 0xFFFF ? 0xFFFF : uint16_t(h);
    CheckHour();
}

void TZazHour::SetHour(unsigned h, unsigned m, unsigned s) {
    hour = uint16_t(h);
    minute = uint16_t(m);
    second = uint16_t(s);
    CheckHour();
}

// Unlike CheckDate, a field out of range goes to 0 and not to the nearest limit: 23:75:10 becomes
// 23:00:10.
void TZazHour::CheckHour() {
    if (hour > 23) hour = 0;
    if (minute > 59) minute = 0;
    if (second > 59) second = 0;
}

void TZazHour::SetCurrentHour() {
    TZazTime now = Now();
    hour = now.hour;
    minute = now.minute;
    second = now.second;
}

unsigned long TZazHour::GetHourSecond() const {
    return static_cast<unsigned long>(hour) * 3600 + static_cast<unsigned long>(minute) * 60 + second;
}

char* TZazHour::GetHourString(char* buf) const {
    std::snprintf(buf, 9, "%02u:%02u:%02u", unsigned(hour) % 100, unsigned(minute) % 100,
                  unsigned(second) % 100);
    return buf;
}

// ---- TZazTime

void TZazTime::SetCurrentTime() {
    // One reading of the clock for both halves, so midnight cannot fall between them.
    TZazTime now = Now();
    year = now.year;
    month = now.month;
    day = now.day;
    weekday = now.weekday;
    hour = now.hour;
    minute = now.minute;
    second = now.second;
}

void TZazTime::SetTime(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    SetDate(y, mo, d);
    SetHour(h, mi, s);
}

// Stricter than CheckDate and with other replacements: month 13 becomes 1 here but 12 there, and a
// year outside 1970-2050 becomes 1990. The time of day is not touched.
void TZazTime::CheckTime() {
    if (year < 1970 || year > 2050) year = 1990;
    if (month == 0 || month > 12) month = 1;
    if (day == 0 || day > 31) day = 1;
}

void TZazTime::SetUnixTime(unsigned long t) {
    // Only the low 32 bits count, also where unsigned long is wider.
    t = uint32_t(t);
    second = uint16_t(t % 60);
    minute = uint16_t((t / 60) % 60);
    hour = uint16_t((t / 3600) % 24);
    unsigned long d = t / 86400;
    // Day 0, 1970-01-01, was a Thursday, which is 4 when Sunday is 0.
    weekday = uint16_t((d + 4) % 7);
    // Dividing by 365 ignores leap days and can land a year too high; the loop steps back. Day
    // 1460 gives 4, but year 4 starts at day 1461, so y becomes 3 and the date is 1973-12-31. The
    // leap day term must match the one in GetUnixDay.
    unsigned long y = d / 365;
    while (y * 365 + (y + 1) / 4 > d)
        --y;
    unsigned long doy = d - (y * 365 + (y + 1) / 4);
    yday = uint16_t(doy);
    year = uint16_t(1970 + y);
    // Every fourth year is a leap year here: right from 1901 to 2099, which covers 32-bit seconds.
    bool leapYear = year % 4 == 0;
    // The extra day applies only from day 59 on, which is 29 February in a leap year. Applied
    // earlier, it would keep 1 February (day 31) in January.
    unsigned leap = (leapYear && doy >= 59) ? 1 : 0;
    unsigned m = 1;
    while (m < 12 && doy >= ZazDaysBeforeMonth[m] + leap)
        ++m;
    month = uint16_t(m);
    // Day 59 of 1972 stays in month 2 and gives 59 - 31 + 1 = 29. Day 60 reaches month 3 and gives
    // 60 - 59 + 1 = 2, which the next line lowers to 1.
    unsigned long dd = doy - ZazDaysBeforeMonth[m - 1] + 1;
    if (leap && m > 2) --dd; // the leap day is taken back after February
    day = uint16_t(dd);
}

// The inverse of SetUnixTime: it uses the date and time fields but neither weekday nor yday, and
// no time zone.
unsigned long TZazTime::GetUnixTime() const {
    return uint32_t(GetUnixDay() * 86400u + GetHourSecond());
}

void TZazTime::SetPackedDosTime(const TPackedDosTime& p) {
    // Two zero words mean no date. They become a year of 0, which GetPackedDosTime turns back into
    // two zero words.
    if (p.date == 0 && p.time == 0) {
        year = month = day = weekday = yday = 0;
        hour = minute = second = 0;
        return;
    }
    // The fields are taken as the bits give them, without a check, so month can be 0 or 15 and
    // hour 31. The date word 10853 is 21 * 512 + 3 * 32 + 5, which is 2001-03-05. weekday and yday
    // keep their old values.
    year = uint16_t(1980 + (p.date >> 9));
    month = uint16_t((p.date >> 5) & 0x0F);
    day = uint16_t(p.date & 0x1F);
    hour = uint16_t(p.time >> 11);
    minute = uint16_t((p.time >> 5) & 0x3F);
    second = uint16_t((p.time & 0x1F) * 2);
}

void TZazTime::SetPackedDosTime(unsigned long p) {
    TPackedDosTime pk;
    pk.date = uint16_t(p & 0xFFFF);
    pk.time = uint16_t((p >> 16) & 0xFFFF);
    SetPackedDosTime(pk);
}

TZazTime::TPackedClamp TZazTime::ClampToPacked() {
    if (year == 0) return TPackedClamp::None; // unset: two zero words
    if (year < PackedFirstYear) {
        SetTime(PackedFirstYear, 1, 1, 0, 0, 0);
        return TPackedClamp::Early;
    }
    if (year > PackedLastYear) {
        // 58 and not 59, since the packed form counts seconds in steps of two.
        SetTime(PackedLastYear, 12, 31, 23, 59, 58);
        return TPackedClamp::Late;
    }
    return TPackedClamp::None;
}

void TZazTime::GetPackedDosTime(TPackedDosTime& p, TLogWrite* trace) const {
    if (year == 0) {
        p.date = p.time = 0;
        return;
    }
    // The seven year bits hold 1980 to 2107: a date outside is clamped, never wrapped.
    TZazTime t = *this;
    // The clamping works on the copy, so this object keeps its date and the trace line can show
    // both. Without a log the date is clamped silently, as in the overload below.
    if (t.ClampToPacked() != TPackedClamp::None && trace)
        trace->Printf(TDebugBasic().GetLogLevel(2),
                      "Date %04u-%02u-%02u %02u:%02u:%02u outside %u-%u: stored as %04u-%02u-%02u",
                      unsigned(year), unsigned(month), unsigned(day), unsigned(hour), unsigned(minute),
                      unsigned(second), PackedFirstYear, PackedLastYear, unsigned(t.year), unsigned(t.month),
                      unsigned(t.day));
    // The masks keep an odd month or day within its own bits, so that it cannot change the year.
    p.date = uint16_t(((unsigned(t.year) - PackedFirstYear) << 9) | ((t.month & 0x0F) << 5) | (t.day & 0x1F));
    // Halving drops an odd second: 59 is stored as 29 and read back as 58.
    p.time = uint16_t(((t.hour & 0x1F) << 11) | ((t.minute & 0x3F) << 5) | ((t.second / 2) & 0x1F));
}

unsigned long TZazTime::GetPackedDosTime() const {
    TPackedDosTime p;
    GetPackedDosTime(p);
    return static_cast<unsigned long>(p.date) | (static_cast<unsigned long>(p.time) << 16);
}

unsigned long TZazTime::UnixToTime0001(unsigned long t) {
    // The constant is the 62135683200 seconds of Time0001ToUnix divided by 60, so both directions
    // share one starting point and must change together. Seconds are lost: 125 comes back as 120.
    return uint32_t(uint32_t(t) / 60 + 1035594720u);
}

unsigned long TZazTime::Time0001ToUnix(unsigned long minutes) {
    // The product overflows 32 bits on purpose. Since the subtracted constant is reduced by the
    // same modulus, the difference is still right for times within the 32-bit range.
    return uint32_t(uint32_t(minutes) * 60u - 2006141056u); // 62135683200 modulo 2^32
}

int TZazTime::SetFidoMessageTime(const char* text) {
    if (!text) return 0;
    // Bounded: never look past the terminator of a short date.
    if (strnlen(text, FidoDateLength) < FidoDateLength) return 0;
    // Positions that must hold a digit; position 0 is tested apart because it may be blank. The
    // separators at 2, 6, 9, 10, 13 and 16 are not tested, and text after the 19th character is
    // ignored.
    static const int digitPos[] = {1, 7, 8, 11, 12, 14, 15, 17, 18};
    for (int p : digitPos)
        if (!IsDigit(text[p])) return 0;
    if (!IsDigit(text[0]) && text[0] != ' ') return 0;
    auto two = [text](int p) {
        return unsigned(text[p] == ' ' ? 0 : text[p] - '0') * 10 + (text[p + 1] - '0');
    };

    // A month name that matches no entry, in either case of letters, leaves January and does not
    // refuse the text.
    unsigned mon = 1;
    for (unsigned i = 0; i < 12; ++i) {
        const char* n = ZazMonthNames[i];
        bool same = true;
        for (int k = 0; k < 3; ++k) {
            char c = text[3 + k];
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            char e = n[k];
            if (e >= 'a' && e <= 'z') e = char(e - 'a' + 'A');
            if (c != e) same = false;
        }
        if (same) {
            mon = i + 1;
            break;
        }
    }
    // 80-99 are 1980-1999 and 00-79 2000-2079: every two-digit year then fits the packed DOS date.
    unsigned yy = two(7);
    unsigned y = yy >= 80 ? 1900 + yy : 2000 + yy;
    // SetTime also brings numbers out of range into line, so day 00 becomes 1 and hour 24 becomes
    // 0, and the call still returns 1.
    SetTime(y, mon, two(0), two(11), two(14), two(17));
    return 1;
}

char* TZazTime::GetFidoMessageTime(char* buf) const {
    // Keeps the table index valid for months that came unchecked from a packed date.
    unsigned m = month == 0 ? 1 : (month > 12 ? 12 : month);
    unsigned yy = year < 2000 ? unsigned(year) - 1900 : unsigned(year) - 2000;
    char tmp[64];
    int n = std::snprintf(tmp, sizeof tmp, "%02u %s %02u  %02u:%02u:%02u", unsigned(day),
                          ZazMonthNames[m - 1], yy, unsigned(hour), unsigned(minute), unsigned(second));
    // snprintf returns the length it wanted to write. Cutting it at 19 keeps the copy within the
    // caller's 20 bytes even when a field has more digits than its place.
    unsigned len = n < 0 ? 0 : (unsigned(n) > FidoDateLength ? FidoDateLength : unsigned(n));
    std::memcpy(buf, tmp, len);
    buf[len] = 0;
    return buf;
}

char* TZazTime::GetTimeString(char* buf, int withTime) const {
    char d[11], h[9];
    GetDateString(d);
    if (withTime) {
        GetHourString(h);
        std::snprintf(buf, 20, "%s %s", d, h);
    } else {
        std::snprintf(buf, 20, "%s", d);
    }
    return buf;
}

void TZazTime::GetUserDateString(TStringCat& out, int) const {
    out.Clear();
    out.Printf("%04u.%02u.%02u", unsigned(year), unsigned(month), unsigned(day));
}

void TZazTime::GetUserTimeString(TStringCat& out, int, int) const {
    out.Clear();
    out.Printf("%04u.%02u.%02u %02u:%02u:%02u", unsigned(year), unsigned(month), unsigned(day),
               unsigned(hour), unsigned(minute), unsigned(second));
}

// Since the result already counts local seconds, SetUnixTime turns it into local calendar fields
// without a further zone step. An override is returned as it is, so it must supply local seconds
// too.
unsigned long TZazTime::GetCurrentUnixTime() {
    if (clockOverride) return clockOverride();
    return XTimeZoneInfo::UtcToLocal(std::time(nullptr));
}

void TZazTime::SetClockOverride(unsigned long (*source)()) {
    clockOverride = source;
}

// ---- TUnixTime

unsigned long TUnixTime::Reset() {
    // Starts counting anew and switches any time-out off, but leaves the old value in timeout,
    // where disarmed keeps it from being used.
    start = uint32_t(TZazTime::GetCurrentUnixTime());
    disarmed = 1;
    return start;
}

unsigned long TUnixTime::GetElapsed() const {
    return uint32_t(TZazTime::GetCurrentUnixTime() - start);
}

void TUnixTime::SetTimeoutAt(unsigned long at) {
    // Must come first: Reset disarms, so the time-out is armed after it. Setting a time-out
    // therefore also restarts the elapsed time.
    Reset();
    timeout = uint32_t(at);
    disarmed = 0;
}

void TUnixTime::SetTimeoutIn(unsigned long n) {
    // Zero means no time-out. start is left alone here, so the elapsed time runs on.
    if (n == 0) {
        disarmed = 1;
        return;
    }
    SetTimeoutAt(TZazTime::GetCurrentUnixTime() + n);
}

unsigned long TUnixTime::GetRemaining() const {
    // Zero stands both for no time-out and for one that has passed; Timeup tells the two apart.
    if (disarmed) return 0;
    uint32_t now = uint32_t(TZazTime::GetCurrentUnixTime());
    return now >= timeout ? 0 : timeout - now;
}

int TUnixTime::Timeup() const {
    if (disarmed) return 0;
    // True from the very second of the time-out, and it stays true on later calls until the
    // time-out is set again or disarmed.
    return uint32_t(TZazTime::GetCurrentUnixTime()) >= timeout;
}

char* TUnixTime::GetTimeString(char* buf, int remaining) const {
    long v = long(uint32_t(remaining ? GetRemaining() : GetElapsed()));
    // Only the remaining time shows dashes at zero; an elapsed time of zero reads 00:00. 75
    // seconds read 01:15 and 3600 read 01:00:00.
    if (remaining && v == 0) {
        std::snprintf(buf, 16, "---");
        return buf;
    }
    if (v >= 3600)
        std::snprintf(buf, 16, "%02ld:%02ld:%02ld", v / 3600 % 1000, (v / 60) % 60, v % 60);
    else
        std::snprintf(buf, 16, "%02ld:%02ld", (v / 60) % 60, v % 60);
    return buf;
}

// ---- TTimeString

const char* TTimeString::SetTimeString(TFormat f, unsigned long t) {
    text[0] = 0;
    // A time of 0 counts as unset and leaves the text empty.
    if (t == 0) return text;
    TZazTime z;
    z.SetUnixTime(t);
    if (f == Date)
        std::snprintf(text, sizeof text, "%02d-%02d-%02d", z.month % 100, z.day % 100, z.year % 100);
    else if (f == Time)
        std::snprintf(text, sizeof text, "%02d:%02d", z.hour % 100, z.minute % 100);
    else
        std::snprintf(text, sizeof text, "???");
    return text;
}

// ---- XTimeZoneInfo

XTimeZoneInfo::XTimeZoneInfo() {
    // tzset must run first, as it fills ::timezone from the zone settings. The two conversions
    // below do not use offset.
    tzset();
    offset = ::timezone;
}

unsigned long XTimeZoneInfo::UtcToLocal(time_t utc) {
    struct tm tm {};
    if (!localtime_r(&utc, &tm)) return uint32_t(utc);
    // tm_gmtoff is positive east of UTC, the opposite sign of offset, and includes summer time for
    // that moment. If localtime_r fails, the UTC value passes through unchanged.
    return uint32_t(int64_t(utc) + tm.tm_gmtoff);
}

time_t XTimeZoneInfo::LocalToUtc(unsigned long local) {
    time_t l = time_t(uint32_t(local));
    struct tm tm {};
    // gmtime_r only splits the local seconds into fields, without a zone shift; mktime then reads
    // those fields as local time. At one hour east of UTC, 3600 becomes 01:00 and gives 0.
    if (!gmtime_r(&l, &tm)) return l;
    tm.tm_isdst = -1; // let the zone rules say whether that moment was summer time
    time_t utc = mktime(&tm);
    // mktime reports failure as -1, and the input is then returned unconverted. A local hour that
    // occurs twice when summer time ends stands for two moments, of which mktime picks one.
    return utc == time_t(-1) ? l : utc;
}
