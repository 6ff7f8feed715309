// Self-refreshing text gadgets and the status bar's clock.
#include "app/clock.h"
#include "util/datetime.h"
#include "util/strings.h"

TTimerGadget::TTimerGadget(int id, TGadget::TBorderStyle border, TTextGadget::TAlign align, unsigned numChars)
    : TTextGadget(id, border, align, numChars), Timer(*this, 1.0f) {
    Timer.SetTimeoutMilli(RefreshMs);
}

TTimerGadget::~TTimerGadget() = default; // the timer client leaves the timer service with it

void TTimerGadget::Refresh(bool force) {
    uint32_t value = GetTimerValue();
    if (!force && value == LastValue) return;
    char text[100] = "";
    GetTimerText(text, sizeof text);
    SetText(text);
    LastValue = value;
    ++Updates;
}

void TTimerGadget::TimerNotifyTimeout(TTimerClient*) {
    Refresh(false);
    Timer.ResetTimeoutIn();
}

TClockTimerGadget::TClockTimerGadget(int id, TGadget::TBorderStyle border)
    : TTimerGadget(id, border, Center, 20) {
    Refresh(true);
}

uint32_t TClockTimerGadget::GetTimerValue() {
    return uint32_t(TZazTime::GetCurrentUnixTime());
}

void TClockTimerGadget::GetTimerText(char* buf, unsigned size) {
    TZazTime t;
    t.SetUnixTime(TZazTime::GetCurrentUnixTime());
    char text[20];
    t.GetTimeString(text, 1);
    szcopy(buf, text, size);
}
