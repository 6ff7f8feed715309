// The event list: building the events from the configuration, the state file, the activation step
// and its searches, and adding or duplicating an event from the list window.
#include "app/eventlist.h"

#include "app/frame.h"
#include "platform/win/application.h"
#include "platform/win/module.h"
#include "util/langtrans.h"
#include "util/stringtable.h"

namespace {

// An XPM image: 16 by 16 pixels, 3 colours, one character per pixel. The first string must agree
// with the number of colour lines and rows that follow; "." is transparent.
const char* const kEventsIcon[] = {
    "16 16 3 1",        "k c #000000",      "y c #FFFF80",      ". c None",         "................",
    "....kkkkkkkk....", "...kyyyyyyyyk...", "..kyyyykkyyyyk..", ".kyyyyykkyyyyyk.", ".kyyyyykkyyyyyk.",
    ".kyyyyykkyyyyyk.", ".kyyyyykkkkkyyk.", ".kyyyyykkkkkyyk.", ".kyyyyyyyyyyyyk.", ".kyyyyyyyyyyyyk.",
    "..kyyyyyyyyyyk..", "...kyyyyyyyyk...", "....kkkkkkkk....", "................", "................"};

TMenuRes EventMenu(bool exclusive) {
    std::vector<TMenuItemRes> items{{"&Rescan\tR", TEvent::CmEventRescan},
                                    {"&Start\tS", TEvent::CmEventStart},
                                    {"&Force start\tF", TEvent::CmEventForce}};
    // Only an exclusive list picks one active event among those started, so only its menu offers
    // these two commands.
    if (exclusive) {
        items.emplace_back("&Activate\tA", TEvent::CmEventActivate);
        items.emplace_back("S&uspend\tU", TEvent::CmEventSuspend);
    }
    items.emplace_back("C&omplete\tO", TEvent::CmEventComplete);
    items.emplace_back("Sto&p\tP", TEvent::CmEventStop);
    items.emplace_back();
    items.emplace_back("Add\tInsert", CM_ADDITEM);
    items.emplace_back("Duplicate\tShift + Insert", CM_COPYITEM);
    items.emplace_back("Delete\tDelete", CM_DELETEITEM);
    items.emplace_back("Edit\tSpace / Enter", CM_VIEWITEM);
    return TMenuRes{TMenuItemRes("&Events", std::move(items))};
}

// The list's icon and menus.
TModule& EventResources() {
    // Built on the first call, shared by every event list and never deleted, so a list may keep
    // the pointer for as long as it lives.
    static TModule* module = [] {
        auto* m = new TModule("kazapp-events");
        m->SetIcon(TEventList::IconId, kEventsIcon);
        m->SetMenu(TEventList::MenuId, EventMenu(false));
        m->SetMenu(TEventList::ExclusiveMenuId, EventMenu(true));
        return m;
    }();
    return *module;
}

// The status-bar texts of the event commands, kept with the program's other command texts.
void AddCommandTexts() {
    static const struct {
        unsigned id;
        const char* text;
    } texts[] = {
        {TEvent::CmEventRescan, "Read event options and wait for event start time"},
        {TEvent::CmEventStart, "Start event"},
        {TEvent::CmEventForce, "Start event and never stop"},
        {TEvent::CmEventComplete, "Complete event and restart when the event end time comes"},
        {TEvent::CmEventStop, "Stop event and never start again"},
    };
    TApplication* app = TApplication::GetApplicationObject();
    if (!app) return;
    // Each list's constructor comes here, so a text already registered is kept rather than
    // replaced.
    for (const auto& t : texts)
        if (!app->HasString(t.id)) app->SetString(t.id, t.text);
}

// Only the ASCII letters change, so comparing tags does not depend on the locale.
int AsciiUpper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

bool SameTag(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // Comparing before testing for the end makes a prefix unequal: for "AB" and "ABC" the
        // terminator meets "C". When the loop finds a terminator in a, b has ended too.
        if (AsciiUpper((unsigned char)*a) != AsciiUpper((unsigned char)*b)) return false;
        if (!*a) return true;
    }
}

} // namespace

void TEventList::TLockActivate::NotifyFlagCleared() {
    // One pass looks at all events afresh, so a single call makes up for however many steps were
    // held back by the lock.
    list.ActivateStartedEvents();
}

TEventList::TEventList(TZazFrameWindow& frame, int exclusive, TZazTabItemOwner* tabOwner)
    : TLogOwner(frame.GetLog()), TZazMDIListBox(frame, TResId(IconId), 3, tabOwner),
      stateFile(TLogWrite::GetNoLog(), frame.GetProfilePaths(), StateFileName), exclusive(exclusive != 0) {
    module = &EventResources();
    SetSortOrder(SortByKey);
    AddCommandTexts();
    // The loop relies on the command numbers running without gaps from CmEventRescan to
    // CmEventStop. The handlers capture id by value, since the loop variable is gone when they
    // run.
    for (unsigned id = TEvent::CmEventRescan; id <= TEvent::CmEventStop; ++id) {
        AddCommand(id, [this, id] { CmSelectedItemCommand(id); });
        AddCommandEnable(id, [this](TCommandEnabler& ce) { CeSelectedItemCommand(ce); });
    }
}

