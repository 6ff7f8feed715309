// Modal dialogs with transfer records answered by a test responder, the automatic layout, the
// controls' own behaviour, and the input and file-open dialogs.
#include "platform/dde.h"
#include "platform/win/application.h"
#include "platform/win/dialog.h"
#include "platform/win/testing.h"
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace {

// Runs dialogs without a person and checks what they show, store and return. The fixture registers
// dialog resource 1 and fills a record; TRecordDialog ties its controls to that record. In most
// modal tests a responder installed beforehand reads or drives the controls while Execute is
// running, and its result, or a button clicked by a timer, ends the dialog; the checks on the
// result and the record then follow. Other tests build a dialog without a resource, call Create,
// use the controls directly and finish with Destroy. The dialog responder is global state, so the
// fixture clears it after each test.
enum {
    IdName = 101,
    IdPass = 102,
    IdActive = 103,
    IdRadioA = 104,
    IdRadioB = 105,
    IdList = 106,
    IdDrop = 107,
    IdBrowse = 1107,
    IdMore = 801,
    IdDefaults = 802,
    IdGroup = 200
};

// Field order must equal the order in which TRecordDialog creates its controls, since the transfer
// walks both side by side. A text field's size counts the terminator: Name[20] holds 19
// characters.
struct TRecord {
    char Name[20];
    char Password[10];
    uint16_t Active;
    uint16_t RadioA;
    uint16_t RadioB;
    char List[16];
    char Drop[16];
    char Tail[4]; // no control covers it
};
// 20 + 10 + 3 * 2 + 16 + 16 + 4 = 72. Active starts at offset 30, which is even, so no padding
// slips in; an odd-sized text field before it would shift the flags and break the transfer.
static_assert(sizeof(TRecord) == 72, "the record is the controls' fields back to back");

// A combo box that fills its list when it receives its field, as the system's combo boxes do.
class TFilledCombo : public TComboBox {
public:
    TFilledCombo(TWindow* parent, int id, UINT len) : TComboBox(parent, id, len) {}
    UINT Transfer(void* buffer, TTransferDirection direction) override {
        // The strings must be in the list before the base class looks for the record's text among
        // them. The count check keeps a second tdSetData from adding them twice, and the other
        // directions never fill the list.
        if (direction == tdSetData && GetCount() == 0)
            for (const char* s : {"One", "Two", "Three"})
                AddString(s);
        return TComboBox::Transfer(buffer, direction);
    }
};

// Makes objects only for the seven controls that have a field in the record. The tests reach the
// resource's other items, IDOK or IdGroup for instance, through GetControl as well.
class TRecordDialog : public TDialog {
public:
    TRecordDialog(TWindow* parent, TRecord& rec) : TDialog(parent, 1) {
        new TEdit(this, IdName, sizeof rec.Name);
        new TEdit(this, IdPass, sizeof rec.Password);
        new TCheckBox(this, IdActive);
        new TRadioButton(this, IdRadioA);
        new TRadioButton(this, IdRadioB);
        new TFilledCombo(this, IdList, sizeof rec.List);
        new TFilledCombo(this, IdDrop, sizeof rec.Drop);
        // The dialog works on the caller's record itself, which must therefore outlive the dialog:
        // IDOK writes the results straight into it.
        SetTransferBuffer(&rec);
    }
};

// Gives each test a fresh application, a visible owner window and a newly filled record, because
// gtest builds a new fixture object for every test.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        App = new TApplication("Dlg");
        // The number 1 is the one TRecordDialog passes to TDialog. The order of the items decides
        // the layout, so moving a line here changes the rows that LayoutRowsGroupAndButtonRow
        // measures; items between GroupBox and EndGroup land inside the box.
        App->SetDialog(1, {"Options",
                           {{TDialogItemRes::Static, -1, "&Name:"},
                            {TDialogItemRes::Edit, IdName, nullptr, ES_UPPERCASE},
                            {TDialogItemRes::Static, -1, "&Password:"},
                            {TDialogItemRes::Edit, IdPass, nullptr, ES_PASSWORD},
                            {TDialogItemRes::GroupBox, IdGroup, "Flags"},
                            {TDialogItemRes::CheckBox, IdActive, "&Active"},
                            {TDialogItemRes::RadioButton, IdRadioA, "Kind &A", WS_GROUP},
                            {TDialogItemRes::RadioButton, IdRadioB, "Kind &B"},
                            {TDialogItemRes::EndGroup},
                            {TDialogItemRes::Static, -1, "&List:"},
                            {TDialogItemRes::ComboBox, IdList},
                            {TDialogItemRes::Static, -1, "&Editable:"},
                            {TDialogItemRes::ComboDropDown, IdDrop},
                            {TDialogItemRes::PushButton, IdBrowse, "..."},
                            {TDialogItemRes::PushButton, IdMore, "&More..."},
                            {TDialogItemRes::PushButton, IdDefaults, "Set defaults"},
                            {TDialogItemRes::DefPushButton, IDOK, "OK"},
                            {TDialogItemRes::PushButton, IDCANCEL, "Cancel"},
                            {TDialogItemRes::PushButton, IDHELP, "&Help"}}});
        Frame = new TWindow(nullptr, "Owner");
        Frame->Create();
        Frame->Show(SW_SHOWNORMAL);
        // Clearing comes first so that Active and RadioB start at 0 and the bytes behind each
        // terminator are defined.
        memset(&Rec, 0, sizeof Rec);
        strcpy(Rec.Name, "bob");
        strcpy(Rec.Password, "pw");
        Rec.RadioA = 1;
        strcpy(Rec.List, "Three");
        strcpy(Rec.Drop, "anything");
        // Four bytes take the terminator along. The mark shows up a transfer that writes beyond
        // the last control's field.
        memcpy(Rec.Tail, "xyz", 4);
    }
    // Runs after a failed assertion too. The responder goes first, as it may hold references to
    // locals of the finished test; the window goes before the application, and the last call lets
    // events still waiting run out.
    void TearDown() override {
        kazwin::SetDialogResponder(nullptr);
        delete Frame;
        delete App;
        kazwin::ProcessEvents();
    }
    TApplication* App;
    TWindow* Frame;
    TRecord Rec;
};

