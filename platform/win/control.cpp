// Controls over Qt widgets and their transfer of record fields.
#include "platform/win/control.h"
#include "platform/win/ansi.h"
#include "platform/win/bridge.h"
#include "platform/win/dialog.h"
#include <QAbstractScrollArea>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <cstring>

namespace {
int CopyOut(const std::string& s, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    int n = int(s.size()) < size - 1 ? int(s.size()) : size - 1;
    memcpy(buf, s.data(), n);
    buf[n] = 0;
    return n;
}
// A text field of a record: at most size bytes, NUL-terminated within them.
std::string FieldText(const void* buffer, UINT size) {
    const char* p = static_cast<const char*>(buffer);
    size_t n = 0;
    while (n < size && p[n])
        ++n;
    return std::string(p, n);
}
} // namespace

TControl::TControl(TWindow* parent, int id, const char* title, int x, int y, int w, int h, TModule* module)
    : TWindow(parent, title, module) {
    Attr.Id = id;
    Attr.X = x;
    Attr.Y = y;
    Attr.W = w > 0 ? w : CW_USEDEFAULT;
    Attr.H = h > 0 ? h : CW_USEDEFAULT;
    Attr.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
}

TControl::TControl(TWindow* parent, int resourceId, TModule* module) : TWindow(parent, nullptr, module) {
    Attr.Id = resourceId;
    Attr.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    FromResource = true;
}

const TDialogItemRes* TControl::GetItemRes() const {
    if (Res) return Res;
    auto* d = dynamic_cast<TDialog*>(Parent);
    return d ? d->FindItemRes(Attr.Id) : nullptr;
}

bool TControl::Create() {
    if (!Widget)
        if (const TDialogItemRes* r = GetItemRes()) {
            Attr.Style |= r->Style;
            Attr.Style &= ~r->NotStyle;
        }
    return TWindow::Create();
}

std::string TControl::InitialText() const {
    if (FromResource)
        if (const TDialogItemRes* r = GetItemRes())
            if (r->Text) return r->Text;
    return Title;
}

uint32_t TControl::ResStyle() const {
    if (Widget) return Attr.Style; // the template's style is in it since Create
    if (const TDialogItemRes* r = GetItemRes()) return (Attr.Style | r->Style) & ~r->NotStyle;
    return Attr.Style;
}

UINT TControl::Transfer(void*, TTransferDirection) {
    return 0;
}

QWidget* TControl::CreateWidget(QWidget* parentWidget) {
    QWidget* w = CreateControl(parentWidget);
    AttachWidget(w, true);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
        area->viewport()->installEventFilter(new kazwin::KFilter(this, w, false));
    if (auto* c = qobject_cast<QComboBox*>(w))
        if (c->lineEdit()) c->lineEdit()->installEventFilter(new kazwin::KFilter(this, w, false));
    w->setObjectName(QString::number(Attr.Id));
    if (Attr.W != CW_USEDEFAULT && Attr.W > 0) w->setMinimumWidth(Attr.W);
    Attr.W = Attr.H = CW_USEDEFAULT; // the dialog lays its controls out itself
    Attr.X = Attr.Y = CW_USEDEFAULT;
    return w;
}

void TControl::SetupWindow() {
    TWindow::SetupWindow();
}

TStatic::TStatic(TWindow* parent, int id, const char* title, int x, int y, int w, int h, UINT textLimit,
                 TModule* module)
    : TControl(parent, id, title, x, y, w, h, module), TextLimit(textLimit) {
    Attr.Style &= ~WS_TABSTOP;
}

TStatic::TStatic(TWindow* parent, int resourceId, UINT textLimit, TModule* module)
    : TControl(parent, resourceId, module), TextLimit(textLimit) {}

namespace kazwin {
// What a label shows: "&" marks the mnemonic, which only a label with a buddy underlines; "&&" is "&".
void ShowLabelText(QLabel* l, const std::string& text) {
    QString t = ToQt(text);
    if (!l->buddy()) {
        QString out;
        for (int i = 0; i < t.size(); ++i) {
            if (t[i] == '&' && i + 1 < t.size())
                ++i;
            else if (t[i] == '&')
                continue;
            out.append(t[i]);
        }
        t = out;
    }
    l->setText(t);
}
} // namespace kazwin

