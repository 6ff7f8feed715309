// Starting programs: XCreateProcess runs a command line in the program's own folder, remembers the
// program, tells whether it still runs, asks it to close, waits for its end, or watches it on a timer
// and calls its owner back when it has ended.
#pragma once
#include "platform/eventloop.h"
#include "util/log.h"
#include "util/tasklock.h"
#include "util/timer.h"

#include <sys/types.h>

class XCreateProcessCallback {
public:
    virtual ~XCreateProcessCallback() = default;
    virtual void NoteCreateProcessExit() = 0; // once, when a watched program has ended
};

class XCreateProcess : public XLogOwner, public TZazNoSync, public TTimerCallback {
public:
    static constexpr unsigned WatchMs = 500;
    static constexpr size_t MaxCommandLine = 32767; // longer lines are refused, never cut

    explicit XCreateProcess(XLogBase& log);
    ~XCreateProcess() override;

    // Starts the command line (no shell: words split, quotes group). showCommand and the last flag
    // are accepted for the callers' sake; how a program shows itself is its own business here.
    int Execute(const char* commandLine, int showCommand, const char* title, XCreateProcessCallback* callback,
                int unused = 0);
    void StopWaiting();
    int IsActive();
    int FindProcess();
    // Other programs' windows are not reachable from here: always null.
    HWND FindProcessMainWindow();
    void PostCloseMessage();
    int WaitForExit(unsigned long ms);

    pid_t GetProcess() const { return process; }

    void TimerNotifyNow() override;
    void TimerNotifyTimeout(TTimerClient* client) override;

private:
    int16_t waiting = 0;
    XCreateProcessCallback* callback = nullptr;
    TTimerClient timer;
    pid_t process = 0;
};
