// Windows offscreen: painting of the invalid region, pixel scrolling, keys, mouse capture and cursors,
// focus, the device context's text metrics and alignment, the loop served while Qt runs, and which
// of Qt's warnings show without a screen.
#include "platform/clock.h"
#include "platform/win/application.h"
#include "platform/win/frame.h"
#include "platform/win/scroller.h"
#include "platform/win/testing.h"
#include <QImage>
#include <QWidget>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct TPaintRecord {
    TRect Rect;
    bool Erase;
};

// Draws row n of the document as a band of colour n, so moved pixels can be recognised.
class TBandView : public TWindow {
public:
    enum { Band = 10 };
    explicit TBandView(TWindow* parent) : TWindow(parent) {
        Attr.Style |= WS_VSCROLL;
        Attr.X = 0;
        Attr.Y = 0;
        Attr.W = 200;
        Attr.H = 100;
        Scroller = new TScroller(this, 1, Band, 0, 1000);
        Scroller->AutoOrg = true;
    }
    static TColor ColourOf(long row) {
        return TColor(int(row * 37 % 256), int(row * 91 % 256), int(row * 13 % 256));
    }
    void Paint(TDC& dc, bool erase, TRect& rect) override {
        Paints.push_back({rect, erase});
        for (long row = rect.top / Band; row * Band < rect.bottom; ++row)
            dc.FillRect(TRect(0, int(row * Band), 200, int(row * Band + Band)), TBrush(ColourOf(row)));
    }
    void EvKeyDown(UINT key, UINT repeat, UINT flags) override {
        Keys.push_back({key, repeat, flags, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0});
        if (key != VK_TAB) return;
        DefaultProcessing();
    }
    void EvChar(UINT ch, UINT, UINT) override { Chars += char(ch); }
    void EvLButtonDown(UINT, const TPoint& p) override {
        Down = p;
        SetCapture();
    }
    void EvMouseMove(UINT keys, const TPoint& p) override {
        if (keys & MK_LBUTTON) Moved = p;
    }
    void EvLButtonUp(UINT, const TPoint& p) override {
        Up = p;
        ReleaseCapture();
    }
    bool EvSetCursor(HWND, UINT, UINT) override {
        if (!SizeCursor) return false;
        ::SetCursor(::LoadCursor(nullptr, IDC_SIZEWE));
        return true;
    }
    void EvSetFocus(HWND) override { ++Focused; }
    void EvKillFocus(HWND) override { ++Unfocused; }
    struct TKey {
        UINT Key, Repeat, Flags;
        bool Ctrl, Shift;
    };
    std::vector<TPaintRecord> Paints;
    std::vector<TKey> Keys;
    std::string Chars;
    TPoint Down, Moved, Up;
    bool SizeCursor = false;
    int Focused = 0, Unfocused = 0;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        App = new TApplication("Win");
        Top = new TWindow(nullptr, "Top");
        Top->Attr.W = 300;
        Top->Attr.H = 200;
        View = new TBandView(Top);
        Other = new TBandView(Top);
        Other->Attr.X = 220;
        Other->Attr.W = 60;
        ASSERT_TRUE(Top->Create());
        Top->Show(SW_SHOWNORMAL);
        kazwin::ProcessEvents(30);
        View->Paints.clear();
    }
    void TearDown() override {
        delete Top;
        delete App;
        kazwin::ProcessEvents();
    }
    QImage Pixels() { return View->GetWidget()->grab().toImage(); }
    TApplication* App;
    TWindow* Top;
    TBandView* View;
    TBandView* Other;
};

TEST_F(WindowTest, InvalidateWithAndWithoutErase) {
    View->InvalidateRect(TRect(0, 20, 50, 30), false);
    View->UpdateWindow();
    ASSERT_EQ(View->Paints.size(), 1u);
    EXPECT_EQ(View->Paints[0].Rect, TRect(0, 20, 50, 30));
    EXPECT_FALSE(View->Paints[0].Erase);
    View->Invalidate(true);
    View->UpdateWindow();
    ASSERT_EQ(View->Paints.size(), 2u);
    EXPECT_TRUE(View->Paints[1].Erase);
    EXPECT_EQ(View->Paints[1].Rect, View->GetClientRect());
}

