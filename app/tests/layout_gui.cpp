// Window layouts: "winorder.x" written on a first run, read back by a new frame that reopens the
// same windows in the same order and places; layout switching and damaged values.
#include "app/layout.h"
#include "app/tests/support/testframe.h"
#include "platform/win/gadget.h"
#include "platform/writefault.h"
#include "util/strings.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::TTestOwner;

// A program with three windows; the first two are its default windows.
class TLayoutFrame : public kaztest::TTestFrame {
public:
    explicit TLayoutFrame(TZazApplication& app) : TTestFrame(app) {
        owners.push_back(std::make_unique<TTestOwner>(*this, "Log", 1));
        owners.push_back(std::make_unique<TTestOwner>(*this, "Information", 2));
        owners.push_back(std::make_unique<TTestOwner>(*this, "Outbound", 3));
        owners.push_back(std::make_unique<TTestOwner>(*this, "Scratch", 0)); // takes no part
    }
    ~TLayoutFrame() override {
        if (IsWindow()) Destroy(0);
    }
    void OpenDefaultWindows() override {
        ++defaults;
        owners[0]->OpenWindow();
        owners[1]->OpenWindow();
    }
    TTestOwner& Owner(int i) { return *owners[i]; }
    std::vector<std::unique_ptr<TTestOwner>> owners;
    int defaults = 0;
};

class TLayoutApplication : public kaztest::TTestApplication {
public:
    TLayoutApplication() : TTestApplication("Vesk") { options.appId = 31; }
    TZazFrameWindow* CreateFrameWindow() override { return new TLayoutFrame(*this); }
};

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }
    // One run of the program up to the end of its start-up.
    void Start() {
        app = std::make_unique<TLayoutApplication>();
        app->InitMainWindow();
        frame = static_cast<TLayoutFrame*>(app->GetFrameWindow());
        bar = frame->GetToolBar(); // with the layout buttons and the frame's stored place
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(frame->Create());
        frame->Show(app->nCmdShow);
        kazwin::ProcessEvents();
        frame->LoadWindowOrder();
        kazwin::ProcessEvents();
    }
    // The end of the run: the frame's clean-up stores the layout and closes the windows.
    void Stop() {
        if (!app) return;
        delete frame;
        app->ForgetMainWindow();
        app.reset();
        kazwin::ProcessEvents();
    }
    void Restart() {
        Stop();
        Start();
    }
    std::vector<int> OpenIdsTopFirst() {
        std::vector<int> ids;
        for (TMDIChild* c : frame->GetMDIClient()->GetChildrenInZOrder())
            if (auto* z = dynamic_cast<TZazChildWindow*>(c)) ids.push_back(z->GetOwner()->GetWindowId());
        return ids;
    }
    TRect Place(TTestOwner& o) {
        WINDOWPLACEMENT wp;
        EXPECT_TRUE(o.GetChildWindow()->GetWindowPlacement(&wp));
        return wp.rcNormalPosition;
    }
    TButtonGadget* Button(int layout) {
        return static_cast<TButtonGadget*>(bar->GadgetWithId(int(TWinOrder::CmNoLayout) + layout));
    }
    std::string Key(const char* section, const char* key) {
        char buf[200];
        frame->GetWinOrder()->GetProfile().GetString(section, key, buf, sizeof buf);
        return buf;
    }

    kaztest::TTestInstall install;
    std::unique_ptr<TLayoutApplication> app;
    TLayoutFrame* frame = nullptr;
    TControlBar* bar = nullptr;
};

TEST_F(LayoutTest, FirstRunStoresTheDefaultWindowsAsLayoutTwo) {
    EXPECT_EQ(frame->defaults, 1);
    EXPECT_EQ(frame->GetWinOrder()->GetCurrentLayout(), 2);
    EXPECT_EQ(Button(2)->GetButtonState(), TButtonGadget::Down);
    EXPECT_EQ(Button(1)->GetButtonState(), TButtonGadget::Up);
    // The server without a stored place fills the screen but for a caption's height all round.
    int caption = GetSystemMetrics(SM_CYCAPTION);
    EXPECT_EQ(frame->Attr.W, GetSystemMetrics(SM_CXFULLSCREEN) - 2 * caption);
    std::string file = install.Ini("winorder.x");
    EXPECT_NE(file.find("[GeneralVesk]"), std::string::npos) << file;
    EXPECT_EQ(Key("GeneralVesk", "Layout"), "2");
    EXPECT_EQ(Key("GeneralVesk", "ChildMax"), "0");
    TWinPlacement frameAt;
    EXPECT_EQ(frameAt.Parse(Key("GeneralVesk", "Frame").c_str()), 1);
    EXPECT_EQ(Key("layVesk 2", "Order"), "2 1");
    TWinPlacement p;
    EXPECT_EQ(p.Parse(Key("layVesk 2", "1").c_str()), 1);
    EXPECT_EQ(p.Parse(Key("layVesk 2", "2").c_str()), 1);
    EXPECT_EQ(Key("layVesk 2", "0"), "");
}

