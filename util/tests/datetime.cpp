// Tests of the date and time conversions.
#include "util/datetime.h"
#include "util/strings.h"

#include "tools/testkit/capturelog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Time as the tests see it. It is a global because the clock override is a plain function, which
// cannot carry a value of its own.
unsigned long fakeNow = 0;
unsigned long FakeClock() {
    return fakeNow;
}

// Puts the fake clock in place for one block and takes it away in the destructor, so a test that
// stops early does not leave it behind. Scopes must not be nested: the inner one would end the
// override for the outer one as well.
struct FakeClockScope {
    explicit FakeClockScope(unsigned long t) {
        fakeNow = t;
        TZazTime::SetClockOverride(FakeClock);
    }
    ~FakeClockScope() { TZazTime::SetClockOverride(nullptr); }
};

// Builds a time through SetTime, which limits its parts. A test that needs an impossible field
// assigns it afterwards.
TZazTime Make(unsigned y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
    TZazTime t;
    t.SetTime(y, mo, d, h, mi, s);
    return t;
}

} // namespace

TEST(DateTime, UnixSecondsToFieldsAndBack) {
    struct Case {
        unsigned long t;
        unsigned y, mo, d, h, mi, s, wd, yd;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4, 0},
        {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},
        {951868800, 2000, 3, 1, 0, 0, 0, 3, 60},
        {951696000, 2000, 2, 28, 0, 0, 0, 1, 58},
        {978307199, 2000, 12, 31, 23, 59, 59, 0, 365},
        {889106829, 1998, 3, 5, 14, 7, 9, 4, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        TZazTime z;
        z.SetUnixTime(c.t);
        EXPECT_EQ(z.year, c.y);
        EXPECT_EQ(z.month, c.mo);
        EXPECT_EQ(z.day, c.d);
        EXPECT_EQ(z.hour, c.h);
        EXPECT_EQ(z.minute, c.mi);
        EXPECT_EQ(z.second, c.s);
        EXPECT_EQ(z.weekday, c.wd);
        EXPECT_EQ(z.yday, c.yd);
        EXPECT_EQ(z.GetUnixTime(), c.t);
    }
    // Two years of 365 days, then 31 and 29 days, make 790. The leap day of 1972 is already
    // counted on 1 March.
    EXPECT_EQ(Make(1972, 3, 1).GetUnixDay(), 790u);
}

TEST(DateTime, EveryDayOfTwoCenturiesRoundTrips) {
    // 130 years of 365 days plus 32 leap days make 47482. The added 3661 seconds are 01:01:01, so
    // hour, minute and second take part in the round trip. The largest value stays below the limit
    // of 32 bits.
    for (unsigned long d = 0; d < 47482; ++d) { // 1970 .. 2099
        TZazTime z;
        z.SetUnixTime(d * 86400 + 3661);
        ASSERT_EQ(z.GetUnixTime(), d * 86400 + 3661) << d;
    }
}

TEST(DateTime, ChecksAndHelpers) {
    TZazHour h;
    // 50000 seconds are 13 hours (46800), 53 minutes (3180) and 20 seconds.
    h.SetHour(50000);
    char buf[32];
    EXPECT_STREQ(h.GetHourString(buf), "13:53:20");
    // A part out of range becomes 0 and does not carry into the next one, so 24:60:60 is midnight.
    h.SetHour(24, 60, 60);
    EXPECT_EQ(h.GetHourSecond(), 0u);

    TZazDate d;
    d.SetDate(1998, 0, 0);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);
    // SetDate moves a month or day to the nearest end of its range: 0 becomes 1, 13 becomes 12 and
    // 40 becomes 31.
    d.SetDate(1998, 13, 40);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 31);
    EXPECT_STREQ(d.GetDateString(buf), "1998.12.31");
    // The field is public and can hold anything, so the name lookup has to cope with a number past
    // Saturday.
    d.weekday = 7;
    EXPECT_STREQ(d.GetWeekdayStr3(), "???");
    d.weekday = 6;
    EXPECT_STREQ(d.GetWeekdayStr3(), "Sat");

    TZazTime t;
    t.year = 1960;
    t.month = 13;
    t.day = 0;
    // CheckTime does not move to the nearest limit as SetDate does: month 13 becomes 1, not 12,
    // and the year 1960 becomes 1990.
    t.CheckTime();
    EXPECT_EQ(t.year, 1990);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);

    EXPECT_TRUE(TZazDate::IsLeapYear(2000));
    EXPECT_FALSE(TZazDate::IsLeapYear(1900));
    EXPECT_TRUE(TZazDate::IsLeapYear(1996));
    EXPECT_EQ(TZazDate::GetDaysBetweenYears(1970, 1980), 2u); // 1972 and 1976
    // The first year counts and the last one does not: 1972 to 1973 includes the leap day of 1972,
    // while 1973 to 1976 has none. Years in reverse order give 0.
    EXPECT_EQ(TZazDate::GetDaysBetweenYears(1972, 1973), 1u);
    EXPECT_EQ(TZazDate::GetDaysBetweenYears(1973, 1976), 0u);
    EXPECT_EQ(TZazDate::GetDaysBetweenYears(1980, 1970), 0u);

    EXPECT_STREQ(Make(1998, 3, 5, 14, 7, 9).GetTimeString(buf, 1), "1998.03.05 14:07:09");
    EXPECT_STREQ(Make(1998, 3, 5, 14, 7, 9).GetTimeString(buf, 0), "1998.03.05");
    TStringCat cat(buf, sizeof buf);
    cat.Cat("old");
    Make(1998, 3, 5, 14, 7, 9).GetUserDateString(cat, 0);
    EXPECT_STREQ(cat.GetString(), "1998.03.05");
    Make(1998, 3, 5, 14, 7, 9).GetUserTimeString(cat, 0, 0);
    EXPECT_STREQ(cat.GetString(), "1998.03.05 14:07:09");
}

