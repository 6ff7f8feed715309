// Child windows of the frame and their owners, offscreen.
#include "app/tests/support/testframe.h"
#include "platform/msgbox.h"
#include "tools/testkit/scratch.h"
#include "util/langtrans.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::TTestOwner;

class ChildWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = new kaztest::TTestApplication;
        frame = kaztest::ShowTestFrame(*app);
        ASSERT_NE(frame, nullptr);
    }
    void TearDown() override {
        kazplat::SetMessageBoxResponder(nullptr);
        owners.clear();
        delete app;
        kazwin::ProcessEvents();
    }
    TTestOwner& Owner(const char* title, int id) {
        owners.push_back(std::make_unique<TTestOwner>(*frame, title, id));
        return *owners.back();
    }
    size_t ChildCount() { return frame->GetMDIClient()->GetChildrenInZOrder().size(); }
    TWindow* Top() {
        auto z = frame->GetMDIClient()->GetChildrenInZOrder();
        return z.empty() ? nullptr : z.front();
    }

    kaztest::TTestInstall install;
    kaztest::TTestApplication* app = nullptr;
    TZazFrameWindow* frame = nullptr;
    std::vector<std::unique_ptr<TTestOwner>> owners;
};

TEST_F(ChildWindowTest, OpeningAnOpenWindowRestoresOrRaisesItInsteadOfMakingASecond) {
    TTestOwner& log = Owner("Log", 1);
    TTestOwner& info = Owner("Information", 2);
    log.OpenWindow();
    ASSERT_TRUE(log.IsWindowOpen());
    EXPECT_STREQ(log.GetChildWindow()->GetCaption(), "Log");
    EXPECT_EQ(log.setups, 1);
    info.OpenWindow();
    kazwin::ProcessEvents();
    EXPECT_EQ(Top(), info.GetChildWindow());

    // Open and normal: raised.
    log.OpenWindow();
    kazwin::ProcessEvents();
    EXPECT_EQ(ChildCount(), 2u);
    EXPECT_EQ(Top(), log.GetChildWindow());

    // Open and minimised: restored.
    log.GetChildWindow()->Show(SW_MINIMIZE);
    kazwin::ProcessEvents();
    ASSERT_TRUE(log.GetChildWindow()->IsIconic());
    log.OpenWindow();
    kazwin::ProcessEvents();
    EXPECT_FALSE(log.GetChildWindow()->IsIconic());
    EXPECT_EQ(ChildCount(), 2u);
    EXPECT_EQ(log.setups, 1);
}

TEST_F(ChildWindowTest, NewWindowOpensMaximizedWhenTheActiveOneIs) {
    TTestOwner& first = Owner("First", 1);
    TTestOwner& second = Owner("Second", 2);
    first.OpenWindow();
    first.GetChildWindow()->Show(SW_SHOWMAXIMIZED);
    kazwin::ProcessEvents();
    ASSERT_TRUE(first.GetChildWindow()->IsZoomed());
    second.OpenWindow();
    kazwin::ProcessEvents();
    EXPECT_TRUE(second.GetChildWindow()->IsZoomed());

    TTestOwner& third = Owner("Third", 3);
    second.GetChildWindow()->Show(SW_RESTORE);
    kazwin::ProcessEvents();
    third.OpenWindow();
    kazwin::ProcessEvents();
    EXPECT_FALSE(third.GetChildWindow()->IsZoomed());
}

TEST_F(ChildWindowTest, ClosingClearsTheOwnerAndNotifiesIt) {
    TTestOwner& log = Owner("Log", 1);
    log.CloseWindow(); // closed: nothing
    log.OpenWindow();
    log.CloseWindow();
    EXPECT_FALSE(log.IsWindowOpen());
    EXPECT_EQ(log.cleanups, 1);
    EXPECT_EQ(ChildCount(), 0u);
    // Closed by the user (the close box) the same way; opened again it is a new window.
    log.OpenWindow();
    log.GetChildWindow()->EvClose();
    EXPECT_FALSE(log.IsWindowOpen());
    log.OpenWindow();
    EXPECT_TRUE(log.IsWindowOpen());
    EXPECT_EQ(log.setups, 3);
}