// A store at the end of a run is one rewrite of the file however many windows it holds, and no
// rewrite at all when nothing moved: each rewrite costs two syncs.
TEST_F(LayoutTest, StoringTheLayoutRewritesTheFileOnceAndNotAtAllWhenNothingChanged) {
    frame->Owner(2).OpenWindow();
    frame->Owner(0).GetChildWindow()->MoveWindow(10, 20, 300, 150);
    kazwin::ProcessEvents();
    kazplat::ClearWriteFailure();
    frame->GetWinOrder()->GetProfile().WriteString("probe", "key", "value");
    const uint64_t oneRewrite = kazplat::WriteStepsTaken();
    ASSERT_GT(oneRewrite, 0u);

    kazplat::ClearWriteFailure();
    Stop();
    EXPECT_EQ(kazplat::WriteStepsTaken(), oneRewrite);

    Start();
    std::string before = install.Ini("winorder.x");
    kazplat::ClearWriteFailure();
    Stop();
    EXPECT_EQ(kazplat::WriteStepsTaken(), 0u) << before << "\n----\n" << install.Ini("winorder.x");
    Start();
    EXPECT_EQ(OpenIdsTopFirst().size(), 3u);
}

TEST_F(LayoutTest, RestartReopensTheSameWindowsInTheSameOrderAndPlaces) {
    frame->Owner(2).OpenWindow();
    frame->Owner(3).OpenWindow(); // id 0: never stored
    frame->Owner(0).GetChildWindow()->MoveWindow(10, 20, 300, 150);
    frame->Owner(1).GetChildWindow()->MoveWindow(40, 60, 250, 120);
    frame->Owner(2).GetChildWindow()->MoveWindow(70, 5, 200, 110);
    frame->Owner(1).OpenWindow(); // on top
    kazwin::ProcessEvents();
    std::vector<int> before = OpenIdsTopFirst();
    ASSERT_EQ(before, (std::vector<int>{2, 0, 3, 1}));
    TRect at[3] = {Place(frame->Owner(0)), Place(frame->Owner(1)), Place(frame->Owner(2))};

    Restart();
    EXPECT_EQ(frame->defaults, 0);
    EXPECT_EQ(OpenIdsTopFirst(), (std::vector<int>{2, 3, 1}));
    for (int i = 0; i < 3; ++i) {
        TRect r = Place(frame->Owner(i));
        EXPECT_EQ(r.left, at[i].left) << i;
        EXPECT_EQ(r.top, at[i].top) << i;
        EXPECT_EQ(r.Width(), at[i].Width()) << i;
        EXPECT_EQ(r.Height(), at[i].Height()) << i;
    }
    EXPECT_FALSE(frame->Owner(3).IsWindowOpen());
}

TEST_F(LayoutTest, EachLayoutKeepsItsOwnWindowsAndNoLayoutStoresNothing) {
    frame->Owner(0).GetChildWindow()->MoveWindow(10, 10, 300, 150);
    frame->SendCommand(TWinOrder::CmNoLayout + 3); // layout 3 is empty: everything closes
    EXPECT_EQ(frame->GetWinOrder()->GetCurrentLayout(), 3);
    EXPECT_EQ(Button(3)->GetButtonState(), TButtonGadget::Down);
    EXPECT_TRUE(OpenIdsTopFirst().empty());
    frame->Owner(2).OpenWindow();
    frame->Owner(2).GetChildWindow()->MoveWindow(33, 44, 220, 130);

    frame->SendCommand(TWinOrder::CmNoLayout + 2);
    EXPECT_EQ(OpenIdsTopFirst(), (std::vector<int>{2, 1}));
    EXPECT_EQ(Place(frame->Owner(0)).left, 10);
    frame->SendCommand(TWinOrder::CmNoLayout + 3);
    EXPECT_EQ(OpenIdsTopFirst(), (std::vector<int>{3}));
    EXPECT_EQ(Place(frame->Owner(2)).left, 33);
    EXPECT_EQ(frame->GetWinOrder()->SwitchLayout(3), 0); // already current

    // No layout: the windows stay open and their places are no longer stored.
    frame->SendCommand(TWinOrder::CmNoLayout);
    EXPECT_EQ(OpenIdsTopFirst(), (std::vector<int>{3}));
    std::string stored = Key("layVesk 3", "3");
    frame->Owner(2).GetChildWindow()->MoveWindow(90, 90, 210, 120);
    frame->Owner(2).CloseWindow();
    EXPECT_EQ(Key("layVesk 3", "3"), stored);
    EXPECT_EQ(Key("GeneralVesk", "Layout"), "0");
}