// Reads an edit or combo box, cut to 63 characters. Any other window, or a null pointer, matches
// neither cast and gives an empty string.
std::string Text(TWindow* w) {
    char buf[64] = "";
    if (auto* e = dynamic_cast<TEdit*>(w))
        e->GetText(buf, sizeof buf);
    else if (auto* c = dynamic_cast<TComboBox*>(w))
        c->GetText(buf, sizeof buf);
    return buf;
}

TEST_F(DialogTest, OkFillsTheRecordWhileTheLoopKeepsFiring) {
    int ticks = 0;
    TDialog* running = nullptr;
    // Tries the plain form of SetTimer without a window or callback: it must yield a nonzero id.
    // It is stopped at once, and the timer used below is a separate one with a callback.
    UINT_PTR timer = ::SetTimer(nullptr, 0, 10, nullptr);
    ASSERT_NE(timer, 0u);
    ::KillTimer(nullptr, timer);
    timer = kazplat::SetTimer(nullptr, 0, 10, [&](HWND, UINT_PTR, uint64_t) {
        // Pressing OK waits until the loop's timer has fired three times during the dialog.
        if (++ticks == 3 && running) static_cast<TButton*>(running->GetControl(IDOK))->Click();
    });
    std::string shownName, shownList;
    bool radioA = false;
    // Called once the record has been transferred to the controls, so the first three reads see
    // the record's values. The edits follow, and KeepOpen leaves the ending to the timer's click
    // on OK.
    kazwin::SetDialogResponder([&](TDialog& d) {
        running = &d;
        shownName = Text(d.GetControl(IdName));
        shownList = Text(d.GetControl(IdList));
        radioA = static_cast<TRadioButton*>(d.GetControl(IdRadioA))->GetCheck() == BF_CHECKED;
        kazwin::SetControlText(d.GetControl(IdName), "alice");
        kazwin::SetControlText(d.GetControl(IdPass), "s3cret");
        // Active starts at 0, so one click turns it to 1.
        kazwin::Click(d.GetControl(IdActive), TPoint(3, 3));
        static_cast<TCheckBox*>(d.GetControl(IdRadioB))->Check();
        static_cast<TCheckBox*>(d.GetControl(IdRadioA))->Uncheck();
        kazwin::SetControlText(d.GetControl(IdList), "Two");
        kazwin::SetControlText(d.GetControl(IdDrop), "free text");
        return kazwin::KeepOpen;
    });
    TRecordDialog dlg(Frame, Rec);
    EXPECT_EQ(dlg.Execute(), IDOK);
    // The callback refers to ticks and running, so the timer must stop before they go out of
    // scope.
    KillTimer(nullptr, timer);
    EXPECT_GE(ticks, 3);
    // The record held "bob": ES_UPPERCASE also applies to text that comes in by transfer, not just
    // to typing.
    EXPECT_EQ(shownName, "BOB");
    EXPECT_EQ(shownList, "Three");
    EXPECT_TRUE(radioA);
    EXPECT_STREQ(Rec.Name, "ALICE");
    EXPECT_STREQ(Rec.Password, "s3cret");
    EXPECT_EQ(Rec.Active, 1);
    EXPECT_EQ(Rec.RadioA, 0);
    EXPECT_EQ(Rec.RadioB, 1);
    EXPECT_STREQ(Rec.List, "Two");
    EXPECT_STREQ(Rec.Drop, "free text");
    EXPECT_STREQ(Rec.Tail, "xyz");
    // tdSizeData adds up the controls' fields without copying: 72 - 4 = 68, which leaves out Tail.
    EXPECT_EQ(dlg.TransferData(tdSizeData), sizeof Rec - sizeof Rec.Tail);
}