QWidget* TStatic::CreateControl(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    Title = InitialText();
    kazwin::ShowLabelText(l, Title);
    return l;
}

// The text as the program set it, mnemonic marks included.
int TStatic::GetText(char* buf, int size) const {
    return CopyOut(Title, buf, size);
}
int TStatic::GetTextLen() const {
    return int(Title.size());
}

void TStatic::SetText(const char* text) {
    Title = text ? text : "";
    if (auto* l = qobject_cast<QLabel*>(Widget)) kazwin::ShowLabelText(l, Title);
}

UINT TStatic::Transfer(void* buffer, TTransferDirection direction) {
    if (!buffer && direction != tdSizeData) return 0;
    if (direction == tdGetData) {
        memset(buffer, 0, TextLimit);
        GetText(static_cast<char*>(buffer), int(TextLimit));
    } else if (direction == tdSetData) {
        SetText(FieldText(buffer, TextLimit).c_str());
    }
    return TextLimit;
}

TGroupBox::TGroupBox(TWindow* parent, int id, const char* text, int x, int y, int w, int h, TModule* module)
    : TControl(parent, id, text, x, y, w, h, module) {
    Attr.Style &= ~WS_TABSTOP;
}
TGroupBox::TGroupBox(TWindow* parent, int resourceId, TModule* module)
    : TControl(parent, resourceId, module) {}

QWidget* TGroupBox::CreateControl(QWidget* parent) {
    return new QGroupBox(kazwin::ToQt(InitialText()), parent);
}

TButton::TButton(TWindow* parent, int id, const char* text, int x, int y, int w, int h, bool isDefault,
                 TModule* module)
    : TControl(parent, id, text, x, y, w, h, module), IsDefault(isDefault) {}
TButton::TButton(TWindow* parent, int resourceId, TModule* module)
    : TControl(parent, resourceId, module), IsDefault(false) {}

QWidget* TButton::CreateControl(QWidget* parent) {
    auto* b = new QPushButton(kazwin::ToQt(InitialText()), parent);
    const TDialogItemRes* r = FromResource ? GetItemRes() : nullptr;
    if (IsDefault || (r && r->Kind == TDialogItemRes::DefPushButton)) {
        b->setDefault(true);
        b->setAutoDefault(true);
    }
    QObject::connect(b, &QPushButton::clicked, b, [this, alive = Alive] {
        if (*alive) NotifyParent(BN_CLICKED);
    });
    return b;
}

void TButton::Click() {
    if (auto* b = qobject_cast<QPushButton*>(Widget)) {
        if (b->isEnabled()) b->click();
    } else
        NotifyParent(BN_CLICKED);
}

TCheckBox::TCheckBox(TWindow* parent, int id, const char* title, int x, int y, int w, int h, TGroupBox*,
                     TModule* module)
    : TControl(parent, id, title, x, y, w, h, module) {
    TransferOn = true;
}
TCheckBox::TCheckBox(TWindow* parent, int resourceId, TGroupBox*, TModule* module)
    : TControl(parent, resourceId, module) {
    TransferOn = true;
}

QWidget* TCheckBox::CreateControl(QWidget* parent) {
    const TDialogItemRes* r = GetItemRes();
    bool radio = r && (r->Kind == TDialogItemRes::CheckBox || r->Kind == TDialogItemRes::RadioButton)
                     ? r->Kind == TDialogItemRes::RadioButton
                     : IsRadioClass();
    QAbstractButton* b;
    if (radio) {
        auto* rb = new QRadioButton(kazwin::ToQt(InitialText()), parent);
        rb->setAutoExclusive(false); // the dialog groups its radio buttons
        b = rb;
    } else {
        b = new QCheckBox(kazwin::ToQt(InitialText()), parent);
    }
    b->setChecked(State == BF_CHECKED);
    QObject::connect(b, &QAbstractButton::clicked, b, [this, alive = Alive] {
        if (*alive) NotifyParent(BN_CLICKED);
    });
    return b;
}

