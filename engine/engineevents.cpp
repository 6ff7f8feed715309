// The engine's event lists: the mail events on the outbound queue and the external events that
// close, lock and reopen lines through the engine, the extra tool bar whose buttons start external
// events, and the information lines that show what comes next.
#include "app/frame.h"
#include "app/infowin.h"
#include "app/toolbar.h"
#include "engine/engine.h"
#include "engine/mailevent.h"
#include "engine/outbound.h"

void TKazorinEngine::CreateEvents(TOutbound& queueData, TExternalEventProfile& profile) {
    if (mailEvents) return;
    TZazFrameWindow& frame = *queueData.GetAppData().frame;
    outbound = &queueData;
    nextExternalLine = std::make_unique<TInfoLogLine>(frame.GetInfoLog(), "Next external event");
    mailEvents = std::make_unique<TMailEvents>(queueData);
    nextMailLine = std::make_unique<TInfoLogLine>(frame.GetInfoLog(), "Next mail event");
    nextMailOnlyLine = std::make_unique<TInfoLogLine>(frame.GetInfoLog(), "Next mail only event");
    externalEvents = std::make_unique<TExternalEvents>(frame, *this, profile);
    extraBarCallback = std::make_unique<TExtraBarEventCallback>(frame, *externalEvents);
    extraBar = std::make_unique<TExtraBar>(log, *extraBarCallback, frame.GetProfilePaths());
    // An event that starts or ends hands the lines their behaviour afresh.
    queueData.SetMailEventsHandler([this] {
        SetMailEvents();
        UpdateInfoWindow();
    });
}

void TKazorinEngine::DestroyEvents() {
    if (externalEvents) externalEvents->StopEvents(1);
    extraBar.reset();
    extraBarCallback.reset();
    externalEvents.reset();
    nextMailOnlyLine.reset();
    nextMailLine.reset();
    // The queue outlives the engine: it must not call back into it.
    if (outbound) outbound->SetMailEventsHandler({});
    mailEvents.reset();
    nextExternalLine.reset();
    outbound = nullptr;
}

TExtraBarCallback* TKazorinEngine::GetExtraBarCallback() const {
    return extraBarCallback.get();
}

void TKazorinEngine::StartEvents() {
    if (mailEvents) mailEvents->StartEvents(1);
    if (externalEvents) externalEvents->StartEvents(1);
    site.StartEvents();
    UpdateInfoWindow();
}

void TKazorinEngine::StopEvents() {
    if (mailEvents) mailEvents->StopEvents(1);
    site.StopEvents();
}

std::string TKazorinEngine::ActiveMailEvent(char letter) {
    if (!mailEvents) return site.ActiveMailEvent(letter);
    TMailEvent* event = mailEvents->FindActiveEventForLine(letter);
    return event ? event->GetTag() : std::string();
}

void TKazorinEngine::NoteLine(TLineValve& v, TLineNote note) {
    site.NoteLineState(v.GetTag(), v.state);
    if (!externalEvents) return;
    switch (note) {
    case NoteActive:
        externalEvents->NoteLineActive(v.GetTag());
        break;
    case NoteInactive:
        externalEvents->NoteLineInactive(v.GetTag());
        break;
    case NoteOpened:
        externalEvents->NoteLineOpened(v.GetTag());
        break;
    case NoteClosed:
        externalEvents->NoteLineClosed(v.GetTag());
        break;
    }
}

namespace {

std::string EventText(const TEvent* event, const char* none) {
    if (!event) return none;
    return std::string(event->GetTag()) + ", " + event->GetTimeText();
}

} // namespace

std::string TKazorinEngine::InfoLineText(int which) const {
    switch (which) {
    case 0:
        return externalEvents ? EventText(externalEvents->GetNextEvent(), "") : std::string();
    case 1:
        return mailEvents ? EventText(mailEvents->GetNextEvent(), "<none>") : std::string("<none>");
    default:
        return mailEvents ? EventText(mailEvents->GetNextMailEvent(), "<none>") : std::string("<none>");
    }
}

void TKazorinEngine::UpdateInfoWindow() {
    if (nextExternalLine) {
        std::string text = InfoLineText(0);
        if (text.empty())
            nextExternalLine->ClearText();
        else
            nextExternalLine->SetText(text.c_str());
    }
    if (nextMailLine) nextMailLine->SetText(InfoLineText(1).c_str());
    if (nextMailOnlyLine) nextMailOnlyLine->SetText(InfoLineText(2).c_str());
}
