// The abort button: the object through which a long operation of a single-threaded program pumps
// messages, waits and learns that the operator pressed Abort. It also admits one long operation at
// a time, and only after the program has completed its start-up.
#pragma once
#include "util/log.h"
#include <cstdint>

class TZazApplication;

class TAbortButton : public TLogOwner {
public:
    static constexpr unsigned PumpIntervalMs = 80;
    static constexpr int PanicPresses = 3;

    // The inert button: no log, every call returns at once.
    TAbortButton();
    explicit TAbortButton(TLogWrite& log);
    virtual ~TAbortButton();
    TAbortButton(const TAbortButton&) = delete;
    TAbortButton& operator=(const TAbortButton&) = delete;

    // The program's first real button alive, else the inert one.
    static TAbortButton& GetAbortButton();
    // Set once by the frame at the end of its start-up; never cleared.
    static void SetStartupComplete();

    virtual int CanStartProcess();
    int ProcessStarted();
    void ProcessStopped();
    int UpdateButtons();
    int Peek();
    int Pump();
    int IsAbortedPump();
    int IsPanic();
    void AbortNow(const char* text);
    // An Abort press of the operator.
    void PressAbort() { ++aborts; }
    int CheckAborted();
    int CheckPanic();
    void StartWait(unsigned ms);
    void DoWait();
    int DoPump();
    void WaitDelay(unsigned ms);
    void PeekDelay(unsigned ms);
    int PumpDelay(unsigned ms);

    int IsInert() const { return inert; }
    int GetProcesses() const { return processes; }
    int GetAborts() const { return aborts; }
    void SetDefaultDelay(unsigned ms) { defaultDelay = ms; }

protected:
    // Pumps the program's messages; nonzero when any was handled.
    virtual int DoOurPump() { return 0; }
    // Refreshes the tool bar's buttons.
    virtual int DoOurButtons() { return 0; }

private:
    void ReportOnce(const char* text);

    bool inert;
    uint32_t pumpInterval = PumpIntervalMs;
    uint64_t nextPump = 0;
    bool pumped = false;
    int processes = 0;
    int aborts = 0;
    bool abortReported = false;
    unsigned defaultDelay = 0;
    uint64_t waitEnd = 0;
};

// The frame's button, pumping through the program's application object.
class TOurAbortButton : public TAbortButton {
public:
    TOurAbortButton(TLogWrite& log, TZazApplication& app) : TAbortButton(log), application(&app) {}

protected:
    int DoOurPump() override;
    int DoOurButtons() override;

private:
    TZazApplication* application;
};

// Holds the admission of one long operation while it is in scope.
class TAbortButtonProcess {
public:
    explicit TAbortButtonProcess(TAbortButton& button) : button(&button) {}
    ~TAbortButtonProcess();
    TAbortButtonProcess(const TAbortButtonProcess&) = delete;
    TAbortButtonProcess& operator=(const TAbortButtonProcess&) = delete;
    int CanStartProcess();

private:
    TAbortButton* button;
    bool started = false;
};
