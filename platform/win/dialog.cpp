// Dialogs: templates, automatic layout, transfer records, modal runs and the standard dialogs.
#include "platform/win/dialog.h"
#include "platform/win/ansi.h"
#include "platform/win/application.h"
#include "platform/win/bridge.h"
#include "platform/win/testing.h"
#include <QButtonGroup>
#include <QDialog>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>

namespace kazwin {
// Builds and runs dialogs on top of Qt widgets. SetupWindow adds controls for template items that
// have none, arranges everything through Layout and then fills the controls from the transfer
// buffer, if there is one. OK goes through CloseWindow, which asks CanClose, copies the controls
// back into the buffer and destroys the widget; Cancel goes straight to Destroy. Destroy records
// Result and sets Ended, the flag that Execute's modal loop waits for. The file dialogs take
// another path: they run Qt's file chooser and put the chosen path into the caller's TData.
void ShowLabelText(QLabel* l, const std::string& text);
}

namespace {
// Neither override calls the QDialog version, so Qt does not hide the widget by itself when Escape
// is pressed. The owner decides, and CmOk may leave the dialog open.
class KDialog : public QDialog {
public:
    KDialog(TDialog* owner, QWidget* parent) : QDialog(parent), Owner(owner) {}
    TDialog* Owner;
    void reject() override {
        if (Owner) Owner->CmCancel();
    }
    void accept() override {
        if (Owner) Owner->CmOk();
    }
};

// Gives Layout a kind for controls that no template item describes. The first match wins, so a
// class derived from another one here has to be tested before its base. An unknown control counts
// as Static and is therefore treated as a label.
TDialogItemRes::TKind KindOf(TControl* c) {
    if (dynamic_cast<TGroupBox*>(c)) return TDialogItemRes::GroupBox;
    if (dynamic_cast<TRadioButton*>(c)) return TDialogItemRes::RadioButton;
    if (dynamic_cast<TCheckBox*>(c)) return TDialogItemRes::CheckBox;
    if (dynamic_cast<TButton*>(c)) return TDialogItemRes::PushButton;
    if (dynamic_cast<TEdit*>(c)) return TDialogItemRes::Edit;
    if (auto* cb = dynamic_cast<TComboBox*>(c))
        return cb->IsEditable() ? TDialogItemRes::ComboDropDown : TDialogItemRes::ComboBox;
    if (dynamic_cast<TListBox*>(c)) return TDialogItemRes::ListBox;
    return TDialogItemRes::Static;
}

// These are the kinds that reach the default case in Layout: they take the pending label and open
// a row that a "..." button can join.
bool IsInput(TDialogItemRes::TKind k) {
    return k == TDialogItemRes::Edit || k == TDialogItemRes::ListBox || k == TDialogItemRes::ComboBox ||
           k == TDialogItemRes::ComboDropDown;
}

// Besides OK, Cancel and Help this takes the run from IDABORT to IDNO, so Abort, Retry, Ignore,
// Yes and No also go to the bottom row.
bool IsEndButton(int id) {
    return id == IDOK || id == IDCANCEL || id == IDHELP || (id >= IDABORT && id <= IDNO);
}

// "..." works on the field before it (browse, edit the record it names) and stands in its row.
bool IsBesideField(QWidget* w) {
    auto* b = qobject_cast<QPushButton*>(w);
    return b && b->text() == "...";
}
} // namespace

TDialog::TDialog(TWindow* parent, TResId resId, TModule* module)
    : TWindow(parent, nullptr, module), ResId(resId) {
    Attr.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // A numeric id of 0 means no template: the dialog then consists of the controls made in code.
    if (resId.GetInt() || resId.IsString()) {
        if (Module) Template = Module->FindDialog(resId);
        // The dialog's own module is searched first; the application is asked when that finds
        // nothing.
        if (!Template && TApplication::GetApplicationObject())
            Template = TApplication::GetApplicationObject()->FindDialog(resId);
    }
    if (Template && Template->Caption) Title = Template->Caption;
}

TDialog::~TDialog() {
    // Goes past TDialog::Destroy, so Result and Ended keep their values here.
    if (IsWindow()) TWindow::Destroy(IDCANCEL);
}

const TDialogItemRes* TDialog::FindItemRes(int id) const {
    // Several items may share the id -1, so it identifies none of them.
    if (!Template || id == -1) return nullptr;
    for (const TDialogItemRes& it : Template->Items)
        if (it.Id == id && it.Kind != TDialogItemRes::EndGroup) return &it;
    return nullptr;
}

