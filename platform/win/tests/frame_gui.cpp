// A frame with menu, tool bar, status bar and two MDI children, run offscreen and grabbed as PNG.
#include "platform/win/application.h"
#include "platform/win/frame.h"
#include "platform/win/gadget.h"
#include "platform/win/testing.h"
#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QWidget>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// FrameTest builds an application with menu, strings, bitmaps and accelerators, then a demo frame
// with a tool bar, a status bar and two MDI children. One command id ties together a menu item, a
// hint string, a bitmap, a gadget and a handler, so a test can act in one place and check in
// another. Enablers and many window changes take effect while events are processed, so tests call
// ProcessEvents between an action and its check. The later tests outside the fixture build their
// own frames for menu changes, client painting and closing on SIGTERM.
enum { CmOpen = 101, CmNever = 102, CmToggle = 103, CmSecret = 104 };

// These are XPM pictures. The first string gives width, height, number of colours and characters
// per pixel; then come the colour lines and 12 rows of 12 characters.
const char* const kRed[] = {"12 12 2 1",    "r c #FF0000",  ". c #FFFFFF",  "rrrrrrrrrrrr", "rrrrrrrrrrrr",
                            "rr........rr", "rr........rr", "rr........rr", "rr........rr", "rr........rr",
                            "rr........rr", "rr........rr", "rr........rr", "rrrrrrrrrrrr", "rrrrrrrrrrrr"};
// The picture is solid blue, so a button that shows it undimmed must contain pure blue pixels.
const char* const kBlue[] = {"12 12 1 1",    "b c #0000FF",  "bbbbbbbbbbbb", "bbbbbbbbbbbb", "bbbbbbbbbbbb",
                             "bbbbbbbbbbbb", "bbbbbbbbbbbb", "bbbbbbbbbbbb", "bbbbbbbbbbbb", "bbbbbbbbbbbb",
                             "bbbbbbbbbbbb", "bbbbbbbbbbbb", "bbbbbbbbbbbb", "bbbbbbbbbbbb"};
const char* const kGreen[] = {"12 12 2 1",    "g c #008000",  ". c #FFFFFF",  "gggggggggggg", "g..........g",
                              "g..........g", "g..gggggg..g", "g..gggggg..g", "g..gggggg..g", "g..gggggg..g",
                              "g..gggggg..g", "g..gggggg..g", "g..........g", "g..........g", "gggggggggggg"};

// Draws coloured lines and a text with the device context.
class TLinesView : public TWindow {
public:
    TLinesView() : TWindow(nullptr) {}
    // The three lines run from x 10 to 200 at y 10, 22 and 34, in red, green and blue. The text
    // begins at y 60, below them.
    void Paint(TDC& dc, bool, TRect&) override {
        const TColor colours[] = {TColor(255, 0, 0), TColor(0, 160, 0), TColor(0, 0, 255)};
        for (int i = 0; i < 3; ++i) {
            dc.SelectObject(TPen(colours[i], 3));
            dc.MoveTo(10, 10 + 12 * i);
            dc.LineTo(200, 10 + 12 * i);
        }
        TFont font("Times New Roman", -14, 0, 0, 0, FW_BOLD);
        dc.SelectObject(font);
        dc.SetTextColor(TColor(0, 0, 0));
        dc.SetBkMode(TRANSPARENT);
        dc.TextOut(10, 60, "Lines of the view");
    }
};

class TTextView : public TWindow {
public:
    TTextView() : TWindow(nullptr) {}
    void Paint(TDC& dc, bool, TRect&) override {
        // The opaque background puts a pure yellow box behind the text, and the PNG test looks for
        // that colour.
        dc.SetBkColor(TColor(255, 255, 0));
        dc.SetBkMode(OPAQUE);
        dc.TextOut(5, 5, "Second child");
    }
};

