// The inert abort button of the nodelist jobs.
#include "nodelist/job.h"

#include "util/tasklock.h"

void TNodelistAbort::WaitDelay(unsigned ms) {
    ZazSleep(ms);
}

TNodelistAbort& TNodelistAbort::None() {
    static TNodelistAbort none;
    return none;
}