TControl* TDialog::GetControl(int id) const {
    // A child with the right id that is not a control is passed over and the search goes on; with
    // duplicate ids the first child wins.
    for (TWindow* c : Children)
        if (c->GetId() == id)
            if (auto* ctl = dynamic_cast<TControl*>(c)) return ctl;
    return nullptr;
}

QWidget* TDialog::CreateWidget(QWidget*) {
    // The Qt parent is the top-level window around Parent's widget, not the widget itself and not
    // the argument.
    QWidget* parent = Parent && Parent->GetWidget() ? Parent->GetWidget()->window() : nullptr;
    auto* d = new KDialog(this, parent);
    d->installEventFilter(new kazwin::KFilter(this, d, false));
    return d;
}

bool TDialog::Create() {
    // Calling this on a dialog that already exists changes nothing and counts as success.
    if (IsWindow()) return true;
    // Cleared so that an object whose dialog has ended before can run again; otherwise Execute's
    // loop would stop at once.
    Ended = false;
    if (!TWindow::Create()) return false;
    // The size has to be settled before it is used for centring below.
    Widget->adjustSize();
    if (Parent && Parent->GetWidget()) {
        QWidget* p = Parent->GetWidget()->window();
        QRect g = p->frameGeometry();
        QSize s = Widget->size();
        // Centres over the parent's frame: a parent at x 100 and 800 wide with a dialog 300 wide
        // gives 100 + (800 - 300) / 2 = 350.
        Widget->move(g.x() + (g.width() - s.width()) / 2, g.y() + (g.height() - s.height()) / 2);
    }
    // A modal dialog is shown by Execute, after it has set the modality.
    if (!Modal) Widget->show();
    return true;
}

void TDialog::SetupWindow() {
    // The template's items without an object of their own get one (labels, OK and Cancel, ...).
    if (Template)
        for (const TDialogItemRes& it : Template->Items) {
            // Items with the id -1 cannot be looked up, so they are not checked for an existing
            // control. An item whose id already has a control keeps that one.
            if (it.Kind == TDialogItemRes::EndGroup || (it.Id != -1 && GetControl(it.Id))) continue;
            TControl* c = nullptr;
            switch (it.Kind) {
            case TDialogItemRes::Static:
                // Position and size are zero here and in the cases below because Layout arranges
                // the widgets later.
                c = new TStatic(this, it.Id, it.Text, 0, 0, 0, 0);
                break;
            case TDialogItemRes::GroupBox:
                c = new TGroupBox(this, it.Id, it.Text, 0, 0, 0, 0);
                break;
            case TDialogItemRes::CheckBox:
                c = new TCheckBox(this, it.Id, it.Text, 0, 0, 0, 0);
                break;
            case TDialogItemRes::RadioButton:
                c = new TRadioButton(this, it.Id, it.Text, 0, 0, 0, 0);
                break;
            case TDialogItemRes::PushButton:
                c = new TButton(this, it.Id, it.Text, 0, 0, 0, 0);
                break;
            case TDialogItemRes::DefPushButton:
                c = new TButton(this, it.Id, it.Text, 0, 0, 0, 0, true);
                break;
            case TDialogItemRes::Edit:
                c = new TEdit(this, it.Id, it.Text, 0, 0, 0, 0);
                break;
            case TDialogItemRes::ListBox:
                c = new TListBox(this, it.Id, 0, 0, 0, 0);
                break;
            case TDialogItemRes::ComboBox:
                c = new TComboBox(this, it.Id, 0, 0, 0, 0, CBS_DROPDOWNLIST);
                break;
            case TDialogItemRes::ComboDropDown:
                c = new TComboBox(this, it.Id, 0, 0, 0, 0, CBS_DROPDOWN);
                break;
            default:
                break;
            }
            if (!c) continue;
            // If these took part, TransferData would reserve room for them and shift the fields of
            // the controls after them.
            c->DisableTransfer(); // only controls the program made carry record fields
            c->SetItemRes(&it);
            c->SetAutoDelete(false);
            // The item's address is the key by which Layout finds the control again, which also
            // works for the id -1. The template's items must therefore stay where they are in
            // memory.
            Implicit.push_back({&it, c});
        }
    // The order counts: the implicit controls exist before the base class sets up, Layout follows
    // because it passes over controls without a widget, and the record is loaded last.
    TWindow::SetupWindow();
    Layout();
    if (TransferBuffer) TransferData(tdSetData);
}