TEST_F(LayoutTest, LayoutOneRestoresTheOrderButNotThePlaces) {
    frame->SendCommand(TWinOrder::CmNoLayout + 1);
    frame->Owner(2).OpenWindow();
    frame->Owner(2).GetChildWindow()->MoveWindow(77, 66, 230, 140);
    frame->SendCommand(TWinOrder::CmNoLayout + 2);
    frame->SendCommand(TWinOrder::CmNoLayout + 1);
    ASSERT_EQ(OpenIdsTopFirst(), (std::vector<int>{3}));
    EXPECT_NE(Place(frame->Owner(2)).left, 77);
    TWinPlacement p;
    EXPECT_EQ(p.Parse(Key("layVesk 1", "3").c_str()), 1);
    EXPECT_EQ(p.left, 77);
}

TEST_F(LayoutTest, DamagedValuesGiveDefaults) {
    TWinOrderProfile& profile = frame->GetWinOrder()->GetProfile();
    struct {
        const char* layout;
        int selected;
    } layouts[] = {{"7", 3}, {"-1", 0}, {"x", 0}, {"1", 1}};
    for (auto& c : layouts) {
        profile.WriteString("GeneralVesk", "Layout", c.layout);
        TControlBar other;
        TWinOrder order(*frame);
        order.AddButtons(other);
        EXPECT_EQ(order.GetCurrentLayout(), c.selected) << c.layout;
    }

    struct {
        const char* text;
        int found;
    } placements[] = {{"1 10 20 30 40", 1}, {"1 10 20 30", 0}, {"", 0}, {"a b c d e", 0}, {"1 2 3 4 5 6", 0}};
    for (auto& c : placements) {
        TWinPlacement p;
        EXPECT_EQ(p.Parse(c.text), c.found) << c.text;
        if (!c.found) {
            EXPECT_EQ(p.show, 5);
            EXPECT_EQ(p.left, CW_USEDEFAULT);
            EXPECT_EQ(p.top, CW_USEDEFAULT);
            EXPECT_EQ(p.width, 200);
            EXPECT_EQ(p.height, 100);
        }
    }

    // A stored placement with four numbers: the window opens at the default place.
    frame->Owner(2).OpenWindow();
    frame->GetWinOrder()->StoreWindowOrder(1);
    profile.WriteString("layVesk 2", "3", "1 5 5 400");
    profile.WriteString("layVesk 2", "Order", "3 99"); // 99: no such window
    frame->GetWinOrder()->SelectLayout(2);
    frame->GetWinOrder()->RestoreLayout();
    ASSERT_EQ(OpenIdsTopFirst(), (std::vector<int>{3}));
    EXPECT_NE(Place(frame->Owner(2)).Width(), 400);
}

TEST_F(LayoutTest, MaximizedChildComesBackMaximizedAfterAMenuRebuild) {
    frame->Owner(0).GetChildWindow()->Show(SW_SHOWMAXIMIZED);
    kazwin::ProcessEvents();
    {
        TStoreReloadLayout reload(*frame);
        EXPECT_TRUE(OpenIdsTopFirst().empty());
        EXPECT_EQ(frame->GetWinOrder()->GetCurrentLayout(), 0);
    }
    kazwin::ProcessEvents();
    EXPECT_EQ(frame->GetWinOrder()->GetCurrentLayout(), 2);
    EXPECT_EQ(OpenIdsTopFirst().size(), 2u);
    TMDIChild* active = frame->GetMDIClient()->GetActiveMDIChild();
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(active->IsZoomed());
}

TEST_F(LayoutTest, ColumnWidthsUnderTheOwnersId) {
    char buf[100];
    TStringCat widths(buf, sizeof buf);
    widths.Cat("10 20 30");
    EXPECT_EQ(frame->GetWinOrder()->PutCells(frame->Owner(2), widths), 1);
    char back[100];
    TStringCat read(back, sizeof back);
    EXPECT_EQ(frame->GetWinOrder()->GetCells(frame->Owner(2), read), 1);
    EXPECT_STREQ(read.GetString(), "10 20 30");
    EXPECT_EQ(Key("cell", "3"), "10 20 30");
}

} // namespace