TEST_F(ChildWindowTest, CloseActiveChildrenClosesAllAndStopsAtARefusal) {
    frame->CloseActiveChildren(); // none open: returns at once
    TTestOwner& a = Owner("A", 1);
    TTestOwner& b = Owner("B", 2);
    TTestOwner& c = Owner("C", 3);
    a.OpenWindow();
    b.OpenWindow();
    c.OpenWindow();
    // The newest owner with an open window comes first.
    EXPECT_EQ(frame->FindActiveChildOwner(), &c);
    frame->CloseActiveChildren();
    EXPECT_EQ(frame->FindActiveChildOwner(), nullptr);
    EXPECT_EQ(ChildCount(), 0u);

    a.OpenWindow();
    b.OpenWindow();
    b.RefuseClose(true);
    frame->CloseActiveChildren(); // must not loop on b
    EXPECT_EQ(frame->FindActiveChildOwner(), &b);
    EXPECT_TRUE(a.IsWindowOpen());
}

TEST_F(ChildWindowTest, DestroyedOwnerTakesItsWindowAlongEvenWhenItRefuses) {
    TTestOwner& a = Owner("A", 1);
    TTestOwner& b = Owner("B", 2);
    a.OpenWindow();
    b.OpenWindow();
    b.RefuseClose(true);
    owners.clear();
    kazwin::ProcessEvents();
    EXPECT_EQ(ChildCount(), 0u);
    EXPECT_EQ(frame->FindActiveChildOwner(), nullptr);
    (void)a;
}

TEST_F(ChildWindowTest, SecondWindowForOneOwnerIsReported) {
    std::vector<std::string> boxes;
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        boxes.push_back(r.caption + "|" + r.text + "|" + std::to_string(r.type & MB_MODEMASK));
        return IDOK;
    });
    TTestOwner& a = Owner("A", 1);
    a.OpenWindow();
    TZazChildWindow* first = a.GetChildWindow();
    auto* second = new TZazChildWindow(a);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "MDICH|TZazChildWindow::TZazChildWindow A1|" + std::to_string(MB_SYSTEMMODAL));
    EXPECT_EQ(a.GetChildWindow(), second);
    delete second;
    EXPECT_FALSE(a.IsWindowOpen());
    first->CloseWindow();
    kazwin::ProcessEvents();
}

TEST_F(ChildWindowTest, WindowTitleMatchesIgnoringCaseAndInTranslation) {
    kaztest::TScratchDir dir("kaz-childwin");
    std::filesystem::create_directories(dir / "data");
    {
        std::ofstream f(dir / "lang_de.txt", std::ios::binary);
        f << "# Language: de\n# English name: German\n# Native name: Deutsch\n# Translators: Someone\n\n"
             "\"Log\"\nde: \"Protokoll\"\n\n";
    }
    XLogConsole quiet(0);
    ASSERT_EQ(TLanguageTranslation::SetTranslationFile(quiet, (dir / "lang_de.txt").c_str(),
                                                       (dir / "data/language.idx").c_str(), "de", 0),
              1);
    TTestOwner& log = Owner("Log", 1);
    struct {
        const char* caption;
        int match;
    } cases[] = {{"Log", 1},       {"LOG", 1},  {"log", 1}, {"Protokoll", 1},
                 {"PROTOKOLL", 1}, {"Logs", 0}, {"", 0},    {nullptr, 0}};
    for (auto& c : cases)
        EXPECT_EQ(log.IsWindowTitle(c.caption), c.match) << (c.caption ? c.caption : "null");
    // The window shows the translated title.
    log.OpenWindow();
    EXPECT_STREQ(log.GetChildWindow()->GetCaption(), "Protokoll");
    log.CloseWindow();
    TLanguageTranslation::SetNoTranslation();
}

TEST_F(ChildWindowTest, FrameRegistryFindsTheTasksFrameUntilItIsGone) {
    EXPECT_EQ(TZazFrameWindow::GetZazFrameWindow(), frame);
    EXPECT_EQ(frame->IsMainThread(), 1);
    EXPECT_STREQ(frame->GetTabItemText(), "Log");
    frame->Destroy(0);
    delete frame;
    EXPECT_EQ(TZazFrameWindow::GetZazFrameWindow(), nullptr);
    EXPECT_EQ(app->GetFrameWindow(), nullptr);
    app->ForgetMainWindow();
}

} // namespace
