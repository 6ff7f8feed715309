// The frame window: menus with hints, tool bar, MDI client with its background lines, status bar,
// the end of start-up, the rules for closing (children, long operations, SIGTERM, the end of the
// session) and the paths under the configured directories. Run offscreen; one picture is kept.
#include "app/clock.h"
#include "app/layout.h"
#include "app/tests/support/testframe.h"
#include "platform/msgbox.h"
#include "prof/debug.h"
#include "tools/testkit/capturelog.h"
#include "util/langtrans.h"
#include "util/version.h"
#include <QImage>
#include <QWidget>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::TTestOwner;

// Draws a coloured block, so the picture shows the child's client.
class TBlockView : public TWindow {
public:
    explicit TBlockView(TColor colour) : TWindow(nullptr), colour(colour) {}
    void Paint(TDC& dc, bool, TRect&) override {
        TRect r = GetClientRect();
        dc.FillRect(TRect(5, 5, r.right - 5, r.bottom - 5), TBrush(colour));
    }
    TColor colour;
};

class TBlockOwner : public TTestOwner {
public:
    TBlockOwner(TZazFrameWindow& frame, const char* title, int id, TColor colour)
        : TTestOwner(frame, title, id), colour(colour) {}
    TWindow* CreateClientWindow() override { return new TBlockView(colour); }
    TColor colour;
};

class TFrameApplication : public kaztest::TTestApplication {
public:
    TFrameApplication() {
        SetMenu(1,
                {{"&Windows", {{"&Log", CmOpenLog}, {"&Information", CmOpenInfoLog}, {}, {"E&xit", CM_EXIT}}},
                 {"&Layout", {{"&None", 560}, {"&1", 561}, {"&2", 562}, {"&3", 563}}}});
    }
    TZazFrameWindow* CreateFrameWindow() override { return new kaztest::TTestFrame(*this, 1); }
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        boxes.clear();
        kazplat::SetMessageBoxResponder([this](const kazplat::TMessageBoxRequest& r) {
            boxes.push_back(r.text);
            return IDOK;
        });
        app = std::make_unique<TFrameApplication>();
        app->InitInstance(); // creates and shows the frame, as the message loop does
        frame = static_cast<kaztest::TTestFrame*>(app->GetFrameWindow());
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(frame->IsWindow());
        kazwin::ProcessEvents();
    }
    void TearDown() override {
        kazwin::CloseMenus();
        owners.clear();
        if (TZazFrameWindow* f = app->GetFrameWindow()) delete f;
        app.reset();
        kazwin::ProcessEvents();
        kazplat::SetMessageBoxResponder(nullptr);
    }
    std::string LogText() {
        frame->GetMainLog().GetLogFile().WriteBuffer();
        return install.Ini("../log/test.log");
    }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    kaztest::TTestInstall install;
    std::unique_ptr<TFrameApplication> app;
    kaztest::TTestFrame* frame = nullptr;
    std::vector<std::unique_ptr<TTestOwner>> owners;
    std::vector<std::string> boxes;
};

