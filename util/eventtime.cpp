// Hours, start-time lists, event-time entries and the occurrence search.
#include "util/eventtime.h"

#include "util/datetime.h"
#include "util/strings.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// A decimal number as atoi reads it (blanks, sign, digits up to the first non-digit), taken as
// unsigned; a value too big, or negative, saturates to UINT_MAX instead of wrapping, so it counts as
// "above every limit" just as a huge number does.
unsigned ParseCount(const char* text) {
    while (*text == ' ' || *text == '\t')
        text++;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    unsigned long long value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (unsigned)(*text - '0');
        if (value > UINT_MAX) return UINT_MAX;
    }
    if (negative && value != 0) return UINT_MAX;
    return (unsigned)value;
}

const char* const Separators = " \t,";

} // namespace

THourOptions& THourOptions::ParseHour(const char* text, unsigned int limit) {
    char work[30];
    szcopy(work, text, sizeof work);
    szstrip(work, 1);
    unsigned hours, minutes;
    char* split = strchr(work, ':');
    if (!split) split = strchr(work, ' ');
    if (split) {
        *split = 0;
        hours = ParseCount(work);
        minutes = ParseCount(split + 1);
    } else {
        minutes = strlen(work) < 3 ? 0 : ParseCount(work + 2);
        work[2] = 0; // work holds at least 3 bytes
        hours = ParseCount(work);
    }
    if (limit == 0 && hours > 23) {
        Minutes = 23 * 60 + 59;
    } else if (limit != 0 && hours >= limit) {
        Minutes = (uint16_t)(limit * 60);
    } else {
        Minutes = (uint16_t)(hours * 60 + (minutes > 59 ? 59 : minutes));
    }
    return *this;
}

char* THourOptions::GetHourLong(char* out, int twoDigits) const {
    sprintf(out, twoDigits ? "%02u:%02u" : "%u:%02u", GetHour(), GetMinute());
    return out;
}

char* THourOptions::GetHourShort(char* out) const {
    sprintf(out, "%02u%02u", GetHour(), GetMinute());
    return out;
}

// ---- lists of start times

THourOptionsArray::THourOptionsArray(unsigned int room) : Times(room, room) {}

void THourOptionsArray::ParseString(char* text) {
    if (!text) return;
    char* save = nullptr;
    for (char* piece = strtok_r(text, Separators, &save); piece; piece = strtok_r(nullptr, Separators, &save))
        Times.Add(THourOptions().ParseHour(piece, 0));
}

void THourOptionsArray::GetString(int shortForm, TStringCat& out, int append) {
    Times.Sort(1);
    if (!append) out.Clear();
    for (int i = 0; i < Times.GetN(); i++) {
        char text[16];
        shortForm ? Times[i].GetHourShort(text) : Times[i].GetHourLong(text, 1);
        const unsigned blank = (i > 0 || append) ? 1 : 0;
        if (blank + strlen(text) > out.GetRoom()) break; // a cut time would read as another time
        if (blank) out.CatChar(' ');
        out.Cat(text);
    }
}

// ---- one entry

void TEventTimeOptions::Clear() {
    memset(this, 0, sizeof *this);
}

int TEventTimeOptions::IsDay(int weekday) const {
    switch (weekday) {
    case 0:
        return Sunday;
    case 1:
        return Monday;
    case 2:
        return Tuesday;
    case 3:
        return Wednesday;
    case 4:
        return Thursday;
    case 5:
        return Friday;
    case 6:
        return Saturday;
    }
    return 0;
}

void TEventTimeOptions::SetDay(int weekday, int on) {
    int16_t v = on ? 1 : 0;
    switch (weekday) {
    case 0:
        Sunday = v;
        break;
    case 1:
        Monday = v;
        break;
    case 2:
        Tuesday = v;
        break;
    case 3:
        Wednesday = v;
        break;
    case 4:
        Thursday = v;
        break;
    case 5:
        Friday = v;
        break;
    case 6:
        Saturday = v;
        break;
    }
}

