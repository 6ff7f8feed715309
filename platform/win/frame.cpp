// Frame windows with menu bars and accelerators, decorated frames, the MDI client and MDI children.
#include "platform/win/frame.h"
#include "platform/win/ansi.h"
#include "platform/win/application.h"
#include "platform/win/bridge.h"
#include "platform/win/gadget.h"
#include "platform/win/testing.h"
#include <QApplication>
#include <QBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kazwin {
int VkFromQt(int key);
}

namespace {
bool gRouting = false;

// Accelerators of the frame that holds the focus. Every key press is looked at afresh: events are
// often built at the same address, so a press cannot be told from the one before by its pointer,
// and a matched press is taken here and goes no further.
class TAccelFilter : public QObject {
public:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        QWidget* w = qobject_cast<QWidget*>(obj);
        if (!w || QApplication::activePopupWidget()) return false;
        TFrameWindow* frame = dynamic_cast<TFrameWindow*>(TWindow::FromWidget(w->window()));
        if (!frame || !frame->Accels) return false;
        QKeyEvent* k = static_cast<QKeyEvent*>(e);
        int vk = kazwin::VkFromQt(k->key());
        std::string text = kazwin::FromQt(k->text());
        for (const TAccel& a : *frame->Accels) {
            bool match;
            if (a.Flags & FVIRTKEY) {
                match = vk && a.Key == vk &&
                        bool(a.Flags & FCONTROL) == bool(k->modifiers() & Qt::ControlModifier) &&
                        bool(a.Flags & FSHIFT) == bool(k->modifiers() & Qt::ShiftModifier) &&
                        bool(a.Flags & FALT) == bool(k->modifiers() & Qt::AltModifier);
            } else {
                match = !text.empty() && (unsigned char)text[0] == a.Key;
            }
            if (!match) continue;
            TCommandEnabler ce(a.Cmd, frame->GetHandle());
            kazwin::RunEnabler(frame, ce);
            if (ce.Enabled) frame->EvCommand(a.Cmd, nullptr, 1);
            return true;
        }
        return false;
    }
};

void InstallAccelFilter() {
    static TAccelFilter* filter = nullptr;
    if (!filter) {
        filter = new TAccelFilter;
        qApp->installEventFilter(filter);
    }
}

QString MenuText(const std::string& ansi) {
    return kazwin::ToQt(ansi);
}

class KMdiArea : public QMdiArea {
public:
    explicit KMdiArea(TWindow* owner) : Owner(owner) {}
    TWindow* Owner;

protected:
    void paintEvent(QPaintEvent* e) override {
        QMdiArea::paintEvent(e);
        if (!Owner) return;
        QRect r = e->rect();
        TRect rect(r.x(), r.y(), r.x() + r.width(), r.y() + r.height());
        TPaintDC dc(viewport(), rect);
        kazwin::NotePaint(Owner, rect, true);
        Owner->Paint(dc, true, rect);
    }
    void resizeEvent(QResizeEvent* e) override {
        QMdiArea::resizeEvent(e);
        if (Owner) kazwin::TWidgetBridge::SizeChanged(Owner);
    }
};
} // namespace

namespace {
// Runs the enablers of the popup's commands against the window's chain and writes the answers into
// the menu's items.
void ApplyEnablers(TWindow* target, HMENU popup) {
    if (!IsMenu(popup) || !target) return;
    for (size_t i = 0; i < popup->Items.size() && IsMenu(popup); ++i) {
        const auto it = popup->Items[i];
        if (it.Flags & (MF_SEPARATOR | MF_POPUP)) continue;
        TCommandEnabler ce(it.Id, target->GetHandle());
        kazwin::RunEnabler(target, ce);
        if (!IsMenu(popup) || i >= popup->Items.size()) break;
        ::EnableMenuItem(popup, UINT(i), MF_BYPOSITION | (ce.Enabled ? MF_ENABLED : MF_GRAYED));
        if (ce.CheckSet)
            ::CheckMenuItem(popup, UINT(i),
                            MF_BYPOSITION |
                                (ce.Check == TCommandEnabler::Checked ? MF_CHECKED : MF_UNCHECKED));
        if (ce.TextSet) {
            unsigned flags = popup->Items[i].Flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
            ::ModifyMenu(popup, UINT(i), MF_BYPOSITION | MF_STRING | flags, it.Id, ce.Text.c_str());
        }
    }
}
} // namespace

