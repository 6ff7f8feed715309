// The line view offscreen: the scroll range of a million lines, painting per visible line, the
// colours of marked lines, columns at tabs, pixel scrolling, following a growing source on the
// virtual clock, lines lost at the front, keys, mouse, focus and the popup menu.
#include "app/colors.h"
#include "app/lineview.h"
#include "app/tests/support/viewkit.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <new>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::CountShade;
using kaztest::TShade;
using kaztest::TTestViewOwner;
using kaztest::TViewHost;

class LineViewTest : public ::testing::Test {
protected:
    void TearDown() override {
        kazwin::SetPaintObserver(nullptr);
        kazwin::SetPopupMenuResponder(nullptr);
        kazplat::DisableVirtualClock();
    }
    int LineHeight(TViewHost& host) { return host.view->GetTextLineHeight(); }
};

TEST_F(LineViewTest, AMillionLinesGiveTheFullScrollRangeAndAPaintFetchesOnlyVisibleLines) {
    TTestViewOwner owner;
    owner.data.count = 1000000;
    TViewHost host(owner);
    host.Open();
    TSmartView& v = *host.view;
    int h = LineHeight(host);
    ASSERT_GT(h, 0);
    long H = v.GetFormatRect().Height();
    long expected = (1000000L * h - H - 1) / h + 1;
    EXPECT_EQ(v.Scroller->YRange, expected);
    EXPECT_GT(v.Scroller->YRange, 32767);
    int lo = 0, hi = 0;
    v.TWindow::GetScrollRange(SB_VERT, lo, hi);
    EXPECT_EQ(hi, 32767);

    // A repaint far down costs the visible lines, not the stored ones.
    v.Scroller->ScrollTo(0, 600000);
    owner.data.fetched = 0;
    v.Invalidate(false);
    v.UpdateWindow();
    long visible = H / h + 1;
    EXPECT_GT(owner.data.fetched, 0);
    EXPECT_LE(owner.data.fetched, 3 * (visible + 2));
    // With no formatted lines kept, the first painted line is format top / line height.
    TRect r;
    EXPECT_TRUE(v.GetLineRectangle(600000, r));
    EXPECT_EQ(r.top, 0);
}

TEST_F(LineViewTest, MarkedLinesAreDrawnInTheirColoursAlsoWhenCurrent) {
    TTestViewOwner owner;
    owner.data.count = 5;
    owner.data.make = [](long n) {
        static const char* texts[] = {"!MMMMMMMMMMMM", "?MMMMMMMMMMMM", "+MMMMMMMMMMMM", "MMMMMMMMMMMMM",
                                      "!MMMMMMMMMMMM"};
        return std::string(texts[n]);
    };
    TViewHost host(owner, 420, 240, true);
    host.Open();
    TSmartView& v = *host.view;
    v.SetCurrentLine(4);
    v.UpdateWindow();
    QImage img = host.Grab("marks.png");
    int h = LineHeight(host);
    auto row = [&](int n) { return TRect(0, n * h, 200, n * h + h); };
    struct {
        int line;
        TShade shade;
    } const cases[] = {
        {0, TShade::Red}, {1, TShade::Blue}, {2, TShade::Green}, {3, TShade::Dark}, {4, TShade::Red}};
    for (auto& c : cases) {
        EXPECT_GT(CountShade(img, row(c.line), c.shade), 3) << "line " << c.line;
        if (c.shade != TShade::Red) {
            EXPECT_EQ(CountShade(img, row(c.line), TShade::Red), 0) << "line " << c.line;
        }
    }
    EXPECT_EQ(CountShade(img, row(0), TShade::Blue), 0);
    // The current line keeps the highlight background behind its red text.
    EXPECT_GT(CountShade(img, TRect(300, 4 * h, 400, 5 * h), TShade::Highlight), 50);
    EXPECT_EQ(CountShade(img, TRect(300, 3 * h, 400, 4 * h), TShade::Highlight), 0);
}

