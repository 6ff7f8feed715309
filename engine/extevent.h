// External events: programs the server runs at the times of their extevent.ini records. An event
// bound to a line may first have the line's program close its port, lock the line so that nothing
// reopens it while the program runs, and reopen it after a pause once the program has ended.
// Programs are started without a shell and watched every 500 ms. The engine serves the line
// requests through TExternalEventsCallback and owns the list.
#pragma once
#include "app/eventlist.h"
#include "prof/extevent.h"
#include "util/startprog.h"
#include "util/timer.h"

#include <functional>

class TExternalEvents;

// What the events ask of the lines (the engine answers).
class TExternalEventsCallback {
public:
    virtual ~TExternalEventsCallback() = default;
    virtual int IsPortOpen(const char* tag) = 0;
    // Nonzero when there is nothing to wait for; 0 while the close is under way ("PortClosed" then
    // comes through NoteLineClosed).
    virtual int ExtCloseLine(const char* tag) = 0;
    virtual int ExtOpenLine(const char* tag) = 0;
    virtual int ExtLockLine(const char* tag) = 0;
    virtual int ExtUnlockLine(const char* tag) = 0;
};

class TExternalEvent;

// The reopen pause's timer.
class TExternalEvent2 : public TTimerCallback {
public:
    explicit TExternalEvent2(TExternalEvent& event) : Event(event), Timer(*this, 1.0f) {}
    void TimerNotifyNow() override {}
    void TimerNotifyTimeout(TTimerClient*) override;
    TTimerClient& GetTimer() { return Timer; }

private:
    TExternalEvent& Event;
    TTimerClient Timer;
};

class TExternalEvent : public TEvent, public XCreateProcessCallback {
public:
    enum TProgramState : int16_t {
        ProgramNone = 0,
        ProgramClosingLine = 1,
        ProgramActive = 2,
        ProgramOpeningLine = 3,
    };

    TExternalEvent(TExternalEvents& list, const char* tag);
    ~TExternalEvent() override;

    void ReadEventOptions() override;
    int EditEventOptions() override;
    int IsEventEnabled() override { return Options.Enabled; }
    int IsEventMailOnly() override { return 0; }
    const char* GetEventTime() override { return Options.Time; }
    int GetEventLevel() override { return 0; }
    void NoteActivateEvent() override { DoStartExternalEvent(); }
    void NoteCompleteEvent(int stopping) override;
    void NoteCreateProcessExit() override { DoProgramClosed(); }

    void SetProgramState(TProgramState state);
    static const char* GetStateString(TProgramState state);
    TProgramState GetProgramState() const { return TProgramState(State); }

    void DoStartExternalEvent();
    void DoCloseLine();
    void DoStartProgram();
    void DoCloseProgram();
    void DoProgramClosed();
    void DoReopenLine();
    void DoExternalCompleted();
    void ExternalEvent2Timeout();

    void NoteLineActive() {}
    void NoteLineInactive() {}
    void NoteLineOpened();
    void NoteLineClosed();

    const TExternalEventOptions& GetOptions() const { return Options; }
    int IsLineLocked() const { return LineLocked; }
    int IsLineClosed() const { return LineClosed; }
    XCreateProcess& GetStarter() { return Starter; }
    TTimerClient& GetReopenTimer() { return Reopen.GetTimer(); }

private:
    TExternalEvents& List;
    TExternalEventsCallback& Callback;
    TExternalEventOptions Options;
    int16_t State = ProgramNone;
    XCreateProcess Starter;
    int16_t LineLocked = 0;
    int16_t LineClosed = 0;
    char LockedLine[2] = {};
    TExternalEvent2 Reopen{*this};
};

class TExternalEvents : public TEventList {
public:
    static constexpr unsigned WindowId = 2107;
    // The external event dialog: edits the options in place; 1 on OK. Without one, editing cancels.
    using TEventDialog = std::function<int(TExternalEventOptions& options)>;

    TExternalEvents(TZazFrameWindow& frame, TExternalEventsCallback& callback,
                    TExternalEventProfile& profile);
    ~TExternalEvents() override;

    const char* EventTypeName() override { return "External event"; }
    void GetEventTags(TStringList& tags) override;
    TEvent* NewEvent(const char* tag) override;
    void DeleteEvent(const char* tag) override;
    const char* GetWindowTitle() override { return "External Events"; }
    int GetWindowId() override { return int(WindowId); }

    // The first event bound to the line (letter case ignored), or null.
    TExternalEvent* FindEvent(const char* line);
    using TEventList::FindEvent;
    // Each tells every event bound to the line, in list order; the number of events told.
    int NoteLineActive(const char* line);
    int NoteLineInactive(const char* line);
    int NoteLineOpened(const char* line);
    int NoteLineClosed(const char* line);

    TExternalEventsCallback& GetCallback() const { return Callback; }
    TExternalEventProfile& GetProfile() const { return Profile; }
    void SetEventDialog(TEventDialog dialog) { Dialog = std::move(dialog); }
    const TEventDialog& GetEventDialog() const { return Dialog; }

private:
    int ForLine(const char* line, void (TExternalEvent::*note)());

    TExternalEventsCallback& Callback;
    TExternalEventProfile& Profile;
    TEventDialog Dialog;
};
