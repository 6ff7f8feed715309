// Column cells offscreen: stored widths read and written back, the separators under the mouse, and
// dragging them with the sizing cursor, kept on release and restored on cancel.
#include "app/columns.h"
#include "app/lineview.h"
#include "app/tests/support/viewkit.h"
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::TMemoryCellStore;
using kaztest::TTestViewOwner;
using kaztest::TViewHost;

std::vector<int> Widths(TCellSize& c) {
    std::vector<int> w;
    for (int i = 0; i < c.GetCount(); ++i)
        w.push_back(c.GetWidth(i));
    return w;
}

// Sends a button press or release, or a move with the button held, as the mouse would.
void Mouse(TWindow& w, QEvent::Type type, const TPoint& p, bool held = true) {
    QWidget* t = w.GetWidget();
    QPointF at(p.x, p.y);
    Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    Qt::MouseButtons buttons = held && type != QEvent::MouseButtonRelease ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent e(type, at, t->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(t, &e);
}

TEST(CellWidths, StoredValuesAreReadForTheColumnsTheOwnerHas) {
    TTestViewOwner owner;
    TViewHost host(owner);
    TCellSize& c = host.view->GetCells();
    struct {
        const char* stored;
        int cells;
        std::vector<int> widths;
    } const cases[] = {
        {"", 3, {15, 15, 15}},           {" 1, 200", 2, {2, 80}}, {" 10 20 30 40", 2, {10, 20}},
        {" 10", 3, {10, 15, 15}},        {"\t7,,9", 2, {7, 9}},   {" x 12", 2, {2, 12}},
        {" 99999999999999999", 1, {80}}, {" -5", 1, {2}},
    };
    for (auto& k : cases) {
        c.ParseWidths(k.stored, k.cells);
        EXPECT_EQ(Widths(c), k.widths) << "'" << k.stored << "'";
    }
    c.ParseWidths("", 25);
    EXPECT_EQ(c.GetCount(), TCellSize::MaxCells);
    char buf[100];
    TStringCat value(buf, sizeof buf);
    c.ParseWidths(" 15 60", 2);
    c.FormatWidths(value);
    EXPECT_STREQ(value.GetString(), " 15 60");
}

TEST(CellWidths, LoadedOnSetupAndStoredOnCleanupUnlessTheOwnerGivesThem) {
    TMemoryCellStore store;
    store.stored = " 30 40";
    {
        TTestViewOwner owner(3);
        owner.SetCellStore(&store);
        TViewHost host(owner);
        host.Open();
        TCellSize& c = host.view->GetCells();
        EXPECT_EQ(Widths(c), (std::vector<int>{30, 40, 15}));
        c.SetWidth(0, 12);
        host.view->Destroy();
        EXPECT_EQ(store.stored, " 12 40 15");
        EXPECT_EQ(store.puts, 1);
    }
    // An owner that fills the widths itself: nothing is stored, no separator can be dragged.
    class TOwnWidths : public TTestViewOwner {
    public:
        TOwnWidths() : TTestViewOwner(2) {}
        int LoadCellSize(TCellSize& c) override {
            const int w[] = {20, 20};
            c.SetLoadedWidths(w, 2);
            return 1;
        }
    } owner;
    owner.SetCellStore(&store);
    TViewHost host(owner);
    host.Open();
    TCellSize& c = host.view->GetCells();
    EXPECT_EQ(Widths(c), (std::vector<int>{20, 20}));
    EXPECT_EQ(c.HitTest(TPoint(c.GetBoundary(0) + 1, 5)), -1);
    host.view->Destroy();
    EXPECT_EQ(store.puts, 1);
}

TEST(CellWidths, OnlyTheGapsBetweenColumnsAreSeparators) {
    TTestViewOwner owner(3);
    TViewHost host(owner);
    host.Open();
    TCellSize& c = host.view->GetCells();
    int b0 = c.GetBoundary(0), b1 = c.GetBoundary(1), g = c.GetGap();
    EXPECT_EQ(c.HitTest(TPoint(b0, 0)), 0);
    EXPECT_EQ(c.HitTest(TPoint(b0 + g - 1, 300)), 0);
    EXPECT_EQ(c.HitTest(TPoint(b0 + g, 0)), -1);
    EXPECT_EQ(c.HitTest(TPoint(b0 - 1, 0)), -1);
    EXPECT_EQ(c.HitTest(TPoint(b1 + 1, 0)), 1);
    EXPECT_EQ(c.HitTest(TPoint(c.GetBoundary(2) + 1, 0)), -1); // after the last column
    // The sizing cursor over a separator only.
    kazwin::MouseMove(host.view, TPoint(b0 + 1, 10));
    EXPECT_EQ(host.view->GetWidget()->cursor().shape(), Qt::SizeHorCursor);
    kazwin::MouseMove(host.view, TPoint(b0 + g + 10, 10));
    EXPECT_NE(host.view->GetWidget()->cursor().shape(), Qt::SizeHorCursor);

    TTestViewOwner single(1);
    TViewHost one(single);
    one.Open();
    TCellSize& s = one.view->GetCells();
    EXPECT_EQ(s.HitTest(TPoint(s.GetBoundary(0) + 1, 0)), -1);
}

TEST(CellWidths, DraggingASeparatorWidensOrNarrowsTheColumnsToItsLeft) {
    struct {
        int chars;
        std::vector<int> widths;
    } const cases[] = {
        {-20, {3, 2, 15}}, {-30, {2, 2, 15}}, {100, {10, 80, 15}}, {5, {10, 20, 15}}, {0, {10, 15, 15}},
    };
    for (auto& k : cases) {
        TMemoryCellStore store;
        store.stored = " 10 15 15";
        TTestViewOwner owner(3);
        owner.SetCellStore(&store);
        TViewHost host(owner, 1400, 200);
        host.Open();
        TSmartView& v = *host.view;
        TCellSize& c = v.GetCells();
        int cw = c.GetCharWidth();
        TPoint at(c.GetBoundary(1) + 1, 20);
        Mouse(v, QEvent::MouseButtonPress, at);
        EXPECT_TRUE(c.IsDragging());
        Mouse(v, QEvent::MouseMove, TPoint(at.x + k.chars * cw + (k.chars < 0 ? -1 : 1), at.y));
        Mouse(v, QEvent::MouseButtonRelease, TPoint(at.x + k.chars * cw, at.y));
        EXPECT_FALSE(c.IsDragging());
        EXPECT_EQ(Widths(c), k.widths) << k.chars << " characters";
        v.Destroy();
        char expected[100];
        snprintf(expected, sizeof expected, " %d %d %d", k.widths[0], k.widths[1], k.widths[2]);
        EXPECT_EQ(store.stored, expected);
    }
}

TEST(CellWidths, AKeyOrAMoveWithoutTheButtonCancelsTheDrag) {
    TTestViewOwner owner(3);
    TViewHost host(owner, 800, 200);
    host.Open();
    TSmartView& v = *host.view;
    TCellSize& c = v.GetCells();
    TPoint at(c.GetBoundary(0) + 1, 20);
    int cw = c.GetCharWidth();

    Mouse(v, QEvent::MouseButtonPress, at);
    Mouse(v, QEvent::MouseMove, TPoint(at.x + 10 * cw, at.y));
    EXPECT_EQ(c.GetWidth(0), 25);
    EXPECT_EQ(TWindow::GetCapture(), v.GetHandle());
    kazwin::SendKey(&v, VK_DOWN);
    EXPECT_FALSE(c.IsDragging());
    EXPECT_EQ(c.GetWidth(0), 15);
    EXPECT_EQ(TWindow::GetCapture(), nullptr);

    Mouse(v, QEvent::MouseButtonPress, at);
    Mouse(v, QEvent::MouseMove, TPoint(at.x + 10 * cw, at.y));
    Mouse(v, QEvent::MouseMove, TPoint(at.x + 12 * cw, at.y), false);
    EXPECT_FALSE(c.IsDragging());
    EXPECT_EQ(c.GetWidth(0), 15);
}

TEST(CellWidths, TheDragFeedbackShowsOnTheWindowWhileDragging) {
    TTestViewOwner owner(3);
    TViewHost host(owner, 600, 160);
    host.Open();
    TSmartView& v = *host.view;
    TCellSize& c = v.GetCells();
    int cw = c.GetCharWidth();
    int h = v.GetClientRect().Height();
    // The right edge of the exclusive-or rectangle of separator i.
    auto edge = [&](int i) { return TRect(c.GetBoundary(i) + cw - 2, 2, c.GetBoundary(i) + cw - 1, h - 2); };
    QImage before = host.Grab("before.png");
    EXPECT_EQ(kaztest::CountShade(before, edge(0), kaztest::TShade::Dark), 0);

    TPoint at(c.GetBoundary(0) + 1, 20);
    Mouse(v, QEvent::MouseButtonPress, at);
    Mouse(v, QEvent::MouseMove, TPoint(at.x + 4 * cw + 1, at.y));
    ASSERT_EQ(c.GetWidth(0), 19);
    QImage during = host.Grab("during.png");
    // Dotted lines, drawn by exclusive-or over the white background, at both separators.
    EXPECT_GT(kaztest::CountShade(during, edge(0), kaztest::TShade::Dark), h / 4);
    EXPECT_GT(kaztest::CountShade(during, edge(1), kaztest::TShade::Dark), h / 4);
    EXPECT_EQ(kaztest::CountShade(during, edge(0), kaztest::TShade::Dark),
              kaztest::CountShade(during, edge(1), kaztest::TShade::Dark));

    Mouse(v, QEvent::MouseButtonRelease, TPoint(at.x + 4 * cw + 1, at.y));
    QImage after = host.Grab("after.png");
    EXPECT_EQ(kaztest::CountShade(after, edge(0), kaztest::TShade::Dark), 0);
    EXPECT_EQ(kaztest::CountShade(after, edge(1), kaztest::TShade::Dark), 0);
}

} // namespace
