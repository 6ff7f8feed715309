// The engine's site in a program with a frame window. Start-up, abort button, commands and the
// message pump go to the frame; the tosser's settings are read from the profiles at every call, so a
// change made in Setup holds for the next start of the tosser.
#include "engine/framesite.h"

#include "app/frame.h"
#include "platform/eventloop.h"
#include "platform/win/wintypes.h"
#include "prof/route.h"
#include "prof/zaz.h"
#include "util/path.h"

int TFrameEngineSite::IsApplicationStarted() {
    return frame.IsStartupPending() ? 0 : 1;
}

TAbortButton& TFrameEngineSite::GetAbortButton() {
    return frame.GetAbortButton();
}

void TFrameEngineSite::PostFrameCommand(unsigned id) {
    PostMessage(frame.GetHandle(), WM_COMMAND, id, 0);
}

void TFrameEngineSite::PostFrameClose() {
    PostMessage(frame.GetHandle(), WM_CLOSE, 0, 0);
}

void TFrameEngineSite::PostQuit(int code) {
    PostQuitMessage(code);
}

std::string TFrameEngineSite::ProgramFile(const char* name) {
    TPath path;
    frame.GetKazorinBinFile(path, name);
    return path.GetPath();
}

void TFrameEngineSite::PumpMessages() {
    kazplat::DispatchPending();
}

void TFrameEngineSite::UpdateNodelistFiles() {}

std::string TFrameEngineSite::SemOutbound() {
    return appData.outboundSet.SemOutbound;
}

std::string TFrameEngineSite::InboundDirectory() {
    return appData.mailPaths.Inbound;
}

TEngineSite::TTosser TFrameEngineSite::TosserOptions() {
    TMailProcessOptions o{};
    frame.GetMailerProfile().GetData(o);
    TTosser t;
    t.internal = o.tossInt;
    t.external = o.tossExt && !o.tossInt;
    t.toss = o.mrokToss;
    t.scan = o.mrokScan;
    t.bad = o.mrokBad;
    t.net = o.mrokNet;
    t.maint = o.mrokMaint;
    t.power = o.mrokPower;
    t.vovirMail = o.mrokGMail;
    t.vovirConf = o.mrokGMess;
    if (t.vovirMail || t.vovirConf) {
        TVovirProfile vovir(frame.GetProfilePaths());
        TVovirOptions v{};
        vovir.GetData(v);
        t.vovirEnabled = v.Enabled;
    }
    t.externalCommand = o.Tosser;
    return t;
}
