// The send and request list dialogs offscreen, driven by control id: the empty row they open
// with, bare names taken in the outbound directory, rows dropped when left empty, deleting rows,
// the magic-name buttons, and what reaches send.x and the queue on OK and on Cancel.
#include "engine/queuedlg.h"
#include "engine/queuewin.h"
#include "engine/tests/support/queuetest.h"
#include "platform/win/control.h"
#include "platform/win/dialog.h"
#include "platform/win/testing.h"

#include <gtest/gtest.h>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::TQueueFixture;
using kaztest::WriteText;

// Returns void because ASSERT_NE needs it. A missing control ends only this helper, and the
// calling test goes on with the failure recorded.
void Type(TDialog& d, int id, const char* text) {
    auto* e = dynamic_cast<TEdit*>(d.GetControl(id));
    ASSERT_NE(e, nullptr) << id;
    e->SetText(text);
}

// A control that does not exist reads as an empty string, the same as an empty field.
std::string Field(TDialog& d, int id) {
    char buf[300] = {};
    if (TControl* c = d.GetControl(id)) c->GetWindowText(buf, sizeof buf);
    return buf;
}

// Reads the rows back from the list box itself, so the tests compare the text a user would see.
std::vector<std::string> ListRows(TDialogArt& d) {
    std::vector<std::string> rows;
    char buf[400];
    for (int i = 0; i < d.GetList().GetCount(); ++i) {
        d.GetList().GetString(buf, sizeof buf, i);
        rows.push_back(buf);
    }
    return rows;
}

// Delivers the click straight to the dialog's command handler, so its effect is complete when the
// call returns.
void Press(TDialog& d, int id) {
    d.EvCommand(id, nullptr, BN_CLICKED);
}

class QueueDialogTest : public ::testing::Test {
protected:
    // The responders capture locals of the test by reference, and those are gone by now. This body
    // runs before the members are destroyed, so none is left while the fixture shuts down.
    ~QueueDialogTest() override { kazwin::SetDialogResponder(nullptr); }
    TQueueFixture fx;
    const TAddress node{2, 999, 1};
};

// The responder plays the user: it is called with the open dialog, and what it returns is the
// dialog's result. Buttons 110 and 111 add a new row and delete the current one.
TEST_F(QueueDialogTest, SendFilesOpensOnAnEmptyRowAndStoresWhatIsTyped) {
    TOutbound& q = fx.Start();
    TQueueAddress* e = q.AddForcedAddress(node, TQueAttr::Keep);
    std::vector<std::string> seen;
    kazwin::SetDialogResponder([&](TDialog& dlg) -> int {
        auto& d = static_cast<TDialogArt&>(dlg);
        EXPECT_STREQ(d.GetCaption(), "Send files");
        EXPECT_EQ(Field(d, 100), "2:999/1");
        EXPECT_EQ(ListRows(d), std::vector<std::string>{" - - - "}) << "one empty row, being edited";
        EXPECT_EQ(d.GetEditRow(), 0);
        // The blanks around the name are trimmed. A name without a directory gets the path of the
        // outbound directory.
        Type(d, 201, "  bare.zip ");
        Press(d, 110);
        Type(d, 201, "/data/with/dir.txt");
        Press(d, 110);
        Type(d, 201, "C:\\dir\\");
        Press(d, 110);
        // Taken before drop.me is typed: that row is deleted again and must not reach the saved
        // list.
        seen = ListRows(d);
        Type(d, 201, "drop.me");
        Press(d, 111);
        return IDOK;
    });
    ASSERT_EQ(ExecuteSendFilesDialog(q, *e), 1);
    const std::string bare = fx.root + "/outbound/bare.zip";
    EXPECT_EQ(seen, (std::vector<std::string>{" " + bare + " ", " /data/with/dir.txt ", " - - - "}))
        << "a row ending in a backslash is dropped once editing moves on";
    std::vector<TSendFile> list;
    ASSERT_EQ(q.GetZazOutbound().ReadSendList(node, list), 2);
    EXPECT_STREQ(list[0].LocalPath, bare.c_str());
    EXPECT_STREQ(list[1].LocalPath, "/data/with/dir.txt");
    EXPECT_NE(e->FindFile(TQueAttr::File | TQueAttr::Zaz, 2), nullptr) << "the entry is rescanned";

    // Reopened: the rows come back sorted; selecting a row and Delete removes it; Cancel keeps all.
    for (int answer : {IDCANCEL, IDOK}) {
        // Cancel has to come first: it must leave both files stored, so that the second pass
        // starts from the same list. Only that pass ends with one file.
        kazwin::SetDialogResponder([&](TDialog& dlg) -> int {
            auto& d = static_cast<TDialogArt&>(dlg);
            EXPECT_EQ(ListRows(d),
                      (std::vector<std::string>{" /data/with/dir.txt ", " " + bare + " ", " - - - "}))
                << "loaded sorted by path";
            d.GetList().SetSelIndex(0);
            EXPECT_EQ(d.GetEditRow(), 0) << "the empty row went when editing moved";
            EXPECT_EQ(Field(d, 201), "/data/with/dir.txt");
            Press(d, 111);
            EXPECT_EQ(ListRows(d), std::vector<std::string>{" " + bare + " "});
            EXPECT_EQ(d.GetList().GetSelIndex(), 0) << "the row that took its place";
            return answer;
        });
        EXPECT_EQ(ExecuteSendFilesDialog(q, *e), answer == IDOK ? 1 : 0);
        list.clear();
        EXPECT_EQ(q.GetZazOutbound().ReadSendList(node, list), answer == IDOK ? 1 : 2);
    }
}