struct TFrameAccess {
    static void Fill(TWindow* target, QMenu* m, HMENU h, UINT index, bool commands = true);
};

void TFrameAccess::Fill(TWindow* target, QMenu* m, HMENU h, UINT index, bool commands) {
    if (!IsMenu(h)) return;
    if (auto* frame = dynamic_cast<TFrameWindow*>(target))
        frame->EvInitMenuPopup(h, index, false);
    else
        ApplyEnablers(target, h);
    if (!IsMenu(h)) return;
    TWindow* frame = target;
    m->clear();
    for (size_t i = 0; i < h->Items.size(); ++i) {
        const auto& it = h->Items[i];
        if (it.Flags & MF_SEPARATOR) {
            m->addSeparator();
            continue;
        }
        if (it.Popup) {
            QMenu* sub = m->addMenu(MenuText(it.Text));
            HMENU ph = it.Popup;
            UINT pi = UINT(i);
            QObject::connect(sub, &QMenu::aboutToShow, sub,
                             [frame, sub, ph, pi, commands] { Fill(frame, sub, ph, pi, commands); });
            QObject::connect(sub, &QMenu::hovered, sub, [frame, ph](QAction* a) {
                if (auto* f = dynamic_cast<TFrameWindow*>(frame))
                    f->EvMenuSelect(a->data().toUInt(), a->menu() ? unsigned(MF_POPUP) : 0u, ph);
            });
            continue;
        }
        QAction* a = m->addAction(MenuText(it.Text));
        a->setData(it.Id);
        a->setEnabled(!(it.Flags & (MF_GRAYED | MF_DISABLED)));
        if (it.Flags & MF_CHECKED) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        UINT id = it.Id;
        if (!commands) continue;
        QObject::connect(a, &QAction::triggered, a, [frame, id] {
            if (TWindow::FromHandle(frame->GetHandle())) frame->EvCommand(id, nullptr, 0);
        });
    }
}

TFrameWindow::TFrameWindow(TWindow* parent, const char* title, TWindow* clientWnd, bool, TModule* module)
    : TWindow(parent, title, module) {
    Attr.Style = parent ? (WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW) : WS_OVERLAPPEDWINDOW;
    Bkgnd = TColor(GetSysColor(COLOR_BTNFACE));
    if (clientWnd) SetClientWindow(clientWnd);
    if (!parent) AddCommand(CM_EXIT, [this] { CloseWindow(0); });
}

TFrameWindow::~TFrameWindow() {
    if (IsMenu(MenuHandle)) ::DestroyMenu(MenuHandle);
}

TWindow* TFrameWindow::SetClientWindow(TWindow* clientWnd) {
    TWindow* old = ClientWnd;
    ClientWnd = clientWnd;
    if (clientWnd) {
        if (clientWnd->GetParentO() != this) clientWnd->SetParent(this);
        clientWnd->Attr.Style |= WS_CHILD | WS_VISIBLE;
        clientWnd->Attr.Style &= ~WS_POPUP;
        if (IsWindow()) {
            clientWnd->Create();
            PlaceChild(clientWnd);
        }
    }
    return old;
}

QWidget* TFrameWindow::CreateWidget(QWidget* parentWidget) {
    kazwin::KWidget* w = new kazwin::KWidget(this, IsTopLevel() ? nullptr : parentWidget);
    w->setFocusPolicy(Qt::NoFocus);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    TopBox = new QVBoxLayout;
    TopBox->setSpacing(0);
    MiddleBox = new QHBoxLayout;
    MiddleBox->setSpacing(0);
    BottomBox = new QVBoxLayout;
    BottomBox->setSpacing(0);
    v->addLayout(TopBox);
    v->addLayout(MiddleBox, 1);
    v->addLayout(BottomBox);
    if (IsTopLevel()) {
        MenuBar = new QMenuBar(w);
        MenuBar->setNativeMenuBar(false);
        MenuBar->hide();
        v->setMenuBar(MenuBar);
    }
    return w;
}

