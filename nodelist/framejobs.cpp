// The frame's finder and nodelist jobs.
#include "nodelist/framejobs.h"

#include "app/abort.h"
#include "app/frame.h"
#include "nodelist/compile.h"
#include "nodelist/find.h"
#include "nodelist/update.h"

int TFrameNodelistAbort::CheckAborted() {
    return button.CheckAborted();
}

void TFrameNodelistAbort::WaitDelay(unsigned ms) {
    button.WaitDelay(ms);
}

void InstallNodelistFinderHooks() {
    TNodelistFinderHooks hooks;
    hooks.create = [](TLogWrite& log, TNodeProfile& nodes, TNodelistProfile& nodelist, unsigned lineSize) {
        return new TNodelistFind(log, nodes, nodelist, lineSize);
    };
    hooks.init = [](TNodelistFind& finder) { return finder.InitNodelist(); };
    hooks.destroy = [](TNodelistFind* finder) { delete finder; };
    SetNodelistFinderHooks(std::move(hooks));
}

namespace {
// Every program that loads the library gets frames with a finder.
const struct TInstallAtLoad {
    TInstallAtLoad() { InstallNodelistFinderHooks(); }
} installAtLoad;

template <class Job> int RunForFrame(TZazFrameWindow& frame, Job job) {
    TFrameNodelistAbort abort(frame.GetAbortButton());
    TNodelistHost host{frame.GetMainLog(), frame.GetNodelistProfile(), frame.GetNodelistFind(), abort};
    return job(host);
}
} // namespace

int MakeNodelistIndex(TZazFrameWindow& frame) {
    return RunForFrame(frame, [](TNodelistHost& host) { return MakeNodelistIndex(host); });
}

int CheckNodelistFiles(TZazFrameWindow& frame) {
    return RunForFrame(frame, [](TNodelistHost& host) { return CheckNodelistFiles(host); });
}

int UpdateNodelistFiles(TZazFrameWindow& frame) {
    return RunForFrame(frame, [](TNodelistHost& host) { return UpdateNodelistFiles(host); });
}
