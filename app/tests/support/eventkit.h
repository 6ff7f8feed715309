// Events for window tests: a program whose frame counts its state-change notes, events whose options
// a test keeps in memory and whose work it drives, a list of them, and the virtual clock with local
// seconds that move with it.
#pragma once
#include "app/eventlist.h"
#include "app/tests/support/testframe.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "util/datetime.h"
#include "util/stringtable.h"
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kaztest {

// Local seconds of a moment; 2026-12-21 is a Monday.
inline unsigned long At(unsigned day, unsigned hour, unsigned minute, unsigned second = 0) {
    TZazTime t;
    t.SetTime(2026, 12, day, hour, minute, second);
    return t.GetUnixTime();
}

// The local clock runs with the virtual tick clock from a chosen moment.
struct TVirtualTime {
    static inline unsigned long base = 0;
    static inline uint64_t baseTick = 0;
    static unsigned long Seconds() { return base + (unsigned long)((GetTickCount() - baseTick) / 1000); }

    explicit TVirtualTime(unsigned long now) {
        kazplat::ResetEventLoop();
        kazplat::EnableVirtualClock(1000000);
        Set(now);
        TZazTime::SetClockOverride(Seconds);
    }
    ~TVirtualTime() {
        TZazTime::SetClockOverride(nullptr);
        kazplat::ResetEventLoop();
        kazplat::DisableVirtualClock();
    }
    static void Set(unsigned long now) {
        base = now;
        baseTick = GetTickCount();
    }
    // Runs the loop (timers and all) until the local clock reads `until`.
    static void RunTo(unsigned long until) {
        uint64_t tick = baseTick + uint64_t(until - base) * 1000;
        if (tick > GetTickCount()) kazplat::RunUntil([] { return false; }, tick);
    }
    // Jumps over a stretch in which nothing ran, as a machine that slept; then lets the loop run.
    static void SleepTo(unsigned long until) {
        kazplat::AdvanceVirtualClockTo(baseTick + uint64_t(until - base) * 1000);
        kazplat::RunUntil([] { return false; }, GetTickCount() + 1500);
    }
};

class TCountingFrame : public TZazFrameWindow {
public:
    explicit TCountingFrame(TZazApplication& app) : TZazFrameWindow(app, 0, 0) {
        Attr.W = 640;
        Attr.H = 420;
    }
    void NoteStateChange() override { ++stateChanges; }
    int stateChanges = 0;
};

class TCountingApplication : public TTestApplication {
public:
    TZazFrameWindow* CreateFrameWindow() override { return new TCountingFrame(*this); }
};

// An event record as the configuration would hold it.
struct TTestEventRecord {
    int enabled = 1;
    int mailOnly = 1;
    std::string time;
    int level = 0;
};

class TTestEventList;

class TTestEvent : public TEvent {
public:
    TTestEvent(TTestEventList& list, const char* tag);

    void ReadEventOptions() override;
    int EditEventOptions() override {
        ++edits;
        return edit ? edit(*this) : 0;
    }
    int IsEventEnabled() override { return record.enabled; }
    int IsEventMailOnly() override { return record.mailOnly; }
    const char* GetEventTime() override { return record.time.c_str(); }
    int GetEventLevel() override { return record.level; }
    void NoteActivateEvent() override;
    void NoteCompleteEvent(int stopping) override;

    TTestEventList& owner;
    TTestEventRecord record;
    std::function<int(TTestEvent&)> edit;
    int edits = 0;
    int reads = 0;
};

class TTestEventList : public TEventList {
public:
    TTestEventList(TZazFrameWindow& frame, int exclusive = 0) : TEventList(frame, exclusive, nullptr) {}
    ~TTestEventList() override { StopEvents(0); }

    const char* EventTypeName() override { return "Mail event"; }
    void GetEventTags(TStringList& tags) override {
        for (auto& [tag, record] : records)
            tags.Add(tag.c_str());
    }
    TEvent* NewEvent(const char* tag) override {
        if (refuse.count(tag)) return nullptr;
        auto* e = new TTestEvent(*this, tag);
        if (onNew) onNew(*e);
        return e;
    }
    void DeleteEvent(const char* tag) override { records.erase(tag); }

    TTestEvent* Event(const char* tag) { return static_cast<TTestEvent*>(FindEvent(tag)); }
    std::string Row(const char* tag) {
        TEvent* e = FindEvent(tag);
        if (!e) return "(none)";
        TSmartViewLine line;
        GetListBoxData().GetLine(GetListBoxData().GetItemIndex(e), line);
        return std::string(line.text, line.length);
    }

    std::map<std::string, TTestEventRecord> records;
    std::map<std::string, int> refuse;
    std::function<void(TTestEvent&)> onNew;
    // The event's work, when a test gives it some.
    std::function<void(TTestEvent&)> onActivate;
    // What the events' work saw, in order: "NIGHT+" activated, "NIGHT-0"/"NIGHT-1" told to complete.
    std::vector<std::string> work;
    // The work finishes when told to complete (else the test finishes it).
    bool finishAtOnce = true;
};

inline TTestEvent::TTestEvent(TTestEventList& list, const char* tag) : TEvent(list, tag), owner(list) {}

inline void TTestEvent::ReadEventOptions() {
    ++reads;
    auto it = owner.records.find(GetTag());
    record = it != owner.records.end() ? it->second : TTestEventRecord{0, 0, "", 0};
}

inline void TTestEvent::NoteActivateEvent() {
    owner.work.push_back(std::string(GetTag()) + "+");
    if (owner.onActivate) owner.onActivate(*this);
}

inline void TTestEvent::NoteCompleteEvent(int stopping) {
    owner.work.push_back(std::string(GetTag()) + "-" + std::to_string(stopping));
    if (!stopping && owner.finishAtOnce) DoEventCompleted();
}

} // namespace kaztest