TEST_F(WindowTest, ScrollingLessThanAPageMovesPixelsAndRepaintsTheStrip) {
    TRect client = View->GetClientRect();
    ASSERT_GT(client.Height(), 3 * TBandView::Band);
    View->Scroller->ScrollTo(0, 2); // two rows down
    // Only the uncovered strip at the bottom was painted, in document coordinates.
    ASSERT_EQ(View->Paints.size(), 1u);
    TRect strip = View->Paints[0].Rect;
    EXPECT_EQ(strip.Height(), 2 * TBandView::Band);
    EXPECT_EQ(strip.bottom, client.bottom + 2 * TBandView::Band);
    // What was row 2 is now at the top: moved pixels, not repainted ones.
    QImage img = Pixels();
    TColor c = TBandView::ColourOf(2);
    EXPECT_EQ(img.pixel(5, 1) & 0xFFFFFF, qRgb(c.Red(), c.Green(), c.Blue()) & 0xFFFFFF);
    TColor last = TBandView::ColourOf(client.Height() / TBandView::Band + 1);
    EXPECT_EQ(img.pixel(5, client.bottom - 2) & 0xFFFFFF,
              qRgb(last.Red(), last.Green(), last.Blue()) & 0xFFFFFF);
    // A jump of more than a page repaints everything.
    View->Paints.clear();
    View->Scroller->ScrollTo(0, 500);
    ASSERT_FALSE(View->Paints.empty());
    EXPECT_EQ(View->Paints.back().Rect.Height(), client.Height());
    EXPECT_EQ(View->GetScrollPos(SB_VERT), 500);
}

TEST_F(WindowTest, ScrollerClampsAndFollowsTheBar) {
    View->Scroller->ScrollTo(0, 5000);
    EXPECT_EQ(View->Scroller->YPos, 1000);
    View->EvVScroll(SB_TOP, 0, nullptr);
    EXPECT_EQ(View->Scroller->YPos, 0);
    View->EvVScroll(SB_PAGEDOWN, 0, nullptr);
    EXPECT_EQ(View->Scroller->YPos, View->Scroller->YPage);
    View->EvVScroll(SB_THUMBPOSITION, 77, nullptr);
    EXPECT_EQ(View->Scroller->YPos, 77);
    // 32-bit ranges are scaled onto the 16-bit bar.
    View->Scroller->SetRange(0, 1000000);
    View->Scroller->ScrollTo(0, 500000);
    int lo, hi;
    View->GetScrollRange(SB_VERT, lo, hi);
    EXPECT_EQ(hi, 32767);
    EXPECT_NEAR(View->GetScrollPos(SB_VERT), 16383, 1);
}

TEST_F(WindowTest, KeysCarryRepeatAndModifiers) {
    View->SetFocus();
    kazwin::SendKey(View, VK_DOWN);
    kazwin::SendKey(View, VK_DOWN, 0, true);
    kazwin::SendKey(View, VK_HOME, MK_CONTROL | MK_SHIFT);
    kazwin::SendKey(View, 'A');
    ASSERT_EQ(View->Keys.size(), 4u);
    EXPECT_EQ(View->Keys[0].Key, unsigned(VK_DOWN));
    EXPECT_EQ(View->Keys[0].Flags & KF_REPEAT, 0u);
    EXPECT_EQ(View->Keys[1].Flags & KF_REPEAT, KF_REPEAT);
    EXPECT_TRUE(View->Keys[2].Ctrl);
    EXPECT_TRUE(View->Keys[2].Shift);
    EXPECT_FALSE(View->Keys[0].Ctrl);
    EXPECT_EQ(View->Keys[3].Key, unsigned('A'));
    // A handled key makes no character; one passed on to the default does.
    EXPECT_EQ(View->Chars, "");
}

TEST_F(WindowTest, MouseCaptureKeepsTheDragInTheWindow) {
    kazwin::Click(View, TPoint(10, 10));
    EXPECT_EQ(View->Down, TPoint(10, 10));
    EXPECT_EQ(View->Up, TPoint(10, 10));
    EXPECT_EQ(TWindow::GetCapture(), nullptr);
    View->SetCapture();
    kazwin::MouseMove(Other, TPoint(5, 5), MK_LBUTTON); // over another window: still ours
    EXPECT_EQ(View->Moved, TPoint(225, 5));
    TWindow::ReleaseCapture();
}