TEST_F(FrameTest, PictureShowsMenuToolBarChildrenBackgroundAndStatusBar) {
    owners.push_back(std::make_unique<TBlockOwner>(*frame, "Red", 7, TColor(255, 0, 0)));
    owners.push_back(std::make_unique<TBlockOwner>(*frame, "Blue", 8, TColor(0, 0, 255)));
    frame->PutStartupMessage();
    owners[0]->OpenWindow();
    owners[0]->GetChildWindow()->MoveWindow(0, 0, 260, 180);
    owners[1]->OpenWindow();
    owners[1]->GetChildWindow()->MoveWindow(140, 60, 220, 150);
    kazwin::ProcessEvents(50);

    std::string dir = std::string(KAZ_BIN_DIR) + "/../test-output";
    std::filesystem::create_directories(dir);
    std::string png = dir + "/zazframe.png";
    ASSERT_TRUE(kazwin::GrabPng(frame, png.c_str()));
    QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    auto has = [](const QImage& i, QRgb c, QRect area) {
        for (int y = area.top(); y <= area.bottom() && y < i.height(); ++y)
            for (int x = area.left(); x <= area.right() && x < i.width(); ++x)
                if ((i.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF)) return true;
        return false;
    };
    QRect all(0, 0, img.width(), img.height());
    EXPECT_TRUE(has(img, qRgb(255, 0, 0), all));
    EXPECT_TRUE(has(img, qRgb(0, 0, 255), all));
    // The grey background lines in the bottom right corner of the client area.
    QImage client = frame->GetMDIClient()->GetWidget()->grab().toImage();
    QRect corner(client.width() / 2, client.height() * 2 / 3, client.width() / 2, client.height() / 3);
    EXPECT_TRUE(has(client, qRgb(192, 192, 192), corner));

    // The tool bar: About, a separator and the four layout buttons, the current one pressed.
    TControlBar* bar = frame->GetToolBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(bar->GadgetWithId(CmKazorinAbout), nullptr);
    for (int id = 560; id <= 563; ++id)
        ASSERT_NE(bar->GadgetWithId(id), nullptr) << id;
    EXPECT_EQ(static_cast<TButtonGadget*>(bar->GadgetWithId(562))->GetButtonState(), TButtonGadget::Down);
    // The status bar shows the version and the hint of the highlighted menu item.
    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    EXPECT_EQ(std::string(frame->GetStatusBar()->GetText()), std::string(v.kind) + " " + v.platform);
    ASSERT_TRUE(kazwin::HighlightMenuItem(frame, CmOpenLog));
    EXPECT_STREQ(frame->GetStatusBar()->GetText(), "Open log window");
    kazwin::GrabPng(frame, (dir + "/zazframe-hint.png").c_str());
    kazwin::CloseMenus();
    EXPECT_EQ(std::string(frame->GetStatusBar()->GetText()), std::string(v.kind) + " " + v.platform);

    // The clock closes the status bar, at its right end, showing the date and time at once.
    TZazStatusBar* status = frame->GetStatusBar();
    auto* clock = dynamic_cast<TClockTimerGadget*>(status->GadgetWithId(TZazFrameWindow::ClockGadgetId));
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(status->GetGadgets().back(), clock);
    EXPECT_EQ(clock->GetBorderStyle(), TGadget::None);
    std::string shown = clock->GetText();
    ASSERT_EQ(shown.size(), 19u) << shown; // "1998.05.17 14:03:27"
    EXPECT_EQ(shown[4], '.');
    EXPECT_EQ(shown[13], ':');
    ASSERT_NE(clock->GetQWidget(), nullptr);
    QWidget* statusWidget = status->GetWidget();
    QRect at(clock->GetQWidget()->mapTo(statusWidget, QPoint(0, 0)), clock->GetQWidget()->size());
    EXPECT_GT(at.left(), statusWidget->width() / 2);
    EXPECT_GT(at.width(), 0);
}

// The status bar shows a menu item's hint in the current language, and the English one again once
// the translation is off.
TEST_F(FrameTest, StatusBarHintsAreTranslated) {
    std::string file = install.dir / "lang_de.txt";
    std::ofstream(file, std::ios::binary)
        << "# Language: de\n# English name: German\n# Native name: Deutsch\n# Translators: Someone\n\n"
        << "\"Open log window\"\nde: \"Protokollfenster zeigen\"\n\n";
    TCaptureLog log;
    ASSERT_EQ(TLanguageTranslation::SetTranslationFile(log, file.c_str(),
                                                       (install.dir / "language.idx").c_str(), "de", 0),
              1);
    ASSERT_TRUE(kazwin::HighlightMenuItem(frame, CmOpenLog));
    EXPECT_STREQ(frame->GetStatusBar()->GetText(), "Protokollfenster zeigen");
    ASSERT_TRUE(kazwin::HighlightMenuItem(frame, CmOpenInfoLog)); // no translation: as it stands
    EXPECT_STREQ(frame->GetStatusBar()->GetText(), "Open information window");
    kazwin::CloseMenus();
    TLanguageTranslation::SetNoTranslation();
    ASSERT_TRUE(kazwin::HighlightMenuItem(frame, CmOpenLog));
    EXPECT_STREQ(frame->GetStatusBar()->GetText(), "Open log window");
    kazwin::CloseMenus();
}