TEST_F(LineViewTest, TabsMoveTextIntoLaterColumns) {
    TTestViewOwner owner(3);
    owner.data.count = 1;
    owner.data.make = [](long) { return std::string("MM\t\tMM"); };
    TViewHost host(owner);
    host.Open();
    TCellSize& cells = host.view->GetCells();
    ASSERT_EQ(cells.GetCount(), 3);
    EXPECT_EQ(cells.GetWidth(0), 15);
    QImage img = host.Grab("tabs.png");
    int h = LineHeight(host);
    int gap = cells.GetGap();
    TRect first(gap, 0, cells.GetBoundary(0), h);
    TRect second(cells.GetBoundary(0) + gap, 0, cells.GetBoundary(1), h);
    TRect third(cells.GetBoundary(1) + gap, 0, cells.GetBoundary(1) + 20 * cells.GetCharWidth(), h);
    EXPECT_GT(CountShade(img, first, TShade::Dark), 3);
    EXPECT_EQ(CountShade(img, second, TShade::Dark), 0);
    EXPECT_GT(CountShade(img, third, TShade::Dark), 3);
    // The separators: white, light grey and dark grey, one pixel each, between the columns.
    int x = cells.GetBoundary(0) + gap / 2 - 2;
    EXPECT_EQ(img.pixel(x, 5) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(img.pixel(x + 1, 5) & 0xFFFFFF, 0xC0C0C0u);
    EXPECT_EQ(img.pixel(x + 2, 5) & 0xFFFFFF, 0x808080u);
}

TEST_F(LineViewTest, ScrollingLessThanAPageMovesPixelsAndPaintsOnlyTheStrip) {
    TTestViewOwner owner;
    owner.data.count = 1000;
    TViewHost host(owner);
    host.Open();
    TSmartView& v = *host.view;
    int h = LineHeight(host);
    std::vector<TRect> paints;
    kazwin::SetPaintObserver([&](TWindow* w, const TRect& r, bool) {
        if (w == &v) paints.push_back(r);
    });
    v.Scroller->ScrollBy(0, 2);
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0].Height(), 2 * h);
    EXPECT_EQ(paints[0].bottom, v.GetClientRect().bottom);
    TRect r;
    ASSERT_TRUE(v.GetLineRectangle(2, r));
    EXPECT_EQ(r.top, 0);
    paints.clear();
    v.Scroller->ScrollBy(0, 100);
    ASSERT_FALSE(paints.empty());
    EXPECT_EQ(paints.back().Height(), v.GetClientRect().Height());
    // Scrolling back above the first line starts the document at line 0 again.
    v.Scroller->ScrollTo(0, 0);
    ASSERT_TRUE(v.GetLineRectangle(0, r));
    EXPECT_EQ(r.top, 0);
}

TEST_F(LineViewTest, NewLinesAreFollowedUnlessTheUserScrolledWithinFiveSeconds) {
    kazplat::EnableVirtualClock();
    TTestViewOwner owner;
    owner.data.count = 200;
    TViewHost host(owner);
    host.Open();
    TSmartView& v = *host.view;
    owner.Grow(1);
    EXPECT_EQ(v.Scroller->YPos, v.Scroller->YRange);
    TRect r;
    EXPECT_TRUE(v.GetLineRectangle(200, r));

    // The user scrolls up; 4 s later a line arrives: the view stays.
    kazwin::SendKey(&v, VK_UP);
    long held = v.Scroller->YPos;
    EXPECT_NE(owner.GetLastUserScroll(), 0u);
    kazplat::AdvanceVirtualClock(4000);
    owner.Grow(1);
    EXPECT_EQ(v.Scroller->YPos, held);
    EXPECT_FALSE(v.GetLineRectangle(201, r));
    // 6 s after the scroll the next line brings the view to the end.
    kazplat::AdvanceVirtualClock(2000);
    owner.Grow(1);
    EXPECT_EQ(v.Scroller->YPos, v.Scroller->YRange);
    EXPECT_TRUE(v.GetLineRectangle(202, r));
    EXPECT_EQ(owner.GetLastUserScroll(), 0u);

    // End resumes following at once.
    kazwin::SendKey(&v, VK_PRIOR);
    kazwin::SendKey(&v, VK_END);
    EXPECT_EQ(owner.GetLastUserScroll(), 0u);
    owner.Grow(1);
    EXPECT_TRUE(v.GetLineRectangle(203, r));
}

