// Timed events: the state machine, its timer, the row and its commands, and the state file line.
//
// Every transition holds the list's activation lock asking for notification, so a command that
// passes through several states ends in one activation step of the list. Two choices go beyond
// the bare state table: an event completed while its occurrence is still open looks for its next
// occurrence from the end of the one it completed (it would otherwise find the same open window
// again and start at once), and a saved "Completed" is applied only to the occurrence it was saved
// for, so one left over from an earlier window never suppresses the current one.
#include "app/events.h"

#include "app/eventlist.h"
#include "util/datetime.h"
#include "util/eventtime.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kStateTexts[8] = {"---",    "Stopped",    "Pending",   "Time started",
                                    "Active", "Time ended", "Suspended", "Completed"};

void CopyCut(char* to, unsigned size, const char* from) {
    size_t n = from ? strnlen(from, size - 1) : 0;
    if (n) memcpy(to, from, n);
    to[n] = 0;
}

uint32_t Now() {
    return uint32_t(TZazTime::GetCurrentUnixTime());
}

} // namespace

TEvent::TEvent(TEventList& list, const char* tag)
    : TLogOwner(list.GetLog()), list(list), timer(static_cast<TTimerCallback&>(*this), 1.0f) {
    if (tag) SetEventTag(tag);
}

TEvent::~TEvent() = default;

void TEvent::SetEventTag(const char* newTag) {
    CopyCut(tag, sizeof tag, newTag);
    optionsChanged = true;
}

const char* TEvent::GetStateString(TState s) {
    int n = int(s);
    return n >= 0 && n < int(sizeof kStateTexts / sizeof *kStateTexts) ? kStateTexts[n] : "???";
}

void TEvent::SetState(TState newState) {
    TLockBoolLock lock(list.GetActivateLock(), 1);
    state = newState;
    UpdateListBoxItem();
    switch (state) {
    case Pending:
        timer.SetTimeoutAt(start);
        break;
    case Completed:
        timer.SetTimeoutAt(stop);
        break;
    case TimeStarted:
    case Active:
    case Suspended:
        if (!forced) {
            timer.SetTimeoutAt(stop);
            break;
        }
        [[fallthrough]];
    default:
        timer.DisableTimeout();
        break;
    }
}

void TEvent::LogTransition(const char* format) {
    TLangTrans text(format);
    TLangTrans type(list.EventTypeName());
    log.Printf(text.GetString(), type.GetString(), tag);
}

// ---- transitions

void TEvent::DoRescanEvent() {
    RescanFrom(NoTime);
}

void TEvent::RescanFrom(uint32_t notBefore) {
    TLockBoolLock lock(list.GetActivateLock(), 1);
    ReadEventOptions();
    optionsChanged = false;
    if (!IsEventEnabled()) {
        CopyCut(timeText, sizeof timeText, TLangTrans("---"));
        SetState(Disabled);
        return;
    }
    uint32_t now = Now();
    TFindEventTime find(log);
    if (!find.GetStartStop(GetEventTime(), notBefore > now ? notBefore : now)) {
        CopyCut(timeText, sizeof timeText, TLangTrans("No time given"));
        SetState(Stopped);
        return;
    }
    start = find.Start;
    stop = find.Stop;
    TZazTime from, to;
    from.SetUnixTime(start);
    to.SetUnixTime(stop);
    char first[20], second[20];
    snprintf(first, sizeof first, "%s %02d:%02d", from.GetWeekdayStr3(), from.hour, from.minute);
    if (to.weekday == from.weekday)
        snprintf(second, sizeof second, "%02d:%02d", to.hour, to.minute);
    else
        snprintf(second, sizeof second, "%s %02d:%02d", to.GetWeekdayStr3(), to.hour, to.minute);
    snprintf(timeText, sizeof timeText, "%s - %s", first, second);
    SetState(Pending);
}

void TEvent::DoStartEvent(int force) {
    if (!CeStart()) return;
    TLockBoolLock lock(list.GetActivateLock(), 1);
    // The flag is in force before the first started state arms its timer: a forced start never
    // gets a stop time, in an exclusive list either.
    forced = force != 0;
    SetState(TimeStarted);
    if (!list.IsExclusive()) CmActivate();
}

void TEvent::CmActivate() {
    if (!CeActivate()) return;
    TLockBoolLock lock(list.GetActivateLock(), 1);
    list.SuspendActiveEvents();
    TState previous = state;
    SetState(Active);
    LogTransition(previous == Suspended ? "%s %s resumed" : "%s %s started");
    NoteActivateEvent();
}

int TEvent::CeSuspend() const {
    return (state == Active || state == TimeEnded) && list.IsExclusive();
}

void TEvent::CmSuspend() {
    if (!CeSuspend()) return;
    TLockBoolLock lock(list.GetActivateLock(), 1);
    SetState(Suspended);
    LogTransition("%s %s suspended");
}

void TEvent::CmComplete() {
    switch (state) {
    case Active:
    case TimeEnded: {
        TLockBoolLock lock(list.GetActivateLock(), 1);
        SetState(TimeEnded);
        NoteCompleteEvent(0);
        break;
    }
    case TimeStarted:
    case Suspended:
    case Completed:
        DoEventCompleted();
        break;
    default:
        break;
    }
}