void TFrameWindow::PlaceChild(TWindow* child) {
    if (child == ClientWnd && child->GetWidget() && MiddleBox) MiddleBox->addWidget(child->GetWidget(), 1);
}

void TFrameWindow::SetupWindow() {
    TWindow::SetupWindow();
    for (TWindow* c : std::vector<TWindow*>(Children))
        PlaceChild(c);
    if (ClientWnd && ClientWnd->GetWidget()) Widget->setFocusProxy(ClientWnd->GetWidget());
    if (Attr.Menu.GetInt() || Attr.Menu.IsString())
        AssignMenu(Attr.Menu);
    else if (MenuHandle)
        RebuildMenuBar(); // set before the window existed
    if (Attr.AccelTable.GetInt() || Attr.AccelTable.IsString()) SetAccelerators(Attr.AccelTable);
}

void TFrameWindow::CleanupWindow() {
    TWindow::CleanupWindow();
}

void TFrameWindow::Destroy(int retVal) {
    MenuBar = nullptr;
    TopBox = MiddleBox = BottomBox = nullptr;
    TWindow::Destroy(retVal);
}

bool TFrameWindow::CanClose() {
    return TWindow::CanClose();
}

bool TFrameWindow::AssignMenu(TResId menuResId) {
    Attr.Menu = menuResId;
    TModule* m = Module;
    HMENU h = m ? m->LoadMenu(menuResId) : nullptr;
    if (!h && TApplication::GetApplicationObject())
        h = TApplication::GetApplicationObject()->LoadMenu(menuResId);
    if (!h) return false;
    HMENU old = MenuHandle;
    SetMenu(h);
    if (old && old != h && IsMenu(old)) ::DestroyMenu(old);
    return true;
}

bool TFrameWindow::SetMenu(HMENU menu) {
    MenuHandle = menu;
    RebuildMenuBar();
    return true;
}

void TFrameWindow::DrawMenuBar() {
    RebuildMenuBar();
}

bool TFrameWindow::SetAccelerators(TResId accelResId) {
    Attr.AccelTable = accelResId;
    Accels = Module ? Module->FindAccelerators(accelResId) : nullptr;
    if (!Accels && TApplication::GetApplicationObject())
        Accels = TApplication::GetApplicationObject()->FindAccelerators(accelResId);
    if (Accels) InstallAccelFilter();
    return Accels != nullptr;
}

