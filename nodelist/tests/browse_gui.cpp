// The nodelist browser, offscreen and driven by id: walking zones, regions, nets, bosses and
// points; the panel; typed, chosen and cancelled addresses and the remembered last address; a
// browser without an index.
#include "nodelist/browse.h"

#include "app/tests/dlgtest.h"
#include "app/tests/support/testframe.h"
#include "nodelist/compile.h"
#include "nodelist/find.h"
#include "nodelist/tests/support/nltest.h"
#include "prof/registry.h"
#include "prof/zaz.h"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kList = {
    ";A Test Nodelist for Friday, January 1, 2027 -- Day number 001 : 00000",
    "Zone,1,North_Zone,Somewhere,Zed_One,1-555-0001,9600,CM",
    ",3,Zone_Three,Somewhere,Z3,1-555-0003,9600,",
    "Point,1,Three_Point,Somewhere,P,1-555-0031,9600,",
    ",2,Zone_Two,Somewhere,Z2,1-555-0002,9600,",
    "Point,1,Two_Point,Somewhere,P,1-555-0021,9600,",
    "Region,10,North_Region,Place,Reg_Ten,1-555-0010,9600,",
    ",1,Region_Node,Place,Reg_Node,1-555-0011,2400,",
    "Host,100,Net_Hundred,City,Host_Guy,1-555-0100,9600,CM",
    ",2,Plain_Node,City,Plain_Guy,1-555-0102,2400,",
    ",6,Boss_Node,Town,Boss_Guy,1-555-0106,9600,CM,XA,U,INTERNET_boss.example,I_mail.example,ZEC",
    "Point,1,Point_One,Town,Pt_Guy,1-555-0107,9600,",
    "Point,2,Point_Two,Town,Pt_Guy,1-555-0108,9600,",
    "Zone,2,South_Zone,Elsewhere,Zed_Two,2-555-0002,9600,CM",
    "Host,250,South_Host,Ville,Host_Two,2-555-0250,9600,",
    ",1,South_One,Ville,Sud_Un,2-555-0251,9600,",
};

using Items = std::vector<std::string>;

Items ListItems(TControl* control) {
    Items out;
    auto* list = dynamic_cast<TListBox*>(control);
    if (!list) return out;
    char buf[300];
    for (int i = 0; i < list->GetCount(); ++i) {
        list->GetString(buf, sizeof buf, i);
        out.push_back(buf);
    }
    return out;
}

std::string Text(TDialog& d, int id) {
    char buf[300] = "";
    if (auto* s = dynamic_cast<TStatic*>(d.GetControl(id))) s->GetText(buf, sizeof buf);
    return buf;
}

std::string AddressText(const TAddressX& a) {
    char buf[33];
    return a.GetAddress(buf);
}

struct BrowseTest : kaztest::TDialogTest {
    kaztest::TTestInstall install{"NlBrowse"};
    TNlFixture fx;
    TNodelistFind finder{fx.log, fx.nodes, fx.profile, 1000};
    TMailerProfile& Mailer() { return TZazData::GetZazData()->mailer; }

