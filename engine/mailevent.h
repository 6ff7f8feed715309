// Mail events: timed periods in which the server calls chosen nodes on chosen lines, read from the
// Event<tag> records of line.ini, with an optional program run before the event starts and one run
// after it ends. The framework's event list keeps their schedule and states; a mail event tells the
// queue when it starts and ends, and the lists answer which event is in force on a line and which
// comes next. The engine owns the list and holds it through this interface only.
#pragma once
#include "app/eventlist.h"
#include "engine/outbound.h"
#include "prof/line.h"
#include "util/addrlist.h"
#include "util/startprog.h"

#include <functional>

class TMailEvents;

class TMailEvent : public TEvent, public XCreateProcessCallback, public TQueueMailEvent {
public:
    enum TCommand : int16_t { CommandNone = 0, CommandBefore = 1, CommandAfter = 2 };

    TMailEvent(TMailEvents& list, const char* tag);
    ~TMailEvent() override;

    void GetListBoxItemString(TStringCat& text) override;
    void ReadEventOptions() override;
    int EditEventOptions() override;
    int IsEventEnabled() override { return Options.Enabled; }
    int IsEventMailOnly() override { return Behave.MailOnly; }
    const char* GetEventTime() override { return Options.Time; }
    int GetEventLevel() override { return Options.Level; }
    void NoteActivateEvent() override;
    void NoteCompleteEvent(int stopping) override;
    virtual void NoteCommandDone();
    void NoteCreateProcessExit() override { NoteCommandDone(); }

    // The queue's side.
    const TDialLimits& GetDialLimits() const override { return Limits; }
    void AddAddress(const TAddress& address) override;
    void LeaveQueueEntry() override {
        if (Uses) --Uses;
    }
    void JoinQueueEntry() override { ++Uses; }
    const TEventOptions* GetQueueEventOptions() const override { return &Options; }
    const TBehaveOptions* GetQueueBehaveOptions() const override { return &Behave; }
    int IsQueueEventRunning() const override { return GetState() == Active || GetState() == TimeEnded; }
    void CompleteQueueEvent() override { NoteCompleteEvent(1); }

    int IsForLine(char letter) const;
    const TEventOptions& GetOptions() const { return Options; }
    const TBehaveOptions& GetBehave() const { return Behave; }
    const TAddressList& GetAddresses() const { return Addresses; }
    int GetUseCount() const { return Uses; }
    int GetRunningCommand() const { return Running; }
    XCreateProcess& GetStarter() { return Starter; }

private:
    // 1 when the command of that kind was started.
    int RunCommand(TCommand kind);

    TMailEvents& List;
    TOutbound& Queue;
    TEventOptions Options;
    TBehaveOptions Behave;
    TDialLimits Limits;
    TAddressList Addresses{50, 50};
    int16_t Running = CommandNone;
    XCreateProcess Starter;
    int Uses = 0;
};

class TMailEvents : public TEventList {
public:
    static constexpr unsigned WindowId = 2034;
    // The mail event dialog: edits the options in place; 1 on OK. Without one, editing cancels.
    using TEventDialog = std::function<int(TEventOptions& options, TLineProfile& profile)>;

    explicit TMailEvents(TOutbound& queue);
    ~TMailEvents() override;

    const char* EventTypeName() override { return "Mail event"; }
    void GetEventTags(TStringList& tags) override;
    TEvent* NewEvent(const char* tag) override;
    void DeleteEvent(const char* tag) override;
    const char* GetWindowTitle() override { return "Mail Events"; }
    int GetWindowId() override { return int(WindowId); }
    void StartupInit() {}

    TMailEvent* FindActiveEventForLine(char letter);
    TMailEvent* FindNextEventForLine(char letter, int mailOnly);

    TOutbound& GetQueue() const { return Queue; }
    TLineProfile& GetLineProfile() const { return Profile; }
    void SetEventDialog(TEventDialog dialog) { Dialog = std::move(dialog); }
    const TEventDialog& GetEventDialog() const { return Dialog; }

private:
    TOutbound& Queue;
    TLineProfile& Profile;
    TEventDialog Dialog;
};

// The tag steps of editing an event record: keeps the present tag, runs the dialog until the tag is
// acceptable (not empty, not another record's), removes the old record when the tag changed and
// writes the new one. 1 on OK, 0 on Cancel.
int EditEventRecord(TEventList& list, TProfile& profile, const char* indexSection, const char* recordPrefix,
                    char* tag, unsigned tagSize, const std::function<int()>& dialog,
                    const std::function<void()>& write);
