// The lines window offscreen: rows read from line.ini in tag order, the line dialog run for Add,
// Duplicate and Edit (Cancel leaves line.ini alone, a changed tag stores a copy), deleting a line
// removes its index key and section, and "O" or the Open line command opens the row's line.
#include "engine/lineswin.h"
#include "engine/tests/support/queuetest.h"
#include "platform/win/control.h"
#include "platform/win/dialog.h"
#include "platform/win/testing.h"
#include "prof/line.h"

#include <gtest/gtest.h>

namespace {

// At namespace scope, so it is constructed ahead of the fixtures, which are created anew for each
// test, and outlives them.
kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::ReadFile;
using kaztest::TQueueFixture;

// Opens nothing: it keeps the tags in call order and reports 1, so a test can compare the whole
// sequence afterwards.
class TRecordingOpener : public TLineOpener {
public:
    int OpenZazLine(const char* tag) override {
        opened.push_back(tag);
        return 1;
    }
    std::vector<std::string> opened;
};

// Returns void because ASSERT_NE needs that. A missing control ends only this helper with a
// failure, and the calling dialog responder still runs on to its return.
void SetText(TDialog& d, int id, const char* text) {
    TControl* c = d.GetControl(id);
    ASSERT_NE(c, nullptr) << id;
    // The cast lets the call see the control as a TComboBox* rather than as a plain TControl*.
    if (auto* combo = dynamic_cast<TComboBox*>(c))
        kazwin::SetControlText(combo, text);
    else
        kazwin::SetControlText(c, text);
}

class LinesWindowTest : public ::testing::Test {
protected:
    // The records are written before the window is built, so it has them to read when it opens. C
    // goes in before B on purpose: rows in the order A, B, C then cannot be mere insertion order.
    LinesWindowTest() {
        fx.Start();
        for (auto [tag, name, port, phone] :
             {std::tuple{"A", "First", "ttyS0", "123"}, std::tuple{"C", "Third", "ttyS2", "789"},
              std::tuple{"B", "Second", "ttyS1", "456"}}) {
            // Value-initialised, so the fields not set below are zero instead of stack leftovers.
            TLineOptions o{};
            szcopy(o.Tag, tag, sizeof o.Tag);
            szcopy(o.Name, name, sizeof o.Name);
            szcopy(o.ComPort, port, sizeof o.ComPort);
            szcopy(o.Phone, phone, sizeof o.Phone);
            Reg().line.WriteData(o);
        }
        window = std::make_unique<TSetupLines>(*fx.frame, opener, Reg().line, Reg().modem);
        window->OpenWindow();
        kazwin::ProcessEvents();
    }
    // The window goes first, while the frame and the opener it was given still exist. The
    // responder is cleared because the tests' lambdas capture locals by reference, and those are
    // gone once the test body has returned.
    ~LinesWindowTest() override {
        window.reset();
        kazwin::SetDialogResponder(nullptr);
    }
    static TZazData& Reg() { return *TZazData::GetZazData(); }
    // Reads the file on disk, not the profile object, so the checks see what was really stored.
    std::string LineIni() { return ReadFile(fx.root + "/ini/line.ini"); }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (long i = 0; i < window->GetListBoxData().GetNumLines(); ++i) {
            TSmartViewLine line{};
            window->GetListBoxData().GetLine(i, line);
            // Built from pointer and length, so the row text needs no terminating zero.
            rows.emplace_back(line.text, line.length);
        }
        return rows;
    }
    void Select(unsigned i) { window->SelectListBoxItem(window->GetRow(i)); }
    void Command(unsigned id) { window->GetListBox()->EvCommand(id, nullptr, 0); }

    TQueueFixture fx;
    TRecordingOpener opener;
    std::unique_ptr<TSetupLines> window;
};

TEST_F(LinesWindowTest, RowsShowTagNamePortAndPhone) {
    ASSERT_TRUE(window->IsWindowOpen());
    EXPECT_TRUE(window->IsWindowTitle("Lines"));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"A\tFirst\tttyS0 / 123", "B\tSecond\tttyS1 / 456",
                                                "C\tThird\tttyS2 / 789"}));
}

TEST_F(LinesWindowTest, DialogCommandsChangeLineIniOnlyOnOk) {
    std::string before = LineIni();
    std::vector<std::string> captions;
    kazwin::SetDialogResponder([&](TDialog& d) {
        captions.push_back(d.GetCaption());
        return IDCANCEL;
    });
    Command(CM_ADDITEM);
    Select(0);
    Command(CM_COPYITEM);
    Command(CM_VIEWITEM);
    // Proves that all three commands reached a dialog; without this an unchanged line.ini would
    // prove nothing.
    EXPECT_EQ(captions.size(), 3u);
    EXPECT_EQ(LineIni(), before) << "Cancel changes nothing";
    EXPECT_EQ(Rows().size(), 3u);

    // Duplicate with a new tag: a copy under the new tag, the old line kept.
    Select(1);
    kazwin::SetDialogResponder([&](TDialog& d) {
        SetText(d, 100, "D");
        return IDOK;
    });
    Command(CM_COPYITEM);
    auto rows = Rows();
    // Fatal on purpose, since rows[3] below would be out of range with fewer rows.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], "B\tSecond\tttyS1 / 456");
    EXPECT_EQ(rows[3], "D\tSecond\tttyS1 / 456");

    // Edit keeps the tag and changes the name.
    Select(0);
    kazwin::SetDialogResponder([&](TDialog& d) {
        SetText(d, 101, "Renamed");
        return IDOK;
    });
    // Edits through the Enter key, where the Cancel round above used CM_VIEWITEM.
    kazwin::SendKey(window->GetListBox(), VK_RETURN);
    EXPECT_EQ(Rows()[0], "A\tRenamed\tttyS0 / 123");
}

TEST_F(LinesWindowTest, DeleteAsksWithTheTagAndRemovesKeyAndSection) {
    // The section must exist first, or its absence at the end would pass without a deletion.
    ASSERT_NE(LineIni().find("[LineC]"), std::string::npos);
    std::vector<std::string> asked;
    // Captured by reference, so assigning IDOK later changes the reply of the responder already
    // installed.
    int answer = IDCANCEL;
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        asked.push_back(r.caption + ": " + r.text);
        return answer;
    });
    Select(2);
    Command(CM_DELETEITEM);
    EXPECT_EQ(Rows().size(), 3u);
    answer = IDOK;
    // No new Select here: the refused deletion must leave row C selected, which the second
    // identical question confirms.
    Command(CM_DELETEITEM);
    EXPECT_EQ(asked, (std::vector<std::string>{"Delete: Delete C ?", "Delete: Delete C ?"}));
    EXPECT_EQ(Rows().size(), 2u);
    std::string ini = LineIni();
    EXPECT_EQ(ini.find("[LineC]"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("Third"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[LineB]"), std::string::npos);
}

TEST_F(LinesWindowTest, OpenLineByKeyAndCommand) {
    Select(1);
    kazwin::SendKey(window->GetListBox(), 'O');
    Select(2);
    TCommandEnabler ce(CM_OPENLINE);
    window->GetListBox()->EvCommandEnable(ce);
    EXPECT_TRUE(ce.Enabled);
    Command(CM_OPENLINE);
    // The key was sent on row B and the command on row C, so the order shows that each route
    // opened its own row.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"B", "C"}));
}

} // namespace
