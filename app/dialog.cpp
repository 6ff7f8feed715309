// The dialog base: placement, translation, help and the press surface.
#include "app/dialog.h"
#include "app/frame.h"
#include "platform/eventloop.h"
#include "prof/registry.h"
#include "util/langtrans.h"
#include <QLayout>
#include <QWidget>
#include <cctype>
#include <cstring>
#include <string>

namespace {
std::string Lower(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out)
        c = char(tolower((unsigned char)c));
    return out;
}

// Replaces a window's text by its translation when there is one.
void TranslateText(TWindow* w) {
    // A text longer than 255 characters is looked up in its cut form. When the lookup gives back
    // the same text the window is left untouched, so a missing translation never shortens a
    // caption.
    char text[256];
    if (w->GetWindowText(text, sizeof text) <= 0) return;
    TLangTrans t(text);
    if (strcmp(t.GetString(), text) != 0) w->SetWindowText(t.GetString());
}
} // namespace

TZazDialog::TZazDialog(TWindow* parent, TResId resId, TModule* module) : TDialog(parent, resId, module) {}

TZazData& TZazDialog::GetZazData() {
    // Looked up on the first call only and kept in Registry, so a dialog that never edits a
    // profile does not cause the registry to be built.
    if (!Registry) Registry = TZazData::GetZazData();
    return *Registry;
}

void TZazDialog::SetupWindow() {
    TDialog::SetupWindow();
    // Labels, group boxes, check boxes, radio buttons and push buttons; edits and lists keep their texts.
    TranslateText(this);
    // The loop walks a copy of the child list, so a change to Children while texts are being set
    // cannot invalidate the iteration.
    for (TWindow* c : std::vector<TWindow*>(Children)) {
        char cls[32];
        if (::GetClassName(c->GetHandle(), cls, sizeof cls) <= 0) continue;
        // Window class names do not distinguish case, so "Static" and "BUTTON" must match too.
        std::string k = Lower(cls);
        if (k == "static" || k == "button") TranslateText(c);
    }
}

// The layer sizes a dialog once it is set up, so the placement follows the creation.
bool TZazDialog::Create() {
    // Calling Create on a dialog that already has its window must not move it back from where the
    // user put it.
    bool was = IsWindow();
    if (!TDialog::Create()) return false;
    if (!was) Place();
    return true;
}

void TZazDialog::Place() {
    // The size the dialog will be shown with.
    if (QWidget* w = GetWidget()) {
        w->ensurePolished();
        if (w->layout()) w->layout()->activate();
        w->adjustSize();
        w->winId(); // the platform window, so the frame is counted in the window rectangle
    }
    // The margin m is one and a half caption heights: 30 for a caption of 20. A dialog over
    // another dialog at (100, 100) then goes to (115, 115), which leaves the parent's caption
    // visible.
    int m = (3 * GetSystemMetrics(SM_CYCAPTION)) / 2;
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    TRect r = GetWindowRect();
    int w = r.Width(), h = r.Height();
    int x = (sw - w) / 2, y = (sh - h) / 2;
    if (HWND parent = GetParent()) {
        TRect p;
        ::GetWindowRect(parent, &p);
        char cls[16] = "";
        ::GetClassName(parent, cls, sizeof cls);
        // "#32770" is the system's window class for dialogs. A longer class name is cut to fit cls
        // and cannot match by accident.
        if (strcmp(cls, "#32770") == 0) {
            x = p.left + m / 2;
            y = p.top + m / 2;
        } else {
            x = p.left + (p.Width() - w) / 2;
            y = p.top + (p.Height() - h) / 2;
            if (y < p.top + m) y = p.top + m;
        }
    }
    // The right and bottom limits come before the left and top ones, so a dialog too big for the
    // screen still shows its upper left corner. With sw 800, w 900 and m 30, x becomes -130 and
    // then 30.
    if (x > sw - m - w) x = sw - m - w;
    if (y > sh - 2 * m - h) y = sh - 2 * m - h;
    if (x < m) x = m;
    if (y < m) y = m;
    SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER);
}

LRESULT TZazDialog::EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) {
    // A dialog that registered its own handler for the help button keeps it; only an unclaimed
    // click comes here.
    if (id == CmHelp && notifyCode == BN_CLICKED && !HasCommand(id)) {
        CmZazHelp();
        return 1;
    }
    return TDialog::EvCommand(id, hWndCtl, notifyCode);
}

void TZazDialog::EvKeyDown(UINT key, UINT repeatCount, UINT flags) {
    if (key == VK_F1) {
        CmZazHelp();
        return;
    }
    TDialog::EvKeyDown(key, repeatCount, flags);
}

void TZazDialog::CmZazHelp() {
    TZazFrameWindow* frame = TZazFrameWindow::GetZazFrameWindow();
    if (!frame || !frame->ShowContextHelp(static_cast<unsigned long>(ResId.GetInt())))
        MessageBox("What's this?", "TZazDialog::CmZazHelp()", MB_OK);
}

void TZazDialog::Press() {
    // Mouse moves call Press and Release again and again; the flag lets each shift of 3 pixels
    // happen once, so the two always cancel out.
    if (Pressed) return;
    Pressed = true;
    ScrollWindow(3, 3);
}

void TZazDialog::Release() {
    if (!Pressed) return;
    Pressed = false;
    ScrollWindow(-3, -3);
}

void TZazDialog::EvLButtonDown(UINT modKeys, const TPoint& point) {
    if (!PressSurface || Captured) return TDialog::EvLButtonDown(modKeys, point);
    // With the capture held, moves and the button's release arrive even when the pointer is
    // outside the dialog; without it Captured and Pressed could stay set.
    SetCapture();
    Captured = true;
    Press();
}

void TZazDialog::EvMouseMove(UINT modKeys, const TPoint& point) {
    if (!PressSurface || !Captured) return TDialog::EvMouseMove(modKeys, point);
    if (GetClientRect().Contains(point))
        Press();
    else
        Release();
}

void TZazDialog::EvLButtonUp(UINT modKeys, const TPoint& point) {
    if (!PressSurface || !Captured) return TDialog::EvLButtonUp(modKeys, point);
    ReleaseCapture();
    Captured = false;
    // Letting go outside the surface cancels the click, because EvMouseMove has already released
    // it. OK is posted rather than called, so the dialog closes only after this handler has
    // returned.
    if (Pressed) {
        Release();
        PostMessage(GetHandle(), WM_COMMAND, IDOK, 0);
    }
}
