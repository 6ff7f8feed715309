// Responders, grabbing, lookups and input driving for tests.
#include "platform/win/testing.h"
#include "platform/win/ansi.h"
#include "platform/win/application.h"
#include "platform/win/bridge.h"
#include "platform/win/frame.h"
#include <QAbstractEventDispatcher>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>

namespace kazwin {
// Lets a test stand in for the user. Installed responders answer dialogs and popup menus, and an
// observer hears of paints; each is a single global slot that a new function replaces. Keys,
// clicks and moves are built as Qt events and sent straight to the widget, so their handlers have
// run when the call returns, while ProcessEvents delivers what was posted meanwhile. Since a
// handler may destroy the window's widget, the input functions look it up again between events.
int QtFromVk(int vk);

namespace {
std::function<int(TDialog&)> gDialogResponder;
std::function<unsigned(HMENU)> gPopupResponder;
std::function<void(TWindow*, const TRect&, bool)> gPaintObserver;

// An editable combo box takes its typing in the inner line edit, so keys go there; lineEdit() is
// null for a list-only one, which gets them itself.
QWidget* Target(TWindow* w) {
    if (!w || !w->GetWidget()) return nullptr;
    QWidget* q = w->GetWidget();
    if (auto* c = qobject_cast<QComboBox*>(q))
        if (c->lineEdit()) return c->lineEdit();
    return q;
}

// Alt has no MK_ flag, so callers pass KF_ALTDOWN in the same mask.
Qt::KeyboardModifiers Mods(UINT m) {
    Qt::KeyboardModifiers q;
    if (m & MK_SHIFT) q |= Qt::ShiftModifier;
    if (m & MK_CONTROL) q |= Qt::ControlModifier;
    if (m & KF_ALTDOWN) q |= Qt::AltModifier;
    return q;
}

// Finds the action of the command in a QMenu tree, filling the menus on the way.
QAction* FindAction(QMenu* m, UINT id, QMenu** owner) {
    // Sent by hand because a menu may be filled only when it is about to show; without it the
    // search could miss items.
    emit m->aboutToShow();
    for (QAction* a : m->actions()) {
        if (a->menu()) {
            // An action that opens a submenu is searched but never matched itself, even if its
            // data equals the id.
            if (QAction* f = FindAction(a->menu(), id, owner)) return f;
        } else if (!a->isSeparator() && a->data().toUInt() == id) {
            *owner = m;
            return a;
        }
    }
    return nullptr;
}
} // namespace

// PaintSurfaced calls this just before the window's Paint, with the rectangle still in client
// coordinates.
void NotePaint(TWindow* wnd, const TRect& rect, bool erase) {
    if (gPaintObserver) gPaintObserver(wnd, rect, erase);
}

void SetDialogResponder(std::function<int(TDialog&)> responder) {
    gDialogResponder = std::move(responder);
}
bool HaveDialogResponder() {
    return bool(gDialogResponder);
}
// Without a responder the dialog gets KeepOpen as its answer.
int AnswerDialog(TDialog& dialog) {
    return gDialogResponder ? gDialogResponder(dialog) : KeepOpen;
}

void SetPopupMenuResponder(std::function<unsigned(HMENU)> responder) {
    gPopupResponder = std::move(responder);
}
bool HavePopupMenuResponder() {
    return bool(gPopupResponder);
}
unsigned AnswerPopupMenu(HMENU menu) {
    return gPopupResponder ? gPopupResponder(menu) : 0;
}

void SetPaintObserver(std::function<void(TWindow*, const TRect&, bool)> observer) {
    gPaintObserver = std::move(observer);
}

// Makes at least one round, even with ms 0. With a longer time it keeps going round until the time
// is up, without sleeping when nothing is pending.
void ProcessEvents(int ms) {
    EnsureQt();
    QElapsedTimer t;
    t.start();
    do {
        kazplat::DispatchPending();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms > 0 ? ms : 0);
        if (TApplication* app = TApplication::GetApplicationObject()) app->IdleAction(0);
    } while (t.elapsed() < ms);
    // Delivers what the last idle action posted, which the loop would otherwise leave waiting.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool GrabPng(TWindow* window, const char* path) {
    if (!window || !window->GetWidget() || !path) return false;
    // Lets pending layout and paints finish, so the picture shows the settled state.
    ProcessEvents();
    QWidget* w = window->GetWidget();
    // For a top-level window the outermost Qt widget is grabbed, so the picture is not limited to
    // the window's own widget.
    if (window->IsTopLevel()) w = w->window();
    gGrabbing = true;
    QPixmap p = w->grab();
    gGrabbing = false;
    return p.save(QString::fromLocal8Bit(path), "PNG");
}

