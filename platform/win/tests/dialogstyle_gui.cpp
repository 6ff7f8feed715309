// A dialog's template styles reach the controls the program makes for its items: radio groups,
// disabled and hidden controls, multi-line edits, the template's button kind and sorted lists.
#include "platform/win/application.h"
#include "platform/win/dialog.h"
#include "platform/win/testing.h"
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Each test passes Run a list of template items, a function that makes the controls, a transfer
// record and an answer function. Run registers the template, opens the dialog on the record and
// returns its result. While the dialog is open, the answer function inspects or changes the
// controls and then returns IDOK. The checks come after the dialog has closed, on values the
// answer saved and on what was written back to the record. The record's fields lie in the order in
// which the controls are made.
enum { IdA1 = 101, IdA2, IdB1, IdB2, IdCheck, IdHidden, IdBelow, IdList, IdCombo, IdC1, IdC2 };

class DialogStyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        App = new TApplication("DlgStyle");
        Frame = new TWindow(nullptr, "Owner");
        Frame->Create();
    }
    // The responder goes first, because it may hold references to locals of a test body that has
    // already ended. The frame is deleted while its application still exists.
    void TearDown() override {
        kazwin::SetDialogResponder(nullptr);
        delete Frame;
        delete App;
        kazwin::ProcessEvents();
    }
    // Runs a dialog of the template whose controls the build function makes, on the record.
    int Run(std::vector<TDialogItemRes> items, std::function<void(TDialog&)> build, void* record,
            std::function<int(TDialog&)> answer) {
        // The two closing buttons are added here, so the tests list just the items they are about.
        items.push_back({TDialogItemRes::DefPushButton, IDOK, "OK"});
        items.push_back({TDialogItemRes::PushButton, IDCANCEL, "Cancel"});
        App->SetDialog(7, {"Styles", std::move(items)});
        TDialog dlg(Frame, 7);
        // The controls must exist and the record must be attached before Execute, which fills the
        // controls from the record.
        build(dlg);
        dlg.SetTransferBuffer(record);
        // Execute returns after the dialog has closed, so the answer has to be installed
        // beforehand. The dialog is destroyed when Run returns, so a test can reach its controls
        // only inside the build and answer functions.
        kazwin::SetDialogResponder(std::move(answer));
        return dlg.Execute();
    }
    TApplication* App;
    TWindow* Frame;
};

TEST_F(DialogStyleTest, TwoRadioGroupsInARowStaySeparate) {
    // A1 and B1 start chosen. Clicking A2 must give 0, 1, 1, 0; if all four buttons formed one
    // group, the click would clear B1 too and rec[2] would be 0.
    uint16_t rec[4] = {1, 0, 1, 0};
    int r = Run(
        {{TDialogItemRes::RadioButton, IdA1, "A&1", WS_GROUP},
         {TDialogItemRes::RadioButton, IdA2, "A&2"},
         {TDialogItemRes::RadioButton, IdB1, "B&1", WS_GROUP},
         {TDialogItemRes::RadioButton, IdB2, "B&2"}},
        [](TDialog& d) {
            // No group is named here, so WS_GROUP in the template is what can separate the
            // buttons.
            for (int id : {IdA1, IdA2, IdB1, IdB2})
                new TRadioButton(&d, id);
        },
        rec,
        [](TDialog& d) {
            kazwin::Click(d.GetControl(IdA2), TPoint(3, 3));
            return IDOK;
        });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(rec[0], 0);
    EXPECT_EQ(rec[1], 1);
    EXPECT_EQ(rec[2], 1); // the second group keeps its choice
    EXPECT_EQ(rec[3], 0);
}

TEST_F(DialogStyleTest, DisabledCheckBoxIgnoresClicksAndKeepsItsField) {
    // The box starts checked, so a click that got through would turn the field to 0.
    uint16_t rec[1] = {1};
    bool enabled = true;
    Run(
        {{TDialogItemRes::CheckBox, IdCheck, "&Locked", WS_DISABLED}},
        [](TDialog& d) { new TCheckBox(&d, IdCheck); }, rec,
        [&](TDialog& d) {
            enabled = d.GetControl(IdCheck)->GetWidget()->isEnabled();
            kazwin::Click(d.GetControl(IdCheck), TPoint(3, 3));
            return IDOK;
        });
    EXPECT_FALSE(enabled);
    EXPECT_EQ(rec[0], 1);
}

