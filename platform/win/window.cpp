// TWindow over a Qt widget: creation and destruction, the tree, state and geometry, painting,
// scrolling, input events, scroll bars and commands.
#include "platform/win/window.h"
#include "platform/win/ansi.h"
#include "platform/win/application.h"
#include "platform/win/bridge.h"
#include "platform/win/control.h"
#include "platform/win/frame.h"
#include "platform/win/scroller.h"
#include "platform/win/surface.h"
#include "platform/win/testing.h"
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <set>

struct TWindow::TScrollBarState {
    QPointer<QScrollBar> Bar[2];
    bool Hidden[2] = {false, false};
    QPointer<QWidget> Corner; // the square between two bars, painted like them
};

namespace {
std::set<TWindow*>& Live() {
    static std::set<TWindow*> live;
    return live;
}
TWindow* gCapture = nullptr;
TWindow* gCursorTarget = nullptr;
Qt::KeyboardModifiers gModifiers;
QPoint gCursorPos;
Qt::MouseButtons gButtons;

Qt::CursorShape ShapeOf(int id) {
    switch (id) {
    case IDC_IBEAM:
        return Qt::IBeamCursor;
    case IDC_WAIT:
        return Qt::WaitCursor;
    case IDC_CROSS:
        return Qt::CrossCursor;
    case IDC_SIZEWE:
        return Qt::SizeHorCursor;
    case IDC_SIZENS:
        return Qt::SizeVerCursor;
    case IDC_SIZEALL:
        return Qt::SizeAllCursor;
    default:
        return Qt::ArrowCursor;
    }
}

UINT ModKeys(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
    UINT k = 0;
    if (b & Qt::LeftButton) k |= MK_LBUTTON;
    if (b & Qt::RightButton) k |= MK_RBUTTON;
    if (b & Qt::MiddleButton) k |= MK_MBUTTON;
    if (m & Qt::ShiftModifier) k |= MK_SHIFT;
    if (m & Qt::ControlModifier) k |= MK_CONTROL;
    return k;
}

std::vector<TWindow*>& Condemned() {
    static std::vector<TWindow*> list;
    return list;
}
} // namespace

namespace kazwin {

bool gGrabbing = false;

int VkFromQt(int key) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    default:
        return 0;
    }
}

int QtFromVk(int vk) {
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return vk;
    if (vk >= VK_F1 && vk <= VK_F12) return Qt::Key_F1 + (vk - VK_F1);
    for (int k : {Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt,
                  Qt::Key_Escape, Qt::Key_Space, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home,
                  Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down, Qt::Key_Insert, Qt::Key_Delete})
        if (VkFromQt(k) == vk) return k;
    return 0;
}

void CondemnWindow(TWindow* wnd) {
    auto& list = Condemned();
    if (std::find(list.begin(), list.end(), wnd) != list.end()) return;
    list.push_back(wnd);
    if (list.size() == 1)
        QTimer::singleShot(0, [] {
            std::vector<TWindow*> now;
            now.swap(Condemned());
            for (TWindow* w : now)
                if (Live().count(w)) delete w;
        });
}

KWidget::KWidget(TWindow* owner, QWidget* parent) : QWidget(parent), Owner(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

bool KWidget::event(QEvent* e) {
    if (Owner && TWidgetBridge::Deliver(Owner, this, e, true)) return true;
    return QWidget::event(e);
}

void KWidget::paintEvent(QPaintEvent* e) {
    if (Owner) TWidgetBridge::PaintEvent(Owner, this, e);
}

void KWidget::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (Owner) Owner->EvClose();
}

bool KFilter::eventFilter(QObject* obj, QEvent* e) {
    if (!Owner) return false;
    if (Outer) {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            TWidgetBridge::NoteGeometry(Owner);
            break;
        case QEvent::Close:
            e->ignore();
            Owner->EvClose();
            return true;
        default:
            break;
        }
        return false;
    }
    return TWidgetBridge::Deliver(Owner, obj, e, false);
}

void TWidgetBridge::NoteGeometry(TWindow* wnd) {
    QWidget* o = wnd->GetOuterWidget();
    if (!o) return;
    if (!o->isMinimized() && !o->isMaximized()) {
        QRect g = o->geometry();
        wnd->NormalRect = TRect(g.x(), g.y(), g.x() + g.width(), g.y() + g.height());
        wnd->HaveNormalRect = true;
    }
}

void TWidgetBridge::SizeChanged(TWindow* wnd) {
    wnd->PlaceScrollBars();
    wnd->ErasePending = true;
    QWidget* o = wnd->GetOuterWidget();
    UINT kind = o && o->isMinimized()   ? SIZE_MINIMIZED
                : o && o->isMaximized() ? SIZE_MAXIMIZED
                                        : SIZE_RESTORED;
    TRect c = wnd->GetClientRect();
    wnd->EvSize(kind, c.Size());
}

void TWidgetBridge::PaintEvent(TWindow* wnd, QWidget* widget, QEvent* ev) {
    QPaintEvent* e = static_cast<QPaintEvent*>(ev);
    QRect r = e->rect();
    TRect rect(r.x(), r.y(), r.x() + r.width(), r.y() + r.height());
    bool erase = wnd->ErasePending || gGrabbing;
    if (!gGrabbing) wnd->ErasePending = false;
    if (PaintSurfaced(wnd, widget, e, erase, wnd->Bkgnd)) return;
    TPaintDC dc(widget, rect);
    if (erase && !(wnd->Bkgnd == TColor::Transparent)) dc.FillRect(rect, TBrush(wnd->Bkgnd));
    NotePaint(wnd, rect, erase);
    bool auto_org = wnd->Scroller && wnd->Scroller->AutoOrg;
    if (auto_org) wnd->Scroller->BeginView(dc, rect);
    wnd->Paint(dc, erase, rect);
    if (auto_org) wnd->Scroller->EndView();
}