int TEventTimeOptions::ParseString(char* text) {
    Clear();
    if (!text) return 0;
    char* save = nullptr;
    char* piece = strtok_r(text, Separators, &save);
    if (!piece) return 0;
    for (const char* p = piece; *p; p++)
        if (*p >= '0' && *p <= '6') SetDay(*p - '0', 1);
    THourOptionsArray starts(20);
    while ((piece = strtok_r(nullptr, Separators, &save)) != nullptr) {
        if (*piece == '(' || *piece == 'L') {
            Length = (int16_t)THourOptions().ParseHour(piece + 1, 24).Minutes;
        } else if (*piece == '+') {
            Repeat = (int16_t)THourOptions().ParseHour(piece + 1, 12).Minutes;
        } else {
            starts.Add(THourOptions().ParseHour(*piece == 'T' ? piece + 1 : piece, 0));
        }
    }
    if (Length == 0) Length = 10;
    TStringCat hours(StartHours, sizeof StartHours);
    starts.GetString(1, hours, 0);
    return 1;
}

int TEventTimeOptions::ParseString(TStringParse& parse) {
    while (char* piece = parse.GetToken("W"))
        if (ParseString(piece)) return 1;
    return 0;
}

void TEventTimeOptions::GetString(int display, TStringCat& out) const {
    char days[8], text[16];
    GetWeekdays(days);
    if (display) {
        out.Clear();
        out.Cat(*days ? days : "---");
        out.Cat(" (");
        out.Cat(THourOptions(Length).GetHourLong(text, 1));
        out.CatChar(')');
    } else {
        if (out.GetLength() > 0) out.CatChar(' ');
        out.CatChar('W');
        out.Cat(*days ? days : "n");
        out.Cat(" L");
        out.Cat(THourOptions(Length).GetHourShort(text));
    }
    if (Repeat) {
        out.Cat(" +");
        out.Cat(THourOptions(Repeat).GetHourLong(text, 1));
    }
    if (display) {
        char hours[sizeof StartHours];
        szcopy(hours, StartHours, sizeof hours);
        THourOptionsArray starts(20);
        starts.ParseString(hours);
        starts.GetString(0, out, 1);
    } else if (*StartHours) {
        out.CatChar(' ');
        out.Cat(StartHours);
    }
}

char* TEventTimeOptions::GetWeekdays(char* out) const {
    char* p = out;
    for (int d = 0; d < 7; d++)
        if (IsDay(d)) *p++ = (char)('0' + d);
    *p = 0;
    return out;
}

// ---- the occurrence

int TFindEventTime::GetStartStop(const char* text) {
    return GetStartStop(text, TZazTime::GetCurrentUnixTime());
}

int TFindEventTime::GetStartStop(const char* text, unsigned long now) {
    Start = Stop = 0;
    if (!text) return 0;
    const long long day = 86400;
    const long long today = (long long)now / day;
    const long long tnow = (long long)now;
    bool found = false;
    long long bestStart = 0, bestStop = 0;

    TStringParse parse(text);
    TEventTimeOptions entry;
    while (entry.ParseString(parse)) {
        const long long length = entry.Length * 60LL;
        const long long repeat = entry.Repeat * 60LL;
        char hours[sizeof entry.StartHours];
        szcopy(hours, entry.StartHours, sizeof hours);
        THourOptionsArray starts(20);
        starts.ParseString(hours);
        for (int i = 0; i < starts.GetN(); i++) {
            // From yesterday (a window may run past midnight) to a week ahead.
            for (long long d = today - 1; d <= today + 7; d++) {
                if (!entry.IsDay((int)((d + 4) % 7))) continue; // 1970-01-01 was a Thursday
                long long start = d * day + starts.Get(i).Minutes * 60LL;
                long long stop = start + length;
                if (stop <= tnow) continue; // this window is over
                if (repeat > 0) {
                    // The repeat slot that holds now, or the first one when the window lies ahead;
                    // never a slot that ended already or lies before the configured start.
                    if (start < tnow) start += (tnow - start) / repeat * repeat;
                    if (start + repeat < stop) stop = start + repeat;
                }
                if (!found || start < bestStart) {
                    found = true;
                    bestStart = start;
                    bestStop = stop;
                }
                break; // later days of this start time lie further ahead
            }
        }
    }
    if (!found || bestStart < 0) return 0;
    Start = (uint32_t)bestStart;
    Stop = (uint32_t)bestStop;
    return 1;
}
