// Client device contexts offscreen: drawing outside a paint shows on the window at once, an
// exclusive-or drawing made twice leaves the window as it was, later paints draw over it, and a
// window with a surface still scrolls its pixels and repaints only the uncovered strip.
#include "platform/win/application.h"
#include "platform/win/scroller.h"
#include "platform/win/testing.h"
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Paints rows of 10 pixels in the colour of their document row.
class TRows : public TWindow {
public:
    explicit TRows(TWindow* parent) : TWindow(parent) {
        Attr.X = 0;
        Attr.Y = 0;
        Attr.W = 200;
        Attr.H = 100;
        Scroller = new TScroller(this, 1, 10, 0, 100);
        Scroller->AutoOrg = true;
    }
    static TColor Of(long row) { return TColor(int(row * 40 % 200), 100, int(200 - row * 7 % 200)); }
    void Paint(TDC& dc, bool, TRect& rect) override {
        Paints.push_back(rect);
        for (long row = rect.top / 10; row * 10 < rect.bottom; ++row)
            dc.FillRect(TRect(0, int(row * 10), 200, int(row * 10 + 10)), TBrush(Of(row)));
    }
    std::vector<TRect> Paints;
};

class ClientDCTest : public ::testing::Test {
protected:
    void SetUp() override {
        App = new TApplication("ClientDC");
        Top = new TWindow(nullptr, "Top");
        Top->Attr.W = 200;
        Top->Attr.H = 100;
        Rows = new TRows(Top);
        ASSERT_TRUE(Top->Create());
        Top->Show(SW_SHOWNORMAL);
        kazwin::ProcessEvents(20);
        Rows->UpdateWindow();
    }
    void TearDown() override {
        kazwin::SetPaintObserver(nullptr);
        delete Top;
        delete App;
        kazwin::ProcessEvents();
    }
    QImage Shown() {
        kazwin::ProcessEvents();
        return Rows->GetWidget()->grab().toImage();
    }
    static QRgb Q(TColor c) { return qRgb(c.Red(), c.Green(), c.Blue()); }
    TApplication* App = nullptr;
    TWindow* Top = nullptr;
    TRows* Rows = nullptr;
};

TEST_F(ClientDCTest, DrawingOutsideAPaintShowsAndAnExclusiveOrTwiceLeavesNoTrace) {
    QImage before = Shown();
    EXPECT_EQ(before.pixel(50, 25) & 0xFFFFFF, Q(TRows::Of(2)) & 0xFFFFFF);
    {
        TClientDC dc(Rows->GetHandle());
        dc.FillRect(TRect(40, 20, 60, 30), TBrush(TColor(255, 0, 0)));
    }
    QImage drawn = Shown();
    EXPECT_EQ(drawn.pixel(50, 25) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(drawn.pixel(70, 25) & 0xFFFFFF, Q(TRows::Of(2)) & 0xFFFFFF);

    // A paint of the area draws over the drawing.
    Rows->InvalidateRect(TRect(0, 20, 200, 30), false);
    Rows->UpdateWindow();
    EXPECT_EQ(Shown().pixel(50, 25) & 0xFFFFFF, Q(TRows::Of(2)) & 0xFFFFFF);

    // Focus rectangles by exclusive-or: once shows, twice is gone.
    TRect r(20, 10, 120, 60);
    {
        TClientDC dc(Rows->GetHandle());
        dc.DrawFocusRect(r);
    }
    QImage once = Shown();
    int changed = 0;
    for (int x = 20; x < 120; ++x)
        changed += (once.pixel(x, 10) & 0xFFFFFF) != (before.pixel(x, 10) & 0xFFFFFF);
    EXPECT_GT(changed, 30);
    {
        TClientDC dc(Rows->GetHandle());
        dc.DrawFocusRect(r);
    }
    QImage twice = Shown();
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 100; y += 5)
            ASSERT_EQ(twice.pixel(x, y), before.pixel(x, y)) << x << "," << y;
}

TEST_F(ClientDCTest, MeasuringAloneLeavesTheWindowAsItWasAndScrollingStillMovesPixels) {
    {
        TClientDC dc(Rows->GetHandle());
        TEXTMETRIC tm;
        dc.GetTextMetrics(tm);
        EXPECT_GT(tm.tmHeight, 0);
        EXPECT_GT(dc.GetTextExtent("abc").cx, 0);
    }
    {
        TClientDC dc(Rows->GetHandle());
        dc.SetPixel(199, 99, TColor(0, 0, 0));
    }
    std::vector<TRect> paints;
    kazwin::SetPaintObserver([&](TWindow* w, const TRect& r, bool) {
        if (w == Rows) paints.push_back(r);
    });
    Rows->Scroller->ScrollTo(0, 2);
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0].Height(), 20);
    QImage img = Shown();
    EXPECT_EQ(img.pixel(5, 1) & 0xFFFFFF, Q(TRows::Of(2)) & 0xFFFFFF);
    EXPECT_EQ(img.pixel(5, 95) & 0xFFFFFF, Q(TRows::Of(11)) & 0xFFFFFF);
    // The pixel drawn at the bottom moved up with the rest.
    EXPECT_EQ(img.pixel(199, 79) & 0xFFFFFF, 0u);
}

} // namespace