// Works in three steps: put the controls in order, turn them into rows while tracking the open
// group and the pending label, then spread the dialog's own rows over one or two columns.
void TDialog::Layout() {
    struct TEntry {
        TControl* Control;
        TDialogItemRes::TKind Kind;
    };
    std::vector<TEntry> order;
    std::vector<TControl*> placed;
    std::vector<TControl*> below; // kept out of sight, still carrying their fields
    auto implicitFor = [this](const TDialogItemRes* it) -> TControl* {
        for (auto& p : Implicit)
            if (p.first == it) return p.second;
        return nullptr;
    };
    if (Template) {
        for (const TDialogItemRes& it : Template->Items) {
            if (it.Kind == TDialogItemRes::EndGroup) {
                // The end of a group has no control, so code that uses an entry's Control must
                // check the kind or the pointer first.
                order.push_back({nullptr, it.Kind});
                continue;
            }
            // Implicit controls are looked up by item first, since a search by the id -1 could
            // return another item's control.
            TControl* c = implicitFor(&it);
            if (!c) c = GetControl(it.Id);
            // Two items with the same id lead to the same control, which must not be placed twice.
            if (!c || std::find(placed.begin(), placed.end(), c) != placed.end()) continue;
            placed.push_back(c);
            if (it.Below)
                below.push_back(c);
            else
                order.push_back({c, it.Kind});
        }
    }
    // Controls the template does not mention follow in child order. If the last group was not
    // closed, their rows go into its form.
    for (TWindow* w : Children)
        if (auto* c = dynamic_cast<TControl*>(w))
            if (std::find(placed.begin(), placed.end(), c) == placed.end()) order.push_back({c, KindOf(c)});

    auto* main = new QVBoxLayout(Widget);
    // Rows of the dialog itself are collected first, so that a long dialog can take two columns;
    // rows inside a group box go straight into the group's form.
    struct TRow {
        QWidget* Label;
        QLayout* Field;
        QWidget* Span;
    };
    std::vector<TRow> rows;
    QFormLayout* cur = nullptr; // null: the dialog's own level
    auto addRow = [&](QWidget* label, QLayout* field, QWidget* span) {
        if (cur) {
            if (span)
                cur->addRow(span);
            else if (label)
                cur->addRow(label, field);
            else
                cur->addRow(field);
        } else {
            rows.push_back({label, field, span});
        }
    };
    // The stretch comes first and so pushes the bottom buttons to the right.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // A static text waits here until the next entry shows whether it labels an input or stands
    // alone.
    QWidget* label = nullptr;
    QHBoxLayout* inputRow = nullptr;
    QHBoxLayout* ownRow = nullptr; // the row of the dialog's own buttons being filled
    QButtonGroup* radios = nullptr;
    // Gives a waiting text a row of its own. It has to run before any other row is added, or the
    // text would appear after it.
    auto flush = [&] {
        if (label) addRow(nullptr, nullptr, label);
        label = nullptr;
    };
    for (const TEntry& e : order) {
        QWidget* w = e.Control ? e.Control->GetWidget() : nullptr;
        if (e.Control && !w) continue;
        // Any other kind of control ends a run of radio buttons.
        if (e.Kind != TDialogItemRes::RadioButton) radios = nullptr;
        bool button = e.Kind == TDialogItemRes::PushButton || e.Kind == TDialogItemRes::DefPushButton;
        // Buttons leave the input row open, so that a "..." after a field can still join it.
        if (!button && !IsInput(e.Kind)) inputRow = nullptr;
        // The test for a button must come first: the end of a group has a null Control, which the
        // calls after it would dereference.
        if (!button || IsEndButton(e.Control->GetId()) || IsBesideField(w)) ownRow = nullptr;
        switch (e.Kind) {
        case TDialogItemRes::Static:
            flush();
            label = w;
            break;
        case TDialogItemRes::GroupBox: {
            flush();
            auto* f = new QFormLayout(w);
            f->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
            // The box itself goes to the dialog's own level, so groups do not nest; the rows after
            // it go into its form until the group ends.
            cur = nullptr;
            addRow(nullptr, nullptr, w);
            cur = f;
            break;
        }
        case TDialogItemRes::EndGroup:
            flush();
            cur = nullptr;
            break;
        case TDialogItemRes::CheckBox:
            flush();
            addRow(nullptr, nullptr, w);
            break;
        case TDialogItemRes::RadioButton:
            flush();
            // WS_GROUP starts a new set even directly after another radio button.
            if (!radios || (e.Control->Attr.Style & WS_GROUP)) {
                // Qt makes radio buttons with the same parent exclude one another. Separate button
                // groups let two sets in one dialog each keep a choice.
                radios = new QButtonGroup(Widget);
                radios->setExclusive(true);
            }
            if (auto* rb = qobject_cast<QRadioButton*>(w)) radios->addButton(rb);
            addRow(nullptr, nullptr, w);
            break;
        case TDialogItemRes::PushButton:
        case TDialogItemRes::DefPushButton:
            if (IsEndButton(e.Control->GetId())) {
                // OK, Cancel and Help close the dialog: the row at the bottom.
            } else if (!IsBesideField(w)) {
                // A button that opens more (a sub-dialog, "Set defaults") would read as part of the
                // field beside it: it gets a row of its own at its place, shared with the ones after it.
                flush();
                inputRow = nullptr;
                if (!ownRow) {
                    ownRow = new QHBoxLayout;
                    // This stretch stays last in the row and keeps the buttons to the left.
                    ownRow->addStretch(1);
                    addRow(nullptr, ownRow, nullptr);
                }
                // Inserts before the stretch: with just the stretch, count is 1 and the index 0;
                // the next button gets index 1, so the buttons keep their order.
                ownRow->insertWidget(ownRow->count() - 1, w);
                break;
            } else if (inputRow) {
                w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
                // The width is capped at the text's width plus 24, but not below 28: a text 12
                // pixels wide gives 36, one of 2 pixels gives 28.
                w->setMaximumWidth(qMax(
                    w->fontMetrics().horizontalAdvance(
                        qobject_cast<QPushButton*>(w) ? qobject_cast<QPushButton*>(w)->text() : QString()) +
                        24,
                    28));
                inputRow->addWidget(w);
                break;
            }
            // Reached by the closing buttons and by a "..." with no input row to join.
            flush();
            inputRow = nullptr;
            buttons->addWidget(w);
            break;
        default: { // an input control, with the label before it
            inputRow = new QHBoxLayout;
            inputRow->addWidget(w, 1);
            if (label) {
                if (auto* l = qobject_cast<QLabel*>(label)) {
                    // With a buddy, the label's shortcut key moves the focus to the input. QLabel
                    // treats an ampersand as a shortcut just when it has a buddy, so the text is
                    // shown again afterwards.
                    l->setBuddy(w);
                    char text[256];
                    if (auto* st = dynamic_cast<TStatic*>(TWindow::FromWidget(l))) {
                        st->GetText(text, sizeof text);
                        kazwin::ShowLabelText(l, text);
                    }
                }
                addRow(label, inputRow, nullptr);
                // The label has its place now; left set, the next flush would add it a second
                // time.
                label = nullptr;
            } else {
                addRow(nullptr, inputRow, nullptr);
            }
            break;
        }
        }
    }
    // A text at the very end has no entry after it to place it.
    flush();
    // More rows than fit a screen's height comfortably: two columns, split between rows.
    const size_t kOneColumn = 16;
    int columns = rows.size() > kOneColumn ? 2 : 1;
    auto* across = new QHBoxLayout;
    main->addLayout(across);
    // Rounds up, so the first column gets the odd row: 17 rows make 9 and 8, while 16 rows stay in
    // one column.
    size_t per = (rows.size() + columns - 1) / (columns ? columns : 1);
    for (int c = 0; c < columns; ++c) {
        auto* f = new QFormLayout;
        f->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        across->addLayout(f, 1);
        for (size_t i = c * per; i < rows.size() && i < (c + 1) * per; ++i) {
            const TRow& r = rows[i];
            if (r.Span)
                f->addRow(r.Span);
            else if (r.Label)
                f->addRow(r.Label, r.Field);
            else
                f->addRow(r.Field);
        }
    }
    main->addStretch(1);
    main->addLayout(buttons);
    // Below the visible area, whatever size the dialog takes.
    for (TControl* c : below)
        if (QWidget* w = c->GetWidget()) {
            // Keeps the Tab key from reaching a field the user cannot see.
            w->setFocusPolicy(Qt::NoFocus);
            // These widgets were given to no layout, so nothing moves them back from 16384 pixels
            // down.
            w->move(0, 1 << 14);
        }
}

