// Gadgets drawn by Qt widgets, gadget windows, control bars and status bars.
#include "platform/win/gadget.h"
#include "platform/win/ansi.h"
#include "platform/win/application.h"
#include "platform/win/bridge.h"
#include "platform/win/frame.h"
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <algorithm>

namespace {
// Hover and press of a gadget's widget go to the gadget.
class TGadgetFilter : public QObject {
public:
    TGadgetFilter(TGadget* g, QObject* parent) : QObject(parent), Gadget(g) {}
    TGadget* Gadget;
    bool eventFilter(QObject*, QEvent* e) override {
        if (!Gadget) return false;
        switch (e->type()) {
        case QEvent::Enter:
            Gadget->MouseEnter(0, TPoint());
            break;
        case QEvent::Leave:
            Gadget->MouseLeave(0, TPoint());
            break;
        case QEvent::MouseButtonPress:
            if (auto* b = dynamic_cast<TButtonGadget*>(Gadget)) b->BeginPressed(TPoint());
            break;
        default:
            break;
        }
        return false;
    }
};

QFrame::Shape ShapeOf(TGadget::TBorderStyle b) {
    return b == TGadget::None ? QFrame::NoFrame : QFrame::Panel;
}
QFrame::Shadow ShadowOf(TGadget::TBorderStyle b) {
    return b == TGadget::Raised ? QFrame::Raised : b == TGadget::Plain ? QFrame::Plain : QFrame::Sunken;
}
} // namespace

TGadget::TGadget(int id, TBorderStyle borderStyle) : Id(id), BorderStyle(borderStyle) {}
TGadget::~TGadget() {
    DropQWidget();
}

void TGadget::DropQWidget() {
    if (!Widget) return;
    // The widget goes later; nothing of it may reach this gadget any more.
    QObject::disconnect(Widget, nullptr, Widget, nullptr);
    for (QObject* c : Widget->children())
        if (auto* f = dynamic_cast<TGadgetFilter*>(c)) f->Gadget = nullptr;
    Widget->hide();
    Widget->deleteLater();
    Widget = nullptr;
}

void TGadget::SetEnabled(bool enabled) {
    Enabled = enabled;
    if (Widget) Widget->setEnabled(enabled);
}

void TGadget::CommandEnable() {}

void TGadget::MouseEnter(UINT, const TPoint&) {
    if (Window && Window->GetHintMode() == TGadgetWindow::EnterHints && Id > 0) Window->SetHintCommand(Id);
}

void TGadget::MouseLeave(UINT, const TPoint&) {
    if (Window && Window->GetHintMode() == TGadgetWindow::EnterHints && Id > 0) Window->SetHintCommand(-1);
}

QWidget* TGadget::CreateQWidget(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setFixedSize(4, 4);
    return w;
}

TSeparatorGadget::TSeparatorGadget(int size) : TGadget(0, None), Size(size) {
    Enabled = false;
}

QWidget* TSeparatorGadget::CreateQWidget(QWidget* parent) {
    auto* w = new QWidget(parent);
    if (Window && Window->GetDirection() == TGadgetWindow::Vertical)
        w->setFixedHeight(Size);
    else
        w->setFixedWidth(Size);
    return w;
}

TTextGadget::TTextGadget(int id, TBorderStyle borderStyle, TAlign align, unsigned numChars, const char* text,
                         TFont* font)
    : TGadget(id, borderStyle), Text(text ? text : ""), Align(align), NumChars(numChars), Font(font) {}

TTextGadget::~TTextGadget() {
    delete Font;
}

QWidget* TTextGadget::CreateQWidget(QWidget* parent) {
    auto* l = new QLabel(kazwin::ToQt(Text), parent);
    l->setTextFormat(Qt::PlainText);
    l->setFrameShape(ShapeOf(BorderStyle));
    l->setFrameShadow(ShadowOf(BorderStyle));
    if (Font) l->setFont(Font->GetQFont());
    l->setAlignment((Align == Center  ? Qt::AlignHCenter
                     : Align == Right ? Qt::AlignRight
                                      : Qt::AlignLeft) |
                    Qt::AlignVCenter);
    l->setContentsMargins(2, 1, 2, 1);
    // The bar under it paints no background, so the label clears its own field before each text.
    l->setAutoFillBackground(true);
    if (!Stretch) {
        // Room for NumChars of the widest of an average letter and a digit (clocks, counters).
        QFontMetrics m(l->font());
        int ch = std::max(m.averageCharWidth(), m.horizontalAdvance(QLatin1Char('0')));
        l->setFixedWidth(ch * int(NumChars) + 2 * l->frameWidth() + 4 + 2);
    } else
        l->setMinimumWidth(20);
    return l;
}

void TTextGadget::SetText(const char* text) {
    std::string t = text ? text : "";
    if (t == Text) return;
    Text = t;
    if (auto* l = qobject_cast<QLabel*>(Widget)) l->setText(kazwin::ToQt(Text));
}