bool TWidgetBridge::Deliver(TWindow* wnd, QObject* target, QEvent* e, bool ownWidget) {
    wnd->Defaulted = false;
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        QKeyEvent* k = static_cast<QKeyEvent*>(e);
        gModifiers = k->modifiers();
        int vk = VkFromQt(k->key());
        UINT flags =
            (k->isAutoRepeat() ? KF_REPEAT : 0) | ((k->modifiers() & Qt::AltModifier) ? KF_ALTDOWN : 0);
        UINT repeat = k->count() > 0 ? UINT(k->count()) : 1;
        bool taken = false;
        if (e->type() == QEvent::KeyRelease) {
            if (vk) {
                wnd->EvKeyUp(vk, repeat, flags);
                taken = !wnd->Defaulted;
            }
            return taken;
        }
        if (vk) {
            if ((k->modifiers() & Qt::AltModifier) || vk == VK_F10)
                wnd->EvSysKeyDown(vk, repeat, flags);
            else
                wnd->EvKeyDown(vk, repeat, flags);
            taken = !wnd->Defaulted;
            if (!wnd->GetWidget()) return true; // the handler closed it
        }
        QString text = k->text();
        if (!taken && !text.isEmpty() && !(k->modifiers() & Qt::AltModifier)) {
            std::string a = FromQt(text);
            unsigned char ch = a.empty() ? 0 : (unsigned char)a[0];
            if (ch) {
                wnd->Defaulted = false;
                wnd->EvChar(ch, repeat, flags);
                taken = !wnd->Defaulted;
            }
        }
        return taken;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        QMouseEvent* m = static_cast<QMouseEvent*>(e);
        gModifiers = m->modifiers();
        gButtons = m->buttons();
        gCursorPos = m->globalPosition().toPoint();
        TPoint p(int(m->position().x()), int(m->position().y()));
        if (!ownWidget && target != wnd->GetWidget()) {
            QPoint g = static_cast<QWidget*>(target)->mapTo(wnd->GetWidget(), m->position().toPoint());
            p = TPoint(g.x(), g.y());
        }
        UINT keys = ModKeys(m->buttons(), m->modifiers());
        if (e->type() == QEvent::MouseMove) {
            gCursorTarget = wnd;
            bool kept = wnd->EvSetCursor(wnd->GetHandle(), 1, 0x200);
            gCursorTarget = nullptr;
            if (!kept && wnd->GetWidget() && ownWidget) wnd->GetWidget()->setCursor(ShapeOf(wnd->CursorId));
            wnd->Defaulted = false;
            wnd->EvMouseMove(keys, p);
        } else if (m->button() == Qt::LeftButton) {
            if (e->type() == QEvent::MouseButtonPress) {
                if (ownWidget && wnd->GetWidget()->focusPolicy() != Qt::NoFocus)
                    wnd->GetWidget()->setFocus(Qt::MouseFocusReason);
                wnd->EvLButtonDown(keys, p);
            } else if (e->type() == QEvent::MouseButtonRelease)
                wnd->EvLButtonUp(keys, p);
            else
                wnd->EvLButtonDblClk(keys, p);
        } else if (m->button() == Qt::RightButton) {
            if (e->type() == QEvent::MouseButtonRelease)
                wnd->EvRButtonUp(keys, p);
            else
                wnd->EvRButtonDown(keys, p);
        } else
            return false;
        return !wnd->Defaulted;
    }
    case QEvent::FocusIn: {
        wnd->EvSetFocus(nullptr);
        return false;
    }
    case QEvent::FocusOut: {
        QWidget* f = QApplication::focusWidget();
        TWindow* other = f ? TWindow::FromWidget(f) : nullptr;
        wnd->EvKillFocus(other ? other->GetHandle() : nullptr);
        return false;
    }
    case QEvent::Resize:
        if (ownWidget) {
            SizeChanged(wnd);
            if (wnd->Scroller) wnd->Scroller->SetPageSize();
        }
        return false;
    case QEvent::Show:
        if (ownWidget) wnd->ErasePending = true;
        return false;
    case QEvent::Move:
        if (ownWidget) {
            QPoint p = static_cast<QWidget*>(target)->pos();
            wnd->EvMove(TPoint(p.x(), p.y()));
        }
        return false;
    default:
        return false;
    }
}

void RunEnabler(TWindow* receiver, TCommandEnabler& ce) {
    if (!receiver) return;
    receiver->EvCommandEnable(ce);
    if (!ce.GetHandled()) ce.Enabled = receiver->HasCommand(ce.GetId());
}

} // namespace kazwin

using kazwin::KWidget;

TWindow::TWindow(TWindow* parent, const char* title, TModule* module)
    : Parent(parent), Title(title ? title : ""), Module(module) {
    if (!Module) Module = parent ? parent->Module : TApplication::GetApplicationObject();
    if (!parent) Attr.Style = WS_OVERLAPPEDWINDOW;
    if (Parent) Parent->Children.push_back(this);
    Live().insert(this);
}

TWindow::TWindow(HWND hWnd, TModule* module) : Module(module), Alias(true) {
    if (!Module) Module = TApplication::GetApplicationObject();
    if (TWindow* target = FromHandle(hWnd)) {
        Widget = target->Widget;
        Handle = hWnd;
        Title = target->Title;
        Attr = target->Attr;
    }
    Live().insert(this);
}