class TDemoFrame : public TDecoratedMDIFrame {
public:
    // The commands cover the cases an enabler pass can meet: CmOpen has only a handler and is
    // enabled, CmSecret has a handler but its enabler refuses, and CmNever has neither and is
    // disabled. Menu id 1 is the one SetUp registers.
    TDemoFrame() : TDecoratedMDIFrame("Demo", 1, *new TMDIClient, true) {
        AddCommand(CmOpen, [this] { ++Opened; });
        AddCommand(CmToggle, [this] { Toggled = !Toggled; });
        // The enabler only reads Toggled; the command handler flips it. The button therefore
        // follows the flag at the next enabler run.
        AddCommandEnable(CmToggle, [this](TCommandEnabler& ce) { ce.SetCheck(Toggled); });
        AddCommand(CmSecret, [] {});
        AddCommandEnable(CmSecret, [](TCommandEnabler& ce) { ce.Enable(false); });
        Bar = new TControlBar(this);
        Bar->Insert(*new TButtonGadget(CmOpen, CmOpen));
        Bar->Insert(*new TSeparatorGadget(6));
        Bar->Insert(*new TButtonGadget(CmNever, CmNever));
        Bar->Insert(*new TButtonGadget(CmToggle, CmToggle, TButtonGadget::NonExclusive));
        Insert(*Bar, TDecoratedFrame::Top);
        Status = new TStatusBar(this);
        Status->SetText("Ready");
        Insert(*Status, TDecoratedFrame::Bottom);
        Attr.W = 640;
        Attr.H = 420;
    }
    TControlBar* Bar;
    TStatusBar* Status;
    int Opened = 0;
    bool Toggled = false;
};

class FrameTest : public ::testing::Test {
protected:
    // The resources are registered before the frame is made, because the frame and its gadgets
    // refer to them by number. The children come after the frame's Create, since they need its
    // client window.
    void SetUp() override {
        App = new TApplication("Demo");
        App->SetMenu(1, {{"&File",
                          {{"&Open\tCtrl+O", CmOpen},
                           {"&Never", CmNever},
                           {"&Secret", CmSecret},
                           {},
                           {"E&xit", CM_EXIT}}},
                         {"&Window",
                          {{"&Tile", CM_TILECHILDREN},
                           {"&Cascade", CM_CASCADECHILDREN},
                           {"Close &all", CM_CLOSECHILDREN}}}});
        App->SetString(CmOpen, "Open a file");
        App->SetString(CmNever, "Never enabled");
        App->SetBitmap(CmOpen, kRed);
        App->SetBitmap(CmNever, kBlue);
        App->SetBitmap(CmToggle, kGreen);
        App->SetAccelerators(1, {{FVIRTKEY | FCONTROL, 'O', CmOpen}});
        Frame = new TDemoFrame;
        // This number selects the accelerator table registered above; without it Ctrl+O would not
        // reach CmOpen.
        Frame->Attr.AccelTable = 1;
        App->SetMainWindow(Frame);
        ASSERT_TRUE(Frame->Create());
        Frame->Show(SW_SHOWNORMAL);
        TMDIClient* client = Frame->GetClientWindow();
        Lines = new TMDIChild(*client, "Lines", new TLinesView);
        Lines->Attr.X = 0;
        Lines->Attr.Y = 0;
        Lines->Attr.W = 300;
        Lines->Attr.H = 200;
        Lines->Create();
        Text = new TMDIChild(*client, "Text", new TTextView);
        // Lines ends at x 300 and Text covers 310 to 560, so neither hides the other and both fit
        // the 640 wide frame.
        Text->Attr.X = 310;
        Text->Attr.Y = 0;
        Text->Attr.W = 250;
        Text->Attr.H = 150;
        Text->Create();
        kazwin::ProcessEvents(50);
    }
    // Some tests leave the File menu open, so menus are closed while the frame still exists. The
    // frame was handed to the application as its main window and is not deleted here.
    void TearDown() override {
        kazwin::CloseMenus();
        delete App;
        kazwin::ProcessEvents();
    }
    static QImage Grab(TWindow* w) { return w->GetWidget()->grab().toImage(); }
    // The match ignores alpha but is otherwise exact, so one pixel is enough, and a blended or
    // dimmed shade does not count.
    static bool HasColour(const QImage& img, QRgb c) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if ((img.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF)) return true;
        return false;
    }
    TApplication* App = nullptr;
    TDemoFrame* Frame = nullptr;
    TMDIChild* Lines = nullptr;
    TMDIChild* Text = nullptr;
};

