// Timed events: a named record of the configuration that becomes due at the times of its event-time
// text, runs, and ends by time or when its work is done. Each event is a row of its list, keeps its
// own state machine, wakes itself with a timer at its next start or stop, logs its transitions and
// saves its state across a restart. The derived class supplies the options and the work.
#pragma once
#include "app/listwin.h"
#include "util/log.h"
#include "util/timer.h"

#include <cstdint>

class TEventList;

class TEvent : public TLogOwner, public TSmartListBoxItem, public TTimerCallback {
public:
    // The numbers are those of the state file.
    enum class TState : int16_t {
        Disabled = 0,
        Stopped = 1,
        Pending = 2,
        TimeStarted = 3,
        Active = 4,
        TimeEnded = 5,
        Suspended = 6,
        Completed = 7,
    };
    using enum TState;
    enum : unsigned {
        CmEventRescan = 330,
        CmEventStart = 331,
        CmEventForce = 332,
        CmEventActivate = 333,
        CmEventSuspend = 334,
        CmEventComplete = 335,
        CmEventStop = 336,
    };
    static constexpr unsigned TagSize = 20;
    static constexpr unsigned TimeTextSize = 50;
    // "Not set" for the start and stop moments.
    static constexpr uint32_t NoTime = 0;

    TEvent(TEventList& list, const char* tag);
    ~TEvent() override;

    // What every derived event supplies.
    virtual void ReadEventOptions() = 0;
    virtual int EditEventOptions() = 0;
    virtual int IsEventEnabled() = 0;
    virtual int IsEventMailOnly() = 0;
    virtual const char* GetEventTime() = 0;
    virtual int GetEventLevel() = 0;
    virtual void NoteActivateEvent() = 0;
    // 0: asked to complete, now "Time ended"; 1: being stopped.
    virtual void NoteCompleteEvent(int stopping) = 0;

    void SetEventTag(const char* tag);
    static const char* GetStateString(TState state);
    void SetState(TState state);

    void CmRescan();
    void CmStart() { DoStartEvent(0); }
    void CmForce() { DoStartEvent(1); }
    void CmActivate();
    void CmSuspend();
    void CmComplete();
    void CmStop();
    // Not while a window of it runs; a completed event may start again.
    int CeStart() const {
        return state == Disabled || state == Stopped || state == Pending || state == Completed;
    }
    int CeActivate() const { return state != Active && state != TimeEnded; }
    int CeSuspend() const;
    int CeComplete() const { return IsStarted(); }
    int CeStop() const { return IsStarted(); }

    void DoRescanEvent();
    void DoStartEvent(int force);
    void DoEventCompleted();

    // Whole minutes until the start; 0 once it has passed, 999 without a start time.
    long TimeUntilStart() const;
    // One line of the state file for a started event; 1 when written.
    int StoreEvent();
    // 1 when a stored state was applied.
    int LoadEvent();

    void TimerNotifyNow() override {}
    void TimerNotifyTimeout(TTimerClient* client) override;

    const char* GetListBoxItemKey() override { return tag; }
    void GetListBoxItemString(TStringCat& text) override;
    void CmSelectedItemCommand(unsigned id) override;
    int CeSelectedItemCommand(unsigned id, TCommandEnabler& ce) override;
    int ZazEvKeyDown(unsigned key, unsigned flags) override;
    void ViewListBoxItem() override;
    int AskDeleteItem() override;
    void DeletingListBoxItem() override;

    TState GetState() const { return state; }
    int IsStarted() const {
        return state == TimeStarted || state == Active || state == TimeEnded || state == Suspended ||
               state == Completed;
    }
    int IsForced() const { return forced; }
    int IsOptionsChanged() const { return optionsChanged; }
    const char* GetTag() const { return tag; }
    uint32_t GetStartTime() const { return start; }
    uint32_t GetStopTime() const { return stop; }
    const char* GetTimeText() const { return timeText; }
    TEventList& GetEventList() const { return list; }
    TTimerClient& GetTimer() { return timer; }

private:
    // The next occurrence that ends after `notBefore` (or after now, when that is later).
    void RescanFrom(uint32_t notBefore);
    void LogTransition(const char* format);

    TEventList& list;
    TState state = Disabled;
    bool optionsChanged = false;
    bool forced = false;
    char tag[TagSize] = {};
    uint32_t start = NoTime;
    uint32_t stop = NoTime;
    char timeText[TimeTextSize] = {};
    TTimerClient timer;
};