UINT TDialog::TransferData(TTransferDirection direction) {
    // Asking for the size works without a buffer; the other directions need one.
    if (!TransferBuffer && direction != tdSizeData) return 0;
    char* p = static_cast<char*>(TransferBuffer);
    UINT total = 0;
    // Walks a copy, so a change to Children during a transfer cannot upset the loop.
    for (TWindow* w : std::vector<TWindow*>(Children)) {
        auto* c = dynamic_cast<TControl*>(w);
        if (!c || !c->IsTransferEnabled()) continue;
        // The running total is the offset of the next field: after fields of 4 and 81 bytes the
        // third starts at 85. The record must therefore match the order and sizes of the enabled
        // controls.
        total += c->Transfer(p ? p + total : nullptr, direction);
    }
    return total;
}

void TDialog::CmOk() {
    CloseWindow(IDOK);
}
void TDialog::CmCancel() {
    Destroy(IDCANCEL);
}

void TDialog::CloseWindow(int retVal) {
    // When CanClose refuses, the dialog stays open and the buffer is untouched.
    if (!IsWindow() || !CanClose()) return;
    // Must come before Destroy, while the controls still have their widgets. It happens for any
    // retVal, IDCANCEL included.
    TransferData(tdGetData);
    Destroy(retVal);
}