TEST_F(FrameTest, PngShowsMenuToolBarStatusBarAndChildren) {
    std::string dir = std::string(KAZ_BIN_DIR) + "/../test-output";
    // An existing directory is no error here. The picture stays after the run, so it can be looked
    // at.
    std::filesystem::create_directories(dir);
    std::string png = dir + "/frame.png";
    ASSERT_TRUE(kazwin::GrabPng(Frame, png.c_str()));
    QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), 640);
    // The coloured lines of the first child and the enabled red gadget are in the picture.
    EXPECT_TRUE(HasColour(img, qRgb(255, 0, 0)));
    // The blue gadget is disabled and greyed, so this blue has to come from the third line of the
    // first child, and the yellow from the text background of the second.
    EXPECT_TRUE(HasColour(img, qRgb(0, 0, 255)));
    EXPECT_TRUE(HasColour(img, qRgb(255, 255, 0)));
    EXPECT_TRUE(Frame->GetQMenuBar()->isVisible());
    EXPECT_STREQ(Frame->Status->GetText(), "Ready");
}

TEST_F(FrameTest, DisabledCommandGreysItsGadget) {
    kazwin::ProcessEvents(20);
    auto* open = static_cast<TButtonGadget*>(Frame->Bar->GadgetWithId(CmOpen));
    auto* never = static_cast<TButtonGadget*>(Frame->Bar->GadgetWithId(CmNever));
    auto* toggle = static_cast<TButtonGadget*>(Frame->Bar->GadgetWithId(CmToggle));
    EXPECT_TRUE(open->GetEnabled());
    EXPECT_FALSE(never->GetEnabled());
    EXPECT_TRUE(toggle->GetEnabled());
    // Greyed: the pure blue of its bitmap is gone, while the red one of the enabled button shows.
    EXPECT_FALSE(HasColour(never->GetQWidget()->grab().toImage(), qRgb(0, 0, 255)));
    EXPECT_TRUE(HasColour(open->GetQWidget()->grab().toImage(), qRgb(255, 0, 0)));
    // The enabler's check state presses the toggle button.
    Frame->SendCommand(CmToggle);
    // One command has set Toggled to true; the button goes down only when the enablers run again
    // during these events.
    kazwin::ProcessEvents(20);
    EXPECT_EQ(toggle->GetButtonState(), TButtonGadget::Down);
}

TEST_F(FrameTest, StatusBarShowsHintOfHighlightedMenuItem) {
    ASSERT_TRUE(kazwin::HighlightMenuItem(Frame, CmOpen));
    EXPECT_STREQ(Frame->Status->GetText(), "Open a file");
    std::string png = std::string(KAZ_BIN_DIR) + "/../test-output/frame-hint.png";
    // The picture is only for looking at; its result is not checked. It must be taken before
    // CloseMenus, while the hint is still shown.
    kazwin::GrabPng(Frame, png.c_str());
    kazwin::CloseMenus();
    EXPECT_STREQ(Frame->Status->GetText(), "Ready");
}

TEST_F(FrameTest, MenuEnablersRunBeforeThePopupOpens) {
    // Position 0 is the File menu. The handle is taken before the popup opens, and the states read
    // through it are those the enablers set on opening.
    HMENU file = GetSubMenu(Frame->GetMenu(), 0);
    ASSERT_TRUE(kazwin::HighlightMenuItem(Frame, CmOpen));
    EXPECT_EQ(GetMenuState(file, CmNever, MF_BYCOMMAND) & MF_GRAYED, unsigned(MF_GRAYED));  // no handler
    EXPECT_EQ(GetMenuState(file, CmSecret, MF_BYCOMMAND) & MF_GRAYED, unsigned(MF_GRAYED)); // enabler says no
    EXPECT_EQ(GetMenuState(file, CmOpen, MF_BYCOMMAND) & MF_GRAYED, 0u);
}

TEST_F(FrameTest, CommandsReachTheFrameFromGadgetsAndAccelerators) {
    auto* open = static_cast<TButtonGadget*>(Frame->Bar->GadgetWithId(CmOpen));
    kazwin::ProcessEvents(20);
    // The focus sits on the button itself, so the command has to find its way to the frame from
    // there.
    static_cast<QWidget*>(open->GetQWidget())->setFocus();
    open->Activate(TPoint());
    EXPECT_EQ(Frame->Opened, 1);
    // The key goes to the view inside a child, not to the frame, so the frame's accelerator table
    // must also serve windows below it.
    kazwin::SendKey(Lines->GetClientWindow(), 'O', MK_CONTROL);
    EXPECT_EQ(Frame->Opened, 2);
    // The same key again is a new press.
    kazwin::SendKey(Lines->GetClientWindow(), 'O', MK_CONTROL);
    EXPECT_EQ(Frame->Opened, 3);
}

