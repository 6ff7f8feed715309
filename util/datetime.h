// Dates and times: local Unix seconds, calendar fields, packed DOS date and time, the FidoNet message
// date text, elapsed-time and time-out counters, short column texts and the UTC <-> local conversion of
// file times.
#pragma once
#include <cstdint>
#include <ctime>

class TStringCat;
class TLogWrite;

// The packed DOS form: the date word first, the time word second.
struct TPackedDosTime {
    uint16_t date = 0; // bits 9-15 year - 1980, 5-8 month, 0-4 day
    uint16_t time = 0; // bits 11-15 hour, 5-10 minute, 0-4 second / 2
};

extern const char* const ZazMonthNames[12];   // "Jan" .. "Dec"
extern const char* const ZazWeekdayNames[7];  // "Sun" .. "Sat"
extern const unsigned ZazDaysBeforeMonth[13]; // common year, 0 .. 365

class TZazDate {
public:
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t weekday = 0; // 0 = Sunday
    uint16_t yday = 0;    // 0 = January 1 (set only by SetUnixTime)

    void SetDate(unsigned y, unsigned m, unsigned d);
    void CheckDate();
    void SetCurrentDate();
    unsigned long GetUnixDay() const;
    static int IsLeapYear(unsigned y);
    static unsigned GetDaysBetweenYears(unsigned a, unsigned b);
    char* GetDateString(char* buf) const; // "%04u.%02u.%02u", buf of at least 11 bytes
    const char* GetWeekdayStr3() const;
};

class TZazHour {
public:
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;

    void SetHour(unsigned long seconds);
    void SetHour(unsigned h, unsigned m, unsigned s);
    void CheckHour();
    void SetCurrentHour();
    unsigned long GetHourSecond() const;
    char* GetHourString(char* buf) const; // "%02u:%02u:%02u", buf of at least 9 bytes
};

class TZazTime : public TZazDate, public TZazHour {
public:
    // Length of the FidoNet message date text, without terminator.
    static constexpr unsigned FidoDateLength = 19;

    void SetCurrentTime();
    void SetTime(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s);
    void CheckTime();
    void SetUnixTime(unsigned long t);
    unsigned long GetUnixTime() const;
    void SetPackedDosTime(const TPackedDosTime& p);
    void SetPackedDosTime(unsigned long p); // date word in the low half
    // Years the packed DOS date holds.
    static constexpr unsigned PackedFirstYear = 1980;
    static constexpr unsigned PackedLastYear = 2107;
    enum class TPackedClamp { None, Early, Late };
    // Moves a date outside the packed range to its nearest end (1980-01-01 00:00:00 or
    // 2107-12-31 23:59:58); a year of 0 (unset) stays.
    [[nodiscard]] TPackedClamp ClampToPacked();
    // A date outside the packed range is stored clamped, with a trace line on the given log.
    void GetPackedDosTime(TPackedDosTime& p, TLogWrite* trace = nullptr) const;
    unsigned long GetPackedDosTime() const;
    static unsigned long UnixToTime0001(unsigned long t);
    static unsigned long Time0001ToUnix(unsigned long minutes);

    // Parses "dd Mon yy  hh:mm:ss". A text shorter than 19 characters or with a non-digit where a digit
    // belongs is refused: returns 0 and leaves the fields unchanged. A blank as the day's first digit is
    // read as 0 (" 5 Mar 98" is written by some mailers).
    int SetFidoMessageTime(const char* text);
    char* GetFidoMessageTime(char* buf) const;          // buf of at least 20 bytes
    char* GetTimeString(char* buf, int withTime) const; // buf of at least 20 bytes
    // Texts for the user: "yyyy.mm.dd" and "yyyy.mm.dd hh:mm:ss"; the numbers are not used.
    void GetUserDateString(TStringCat& out, int) const;
    void GetUserTimeString(TStringCat& out, int, int) const;

    // "Now" in local Unix seconds: the machine's local clock, seconds since 1970-01-01 00:00 local.
    static unsigned long GetCurrentUnixTime();
    // Tests fix "now" with this; 0 goes back to the real clock.
    static void SetClockOverride(unsigned long (*source)());
};

// Elapsed time and a time-out in whole seconds of the local clock.
class TUnixTime {
public:
    uint32_t start = 0;
    uint32_t timeout = 0;
    uint16_t disarmed = 1;

    TUnixTime() { Reset(); }
    unsigned long Reset();
    unsigned long GetElapsed() const;
    void SetTimeoutAt(unsigned long at);
    void SetTimeoutIn(unsigned long n);
    unsigned long GetRemaining() const;
    int Timeup() const;
    char* GetTimeString(char* buf, int remaining) const; // buf of at least 16 bytes
};

// Short date or time-of-day texts for list columns.
class TTimeString {
public:
    enum TFormat { Date = 1, Time = 2 };
    char text[10] = {};

    TTimeString(TFormat f, unsigned long t) { SetTimeString(f, t); }
    const char* SetTimeString(TFormat f, unsigned long t);
    const char* GetString() const { return text; }
};

// The run-time's time zone and the conversion of file times. Files carry UTC times; the system counts
// local seconds. Each conversion uses the offset in force at that moment (daylight saving included), not
// today's offset, so a file written in summer keeps its time in winter.
class XTimeZoneInfo {
public:
    long offset = 0; // seconds, positive west of UTC (standard time)

    XTimeZoneInfo();
    long GetTimeZone() const { return offset; }

    static unsigned long UtcToLocal(time_t utc);
    static time_t LocalToUtc(unsigned long local);
};