UINT TCheckBox::GetCheck() const {
    if (auto* b = qobject_cast<QAbstractButton*>(Widget)) return b->isChecked() ? BF_CHECKED : BF_UNCHECKED;
    return State;
}

void TCheckBox::SetCheck(UINT state) {
    State = state == BF_CHECKED ? BF_CHECKED : BF_UNCHECKED;
    if (auto* b = qobject_cast<QAbstractButton*>(Widget)) {
        // An exclusive group would refuse to uncheck its checked button.
        QButtonGroup* g = b->group();
        bool exclusive = g && g->exclusive();
        if (exclusive) g->setExclusive(false);
        b->setChecked(State == BF_CHECKED);
        if (exclusive) g->setExclusive(true);
    }
}

UINT TCheckBox::Transfer(void* buffer, TTransferDirection direction) {
    if (direction == tdGetData && buffer) {
        uint16_t v = uint16_t(GetCheck());
        memcpy(buffer, &v, 2);
    } else if (direction == tdSetData && buffer) {
        uint16_t v;
        memcpy(&v, buffer, 2);
        SetCheck(v ? BF_CHECKED : BF_UNCHECKED);
    }
    return 2;
}

TRadioButton::TRadioButton(TWindow* parent, int id, const char* title, int x, int y, int w, int h,
                           TGroupBox* group, TModule* module)
    : TCheckBox(parent, id, title, x, y, w, h, group, module) {}
TRadioButton::TRadioButton(TWindow* parent, int resourceId, TGroupBox* group, TModule* module)
    : TCheckBox(parent, resourceId, group, module) {}

TEdit::TEdit(TWindow* parent, int id, const char* text, int x, int y, int w, int h, UINT textLimit,
             bool multiline, TModule* module)
    : TStatic(parent, id, text, x, y, w, h, textLimit, module) {
    Attr.Style |= WS_TABSTOP;
    if (multiline) Attr.Style |= ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL;
    TransferOn = true;
}
TEdit::TEdit(TWindow* parent, int resourceId, UINT textLimit, TModule* module)
    : TStatic(parent, resourceId, textLimit, module) {
    TransferOn = true;
}