    void Compile() {
        fx.AddNodelist("WORLD", 1, "NODELIST.999");
        fx.Write("nodelist.001", CrLf(kList) + "\x1a");
        TNodelistHost host = fx.Host(&finder);
        ASSERT_EQ(MakeNodelistIndex(host), 1);
    }
    void SetUp() override {
        TDialogTest::SetUp();
        Mailer().WriteString(TMailerProfile::Nodelist(), "DefaultBrowseAddress", "1:100/2");
    }
    std::string Stored() {
        char buf[40] = "";
        Mailer().GetString(TMailerProfile::Nodelist(), TMailerProfile::LastAddress(), buf, sizeof buf);
        return buf;
    }
    // Runs the browser with the responder; the result of the call.
    int Run(std::function<int(TNodelistDialog&)> respond, const char* caption = "Pick a node") {
        kazwin::SetDialogResponder(
            [respond](TDialog& d) { return respond(static_cast<TNodelistDialog&>(d)); });
        return finder.ExecSelectAddressDialog(*Frame, caption);
    }
    static void Button(TNodelistDialog& d, int id) {
        auto* b = dynamic_cast<TButton*>(d.GetControl(id));
        ASSERT_NE(b, nullptr) << id;
        b->Click();
    }
    static void Focus(TWindow* control) {
        control->GetWidget()->window()->activateWindow();
        control->SetFocus();
        kazwin::ProcessEvents();
        ASSERT_EQ(TWindow::GetFocus(), control->GetHandle());
    }
    static TListBox* List(TNodelistDialog& d, int id) { return dynamic_cast<TListBox*>(d.GetControl(id)); }
};

} // namespace

