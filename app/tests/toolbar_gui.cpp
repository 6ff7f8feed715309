// The extra tool bar in a frame offscreen: buttons 600 and up from "extevent.ini" in tag order, at
// most 100, pictures from image files with the question mark as the fallback, the record's name in
// the status bar while the mouse is over a button, and a click that starts the external event,
// whose work runs the record's program without a shell.
#include "app/tests/support/eventkit.h"
#include "app/toolbar.h"
#include "util/path.h"
#include "util/startprog.h"
#include <QImage>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

// A frame that builds the event list and the bar with its tool bar and hands the bar its commands.
class TBarFrame : public TZazFrameWindow {
public:
    explicit TBarFrame(TZazApplication& app) : TZazFrameWindow(app, 0, 0) {
        Attr.W = 640;
        Attr.H = 420;
    }
    void InsertToolButtons(TControlBar& bar) override {
        events = std::make_unique<kaztest::TTestEventList>(*this);
        callback = std::make_unique<TExtraBarEventCallback>(*this, *events);
        extra = std::make_unique<TExtraBar>(GetLog(), *callback, GetProfilePaths());
        gadgetsBefore = bar.GadgetCount();
        extra->CreateButtons(&bar);
    }
    LRESULT EvCommand(UINT id, HWND ctl, UINT code) override {
        if (!ctl && extra && extra->DoCommand(id)) return 1;
        return TZazFrameWindow::EvCommand(id, ctl, code);
    }
    void EvCommandEnable(TCommandEnabler& ce) override {
        if (extra && extra->IsCommand(ce.GetId())) {
            ce.Enable(true);
            return;
        }
        TZazFrameWindow::EvCommandEnable(ce);
    }
    bool HasCommand(UINT id) const override {
        return (extra && extra->IsCommand(id)) || TZazFrameWindow::HasCommand(id);
    }
    ~TBarFrame() override {
        extra.reset();
        callback.reset();
        events.reset();
    }

    std::unique_ptr<kaztest::TTestEventList> events;
    std::unique_ptr<TExtraBarEventCallback> callback;
    std::unique_ptr<TExtraBar> extra;
    unsigned gadgetsBefore = 0;
};

class TBarApplication : public kaztest::TTestApplication {
public:
    TZazFrameWindow* CreateFrameWindow() override { return new TBarFrame(*this); }
};

class ExtraBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        ini = std::make_unique<TProfileFullPath>((install.Root() + "/ini").c_str());
        std::filesystem::create_directories(tools);
        std::filesystem::create_directories(install.Root() + "/ini");
        TMailerProfile mailer(*ini);
        TKazorinDirectoriesOptions dirs{};
        snprintf(dirs.ToolFiles, sizeof dirs.ToolFiles, "%s", tools.c_str());
        mailer.WriteData(dirs);
        // A picture, and a file that is none.
        QImage picture(20, 18, QImage::Format_RGB32);
        picture.fill(QColor(0, 0, 255));
        ASSERT_TRUE(picture.save(QString::fromStdString(tools + "/a.png")));
        std::ofstream(tools + "/broken.bmp", std::ios::binary) << "BM this is no bitmap";
    }
    void TearDown() override {
        delete app;
        kazwin::ProcessEvents();
    }
    void AddEvent(const std::string& tag, int button, const char* picture = "", const char* program = "") {
        TExternalEventProfile profile(*ini);
        TExternalEventOptions o{};
        snprintf(o.Tag, sizeof o.Tag, "%s", tag.c_str());
        snprintf(o.Name, sizeof o.Name, "Event %s", tag.c_str());
        o.Enabled = 1;
        snprintf(o.Time, sizeof o.Time, "W0123456 L0100 0300");
        snprintf(o.Program, sizeof o.Program, "%s", program);
        o.AddButton = int16_t(button);
        snprintf(o.DibFile, sizeof o.DibFile, "%s", picture);
        o.Close1 = o.Reopen1 = 1;
        profile.WriteData(o);
    }
    void Open() {
        app = new TBarApplication;
        frame = kaztest::ShowTestFrame<TBarFrame>(*app);
        ASSERT_NE(frame, nullptr);
    }
    TZazGadget* Button(unsigned id) {
        return dynamic_cast<TZazGadget*>(frame->GetToolBar()->GadgetWithId(int(id)));
    }

    kaztest::TTestInstall install;
    std::unique_ptr<TProfileFullPath> ini;
    std::string tools = install.Root() + "/tools";
    TBarApplication* app = nullptr;
    TBarFrame* frame = nullptr;
};

