// vesk, the mail server. Ctrl-C asks the frame to close as SIGTERM does, so the engine shuts the
// system down in order either way.
#include "programs/vesk/frame.h"

#include "platform/eventloop.h"
#include "platform/win/wintypes.h"

#include <csignal>

int main(int argc, char** argv) {
    TVeskApplication* app = new TVeskApplication(argc, argv);
    app->EnableMailSlotTracing();
    kazplat::WatchSignal(SIGINT, [app] {
        if (TZazFrameWindow* frame = app->GetFrameWindow())
            if (frame->IsWindow()) PostMessage(frame->GetHandle(), WM_CLOSE, 0, 0);
    });
    app->RunZazApplication();
    delete app;
    return 0;
}