TEST_F(BrowseTest, WalksZonesRegionsNetsAndBosses) {
    Compile();
    struct Step {
        const char* what;
        std::function<void(TNodelistDialog&)> act;
        uint16_t mode;
        bool regionsOnly;
        const char* title;
        Items left;
        int leftSel;
        const char* address;
        Items right;
    };
    const Items nets1 = {" 1:1  North Zone, Somewhere", " 1:10  North Region, Place",
                         " 1:100  Net Hundred, City"};
    const Items regions1 = {" 1:1  North Zone, Somewhere", " 1:10  North Region, Place"};
    const Items zones = {" 1  North Zone, Somewhere", " 2  South Zone, Elsewhere"};
    const std::vector<Step> steps = {
        {"opens on the default address",
         [](TNodelistDialog&) {},
         2,
         false,
         "Nets in zone 1:",
         nets1,
         2,
         "1:100/2",
         {" 1:100/0  Net Hundred, City ", " 1:100/2  Plain Node, City ", " 1:100/6  Boss Node, Town "}},
        {"&Regions",
         [](TNodelistDialog& d) { Button(d, 151); },
         2,
         true,
         "Regions in zone 1:",
         regions1,
         0,
         "1:1/0",
         {" 1:1/0  North Zone, Somewhere ", " 1:1/3  Zone Three, Somewhere ",
          " 1:1/2  Zone Two, Somewhere "}},
        {"a region chosen",
         [](TNodelistDialog& d) { List(d, 135)->SetSelIndex(1); },
         2,
         true,
         "Regions in zone 1:",
         regions1,
         1,
         "1:10/0",
         {" 1:10/0  North Region, Place ", " 1:10/1  Region Node, Place "}},
        {"Enter in the left list opens the nets",
         [](TNodelistDialog& d) {
             Focus(d.GetControl(135));
             d.CmOk();
         },
         2,
         false,
         "Nets in zone 1:",
         nets1,
         1,
         "1:10/0",
         {" 1:10/0  North Region, Place ", " 1:10/1  Region Node, Place "}},
        {"Backspace goes back to the regions",
         [](TNodelistDialog& d) { kazwin::SendKey(d.GetControl(135), VK_BACK); },
         2,
         true,
         "Regions in zone 1:",
         regions1,
         1,
         "1:10/0",
         {" 1:10/0  North Region, Place ", " 1:10/1  Region Node, Place "}},
        {"&Zones",
         [](TNodelistDialog& d) { Button(d, 150); },
         1,
         true,
         "Zones:",
         zones,
         0,
         "1:1/0",
         {" 1:1/0  North Zone, Somewhere ", " 1:1/3  Zone Three, Somewhere ",
          " 1:1/2  Zone Two, Somewhere "}},
        {"&Bosses from the zones: every boss of the zone's net, sorted",
         [](TNodelistDialog& d) { Button(d, 153); },
         3,
         true,
         "All boss nodes:",
         {" 1:1/2  Zone Two, Somewhere", " 1:1/3  Zone Three, Somewhere"},
         0,
         "1:1/2",
         {" 1:1/2.1  Two Point, Somewhere "}},
        {"Backspace from all bosses goes to the zones",
         [](TNodelistDialog& d) { kazwin::SendKey(d.GetControl(135), VK_BACK); },
         1,
         true,
         "Zones:",
         zones,
         0,
         "1:1/0",
         {" 1:1/0  North Zone, Somewhere ", " 1:1/3  Zone Three, Somewhere ",
          " 1:1/2  Zone Two, Somewhere "}},
        {"a typed address, then &Nets",
         [this](TNodelistDialog& d) {
             kazwin::SetControlText(d.GetControl(130), "2:250/1");
             LeaveFocus(d.GetControl(130));
             Button(d, 152);
         },
         2,
         false,
         "Nets in zone 2:",
         {" 2:2  South Zone, Elsewhere", " 2:250  South Host, Ville"},
         1,
         "2:250/1",
         {" 2:250/0  South Host, Ville ", " 2:250/1  South One, Ville "}},
        {"&Bosses of a net without bosses shows its nets",
         [](TNodelistDialog& d) { Button(d, 153); },
         2,
         false,
         "Nets in zone 2:",
         {" 2:2  South Zone, Elsewhere", " 2:250  South Host, Ville"},
         1,
         "2:250/1",
         {" 2:250/0  South Host, Ville ", " 2:250/1  South One, Ville "}},
    };
    std::vector<std::string> failures;
    int result = Run([&](TNodelistDialog& d) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            s.act(d);
            EXPECT_EQ(d.GetMode(), s.mode);
            if (s.mode == 2) EXPECT_EQ(d.IsRegionsOnly(), s.regionsOnly);
            EXPECT_EQ(Text(d, 141), s.title);
            EXPECT_EQ(ListItems(d.GetControl(135)), s.left);
            EXPECT_EQ(List(d, 135)->GetSelIndex(), s.leftSel);
            EXPECT_EQ(AddressText(d.GetAddress()), s.address);
            EXPECT_EQ(ListItems(d.GetControl(134)), s.right);
            char typed[40] = "";
            static_cast<TEdit*>(d.GetControl(130))->GetText(typed, sizeof typed);
            EXPECT_STREQ(typed, s.address);
            // The button of the list shown is the one switched off.
            EXPECT_EQ(d.GetControl(150)->IsWindowEnabled(), s.mode != 1);
            EXPECT_EQ(d.GetControl(153)->IsWindowEnabled(), s.mode != 3);
        }
        EXPECT_EQ(std::string(d.GetCaption()), "Pick a node");
        std::string dir = std::string(KAZ_BIN_DIR) + "/../test-output";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(kazwin::GrabPng(&d, (dir + "/nodelist-browse.png").c_str()));
        return IDCANCEL;
    });
    EXPECT_EQ(result, 0);
    // Cancelled, yet the browsed address is the finder's and is remembered.
    EXPECT_EQ(AddressText(finder.SelectedAddress), "2:250/1");
    EXPECT_EQ(Stored(), "2:250/1");
}