// Global because the callback is a plain function without a context argument, yet needs the
// instance to create its data handle.
uint32_t gServerInst = 0;
// Accepts every conversation, answers every request with the same text and gives null for all
// other transaction types.
HDDEDATA ServerCallback(unsigned type, unsigned, HCONV, HSZ, HSZ item, HDDEDATA, unsigned long,
                        unsigned long) {
    if (type == XTYP_CONNECT) return reinterpret_cast<HDDEDATA>(1);
    // Six bytes: the five letters of "Ready" and the terminator, so the client receives a complete
    // C string.
    if (type == XTYP_REQUEST) return DdeCreateDataHandle(gServerInst, "Ready", 6, 0, item, CF_TEXT, 0);
    return nullptr;
}
// Has nothing to do, since the client's request is synchronous and its answer comes back as the
// return value of DdeClientTransaction.
HDDEDATA ClientCallback(unsigned, unsigned, HCONV, HSZ, HSZ, HDDEDATA, unsigned long, unsigned long) {
    return nullptr;
}

// A timer of the loop asks this process's own DDE server while a modal dialog runs.
TEST_F(DialogTest, DdeRequestToOurselvesIsAnsweredDuringTheDialog) {
    // A writable array, because mkdtemp replaces the X's in place; the same array later names the
    // directory to remove.
    char tmpl[] = "/tmp/kazwin-dde-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Both variables are set before the first DdeInitialize, so that the server and the client
    // start with the same surroundings.
    setenv("XDG_RUNTIME_DIR", tmpl, 1);
    setenv("KAZORIN_SERVER", "KazwinTest", 1);
    uint32_t client = 0;
    ASSERT_EQ(DdeInitialize(&gServerInst, ServerCallback, 0, 0), DMLERR_NO_ERROR);
    ASSERT_EQ(DdeInitialize(&client, ClientCallback, 0, 0), DMLERR_NO_ERROR);
    HSZ service = DdeCreateStringHandle(gServerInst, "Kazorin", CP_WINANSI);
    HSZ topic = DdeCreateStringHandle(gServerInst, "Vesk", CP_WINANSI);
    HSZ item = DdeCreateStringHandle(client, "Status", CP_WINANSI);
    ASSERT_TRUE(DdeNameService(gServerInst, service, topic, DNS_REGISTER));
    std::string answer;
    TDialog* running = nullptr;
    UINT_PTR timer = kazplat::SetTimer(nullptr, 0, 10, [&](HWND, UINT_PTR, uint64_t) {
        // Ticks before the dialog is up, or after an answer has arrived, do nothing. When the
        // connection fails, the next tick tries again.
        if (!running || !answer.empty()) return;
        HCONV c = DdeConnect(client, service, topic, nullptr);
        if (!c) return;
        HDDEDATA d = DdeClientTransaction(nullptr, 0, c, item, CF_TEXT, XTYP_REQUEST, 2000, nullptr);
        if (d) {
            char buf[16] = "";
            // Copies at most 15 bytes into the zeroed buffer, so the last byte stays a terminator
            // whatever the length of the data.
            DdeGetData(d, buf, sizeof buf - 1, 0);
            answer = buf;
            DdeFreeDataHandle(d);
        }
        DdeDisconnect(c);
        // Pressed even when the request brought no data: the dialog then ends and the comparison
        // of the answer fails, instead of the test hanging.
        static_cast<TButton*>(running->GetControl(IDOK))->Click();
    });
    kazwin::SetDialogResponder([&](TDialog& d) {
        running = &d;
        return kazwin::KeepOpen;
    });
    TRecordDialog dlg(Frame, Rec);
    EXPECT_EQ(dlg.Execute(), IDOK);
    KillTimer(nullptr, timer);
    EXPECT_EQ(answer, "Ready");
    // Unregistering still needs the string handles, so it precedes their release. Each handle is
    // freed with the instance that created it, and the instances are closed last.
    DdeNameService(gServerInst, service, topic, DNS_UNREGISTER);
    DdeFreeStringHandle(gServerInst, service);
    DdeFreeStringHandle(gServerInst, topic);
    DdeFreeStringHandle(client, item);
    DdeUninitialize(client);
    DdeUninitialize(gServerInst);
    std::filesystem::remove_all(tmpl);
}

