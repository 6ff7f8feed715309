// The tosser program's entry: it runs only while the server is ready.
#include "platform/msgbox.h"
#include "platform/rundir.h"
#include "programs/marrok/marrok.h"
#include "util/langtrans.h"

int main(int argc, char** argv) {
    TMarrokApplication app(argc, argv);
    app.EnableMailSlotTracing();
    // The readiness flag belongs to the server name.
    kazplat::SetServerName(app.GetCmdOptions().serverName);
    if (TZazApplication::IsVeskRunning())
        app.RunZazApplication();
    else
        ::MessageBox(nullptr, TLangTrans("Vesk must be running"), TLangTrans("Marrok"), MB_ICONHAND);
    return 0;
}
