// Hours, start-time lists, event-time entries and the occurrence of an event-time text.
#include "util/eventtime.h"

#include "util/datetime.h"
#include "util/strings.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <string>

namespace {

// The shared segment this program maps (main address, levels) stays in a run directory of its own,
// away from other test programs running at the same time.
kaztest::TPrivateRunDirectory privateRunDirectory;

// Local seconds of a moment; 2026-12-21 is a Monday.
unsigned long At(unsigned day, unsigned hour, unsigned minute) {
    TZazTime t;
    t.SetTime(2026, 12, day, hour, minute, 0);
    return t.GetUnixTime();
}

unsigned Hour(const char* text, unsigned limit) {
    return THourOptions().ParseHour(text, limit).Minutes;
}

// An entry read from text and written back in stored (display 0) or display form.
std::string Written(const char* text, int display) {
    char work[300], out[300];
    szcopy(work, text, sizeof work);
    TEventTimeOptions e;
    if (!e.ParseString(work)) return "(none)";
    TStringCat cat(out, sizeof out);
    e.GetString(display, cat);
    return out;
}

std::string Stored(const char* text) {
    return Written(text, 0);
}

std::string Display(const char* text) {
    return Written(text, 1);
}

} // namespace

TEST(HourOptions, ParsesWithLimits) {
    struct {
        const char* text;
        unsigned limit;
        unsigned minutes;
    } cases[] = {
        {"8:00", 0, 480},
        {"0930", 0, 570},
        {"7", 0, 420},
        {" 17 30 ", 0, 1050},
        {"25:00", 0, 1439},
        {"25:00", 24, 1440},
        {"24:00", 24, 1440},
        {"13:00", 12, 720},
        {"1:75", 0, 119},
        {"", 0, 0},
        {"930", 0, 1439},
        {"00:15", 12, 15},
        // Numbers too large for any integer, or negative, count as above the limit; never wrap.
        {"4294967296:00", 0, 1439},
        {"99999999999999999999:00", 24, 1440},
        {"-1:00", 0, 1439},
        {"4294967305:00", 12, 720},
        {"1:4294967296", 0, 119},
    };
    for (auto& c : cases)
        EXPECT_EQ(Hour(c.text, c.limit), c.minutes) << c.text << " limit " << c.limit;
}

TEST(HourOptions, Prints) {
    char text[16];
    THourOptions h(545);
    EXPECT_STREQ(h.GetHourLong(text, 1), "09:05");
    EXPECT_STREQ(h.GetHourLong(text, 0), "9:05");
    EXPECT_STREQ(h.GetHourShort(text), "0905");
}

TEST(HourOptionsArray, SortsAndDropsRepeats) {
    char text[] = "17:00,08:00 8:00";
    char out[100];
    THourOptionsArray a(30);
    a.ParseString(text);
    EXPECT_EQ(a.GetN(), 3);
    TStringCat cat(out, sizeof out);
    cat.Cat("old");
    a.GetString(1, cat, 0);
    EXPECT_STREQ(out, "0800 1700");
    a.GetString(0, cat, 1);
    EXPECT_STREQ(out, "0800 1700 08:00 17:00");
}

TEST(EventTimeOptions, TextFormsReadBack) {
    struct {
        const char* text;
        const char* stored;
        const char* display;
    } cases[] = {
        {"12345 (01:00) 17:00 08:00", "W12345 L0100 0800 1700", "12345 (01:00) 08:00 17:00"},
        {"W12345 L0100 0800 1700", "W12345 L0100 0800 1700", "12345 (01:00) 08:00 17:00"},
        {"06 L0200 +00:30 T1000", "W06 L0200 +00:30 1000", "06 (02:00) +00:30 10:00"},
        {"1 0800", "W1 L0010 0800", "1 (00:10) 08:00"},     // no length: 10 minutes
        {"--- 0800", "Wn L0010 0800", "--- (00:10) 08:00"}, // no weekday digit: no day
        {"0 L9900 +1300", "W0 L2400 +12:00", "0 (24:00) +12:00"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Stored(c.text), c.stored) << c.text;
        EXPECT_EQ(Display(c.text), c.display) << c.text;
        EXPECT_EQ(Stored(Display(c.text).c_str()), c.stored) << c.text;
        EXPECT_EQ(Stored(Stored(c.text).c_str()), c.stored) << c.text;
    }
    EXPECT_EQ(Stored("   "), "(none)");

    // More start times than the field holds: only whole times are kept.
    std::string many = "1";
    for (int i = 0; i < 60; i++)
        many += " " + std::to_string(i / 4) + ":" + std::to_string(i % 4 * 15);
    char work[600];
    szcopy(work, many.c_str(), sizeof work);
    TEventTimeOptions e;
    ASSERT_EQ(e.ParseString(work), 1);
    std::string hours = e.StartHours;
    EXPECT_EQ(hours.size(), 199u);
    EXPECT_EQ(hours.substr(hours.size() - 5), " 0945");
}