TEST_F(DialogTest, RunsOnAHandleThroughAnAliasAndTranslatesTexts) {
    kazwin::SetDialogResponder([](TDialog& d) {
        // What a dialog base does when it is set up: every static and button text replaced.
        for (TWindow* c : d.GetChildren()) {
            char text[64];
            // Empty texts are skipped. An edit also passes the cast to TStatic and has to be
            // excluded, or its content "BOB" would become "[BOB]" and OK would store that in the
            // record.
            if (c->GetWindowText(text, sizeof text) &&
                ((dynamic_cast<TStatic*>(c) && !dynamic_cast<TEdit*>(c)) || dynamic_cast<TButton*>(c)))
                c->SetWindowText((std::string("[") + text + "]").c_str());
        }
        char ok[16];
        d.GetControl(IDOK)->GetWindowText(ok, sizeof ok);
        // The result carries the check out of the responder: Execute returns IDOK only if the new
        // button text can be read back.
        return std::string(ok) == "[OK]" ? IDOK : IDCANCEL;
    });
    {
        // A second window object on the frame's existing handle. The inner block destroys the
        // dialog first and then the alias, before the frame is examined.
        TWindow alias(Frame->GetHandle(), nullptr);
        TRecordDialog dlg(&alias, Rec);
        EXPECT_EQ(dlg.Execute(), IDOK);
    }
    kazwin::ProcessEvents();
    EXPECT_TRUE(Frame->IsWindow()); // the alias left the caller's window alone
    // The handle must still lead to the original object, not to the destroyed alias.
    EXPECT_EQ(TWindow::FromHandle(Frame->GetHandle()), Frame);
}

TEST_F(DialogTest, CancelLeavesTheRecordAlone) {
    // Comparing the whole record byte by byte also catches a change behind a terminator or in
    // Tail; this works because the record has no padding.
    TRecord before = Rec;
    kazwin::SetDialogResponder([](TDialog& d) {
        kazwin::SetControlText(d.GetControl(IdName), "changed");
        return IDCANCEL;
    });
    TRecordDialog dlg(Frame, Rec);
    EXPECT_EQ(dlg.Execute(), IDCANCEL);
    EXPECT_EQ(memcmp(&before, &Rec, sizeof Rec), 0);
}