TEST_F(FrameTest, LogAndInformationWindowsOpenFromTheirCommands) {
    frame->PutStartupMessage();
    frame->SendCommand(CmOpenLog);
    frame->SendCommand(CmOpenInfoLog);
    kazwin::ProcessEvents(30);
    ASSERT_TRUE(frame->GetMainLog().IsWindowOpen());
    ASSERT_TRUE(frame->GetInfoLog().IsWindowOpen());
    EXPECT_STREQ(frame->GetMainLog().GetChildWindow()->GetCaption(), "Log");
    EXPECT_STREQ(frame->GetInfoLog().GetChildWindow()->GetCaption(), "Information");
    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    EXPECT_EQ(std::string(frame->GetVersionLine().GetText()), std::string(v.kind) + " " + v.platform);
    EXPECT_GT(frame->GetMainLog().GetLogData().GetNumLines(), 0); // the start-up lines
    frame->GetMainLog().GetChildWindow()->MoveWindow(0, 0, 400, 200);
    frame->GetInfoLog().GetChildWindow()->MoveWindow(60, 200, 400, 120);
    kazwin::ProcessEvents(30);
    std::string dir = std::string(KAZ_BIN_DIR) + "/../test-output";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(kazwin::GrabPng(frame, (dir + "/zazframe-logs.png").c_str()));
    // Both are stored with the layout at the end and come back with the next run's frame.
    frame->EvClose();
    EXPECT_NE(install.Ini("winorder.x").find("Order=1032 1031"), std::string::npos)
        << install.Ini("winorder.x");
}

TEST_F(FrameTest, ClosingWaitsForStartupChildrenAndLongOperations) {
    EXPECT_FALSE(frame->CanClose()); // start-up not completed yet
    frame->EvClose();
    EXPECT_TRUE(frame->IsWindow());
    frame->PutStartupMessage();
    EXPECT_TRUE(frame->CanClose());

    owners.push_back(std::make_unique<TTestOwner>(*frame, "Stubborn", 5));
    owners[0]->OpenWindow();
    owners[0]->RefuseClose(true);
    EXPECT_FALSE(frame->CanClose());
    owners[0]->RefuseClose(false);

    {
        TAbortButtonProcess op(frame->GetAbortButton());
        ASSERT_EQ(op.CanStartProcess(), 1);
        EXPECT_FALSE(frame->CanClose());
        // A second long operation is refused while one runs.
        TAbortButtonProcess second(frame->GetAbortButton());
        EXPECT_EQ(second.CanStartProcess(), 0);
    }
    frame->canClose = 0;
    EXPECT_FALSE(frame->CanClose());
    frame->canClose = 1;

    frame->EvClose();
    EXPECT_FALSE(frame->IsWindow());
    EXPECT_EQ(frame->cleanups, 1);
    EXPECT_FALSE(owners[0]->IsWindowOpen());
    std::string log = LogText();
    EXPECT_NE(log.find("The End."), std::string::npos) << log;
}

TEST_F(FrameTest, SigtermClosesTheFrameTheNormalWay) {
    raise(SIGTERM); // refused: start-up is not complete
    kazwin::ProcessEvents(20);
    EXPECT_TRUE(frame->IsWindow());
    frame->PutStartupMessage();
    raise(SIGTERM);
    kazwin::ProcessEvents(20);
    EXPECT_FALSE(frame->IsWindow());
    EXPECT_EQ(frame->cleanups, 1);
}