TEST_F(ExtraBarTest, ButtonsInTagOrderWithPicturesOrTheQuestionMark) {
    AddEvent("B", 1, "missing.bmp");
    AddEvent("A", 1, "a.png");
    AddEvent("C", 1, "broken.bmp");
    AddEvent("D", 0, "a.png");
    AddEvent("E", 1);
    Open();
    TExtraBar& bar = *frame->extra;
    ASSERT_EQ(bar.GetCount(), 4);
    const char* tags[] = {"A", "B", "C", "E"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(bar.GetButton(i)->Tag, tags[i]);
        EXPECT_EQ(bar.GetButton(i)->CommandId, 600 + i);
        TZazGadget* g = Button(600 + unsigned(i));
        ASSERT_NE(g, nullptr) << i;
        EXPECT_STREQ(g->GetTag(), tags[i]);
        ASSERT_NE(g->GetGlyphDib(), nullptr);
        EXPECT_TRUE(g->GetGlyphDib()->IsOK());
    }
    EXPECT_STREQ(bar.GetButton(0)->Name, "Event A");
    EXPECT_EQ(bar.IsCommand(599), 0);
    EXPECT_EQ(bar.IsCommand(603), 1);
    EXPECT_EQ(bar.IsCommand(604), 0);
    EXPECT_EQ(bar.DoCommand(604), 0);
    EXPECT_EQ(Button(600)->GetGlyphSource(), TZazGadget::FromBitmap);
    EXPECT_EQ(Button(600)->GetGlyphDib()->Width(), 20);
    for (unsigned id : {601u, 602u, 603u}) {
        EXPECT_EQ(Button(id)->GetGlyphSource(), TZazGadget::FromQuestionMark) << id;
        EXPECT_EQ(Button(id)->GetGlyphDib()->Width(), GetSystemMetrics(SM_CXICON)) << id;
    }
    // The question mark is drawn on the window background, as the stock icon looks.
    const QImage& mark = IconImage(LoadIcon(nullptr, IDI_QUESTION));
    const QImage& glyph = Button(601)->GetGlyphDib()->GetImage();
    TColor window(GetSysColor(COLOR_WINDOW));
    QRgb background = qRgb(window.Red(), window.Green(), window.Blue());
    int drawn = 0, same = 0;
    for (int y = 0; y < std::min(mark.height(), glyph.height()); ++y)
        for (int x = 0; x < std::min(mark.width(), glyph.width()); ++x) {
            if (glyph.pixel(x, y) != background) ++drawn;
            if (qAlpha(mark.pixel(x, y)) == 255 && glyph.pixel(x, y) == mark.pixel(x, y)) ++same;
        }
    EXPECT_GT(drawn, 20);
    EXPECT_GT(same, 20);
    // A separator of 6 before the first button, of 3 before each other one.
    const auto& gadgets = frame->GetToolBar()->GetGadgets();
    ASSERT_EQ(gadgets.size(), frame->gadgetsBefore + 8);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_NE(dynamic_cast<TSeparatorGadget*>(gadgets[frame->gadgetsBefore + 2 * i]), nullptr) << i;
        EXPECT_EQ(gadgets[frame->gadgetsBefore + 2 * i + 1], Button(600 + i));
    }
}

TEST_F(ExtraBarTest, AtMostAHundredButtonsAndNoneWithoutRecords) {
    for (int i = 119; i >= 0; --i) {
        char tag[8];
        snprintf(tag, sizeof tag, "E%03d", i);
        AddEvent(tag, 1);
    }
    Open();
    TExtraBar& bar = *frame->extra;
    ASSERT_EQ(bar.GetCount(), 100);
    EXPECT_STREQ(bar.GetButton(0)->Tag, "E000");
    EXPECT_STREQ(bar.GetButton(99)->Tag, "E099");
    EXPECT_EQ(bar.GetNextId(), 700);
    EXPECT_EQ(bar.IsCommand(699), 1);
    EXPECT_EQ(bar.IsCommand(700), 0);
    EXPECT_NE(Button(699), nullptr);

    // A later load replaces the records: with none flagged, no command is the bar's.
    for (int i = 0; i < 120; ++i) {
        char tag[8];
        snprintf(tag, sizeof tag, "E%03d", i);
        AddEvent(tag, 0);
    }
    bar.LoadButtonData();
    EXPECT_EQ(bar.GetCount(), 0);
    for (unsigned id = 590; id < 710; ++id)
        EXPECT_EQ(bar.IsCommand(id), 0) << id;
}

TEST_F(ExtraBarTest, HintAndClickStartTheEventWhoseWorkRunsTheProgram) {
    std::string marker = install.Root() + "/ran;rm -rf x";
    AddEvent("RUN", 1, "a.png", ("/usr/bin/touch \"" + marker + "\"").c_str());
    Open();
    kaztest::TTestEventList& events = *frame->events;
    events.records["RUN"] = {1, 0, "W0123456 L0100 0300", 0};
    events.StartEvents(1);
    TLogWrite quiet;
    XCreateProcess process(quiet);
    events.onActivate = [&](kaztest::TTestEvent& e) {
        TExternalEventProfile profile(*ini);
        TExternalEventOptions o{};
        profile.GetData(o, e.GetTag());
        EXPECT_NE(process.Execute(o.Program, 0, "RUN", nullptr), 0);
    };

    TZazGadget* button = Button(600);
    ASSERT_NE(button, nullptr);
    button->MouseEnter(0, TPoint());
    EXPECT_STREQ(frame->GetStatusBar()->GetHintText(), "Event RUN");
    button->MouseLeave(0, TPoint());
    EXPECT_STREQ(frame->GetStatusBar()->GetHintText(), "");

    auto* widget = qobject_cast<QToolButton*>(button->GetQWidget());
    ASSERT_NE(widget, nullptr);
    widget->click();
    EXPECT_EQ(events.FindEvent("RUN")->GetState(), TEvent::Active);
    EXPECT_EQ(events.work, (std::vector<std::string>{"RUN+"}));
    ASSERT_TRUE(process.WaitForExit(20000));
    // The whole text is one argument: no shell split it at ";".
    EXPECT_TRUE(std::filesystem::exists(marker));
    events.StopEvents(0);
}

} // namespace