TWindow::~TWindow() {
    if (Alias) {
        Widget = nullptr;
        Handle = nullptr;
    }
    Destroying = true;
    if (Widget) Destroy(0);
    while (!Children.empty())
        delete Children.back();
    if (Parent) {
        auto& c = Parent->Children;
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
    }
    if (TApplication* app = TApplication::GetApplicationObject())
        if (app->GetMainWindow() == this) app->ForgetMainWindow();
    if (gCapture == this) gCapture = nullptr;
    delete Scroller;
    delete Bars;
    Live().erase(this);
    auto& cond = Condemned();
    cond.erase(std::remove(cond.begin(), cond.end(), this), cond.end());
}

namespace {
std::map<HWND, TWindow*>& Handles() {
    static std::map<HWND, TWindow*> handles;
    return handles;
}
} // namespace

TWindow* TWindow::FromHandle(HWND wnd) {
    if (!wnd) return nullptr;
    auto it = Handles().find(wnd);
    return it == Handles().end() ? nullptr : it->second;
}

LRESULT TWindow::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        return EvCommand(UINT(wParam & 0xFFFF), reinterpret_cast<HWND>(lParam),
                         UINT((wParam >> 16) & 0xFFFF));
    case WM_CLOSE:
        EvClose();
        return 0;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_RESTORE:
            Show(SW_RESTORE);
            break;
        case SC_MINIMIZE:
            Show(SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            Show(SW_SHOWMAXIMIZED);
            break;
        case SC_CLOSE:
            EvClose();
            break;
        }
        return 0;
    case WM_SYSCOLORCHANGE:
        EvSysColorChange();
        return 0;
    case WM_GETDLGCODE:
        return LRESULT(EvGetDlgCode(reinterpret_cast<const MSG*>(lParam)));
    case WM_TIMER:
        EvTimer(UINT(wParam));
        return 0;
    case WM_QUERYENDSESSION:
        return EvQueryEndSession() ? 1 : 0;
    case WM_ENDSESSION:
        EvEndSession(wParam != 0);
        return 0;
    default:
        return 0;
    }
}

UINT TWindow::EvGetDlgCode(const MSG*) {
    return 0;
}

void TWindow::EvTimer(UINT) {}
bool TWindow::EvQueryEndSession() {
    return true;
}
void TWindow::EvEndSession(bool) {}

UINT_PTR TWindow::SetTimer(UINT_PTR id, UINT elapseMs) {
    if (!Handle) return 0;
    return kazplat::SetTimer(Handle, id, elapseMs,
                             [this](HWND, UINT_PTR tid, uint64_t) { EvTimer(UINT(tid)); });
}
bool TWindow::KillTimer(UINT_PTR id) {
    return Handle && ::KillTimer(Handle, id);
}

TWindow* TWindow::FromWidget(const QWidget* w) {
    for (; w; w = w->parentWidget())
        for (TWindow* t : Live())
            if (t->Widget == w && !t->Alias) return t;
    return nullptr;
}

std::vector<TWindow*> TWindow::AllWindows() {
    std::vector<TWindow*> all;
    for (TWindow* w : Live())
        if (!w->Alias) all.push_back(w);
    return all;
}

TApplication* TWindow::GetApplication() const {
    return TApplication::GetApplicationObject();
}

bool TWindow::IsTopLevel() const {
    return !Parent || (Attr.Style & WS_POPUP) || !(Attr.Style & WS_CHILD);
}

void TWindow::SetParent(TWindow* parent) {
    if (Parent) {
        auto& c = Parent->Children;
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
    }
    Parent = parent;
    if (Parent) Parent->Children.push_back(this);
}

QWidget* TWindow::CreateWidget(QWidget* parentWidget) {
    KWidget* w = new KWidget(this, IsTopLevel() ? nullptr : parentWidget);
    w->setFocusPolicy(IsTopLevel() ? Qt::NoFocus : Qt::StrongFocus);
    return w;
}

QWidget* TWindow::GetChildContainer() const {
    return Widget;
}
QWidget* TWindow::GetOuterWidget() const {
    return Widget;
}

void TWindow::AttachWidget(QWidget* w, bool forwardEvents) {
    Widget = w;
    if (forwardEvents) w->installEventFilter(new kazwin::KFilter(this, w, false));
}