TEST_F(BrowseTest, TypedAndChosenAddressesAreReturnedAndRemembered) {
    Compile();
    // A short typed address is completed from the current one; a click on OK closes.
    EXPECT_EQ(Run([](TNodelistDialog& d) {
                  kazwin::SetControlText(d.GetControl(130), "/6.1");
                  Button(d, IDOK);
                  return kazwin::KeepOpen;
              }),
              1);
    EXPECT_EQ(AddressText(finder.SelectedAddress), "1:100/6.1");
    EXPECT_EQ(Stored(), "1:100/6.1");
    EXPECT_NE(install.Ini("zaz.ini").find("BrowseAddress=1:100/6.1"), std::string::npos);

    // Opened again on that point: the bosses of its net and the boss's points; a double click on a
    // point chooses it.
    EXPECT_EQ(Run([](TNodelistDialog& d) {
                  EXPECT_EQ(d.GetMode(), 3);
                  EXPECT_EQ(Text(d, 141), "Boss nodes in net 1:100:");
                  EXPECT_EQ(ListItems(d.GetControl(135)), Items{" 1:100/6  Boss Node, Town"});
                  EXPECT_EQ(ListItems(d.GetControl(134)),
                            (Items{" 1:100/6.1  Point One, Town ", " 1:100/6.2  Point Two, Town "}));
                  EXPECT_EQ(List(d, 134)->GetSelIndex(), 0);
                  EXPECT_EQ(Text(d, 133), "Point One, Pt Guy");
                  List(d, 134)->SetSelIndex(1);
                  EXPECT_EQ(AddressText(d.GetAddress()), "1:100/6.2");
                  d.GetControl(134)->NotifyParent(LBN_DBLCLK);
                  return kazwin::KeepOpen;
              }),
              1);
    EXPECT_EQ(AddressText(finder.SelectedAddress), "1:100/6.2");

    // Enter in the edit closes with the typed address.
    EXPECT_EQ(Run([](TNodelistDialog& d) {
                  kazwin::SetControlText(d.GetControl(130), "2:250/1");
                  Focus(d.GetControl(130));
                  return IDOK;
              }),
              1);
    EXPECT_EQ(Stored(), "2:250/1");
}

TEST_F(BrowseTest, PanelShowsTheLineOrTheNotFoundText) {
    Compile();
    struct Row {
        const char* address;
        const char* name;
        const char* place;
        const char* keyword;
        const char* user;
    };
    const Row rows[] = {
        // "INTERNET " and "I " are dropped from the user flags.
        {"1:100/6", "Boss Node, Boss Guy", "Town, 1-555-0106", " 9600 CM,XA",
         "boss.example mail.example ZEC"},
        {"1:100/0", "Net Hundred, Host Guy", "City, 1-555-0100", "Host 9600 CM", ""},
        {"1:100/99", "", "", "", "Address not found in the nodelist"},
    };
    Run([&](TNodelistDialog& d) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.address);
            kazwin::SetControlText(d.GetControl(130), r.address);
            LeaveFocus(d.GetControl(130));
            EXPECT_EQ(Text(d, 133), r.name);
            EXPECT_EQ(Text(d, 131), r.place);
            EXPECT_EQ(Text(d, 132), r.keyword);
            EXPECT_EQ(Text(d, 142), r.user);
        }
        return IDCANCEL;
    });
}

TEST_F(BrowseTest, WithoutAnIndexTheListsStayEmptyAndTheTypedAddressIsReturned) {
    // Nothing compiled, nothing stored, no default setting: the system's main address.
    Mailer().WriteString(TMailerProfile::Nodelist(), "DefaultBrowseAddress", "");
    Mailer().WriteString(TMailerProfile::System(), TMailerProfile::MainAddress(), "2:5020/1");
    EXPECT_EQ(AddressText(DefaultBrowseAddress(Mailer())), "2:5020/1");
    EXPECT_EQ(Run([](TNodelistDialog& d) {
                  // No zone to list: the zone list is shown, on the zone's own net.
                  EXPECT_EQ(AddressText(d.GetAddress()), "2:2/0");
                  EXPECT_TRUE(ListItems(d.GetControl(135)).empty());
                  EXPECT_TRUE(ListItems(d.GetControl(134)).empty());
                  EXPECT_EQ(Text(d, 142), "Address not found in the nodelist");
                  for (int id : {150, 151, 152, 153})
                      Button(d, id);
                  kazwin::SetControlText(d.GetControl(130), "3:33/3");
                  Button(d, IDOK);
                  return kazwin::KeepOpen;
              }),
              1);
    EXPECT_EQ(AddressText(finder.SelectedAddress), "3:33/3");
}