TEST_F(LineViewTest, LinesLostAtTheFrontMoveTheRestUp) {
    TTestViewOwner owner;
    owner.data.count = 50;
    TViewHost host(owner);
    host.Open();
    TSmartView& v = *host.view;
    TRect r;
    ASSERT_TRUE(v.GetLineRectangle(0, r));
    owner.data.first = 3;
    owner.data.count = 47;
    owner.CheckBottomLines();
    v.UpdateWindow();
    ASSERT_TRUE(v.GetLineRectangle(3, r));
    EXPECT_EQ(r.top, 0);
    EXPECT_FALSE(v.GetLineRectangle(0, r));
}

TEST_F(LineViewTest, LostFrontLinesWhileFollowingStillReachTheLastLine) {
    TTestViewOwner owner;
    owner.data.count = 100;
    TViewHost host(owner);
    host.Open();
    TSmartView& v = *host.view;
    owner.ScrollToBottom();
    // A ring: the front goes as the end grows.
    for (int i = 0; i < 40; ++i) {
        owner.data.first += 1;
        owner.Grow(1);
    }
    v.UpdateWindow();
    TRect r;
    long last = owner.data.first + owner.data.count - 1;
    ASSERT_TRUE(v.GetLineRectangle(last, r));
    EXPECT_LE(r.bottom, v.GetFormatRect().bottom);
    EXPECT_GT(r.bottom, v.GetFormatRect().bottom - 2 * LineHeight(host));
}

TEST_F(LineViewTest, CurrentLineFollowsKeysAndMouseAndIsClamped) {
    TTestViewOwner owner;
    owner.data.count = 100;
    TViewHost host(owner, 420, 240, true);
    host.Open();
    TSmartView& v = *host.view;
    int h = LineHeight(host);
    v.SetFocus();
    kazwin::ProcessEvents();
    struct {
        UINT key;
        long expected;
    } const steps[] = {{VK_DOWN, 1}, {VK_DOWN, 2}, {VK_UP, 1}, {VK_END, 99}, {VK_HOME, 0}};
    for (auto& s : steps) {
        kazwin::SendKey(&v, s.key);
        EXPECT_EQ(v.GetCurrentLine(), s.expected) << "key " << s.key;
    }
    kazwin::SendKey(&v, VK_NEXT);
    auto* scroller = v.GetSmartScroller();
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(v.GetCurrentLine(), scroller->GetPageLines());
    EXPECT_GT(scroller->GetPageLines(), 3);
    // The owner sees every key first and may keep one.
    owner.takeKey = VK_DOWN;
    long before = v.GetCurrentLine();
    kazwin::SendKey(&v, VK_DOWN);
    EXPECT_EQ(v.GetCurrentLine(), before);
    EXPECT_EQ(owner.keys.back(), unsigned(VK_DOWN));

    kazwin::SendKey(&v, VK_HOME);
    kazwin::Click(&v, TPoint(50, 3 * h + 2));
    EXPECT_EQ(v.GetCurrentLine(), 3);
    kazwin::Click(&v, TPoint(50, 3 * h + 2), false, true);
    EXPECT_EQ(owner.doubleClicks, 1);
    // Moving with the button held selects the line under the mouse; without it nothing changes.
    kazwin::MouseMove(&v, TPoint(50, 5 * h + 2), MK_LBUTTON);
    EXPECT_EQ(v.GetCurrentLine(), 5);
    kazwin::MouseMove(&v, TPoint(50, 7 * h + 2));
    EXPECT_EQ(v.GetCurrentLine(), 5);
    // Above the first line: the first formatted line.
    v.SetCurrentLine(TPoint(50, -20));
    EXPECT_EQ(v.GetCurrentLine(), 0);
    v.SetCurrentLine(5000);
    EXPECT_EQ(v.GetCurrentLine(), 99);
    owner.data.count = 10;
    v.SetCurrentLine(40);
    EXPECT_EQ(v.GetCurrentLine(), 9);
    owner.data.count = 0;
    v.SetCurrentLine(3);
    EXPECT_EQ(v.GetCurrentLine(), 9);
}