namespace {
// A multi-line edit keeps LF inside; the program sees CR LF, as from the Windows edit.
std::string ToCrLf(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
std::string FromCrLf(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}
// Cuts a CR LF text to limit - 1 bytes without leaving half a line end.
void CutCrLf(std::string& t, UINT limit) {
    if (limit <= 1 || t.size() <= limit - 1) return;
    t.resize(limit - 1);
    if (!t.empty() && t.back() == '\r') t.pop_back();
}
std::string CaseFolded(std::string t, uint32_t style) {
    for (char& c : t) {
        if ((style & ES_UPPERCASE) && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if ((style & ES_LOWERCASE) && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return t;
}
} // namespace

bool TEdit::IsMultiline() const {
    if (Widget) return qobject_cast<QPlainTextEdit*>(Widget) != nullptr;
    return (ResStyle() & ES_MULTILINE) != 0;
}

QWidget* TEdit::CreateControl(QWidget* parent) {
    uint32_t style = ResStyle();
    if (style & ES_MULTILINE) {
        auto* e = new QPlainTextEdit(parent);
        e->setTabChangesFocus(true);
        e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        e->setMinimumHeight(e->fontMetrics().lineSpacing() * 4 + 8);
        if (style & ES_READONLY) e->setReadOnly(true);
        std::string t = ToCrLf(FromCrLf(InitialText()));
        CutCrLf(t, TextLimit);
        e->setPlainText(kazwin::ToQt(FromCrLf(t)));
        // Case styles and the limit hold for what is typed too.
        QObject::connect(e, &QPlainTextEdit::textChanged, e, [this, e, style, alive = Alive] {
            if (!*alive) return;
            std::string now = kazwin::FromQt(e->toPlainText());
            std::string want = ToCrLf(CaseFolded(now, style));
            CutCrLf(want, TextLimit);
            want = FromCrLf(want);
            if (want != now) {
                QTextCursor cur = e->textCursor();
                int pos = cur.position();
                QSignalBlocker block(e);
                e->setPlainText(kazwin::ToQt(want));
                cur = e->textCursor();
                cur.setPosition(qMin(pos, int(e->toPlainText().size())));
                e->setTextCursor(cur);
            }
            NotifyParent(EN_CHANGE);
        });
        return e;
    }
    auto* e = new QLineEdit(parent);
    if (style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
    if (style & ES_READONLY) e->setReadOnly(true);
    if (TextLimit > 1) e->setMaxLength(int(TextLimit) - 1);
    e->setText(kazwin::ToQt(InitialText()));
    if (style & (ES_UPPERCASE | ES_LOWERCASE)) {
        QObject::connect(e, &QLineEdit::textEdited, e, [e, style](const QString& t) {
            QString c = (style & ES_UPPERCASE) ? t.toUpper() : t.toLower();
            if (c != t) {
                int pos = e->cursorPosition();
                e->setText(c);
                e->setCursorPosition(pos);
            }
        });
    }
    QObject::connect(e, &QLineEdit::textChanged, e, [this, alive = Alive] {
        if (*alive) NotifyParent(EN_CHANGE);
    });
    return e;
}

void TEdit::Apply() {}

int TEdit::GetText(char* buf, int size) const {
    if (auto* e = qobject_cast<QLineEdit*>(Widget)) return kazwin::FromQt(e->text(), buf, size);
    if (auto* e = qobject_cast<QPlainTextEdit*>(Widget))
        return CopyOut(ToCrLf(kazwin::FromQt(e->toPlainText())), buf, size);
    return CopyOut(Title, buf, size);
}

int TEdit::GetTextLen() const {
    if (auto* e = qobject_cast<QLineEdit*>(Widget)) return int(kazwin::FromQt(e->text()).size());
    if (auto* e = qobject_cast<QPlainTextEdit*>(Widget))
        return int(ToCrLf(kazwin::FromQt(e->toPlainText())).size());
    return int(Title.size());
}

void TEdit::SetText(const char* text) {
    uint32_t style = ResStyle();
    std::string t = CaseFolded(text ? text : "", style);
    if (style & ES_MULTILINE) {
        t = ToCrLf(FromCrLf(t));
        CutCrLf(t, TextLimit);
    } else if (TextLimit > 1 && t.size() > TextLimit - 1) {
        t.resize(TextLimit - 1);
    }
    Title = t;
    if (auto* e = qobject_cast<QLineEdit*>(Widget)) {
        e->setText(kazwin::ToQt(t));
        e->setModified(false);
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(Widget)) {
        e->setPlainText(kazwin::ToQt(FromCrLf(t)));
        e->document()->setModified(false);
    }
}

void TEdit::LimitText(UINT textLimit) {
    TextLimit = textLimit;
    if (auto* e = qobject_cast<QLineEdit*>(Widget))
        e->setMaxLength(textLimit > 1 ? int(textLimit) - 1 : 32767);
}

void TEdit::SetSelection(int start, int end) {
    if (auto* e = qobject_cast<QLineEdit*>(Widget)) {
        if (end < 0) end = int(e->text().size());
        e->setSelection(start, end - start);
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(Widget)) {
        int n = int(e->toPlainText().size());
        QTextCursor c = e->textCursor();
        c.setPosition(qBound(0, start, n));
        c.setPosition(end < 0 ? n : qBound(0, end, n), QTextCursor::KeepAnchor);
        e->setTextCursor(c);
    }
}

void TEdit::GetSelection(int& start, int& end) const {
    start = end = 0;
    if (auto* e = qobject_cast<QLineEdit*>(Widget)) {
        start = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
        end = e->hasSelectedText() ? e->selectionEnd() : start;
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(Widget)) {
        start = e->textCursor().selectionStart();
        end = e->textCursor().selectionEnd();
    }
}

bool TEdit::IsModified() const {
    if (auto* e = qobject_cast<QPlainTextEdit*>(Widget)) return e->document()->isModified();
    auto* e = qobject_cast<QLineEdit*>(Widget);
    return e && e->isModified();
}

void TEdit::ClearModify() {
    if (auto* e = qobject_cast<QLineEdit*>(Widget)) e->setModified(false);
    if (auto* e = qobject_cast<QPlainTextEdit*>(Widget)) e->document()->setModified(false);
}

void TEdit::EvKillFocus(HWND) {
    NotifyParent(EN_KILLFOCUS);
}

TListBox::TListBox(TWindow* parent, int id, int x, int y, int w, int h, TModule* module)
    : TControl(parent, id, nullptr, x, y, w, h, module) {
    TransferOn = true;
}
TListBox::TListBox(TWindow* parent, int resourceId, TModule* module) : TControl(parent, resourceId, module) {
    TransferOn = true;
}

QWidget* TListBox::CreateControl(QWidget* parent) {
    auto* l = new QListWidget(parent);
    l->setMinimumHeight(80);
    // A mouse press makes the row current before it selects it; the notice waits for the selection,
    // so that the parent reads the new row whatever moved it (mouse, keys or a call).
    QObject::connect(l, &QListWidget::itemSelectionChanged, l, [this, alive = Alive] {
        if (*alive) NotifyParent(LBN_SELCHANGE);
    });
    QObject::connect(l, &QListWidget::itemDoubleClicked, l, [this, alive = Alive] {
        if (*alive) NotifyParent(LBN_DBLCLK);
    });
    return l;
}

#define LIST(ret)                                                                                            \
    auto* l = qobject_cast<QListWidget*>(Widget);                                                            \
    if (!l) return ret

int TListBox::AddString(const char* text) {
    LIST(LB_ERR);
    QString t = kazwin::ToQt(text ? text : "");
    if (ResStyle() & LBS_SORT) {
        int i = 0;
        while (i < l->count() && QString::compare(l->item(i)->text(), t, Qt::CaseInsensitive) <= 0)
            ++i;
        l->insertItem(i, t);
        return i;
    }
    l->addItem(t);
    return l->count() - 1;
}

int TListBox::InsertString(const char* text, int index) {
    LIST(LB_ERR);
    if (index < 0 || index > l->count()) index = l->count();
    l->insertItem(index, kazwin::ToQt(text ? text : ""));
    return index;
}

int TListBox::DeleteString(int index) {
    LIST(LB_ERR);
    if (index < 0 || index >= l->count()) return LB_ERR;
    delete l->takeItem(index);
    return l->count();
}

void TListBox::ClearList() {
    if (auto* l = qobject_cast<QListWidget*>(Widget)) l->clear();
}

int TListBox::GetCount() const {
    LIST(LB_ERR);
    return l->count();
}

int TListBox::GetSelIndex() const {
    LIST(LB_ERR);
    if (l->currentItem() && l->currentItem()->isSelected()) return l->currentRow();
    // While a new row is being selected the current one may still be the old row.
    QModelIndexList rows = l->selectionModel()->selectedRows();
    return rows.isEmpty() ? LB_ERR : rows.front().row();
}

int TListBox::SetSelIndex(int index) {
    LIST(LB_ERR);
    if (index < 0 || index >= l->count()) {
        l->setCurrentRow(-1);
        l->clearSelection();
        return index < 0 ? 0 : LB_ERR;
    }
    l->setCurrentRow(index);
    return index;
}

int TListBox::GetStringLen(int index) const {
    LIST(LB_ERR);
    if (index < 0 || index >= l->count()) return LB_ERR;
    return int(kazwin::FromQt(l->item(index)->text()).size());
}

int TListBox::GetString(char* buf, int index) const {
    int n = GetStringLen(index);
    if (n < 0) return LB_ERR;
    return GetString(buf, n + 1, index);
}

int TListBox::GetString(char* buf, int size, int index) const {
    auto* l = qobject_cast<QListWidget*>(Widget);
    if (auto* c = qobject_cast<QComboBox*>(Widget)) {
        if (index < 0 || index >= c->count()) return CB_ERR;
        return kazwin::FromQt(c->itemText(index), buf, size);
    }
    if (!l || index < 0 || index >= l->count()) return LB_ERR;
    return kazwin::FromQt(l->item(index)->text(), buf, size);
}

namespace {
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    if (prefix.size() > s.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a = char(a - 32);
        if (b >= 'a' && b <= 'z') b = char(b - 32);
        if (a != b) return false;
    }
    return true;
}

// The Windows search: from after startIndex, wrapping round, ignoring case.
template <class Get> int Find(int count, int startIndex, const char* text, bool exact, Get get) {
    if (!text || count <= 0) return LB_ERR;
    std::string t = text;
    for (int k = 0; k < count; ++k) {
        int i = (startIndex + 1 + k) % count;
        if (i < 0) i += count;
        std::string s = get(i);
        if (exact ? (s.size() == t.size() && StartsWithNoCase(s, t)) : StartsWithNoCase(s, t)) return i;
    }
    return LB_ERR;
}
} // namespace

int TListBox::FindString(const char* prefix, int startIndex) const {
    LIST(LB_ERR);
    return Find(l->count(), startIndex, prefix, false,
                [l](int i) { return kazwin::FromQt(l->item(i)->text()); });
}

int TListBox::FindExactString(const char* text, int startIndex) const {
    LIST(LB_ERR);
    return Find(l->count(), startIndex, text, true,
                [l](int i) { return kazwin::FromQt(l->item(i)->text()); });
}

UINT TListBox::Transfer(void* buffer, TTransferDirection direction) {
    if (direction == tdGetData && buffer) {
        int16_t v = int16_t(GetSelIndex());
        memcpy(buffer, &v, 2);
    } else if (direction == tdSetData && buffer) {
        int16_t v;
        memcpy(&v, buffer, 2);
        SetSelIndex(v);
    }
    return 2;
}

TComboBox::TComboBox(TWindow* parent, int id, int x, int y, int w, int h, uint32_t style, UINT textLimit,
                     TModule* module)
    : TListBox(parent, id, x, y, w, h, module), Style(style), TextLimit(textLimit) {}
TComboBox::TComboBox(TWindow* parent, int resourceId, UINT textLimit, TModule* module)
    : TListBox(parent, resourceId, module), Style(CBS_DROPDOWN), TextLimit(textLimit) {}

QWidget* TComboBox::CreateControl(QWidget* parent) {
    auto* c = new QComboBox(parent);
    // The template's kind decides list or drop-down; its other styles (CBS_SORT) add to the control's.
    uint32_t style = Style | (Attr.Style & CBS_SORT);
    if (const TDialogItemRes* r = GetItemRes()) {
        uint32_t kind = style & 3;
        if (FromResource || Res) {
            if (r->Kind == TDialogItemRes::ComboBox)
                kind = CBS_DROPDOWNLIST;
            else if (r->Kind == TDialogItemRes::ComboDropDown)
                kind = (r->Style & 3) && (r->Style & 3) != CBS_DROPDOWNLIST ? (r->Style & 3)
                                                                            : uint32_t(CBS_DROPDOWN);
        }
        style = (style & ~3u) | (r->Style & ~3u & 0xFFFF) | kind;
    }
    Style = style;
    c->setEditable((style & 3) != CBS_DROPDOWNLIST);
    c->setInsertPolicy(QComboBox::NoInsert);
    if (c->lineEdit() && TextLimit > 1) c->lineEdit()->setMaxLength(int(TextLimit) - 1);
    QObject::connect(c, &QComboBox::currentIndexChanged, c, [this, alive = Alive] {
        if (*alive) NotifyParent(CBN_SELCHANGE);
    });
    if (c->lineEdit())
        QObject::connect(c->lineEdit(), &QLineEdit::textEdited, c, [this, alive = Alive] {
            if (*alive) NotifyParent(CBN_EDITCHANGE);
        });
    return c;
}

#define COMBO(ret)                                                                                           \
    auto* c = qobject_cast<QComboBox*>(Widget);                                                              \
    if (!c) return ret

bool TComboBox::IsEditable() const {
    auto* c = qobject_cast<QComboBox*>(Widget);
    return c ? c->isEditable() : (Style & 3) != CBS_DROPDOWNLIST;
}

int TComboBox::AddString(const char* text) {
    COMBO(CB_ERR);
    QString t = kazwin::ToQt(text ? text : "");
    if (Style & CBS_SORT) {
        int i = 0;
        while (i < c->count() && QString::compare(c->itemText(i), t, Qt::CaseInsensitive) <= 0)
            ++i;
        c->insertItem(i, t);
        return i;
    }
    bool editable = c->isEditable();
    QString keep = editable ? c->currentText() : QString();
    c->addItem(t);
    if (editable) c->setEditText(keep); // adding an item does not change the edit
    if (!editable && c->count() == 1) c->setCurrentIndex(-1);
    return c->count() - 1;
}

int TComboBox::InsertString(const char* text, int index) {
    COMBO(CB_ERR);
    if (index < 0 || index > c->count()) index = c->count();
    c->insertItem(index, kazwin::ToQt(text ? text : ""));
    return index;
}

int TComboBox::DeleteString(int index) {
    COMBO(CB_ERR);
    if (index < 0 || index >= c->count()) return CB_ERR;
    c->removeItem(index);
    return c->count();
}

void TComboBox::ClearList() {
    if (auto* c = qobject_cast<QComboBox*>(Widget)) {
        c->clear();
        if (c->isEditable()) c->setEditText(QString());
    }
}

int TComboBox::GetCount() const {
    COMBO(CB_ERR);
    return c->count();
}

int TComboBox::GetSelIndex() const {
    COMBO(CB_ERR);
    if (c->currentIndex() < 0) return CB_ERR;
    if (c->isEditable() && c->currentText() != c->itemText(c->currentIndex())) return CB_ERR;
    return c->currentIndex();
}

int TComboBox::SetSelIndex(int index) {
    COMBO(CB_ERR);
    if (index < 0 || index >= c->count()) {
        c->setCurrentIndex(-1);
        if (c->isEditable()) c->setEditText(QString());
        return index < 0 ? 0 : CB_ERR;
    }
    c->setCurrentIndex(index);
    return index;
}

int TComboBox::GetStringLen(int index) const {
    COMBO(CB_ERR);
    if (index < 0 || index >= c->count()) return CB_ERR;
    return int(kazwin::FromQt(c->itemText(index)).size());
}

int TComboBox::GetString(char* buf, int index) const {
    int n = GetStringLen(index);
    if (n < 0) return CB_ERR;
    return TListBox::GetString(buf, n + 1, index);
}

int TComboBox::FindString(const char* prefix, int startIndex) const {
    COMBO(CB_ERR);
    return Find(c->count(), startIndex, prefix, false, [c](int i) { return kazwin::FromQt(c->itemText(i)); });
}

int TComboBox::FindExactString(const char* text, int startIndex) const {
    COMBO(CB_ERR);
    return Find(c->count(), startIndex, text, true, [c](int i) { return kazwin::FromQt(c->itemText(i)); });
}

int TComboBox::GetText(char* buf, int size) const {
    auto* c = qobject_cast<QComboBox*>(Widget);
    if (!c) return CopyOut(Title, buf, size);
    return kazwin::FromQt(c->currentText(), buf, size);
}

int TComboBox::GetTextLen() const {
    auto* c = qobject_cast<QComboBox*>(Widget);
    return c ? int(kazwin::FromQt(c->currentText()).size()) : int(Title.size());
}

void TComboBox::SetText(const char* text) {
    std::string t = text ? text : "";
    if (TextLimit > 1 && t.size() > TextLimit - 1) t.resize(TextLimit - 1);
    Title = t;
    auto* c = qobject_cast<QComboBox*>(Widget);
    if (!c) return;
    if (c->isEditable()) {
        int i = t.empty() ? -1 : FindExactString(t.c_str());
        if (i >= 0) c->setCurrentIndex(i);
        c->setEditText(kazwin::ToQt(t));
    } else {
        c->setCurrentIndex(t.empty() ? -1 : FindString(t.c_str()));
    }
}

UINT TComboBox::Transfer(void* buffer, TTransferDirection direction) {
    if (direction == tdGetData && buffer) {
        memset(buffer, 0, TextLimit);
        GetText(static_cast<char*>(buffer), int(TextLimit));
    } else if (direction == tdSetData && buffer) {
        SetText(FieldText(buffer, TextLimit).c_str());
    }
    return TextLimit;
}