TButtonGadget::TButtonGadget(TResId bmpResId, int id, TType type, bool enabled, TState state, bool repeat)
    : TGadget(id, Raised), BmpResId(bmpResId), Type(type), State(state), Repeat(repeat) {
    Enabled = enabled;
}

QWidget* TButtonGadget::CreateQWidget(QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(false);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCheckable(Type != Command);
    b->setAutoRepeat(Repeat);
    TDib* glyph = GetGlyphDib();
    if (glyph && glyph->IsOK()) {
        QPixmap p = QPixmap::fromImage(glyph->GetImage());
        b->setIcon(QIcon(p));
        b->setIconSize(p.size());
    } else {
        b->setText(QString::number(Id));
    }
    if (glyph) ReleaseGlyphDib(glyph);
    QObject::connect(b, &QToolButton::clicked, b, [this] { Activate(TPoint()); });
    return b;
}

TDib* TButtonGadget::GetGlyphDib() {
    const char* const* xpm = nullptr;
    TModule* m = Window ? Window->GetModule() : nullptr;
    if (m) xpm = m->FindBitmap(BmpResId);
    if (!xpm && TApplication::GetApplicationObject())
        xpm = TApplication::GetApplicationObject()->FindBitmap(BmpResId);
    return xpm ? new TDib(TBitmap(xpm)) : nullptr;
}

void TButtonGadget::ReleaseGlyphDib(TDib* glyph) {
    delete glyph;
}

void TButtonGadget::Sync() {
    if (auto* b = qobject_cast<QToolButton*>(Widget)) {
        b->setChecked(State == Down);
        b->setEnabled(Enabled);
    }
}

void TButtonGadget::SetButtonState(TState state) {
    State = state;
    Sync();
}

void TButtonGadget::BeginPressed(const TPoint&) {}
void TButtonGadget::CancelPressed(const TPoint&) {}

void TButtonGadget::Activate(const TPoint&) {
    if (!Enabled) return;
    if (Type == Exclusive) {
        // Releases the exclusive buttons next to this one (up to a gadget of another kind).
        if (Window) {
            const auto& g = Window->GetGadgets();
            auto me = std::find(g.begin(), g.end(), this);
            for (auto it = me; it != g.begin();) {
                auto* b = dynamic_cast<TButtonGadget*>(*--it);
                if (!b || b->Type != Exclusive) break;
                b->SetButtonState(Up);
            }
            for (auto it = me + 1; it != g.end(); ++it) {
                auto* b = dynamic_cast<TButtonGadget*>(*it);
                if (!b || b->Type != Exclusive) break;
                b->SetButtonState(Up);
            }
        }
        SetButtonState(Down);
    } else if (Type == NonExclusive) {
        SetButtonState(State == Down ? Up : Down);
    } else {
        Sync();
    }
    if (Window) Window->GadgetCommand(Id);
}

void TButtonGadget::CommandEnable() {
    TWindow* target = Window ? Window->GetCommandTarget() : nullptr;
    if (!target) return;
    TCommandEnabler ce(UINT(Id), target->GetHandle());
    kazwin::RunEnabler(target, ce);
    if (ce.Enabled != Enabled) SetEnabled(ce.Enabled);
    if (ce.CheckSet) {
        TState s = ce.Check == TCommandEnabler::Checked         ? Down
                   : ce.Check == TCommandEnabler::Indeterminate ? Indeterminate
                                                                : Up;
        if (s != State) SetButtonState(s);
    }
}

TGadgetWindow::TGadgetWindow(TWindow* parent, TTileDirection direction, TFont* font, TModule* module)
    : TWindow(parent, nullptr, module), Direction(direction), Font(font ? font : new TGadgetWindowFont) {
    Attr.Style = WS_CHILD | WS_VISIBLE;
    Bkgnd = TColor(GetSysColor(COLOR_BTNFACE));
}

TGadgetWindow::~TGadgetWindow() {
    for (TGadget* g : Gadgets) {
        g->Window = nullptr;
        delete g;
    }
    delete Font;
}

void TGadgetWindow::Destroy(int retVal) {
    // The gadgets' widgets go with the window's: no gadget may keep pointing at them, since the
    // gadget window object can outlive its window (a frame deleted after its message loop ended).
    if (Widget)
        for (TGadget* g : Gadgets)
            g->DropQWidget();
    TWindow::Destroy(retVal);
}

QWidget* TGadgetWindow::CreateWidget(QWidget* parentWidget) {
    auto* w = new kazwin::KWidget(this, parentWidget);
    w->setFocusPolicy(Qt::NoFocus);
    w->setFont(Font->GetQFont());
    QBoxLayout* l =
        Direction == Horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(w)) : new QVBoxLayout(w);
    l->setContentsMargins(2, 2, 2, 2);
    l->setSpacing(1);
    l->addStretch(0);
    if (Direction == Horizontal)
        w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    else
        w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return w;
}