// With a root, its descendants are searched depth first and the root itself is not tested; without
// one, every live window is. The first match wins when ids repeat.
TWindow* FindWindowById(int id, TWindow* root) {
    if (!root) {
        for (TWindow* w : TWindow::AllWindows())
            if (w->IsWindow() && w->GetId() == id) return w;
        return nullptr;
    }
    for (TWindow* c : root->GetChildren()) {
        if (c->GetId() == id) return c;
        if (TWindow* f = FindWindowById(id, c)) return f;
    }
    return nullptr;
}

// The caption must match exactly, including case; null finds nothing.
TWindow* FindWindowByCaption(const char* caption) {
    for (TWindow* w : TWindow::AllWindows())
        if (w->IsWindow() && caption && strcmp(w->GetCaption(), caption) == 0) return w;
    return nullptr;
}

void SendKey(TWindow* window, UINT vkey, UINT modifiers, bool autoRepeat) {
    QWidget* t = Target(window);
    if (!t) return;
    int key = QtFromVk(int(vkey));
    // The text is what a line edit inserts, so it must fit the modifiers: 'A' gives "a", with
    // Shift "A", and with Ctrl or Alt nothing. Digits ignore Shift.
    QString text;
    if (vkey >= 'A' && vkey <= 'Z' && !(modifiers & (MK_CONTROL | KF_ALTDOWN)))
        text = QChar((modifiers & MK_SHIFT) ? char(vkey) : char(vkey - 'A' + 'a'));
    else if (vkey >= '0' && vkey <= '9' && !(modifiers & (MK_CONTROL | KF_ALTDOWN)))
        text = QChar(char(vkey));
    else if (vkey == VK_SPACE)
        text = " ";
    else if (vkey == VK_RETURN)
        text = "\r";
    QKeyEvent press(QEvent::KeyPress, key, Mods(modifiers), text, autoRepeat);
    QApplication::sendEvent(t, &press);
    // The press may have closed the window, as Return does in a dialog. The TWindow object itself
    // must survive the press, because it is asked again here.
    if (!window->GetWidget()) return;
    QKeyEvent release(QEvent::KeyRelease, key, Mods(modifiers), text, autoRepeat);
    QApplication::sendEvent(Target(window), &release);
}

// Sends a press without a release and with an unknown key code, so only the text, converted from
// its ANSI byte, has meaning.
void SendChar(TWindow* window, char ch) {
    QWidget* t = Target(window);
    if (!t) return;
    QString text = ToQt(&ch, 1);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(t, &press);
}

// Mouse events of a scroll area (a list box) go to its viewport, as a real click does.
QWidget* MouseTarget(QWidget* w, QPointF& p) {
    if (auto* a = qobject_cast<QAbstractScrollArea*>(w)) {
        // The viewport can be offset from the scroll area by a frame, so the point is converted
        // too.
        p = a->viewport()->mapFrom(w, p.toPoint());
        return a->viewport();
    }
    return w;
}

