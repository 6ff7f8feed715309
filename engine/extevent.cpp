// External events. Every step of one event runs under the event's lock, so that a notification
// arriving while a step runs (a port closed at once, a program that could not start) finds the
// state that step has set.
#include "engine/extevent.h"

#include "engine/mailevent.h"
#include "engine/trace.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cstring>
#include <strings.h>

namespace {

const char* const kStateNames[] = {"ProgramNone", "ProgramClosingLine", "ProgramActive",
                                   "ProgramOpeningLine"};

} // namespace

void TExternalEvent2::TimerNotifyTimeout(TTimerClient*) {
    Event.ExternalEvent2Timeout();
}

// ---- TExternalEvent

TExternalEvent::TExternalEvent(TExternalEvents& list, const char* tag)
    : TEvent(list, tag), List(list), Callback(list.GetCallback()), Starter(list.GetLog()) {
    Options = {};
}

TExternalEvent::~TExternalEvent() {
    if (State != ProgramNone) SetProgramState(ProgramNone);
    Starter.StopWaiting();
}

const char* TExternalEvent::GetStateString(TProgramState state) {
    return state >= ProgramNone && state <= ProgramOpeningLine ? kStateNames[state] : "?";
}

void TExternalEvent::SetProgramState(TProgramState state) {
    if (GetInoutSwitches().VeskExternal.enabled)
        log.Printf(GetInoutSwitches().VeskExternal, "External: %s -> %s",
                   GetStateString(TProgramState(State)), GetStateString(state));
    if (state == ProgramNone && LineLocked) {
        Callback.ExtUnlockLine(LockedLine);
        LineLocked = 0;
    }
    State = state;
    Reopen.GetTimer().DisableTimeout();
}

void TExternalEvent::ReadEventOptions() {
    Options = {};
    List.GetProfile().GetData(Options, GetTag());
}

int TExternalEvent::EditEventOptions() {
    TExternalEventProfile& p = List.GetProfile();
    const TExternalEvents::TEventDialog& dialog = List.GetEventDialog();
    // The event's own tag is the one kept: a copy has none yet, and must not take its source's record.
    szcopy(Options.Tag, GetTag(), sizeof Options.Tag);
    int ok = EditEventRecord(
        List, p, TExternalEventProfile::ExternalEvent(), TExternalEventProfile::ExternalEvent(), Options.Tag,
        sizeof Options.Tag, [&] { return dialog ? dialog(Options) : 0; }, [&] { p.WriteData(Options); });
    if (!ok) return 0;
    SetEventTag(Options.Tag);
    return 1;
}

void TExternalEvent::NoteCompleteEvent(int stopping) {
    if (stopping == 1 || Options.ShutdownOnTimeout) DoCloseProgram();
}

void TExternalEvent::DoStartExternalEvent() {
    TLockBoolLock lock(GetUpdateLock());
    if (State != ProgramNone) return;
    LineClosed = 0;
    if (Options.Close1)
        DoStartProgram();
    else
        DoCloseLine();
}

void TExternalEvent::DoCloseLine() {
    TLockBoolLock lock(GetUpdateLock());
    LineLocked = 1;
    szcopy(LockedLine, Options.Line, sizeof LockedLine);
    Callback.ExtLockLine(LockedLine);
    if (Callback.IsPortOpen(LockedLine)) {
        // Waiting first: a close that reports at once finds the state already set.
        SetProgramState(ProgramClosingLine);
        if (Callback.ExtCloseLine(LockedLine) && State == ProgramClosingLine) {
            LineClosed = 1;
            DoStartProgram();
        }
    } else if (Options.Close3) {
        log.Printf(TLangTrans("External event '%s' couldn't start: Line must be open"), GetTag());
        DoReopenLine();
    } else {
        DoStartProgram();
    }
}

void TExternalEvent::DoStartProgram() {
    TLockBoolLock lock(GetUpdateLock());
    SetProgramState(ProgramActive);
    const char* label = Options.Name[0] ? Options.Name : GetTag();
    if (!Starter.Execute(Options.Program, Options.RunMinimized ? SW_SHOWMINNOACTIVE : SW_SHOW, label, this))
        DoProgramClosed();
}

