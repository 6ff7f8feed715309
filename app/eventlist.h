// The list window of one kind of event and the owner of those events: it builds them from the
// configuration, starts and stops them as a set, keeps their states in "event.x" across a restart,
// tells which event is active and which comes next, and runs one activation step after every batch
// of state changes. The derived list supplies the kind's name, its tags and how events are made.
#pragma once
#include "app/events.h"
#include "app/listwin.h"
#include "util/inifile.h"
#include "util/items.h"
#include "util/log.h"

class TStringList;

class TEventList : public TLogOwner, public TZazMDIListBox {
public:
    static constexpr unsigned IconId = 121;
    static constexpr unsigned MenuId = 71;          // non-exclusive lists
    static constexpr unsigned ExclusiveMenuId = 72; // exclusive lists
    static constexpr const char* StateFileName = "event.x";

    // Runs the activation step once its outermost holder lets go.
    class TLockActivate : public TBoolLock {
    public:
        explicit TLockActivate(TEventList& list) : list(list) {}
        void NotifyFlagCleared() override;

    private:
        TEventList& list;
    };

    TEventList(TZazFrameWindow& frame, int exclusive, TZazTabItemOwner* tabOwner);
    // Destroys the events without stopping them: by now the derived list is gone, so one that wants
    // its events told calls StopEvents in its own destructor.
    ~TEventList() override;

    // What the derived list supplies.
    virtual const char* EventTypeName() = 0;
    virtual void GetEventTags(TStringList& tags) = 0;
    virtual TEvent* NewEvent(const char* tag) = 0;
    virtual void DeleteEvent(const char* tag) = 0;

    void StartEvents(int restore);
    void StopEvents(int store);
    void StoreEvents();
    void LoadEvents();

    TEvent* FindEvent(const char* tag);
    int StartEvent(const char* tag);
    int GetEventsN();
    TEvent* GetEvent(int i);

    void ActivateStartedEvents();
    void SuspendActiveEvents();
    TEvent* FindActiveEvent();
    TEvent* FindNextEvent(int mailOnly);
    TEvent* FindEventToActivate();
    int IsEventActive(int mailOnly);
    long TimeUntilNextEvent(int mailOnly);

    void NoteSetupWindow() override;
    void NoteCleanupWindow() override {}
    void AddListBoxItem() override;
    void CopyListBoxItem(TSmartListBoxItem* item) override;

    int IsExclusive() const { return exclusive; }
    TLockActivate& GetActivateLock() { return activateLock; }
    TSmartProfile& GetStateFile() { return stateFile; }
    TEvent* GetActiveEvent() const { return activeEvent; }
    TEvent* GetNextEvent() const { return nextEvent; }
    TEvent* GetNextMailEvent() const { return nextMailEvent; }
    // How many activation steps ran (each refreshes the frame once).
    unsigned long GetActivationSteps() const { return activationSteps; }

private:
    // Edits a new event and keeps it as a row when accepted, else destroys it.
    void EditAndAdd(TEvent* event);
    // Destroys every row; their events go with them.
    void DestroyEvents();

    TSmartProfile stateFile;
    bool exclusive;
    TLockActivate activateLock{*this};
    TEvent* activeEvent = nullptr;
    TEvent* nextEvent = nullptr;
    TEvent* nextMailEvent = nullptr;
    unsigned long activationSteps = 0;
};