void TFrameWindow::RebuildMenuBar() {
    if (!MenuBar) return;
    if (QApplication::activePopupWidget()) return; // not under an open menu; the next idle does it
    for (QMenu* m : MenuBar->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        m->deleteLater();
    MenuBar->clear();
    if (!IsMenu(MenuHandle)) {
        MenuBar->hide();
        MenuVersion = 0;
        return;
    }
    for (size_t i = 0; i < MenuHandle->Items.size(); ++i) {
        const auto& it = MenuHandle->Items[i];
        if (it.Flags & MF_SEPARATOR) {
            MenuBar->addSeparator();
            continue;
        }
        if (it.Popup) {
            QMenu* m = new QMenu(MenuText(it.Text), MenuBar);
            MenuBar->addMenu(m);
            UINT index = UINT(i);
            QObject::connect(m, &QMenu::aboutToShow, m, [this, m, index] {
                HMENU h = ::GetSubMenu(MenuHandle, int(index));
                TFrameAccess::Fill(this, m, h, index);
            });
            QObject::connect(m, &QMenu::hovered, m, [this, index](QAction* a) {
                HMENU h = ::GetSubMenu(MenuHandle, int(index));
                UINT id = a->data().toUInt();
                EvMenuSelect(id, a->menu() ? unsigned(MF_POPUP) : 0u, h);
            });
            QObject::connect(m, &QMenu::aboutToHide, m, [this] { EvMenuSelect(0, 0xFFFF, nullptr); });
            continue;
        }
        QAction* a = MenuBar->addAction(MenuText(it.Text));
        a->setData(it.Id);
        a->setEnabled(!(it.Flags & (MF_GRAYED | MF_DISABLED)));
        UINT id = it.Id;
        QObject::connect(a, &QAction::triggered, a, [this, id] { EvCommand(id, nullptr, 0); });
    }
    MenuBar->show();
    MenuVersion = MenuHandle->Version;
}

void TFrameWindow::EvMenuSelect(UINT, UINT, HMENU) {}

void TFrameWindow::EvInitMenuPopup(HMENU popup, UINT, bool) {
    if (auto* client = dynamic_cast<TMDIClient*>(ClientWnd)) client->ListChildren(popup);
    ApplyEnablers(this, popup);
}

unsigned TrackPopupMenu(HMENU menu, unsigned flags, int x, int y, int, HWND wnd, const TRect*) {
    TWindow* w = TWindow::FromHandle(wnd);
    if (!IsMenu(menu)) return 0;
    unsigned chosen = 0;
    if (kazwin::HavePopupMenuResponder()) {
        if (auto* frame = dynamic_cast<TFrameWindow*>(w))
            frame->EvInitMenuPopup(menu, 0, false);
        else
            ApplyEnablers(w, menu);
        chosen = kazwin::AnswerPopupMenu(menu);
    } else if (kazwin::HasDisplay()) {
        QMenu m;
        TFrameAccess::Fill(w, &m, menu, 0, false);
        QAction* a = m.exec(QPoint(x, y));
        chosen = a ? a->data().toUInt() : 0;
    }
    if (!chosen) return 0;
    if (flags & TPM_RETURNCMD) return chosen;
    if (w) ::PostMessage(w->GetHandle(), WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return 1;
}

std::vector<TWindow*> TFrameWindow::CommandChain() const {
    std::vector<TWindow*> chain;
    TWindow* f = TWindow::FromHandle(TWindow::GetFocus());
    bool inside = false;
    for (TWindow* w = f; w; w = w->GetParentO())
        if (w == this) {
            inside = true;
            break;
        }
    if (inside)
        for (TWindow* w = f; w && w != this; w = w->GetParentO())
            chain.push_back(w);
    else if (ClientWnd && ClientWnd->IsWindow())
        chain.push_back(ClientWnd);
    return chain;
}

LRESULT TFrameWindow::EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) {
    if (!hWndCtl && !gRouting) {
        gRouting = true;
        for (TWindow* w : CommandChain())
            if (w->EvCommand(id, nullptr, notifyCode)) {
                gRouting = false;
                return 1;
            }
        gRouting = false;
    }
    return TWindow::EvCommand(id, hWndCtl, notifyCode);
}

void TFrameWindow::EvCommandEnable(TCommandEnabler& ce) {
    if (!gRouting) {
        gRouting = true;
        for (TWindow* w : CommandChain()) {
            w->EvCommandEnable(ce);
            if (ce.GetHandled()) {
                gRouting = false;
                return;
            }
        }
        gRouting = false;
    }
    TWindow::EvCommandEnable(ce);
}

bool TFrameWindow::HasCommand(UINT id) const {
    if (!gRouting) {
        gRouting = true;
        for (TWindow* w : CommandChain())
            if (w->HasCommand(id)) {
                gRouting = false;
                return true;
            }
        gRouting = false;
    }
    return TWindow::HasCommand(id);
}

bool TFrameWindow::IdleAction(long idleCount) {
    if (MenuBar && IsMenu(MenuHandle) && MenuHandle->Version != MenuVersion) RebuildMenuBar();
    bool more = false;
    for (TWindow* c : std::vector<TWindow*>(Children))
        if (c->IsWindow() && dynamic_cast<TGadgetWindow*>(c)) more = c->IdleAction(idleCount) || more;
    return more;
}

TDecoratedFrame::TDecoratedFrame(TWindow* parent, const char* title, TWindow* clientWnd,
                                 bool trackMenuSelection, TModule* module)
    : TFrameWindow(parent, title, clientWnd, false, module), TrackMenuSelection(trackMenuSelection) {}

void TDecoratedFrame::Insert(TWindow& decoration, TLocation location) {
    if (decoration.GetParentO() != this) decoration.SetParent(this);
    decoration.Attr.Style |= WS_CHILD | WS_VISIBLE;
    Decorations.push_back({&decoration, location});
    if (IsWindow()) {
        decoration.Create();
        PlaceChild(&decoration);
    }
}

void TDecoratedFrame::PlaceChild(TWindow* child) {
    for (auto& d : Decorations) {
        if (d.first != child || !child->GetWidget()) continue;
        switch (d.second) {
        case Top:
            if (TopBox) TopBox->addWidget(child->GetWidget());
            break;
        case Bottom:
            if (BottomBox) BottomBox->addWidget(child->GetWidget());
            break;
        case Left:
            if (MiddleBox) MiddleBox->insertWidget(0, child->GetWidget());
            break;
        case Right:
            if (MiddleBox) MiddleBox->addWidget(child->GetWidget());
            break;
        }
        return;
    }
    TFrameWindow::PlaceChild(child);
}

TMessageBar* TDecoratedFrame::GetMessageBar() const {
    for (auto& d : Decorations)
        if (auto* m = dynamic_cast<TMessageBar*>(d.first)) return m;
    return nullptr;
}

std::string TDecoratedFrame::GetHintText(UINT id) const {
    if (Module && Module->HasString(id)) return Module->LoadString(id);
    if (TApplication* app = TApplication::GetApplicationObject()) return app->LoadString(id);
    return std::string();
}

void TDecoratedFrame::EvMenuSelect(UINT id, UINT flags, HMENU menu) {
    TMessageBar* bar = GetMessageBar();
    if (!TrackMenuSelection || !bar) return;
    if (flags == 0xFFFF && !menu)
        bar->SetHintText(nullptr);
    else if (flags & (MF_POPUP | MF_SEPARATOR))
        bar->SetHintText("");
    else
        bar->SetHintText(GetHintText(id).c_str());
}

void TDecoratedFrame::SetHintCommand(int id) {
    TMessageBar* bar = GetMessageBar();
    if (!bar) return;
    if (id < 0)
        bar->SetHintText(nullptr);
    else
        bar->SetHintText(GetHintText(UINT(id)).c_str());
}

bool TDecoratedFrame::IdleAction(long idleCount) {
    return TFrameWindow::IdleAction(idleCount);
}

TMDIClient::TMDIClient(TModule* module) : TWindow(nullptr, nullptr, module) {
    Attr.Style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_HSCROLL | WS_VSCROLL;
    Attr.Style &= ~(WS_HSCROLL | WS_VSCROLL); // the area has scroll bars of its own
    Bkgnd = TColor(GetSysColor(COLOR_APPWORKSPACE));
}

QWidget* TMDIClient::CreateWidget(QWidget* parentWidget) {
    auto* a = new KMdiArea(this);
    a->setParent(parentWidget);
    a->setBackground(QBrush(QColor(Bkgnd.Red(), Bkgnd.Green(), Bkgnd.Blue())));
    a->setActivationOrder(QMdiArea::StackingOrder);
    a->setFocusPolicy(Qt::NoFocus);
    return a;
}

TRect TMDIClient::GetClientRect() const {
    auto* a = qobject_cast<QMdiArea*>(Widget);
    if (!a) return TRect();
    QSize s = a->viewport()->size();
    return TRect(0, 0, s.width(), s.height());
}

bool TMDIClient::ShowScrollBars(bool show) {
    auto* a = qobject_cast<QMdiArea*>(Widget);
    if (!a) return false;
    a->setHorizontalScrollBarPolicy(show ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    a->setVerticalScrollBarPolicy(show ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    return true;
}

TMDIChild* TMDIClient::GetActiveMDIChild() const {
    auto* a = qobject_cast<QMdiArea*>(Widget);
    if (!a) return nullptr;
    QMdiSubWindow* sub = a->currentSubWindow();
    if (!sub) sub = a->activeSubWindow();
    if (!sub || !sub->isVisible()) return nullptr;
    return dynamic_cast<TMDIChild*>(TWindow::FromWidget(sub->widget()));
}

std::vector<TMDIChild*> TMDIClient::GetChildrenInZOrder() const {
    std::vector<TMDIChild*> out;
    auto* a = qobject_cast<QMdiArea*>(Widget);
    if (!a) return out;
    QList<QMdiSubWindow*> list = a->subWindowList(QMdiArea::StackingOrder);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!(*it)->isVisible() && !(*it)->isMinimized()) continue;
        if (auto* c = dynamic_cast<TMDIChild*>(TWindow::FromWidget((*it)->widget())))
            if (c->IsWindow()) out.push_back(c);
    }
    return out;
}

std::vector<TMDIChild*> TMDIClient::GetChildrenInCreationOrder() const {
    std::vector<TMDIChild*> out;
    auto* a = qobject_cast<QMdiArea*>(Widget);
    if (!a) return out;
    for (QMdiSubWindow* sub : a->subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->isVisible() && !sub->isMinimized()) continue;
        if (auto* c = dynamic_cast<TMDIChild*>(TWindow::FromWidget(sub->widget())))
            if (c->IsWindow()) out.push_back(c);
    }
    return out;
}

