// Text gadgets that refresh themselves from the task's timer service twice a second, and the clock of
// every frame's status bar ("1998.05.17 14:03:27").
#pragma once
#include "platform/win/gadget.h"
#include "util/timer.h"
#include <cstdint>

class TTimerGadget : public TTextGadget, public TTimerCallback {
public:
    static constexpr unsigned RefreshMs = 500;

    TTimerGadget(int id, TGadget::TBorderStyle border, TTextGadget::TAlign align, unsigned numChars);
    ~TTimerGadget() override;

    // The value of the moment, and the text for it (buffer of size bytes).
    virtual uint32_t GetTimerValue() = 0;
    virtual void GetTimerText(char* buf, unsigned size) = 0;
    void TimerNotifyNow() override {}
    void TimerNotifyTimeout(TTimerClient* client) override;

    // Sets the text when forced or when the value changed.
    void Refresh(bool force);
    unsigned GetTextUpdates() const { return Updates; }

protected:
    uint32_t LastValue = 0;
    unsigned Updates = 0;
    TTimerClient Timer;
};

class TClockTimerGadget : public TTimerGadget {
public:
    explicit TClockTimerGadget(int id = 10, TGadget::TBorderStyle border = TGadget::None);
    uint32_t GetTimerValue() override;
    void GetTimerText(char* buf, unsigned size) override;
};