// No responder is installed here, so with no display either Execute must come back with IDCANCEL
// by itself rather than block the test run.
TEST_F(DialogTest, WithoutResponderOrDisplayNothingWaits) {
    TRecordDialog dlg(Frame, Rec);
    EXPECT_EQ(dlg.Execute(), IDCANCEL);
}

TEST_F(DialogTest, LayoutRowsGroupAndButtonRow) {
    std::string png = std::string(KAZ_BIN_DIR) + "/../test-output";
    std::filesystem::create_directories(png);
    png += "/dialog.png";
    // The measuring happens inside the responder, while the dialog is laid out and shown. EXPECT
    // is needed here: a failing ASSERT returns without a value, which a lambda returning int can't
    // do.
    kazwin::SetDialogResponder([&](TDialog& d) {
        auto geo = [&](int id) { return d.GetControl(id)->GetWidget()->geometry(); };
        // Positions are mapped to the dialog, since a widget's own geometry is relative to its
        // parent and controls inside the group box would not compare with those outside.
        auto at = [&](int id) {
            QWidget* w = d.GetControl(id)->GetWidget();
            return QRect(w->mapTo(d.GetWidget(), QPoint(0, 0)), w->size());
        };
        QRect name = at(IdName), drop = at(IdDrop), browse = at(IdBrowse), ok = at(IDOK),
              cancel = at(IDCANCEL);
        EXPECT_LT(name.bottom(), at(IdPass).top());        // one row each, in order
        // Centres are compared instead of top edges because controls sharing a row may differ in
        // height.
        EXPECT_EQ(browse.center().y(), drop.center().y()); // the "..." joins its edit's row
        EXPECT_GT(browse.left(), drop.right());
        EXPECT_EQ(ok.center().y(), cancel.center().y()); // the button row at the bottom
        EXPECT_GT(ok.top(), browse.bottom());
        // Any other button of the dialog: a row of its own under the field, shared by the next one.
        QRect more = at(IdMore), defaults = at(IdDefaults);
        EXPECT_GE(more.top(), drop.bottom());
        EXPECT_LT(more.bottom(), ok.top());
        EXPECT_EQ(defaults.center().y(), more.center().y());
        EXPECT_GT(defaults.left(), more.right());
        EXPECT_LT(ok.left(), cancel.left());
        EXPECT_EQ(d.GetControl(IdActive)->GetWidget()->parentWidget(), d.GetControl(IdGroup)->GetWidget());
        EXPECT_EQ(qobject_cast<QLineEdit*>(d.GetControl(IdPass)->GetWidget())->echoMode(),
                  QLineEdit::Password);
        EXPECT_FALSE(qobject_cast<QComboBox*>(d.GetControl(IdList)->GetWidget())->isEditable());
        (void)geo;
        // The result is ignored, so a picture that can't be written does not fail the layout test.
        kazwin::GrabPng(&d, png.c_str());
        return IDCANCEL;
    });
    TRecordDialog dlg(Frame, Rec);
    dlg.Execute();
    EXPECT_STREQ(dlg.GetCaption(), "Options");
}

TEST_F(DialogTest, LongDialogTakesTwoColumns) {
    // With no resource behind it, the dialog consists only of the controls created here. Their
    // positions and sizes are all 0, which leaves the placing to the automatic layout.
    TDialog dlg(Frame, 0);
    std::vector<TCheckBox*> boxes;
    for (int i = 0; i < 20; ++i)
        boxes.push_back(new TCheckBox(&dlg, 300 + i, "Option", 0, 0, 0, 0));
    new TButton(&dlg, IDOK, "OK", 0, 0, 0, 0, true);
    dlg.Create();
    auto at = [&](TWindow* w) { return w->GetWidget()->mapTo(dlg.GetWidget(), QPoint(0, 0)); };
    // Twenty boxes split into 0 to 9 on the left and 10 to 19 on the right: box 9 ends the first
    // column, and box 10 starts the second at the height of box 0.
    EXPECT_EQ(at(boxes[0]).x(), at(boxes[9]).x());
    EXPECT_GT(at(boxes[10]).x(), at(boxes[9]).x()); // the second half stands beside the first
    EXPECT_EQ(at(boxes[10]).y(), at(boxes[0]).y());
    EXPECT_GT(at(dlg.GetControl(IDOK)).y(), at(boxes[9]).y());
    dlg.Destroy();
}

