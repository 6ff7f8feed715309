// The nodelist browser on a real X display: a mouse click on a row of the Selection list sets the
// address, wherever the focus was before and whichever row is clicked.
#include "nodelist/browse.h"

#include "app/tests/dlgtest.h"
#include "app/tests/support/testframe.h"
#include "nodelist/compile.h"
#include "nodelist/find.h"
#include "nodelist/tests/support/nltest.h"
#include "prof/registry.h"
#include "prof/zaz.h"

#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kList = {
    ";A Test Nodelist for Friday, January 1, 2027 -- Day number 001 : 00000",
    "Zone,2,Zone_Two,Somewhere,Zed,2-555-0002,9600,CM",
    "Host,5020,Net_5020,City,Host_Guy,2-555-0100,9600,CM",
    ",1,Our_Node,City,Us,2-555-0101,9600,",
    ",2,Far_Node,Town,Them,2-555-0102,9600,",
    ",3,Third_Node,Ville,Other,2-555-0103,9600,",
};

struct BrowseClickTest : kaztest::TDialogTest {
    kaztest::TTestInstall install{"NlClick"};
    TNlFixture fx;
    TNodelistFind finder{fx.log, fx.nodes, fx.profile, 1000};

    void SetUp() override {
        TDialogTest::SetUp();
        fx.AddNodelist("WORLD", 1, "NODELIST.999");
        fx.Write("nodelist.001", CrLf(kList) + "\x1a");
        TNodelistHost host = fx.Host(&finder);
        ASSERT_EQ(MakeNodelistIndex(host), 1);
        TZazData::GetZazData()->mailer.WriteString(TMailerProfile::Nodelist(), "DefaultBrowseAddress",
                                                   "2:5020/1");
    }
};

std::string EditText(TNodelistDialog& d) {
    char buf[64] = "";
    if (auto* e = dynamic_cast<TEdit*>(d.GetControl(130))) e->GetText(buf, sizeof buf);
    return buf;
}

} // namespace

TEST_F(BrowseClickTest, AClickOnASelectionRowSetsTheAddress) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    struct Case {
        const char* what;
        int focusId; // where the focus is before the click
        int row;
        const char* address;
    } cases[] = {
        {"another node, focus in the nets list", 135, 2, "2:5020/2"},
        {"another node, focus in the address", 130, 2, "2:5020/2"},
        {"the first row", 135, 0, "2:5020/0"},
        {"the last row", 130, 3, "2:5020/3"},
    };
    for (const Case& c : cases) {
        std::string edit, chosen;
        kazwin::SetDialogResponder([&](TDialog& dialog) {
            auto& d = static_cast<TNodelistDialog&>(dialog);
            QWidget* top = d.GetWidget()->window();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(top));
            top->activateWindow();
            d.GetControl(c.focusId)->SetFocus();
            kazwin::ProcessEvents(20);
            auto* list = qobject_cast<QListWidget*>(d.GetControl(134)->GetWidget());
            EXPECT_NE(list, nullptr);
            if (!list || list->count() <= c.row) return IDCANCEL;
            QRect r = list->visualItemRect(list->item(c.row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
            kazwin::ProcessEvents(20);
            edit = EditText(d);
            char buf[40];
            chosen = d.GetAddress().GetAddress(buf);
            return IDOK;
        });
        EXPECT_EQ(finder.ExecSelectAddressDialog(*Frame, "Send files"), 1) << c.what;
        EXPECT_EQ(edit, c.address) << c.what;
        EXPECT_EQ(chosen, c.address) << c.what;
        char buf[40];
        EXPECT_STREQ(finder.SelectedAddress.GetAddress(buf), c.address) << c.what;
    }
}