void TMDIClient::PlaceNewChild(TMDIChild& child) {
    auto* a = qobject_cast<QMdiArea*>(Widget);
    QWidget* sub =
        child.GetWidget() ? qobject_cast<QMdiSubWindow*>(child.GetWidget()->parentWidget()) : nullptr;
    if (!a || !sub) return;
    QSize area = a->viewport()->size();
    if (area.width() <= 0 || area.height() <= 0) return; // not laid out yet: the area places it
    QSize size = sub->size().boundedTo(area);
    if (size != sub->size()) sub->resize(size);
    int step = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
    if (step <= 0) step = 20;
    int others = 0;
    for (TMDIChild* c : GetChildrenInCreationOrder())
        if (c != &child) ++others;
    // As many steps as fit before the child would pass the right or the bottom edge; then over again.
    int steps = std::min((area.width() - size.width()) / step, (area.height() - size.height()) / step) + 1;
    int at = (others % std::max(steps, 1)) * step;
    sub->move(at, at);
}

void TMDIClient::ListChildren(HMENU popup) const {
    if (!IsMenu(popup)) return;
    bool windowMenu = false;
    int firstListed = -1;
    for (int i = 0; i < ::GetMenuItemCount(popup); ++i) {
        unsigned id = ::GetMenuItemID(popup, i);
        if (id == CM_CASCADECHILDREN) windowMenu = true;
        if (firstListed < 0 && id >= IDW_FIRSTMDICHILD && id < IDW_FIRSTMDICHILD + MDI_LISTED_CHILDREN)
            firstListed = i;
    }
    if (!windowMenu) return;
    // The list of the last time goes, with the separator before it.
    if (firstListed > 0) firstListed -= 1;
    while (firstListed >= 0 && ::GetMenuItemCount(popup) > firstListed)
        ::DeleteMenu(popup, unsigned(firstListed), MF_BYPOSITION);
    std::vector<TMDIChild*> kids = GetChildrenInCreationOrder();
    if (kids.empty()) return;
    ::AppendMenu(popup, MF_SEPARATOR, 0, nullptr);
    TMDIChild* active = GetActiveMDIChild();
    for (size_t i = 0; i < kids.size() && i < MDI_LISTED_CHILDREN; ++i) {
        char text[300];
        std::snprintf(text, sizeof text, i < 9 ? "&%zu %s" : "%zu %s", i + 1, kids[i]->GetCaption());
        ::AppendMenu(popup, MF_STRING | (kids[i] == active ? MF_CHECKED : 0), IDW_FIRSTMDICHILD + i, text);
    }
}