bool TWindow::Create() {
    if (Widget) return true;
    if (Parent && !Parent->Widget && !IsTopLevel()) return false;
    QWidget* pw = Parent ? Parent->GetChildContainer() : nullptr;
    QWidget* w = CreateWidget(pw);
    if (!w) return false;
    if (!Widget) Widget = w;
    Handle = kazplat::CreateMessageWindow(
        [this](HWND, UINT msg, WPARAM wp, LPARAM lp) { return WindowProc(msg, wp, lp); });
    Handles()[Handle] = this;
    QWidget* outer = GetOuterWidget();
    if (IsTopLevel() || outer != Widget) {
        outer->setWindowTitle(kazwin::ToQt(Title));
        if (Parent && Parent->GetOuterWidget() && IsTopLevel() && !outer->parentWidget())
            outer->setParent(Parent->GetOuterWidget()->window(), outer->windowFlags() | Qt::Window);
    }
    if (Attr.W != CW_USEDEFAULT && Attr.W > 0 && Attr.H != CW_USEDEFAULT && Attr.H > 0)
        outer->resize(Attr.W, Attr.H);
    else if (IsTopLevel() && outer == Widget)
        outer->resize(640, 480);
    if (Attr.X != CW_USEDEFAULT && Attr.Y != CW_USEDEFAULT) outer->move(Attr.X, Attr.Y);
    if (Attr.Style & (WS_HSCROLL | WS_VSCROLL)) {
        Bars = new TScrollBarState;
        for (int b = 0; b < 2; ++b) {
            if (!(Attr.Style & (b == SB_HORZ ? WS_HSCROLL : WS_VSCROLL))) continue;
            QScrollBar* sb = new QScrollBar(b == SB_HORZ ? Qt::Horizontal : Qt::Vertical, Widget);
            sb->setRange(0, 0);
            sb->setFocusPolicy(Qt::NoFocus);
            sb->setAutoFillBackground(true); // opaque: the window under it needs no repaint
            Bars->Bar[b] = sb;
            QObject::connect(sb, &QAbstractSlider::actionTriggered, sb,
                             [this, sb, b, alive = Alive](int action) {
                                 if (!*alive) return;
                                 UINT code = SB_ENDSCROLL;
                                 switch (action) {
                                 case QAbstractSlider::SliderSingleStepAdd:
                                     code = SB_LINEDOWN;
                                     break;
                                 case QAbstractSlider::SliderSingleStepSub:
                                     code = SB_LINEUP;
                                     break;
                                 case QAbstractSlider::SliderPageStepAdd:
                                     code = SB_PAGEDOWN;
                                     break;
                                 case QAbstractSlider::SliderPageStepSub:
                                     code = SB_PAGEUP;
                                     break;
                                 case QAbstractSlider::SliderToMinimum:
                                     code = SB_TOP;
                                     break;
                                 case QAbstractSlider::SliderToMaximum:
                                     code = SB_BOTTOM;
                                     break;
                                 case QAbstractSlider::SliderMove:
                                     code = SB_THUMBTRACK;
                                     break;
                                 default:
                                     return;
                                 }
                                 if (b == SB_HORZ)
                                     EvHScroll(code, UINT(sb->sliderPosition()), nullptr);
                                 else
                                     EvVScroll(code, UINT(sb->sliderPosition()), nullptr);
                             });
        }
        PlaceScrollBars();
    }
    if (Attr.Style & WS_DISABLED) Widget->setEnabled(false);
    if (!(Attr.Style & WS_VISIBLE) && !IsTopLevel()) outer->hide();
    if (Attr.Id && !IsTopLevel()) Widget->setObjectName(QString::number(Attr.Id));
    if (CursorId) Widget->setCursor(ShapeOf(CursorId));
    SetupWindow();
    if (Scroller) {
        Scroller->SetPageSize();
        Scroller->SetSBarRange();
    }
    if ((Attr.Style & WS_VISIBLE) && !IsTopLevel()) outer->show();
    return Widget != nullptr;
}

void TWindow::SetupWindow() {
    for (size_t i = 0; i < Children.size(); ++i)
        if (!Children[i]->Widget) Children[i]->Create();
}

void TWindow::CleanupWindow() {}

void TWindow::Destroy(int retVal) {
    if (!Widget || Alias) return;
    CleanupWindow();
    kazwin::DropSurface(this);
    for (size_t i = Children.size(); i-- > 0;)
        if (i < Children.size() && Children[i]->Widget) Children[i]->Destroy(0);
    QWidget* outer = GetOuterWidget();
    QWidget* w = Widget;
    Widget = nullptr;
    *Alive = false;
    Alive = std::make_shared<bool>(true); // a new widget, if the window is created again
    Handles().erase(Handle);
    kazplat::DestroyMessageWindow(Handle);
    Handle = nullptr;
    if (gCapture == this) {
        gCapture = nullptr;
        w->releaseMouse();
    }
    if (auto* k = dynamic_cast<KWidget*>(w)) k->Owner = nullptr;
    // The filters are no Q_OBJECTs, so findChildren cannot tell them apart: look at each child.
    auto unhook = [](QObject* o) {
        for (QObject* c : o->children())
            if (auto* f = dynamic_cast<kazwin::KFilter*>(c)) f->Owner = nullptr;
    };
    unhook(w);
    if (outer != w) unhook(outer);
    if (Bars) {
        delete Bars;
        Bars = nullptr;
    }
    outer->hide();
    if (auto* sub = qobject_cast<QMdiSubWindow*>(outer))
        if (sub->mdiArea()) sub->mdiArea()->removeSubWindow(sub);
    outer->deleteLater();
    if (TApplication* app = GetApplication())
        if (app->GetMainWindow() == this) app->PostQuit(retVal);
}

bool TWindow::CanClose() {
    for (TWindow* c : std::vector<TWindow*>(Children))
        if (c->Widget && !c->CanClose()) return false;
    return true;
}

void TWindow::CloseWindow(int retVal) {
    if (CanClose()) ShutDownWindow(retVal);
}

void TWindow::EvClose() {
    CloseWindow(0);
}

void TWindow::ShutDownWindow(int retVal) {
    Destroy(retVal);
    if (AutoDelete && !Destroying) kazwin::CondemnWindow(this);
}

TWindow* TWindow::ChildWithId(int id) const {
    for (TWindow* c : Children)
        if (c->Attr.Id == id) return c;
    return nullptr;
}