TEST(DateTime, PackedDosTime) {
    TZazTime t = Make(1998, 3, 5, 14, 7, 9);
    TPackedDosTime p;
    t.GetPackedDosTime(p);
    // The date packs as 18 years after 1980 << 9, month 3 << 5 and day 5, giving 0x2465. The time
    // is 14 << 11, 7 << 5 and 9 / 2 = 4, giving 0x70E4. The single value holds the time in its
    // upper half and the date in its lower half.
    EXPECT_EQ(p.date, 0x2465);
    EXPECT_EQ(p.time, 0x70E4);
    EXPECT_EQ(t.GetPackedDosTime(), 0x70E42465ul);

    TZazTime back;
    back.SetPackedDosTime(0x70E42465ul);
    EXPECT_EQ(back.year, 1998);
    EXPECT_EQ(back.month, 3);
    EXPECT_EQ(back.day, 5);
    EXPECT_EQ(back.hour, 14);
    EXPECT_EQ(back.minute, 7);
    // Seconds are stored in steps of two, so 9 comes back as 8.
    EXPECT_EQ(back.second, 8);

    // All zero bits stand for no time. They read as year 0, not 1980, and pack to zero again.
    back.SetPackedDosTime(TPackedDosTime{});
    EXPECT_EQ(back.year, 0);
    EXPECT_EQ(back.month, 0);
    EXPECT_EQ(back.GetPackedDosTime(), 0ul);
}