TEST_F(LineViewTest, PopupMenuOpensWithAltF10AndWithARightClickOnlyWithTheFocus) {
    TTestViewOwner owner;
    owner.data.count = 20;
    TViewHost host(owner, 420, 240, true);
    host.app->SetMenu(
        77, TMenuRes{TMenuItemRes("List", {TMenuItemRes("&Edit", 841), TMenuItemRes("&Add", 842)})});
    host.Open();
    TSmartView& v = *host.view;
    std::vector<unsigned> firstItems;
    kazwin::SetPopupMenuResponder([&](HMENU m) {
        firstItems.push_back(GetMenuItemID(m, 0));
        return 0u;
    });
    // No menu set: nothing opens.
    v.EvSysKeyDown(VK_F10, 1, KF_ALTDOWN);
    EXPECT_TRUE(firstItems.empty());
    v.SetPopupMenu(77, 0);
    v.EvSysKeyDown(VK_F10, 1, KF_ALTDOWN);
    ASSERT_EQ(firstItems.size(), 1u);
    EXPECT_EQ(firstItems[0], 841u);
    // F10 alone is no menu key.
    v.EvSysKeyDown(VK_F10, 1, 0);
    EXPECT_EQ(firstItems.size(), 1u);
    // A right click opens it only while the view has the focus.
    host.top->SetFocus();
    kazwin::ProcessEvents();
    ASSERT_NE(TWindow::GetFocus(), v.GetHandle());
    kazwin::Click(&v, TPoint(30, 30), true);
    EXPECT_EQ(firstItems.size(), 1u);
    v.SetFocus();
    kazwin::ProcessEvents();
    kazwin::Click(&v, TPoint(30, 30), true);
    EXPECT_EQ(firstItems.size(), 2u);
}

TEST_F(LineViewTest, ANewWindowColourIsUsedByTheNextRedraw) {
    TTestViewOwner owner;
    owner.data.count = 2;
    TViewHost host(owner);
    host.Open();
    QImage img = host.Grab("colour-before.png");
    TRect empty(10, 100, 300, 150);
    EXPECT_GT(CountShade(img, empty, TShade::White), 1000);
    const int which[] = {COLOR_WINDOW};
    const COLORREF old = GetSysColor(COLOR_WINDOW);
    const COLORREF yellow[] = {RGB(255, 255, 0)};
    SetSysColors(1, which, yellow);
    GetKazorinColors()->EvSysColorChange();
    EXPECT_EQ(GetKazorinColors()->GetWindowBrush().GetColor(), TColor(255, 255, 0));
    host.view->Invalidate(false);
    img = host.Grab("colour-after.png");
    const COLORREF back[] = {old};
    SetSysColors(1, which, back);
    GetKazorinColors()->EvSysColorChange();
    EXPECT_EQ(CountShade(img, empty, TShade::White), 0);
    EXPECT_EQ(img.pixel(50, 120) & 0xFFFFFF, 0xFFFF00u);
}

// A view object is deleted some time after its window goes, and a list owner may be gone by then;
// the owner may even go while the window is still open. Either way the view leaves the memory the
// owner held alone: here that memory is filled with the view's address, so that a view that still
// takes it for its owner finds itself named there and clears it, or calls through it.
TEST_F(LineViewTest, AViewWhoseOwnerIsGoneLeavesTheOwnersMemoryAlone) {
    for (bool windowFirst : {true, false}) {
        SCOPED_TRACE(windowFirst ? "window closed first" : "owner gone while the window is open");
        alignas(TTestViewOwner)
            uintptr_t memory[(sizeof(TTestViewOwner) + sizeof(uintptr_t) - 1) / sizeof(uintptr_t)];
        auto* owner = new (memory) TTestViewOwner;
        owner->data.count = 3;
        uintptr_t viewAddress = 0;
        {
            TViewHost host(*owner);
            host.Open();
            viewAddress = reinterpret_cast<uintptr_t>(host.view);
            if (windowFirst) host.view->Destroy(0);
            owner->~TTestViewOwner();
            std::fill(std::begin(memory), std::end(memory), viewAddress);
            EXPECT_FALSE(host.view->IsOwnerAttached());
            if (!windowFirst) host.view->Destroy(0);
        } // the view is deleted with its host
        for (uintptr_t word : memory)
            ASSERT_EQ(word, viewAddress);
    }
}