void TWindow::SetCaption(const char* title) {
    Title = title ? title : "";
    if (!Widget) return;
    if (IsTopLevel() || GetOuterWidget() != Widget)
        GetOuterWidget()->setWindowTitle(kazwin::ToQt(Title));
    else if (auto* b = qobject_cast<QAbstractButton*>(Widget))
        b->setText(kazwin::ToQt(Title)); // a control's text
    else if (auto* st = dynamic_cast<TStatic*>(this))
        st->SetText(title);
    else if (auto* g = qobject_cast<QGroupBox*>(Widget))
        g->setTitle(kazwin::ToQt(Title));
    else if (auto* e = qobject_cast<QLineEdit*>(Widget))
        e->setText(kazwin::ToQt(Title));
}

namespace {
std::string CurrentText(const QWidget* w, const std::string& title) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return kazwin::FromQt(b->text());
    if (qobject_cast<const QLabel*>(w)) return title; // the label may show it without its "&"
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return kazwin::FromQt(g->title());
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return kazwin::FromQt(e->text());
    return title;
}
} // namespace

int TWindow::GetWindowText(char* buf, int size) const {
    if (!buf || size <= 0) return 0;
    std::string t =
        Widget && !IsTopLevel() && GetOuterWidget() == Widget ? CurrentText(Widget, Title) : Title;
    int n = int(t.size()) < size - 1 ? int(t.size()) : size - 1;
    memcpy(buf, t.data(), n);
    buf[n] = 0;
    return n;
}
int TWindow::GetWindowTextLength() const {
    return int(
        (Widget && !IsTopLevel() && GetOuterWidget() == Widget ? CurrentText(Widget, Title) : Title).size());
}
void TWindow::SetWindowText(const char* text) {
    SetCaption(text);
}

bool TWindow::SetIcon(TModule* module, TResId id) {
    if (!module) module = Module;
    if (!module || !Widget) return false;
    const char* const* xpm = module->FindIcon(id);
    if (!xpm) xpm = module->FindBitmap(id);
    if (!xpm) return false;
    GetOuterWidget()->setWindowIcon(QIcon(QPixmap(xpm)));
    return true;
}

bool TWindow::Show(int cmdShow) {
    QWidget* o = GetOuterWidget();
    if (!o) return false;
    bool was = o->isVisible();
    switch (cmdShow) {
    case SW_HIDE:
        o->hide();
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        o->showMinimized();
        break;
    case SW_SHOWMAXIMIZED:
        o->showMaximized();
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        o->showNormal();
        break;
    default:
        o->show();
        break;
    }
    if (cmdShow != SW_HIDE)
        Attr.Style |= WS_VISIBLE;
    else
        Attr.Style &= ~WS_VISIBLE;
    if (cmdShow == SW_SHOWNORMAL || cmdShow == SW_RESTORE || cmdShow == SW_SHOWMAXIMIZED ||
        cmdShow == SW_SHOW) {
        if (IsTopLevel()) {
            o->raise();
            o->activateWindow();
        }
    }
    return was;
}

bool TWindow::IsIconic() const {
    return GetOuterWidget() && GetOuterWidget()->isMinimized();
}
bool TWindow::IsZoomed() const {
    return GetOuterWidget() && GetOuterWidget()->isMaximized();
}
bool TWindow::IsWindowVisible() const {
    return GetOuterWidget() && GetOuterWidget()->isVisible();
}
bool TWindow::EnableWindow(bool enable) {
    if (!Widget) return false;
    bool was = !Widget->isEnabled();
    Widget->setEnabled(enable);
    return was;
}
bool TWindow::IsWindowEnabled() const {
    return Widget && Widget->isEnabled();
}

bool TWindow::GetWindowPlacement(WINDOWPLACEMENT* place) const {
    QWidget* o = GetOuterWidget();
    if (!place || !o) return false;
    place->showCmd = o->isMinimized()   ? SW_SHOWMINIMIZED
                     : o->isMaximized() ? SW_SHOWMAXIMIZED
                                        : SW_SHOWNORMAL;
    if (!o->isMinimized() && !o->isMaximized()) {
        // A window's place is where move() puts it, its frame included, so that a stored place
        // comes back unchanged; its size is the one resize() takes.
        QPoint at = o->pos();
        QSize size = o->size();
        place->rcNormalPosition = TRect(at.x(), at.y(), at.x() + size.width(), at.y() + size.height());
    } else if (HaveNormalRect)
        place->rcNormalPosition = NormalRect;
    else {
        QRect g = o->normalGeometry();
        place->rcNormalPosition = TRect(g.x(), g.y(), g.x() + g.width(), g.y() + g.height());
    }
    return true;
}

bool TWindow::SetWindowPlacement(const WINDOWPLACEMENT* place) {
    QWidget* o = GetOuterWidget();
    if (!place || !o) return false;
    const TRect& r = place->rcNormalPosition;
    if (o->isMinimized() || o->isMaximized()) o->showNormal();
    o->setGeometry(r.left, r.top, r.Width(), r.Height());
    NormalRect = r;
    HaveNormalRect = true;
    Show(int(place->showCmd));
    return true;
}

TRect TWindow::GetClientRect() const {
    if (!Widget) return TRect();
    int w = Widget->width(), h = Widget->height();
    if (Bars) {
        if (Bars->Bar[SB_VERT] && !Bars->Hidden[SB_VERT]) w -= Bars->Bar[SB_VERT]->sizeHint().width();
        if (Bars->Bar[SB_HORZ] && !Bars->Hidden[SB_HORZ]) h -= Bars->Bar[SB_HORZ]->sizeHint().height();
    }
    return TRect(0, 0, w > 0 ? w : 0, h > 0 ? h : 0);
}