TEST(EventTimeOptions, StoredTextHoldsSeveralEntries) {
    char out[300];
    TStringCat cat(out, sizeof out);
    TStringParse parse("W06 L0200 1000W12345 L0100 0800");
    TEventTimeOptions e;
    int n = 0;
    while (e.ParseString(parse)) {
        e.GetString(0, cat);
        n++;
    }
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(out, "W06 L0200 1000 W12345 L0100 0800");
    char days[8];
    EXPECT_STREQ(e.GetWeekdays(days), "12345");
}

TEST(FindEventTime, FindsOpenOrNextWindow) {
    struct {
        const char* text;
        unsigned long now;
        int found;
        unsigned long start, stop;
    } cases[] = {
        // Open now: found with its start in the past.
        {"W1 L0100 0800", At(21, 8, 30), 1, At(21, 8, 0), At(21, 9, 0)},
        // Over for today: next Monday.
        {"W1 L0100 0800", At(21, 9, 30), 1, At(28, 8, 0), At(28, 9, 0)},
        // A window that has just ended is not open any more.
        {"W1 L0100 0800", At(21, 9, 0), 1, At(28, 8, 0), At(28, 9, 0)},
        // A window from yesterday that runs past midnight.
        {"W0 L0800 2200", At(21, 3, 0), 1, At(20, 22, 0), At(21, 6, 0)},
        // Of two entries the one that starts first wins.
        {"W06 L0200 1000W12345 L0100 0800", At(21, 12, 0), 1, At(22, 8, 0), At(22, 9, 0)},
        {"W06 L0200 1000W12345 L0100 0800", At(26, 7, 0), 1, At(26, 10, 0), At(26, 12, 0)},
        {"W1 L0100 0800 1700", At(21, 10, 0), 1, At(21, 17, 0), At(21, 18, 0)},
        {"Wn L0100 0800", At(21, 7, 0), 0, 0, 0},
        {"W12345 L0100", At(21, 7, 0), 0, 0, 0},
        {"", At(21, 7, 0), 0, 0, 0},
    };
    TFindEventTime find(TLogWrite::GetNoLog());
    for (auto& c : cases) {
        EXPECT_EQ(find.GetStartStop(c.text, c.now), c.found) << c.text;
        EXPECT_EQ(find.Start, c.start) << c.text;
        EXPECT_EQ(find.Stop, c.stop) << c.text;
    }
}

TEST(FindEventTime, RepeatGivesTheSlotHoldingNow) {
    const char* text = "W1 L0100 +00:15 0800";
    struct {
        unsigned long now;
        unsigned long start, stop;
    } cases[] = {
        {At(21, 8, 20), At(21, 8, 15), At(21, 8, 30)},
        {At(21, 8, 30), At(21, 8, 30), At(21, 8, 45)}, // at a step the new slot begins
        {At(21, 8, 0), At(21, 8, 0), At(21, 8, 15)},
        // Before the window: the first slot, never one before the configured start.
        {At(21, 7, 0), At(21, 8, 0), At(21, 8, 15)},
        {At(21, 8, 59), At(21, 8, 45), At(21, 9, 0)},
        {At(21, 9, 0), At(28, 8, 0), At(28, 8, 15)},
    };
    TFindEventTime find(TLogWrite::GetNoLog());
    for (auto& c : cases) {
        ASSERT_EQ(find.GetStartStop(text, c.now), 1);
        EXPECT_EQ(find.Start, c.start) << c.now - At(21, 0, 0);
        EXPECT_EQ(find.Stop, c.stop) << c.now - At(21, 0, 0);
    }
    // A repeat longer than what is left of the window ends with the window.
    ASSERT_EQ(find.GetStartStop("W1 L0050 +00:20 0800", At(21, 8, 45)), 1);
    EXPECT_EQ(find.Start, At(21, 8, 40));
    EXPECT_EQ(find.Stop, At(21, 8, 50));
}