void TMDIClient::CascadeChildren() {
    if (auto* a = qobject_cast<QMdiArea*>(Widget)) a->cascadeSubWindows();
}

void TMDIClient::TileChildren(int tile) {
    auto* a = qobject_cast<QMdiArea*>(Widget);
    if (!a) return;
    std::vector<QMdiSubWindow*> subs;
    for (TMDIChild* c : GetChildrenInZOrder())
        if (!c->IsIconic()) subs.push_back(qobject_cast<QMdiSubWindow*>(c->GetWidget()->parentWidget()));
    subs.erase(std::remove(subs.begin(), subs.end(), nullptr), subs.end());
    int n = int(subs.size());
    if (!n) return;
    int across = n <= 3 ? n : int(std::ceil(std::sqrt(double(n))));
    int down = (n + across - 1) / across;
    if (tile == MDITILE_HORIZONTAL) std::swap(across, down);
    QSize area = a->viewport()->size();
    for (int i = 0; i < n; ++i) {
        int col = tile == MDITILE_HORIZONTAL ? i / down : i % across;
        int row = tile == MDITILE_HORIZONTAL ? i % down : i / across;
        int x0 = area.width() * col / across, x1 = area.width() * (col + 1) / across;
        int y0 = area.height() * row / down, y1 = area.height() * (row + 1) / down;
        subs[i]->showNormal();
        subs[i]->setGeometry(x0, y0, x1 - x0, y1 - y0);
    }
}