void TGadgetWindow::SetupWindow() {
    TWindow::SetupWindow();
    for (TGadget* g : Gadgets)
        Place(*g);
}

void TGadgetWindow::Place(TGadget& g) {
    if (!Widget || g.Widget) return;
    auto* l = static_cast<QBoxLayout*>(Widget->layout());
    g.Widget = g.CreateQWidget(Widget);
    g.Widget->setEnabled(g.Enabled);
    g.Widget->installEventFilter(new TGadgetFilter(&g, g.Widget));
    if (auto* b = dynamic_cast<TButtonGadget*>(&g)) b->SetButtonState(b->GetButtonState());
    int index = int(std::find(Gadgets.begin(), Gadgets.end(), &g) - Gadgets.begin());
    auto* t = dynamic_cast<TTextGadget*>(&g);
    l->insertWidget(index, g.Widget, t && t->GetStretch() ? 1 : 0);
    g.Widget->show();
}

void TGadgetWindow::Insert(TGadget& gadget, TPlacement placement, TGadget* sibling) {
    auto it = sibling ? std::find(Gadgets.begin(), Gadgets.end(), sibling) : Gadgets.end();
    if (it != Gadgets.end() && placement == After) ++it;
    if (!sibling && placement == Before) it = Gadgets.begin();
    Gadgets.insert(it, &gadget);
    gadget.Window = this;
    gadget.Inserted();
    if (Widget) Place(gadget);
}

TGadget* TGadgetWindow::Remove(TGadget& gadget) {
    auto it = std::find(Gadgets.begin(), Gadgets.end(), &gadget);
    if (it == Gadgets.end()) return nullptr;
    Gadgets.erase(it);
    if (gadget.Widget) {
        QObject::disconnect(gadget.Widget, nullptr, gadget.Widget, nullptr);
        for (QObject* c : gadget.Widget->children())
            if (auto* f = dynamic_cast<TGadgetFilter*>(c)) f->Gadget = nullptr;
        gadget.Widget->deleteLater();
        gadget.Widget = nullptr;
    }
    gadget.Window = nullptr;
    return &gadget;
}

TGadget* TGadgetWindow::GadgetWithId(int id) const {
    for (TGadget* g : Gadgets)
        if (g->GetId() == id) return g;
    return nullptr;
}

TGadget* TGadgetWindow::NextGadget(TGadget& gadget) const {
    auto it = std::find(Gadgets.begin(), Gadgets.end(), &gadget);
    if (it == Gadgets.end() || ++it == Gadgets.end()) return nullptr;
    return *it;
}

TWindow* TGadgetWindow::GetCommandTarget() const {
    for (TWindow* w = Parent; w; w = w->GetParentO())
        if (dynamic_cast<TFrameWindow*>(w)) return w;
    return Parent;
}

void TGadgetWindow::SetHintCommand(int id) {
    for (TWindow* w = Parent; w; w = w->GetParentO())
        if (auto* f = dynamic_cast<TDecoratedFrame*>(w)) {
            f->SetHintCommand(id);
            return;
        }
}

bool TGadgetWindow::IdleAction(long) {
    for (TGadget* g : std::vector<TGadget*>(Gadgets))
        g->CommandEnable();
    return false;
}

void TGadgetWindow::GadgetCommand(int id) {
    if (TWindow* t = GetCommandTarget()) t->EvCommand(UINT(id), nullptr, 0);
}

TControlBar::TControlBar(TWindow* parent, TTileDirection direction, TFont* font, TModule* module)
    : TGadgetWindow(parent, direction, font ? font : new TGadgetWindowFont(10), module) {}

TMessageBar::TMessageBar(TWindow* parent, TFont* font, TModule* module)
    : TGadgetWindow(parent, Horizontal, font ? font : new TGadgetWindowFont(10), module) {
    Message = new TTextGadget(0, TGadget::Recessed, TTextGadget::Left, 10);
    Message->SetStretch(true);
    TGadgetWindow::Insert(*Message);
}

void TMessageBar::SetText(const char* text) {
    Normal = text ? text : "";
    if (Hint.empty()) Message->SetText(Normal.c_str());
}

const char* TMessageBar::GetText() const {
    return Message->GetText();
}

void TMessageBar::SetHintText(const char* text) {
    Hint = text ? text : "";
    Message->SetText(Hint.empty() ? Normal.c_str() : Hint.c_str());
}

TStatusBar::TStatusBar(TWindow* parent, TGadget::TBorderStyle borderStyle, unsigned, TFont* font,
                       TModule* module)
    : TMessageBar(parent, font ? font : new TGadgetWindowFont(8), module), Border(borderStyle) {}

void TStatusBar::Insert(TGadget& gadget, TPlacement placement, TGadget* sibling) {
    TGadgetWindow::Insert(gadget, placement, sibling);
}
