// Mail events. A before command holds back the queue's start of the event until the program has
// ended; an after command holds back the event's completion the same way. Programs are started
// without a shell and watched every 500 ms by the starter.
#include "engine/mailevent.h"

#include "app/frame.h"
#include "app/startup.h"
#include "platform/msgbox.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cstring>
#include <strings.h>

// ---- editing a record's tag

int EditEventRecord(TEventList& list, TProfile& profile, const char* indexSection, const char* recordPrefix,
                    char* tag, unsigned tagSize, const std::function<int()>& dialog,
                    const std::function<void()>& write) {
    char kept[30];
    szcopy(kept, tag, sizeof kept);
    szstrip(kept, 1);
    for (;;) {
        if (!dialog || !dialog()) return 0;
        szstrip(tag, 1);
        if (!tag[0]) {
            ::MessageBox(nullptr, TLangTrans("Item tag cannot be null"), list.GetWindowTitle(), MB_OK);
            continue;
        }
        if (kept[0] && strcasecmp(kept, tag) == 0) break;
        char section[80], value[8];
        snprintf(section, sizeof section, "%s%s", recordPrefix, tag);
        TStringList keys(100, 100);
        const bool exists = profile.GetString(indexSection, tag, value, sizeof value) > 0 ||
                            profile.GetTagList(section, keys);
        if (exists) {
            ::MessageBox(nullptr, TLangTrans("Such item tag already exists"), list.GetWindowTitle(), MB_OK);
            continue;
        }
        break;
    }
    (void)tagSize;
    if (kept[0]) {
        TLockProfile lock(profile);
        char section[80];
        snprintf(section, sizeof section, "%s%s", recordPrefix, kept);
        profile.WriteString(indexSection, kept, nullptr);
        profile.WriteString(section, nullptr, nullptr);
    }
    write();
    return 1;
}

// ---- TMailEvent

TMailEvent::TMailEvent(TMailEvents& list, const char* tag)
    : TEvent(list, tag), List(list), Queue(list.GetQueue()), Starter(list.GetLog()) {
    Options = {};
    Behave = {};
}

TMailEvent::~TMailEvent() {
    if (GetState() == Active || GetState() == TimeEnded) {
        log.Printf(1, "TMailEvent::~TMailEvent() X");
        Queue.CompleteMailEvent(*this);
    }
    Starter.StopWaiting();
}

void TMailEvent::GetListBoxItemString(TStringCat& text) {
    TEvent::GetListBoxItemString(text);
    if (!Options.Enabled) return;
    TZazLineTags lines(Options.EventLine);
    if (lines.GetTags()[0]) {
        text.Cat("  <line ");
        text.Cat(lines.GetTags());
        text.Cat(">");
    } else {
        text.Cat("  <any line>");
    }
}

void TMailEvent::ReadEventOptions() {
    TLineProfile& p = List.GetLineProfile();
    Options = {};
    Behave = {};
    p.GetData(Options, GetTag());
    p.GetData(Behave, Options.EventBehave);
    const TDialOptions& d = Behave.Dial;
    Limits = {d.DialPause, d.DialTries, d.DialBusy, d.DialNoconnect, d.DialFailure};
}

int TMailEvent::EditEventOptions() {
    TLineProfile& p = List.GetLineProfile();
    const TMailEvents::TEventDialog& dialog = List.GetEventDialog();
    // The event's own tag is the one kept: a copy has none yet, and must not take its source's record.
    szcopy(Options.Tag, GetTag(), sizeof Options.Tag);
    int ok = EditEventRecord(
        List, p, TLineProfile::Event(), TLineProfile::Event(), Options.Tag, sizeof Options.Tag,
        [&] { return dialog ? dialog(Options, p) : 0; }, [&] { p.WriteData(Options); });
    if (!ok) return 0;
    SetEventTag(Options.Tag);
    CmComplete();
    return 1;
}

int TMailEvent::IsForLine(char letter) const {
    return TZazLineTags(Options.EventLine).IsLine(letter);
}

void TMailEvent::AddAddress(const TAddress& address) {
    Addresses.Add(address);
}

void TMailEvent::NoteActivateEvent() {
    Addresses.Flush();
    if (RunCommand(CommandBefore)) return;
    Queue.ActivateMailEvent(*this);
}

void TMailEvent::NoteCompleteEvent(int) {
    Queue.CompleteMailEvent(*this);
    if (RunCommand(CommandAfter)) return;
    DoEventCompleted();
    // Only now is the event no longer in force: the lines are told again.
    Queue.NoteMailEventsChanged();
}

int TMailEvent::RunCommand(TCommand kind) {
    if (Running != CommandNone) NoteCommandDone();
    const int wanted = kind == CommandBefore ? Options.RunBeforeEvent : Options.RunAfterEvent;
    if (!wanted) return 0;
    const char* command = kind == CommandBefore ? Options.CommandBeforeEvent : Options.CommandAfterEvent;
    if (!Starter.Execute(command, SW_SHOWMINNOACTIVE, "Mail event command", this)) return 0;
    Running = kind;
    return 1;
}

void TMailEvent::NoteCommandDone() {
    const int16_t kind = Running;
    Running = CommandNone;
    if (kind == CommandBefore)
        Queue.ActivateMailEvent(*this);
    else if (kind == CommandAfter) {
        DoEventCompleted();
        Queue.NoteMailEventsChanged();
    }
}

// ---- TMailEvents

TMailEvents::TMailEvents(TOutbound& queue)
    : TEventList(*queue.GetAppData().frame, 1, nullptr), Queue(queue),
      Profile(*queue.GetAppData().lineProfile) {}

TMailEvents::~TMailEvents() {
    StopEvents(0);
}

void TMailEvents::GetEventTags(TStringList& tags) {
    Profile.GetTagList(TLineProfile::Event(), tags);
}

TEvent* TMailEvents::NewEvent(const char* tag) {
    return new TMailEvent(*this, tag);
}

void TMailEvents::DeleteEvent(const char* tag) {
    TLockProfile lock(Profile);
    char section[80];
    snprintf(section, sizeof section, "%s%s", TLineProfile::Event(), tag);
    Profile.WriteString(TLineProfile::Event(), tag, nullptr);
    Profile.WriteString(section, nullptr, nullptr);
}

TMailEvent* TMailEvents::FindActiveEventForLine(char letter) {
    TMailEvent* best = nullptr;
    for (int i = 0; i < GetEventsN(); ++i) {
        TMailEvent* e = dynamic_cast<TMailEvent*>(GetEvent(i));
        if (!e || !e->IsQueueEventRunning() || !e->IsForLine(letter)) continue;
        if (!best || e->GetEventLevel() > best->GetEventLevel()) best = e;
    }
    return best;
}

TMailEvent* TMailEvents::FindNextEventForLine(char letter, int mailOnly) {
    TMailEvent* best = nullptr;
    for (int i = 0; i < GetEventsN(); ++i) {
        TMailEvent* e = dynamic_cast<TMailEvent*>(GetEvent(i));
        if (!e || !e->IsForLine(letter) || !e->IsEventEnabled() || e->GetState() != TEvent::Pending) continue;
        if (mailOnly && !e->IsEventMailOnly()) continue;
        if (!best || e->GetStartTime() < best->GetStartTime()) best = e;
    }
    return best;
}
