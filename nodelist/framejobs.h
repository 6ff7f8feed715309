// The nodelist as a program's frame window holds it: the frame's finder (made, opened and destroyed
// through the frame's hooks, which this file installs when the library is loaded) and the nodelist
// jobs run for the frame, on its log, its nodelist profile, its finder and its abort button.
#pragma once
#include "nodelist/job.h"

class TAbortButton;
class TZazFrameWindow;

// The abort button of a program seen by the nodelist jobs.
class TFrameNodelistAbort : public TNodelistAbort {
public:
    explicit TFrameNodelistAbort(TAbortButton& button) : button(button) {}
    int CheckAborted() override;
    void WaitDelay(unsigned ms) override;

private:
    TAbortButton& button;
};

// Installs the frame's finder hooks (done once at load; safe to call again).
void InstallNodelistFinderHooks();

int MakeNodelistIndex(TZazFrameWindow& frame);
int CheckNodelistFiles(TZazFrameWindow& frame);
int UpdateNodelistFiles(TZazFrameWindow& frame);