// Removing the last row and pressing OK must clear the stored list, and not be taken for having
// nothing to save.
TEST_F(QueueDialogTest, SendFilesOkWithoutTypingSavesAnEmptyList) {
    TOutbound& q = fx.Start();
    TQueueAddress* e = q.AddForcedAddress(node, TQueAttr::Keep);
    q.GetZazOutbound().WriteSendList(node, {TSendFile(node, 0, "/x/one.bin", nullptr)});
    kazwin::SetDialogResponder([&](TDialog& dlg) -> int {
        auto& d = static_cast<TDialogArt&>(dlg);
        d.GetList().SetSelIndex(0);
        Press(d, 111);
        return IDOK;
    });
    ASSERT_EQ(ExecuteSendFilesDialog(q, *e), 1);
    std::vector<TSendFile> list;
    EXPECT_EQ(q.GetZazOutbound().ReadSendList(node, list), 0);
    // The text of the file is checked as well, to show that the old line is gone and not merely
    // passed over by the reader.
    EXPECT_EQ(kaztest::ReadFile(fx.root + "/ini/send.x").find("one.bin"), std::string::npos);
}

TEST_F(QueueDialogTest, BrowseStoresTheChosenFileAndStartsANewRow) {
    WriteText(fx.root + "/picked.bin", "p");
    TOutbound& q = fx.Start();
    TQueueAddress* e = q.AddForcedAddress(node, TQueAttr::Keep);
    std::vector<std::string> seen;
    std::string title;
    kazwin::SetDialogResponder([&](TDialog& dlg) -> int {
        // Pressing the browse button opens a second dialog while the first is still in its
        // responder, so this function is entered again. The type of the dialog tells the two calls
        // apart.
        if (auto* open = dynamic_cast<TOpenSaveDialog*>(&dlg)) {
            title = open->GetCaption();
            open->SetChosen((fx.root + "/picked.bin").c_str());
            return IDOK;
        }
        auto& d = static_cast<TDialogArt&>(dlg);
        Press(d, 202);
        seen = ListRows(d);
        return IDOK;
    });
    ASSERT_EQ(ExecuteSendFilesDialog(q, *e), 1);
    EXPECT_EQ(title, "Send file");
    EXPECT_EQ(seen, (std::vector<std::string>{" " + fx.root + "/picked.bin ", " - - - "}));
}