TEST(DateTime, PackedDosTimeHoldsOnlyItsRangeAndClampsTheRest) {
    // The year field has seven bits: 1980 to 2107. Outside it a date is clamped, never wrapped.
    struct Case {
        unsigned y, mo, d, h, mi, s;
        uint16_t date, time;
        bool clamped;
    } cases[] = {
        {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000, false},      {2107, 12, 31, 23, 59, 59, 0xFF9F, 0xBF7D, false},
        {2079, 12, 31, 23, 59, 58, 0xC79F, 0xBF7D, false}, {1979, 12, 31, 23, 59, 58, 0x0021, 0x0000, true},
        {1970, 1, 1, 0, 0, 0, 0x0021, 0x0000, true},       {2108, 1, 1, 0, 0, 0, 0xFF9F, 0xBF7D, true},
        {9999, 6, 7, 8, 9, 10, 0xFF9F, 0xBF7D, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        TCaptureLog trace;
        TZazTime t = Make(c.y, c.mo, c.d, c.h, c.mi, c.s);
        TPackedDosTime p;
        TLogLevel& level = const_cast<TLogLevel&>(TDebugBasic().GetLogLevel(2)); // trace on for the call
        const int16_t on = level.enabled;
        // The level is shared by the whole program, so the old setting is put back right after the
        // call. No check stands in between that could leave the test with the trace still on.
        level.enabled = 1;
        t.GetPackedDosTime(p, &trace);
        level.enabled = on;
        EXPECT_EQ(p.date, c.date);
        EXPECT_EQ(p.time, c.time);
        EXPECT_EQ(t.year, c.y); // the time itself is left as it was
        // This check is fatal because the message below reads the first line, which must exist.
        ASSERT_EQ(trace.lines.size(), c.clamped ? 1u : 0u);
        if (c.clamped) EXPECT_TRUE(trace.Has("outside 1980-2107")) << trace.lines[0];
        TZazTime back;
        back.SetPackedDosTime(p);
        EXPECT_GE(back.year, 1980);
        EXPECT_LE(back.year, 2107);
    }
    // Unset stays unset.
    TZazTime unset;
    // A year of 0 also lies before 1980, but a time with nothing set packs to zero and is not
    // clamped.
    EXPECT_EQ(unset.GetPackedDosTime(), 0ul);
}

TEST(DateTime, MinutesFromYearOne) {
    // From 1 January of year 1 to the start of 1970 there are 719163 days of 1440 minutes, which
    // is 1035594720.
    EXPECT_EQ(TZazTime::UnixToTime0001(0), 1035594720ul);
    EXPECT_EQ(TZazTime::Time0001ToUnix(1035594720ul), 0ul);
    // The count is in minutes, so only a time with no odd seconds comes back unchanged. 889106820
    // is 14:07:00.
    EXPECT_EQ(TZazTime::Time0001ToUnix(TZazTime::UnixToTime0001(889106820)), 889106820ul);
}

TEST(DateTime, FidoMessageDateWritten) {
    char buf[40];
    EXPECT_STREQ(Make(1998, 3, 5, 14, 7, 9).GetFidoMessageTime(buf), "05 Mar 98  14:07:09");
    EXPECT_STREQ(Make(2003, 12, 31, 23, 59, 59).GetFidoMessageTime(buf), "31 Dec 03  23:59:59");
    TZazTime t = Make(2001, 1, 2);
    // The month is assigned directly because SetTime would not let 0 through. It is written as
    // January.
    t.month = 0;
    EXPECT_STREQ(t.GetFidoMessageTime(buf), "02 Jan 01  00:00:00");
    t.year = 2100; // three-digit year: cut to 19 characters
    EXPECT_EQ(std::string(t.GetFidoMessageTime(buf)).size(), 19u);
}

TEST(DateTime, FidoMessageDateRead) {
    // An unknown month name reads as January and a day may begin with a blank. The numbers follow
    // the limits of SetTime, so day 0 becomes 1 and hour 25 becomes 0.
    struct Case {
        const char* text;
        unsigned y, mo, d, h, mi, s;
    } good[] = {
        {"05 mar 98  14:07:09", 1998, 3, 5, 14, 7, 9},
        {"01 Xyz 69  00:00:00", 2069, 1, 1, 0, 0, 0},
        {"31 DEC 70  23:59:59", 2070, 12, 31, 23, 59, 59},
        {" 5 Mar 98  14:07:09", 1998, 3, 5, 14, 7, 9},
        // Two-digit years 80-99 are 1980-1999, 00-79 2000-2079: the packed DOS date holds them all.
        {"31 Dec 79  23:59:58", 2079, 12, 31, 23, 59, 58},
        {"01 Jan 80  00:00:00", 1980, 1, 1, 0, 0, 0},
        {"01 Jan 00  00:00:00", 2000, 1, 1, 0, 0, 0},
        {"00 Feb 99  25:61:61", 1999, 2, 1, 0, 0, 0}, // limited like SetTime
        {"05 Mar 98  14:07:09 trailing", 1998, 3, 5, 14, 7, 9},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        TZazTime t;
        ASSERT_EQ(t.SetFidoMessageTime(c.text), 1);
        EXPECT_EQ(t.year, c.y);
        EXPECT_EQ(t.month, c.mo);
        EXPECT_EQ(t.day, c.d);
        EXPECT_EQ(t.hour, c.h);
        EXPECT_EQ(t.minute, c.mi);
        EXPECT_EQ(t.second, c.s);
    }

    // Short and damaged dates from packets are refused and leave the time alone.
    const char* bad[] = {"",
                         "05 Mar 98",
                         "05 Mar 98  14:07:0",
                         "05 Mar 9x  14:07:09",
                         "05 Mar 98  14:0?:09",
                         "x5 Mar 98  14:07:09",
                         "05 Mar 98  \xff\xfe:07:09"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Starting from a known time shows that a refused text has not changed the fields part of
        // the way. The third text is just one character short of the 19 needed.
        TZazTime t = Make(2010, 6, 7, 8, 9, 10);
        EXPECT_EQ(t.SetFidoMessageTime(text), 0);
        EXPECT_EQ(t.year, 2010);
        EXPECT_EQ(t.hour, 8);
    }
    TZazTime t;
    EXPECT_EQ(t.SetFidoMessageTime(nullptr), 0);

    // A 19-byte field without terminator: reading stops at its end.
    char field[19];
    // Copies the 19 characters without the terminator, so nothing in the array marks the end of
    // the text.
    std::memcpy(field, "05 Mar 98  14:07:09", 19);
    EXPECT_EQ(t.SetFidoMessageTime(field), 1);
    EXPECT_EQ(t.second, 9);
}

TEST(DateTime, ElapsedAndTimeouts) {
    FakeClockScope clock(1000000);
    char buf[32];
    // The object takes its starting moment from the clock, so it must be made after the fake clock
    // is in place.
    TUnixTime u;
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Below one hour the text leaves the hours
    // out.
    fakeNow += 3725;
    EXPECT_EQ(u.GetElapsed(), 3725ul);
    EXPECT_STREQ(u.GetTimeString(buf, 0), "01:02:05");
    u.Reset();
    fakeNow += 65;
    EXPECT_STREQ(u.GetTimeString(buf, 0), "01:05");
    // An argument of 1 asks for the time remaining, and dashes show that no timeout is set.
    EXPECT_STREQ(u.GetTimeString(buf, 1), "---");

    u.SetTimeoutIn(10);
    EXPECT_EQ(u.GetRemaining(), 10ul);
    EXPECT_EQ(u.Timeup(), 0);
    EXPECT_STREQ(u.GetTimeString(buf, 1), "00:10");
    // The timeout is up at its tenth second exactly, not one second later.
    fakeNow += 10;
    EXPECT_EQ(u.Timeup(), 1);
    EXPECT_EQ(u.GetRemaining(), 0ul);

    u.SetTimeoutIn(5);
    // A timeout of 0 cancels the earlier one, so even 100 seconds later nothing has run out.
    u.SetTimeoutIn(0);
    fakeNow += 100;
    EXPECT_EQ(u.Timeup(), 0);
    EXPECT_EQ(u.GetRemaining(), 0ul);
}

TEST(DateTime, ColumnTexts) {
    unsigned long t = Make(1998, 3, 5, 14, 7, 9).GetUnixTime();
    EXPECT_STREQ(TTimeString(TTimeString::Date, t).GetString(), "03-05-98");
    EXPECT_STREQ(TTimeString(TTimeString::Time, t).GetString(), "14:07");
    // The cast makes a format outside the named ones, which must give a marker text.
    EXPECT_STREQ(TTimeString(TTimeString::TFormat(7), t).GetString(), "???");
    // Time 0 stands for no date and gives an empty column, not a day in 1970.
    EXPECT_STREQ(TTimeString(TTimeString::Date, 0).GetString(), "");
}

TEST(DateTime, CurrentTimeFollowsTheClock) {
    FakeClockScope clock(889106829);
    TZazTime t;
    t.SetCurrentTime();
    EXPECT_EQ(t.year, 1998);
    EXPECT_EQ(t.day, 5);
    EXPECT_EQ(t.second, 9);
    // The weekday is worked out from the clock value as well; 5 March 1998 was a Thursday, which
    // is 4.
    EXPECT_EQ(t.weekday, 4);
}

// File times carry UTC; each converts with the offset of its own moment, so summer and winter files differ
// by the summer offset, and both come back unchanged.
TEST(DateTime, FileTimesUseTheOffsetOfTheirMoment) {
    const char* old = std::getenv("TZ");
    // The text is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    std::string saved = old ? old : "";
    // The rule sets one hour ahead of UTC in winter and two in summer, from the last Sunday of
    // March to the last Sunday of October. tzset makes the C library read it.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    time_t winter = 946728000; // 2000-01-01 12:00 UTC
    time_t summer = 962452800; // 2000-07-01 12:00 UTC
    EXPECT_EQ(XTimeZoneInfo::UtcToLocal(winter), static_cast<unsigned long>(winter + 3600));
    EXPECT_EQ(XTimeZoneInfo::UtcToLocal(summer), static_cast<unsigned long>(summer + 7200));
    EXPECT_EQ(XTimeZoneInfo::LocalToUtc(XTimeZoneInfo::UtcToLocal(winter)), winter);
    EXPECT_EQ(XTimeZoneInfo::LocalToUtc(XTimeZoneInfo::UtcToLocal(summer)), summer);
    TZazTime local;
    local.SetUnixTime(XTimeZoneInfo::UtcToLocal(summer));
    EXPECT_EQ(local.hour, 14);
    // The offset has the opposite sign to the hour that is added in winter.
    EXPECT_EQ(XTimeZoneInfo().GetTimeZone(), -3600);
    // The checks above are not fatal, so this restoring step is reached even when one fails. A
    // variable that did not exist is removed again, and the second tzset makes the old zone count
    // for later tests.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