TRect TWindow::GetWindowRect() const {
    QWidget* o = GetOuterWidget();
    if (!o) return TRect();
    QRect g = o->frameGeometry();
    QPoint tl =
        o->parentWidget() && !o->isWindow() ? o->parentWidget()->mapToGlobal(g.topLeft()) : g.topLeft();
    return TRect(tl.x(), tl.y(), tl.x() + g.width(), tl.y() + g.height());
}

bool TWindow::MoveWindow(int x, int y, int w, int h, bool repaint) {
    QWidget* o = GetOuterWidget();
    if (!o) {
        Attr.X = x;
        Attr.Y = y;
        Attr.W = w;
        Attr.H = h;
        return true;
    }
    o->setGeometry(x, y, w, h);
    if (repaint) Invalidate(true);
    return true;
}

bool TWindow::SetWindowPos(HWND insertAfter, int x, int y, int w, int h, UINT flags) {
    QWidget* o = GetOuterWidget();
    if (!o) {
        if (!(flags & SWP_NOMOVE)) {
            Attr.X = x;
            Attr.Y = y;
        }
        if (!(flags & SWP_NOSIZE)) {
            Attr.W = w;
            Attr.H = h;
        }
        return true;
    }
    // Positions and sizes are those of the whole window, its frame included (as GetWindowRect).
    if (!(flags & SWP_NOSIZE)) {
        QRect f = o->frameGeometry();
        o->resize(std::max(0, w - (f.width() - o->width())), std::max(0, h - (f.height() - o->height())));
    }
    if (!(flags & SWP_NOMOVE)) o->move(x, y);
    if (!(flags & SWP_NOREDRAW)) Invalidate(true);
    if (!(flags & SWP_NOZORDER) && insertAfter == HWND_TOP) {
        if (flags & SWP_NOACTIVATE)
            o->raise();
        else
            BringWindowToTop();
    }
    return true;
}

int GetClassName(HWND wnd, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    *buf = 0;
    TWindow* t = TWindow::FromHandle(wnd);
    if (!t) return 0;
    std::string name = t->GetClassName();
    int n = std::min<int>(int(name.size()), size - 1);
    memcpy(buf, name.data(), size_t(n));
    buf[n] = 0;
    return n;
}

void TWindow::BringWindowToTop() {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(GetOuterWidget())) {
        if (sub->mdiArea()) sub->mdiArea()->setActiveSubWindow(sub);
        sub->raise();
        return;
    }
    if (QWidget* o = GetOuterWidget()) {
        o->raise();
        if (o->isWindow()) o->activateWindow();
    }
}

TPoint TWindow::ClientToScreen(const TPoint& p) const {
    if (!Widget) return p;
    QPoint g = Widget->mapToGlobal(QPoint(p.x, p.y));
    return TPoint(g.x(), g.y());
}

TPoint TWindow::ScreenToClient(const TPoint& p) const {
    if (!Widget) return p;
    QPoint g = Widget->mapFromGlobal(QPoint(p.x, p.y));
    return TPoint(g.x(), g.y());
}

void TWindow::Paint(TDC&, bool, TRect&) {}

namespace {
// The widget that shows the client area (a scroll area draws in its viewport).
QWidget* PaintTarget(QWidget* w) {
    if (auto* a = qobject_cast<QAbstractScrollArea*>(w)) return a->viewport();
    return w;
}
} // namespace

void TWindow::Invalidate(bool erase) {
    if (!Widget) return;
    if (erase) ErasePending = true;
    TRect c = GetClientRect();
    kazwin::SurfaceInvalidate(this, TRect(0, 0, Widget->width(), Widget->height()));
    PaintTarget(Widget)->update(0, 0, c.Width(), c.Height());
}

void TWindow::InvalidateRect(const TRect& rect, bool erase) {
    if (!Widget || rect.IsEmpty()) return;
    if (erase) ErasePending = true;
    kazwin::SurfaceInvalidate(this, rect);
    PaintTarget(Widget)->update(rect.left, rect.top, rect.Width(), rect.Height());
}

void TWindow::Validate() {
    // Qt keeps no region we could take back; a later paint of a valid area is harmless.
}

void TWindow::UpdateWindow() {
    if (!Widget) return;
    if (QWidget* top = Widget->window()) QCoreApplication::sendPostedEvents(top, QEvent::UpdateRequest);
    QCoreApplication::sendPostedEvents(Widget, QEvent::UpdateRequest);
}

void TWindow::ScrollWindow(int dx, int dy, const TRect* scroll, const TRect* clip) {
    if (!Widget) return;
    TRect area = scroll ? *scroll : GetClientRect();
    if (clip) area = area & *clip;
    if (area.IsEmpty()) return;
    if (kazwin::SurfaceScroll(this, dx, dy, area)) return;
    Widget->scroll(dx, dy, QRect(area.left, area.top, area.Width(), area.Height()));
}

void TWindow::PlaceScrollBars() {
    if (!Bars || !Widget) return;
    QScrollBar* v = Bars->Bar[SB_VERT];
    QScrollBar* h = Bars->Bar[SB_HORZ];
    int vw = v && !Bars->Hidden[SB_VERT] ? v->sizeHint().width() : 0;
    int hh = h && !Bars->Hidden[SB_HORZ] ? h->sizeHint().height() : 0;
    if (v) {
        v->setGeometry(Widget->width() - vw, 0, vw, Widget->height() - hh);
        v->setVisible(!Bars->Hidden[SB_VERT]);
    }
    if (h) {
        h->setGeometry(0, Widget->height() - hh, Widget->width() - vw, hh);
        h->setVisible(!Bars->Hidden[SB_HORZ]);
    }
    if (vw && hh) {
        if (!Bars->Corner) {
            Bars->Corner = new QWidget(Widget);
            Bars->Corner->setAutoFillBackground(true);
            Bars->Corner->setBackgroundRole(QPalette::Button);
        }
        Bars->Corner->setGeometry(Widget->width() - vw, Widget->height() - hh, vw, hh);
        Bars->Corner->raise();
        Bars->Corner->show();
    } else if (Bars->Corner) {
        Bars->Corner->hide();
    }
}