void TDialog::EndDialog(int retVal) {
    // Ends the dialog without asking CanClose and without a transfer.
    Destroy(retVal);
}

void TDialog::Destroy(int retVal) {
    // A second call does nothing, so the first result stands.
    if (!IsWindow()) return;
    // Both are set before the teardown, so code that runs during it already sees the final state.
    Result = retVal;
    Ended = true;
    TWindow::Destroy(retVal);
}

LRESULT TDialog::EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) {
    if (notifyCode == BN_CLICKED) {
        // A command handler of the program's own for OK or Cancel takes precedence over the
        // built-in action.
        if (id == IDOK && !HasCommand(IDOK)) {
            CmOk();
            return 1;
        }
        if (id == IDCANCEL && !HasCommand(IDCANCEL)) {
            CmCancel();
            return 1;
        }
    }
    return TWindow::EvCommand(id, hWndCtl, notifyCode);
}

int TDialog::Execute() {
    // Has to be set before Create, which would otherwise show the dialog too early.
    Modal = true;
    Result = IDCANCEL;
    if (!Create()) {
        Modal = false;
        return -1;
    }
    QDialog* d = static_cast<QDialog*>(Widget);
    // Qt applies a modality when the window is shown, so it is set before that.
    d->setWindowModality(Qt::ApplicationModal);
    d->show();
    if (kazwin::HaveDialogResponder()) {
        // The answer is put off until the modal loop runs. Alive is captured by value and tested
        // first, because the other tests read members of an object that may be gone.
        QTimer::singleShot(0, d, [this, alive = Alive] {
            if (!*alive || Ended || !IsWindow()) return;
            int r = kazwin::AnswerDialog(*this);
            // The responder may have ended the dialog itself.
            if (r == kazwin::KeepOpen || Ended || !IsWindow()) return;
            if (r == IDOK)
                CmOk();
            else if (r == IDCANCEL)
                CmCancel();
            else
                CloseWindow(r);
            // CanClose can refuse the answer, and with nobody there to try again the loop would
            // wait forever.
            if (!Ended) {
                fprintf(stderr, "kazwin: dialog \"%s\" refused the answer %d; cancelled\n", Title.c_str(), r);
                Destroy(IDCANCEL);
            }
        });
    } else if (!kazwin::HasDisplay()) {
        fprintf(stderr, "kazwin: no display and no responder for the dialog \"%s\"; cancelled\n",
                Title.c_str());
        // Sets Ended, so the loop below has nothing to wait for.
        Destroy(IDCANCEL);
    }
    kazwin::RunModalLoop([this] { return Ended || kazwin::QuitPending(); });
    // Reached when the loop stopped for a pending quit with the dialog still open.
    if (!Ended) Destroy(IDCANCEL);
    Modal = false;
    return Result;
}

