// The frame window of every program.
#include "app/frame.h"
#include "app/application.h"
#include "app/layout.h"
#include "prof/registry.h"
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
      profilePaths(&TZazData::GetZazData()->path), mainLogWriter(TLogWrite::WallClock) {
    ownedWinOrder = std::make_unique<TWinOrder>(*this);
    winOrder = ownedWinOrder.get();
    for (unsigned id = TWinOrder::CmNoLayout; id <= TWinOrder::CmNoLayout + TWinOrder::Layouts; ++id)
        AddCommand(id, [this, id] { CmFrameLayout(id); });
    Attr.Style &= ~WS_VISIBLE;
    SetCaption(cmdOptions->title);
    FrameRegistry().Add(this);
}

TZazFrameWindow::~TZazFrameWindow() {
    FrameRegistry().Detach(this);
    application->ForgetFrameWindow(this);
    // The children store their places as they go, while the layouts are still there.
    if (IsWindow()) Destroy(0);
    winOrder = nullptr;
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

void TZazFrameWindow::LoadChildPosition(TZazChildWindow& child) {
    if (winOrder) winOrder->LoadPosition(child);
}

void TZazFrameWindow::StoreChildPosition(TZazChildWindow& child) {
    if (winOrder) winOrder->StorePosition(child);
}

void TZazFrameWindow::CmFrameLayout(unsigned id) {
    SelectWindowLayout(int(id - TWinOrder::CmNoLayout));
}

void TZazFrameWindow::SelectWindowLayout(int n) {
    if (winOrder) winOrder->SwitchLayout(n);
}

void TZazFrameWindow::LoadWindowOrder() {
    if (!winOrder) return;
    if (winOrder->IsLayoutStored()) {
        winOrder->RestoreLayout();
        return;
    }
    winOrder->SwitchLayout(2);
    OpenDefaultWindows();
    winOrder->StoreWindowOrder(0);
}