void TWindow::SetScrollRange(int bar, int minPos, int maxPos, bool) {
    if (!Bars || bar < 0 || bar > 1 || !Bars->Bar[bar]) return;
    Bars->Bar[bar]->setRange(minPos, maxPos);
    Bars->Bar[bar]->setEnabled(maxPos > minPos);
}

void TWindow::GetScrollRange(int bar, int& minPos, int& maxPos) const {
    minPos = maxPos = 0;
    if (!Bars || bar < 0 || bar > 1 || !Bars->Bar[bar]) return;
    minPos = Bars->Bar[bar]->minimum();
    maxPos = Bars->Bar[bar]->maximum();
}

int TWindow::SetScrollPos(int bar, int pos, bool) {
    if (!Bars || bar < 0 || bar > 1 || !Bars->Bar[bar]) return 0;
    int old = Bars->Bar[bar]->value();
    Bars->Bar[bar]->setValue(pos);
    return old;
}

int TWindow::GetScrollPos(int bar) const {
    if (!Bars || bar < 0 || bar > 1 || !Bars->Bar[bar]) return 0;
    return Bars->Bar[bar]->value();
}

void TWindow::ShowScrollBar(int bar, bool show) {
    if (!Bars) return;
    for (int b = 0; b < 2; ++b)
        if (bar == b || bar == SB_BOTH) Bars->Hidden[b] = !show;
    PlaceScrollBars();
}

void TWindow::EvHScroll(UINT code, UINT pos, HWND) {
    if (Scroller)
        Scroller->HScroll(code, int(pos));
    else
        DefaultProcessing();
}
void TWindow::EvVScroll(UINT code, UINT pos, HWND) {
    if (Scroller)
        Scroller->VScroll(code, int(pos));
    else
        DefaultProcessing();
}

void TWindow::EvKeyDown(UINT, UINT, UINT) {
    DefaultProcessing();
}
void TWindow::EvKeyUp(UINT, UINT, UINT) {
    DefaultProcessing();
}
void TWindow::EvSysKeyDown(UINT, UINT, UINT) {
    DefaultProcessing();
}
void TWindow::EvChar(UINT, UINT, UINT) {
    DefaultProcessing();
}
void TWindow::EvLButtonDown(UINT, const TPoint&) {
    DefaultProcessing();
}
void TWindow::EvLButtonUp(UINT, const TPoint&) {
    DefaultProcessing();
}
void TWindow::EvLButtonDblClk(UINT, const TPoint&) {
    DefaultProcessing();
}
void TWindow::EvRButtonDown(UINT, const TPoint&) {
    DefaultProcessing();
}
void TWindow::EvRButtonUp(UINT, const TPoint&) {
    DefaultProcessing();
}
void TWindow::EvMouseMove(UINT, const TPoint&) {
    DefaultProcessing();
}
bool TWindow::EvSetCursor(HWND, UINT, UINT) {
    return false;
}
void TWindow::EvSetFocus(HWND) {}
void TWindow::EvKillFocus(HWND) {}
void TWindow::EvSize(UINT, const TSize&) {}
void TWindow::EvMove(const TPoint&) {}
void TWindow::EvSysColorChange() {
    for (TWindow* c : std::vector<TWindow*>(Children))
        c->EvSysColorChange();
}

void TWindow::BroadcastSysColorChange() {
    for (TWindow* w : AllWindows())
        if (Live().count(w) && w->Widget && w->IsTopLevel()) w->EvSysColorChange();
}

HWND TWindow::SetCapture() {
    HWND old = gCapture ? gCapture->GetHandle() : nullptr;
    if (!Widget) return old;
    gCapture = this;
    Widget->grabMouse();
    return old;
}

void TWindow::ReleaseCapture() {
    if (gCapture && gCapture->Widget) gCapture->Widget->releaseMouse();
    gCapture = nullptr;
}

HWND TWindow::GetCapture() {
    return gCapture ? gCapture->GetHandle() : nullptr;
}

void TWindow::SetCursor(TModule*, TResId cursorId) {
    CursorId = int(cursorId.GetInt());
    if (Widget) Widget->setCursor(ShapeOf(CursorId));
}

HWND TWindow::SetFocus() {
    HWND old = GetFocus();
    if (Widget) Widget->setFocus(Qt::OtherFocusReason);
    return old;
}

HWND TWindow::GetFocus() {
    QWidget* f = QApplication::focusWidget();
    TWindow* w = f ? FromWidget(f) : nullptr;
    return w ? w->GetHandle() : nullptr;
}

void TWindow::AddNotify(UINT id, UINT code, std::function<void()> handler) {
    Notifies[{id, code}] = std::move(handler);
}

LRESULT TWindow::EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) {
    if (hWndCtl) {
        auto n = Notifies.find({id, notifyCode});
        if (n != Notifies.end()) {
            auto f = n->second;
            f();
            return 1;
        }
        if (notifyCode != BN_CLICKED) return 0;
    }
    return TEventHandler::EvCommand(id, hWndCtl, notifyCode);
}

