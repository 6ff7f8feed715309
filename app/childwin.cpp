// Child windows of a program's frame and their owners.
#include "app/childwin.h"
#include "app/frame.h"
#include "platform/eventloop.h"
#include "platform/msgbox.h"
#include "util/langtrans.h"
#include <strings.h>

TZazChildWindowOwner::TZazChildWindowOwner(TZazFrameWindow& frame, TZazTabItemOwner* tabOwner)
    : TSmartChainItem<TZazChildWindowOwner>(frame), frame(&frame), tabOwner(tabOwner) {}

TZazChildWindowOwner::~TZazChildWindowOwner() {
    CloseWindow();
    // A window that refused to close must not outlive its owner still pointing at it.
    if (window) {
        TZazChildWindow* w = window;
        w->owner = nullptr;
        window = nullptr;
        w->Destroy(0);
    }
}

void TZazChildWindowOwner::OpenWindow() {
    if (window) {
        if (window->IsIconic())
            SendMessage(window->GetHandle(), WM_SYSCOMMAND, SC_RESTORE, 0);
        else
            window->BringWindowToTop();
        return;
    }
    TMDIClient* client = frame->GetMDIClient();
    TMDIChild* active = client ? client->GetActiveMDIChild() : nullptr;
    bool maximized = active && active->IsZoomed();
    auto* child = new TZazChildWindow(*this);
    if (!child->Create()) {
        delete child;
        return;
    }
    if (maximized) child->Show(SW_SHOWMAXIMIZED);
}

void TZazChildWindowOwner::CloseWindow() {
    if (window) SendMessage(window->GetHandle(), WM_CLOSE, 0, 0);
}

const char* TZazChildWindowOwner::GetWindowTitle() {
    return "This should be a Window Title";
}

int TZazChildWindowOwner::GetWindowId() {
    return 0;
}

TWindow* TZazChildWindowOwner::CreateClientWindow() {
    return new TWindow(nullptr, "TZazChildWindowOwner::CreateClientWindow()");
}

int TZazChildWindowOwner::IsWindowTitle(const char* title) {
    if (!title) return 0;
    const char* own = GetWindowTitle();
    if (!own) return 0;
    if (strcasecmp(title, own) == 0) return 1;
    TLangTrans translated(own);
    return strcasecmp(title, translated) == 0 ? 1 : 0;
}

TZazChildWindow::TZazChildWindow(TZazChildWindowOwner& owner)
    : TMDIChild(*owner.frame->GetMDIClient(), TLangTrans(owner.GetWindowTitle()), owner.CreateClientWindow()),
      owner(&owner) {
    if (owner.window) ::MessageBox(nullptr, "TZazChildWindow::TZazChildWindow A1", "MDICH", MB_SYSTEMMODAL);
    owner.window = this;
    SetBkgndColor(TColor::Transparent);
    LoadWindowPosition();
}

TZazChildWindow::~TZazChildWindow() {
    // Our own clean-up must run while this is still a child window of ours.
    if (IsWindow()) Destroy(0);
    Release();
}

void TZazChildWindow::Release() {
    if (owner && owner->window == this) owner->window = nullptr;
    owner = nullptr;
}

void TZazChildWindow::LoadWindowPosition() {
    if (owner) owner->frame->LoadChildPosition(*this);
}

void TZazChildWindow::StoreWindowPosition() {
    if (owner) owner->frame->StoreChildPosition(*this);
}

void TZazChildWindow::SetupWindow() {
    TMDIChild::SetupWindow();
    if (owner) owner->NoteSetupWindow();
}

void TZazChildWindow::CleanupWindow() {
    StoreWindowPosition();
    if (owner) owner->NoteCleanupWindow();
    Release();
    TMDIChild::CleanupWindow();
}