TEST(Colours, OptionsKeepTheFaceAndDestroyingTwiceDeletesNothingTwice) {
    TKazorinColors colors(TKazorinColorOptions("A face name much longer than twenty-nine characters", 10));
    EXPECT_EQ(std::string(colors.GetOptions().faceName),
              std::string("A face name much longer than twenty-nine").substr(0, 29));
    EXPECT_EQ(colors.GetOptions().size, 10);
    EXPECT_TRUE(colors.AreBrushesMade());
    EXPECT_TRUE(colors.AreFontsMade());
    colors.DestroyAll();
    EXPECT_FALSE(colors.AreBrushesMade());
    EXPECT_FALSE(colors.AreFontsMade());
    colors.DestroyAll();
    EXPECT_EQ(colors.GetWindowBrush().GetColor(), TColor::White); // the stock brush meanwhile
    colors.SetOptions(TKazorinColorOptions("System", 8));
    EXPECT_TRUE(colors.AreFontsMade());
    EXPECT_STREQ(colors.GetOptions().faceName, "System");
    EXPECT_EQ(GetKazorinColors(), GetKazorinColors());
    EXPECT_STREQ(GetKazorinColors()->GetOptions().faceName, "System");
}

TEST_F(LineViewTest, KeysScrollAPlainView) {
    TTestViewOwner owner;
    owner.data.count = 1000;
    TViewHost host(owner);
    host.Open();
    TSmartView& v = *host.view;
    TScroller& s = *v.Scroller;
    long page = s.YPage;
    ASSERT_GT(page, 3);
    struct {
        UINT key;
        long position;
    } const steps[] = {{VK_UP, 0},         {VK_DOWN, 1},        {VK_NEXT, 1 + page}, {VK_PRIOR, 1},
                       {VK_END, s.YRange}, {VK_DOWN, s.YRange}, {VK_HOME, 0},        {VK_RIGHT, 0}};
    for (auto& st : steps) {
        kazwin::SendKey(&v, st.key);
        EXPECT_EQ(s.YPos, st.position) << "key " << st.key;
        EXPECT_EQ(s.XPos, 0);
    }
    kazwin::SendKey(&v, VK_END);
    EXPECT_EQ(owner.GetLastUserScroll(), 0u);
    TRect r;
    EXPECT_TRUE(v.GetLineRectangle(999, r));
    EXPECT_LE(r.bottom, v.GetFormatRect().bottom);
}

TEST_F(LineViewTest, WordWrapBreaksLongLinesIntoScreenLines) {
    TTestViewOwner owner;
    owner.data.count = 3;
    owner.data.make = [](long n) {
        if (n == 0) return std::string("short");
        if (n == 1) {
            std::string words;
            for (int i = 0; i < 60; ++i)
                words += "word ";
            return words;
        }
        return std::string(300, 'W'); // no blank at all: cut by characters
    };
    owner.data.SetWordWrap(1);
    TViewHost host(owner, 300, 400);
    host.Open();
    TSmartView& v = *host.view;
    int h = LineHeight(host);
    TRect r0, r1, r2;
    ASSERT_TRUE(v.GetLineRectangle(0, r0));
    ASSERT_TRUE(v.GetLineRectangle(1, r1));
    ASSERT_TRUE(v.GetLineRectangle(2, r2));
    EXPECT_EQ(r0.Height(), h);
    EXPECT_GE(r1.Height(), 4 * h);
    EXPECT_EQ(r1.Height() % h, 0);
    EXPECT_GE(r2.Height(), 3 * h);
    EXPECT_EQ(r1.top, r0.bottom);
    EXPECT_EQ(r2.top, r1.bottom);
    QImage img = host.Grab("wrap.png");
    // Text on the last screen line of the wrapped line.
    EXPECT_GT(CountShade(img, TRect(0, r1.bottom - h, 280, r1.bottom), TShade::Dark), 3);
}

} // namespace