TEST_F(WindowTest, SetCursorHandlerChoosesTheShape) {
    View->SizeCursor = true;
    kazwin::MouseMove(View, TPoint(3, 3));
    EXPECT_EQ(View->GetWidget()->cursor().shape(), Qt::SizeHorCursor);
    View->SizeCursor = false;
    kazwin::MouseMove(View, TPoint(4, 4));
    EXPECT_EQ(View->GetWidget()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(WindowTest, FocusMovesBetweenWindows) {
    Top->BringWindowToTop();
    View->SetFocus();
    kazwin::ProcessEvents();
    EXPECT_EQ(TWindow::GetFocus(), View->GetHandle());
    Other->SetFocus();
    kazwin::ProcessEvents();
    EXPECT_EQ(TWindow::GetFocus(), Other->GetHandle());
    EXPECT_GE(View->Unfocused, 1);
}

TEST_F(WindowTest, TreeCaptionAndHandles) {
    View->Attr.Id = 77;
    EXPECT_EQ(Top->ChildWithId(77), View);
    EXPECT_EQ(kazwin::FindWindowById(77, Top), View);
    EXPECT_EQ(TWindow::FromHandle(View->GetHandle()), View);
    Top->SetCaption("Caf\xe9");
    EXPECT_EQ(Top->GetWidget()->windowTitle(), QString::fromUtf8("Café"));
    char buf[4];
    EXPECT_EQ(Top->GetWindowText(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "Caf");
    HWND h = View->GetHandle();
    View->Destroy();
    EXPECT_EQ(TWindow::FromHandle(h), nullptr);
    EXPECT_FALSE(IsWindow(h));
}

// Messages posted to a window's handle and timers of the loop arrive while Qt runs the loop.
class TCounter : public TWindow {
public:
    TCounter() : TWindow(nullptr, "Counter") {}
    LRESULT EvCommand(UINT id, HWND, UINT) override {
        Commands.push_back(id);
        return 1;
    }
    void EvTimer(UINT id) override {
        ++Ticks;
        if (Ticks == 3) KillTimer(id);
    }
    std::vector<UINT> Commands;
    int Ticks = 0;
};

TEST_F(WindowTest, PostedMessagesAndTimersAreServedByTheQtLoop) {
    TCounter c;
    c.Create();
    ::PostMessage(c.GetHandle(), WM_COMMAND, MAKEWPARAM(500, 0), 0);
    c.SetTimer(1, 10);
    bool fdSeen = false;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int watch = kazplat::WatchFd(fds[0], POLLIN, [&](int fd, short) {
        char b;
        (void)!read(fd, &b, 1);
        fdSeen = true;
    });
    (void)!write(fds[1], "x", 1);
    kazwin::RunModalLoop([&] { return c.Ticks >= 3 && fdSeen && !c.Commands.empty(); });
    EXPECT_EQ(c.Commands, std::vector<UINT>{500});
    kazplat::UnwatchFd(watch);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(WindowTest, BlockingWaitOfTheLoopKeepsWindowsDrawn) {
    View->InvalidateRect(TRect(0, 0, 10, 10), false);
    bool fired = false;
    ::SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, uint64_t) {});
    kazplat::PostCallback([&] { fired = true; });
    kazplat::RunUntil([&] { return fired && !View->Paints.empty(); }, GetTickCount() + 2000);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(View->Paints.empty());
}

TEST_F(WindowTest, PollingWithPeekMessageAloneKeepsWindowsServed) {
    // A start-up wait written as a PeekMessage poll: Qt's paints and its queued events still run, and the
    // loop's own callbacks wait for a pump that removes them.
    View->InvalidateRect(TRect(0, 0, 10, 10), false);
    bool qtRan = false, loopRan = false;
    QMetaObject::invokeMethod(
        View->GetWidget(), [&] { qtRan = true; }, Qt::QueuedConnection);
    kazplat::PostCallback([&] { loopRan = true; });
    MSG m;
    for (int i = 0; i < 20 && (View->Paints.empty() || !qtRan); ++i)
        ::PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_TRUE(qtRan);
    EXPECT_FALSE(View->Paints.empty());
    EXPECT_FALSE(loopRan);
    while (::PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
        ::DispatchMessage(&m);
    EXPECT_TRUE(loopRan);
}

TEST_F(WindowTest, AnotherThreadMessageProcedureLeavesTheMessageLoopItsQuit) {
    std::vector<UINT> seen;
    int id = kazplat::AddThreadMessageProc([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        seen.push_back(msg);
        return 0;
    });
    ::PostMessage(nullptr, WM_USER + 7, 0, 0);
    ::PostQuitMessage(4);
    EXPECT_EQ(App->MessageLoop(), 4);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 7, WM_QUIT}));
    kazplat::RemoveThreadMessageProc(id);
}