TEST_F(FrameTest, EndOfSessionAsksOnceAndThenEndsWithoutAsking) {
    frame->PutStartupMessage();
    TKazorinVersion& version = TKazorinVersion::GetKazorinVersion();
    {
        TAbortButtonProcess op(frame->GetAbortButton());
        ASSERT_EQ(op.CanStartProcess(), 1);
        EXPECT_FALSE(frame->EvQueryEndSession());
        EXPECT_EQ(app->endingSession, 0);
        EXPECT_EQ(version.GetSessionEnding(), 0);
    }
    frame->canClose = 0;
    EXPECT_FALSE(frame->EvQueryEndSession()); // the program's own answer
    frame->canClose = 1;
    EXPECT_TRUE(frame->EvQueryEndSession());
    frame->EvEndSession(false);
    EXPECT_TRUE(frame->IsWindow());
    frame->EvEndSession(true);
    EXPECT_FALSE(frame->IsWindow());
    kazwin::ProcessEvents(20);
    EXPECT_EQ(app->GetFrameWindow(), nullptr); // the frame object is gone as well
    version.SetSessionEnding(0);
    app->endingSession = 0;
}

TEST_F(FrameTest, StartupLinesAndOneWarningForTheCountedDebugSwitches) {
    frame->PutStartupMessage();
    std::string log = LogText();
    EXPECT_NE(log.find("Test launched"), std::string::npos) << log;
    EXPECT_NE(log.find("Command line:"), std::string::npos);
    EXPECT_EQ(frame->startups, 1);
    EXPECT_EQ(Count(log, "Some debugging options are enabled"), 0);
    EXPECT_EQ(frame->IsStartupPending(), 0);
    // Completing start-up twice is reported, and pending is not lowered again.
    frame->NoteApplicationStarted();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "TZazFrameWindow::NoteApplicationStarted() Z");
    EXPECT_EQ(frame->IsStartupPending(), 0);

    struct {
        int16_t TDebugOptions::*on;
        int warnings;
    } cases[] = {
        {&TDebugOptions::MailToss, 0},  {&TDebugOptions::CommentImp, 0},   {&TDebugOptions::MsgRen, 1},
        {&TDebugOptions::MsgRoute, 1},  {&TDebugOptions::SendingFiles, 1}, {&TDebugOptions::CommTxRx, 1},
        {&TDebugOptions::Handshake, 1}, {&TDebugOptions::ZmHeader, 1},     {&TDebugOptions::ZmData, 1}};
    for (auto& c : cases) {
        TDebugOptions options{};
        options.*c.on = 1;
        frame->GetDebugProfile().WriteData(options);
        delete frame;
        frame = static_cast<kaztest::TTestFrame*>(app->CreateFrameWindow());
        app->SetMainWindow(frame);
        ASSERT_TRUE(frame->Create());
        std::string before = LogText();
        frame->PutStartupMessage();
        std::string after = LogText().substr(before.size());
        EXPECT_EQ(Count(after, "Some debugging options are enabled (Setup | Debug options)"), c.warnings);
    }
    TDebugOptions off{};
    frame->GetDebugProfile().WriteData(off);
}

// Offscreen the log window's lines also reach standard output, so a headless program shows its log.
TEST_F(FrameTest, WithoutADisplayLogLinesGoToStandardOutput) {
    testing::internal::CaptureStdout();
    frame->GetMainLog().PutLine(TLogLevels::GetNormalLevel(), "A line for the console");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("A line for the console\n"), std::string::npos) << out;
}

