// What the nodelist jobs (compiling, checking, updating) need of the program that runs them: its
// log, its nodelist profile, its finder (closed before the files are touched and reopened after),
// and its abort button. The button is an interface whose default never aborts and waits without
// pumping, so that the jobs run headless and under test; a program's frame fills in its own.
#pragma once
#include "util/log.h"

class TNodelistFind;
class TNodelistProfile;

class TNodelistAbort {
public:
    virtual ~TNodelistAbort() = default;
    // Lets waiting messages through; 1 when the operator has asked to stop.
    virtual int CheckAborted() { return 0; }
    // Waits that long, letting messages through.
    virtual void WaitDelay(unsigned ms);

    // The inert button.
    static TNodelistAbort& None();
};

struct TNodelistHost {
    TLogWrite& Log;
    TNodelistProfile& Profile;
    TNodelistFind* Finder; // may be null
    TNodelistAbort& Abort;
};
