// The abort button of the long operations.
#include "app/abort.h"
#include "app/application.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/win/frame.h"
#include "util/langtrans.h"

namespace {
// One set per program.
struct TAbortState {
    int16_t startupComplete = 0;
    int16_t realButtons = 0;
    TAbortButton* first = nullptr;
};

TAbortState& State() {
    static TAbortState state;
    return state;
}

TAbortButton& InertButton() {
    static TAbortButton inert;
    return inert;
}

const TLogLevel& ErrorLevel() {
    return TDebugBasic().GetLogLevel(1);
}
} // namespace

TAbortButton::TAbortButton() : TLogOwner(TLogWrite::GetNoLog()), inert(true) {}

TAbortButton::TAbortButton(TLogWrite& log) : TLogOwner(log), inert(false) {
    TAbortState& s = State();
    if (s.realButtons++ == 0) s.first = this;
}

TAbortButton::~TAbortButton() {
    if (inert) return;
    TAbortState& s = State();
    if (--s.realButtons <= 0) {
        s.realButtons = 0;
        s.first = nullptr;
    } else if (s.first == this) {
        s.first = nullptr; // the program's button is gone; later ones were never it
    }
}

TAbortButton& TAbortButton::GetAbortButton() {
    TAbortState& s = State();
    return s.first ? *s.first : InertButton();
}

void TAbortButton::SetStartupComplete() {
    State().startupComplete = 1;
}

int TAbortButton::CanStartProcess() {
    return State().startupComplete && processes == 0 ? 1 : 0;
}

int TAbortButton::ProcessStarted() {
    if (inert) return 0;
    ++processes;
    aborts = 0;
    abortReported = false;
    return UpdateButtons();
}

void TAbortButton::ProcessStopped() {
    if (inert) return;
    if (processes > 0) --processes;
    UpdateButtons();
}

int TAbortButton::UpdateButtons() {
    return inert ? 0 : DoOurButtons();
}

int TAbortButton::Peek() {
    if (inert) return 0;
    MSG msg;
    return PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE) ? 1 : 0;
}

int TAbortButton::Pump() {
    if (inert) return 0;
    return GetTickCount() >= nextPump ? DoPump() : 0;
}

int TAbortButton::IsAbortedPump() {
    if (!inert) Pump();
    return aborts > 0 ? 1 : 0;
}

int TAbortButton::IsPanic() {
    if (inert) return aborts >= PanicPresses ? 1 : 0;
    IsAbortedPump();
    return aborts >= PanicPresses ? 1 : 0;
}

void TAbortButton::AbortNow(const char* text) {
    if (inert) return;
    log.PutLine(ErrorLevel(), text ? text : "");
    ++aborts;
}

void TAbortButton::ReportOnce(const char* text) {
    if (abortReported) return;
    TLangTrans translated(text);
    log.PutLine(ErrorLevel(), translated);
    abortReported = true;
}

int TAbortButton::CheckAborted() {
    if (inert) return aborts > 0 ? 1 : 0;
    if (!IsAbortedPump()) return 0;
    ReportOnce("Aborted by operator!");
    return 1;
}

int TAbortButton::CheckPanic() {
    if (inert) return IsPanic();
    if (!IsPanic()) return 0;
    ReportOnce("Aborted by operator (panic)!");
    return 1;
}

void TAbortButton::StartWait(unsigned ms) {
    if (inert) return;
    waitEnd = GetTickCount() + (ms ? ms : defaultDelay);
}

int TAbortButton::DoPump() {
    if (inert) return 0;
    int r = DoOurPump();
    if (r) {
        pumped = pumped || r != 0;
        nextPump = GetTickCount() + pumpInterval;
    }
    return r;
}

void TAbortButton::DoWait() {
    if (inert) return;
    while (aborts == 0) {
        uint64_t now = GetTickCount();
        if (now >= waitEnd) return;
        int r = DoPump();
        now = GetTickCount();
        if (aborts || now >= waitEnd) return;
        uint64_t left = waitEnd - now;
        // While nothing may be pumped (the program closes) the waiting messages stay: a wait for
        // them would return at once, so sleep in slices instead of spinning.
        if (!r && Peek())
            kazplat::SleepMs(left < 50 ? left : 50);
        else
            kazplat::WaitForWork(int64_t(left)); // the timer service wakes it every 100 ms
    }
}

void TAbortButton::WaitDelay(unsigned ms) {
    StartWait(ms);
    DoWait();
}

void TAbortButton::PeekDelay(unsigned ms) {
    StartWait(ms);
    Peek();
    DoWait();
}

int TAbortButton::PumpDelay(unsigned ms) {
    pumped = false;
    StartWait(ms);
    DoPump();
    DoWait();
    return pumped;
}

// ---- TOurAbortButton

int TOurAbortButton::DoOurPump() {
    if (application->closing || application->endingSession) return 0;
    return application->PumpWaitingMessages() ? 1 : 0;
}

int TOurAbortButton::DoOurButtons() {
    if (application->closing || application->endingSession) return 0;
    if (TFrameWindow* main = application->GetMainWindow()) main->IdleAction(0);
    return DoPump();
}

// ---- TAbortButtonProcess

int TAbortButtonProcess::CanStartProcess() {
    if (!started) {
        started = button->CanStartProcess() != 0;
        if (started) button->ProcessStarted();
    }
    return started;
}

TAbortButtonProcess::~TAbortButtonProcess() {
    if (started) button->ProcessStopped();
}