TEST_F(DialogTest, EditLimitAndCase) {
    TDialog dlg(Frame, 0);
    auto* edit = new TEdit(&dlg, 5, "", 0, 0, 0, 0, 6);
    auto* lower = new TEdit(&dlg, 6, "", 0, 0, 0, 0, 20);
    // Styles are set between construction and Create, which is when the control's widget is made.
    lower->Attr.Style |= ES_LOWERCASE;
    auto* note = new TStatic(&dlg, 9, "Save && go &now", 0, 0, 0, 0);
    dlg.Create();
    // A label of its own shows no mnemonic mark; the program still reads what it set.
    EXPECT_EQ(qobject_cast<QLabel*>(note->GetWidget())->text(), QString("Save & go now"));
    char mark[32];
    note->GetText(mark, sizeof mark);
    EXPECT_STREQ(mark, "Save && go &now");
    // SetText obeys the limit as well: of ten characters, a limit of 6 keeps five.
    edit->SetText("abcdefghij");
    char buf[32];
    EXPECT_EQ(edit->GetText(buf, sizeof buf), 5); // the limit holds the terminator
    EXPECT_STREQ(buf, "abcde");
    kazwin::SetControlText(lower, "MiXeD");
    lower->GetText(buf, sizeof buf);
    EXPECT_STREQ(buf, "mixed");
    // A buffer of 3 takes two characters and the terminator; the return value counts only the
    // characters copied.
    EXPECT_EQ(edit->GetText(buf, 3), 2); // bounded by the caller's buffer
    EXPECT_STREQ(buf, "ab");
    dlg.Destroy();
}

TEST_F(DialogTest, ListBoxSearchSortAndBounds) {
    TDialog dlg(Frame, 0);
    auto* list = new TListBox(&dlg, 7, 0, 0, 0, 0);
    list->Attr.Style |= LBS_SORT;
    dlg.Create();
    // Sorting ignores case and yields Apple, apricot, banana, pear at 0 to 3; the indices below
    // rely on this order.
    for (const char* s : {"pear", "Apple", "banana", "apricot"})
        list->AddString(s);
    char buf[16];
    ASSERT_EQ(list->GetCount(), 4);
    list->GetString(buf, 0);
    EXPECT_STREQ(buf, "Apple");
    EXPECT_EQ(list->FindString("AP"), 0);
    EXPECT_EQ(list->FindString("ap", 0), 1); // starts after the given index
    // The search goes through banana and pear at 2 and 3, finds no match and continues from the
    // top to Apple at 0.
    EXPECT_EQ(list->FindString("ap", 1), 0); // and wraps round
    EXPECT_EQ(list->FindExactString("APPLE"), 0);
    // "App" is only a prefix of "Apple": FindString would accept it, the exact search does not.
    EXPECT_EQ(list->FindExactString("App"), LB_ERR);
    EXPECT_EQ(list->DeleteString(9), LB_ERR);
    // The middle argument is the buffer size and the last the index: entry 2, "banana", cut to two
    // characters and the terminator. The shorter call above takes just the index.
    EXPECT_EQ(list->GetString(buf, 3, 2), 2);
    EXPECT_STREQ(buf, "ba");
    EXPECT_EQ(list->GetSelIndex(), LB_ERR);
    list->SetSelIndex(2);
    EXPECT_EQ(list->GetSelIndex(), 2);
    dlg.Destroy();
}