void TExternalEvent::DoCloseProgram() {
    TLockBoolLock lock(GetUpdateLock());
    if (State == ProgramActive) Starter.PostCloseMessage();
}

void TExternalEvent::DoProgramClosed() {
    TLockBoolLock lock(GetUpdateLock());
    if (State == ProgramActive) DoReopenLine();
}

void TExternalEvent::DoReopenLine() {
    TLockBoolLock lock(GetUpdateLock());
    if (LineLocked) {
        Callback.ExtUnlockLine(LockedLine);
        LineLocked = 0;
    }
    if (Options.Reopen3 || (Options.Reopen2 && LineClosed)) {
        SetProgramState(ProgramOpeningLine);
        Reopen.GetTimer().SetTimeoutSec(Options.ReopenPause > 0 ? unsigned(Options.ReopenPause) : 1);
    } else {
        DoExternalCompleted();
    }
}

void TExternalEvent::ExternalEvent2Timeout() {
    TLockBoolLock lock(GetUpdateLock());
    if (State != ProgramOpeningLine) return;
    Reopen.GetTimer().DisableTimeout();
    const char* line = Options.Line[0] ? Options.Line : LockedLine;
    Callback.ExtOpenLine(line);
    if (State == ProgramOpeningLine) DoExternalCompleted();
}

void TExternalEvent::DoExternalCompleted() {
    TLockBoolLock lock(GetUpdateLock());
    SetProgramState(ProgramNone);
    DoEventCompleted();
}

void TExternalEvent::NoteLineOpened() {
    if (State == ProgramOpeningLine) DoExternalCompleted();
}

void TExternalEvent::NoteLineClosed() {
    if (State != ProgramClosingLine) return;
    LineClosed = 1;
    DoStartProgram();
}

// ---- TExternalEvents

TExternalEvents::TExternalEvents(TZazFrameWindow& frame, TExternalEventsCallback& callback,
                                 TExternalEventProfile& profile)
    : TEventList(frame, 1, nullptr), Callback(callback), Profile(profile) {}

TExternalEvents::~TExternalEvents() {
    StopEvents(0);
}

void TExternalEvents::GetEventTags(TStringList& tags) {
    Profile.GetTagList(TExternalEventProfile::ExternalEvent(), tags);
}

TEvent* TExternalEvents::NewEvent(const char* tag) {
    return new TExternalEvent(*this, tag);
}

void TExternalEvents::DeleteEvent(const char* tag) {
    TLockProfile lock(Profile);
    char section[80];
    snprintf(section, sizeof section, "%s%s", TExternalEventProfile::ExternalEvent(), tag);
    Profile.WriteString(TExternalEventProfile::ExternalEvent(), tag, nullptr);
    Profile.WriteString(section, nullptr, nullptr);
}

TExternalEvent* TExternalEvents::FindEvent(const char* line) {
    for (int i = 0; i < GetEventsN(); ++i) {
        TExternalEvent* e = dynamic_cast<TExternalEvent*>(GetEvent(i));
        if (e && line && strcasecmp(e->GetOptions().Line, line) == 0) return e;
    }
    return nullptr;
}

int TExternalEvents::ForLine(const char* line, void (TExternalEvent::*note)()) {
    int n = 0;
    for (int i = 0; i < GetEventsN(); ++i) {
        TExternalEvent* e = dynamic_cast<TExternalEvent*>(GetEvent(i));
        if (!e || !line || strcasecmp(e->GetOptions().Line, line) != 0) continue;
        (e->*note)();
        ++n;
    }
    return n;
}

int TExternalEvents::NoteLineActive(const char* line) {
    return ForLine(line, &TExternalEvent::NoteLineActive);
}

int TExternalEvents::NoteLineInactive(const char* line) {
    return ForLine(line, &TExternalEvent::NoteLineInactive);
}

int TExternalEvents::NoteLineOpened(const char* line) {
    return ForLine(line, &TExternalEvent::NoteLineOpened);
}

int TExternalEvents::NoteLineClosed(const char* line) {
    return ForLine(line, &TExternalEvent::NoteLineClosed);
}