TEventList::~TEventList() {
    // The window closes while the events it shows still exist. DeleteCondemned comes last, to
    // clear items that DestroyEvents may have left waiting for deletion.
    CloseWindow();
    DestroyEvents();
    GetListBoxData().DeleteCondemned();
}

void TEventList::DestroyEvents() {
    TSmartListBoxData& data = GetListBoxData();
    // Timers are switched off before anything is destroyed, so no timeout can reach an event that
    // is gone. The three pointers refer to items of this list and would dangle if they were not
    // cleared.
    for (unsigned i = 0; i < data.GetListBoxItemCount(); ++i)
        static_cast<TEvent*>(data.GetListBoxItem(i))->GetTimer().DisableTimeout();
    activeEvent = nextEvent = nextMailEvent = nullptr;
    data.DestroyAllItems();
}

// ---- starting and stopping

void TEventList::StartEvents(int restore) {
    // The locks last until the return and are released in reverse order, so no rescan or
    // activation step works on a half-built list. LoadEvents also runs inside them.
    TLockBoolLock rescan(GetRescanLock(), 1);
    TLockBoolLock activate(activateLock, 1);
    TSmartViewDataLock still(GetListBoxData());
    // When restoring, the old events are dropped without being stopped, since their state comes
    // from the file. Otherwise they are stopped properly, and nothing is saved.
    if (restore)
        DestroyEvents();
    else
        StopEvents(0);
    TStringList tags(5000, 1000);
    GetEventTags(tags);
    tags.Sort();
    for (unsigned i = 0; i < tags.GetCount(); ++i) {
        TEvent* event = NewEvent(tags.GetString(i));
        if (!event) continue;
        // The event is brought up to date before it joins the list, which sorts by key.
        event->DoRescanEvent();
        GetListBoxData().AddListBoxItem(event);
    }
    if (restore) LoadEvents();
}

void TEventList::StopEvents(int store) {
    TLockBoolLock rescan(GetRescanLock(), 1);
    TLockBoolLock activate(activateLock);
    // The states must be written before CmStop changes them, or the file would record every event
    // as stopped.
    if (store) StoreEvents();
    for (int i = 0; i < GetEventsN(); ++i)
        GetEvent(i)->CmStop();
    DestroyEvents();
}

void TEventList::StoreEvents() {
    TLockProfile lock(stateFile);
    // A null key removes the whole section, so events that no longer exist leave no state behind.
    stateFile.WriteString(EventTypeName(), nullptr, nullptr);
    for (int i = 0; i < GetEventsN(); ++i)
        GetEvent(i)->StoreEvent();
}

void TEventList::LoadEvents() {
    TLockProfile lock(stateFile);
    // Events get their states back one at a time; an activation step in between would choose among
    // events that are only partly restored.
    TLockBoolLock rescan(GetRescanLock(), 1);
    TLockBoolLock activate(activateLock, 1);
    for (int i = 0; i < GetEventsN(); ++i)
        GetEvent(i)->LoadEvent();
    // A saved state is applied at most once.
    stateFile.WriteString(EventTypeName(), nullptr, nullptr);
}

// ---- lookups

TEvent* TEventList::FindEvent(const char* tag) {
    if (!tag) return nullptr;
    for (int i = 0; i < GetEventsN(); ++i)
        if (SameTag(GetEvent(i)->GetTag(), tag)) return GetEvent(i);
    return nullptr;
}

int TEventList::StartEvent(const char* tag) {
    TEvent* event = FindEvent(tag);
    if (!event) return 0;
    // The result tells only that an event with this tag exists, not that it really started.
    event->CmStart();
    return 1;
}

int TEventList::GetEventsN() {
    return int(GetListBoxData().GetListBoxItemCount());
}

TEvent* TEventList::GetEvent(int i) {
    // Tested before the conversion, because -1 would turn into a huge unsigned index.
    if (i < 0) return nullptr;
    return static_cast<TEvent*>(GetListBoxData().GetListBoxItem(unsigned(i)));
}

// ---- the activation step

void TEventList::ActivateStartedEvents() {
    // While the lock is held the request is only noted, and NotifyFlagCleared runs the step later.
    if (activateLock.IsLockedSetNotify()) return;
    ++activationSteps;
    if (exclusive)
        if (TEvent* best = FindEventToActivate()) best->CmActivate();
    // The order matters: CmActivate may change states, so the active event is looked up
    // afterwards, and FindNextEvent needs it in order to leave it out. The frame is told last,
    // when all three pointers are current.
    FindActiveEvent();
    FindNextEvent(0);
    FindNextEvent(1);
    GetFrame().NoteStateChange();
}