// A list box of the program's own kind takes keys and double clicks before the list does.
class TKeyList : public TListBox {
public:
    using TListBox::TListBox;
    // Returning without DefaultProcessing swallows the key, so the list never sees Delete; every
    // other key is handed on.
    void EvKeyDown(UINT key, UINT, UINT) override {
        if (key == VK_DELETE) {
            ++Deletes;
            return;
        }
        DefaultProcessing();
    }
    void EvLButtonDblClk(UINT, const TPoint& p) override { Double = p; }
    int Deletes = 0;
    TPoint Double;
};

TEST_F(DialogTest, ControlsOfTheProgramsKindGetKeysAndClicks) {
    TDialog dlg(Frame, 0);
    auto* list = new TKeyList(&dlg, 8, 0, 0, 0, 0);
    int changes = 0;
    // Connects the list's selection message, by control id, to the counter.
    dlg.AddNotify(8, LBN_SELCHANGE, [&] { ++changes; });
    dlg.Create();
    list->AddString("one");
    list->AddString("two");
    list->SetFocus();
    kazwin::SendKey(list, VK_DELETE);
    EXPECT_EQ(list->Deletes, 1);
    // Both entries remain, so the key was counted but did nothing to the list.
    EXPECT_EQ(list->GetCount(), 2);
    kazwin::SendKey(list, VK_DOWN); // not taken: the list moves its selection and tells the dialog
    EXPECT_GE(changes, 1);
    TPoint inside(10, list->GetClientRect().Height() / 2);
    kazwin::Click(list, inside, false, true);
    // The point arrives unchanged, in the list's own client coordinates.
    EXPECT_EQ(list->Double, inside);
    dlg.Destroy();
}

TEST_F(DialogTest, InputDialogFillsItsBuffer) {
    // Eight bytes limit the edit to seven characters, so "C:\kazo" is all that remains of the
    // longer path.
    char buf[8] = "root";
    std::string shown;
    kazwin::SetDialogResponder([&](TDialog& d) {
        auto* in = static_cast<TInputDialog&>(d).GetEdit();
        shown = Text(in);
        kazwin::SetControlText(in, "C:\\kazorin\\long");
        return IDOK;
    });
    TInputDialog dlg(Frame, "Root", "Please specify the root directory:", buf, sizeof buf);
    EXPECT_EQ(dlg.Execute(), IDOK);
    EXPECT_EQ(shown, "root");
    EXPECT_STREQ(buf, "C:\\kazo"); // what the edit could hold
}

TEST_F(DialogTest, FileOpenDialogAnswersAndRefusesTooLongNames) {
    // The last argument is the size of the name buffer: "/tmp/a.pkt" with its 10 characters fits
    // into 16, the second name with 26 does not.
    TOpenSaveDialog::TData data(OFN_FILEMUSTEXIST, "All files (*.*)|*.*|", nullptr, nullptr, nullptr, 16);
    kazwin::SetDialogResponder([](TDialog& d) {
        return static_cast<TOpenSaveDialog&>(d).SetChosen("/tmp/a.pkt") ? IDOK : IDCANCEL;
    });
    EXPECT_EQ(TFileOpenDialog(Frame, data, 0, "Open").Execute(), IDOK);
    EXPECT_STREQ(data.FileName, "/tmp/a.pkt");
    kazwin::SetDialogResponder([](TDialog& d) {
        static_cast<TOpenSaveDialog&>(d).SetChosen("/a/very/long/path/name.pkt");
        // Answers IDOK although the name was refused; Execute still has to turn this into
        // IDCANCEL. The same data object is used again, so FileName must keep the name from the
        // first run.
        return IDOK;
    });
    EXPECT_EQ(TFileOpenDialog(Frame, data, 0, "Open").Execute(), IDCANCEL);
    EXPECT_EQ(data.Error, unsigned(FNERR_BUFFERTOOSMALL));
    EXPECT_STREQ(data.FileName, "/tmp/a.pkt");
}