TEST_F(FrameTest, MdiChildrenZOrderActiveTileAndCloseAll) {
    TMDIClient* client = Frame->GetClientWindow();
    // Text was created last and is therefore the active child.
    EXPECT_EQ(client->GetActiveMDIChild(), Text);
    Lines->BringWindowToTop();
    kazwin::ProcessEvents();
    EXPECT_EQ(client->GetActiveMDIChild(), Lines);
    // The list runs from front to back, so the child just raised comes first.
    auto z = client->GetChildrenInZOrder();
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z[0], Lines);
    EXPECT_EQ(z[1], Text);

    Frame->SendCommand(CM_TILECHILDREN);
    kazwin::ProcessEvents();
    TRect a = Lines->GetWindowRect(), b = Text->GetWindowRect();
    EXPECT_EQ(a.Height(), b.Height());
    // The operator gives the common part of both rectangles; tiled children must share none.
    EXPECT_TRUE((a & b).IsEmpty());

    Frame->SendCommand(CM_CLOSECHILDREN);
    kazwin::ProcessEvents();
    EXPECT_TRUE(client->GetChildrenInZOrder().empty());
}

// A child that refuses to close stops close-all and keeps every child.
class TStubbornChild : public TMDIChild {
public:
    using TMDIChild::TMDIChild;
    bool CanClose() override { return false; }
};

TEST_F(FrameTest, CloseVetoKeepsChildren) {
    auto* s = new TStubbornChild(*Frame->GetClientWindow(), "Stubborn", new TTextView);
    s->Create();
    EXPECT_FALSE(Frame->GetClientWindow()->CloseChildren());
    // Two children come from SetUp and one from this test. All three must remain, although only
    // one of them refused.
    EXPECT_EQ(Frame->GetClientWindow()->GetChildrenInZOrder().size(), 3u);
    // Closing the child directly asks CanClose as well, so its window survives this too.
    s->CloseWindow();
    EXPECT_TRUE(s->IsWindow());
}

TEST_F(FrameTest, ShowStatesAndPlacement) {
    Lines->Show(SW_SHOWMINIMIZED);
    kazwin::ProcessEvents();
    EXPECT_TRUE(Lines->IsIconic());
    WINDOWPLACEMENT wp;
    ASSERT_TRUE(Lines->GetWindowPlacement(&wp));
    EXPECT_EQ(wp.showCmd, unsigned(SW_SHOWMINIMIZED));
    // While the child is an icon, its placement still reports the rectangle it had before, the one
    // given in SetUp.
    EXPECT_EQ(wp.rcNormalPosition, TRect(0, 0, 300, 200));
    Lines->Show(SW_RESTORE);
    kazwin::ProcessEvents();
    EXPECT_FALSE(Lines->IsIconic());
    Lines->Show(SW_SHOWMAXIMIZED);
    kazwin::ProcessEvents();
    EXPECT_TRUE(Lines->IsZoomed());
    // The structure is reused from the query above and only two fields are changed. SW_SHOWNORMAL
    // takes the child out of the maximized state, and the new rectangle is 200 by 100 at (20, 30).
    wp.showCmd = SW_SHOWNORMAL;
    wp.rcNormalPosition = TRect(20, 30, 220, 130);
    ASSERT_TRUE(Lines->SetWindowPlacement(&wp));
    kazwin::ProcessEvents();
    EXPECT_FALSE(Lines->IsZoomed());
    ASSERT_TRUE(Lines->GetWindowPlacement(&wp));
    EXPECT_EQ(wp.rcNormalPosition, TRect(20, 30, 220, 130));
}

TEST_F(FrameTest, PopupMenuAtAPointRunsEnablersAndSendsTheChoice) {
    int chosen = 0;
    Frame->AddCommand(301, [&] { chosen = 301; });
    Frame->AddCommand(302, [&] { chosen = 302; });
    Frame->AddCommandEnable(302, [](TCommandEnabler& ce) { ce.Enable(false); });
    TPopupMenu menu;
    menu.AppendMenu(MF_STRING, 301, "&Edit");
    menu.AppendMenu(MF_STRING, 302, "&Delete");
    unsigned grayed = 0;
    // The responder plays the user: it receives the open menu and returns the id to choose.
    // Reading the state of item 302 at this moment shows that the enablers ran before the choice.
    kazwin::SetPopupMenuResponder([&](HMENU m) {
        grayed = GetMenuState(m, 302, MF_BYCOMMAND) & MF_GRAYED;
        return 301u;
    });
    // Without TPM_RETURNCMD the choice is sent to the frame as a command, so chosen is set by the
    // handler. With the flag, further down, the call returns the id itself.
    EXPECT_NE(menu.TrackPopupMenu(TPM_LEFTALIGN, TPoint(50, 50), 0, Frame->GetHandle()), 0u);
    kazwin::ProcessEvents();
    EXPECT_EQ(chosen, 301);
    EXPECT_EQ(grayed, unsigned(MF_GRAYED));
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, TPoint(5, 5), 0, Frame->GetHandle()), 301u);
    // The responder refers to locals of this test, so it must be removed before they go out of
    // scope.
    kazwin::SetPopupMenuResponder(nullptr);
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, TPoint(5, 5), 0, Frame->GetHandle()),
              0u); // no one to choose
}