TEST_F(FrameTest, PathsUnderTheConfiguredDirectories) {
    TPath path;
    frame->GetLogFile(path, "x.log");
    EXPECT_EQ(std::string(path.GetPath()),
              install.Root() + "/log/x.log"); // "..\log" from the program's folder
    EXPECT_TRUE(std::filesystem::is_directory(install.Root() + "/log"));

    TKazorinDirectoriesOptions dirs{};
    std::snprintf(dirs.LogFiles, sizeof dirs.LogFiles, "%s/deep/logs", install.Root().c_str());
    std::snprintf(dirs.ToolFiles, sizeof dirs.ToolFiles, "%s/tools", install.Root().c_str());
    std::snprintf(dirs.TempFiles, sizeof dirs.TempFiles, "%s/temp", install.Root().c_str());
    std::filesystem::create_directories(install.Root() + "/temp");
    frame->GetMailerProfile().WriteData(dirs);
    frame->PutStartupMessage(); // reads the directories again
    frame->GetLogFile(path, "y.log");
    EXPECT_EQ(std::string(path.GetPath()), install.Root() + "/deep/logs/y.log");
    EXPECT_TRUE(std::filesystem::is_directory(install.Root() + "/deep/logs"));
    frame->GetToolFile(path, "t.txt");
    EXPECT_TRUE(std::filesystem::is_directory(install.Root() + "/tools"));
    frame->GetKazorinDocFile(path, "lang_de.txt");
    EXPECT_EQ(std::string(path.GetPath()), install.Root() + "/doc/lang_de.txt");
    frame->GetKazorinDataFile(path, "language.idx");
    EXPECT_EQ(std::string(path.GetPath()), install.Root() + "/data/language.idx");
    frame->GetTempFile(path);
    EXPECT_EQ(std::string(path.GetExt()), ".tmp");
    EXPECT_EQ(path.GetPath(), install.Root() + "/temp/" + path.GetNameExt());
}

TEST_F(FrameTest, AbortCommandIsEnabledOnlyWhileAnOperationRuns) {
    frame->PutStartupMessage();
    auto enabled = [this](unsigned id) {
        TCommandEnabler ce(id, frame->GetHandle());
        frame->EvCommandEnable(ce);
        return ce.Enabled;
    };
    EXPECT_FALSE(enabled(CmAbortButton));
    TAbortButtonProcess op(frame->GetAbortButton());
    ASSERT_EQ(op.CanStartProcess(), 1);
    EXPECT_TRUE(enabled(CmAbortButton));
    frame->SendCommand(CmAbortButton);
    EXPECT_EQ(frame->GetAbortButton().CheckAborted(), 1);
    std::string log = LogText();
    EXPECT_EQ(Count(log, "Aborting..."), 1);
    EXPECT_EQ(Count(log, "Aborted by operator!"), 1);
}

TEST_F(FrameTest, ComponentsBundlePointsIntoTheFrameAndTheRegistry) {
    TMailPathOptions paths{};
    std::snprintf(paths.Inbound, sizeof paths.Inbound, "%s/in", install.Root().c_str());
    std::snprintf(paths.Outbound, sizeof paths.Outbound, "%s/out", install.Root().c_str());
    frame->GetMailerProfile().WriteData(paths);
    TZazAppData data(*frame);
    EXPECT_EQ(data.frame, frame);
    EXPECT_EQ(&data.GetLog(), &frame->GetLog());
    EXPECT_EQ(data.abortButton, &frame->GetAbortButton());
    EXPECT_EQ(data.mailerProfile, &frame->GetMailerProfile());
    EXPECT_EQ(data.nodeProfile, &frame->GetNodeProfile());
    EXPECT_EQ(data.nodelistFind, frame->GetNodelistFind());
    EXPECT_EQ(data.registry, TZazData::GetZazData());
    EXPECT_EQ(data.mailPaths.Inbound[0], 0); // cleared until Initialize
    data.Initialize();
    EXPECT_EQ(std::string(data.mailPaths.Inbound), install.Root() + "/in");
    EXPECT_EQ(std::string(data.mailPaths.Outbound), install.Root() + "/out");
}

TEST(FrameStartupTest, LongOperationBeforePutStartupMessageIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kaztest::TTestInstall install;
            TFrameApplication app;
            app.InitInstance();
            auto* frame = app.GetFrameWindow();
            int refused = 0;
            int admitted = 0;
            {
                TAbortButtonProcess early(frame->GetAbortButton());
                refused = early.CanStartProcess() == 0;
            }
            frame->PutStartupMessage();
            {
                TAbortButtonProcess later(frame->GetAbortButton());
                admitted = later.CanStartProcess() == 1;
            }
            std::_Exit(refused && admitted ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