TEST_F(DialogTest, MessageBoxGoesToTheResponder) {
    // IDNO comes back only for the expected text, so the result also proves that the text arrived.
    // The previous responder is kept and put back below, as TearDown resets only the dialog
    // responder.
    auto old = kazplat::SetMessageBoxResponder(
        [](const kazplat::TMessageBoxRequest& r) { return r.text == "Delete it?" ? IDNO : IDYES; });
    EXPECT_EQ(Frame->MessageBox("Delete it?", "Delete", MB_YESNO), IDNO);
    kazplat::SetMessageBoxResponder(old);
}

} // namespace

namespace {

// The translation pass of a dialog base walks the children by class name and places the dialog
// with SetWindowPos, keeping its size.
TEST_F(DialogTest, ClassNamesAndPlacementWithoutResizing) {
    TRecordDialog dlg(Frame, Rec);
    std::map<std::string, int> kinds;
    std::string dialogClass;
    TRect before, after;
    kazwin::SetDialogResponder([&](TDialog& d) {
        char buf[16];
        // The return value is the length without the terminator: "#32770" has 6 characters.
        EXPECT_EQ(GetClassName(d.GetHandle(), buf, sizeof buf), 6);
        dialogClass = buf;
        for (TWindow* c : d.GetChildren())
            if (GetClassName(c->GetHandle(), buf, sizeof buf) > 0) ++kinds[buf];
        EXPECT_EQ(GetClassName(d.GetHandle(), buf, 4), 3); // cut and terminated
        EXPECT_STREQ(buf, "#32");
        before = d.GetWindowRect();
        // SWP_NOSIZE makes the call disregard the width and height of 1, so only the move by 7 and
        // 5 may show in the rectangles.
        EXPECT_TRUE(SetWindowPos(d.GetHandle(), nullptr, before.left + 7, before.top + 5, 1, 1,
                                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW));
        kazwin::ProcessEvents();
        after = d.GetWindowRect();
        return IDCANCEL;
    });
    EXPECT_EQ(dlg.Execute(), IDCANCEL);
    EXPECT_EQ(dialogClass, "#32770");
    // A class that was not met reads as 0 from the map, so a missing kind fails the comparison.
    EXPECT_EQ(kinds["Edit"], 2);
    EXPECT_EQ(kinds["ComboBox"], 2);
    EXPECT_GE(kinds["Button"], 3 + 4); // check box, two radios, the group box and the push buttons
    // The four labels of the resource: Name, Password, List and Editable.
    EXPECT_GE(kinds["Static"], 4);
    EXPECT_EQ(after.left - before.left, 7);
    EXPECT_EQ(after.top - before.top, 5);
    EXPECT_EQ(after.Width(), before.Width());
    EXPECT_EQ(after.Height(), before.Height());
    // Starts non-empty to show that a null handle not only returns 0 but also empties the buffer.
    char buf[8] = "x";
    EXPECT_EQ(GetClassName(nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

} // namespace

namespace {

// A key the focused control leaves (F1 for help) reaches the dialog's own key handler.
class TKeyDialog : public TRecordDialog {
public:
    TKeyDialog(TWindow* parent, TRecord& rec) : TRecordDialog(parent, rec) {}
    // Notes the key before passing it on, so the dialog's usual handling still takes place.
    void EvKeyDown(UINT key, UINT repeat, UINT flags) override {
        Keys.push_back(key);
        TRecordDialog::EvKeyDown(key, repeat, flags);
    }
    std::vector<UINT> Keys;
};

TEST_F(DialogTest, KeyLeftByTheControlReachesTheDialog) {
    TKeyDialog dlg(Frame, Rec);
    kazwin::SetDialogResponder([&](TDialog& d) {
        // The key goes to the edit, not to the dialog, so it can reach the handler above only by
        // being passed up.
        kazwin::SendKey(d.GetControl(IdName), VK_F1);
        return IDCANCEL;
    });
    EXPECT_EQ(dlg.Execute(), IDCANCEL);
    // Compares the whole list, so a key delivered twice would fail as well as one that never
    // arrived.
    EXPECT_EQ(dlg.Keys, std::vector<UINT>{VK_F1});
}

} // namespace