bool TWindow::IdleAction(long) {
    return false;
}

void TWindow::NotifyParent(UINT notifyCode) {
    if (Parent) Parent->EvCommand(UINT(Attr.Id), GetHandle(), notifyCode);
}

int TWindow::MessageBox(const char* text, const char* caption, UINT type) {
    return kazwin::ShowMessageBox(GetHandle(), text, caption, type);
}

HCURSOR LoadCursor(TModule*, TResId id) {
    return HCURSOR(id.GetInt());
}

HCURSOR SetCursor(HCURSOR cursor) {
    if (gCursorTarget && gCursorTarget->GetWidget())
        gCursorTarget->GetWidget()->setCursor(ShapeOf(int(cursor)));
    return IDC_ARROW;
}

short GetKeyState(int vkey) {
    switch (vkey) {
    case VK_SHIFT:
        return (gModifiers & Qt::ShiftModifier) ? short(0x8000) : 0;
    case VK_CONTROL:
        return (gModifiers & Qt::ControlModifier) ? short(0x8000) : 0;
    case VK_MENU:
        return (gModifiers & Qt::AltModifier) ? short(0x8000) : 0;
    default:
        return 0;
    }
}

int GetSystemMetrics(int index) {
    QScreen* s = QGuiApplication::primaryScreen();
    QRect g = s ? s->geometry() : QRect(0, 0, 1024, 768);
    QRect a = s ? s->availableGeometry() : g;
    switch (index) {
    case SM_CXSCREEN:
        return g.width();
    case SM_CYSCREEN:
        return g.height();
    case SM_CYCAPTION:
        return 20;
    case SM_CYMENU:
        return 20;
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXFULLSCREEN:
        return a.width();
    case SM_CYFULLSCREEN:
        return a.height() - 20;
    default:
        return 0;
    }
}

int GetWindowText(HWND wnd, char* buf, int size) {
    TWindow* w = TWindow::FromHandle(wnd);
    if (!w) {
        if (buf && size > 0) buf[0] = 0;
        return 0;
    }
    return w->GetWindowText(buf, size);
}
bool SetWindowText(HWND wnd, const char* text) {
    TWindow* w = TWindow::FromHandle(wnd);
    if (!w) return false;
    w->SetCaption(text);
    return true;
}
bool ShowWindow(HWND wnd, int cmdShow) {
    TWindow* w = TWindow::FromHandle(wnd);
    return w && w->Show(cmdShow);
}
bool IsIconic(HWND wnd) {
    TWindow* w = TWindow::FromHandle(wnd);
    return w && w->IsIconic();
}
bool IsZoomed(HWND wnd) {
    TWindow* w = TWindow::FromHandle(wnd);
    return w && w->IsZoomed();
}
bool IsWindowVisible(HWND wnd) {
    TWindow* w = TWindow::FromHandle(wnd);
    return w && w->IsWindowVisible();
}
bool EnableWindow(HWND wnd, bool enable) {
    TWindow* w = TWindow::FromHandle(wnd);
    return w && w->EnableWindow(enable);
}
bool BringWindowToTop(HWND wnd) {
    TWindow* w = TWindow::FromHandle(wnd);
    if (!w) return false;
    w->BringWindowToTop();
    return true;
}
bool DestroyWindow(HWND wnd) {
    TWindow* w = TWindow::FromHandle(wnd);
    if (!w) return false;
    w->Destroy(0);
    return true;
}
bool InvalidateRect(HWND wnd, const TRect* rect, bool erase) {
    TWindow* w = TWindow::FromHandle(wnd);
    if (!w) return false;
    if (rect)
        w->InvalidateRect(*rect, erase);
    else
        w->Invalidate(erase);
    return true;
}
bool UpdateWindow(HWND wnd) {
    TWindow* w = TWindow::FromHandle(wnd);
    if (!w) return false;
    w->UpdateWindow();
    return true;
}
bool GetClientRect(HWND wnd, TRect* rect) {
    TWindow* w = TWindow::FromHandle(wnd);
    if (!w || !rect) return false;
    *rect = w->GetClientRect();
    return true;
}
bool GetWindowRect(HWND wnd, TRect* rect) {
    TWindow* w = TWindow::FromHandle(wnd);
    if (!w || !rect) return false;
    *rect = w->GetWindowRect();
    return true;
}
bool GetWindowPlacement(HWND wnd, WINDOWPLACEMENT* place) {
    TWindow* w = TWindow::FromHandle(wnd);
    return w && w->GetWindowPlacement(place);
}
bool SetWindowPlacement(HWND wnd, const WINDOWPLACEMENT* place) {
    TWindow* w = TWindow::FromHandle(wnd);
    return w && w->SetWindowPlacement(place);
}
HWND SetFocus(HWND wnd) {
    TWindow* w = TWindow::FromHandle(wnd);
    return w ? w->SetFocus() : TWindow::GetFocus();
}
HWND GetFocus() {
    return TWindow::GetFocus();
}
HWND GetParent(HWND wnd) {
    TWindow* w = TWindow::FromHandle(wnd);
    return w ? w->GetParent() : nullptr;
}
bool SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int w, int h, UINT flags) {
    TWindow* t = TWindow::FromHandle(wnd);
    return t && t->SetWindowPos(insertAfter, x, y, w, h, flags);
}

bool GetCursorPos(TPoint* point) {
    if (!point) return false;
    *point = TPoint(gCursorPos.x(), gCursorPos.y());
    return true;
}