void Click(TWindow* window, const TPoint& point, bool right, bool doubleClick) {
    // While a window holds the capture it gets the mouse events, whichever window was named; the
    // point is then converted through screen coordinates to that window.
    TWindow* cap = TWindow::FromHandle(TWindow::GetCapture());
    TWindow* to = cap ? cap : window;
    QWidget* t = to ? to->GetWidget() : nullptr;
    if (!t) return;
    QPointF p(point.x, point.y);
    if (cap && cap != window && window->GetWidget())
        p = t->mapFromGlobal(window->GetWidget()->mapToGlobal(p.toPoint()));
    t = MouseTarget(t, p);
    Qt::MouseButton b = right ? Qt::RightButton : Qt::LeftButton;
    QPointF g = t->mapToGlobal(p);
    // The buttons argument is the state after the event: the press includes its button, the
    // release no longer does.
    QMouseEvent press(QEvent::MouseButtonPress, p, g, b, b, Qt::NoModifier);
    QApplication::sendEvent(t, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, g, b, Qt::NoButton, Qt::NoModifier);
    if (to->GetWidget()) QApplication::sendEvent(t, &release);
    // Follows Qt's order for a double click: press, release, double click, release. Each further
    // event is sent only if the widget outlived the one before.
    if (doubleClick && to->GetWidget()) {
        QMouseEvent dbl(QEvent::MouseButtonDblClick, p, g, b, b, Qt::NoModifier);
        QApplication::sendEvent(t, &dbl);
        QMouseEvent rel2(QEvent::MouseButtonRelease, p, g, b, Qt::NoButton, Qt::NoModifier);
        if (to->GetWidget()) QApplication::sendEvent(t, &rel2);
    }
}

void MouseMove(TWindow* window, const TPoint& point, UINT modKeys) {
    TWindow* cap = TWindow::FromHandle(TWindow::GetCapture());
    TWindow* to = cap ? cap : window;
    QWidget* t = to ? to->GetWidget() : nullptr;
    if (!t) return;
    QPointF p(point.x, point.y);
    if (cap && cap != window && window->GetWidget())
        p = t->mapFromGlobal(window->GetWidget()->mapToGlobal(p.toPoint()));
    t = MouseTarget(t, p);
    // Held buttons come from modKeys, so a drag must pass MK_LBUTTON or MK_RBUTTON with each move.
    Qt::MouseButtons bs;
    if (modKeys & MK_LBUTTON) bs |= Qt::LeftButton;
    if (modKeys & MK_RBUTTON) bs |= Qt::RightButton;
    QMouseEvent move(QEvent::MouseMove, p, t->mapToGlobal(p), Qt::NoButton, bs, Mods(modKeys));
    QApplication::sendEvent(t, &move);
}

void SetControlText(TWindow* control, const char* text) {
    QWidget* w = control ? control->GetWidget() : nullptr;
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        if (c->isEditable())
            c->setEditText(ToQt(text ? text : ""));
        else {
            // A list-only combo box can show just its own items, so a text that is not among them
            // changes nothing.
            int i = c->findText(ToQt(text ? text : ""));
            if (i >= 0) c->setCurrentIndex(i);
        }
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setFocus();
        // Selecting everything first makes the insertion replace the old text, as typing over it
        // would; an empty text clears the field.
        e->selectAll();
        e->insert(ToQt(text ? text : ""));
    }
}

bool HighlightMenuItem(TFrameWindow* frame, UINT id) {
    QMenuBar* bar = frame ? frame->GetQMenuBar() : nullptr;
    if (!bar) return false;
    for (QAction* top : bar->actions()) {
        QMenu* m = top->menu();
        if (!m) continue;
        // FindAction reports the menu that directly holds the command, which may be a submenu of
        // this one.
        QMenu* owner = nullptr;
        QAction* a = FindAction(m, id, &owner);
        if (!a) continue;
        bar->setActiveAction(top);
        ProcessEvents();
        // Activating the top entry need not open a nested submenu, so the owner is then shown by
        // itself, just below the left end of the bar.
        if (!owner->isVisible()) owner->popup(bar->mapToGlobal(QPoint(0, bar->height())));
        ProcessEvents();
        a = nullptr; // showing the menu filled it afresh
        for (QAction* x : owner->actions())
            if (!x->menu() && !x->isSeparator() && x->data().toUInt() == id) a = x;
        if (!a) return false;
        owner->setActiveAction(a);
        ProcessEvents();
        return true;
    }
    return false;
}

void CloseMenus() {
    // Asks again after each close, so nested menus go one at a time, with events processed in
    // between; other popups, such as a combo box list, are closed too.
    while (QWidget* p = QApplication::activePopupWidget()) {
        p->close();
        ProcessEvents();
    }
}

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    return ::MessageBox(owner, text, caption, type);
}

} // namespace kazwin