TEST(DcTest, FontMetricsExtentAndAlignment) {
    TApplication app("Dc");
    TBitmap bmp(200, 60, TColor::White);
    TMemoryDC dc(bmp);
    TFont font("Times New Roman", -20, 0, 0, 0, FW_BOLD);
    dc.SelectObject(font);
    TEXTMETRIC tm;
    ASSERT_TRUE(dc.GetTextMetrics(tm));
    EXPECT_GE(tm.tmHeight, 20);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_GE(tm.tmExternalLeading, 0);
    EXPECT_GT(tm.tmAveCharWidth, 4);
    TSize one = dc.GetTextExtent("W", 1), two = dc.GetTextExtent("WW");
    EXPECT_EQ(two.cx, 2 * one.cx);
    EXPECT_EQ(one.cy, tm.tmHeight);
    // Right and bottom aligned text ends left of and above the point.
    dc.SetTextAlign(TA_RIGHT | TA_BOTTOM);
    dc.SetBkColor(TColor(0, 0, 255));
    dc.SetBkMode(OPAQUE);
    dc.TextOut(100, 40, "Xy");
    QImage& img = bmp.GetImage();
    EXPECT_EQ(img.pixel(99, 39) & 0xFFFFFF, qRgb(0, 0, 255) & 0xFFFFFF);
    EXPECT_EQ(img.pixel(101, 39) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(img.pixel(99, 41) & 0xFFFFFF, 0xFFFFFFu);
    // Baseline text with the current position advances by the text's width.
    dc.SetTextAlign(TA_BASELINE | TA_UPDATECP);
    dc.MoveTo(5, 30);
    dc.TextOut(0, 0, "ab");
    EXPECT_EQ(dc.GetCurrentPosition(), TPoint(5 + dc.GetTextExtent("ab").cx, 30));
}

TEST(DcTest, SystemColoursChangeAndAreBroadcast) {
    TApplication app("Dc");
    struct TTop : TWindow {
        TTop() : TWindow(nullptr) {}
        void EvSysColorChange() override { ++Changes; }
        int Changes = 0;
    } top;
    top.Create();
    COLORREF old = GetSysColor(COLOR_WINDOW);
    int el = COLOR_WINDOW;
    COLORREF val = RGB(1, 2, 3);
    ASSERT_TRUE(SetSysColors(1, &el, &val));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), val);
    EXPECT_EQ(top.Changes, 1);
    SetSysColors(1, &el, &old);
}

} // namespace

namespace {
// What Qt's warnings leave on standard error while fn runs.
std::string StderrOf(const std::function<void()>& fn) {
    fflush(stderr);
    char path[] = "/tmp/kaz-stderr-XXXXXX";
    int file = mkstemp(path);
    int saved = dup(2);
    dup2(file, 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buf[512];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(file);
    unlink(path);
    return text;
}
} // namespace

// Without a screen the platform's "This plugin does not support raise()" and the like are noise;
// every other warning still shows.
TEST(QtMessages, HeadlessPluginNoiseIsSilencedOtherWarningsShow) {
    kazwin::EnsureQt();
    ASSERT_FALSE(kazwin::HasDisplay());
    std::string out = StderrOf([] {
        qWarning("This plugin does not support raise()");
        qWarning("This plugin does not support propagateSizeHints()");
        qWarning("A warning that matters");
    });
    EXPECT_EQ(out.find("This plugin does not support"), std::string::npos) << out;
    EXPECT_NE(out.find("A warning that matters"), std::string::npos) << out;
}