// Here control 202 is the password field, not the browse button it is in the send dialog.
TEST_F(QueueDialogTest, RequestFilesMasksPasswordsAndTakesMagicNames) {
    TOutbound& q = fx.Start();
    TQueueAddress* e = q.AddForcedAddress(node, TQueAttr::Keep);
    std::vector<std::string> seen;
    kazwin::SetDialogResponder([&](TDialog& dlg) -> int {
        auto& d = static_cast<TDialogArt&>(dlg);
        EXPECT_STREQ(d.GetCaption(), "Request files");
        auto* pw = dynamic_cast<TEdit*>(d.GetControl(202));
        EXPECT_TRUE(pw && (pw->Attr.Style & ES_PASSWORD)) << "the password field is masked";
        Type(d, 201, "secret.zip");
        Type(d, 202, "pass");
        Press(d, 110);
        // The magic name goes into the empty row that 110 has just opened, and a further empty row
        // follows it.
        Press(d, 236);
        seen = ListRows(d);
        EXPECT_EQ(Field(d, 201), "") << "a new empty row after the magic name";
        return IDOK;
    });
    ASSERT_EQ(ExecuteRequestFilesDialog(q, *e), 1);
    // The list shows stars for the password, while the stored request checked below keeps it
    // readable. A request without one has a blank column.
    EXPECT_EQ(seen, (std::vector<std::string>{" secret.zip  **** ", " Nodelist   ", " - - - "}));
    std::vector<TRequestFile> list;
    ASSERT_EQ(q.GetZazOutbound().ReadRequestList(node, list), 2);
    EXPECT_STREQ(list[0].FileName, "secret.zip");
    EXPECT_STREQ(list[0].Password, "pass");
    EXPECT_STREQ(list[1].FileName, "Nodelist");
    EXPECT_STREQ(list[1].Password, "");
    EXPECT_NE(e->FindFile(TQueAttr::Request | TQueAttr::Zaz, 2), nullptr);
}

TEST_F(QueueDialogTest, QueueRowKeysOpenTheDialogs) {
    TOutbound& q = fx.Start();
    TQueueAddress* e = q.AddForcedAddress(node, TQueAttr::Keep);
    q.OpenWindow();
    kazwin::ProcessEvents();
    // The keys act on the selected row, so the entry is selected before any is sent.
    q.SelectListBoxItem(e);
    std::vector<std::string> captions;
    kazwin::SetDialogResponder([&](TDialog& d) -> int {
        captions.push_back(d.GetCaption());
        return IDCANCEL;
    });
    kazwin::SendKey(q.GetListBox(), 'S');
    kazwin::SendKey(q.GetListBox(), 'R');
    // The menu command has to lead to the same dialog as the S key.
    q.GetListBox()->EvCommand(CM_QSENDFILES, nullptr, 0);
    EXPECT_EQ(captions, (std::vector<std::string>{"Send files", "Request files", "Send files"}));

    // The node's options: Cancel keeps what the entry knows, OK makes it read them again.
    std::string before = e->NodeOptions.PhoneNumber;
    // Cancel runs first, while the entry still has its old number to compare with. The new number
    // is typed in both passes, so only the answer makes the difference.
    for (int answer : {IDCANCEL, IDOK}) {
        kazwin::SetDialogResponder([&](TDialog& d) -> int {
            kazwin::SetControlText(d.GetControl(120), "7-495-1234567");
            return answer;
        });
        kazwin::SendKey(q.GetListBox(), 'E');
        EXPECT_EQ(std::string(e->NodeOptions.PhoneNumber), answer == IDOK ? "7-495-1234567" : before);
    }
    q.CloseWindow();
}

} // namespace