void TEventList::SuspendActiveEvents() {
    if (!exclusive) return;
    for (int i = 0; i < GetEventsN(); ++i)
        GetEvent(i)->CmSuspend();
}

TEvent* TEventList::FindActiveEvent() {
    activeEvent = nullptr;
    if (!exclusive) return nullptr;
    for (int i = 0; i < GetEventsN(); ++i) {
        TEvent* e = GetEvent(i);
        // An event past its end time still counts as active until it leaves the TimeEnded state.
        // The first match in list order is taken.
        if (e->GetState() == TEvent::Active || e->GetState() == TEvent::TimeEnded) {
            activeEvent = e;
            break;
        }
    }
    return activeEvent;
}

TEvent* TEventList::FindNextEvent(int mailOnly) {
    TEvent* best = nullptr;
    for (int i = 0; i < GetEventsN(); ++i) {
        TEvent* e = GetEvent(i);
        if (!e->IsEventEnabled() || e == activeEvent) continue;
        if (mailOnly && !e->IsEventMailOnly()) continue;
        // In an exclusive list an event that has started but is not the active one is still
        // waiting for its turn, so it counts as a next event beside the pending ones.
        bool candidate = e->GetState() == TEvent::Pending || (exclusive && e->IsStarted());
        if (!candidate) continue;
        // Of two events with equal start times the one earlier in the list is kept. With no
        // candidate, best stays null and clears the pointer from the previous step.
        if (!best || e->GetStartTime() < best->GetStartTime()) best = e;
    }
    (mailOnly ? nextMailEvent : nextEvent) = best;
    return best;
}

TEvent* TEventList::FindEventToActivate() {
    if (!exclusive) return nullptr;
    // The event found active last time stays first choice while it still runs.
    TEvent* best = activeEvent && (activeEvent->GetState() == TEvent::Active ||
                                   activeEvent->GetState() == TEvent::TimeEnded)
                       ? activeEvent
                       : nullptr;
    int bestLevel = best ? best->GetEventLevel() : 0;
    for (int i = 0; i < GetEventsN(); ++i) {
        TEvent* e = GetEvent(i);
        // A completed event has done its work for this occurrence: it waits for its stop time.
        if (!e->IsStarted() || e->GetState() == TEvent::Completed) continue;
        int level = e->GetEventLevel();
        // Only a strictly higher level displaces the choice: an active event of level 5 stays
        // against another 5 and yields to a 6. With no choice yet, the first started event is
        // taken whatever its level, even a negative one.
        if (!best || level > bestLevel) {
            best = e;
            bestLevel = level;
        }
    }
    return best;
}

int TEventList::IsEventActive(int mailOnly) {
    if (!activeEvent) return 0;
    return !mailOnly || activeEvent->IsEventMailOnly() ? 1 : 0;
}

long TEventList::TimeUntilNextEvent(int mailOnly) {
    // The pointer dates from the last activation step, while the time is asked of the event now.
    // 999 is the answer when there is no next event.
    TEvent* e = mailOnly ? nextMailEvent : nextEvent;
    return e ? e->TimeUntilStart() : 999;
}

// ---- the window

void TEventList::NoteSetupWindow() {
    if (TZazChildWindow* child = GetChildWindow()) child->ZazSetIcon(module, TResId(IconId));
    if (TSmartListBox* box = GetListBox())
        box->SetPopupMenu(TResId(exclusive ? ExclusiveMenuId : MenuId), 0, module);
}

void TEventList::EditAndAdd(TEvent* event) {
    // Takes over the event: after OK it belongs to the list, otherwise it is deleted. The caller
    // must not use the pointer afterwards.
    if (event->EditEventOptions()) {
        event->DoRescanEvent();
        GetListBoxData().AddListBoxItem(event);
        SelectListBoxItem(event);
    } else {
        delete event;
    }
}

void TEventList::AddListBoxItem() {
    if (TEvent* event = NewEvent("")) EditAndAdd(event);
}

void TEventList::CopyListBoxItem(TSmartListBoxItem* item) {
    // The cast also gives null for a null item, so copying with nothing selected does nothing.
    auto* source = dynamic_cast<TEvent*>(item);
    if (!source) return;
    TEvent* event = NewEvent(source->GetTag());
    if (!event) return;
    // The options are read while the copy still bears the source's tag, which tells where to find
    // them. The tag is then emptied so that the copy does not pass for the source.
    event->ReadEventOptions();
    event->SetEventTag("");
    EditAndAdd(event);
}