// A client that draws a note in its bottom right corner behind the children.
class TNoteClient : public TMDIClient {
public:
    void Paint(TDC& dc, bool, TRect&) override {
        ++Paints;
        // The position is worked out from the client rectangle at each painting, so the note moves
        // with the corner when the window's size changes.
        TRect c = GetClientRect();
        // With this alignment the point given to TextOut is the text's bottom right corner, so the
        // note ends 4 pixels inside the client area.
        dc.SetTextAlign(TA_BOTTOM | TA_RIGHT);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(TColor(255, 255, 0));
        dc.SelectObject(TFont("Times New Roman", 15, 0, 0, 0, FW_BOLD));
        dc.TextOut(c.right - 4, c.bottom - 4, "Background note");
    }
    int Paints = 0;
};

TEST(MenuBarTest, MenuSetBeforeCreationAndChangedLaterShows) {
    TApplication app("Bar");
    // The frame is declared after the application and is therefore destroyed before it.
    TFrameWindow frame(nullptr, "Bar");
    TMenu menu;
    HMENU file = CreatePopupMenu();
    AppendMenu(file, MF_STRING, 11, "&One");
    menu.AppendMenu(MF_POPUP, uintptr_t(file), "&File");
    // Release passes the handle on to the frame, which is why the later change goes through
    // frame.GetMenu() and not through the local menu.
    frame.SetMenu(menu.Release());
    frame.Create();
    frame.Show(SW_SHOWNORMAL);
    kazwin::ProcessEvents();
    QMenuBar* bar = frame.GetQMenuBar();
    ASSERT_EQ(bar->actions().size(), 1);
    EXPECT_EQ(bar->actions()[0]->text(), QString("&File"));
    // A changed text shows at the next idle (or DrawMenuBar).
    ModifyMenu(frame.GetMenu(), 0, MF_BYPOSITION | MF_POPUP, uintptr_t(file), "&Fichier");
    // Calling the idle action directly brings the bar up to date without waiting for the event
    // loop.
    frame.IdleAction(0);
    EXPECT_EQ(frame.GetQMenuBar()->actions()[0]->text(), QString("&Fichier"));
}

TEST(MdiClientTest, BackgroundHookAndHiddenScrollBars) {
    TApplication app("Note");
    auto* client = new TNoteClient;
    TDecoratedMDIFrame frame("Note", 0, *client);
    frame.Attr.W = 400;
    frame.Attr.H = 300;
    frame.Create();
    frame.Show(SW_SHOWNORMAL);
    auto* child = new TMDIChild(*client, "Far", new TWindow(nullptr));
    // A child at (600, 600) lies outside a frame of 400 by 300, which is the case where the client
    // would want scroll bars.
    child->Attr.X = 600;
    child->Attr.Y = 600;
    child->Attr.W = 100;
    child->Attr.H = 80;
    child->Create();
    kazwin::ProcessEvents(30);
    EXPECT_GT(client->Paints, 0);
    client->ShowScrollBar(SB_BOTH, false);
    kazwin::ProcessEvents(30);
    // With the bars hidden, the client rectangle must equal the whole widget; a remaining bar
    // would make it smaller.
    EXPECT_EQ(client->GetClientRect().Size(),
              TSize(client->GetWidget()->width(), client->GetWidget()->height()));
    QImage img = client->GetWidget()->grab().toImage();
    bool yellow = false;
    // Only the bottom right quarter is searched, because the note is anchored there.
    for (int y = img.height() / 2; y < img.height() && !yellow; ++y)
        for (int x = img.width() / 2; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == 0xFFFF00) {
                // The break leaves just the current row; the flag in the outer condition ends the
                // search.
                yellow = true;
                break;
            }
    EXPECT_TRUE(yellow);
}