void TMDIClient::ArrangeIcons() {
    auto* a = qobject_cast<QMdiArea*>(Widget);
    if (!a) return;
    int x = 0;
    int h = a->viewport()->height();
    for (TMDIChild* c : GetChildrenInZOrder())
        if (c->IsIconic()) {
            QWidget* o = c->GetWidget()->parentWidget();
            o->move(x, h - o->height());
            x += o->width();
        }
}

bool TMDIClient::CloseChildren() {
    std::vector<TMDIChild*> kids = GetChildrenInZOrder();
    for (TMDIChild* c : kids)
        if (!c->CanClose()) return false;
    for (TMDIChild* c : kids)
        c->ShutDownWindow(0);
    return true;
}

LRESULT TMDIClient::EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) {
    if (!hWndCtl && id >= IDW_FIRSTMDICHILD && id < IDW_FIRSTMDICHILD + MDI_LISTED_CHILDREN) {
        std::vector<TMDIChild*> kids = GetChildrenInCreationOrder();
        size_t i = id - IDW_FIRSTMDICHILD;
        if (i < kids.size()) {
            if (kids[i]->IsIconic()) kids[i]->Show(SW_RESTORE);
            kids[i]->Activate();
        }
        return 1;
    }
    if (!hWndCtl) switch (id) {
        case CM_CASCADECHILDREN:
            CascadeChildren();
            return 1;
        case CM_TILECHILDREN:
            TileChildren(MDITILE_VERTICAL);
            return 1;
        case CM_TILECHILDRENHORIZ:
            TileChildren(MDITILE_HORIZONTAL);
            return 1;
        case CM_ARRANGEICONS:
            ArrangeIcons();
            return 1;
        case CM_CLOSECHILDREN:
            CloseChildren();
            return 1;
        default:
            break;
        }
    return TWindow::EvCommand(id, hWndCtl, notifyCode);
}

void TMDIClient::EvCommandEnable(TCommandEnabler& ce) {
    switch (ce.GetId()) {
    case CM_CASCADECHILDREN:
    case CM_TILECHILDREN:
    case CM_TILECHILDRENHORIZ:
    case CM_ARRANGEICONS:
    case CM_CLOSECHILDREN:
        ce.Enable(!GetChildrenInZOrder().empty());
        return;
    default:
        if (ce.GetId() >= IDW_FIRSTMDICHILD && ce.GetId() < IDW_FIRSTMDICHILD + MDI_LISTED_CHILDREN) {
            std::vector<TMDIChild*> kids = GetChildrenInCreationOrder();
            size_t i = ce.GetId() - IDW_FIRSTMDICHILD;
            ce.Enable(i < kids.size());
            ce.SetCheck(i < kids.size() && kids[i] == GetActiveMDIChild() ? TCommandEnabler::Checked
                                                                          : TCommandEnabler::Unchecked);
            return;
        }
        TWindow::EvCommandEnable(ce);
    }
}

