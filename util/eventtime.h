// Hours and event times: a time of day in minutes with its text forms, lists of start times, one
// event-time entry (weekdays, start times, length, repeat) in its stored and display texts, and the
// search for the current or next occurrence of an event-time text.
#pragma once
#include "util/containers.h"
#include "util/log.h"

#include <cstdint>

class TStringCat;
class TStringParse;

// Minutes since midnight (0 to 1439; a length may reach 1440).
class THourOptions {
public:
    uint16_t Minutes = 0;

    THourOptions() = default;
    explicit THourOptions(unsigned minutes) : Minutes((uint16_t)minutes) {}

    // Reads "h:mm", "h mm", "hhmm" or "h". With limit 0 hours above 23 give 23:59; with a limit,
    // hours of the limit or more give exactly limit:00. Minutes above 59 count as 59.
    THourOptions& ParseHour(const char* text, unsigned int limit);
    // "%02d:%02d" with a nonzero flag, else "%d:%02d".
    char* GetHourLong(char* out, int twoDigits) const;
    // "%02d%02d".
    char* GetHourShort(char* out) const;

    unsigned GetHour() const { return Minutes / 60; }
    unsigned GetMinute() const { return Minutes % 60; }
    int Compare(const THourOptions& o) const {
        return Minutes < o.Minutes ? -1 : (Minutes > o.Minutes ? 1 : 0);
    }
    bool operator==(const THourOptions& o) const { return Minutes == o.Minutes; }
    bool operator<(const THourOptions& o) const { return Minutes < o.Minutes; }
};

class THourOptionsArray {
public:
    explicit THourOptionsArray(unsigned int room);

    // Appends the times of a text separated by blanks, tabs or commas; cuts the text in place.
    void ParseString(char* text);
    // Sorts, drops repeats and writes the times separated by blanks (short form "0800" or "08:00").
    // With append set the text goes after one blank; otherwise the builder is emptied first.
    void GetString(int shortForm, TStringCat& out, int append);

    int GetN() const { return Times.GetN(); }
    const THourOptions& Get(int i) const { return Times[i]; }
    int Add(const THourOptions& h) { return Times.Add(h); }
    void Flush() { Times.Flush(); }

private:
    TSmartSortedArray<THourOptions> Times;
};

// One event-time entry; also the transfer record of the event-time dialog.
struct TEventTimeOptions {
    int16_t Sunday;
    int16_t Monday;
    int16_t Tuesday;
    int16_t Wednesday;
    int16_t Thursday;
    int16_t Friday;
    int16_t Saturday;
    char StartHours[200]; // start times in short form, "0800 1700"
    int16_t Length;       // minutes
    int16_t Repeat;       // minutes, 0 for none

    void Clear();
    // Weekday 0 (Sunday) to 6 (Saturday).
    int IsDay(int weekday) const;
    void SetDay(int weekday, int on);

    // Reads one entry in either text form; 0 when the text holds nothing.
    int ParseString(char* text);
    // Reads the next entry of a stored text holding several entries, each beginning with "W".
    int ParseString(TStringParse& parse);
    // Display form into an emptied builder with a nonzero flag, else stored form appended.
    void GetString(int display, TStringCat& out) const;
    char* GetWeekdays(char* out) const;
};

// Finds the occurrence of an event-time text that is open now, or the next one.
class TFindEventTime : public TLogOwner {
public:
    uint32_t Start = 0;
    uint32_t Stop = 0;

    explicit TFindEventTime(TLogWrite& log) : TLogOwner(log) {}

    // 1 with Start and Stop set, or 0 (both 0) when the text has no occurrence.
    int GetStartStop(const char* text);
    // The same for a given "now" in local Unix seconds.
    int GetStartStop(const char* text, unsigned long now);
};