TEST_F(FrameTest, GadgetHintsExclusiveButtonsAndIcons) {
    auto* open = Frame->Bar->GadgetWithId(CmOpen);
    // The events are sent straight to the widget, so the test does not depend on where the real
    // pointer is.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(open->GetQWidget(), &enter);
    EXPECT_STREQ(Frame->Status->GetText(), "Open a file");
    QApplication::sendEvent(open->GetQWidget(), &leave);
    EXPECT_STREQ(Frame->Status->GetText(), "Ready");

    // Exclusive buttons side by side: choosing one releases the others.
    std::vector<TButtonGadget*> layouts;
    // The separator keeps the new buttons apart from the toggle button before them, which must
    // stay up when they are pressed.
    Frame->Bar->Insert(*new TSeparatorGadget(6));
    for (int id = 560; id <= 562; ++id) {
        // Each id needs a handler, even an empty one, because a command without one gets its
        // gadget disabled.
        Frame->AddCommand(id, [] {});
        layouts.push_back(new TButtonGadget(CmToggle, id, TButtonGadget::Exclusive, true));
        Frame->Bar->Insert(*layouts.back());
    }
    // The first button goes down and must come up again when the third is pressed, so only the
    // last one chosen is down.
    layouts[0]->Activate(TPoint());
    layouts[2]->Activate(TPoint());
    EXPECT_EQ(layouts[0]->GetButtonState(), TButtonGadget::Up);
    EXPECT_EQ(layouts[1]->GetButtonState(), TButtonGadget::Up);
    EXPECT_EQ(layouts[2]->GetButtonState(), TButtonGadget::Down);
    EXPECT_EQ(static_cast<TButtonGadget*>(Frame->Bar->GadgetWithId(CmToggle))->GetButtonState(),
              TButtonGadget::Up);

    App->SetIcon(7, kRed);
    // Icon 7 was registered just above; 8 was not, so setting it reports failure.
    EXPECT_TRUE(Lines->SetIcon(App, 7));
    EXPECT_FALSE(Lines->SetIcon(App, 8));
}

TEST_F(FrameTest, ExitCommandEndsTheMessageLoop) {
    // The command is posted, not sent, so that it arrives when the message loop is already
    // running.
    kazplat::PostCallback([this] { Frame->SendCommand(CM_EXIT); });
    EXPECT_EQ(App->MessageLoop(), 0);
    // Closing ends the window but not the object, so the pointer can still be asked.
    EXPECT_FALSE(Frame->IsWindow());
}

} // namespace

namespace {

// CanClose answers with Allow and counts each question, so a test can tell a refused close from
// one that was never requested.
class TVetoFrame : public TFrameWindow {
public:
    TVetoFrame() : TFrameWindow(nullptr, "Veto") {}
    bool CanClose() override {
        ++Asked;
        return Allow;
    }
    bool Allow = false;
    int Asked = 0;
};

class TVetoApp : public TApplication {
public:
    TVetoApp() : TApplication("Veto") { nCmdShow = SW_SHOWNORMAL; }
    // InitInstance calls this, so Frame is null until then; the test checks it before use.
    void InitMainWindow() override { SetMainWindow(Frame = new TVetoFrame); }
    TVetoFrame* Frame = nullptr;
};

// Closing a program from another is SIGTERM; the main window closes as from its close box.
TEST(TerminateTest, SigtermClosesTheMainWindowUnlessItRefuses) {
    TVetoApp app;
    app.InitInstance();
    ASSERT_TRUE(app.Frame && app.Frame->IsWindow());
    raise(SIGTERM);
    // The signal is raised first and events are processed afterwards, so that the close request
    // can reach the window before the count is read.
    kazwin::ProcessEvents(20);
    EXPECT_EQ(app.Frame->Asked, 1);
    EXPECT_TRUE(app.Frame->IsWindow());

    app.Frame->Allow = true;
    raise(SIGTERM);
    // The loop must pick up the second request and end by itself with 0; a lost request would
    // leave it running. A count of 2 means one question for each signal.
    EXPECT_EQ(app.MessageLoop(), 0);
    EXPECT_EQ(app.Frame->Asked, 2);
    EXPECT_FALSE(app.Frame->IsWindow());
}

} // namespace