TInputDialog::TInputDialog(TWindow* parent, const char* title, const char* prompt, char* buffer,
                           int bufferSize, TModule* module)
    : TDialog(parent, 0, module), Buffer(buffer), BufferSize(bufferSize) {
    Title = title ? title : "";
    // The order of creation shapes the layout: the prompt comes directly before the edit and so
    // becomes its label.
    new TStatic(this, ID_PROMPT, prompt, 0, 0, 0, 0);
    // A negative size becomes 0 here, as the conversion to UINT would turn it into a huge one.
    Edit = new TEdit(this, ID_INPUT, "", 0, 0, 240, 0, UINT(bufferSize > 0 ? bufferSize : 0));
    new TButton(this, IDOK, "OK", 0, 0, 0, 0, true);
    new TButton(this, IDCANCEL, "Cancel", 0, 0, 0, 0);
    // The caller's buffer is itself the transfer record, so it must outlive the dialog.
    SetTransferBuffer(buffer);
}

UINT TInputDialog::TransferData(TTransferDirection direction) {
    // Without a usable buffer even a request for the size gives 0.
    if (!Buffer || BufferSize <= 0) return 0;
    return TDialog::TransferData(direction);
}

TOpenSaveDialog::TData::TData(uint32_t flags, const char* filter, char* customFilter, char* initialDir,
                              char* defExt, int maxPath, int filterIndex)
    : Flags(flags), CustomFilter(customFilter), FilterIndex(filterIndex), InitialDir(initialDir),
      DefExt(defExt), MaxPath(maxPath > 0 ? maxPath : 260) {
    // Allocated in the body, when MaxPath has its final value, and zeroed, so the name starts out
    // empty.
    FileName = new char[MaxPath]();
    SetFilter(filter);
}

TOpenSaveDialog::TData::~TData() {
    // The custom filter, initial directory and default extension are not freed: they stay the
    // caller's.
    delete[] FileName;
    delete[] Filter;
}

void TOpenSaveDialog::TData::SetFilter(const char* filter) {
    // The old copy goes first, so the argument must not point into it. Null just clears the
    // filter.
    delete[] Filter;
    Filter = nullptr;
    if (!filter) return;
    size_t n = strlen(filter);
    Filter = new char[n + 1];
    memcpy(Filter, filter, n + 1);
}

TOpenSaveDialog::TOpenSaveDialog(TWindow* parent, TData& data, TResId templateId, const char* title,
                                 TModule* module)
    : TDialog(parent, templateId, module), Data(data) {
    Title = title ? title : "";
}

bool TOpenSaveDialog::SetChosen(const char* path) {
    size_t n = path ? strlen(path) : 0;
    // The terminator needs a byte too: with a MaxPath of 260 the longest name has 259. A refused
    // path leaves FileName as it was.
    if (int(n) + 1 > Data.MaxPath) {
        Data.Error = FNERR_BUFFERTOOSMALL;
        return false;
    }
    memcpy(Data.FileName, path ? path : "", n);
    Data.FileName[n] = 0;
    return true;
}

int TOpenSaveDialog::RunFileDialog(bool save) {
    // Forgets the error of an earlier run, which would otherwise turn a new OK into a cancel.
    Data.Error = 0;
    if (kazwin::HaveDialogResponder()) {
        int r = kazwin::AnswerDialog(*this);
        // A responder can call SetChosen; if the name did not fit, its OK counts as a cancel.
        return r == IDOK && !Data.Error ? IDOK : IDCANCEL;
    }
    if (!kazwin::HasDisplay()) return IDCANCEL;
    QString start = Data.FileName[0] ? kazwin::PathToQt(Data.FileName)
                                     : kazwin::PathToQt(Data.InitialDir ? Data.InitialDir : "");
    QStringList filters;
    if (Data.Filter) {
        // Turns pairs into Qt's form: "Text|*.txt;*.log|" splits into three parts and gives "Text
        // (*.txt *.log)". The last part has no partner and is dropped.
        QStringList parts = kazwin::ToQt(Data.Filter).split('|');
        for (int i = 0; i + 1 < parts.size(); i += 2)
            if (!parts[i].isEmpty())
                filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    }
    QWidget* parent = Parent && Parent->GetWidget() ? Parent->GetWidget()->window() : nullptr;
    QString f = save ? QFileDialog::getSaveFileName(parent, kazwin::ToQt(Title), start, filters.join(";;"))
                     : QFileDialog::getOpenFileName(parent, kazwin::ToQt(Title), start, filters.join(";;"));
    if (f.isEmpty()) return IDCANCEL;
    // A path that is too long also returns IDCANCEL; Data.Error tells it from a cancel by the
    // user.
    return SetChosen(kazwin::PathFromQt(f).c_str()) ? IDOK : IDCANCEL;
}
