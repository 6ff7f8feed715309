// The frame window of every program.
#include "app/frame.h"
#include "app/application.h"
#include "util/cmdline.h"
#include "util/items.h"

namespace {
TZazTaskInstances<TZazFrameWindow>& FrameRegistry() {
    static TZazTaskInstances<TZazFrameWindow> registry;
    return registry;
}
} // namespace

TZazClientWindow::TZazClientWindow(TModule* module) : TMDIClient(module) {
    Attr.Style |= WS_CLIPCHILDREN;
}

TZazFrameWindow::TZazFrameWindow(TZazApplication& app, TResId menu, TResId second)
    : TSmartChainOwner<TZazChildWindowOwner>(0),
      TDecoratedMDIFrame(nullptr, menu, *new TZazClientWindow, true, &app), TLogOwner(mainLogWriter),
      application(&app), menuResId(menu), secondResId(second), cmdOptions(&app.GetCmdOptions()),
      mainLogWriter(TLogWrite::WallClock) {
    Attr.Style &= ~WS_VISIBLE;
    SetCaption(cmdOptions->title);
    FrameRegistry().Add(this);
}

TZazFrameWindow::~TZazFrameWindow() {
    FrameRegistry().Detach(this);
    application->ForgetFrameWindow(this);
}

TZazChildWindowOwner* TZazFrameWindow::FindActiveChildOwner() {
    for (TZazChildWindowOwner* owner = GetFirstChainItem(); owner; owner = owner->GetNextChainItem())
        if (owner->IsWindowOpen()) return owner;
    return nullptr;
}

void TZazFrameWindow::CloseActiveChildren() {
    TZazChildWindowOwner* last = nullptr;
    while (TZazChildWindowOwner* owner = FindActiveChildOwner()) {
        if (owner == last) break; // it refused to close
        last = owner;
        owner->CloseWindow();
    }
}

TZazFrameWindow* TZazFrameWindow::GetZazFrameWindow() {
    return FrameRegistry().Find();
}

void TZazFrameWindow::LoadChildPosition(TZazChildWindow&) {}
void TZazFrameWindow::StoreChildPosition(TZazChildWindow&) {}