bool TMDIClient::HasCommand(UINT id) const {
    return (id >= CM_CASCADECHILDREN && id <= CM_CLOSECHILDREN) ||
           (id >= IDW_FIRSTMDICHILD && id < IDW_FIRSTMDICHILD + MDI_LISTED_CHILDREN) ||
           TWindow::HasCommand(id);
}

TMDIChild::TMDIChild(TMDIClient& parent, const char* title, TWindow* clientWnd, bool shrinkToClient,
                     TModule* module)
    : TFrameWindow(&parent, title, clientWnd, shrinkToClient, module) {
    Attr.Style = WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW;
    SetAutoDelete(true);
}

TMDIChild::~TMDIChild() {
    if (IsWindow()) Destroy(0);
}

TMDIClient* TMDIChild::GetMDIClient() const {
    return dynamic_cast<TMDIClient*>(Parent);
}

QWidget* TMDIChild::CreateWidget(QWidget* parentWidget) {
    auto* area = qobject_cast<QMdiArea*>(parentWidget);
    QWidget* content = TFrameWindow::CreateWidget(nullptr);
    auto* sub = new QMdiSubWindow;
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    static const char* const kBlank[] = {"1 1 1 1", ". c None", "."};
    sub->setWindowIcon(QIcon(QPixmap(kBlank)));
    sub->setWidget(content);
    sub->installEventFilter(new kazwin::KFilter(this, sub, true));
    if (area) area->addSubWindow(sub);
    Sub = sub;
    Widget = content;
    if (Attr.W == CW_USEDEFAULT || Attr.W <= 0) sub->resize(320, 200);
    return content;
}

QWidget* TMDIChild::GetOuterWidget() const {
    return Widget ? Sub : nullptr;
}

bool TMDIChild::Create() {
    bool placed = Attr.X != CW_USEDEFAULT && Attr.Y != CW_USEDEFAULT;
    bool ok = TFrameWindow::Create();
    if (ok && !placed)
        if (TMDIClient* client = GetMDIClient()) client->PlaceNewChild(*this);
    if (ok && (Attr.Style & WS_VISIBLE)) Activate();
    return ok;
}

void TMDIChild::Activate() {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(Sub))
        if (sub->mdiArea()) sub->mdiArea()->setActiveSubWindow(sub);
}

TMDIFrame::TMDIFrame(const char* title, TResId menuResId, TMDIClient& clientWnd, TModule* module)
    : TFrameWindow(nullptr, title, &clientWnd, false, module) {
    Attr.Menu = menuResId;
}

TMDIClient* TMDIFrame::GetClientWindow() const {
    return dynamic_cast<TMDIClient*>(ClientWnd);
}

TDecoratedMDIFrame::TDecoratedMDIFrame(const char* title, TResId menuResId, TMDIClient& clientWnd,
                                       bool trackMenuSelection, TModule* module)
    : TDecoratedFrame(nullptr, title, &clientWnd, trackMenuSelection, module) {
    Attr.Menu = menuResId;
}

TMDIClient* TDecoratedMDIFrame::GetClientWindow() const {
    return dynamic_cast<TMDIClient*>(ClientWnd);
}

std::vector<TWindow*> TDecoratedMDIFrame::CommandChain() const {
    std::vector<TWindow*> chain = TFrameWindow::CommandChain();
    TMDIClient* client = GetClientWindow();
    TMDIChild* active = client ? client->GetActiveMDIChild() : nullptr;
    bool hasChild = false;
    for (TWindow* w : chain)
        if (w == active) hasChild = true;
    if (active && !hasChild) {
        chain.clear();
        if (active->GetClientWindow() && active->GetClientWindow()->IsWindow())
            chain.push_back(active->GetClientWindow());
        chain.push_back(active);
        if (client) chain.push_back(client);
    }
    return chain;
}