void TEvent::DoEventCompleted() {
    TLockBoolLock lock(list.GetActivateLock(), 1);
    if (optionsChanged) {
        ReadEventOptions();
        optionsChanged = false;
    }
    if (state == Stopped) return;
    int wasEnded = state == TimeEnded;
    // Only a window that has begun is the one completed; a forced run before it leaves it to come.
    uint32_t notBefore = start != NoTime && start <= Now() ? stop : NoTime;
    SetState(Completed);
    LogTransition("%s %s completed");
    if (wasEnded) RescanFrom(notBefore);
}

void TEvent::CmStop() {
    if (!CeStop()) return;
    TLockBoolLock lock(list.GetActivateLock(), 1);
    NoteCompleteEvent(1);
    if (state == Active || state == TimeEnded) LogTransition("%s %s stopped");
    SetState(Stopped);
}

void TEvent::CmRescan() {
    if (state == Active || state == TimeEnded) return;
    DoRescanEvent();
}

void TEvent::TimerNotifyTimeout(TTimerClient*) {
    switch (state) {
    case Pending:
        if (stop != NoTime && Now() >= stop)
            DoRescanEvent(); // the whole window was missed
        else
            CmStart();
        break;
    case Completed:
        DoRescanEvent();
        break;
    default:
        CmComplete();
        break;
    }
}

long TEvent::TimeUntilStart() const {
    if (start == NoTime) return 999;
    uint32_t now = Now();
    return start > now ? long((start - now) / 60) : 0;
}

// ---- the state file

int TEvent::StoreEvent() {
    if (!IsStarted()) return 0;
    char value[100];
    snprintf(value, sizeof value, "state %d start %lu stop %lu", int(state), (unsigned long)start,
             (unsigned long)stop);
    return list.GetStateFile().WriteString(list.EventTypeName(), tag, value);
}

int TEvent::LoadEvent() {
    if (!IsEventEnabled()) return 0;
    char value[100];
    if (!list.GetStateFile().GetString(list.EventTypeName(), tag, value, sizeof value)) return 0;
    int saved = 0;
    unsigned long savedStart = 0, savedStop = 0;
    if (sscanf(value, "state %d start %lu stop %lu", &saved, &savedStart, &savedStop) != 3) return 0;
    if (saved == int(Pending)) {
        SetState(Pending);
        return 1;
    }
    // Completed counts only for the occurrence it was saved in.
    if (saved == int(Completed) && state == Pending && savedStart == start) {
        SetState(Completed);
        return 1;
    }
    return 0;
}

// ---- the row

void TEvent::GetListBoxItemString(TStringCat& text) {
    TLangTrans stateText(GetStateString(state));
    text.Printf("%s%s%s\t%s\t%s", IsEventEnabled() ? "* " : "", tag, optionsChanged ? "#" : "",
                stateText.GetString(), timeText);
}

void TEvent::CmSelectedItemCommand(unsigned id) {
    switch (id) {
    case CmEventRescan:
        CmRescan();
        break;
    case CmEventStart:
        CmStart();
        break;
    case CmEventForce:
        CmForce();
        break;
    case CmEventActivate:
        CmActivate();
        break;
    case CmEventSuspend:
        CmSuspend();
        break;
    case CmEventComplete:
        CmComplete();
        break;
    case CmEventStop:
        CmStop();
        break;
    default:
        break;
    }
}

int TEvent::CeSelectedItemCommand(unsigned id, TCommandEnabler& ce) {
    int on;
    switch (id) {
    case CmEventRescan:
    case CmEventStart:
    case CmEventForce:
        on = CeStart();
        break;
    case CmEventActivate:
        on = CeActivate();
        break;
    case CmEventSuspend:
        on = CeSuspend();
        break;
    case CmEventComplete:
        on = CeComplete();
        break;
    case CmEventStop:
        on = CeStop();
        break;
    default:
        return 0;
    }
    ce.Enable(on != 0);
    return 1;
}

int TEvent::ZazEvKeyDown(unsigned key, unsigned flags) {
    switch (key) {
    case 'R':
        CmRescan();
        return 1;
    case 'S':
        CmStart();
        return 1;
    case 'F':
        CmForce();
        return 1;
    case 'A':
        CmActivate();
        return 1;
    case 'U':
        CmSuspend();
        return 1;
    case 'O':
        CmComplete();
        return 1;
    case 'P':
        CmStop();
        return 1;
    default:
        return TSmartListBoxItem::ZazEvKeyDown(key, flags);
    }
}

void TEvent::ViewListBoxItem() {
    if (!EditEventOptions()) return;
    list.RescanListBox();
    list.SelectListBoxItem(this);
    CmRescan();
}

int TEvent::AskDeleteItem() {
    TLangTrans format("Delete event %s?");
    char question[200];
    snprintf(question, sizeof question, format.GetString(), tag);
    return ConfirmDeleteItem(question);
}

void TEvent::DeletingListBoxItem() {
    TLockBoolLock lock(list.GetActivateLock(), 1);
    CmStop();
    // The row is about to go: an event that was only waiting must not wake up or be the next one.
    if (state != Stopped) SetState(Stopped);
    list.DeleteEvent(tag);
}