TEST_F(DialogStyleTest, HiddenAndOffScreenControlsStillTransfer) {
    // Two char arrays leave no padding, so Below starts at byte 10, right after the 10 bytes of
    // the first edit.
    struct {
        char Hidden[10];
        char Below[10];
    } rec;
    strcpy(rec.Hidden, "one");
    strcpy(rec.Below, "two");
    // Both flags start at the value that fails, so the test cannot pass if the answer never runs.
    bool hiddenShown = true, belowInside = true;
    std::string seenHidden, seenBelow;
    // The fifth value of the first item takes WS_VISIBLE away, and the sixth value of the second
    // places it outside the dialog.
    int r = Run(
        {{TDialogItemRes::Edit, IdHidden, nullptr, 0, WS_VISIBLE},
         {TDialogItemRes::Edit, IdBelow, nullptr, 0, 0, true}},
        [&](TDialog& d) {
            new TEdit(&d, IdHidden, sizeof rec.Hidden);
            new TEdit(&d, IdBelow, sizeof rec.Below);
        },
        &rec,
        [&](TDialog& d) {
            auto* hidden = static_cast<TEdit*>(d.GetControl(IdHidden));
            auto* below = static_cast<TEdit*>(d.GetControl(IdBelow));
            hiddenShown = hidden->GetWidget()->isVisible();
            QWidget* bw = below->GetWidget();
            // The edit's corner is mapped into the dialog's coordinates; the result is false only
            // when no part of the edit lies inside.
            belowInside =
                d.GetWidget()->rect().intersects(QRect(bw->mapTo(d.GetWidget(), QPoint(0, 0)), bw->size()));
            char buf[10];
            // The texts are read before they are replaced, which checks the way from record to
            // control; the new words then check the way back.
            hidden->GetText(buf, sizeof buf);
            seenHidden = buf;
            below->GetText(buf, sizeof buf);
            seenBelow = buf;
            hidden->SetText("uno");
            below->SetText("dos");
            return IDOK;
        });
    EXPECT_EQ(r, IDOK);
    EXPECT_FALSE(hiddenShown);
    EXPECT_FALSE(belowInside);
    EXPECT_EQ(seenHidden, "one");
    EXPECT_EQ(seenBelow, "two");
    EXPECT_STREQ(rec.Hidden, "uno");
    EXPECT_STREQ(rec.Below, "dos");
}

TEST_F(DialogStyleTest, MultiLineEditKeepsLinesWithinItsLimit) {
    char rec[24];
    strcpy(rec, "2:5020/1\r\n2:5020/2");
    bool multi = false;
    std::string shown;
    Run(
        {{TDialogItemRes::Edit, IdList, nullptr, ES_MULTILINE | ES_UPPERCASE}},
        [&](TDialog& d) { new TEdit(&d, IdList, sizeof rec); }, rec,
        [&](TDialog& d) {
            auto* e = qobject_cast<QPlainTextEdit*>(d.GetControl(IdList)->GetWidget());
            multi = e != nullptr;
            // A widget of another class leaves e null; the test then fails at the ASSERT below
            // instead of crashing here.
            if (e) shown = e->toPlainText().toStdString();
            // Typed text: lines, case and the limit (the record holds 23 bytes and CR LF counts two).
            if (e) e->setPlainText("all\nabcdefghijklmnopqrstuvwxyz");
            return IDOK;
        });
    ASSERT_TRUE(multi);
    EXPECT_EQ(shown, "2:5020/1\n2:5020/2");
    // ALL takes 3 bytes and CR LF 2, which leaves 18 of the 23 for letters, A to R. The
    // terminating null fills the 24th byte.
    EXPECT_STREQ(rec, "ALL\r\nABCDEFGHIJKLMNOPQR");
}

TEST_F(DialogStyleTest, ButtonKindFollowsTheTemplate) {
    uint16_t rec[2] = {0, 0};
    bool box1 = false, box2 = false;
    Run(
        {{TDialogItemRes::CheckBox, IdC1, "&First"}, {TDialogItemRes::CheckBox, IdC2, "&Second"}},
        [](TDialog& d) {
            // The class asks for radio buttons and the template for check boxes; the casts in the
            // answer show which of the two decides the widget.
            new TRadioButton(&d, IdC1);
            new TRadioButton(&d, IdC2);
        },
        rec,
        [&](TDialog& d) {
            box1 = qobject_cast<QCheckBox*>(d.GetControl(IdC1)->GetWidget()) != nullptr;
            box2 = qobject_cast<QCheckBox*>(d.GetControl(IdC2)->GetWidget()) != nullptr;
            kazwin::Click(d.GetControl(IdC1), TPoint(3, 3));
            kazwin::Click(d.GetControl(IdC2), TPoint(3, 3));
            return IDOK;
        });
    EXPECT_TRUE(box1);
    EXPECT_TRUE(box2);
    EXPECT_EQ(rec[0], 1); // both on: check boxes, not one exclusive group
    EXPECT_EQ(rec[1], 1);
}

TEST_F(DialogStyleTest, SortedDropDownList) {
    char rec[16] = "";
    std::vector<std::string> items;
    bool editable = true;
    Run(
        {{TDialogItemRes::ComboBox, IdCombo, nullptr, CBS_SORT}},
        [&](TDialog& d) { new TComboBox(&d, IdCombo, sizeof rec); }, rec,
        [&](TDialog& d) {
            auto* c = static_cast<TComboBox*>(d.GetControl(IdCombo));
            for (const char* s : {"pear", "Apple", "banana"})
                c->AddString(s);
            for (int i = 0; i < c->GetCount(); ++i) {
                char buf[16];
                c->GetString(buf, sizeof buf, i);
                items.push_back(buf);
            }
            editable = c->IsEditable();
            // The index counts in the sorted list, where 1 is banana; in the order of adding it
            // would be Apple.
            c->SetSelIndex(1);
            return IDOK;
        });
    EXPECT_FALSE(editable);
    EXPECT_EQ(items, (std::vector<std::string>{"Apple", "banana", "pear"}));
    EXPECT_STREQ(rec, "banana");
}

} // namespace
