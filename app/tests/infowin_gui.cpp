// The information window offscreen: status lines with their titles and texts cut to size, lines
// that belong to their components (the list never deletes one), drawing only while the window is
// open, and the list window's columns and row colours in a picture.
#include "app/colors.h"
#include "app/infowin.h"
#include "app/tests/support/testframe.h"
#include "app/tests/support/viewkit.h"
#include "platform/win/dc.h"
#include <QImage>
#include <QWidget>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

class InfoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = new kaztest::TTestApplication;
        frame = kaztest::ShowTestFrame(*app);
        ASSERT_NE(frame, nullptr);
        info = std::make_unique<TInfoLog>(*frame, nullptr, log);
    }
    void TearDown() override {
        kazwin::SetPaintObserver(nullptr);
        info.reset();
        delete app;
        kazwin::ProcessEvents();
    }
    std::string Row(unsigned i) {
        TSmartViewLine line;
        if (!info->GetListBoxData().GetLine(long(i), line)) return "(none)";
        return std::string(line.text, line.length);
    }
    QImage Grab(const char* name) {
        std::string png = getenv("KAZ_KEEP_PNG") ? std::string("/tmp/kazdbg-") + name : dir / name;
        kazwin::GrabPng(frame, png.c_str());
        return QImage(QString::fromStdString(png));
    }

    kaztest::TTestInstall install;
    kaztest::TScratchDir dir{"kaz-info"};
    TLogWrite log;
    kaztest::TTestApplication* app = nullptr;
    TZazFrameWindow* frame = nullptr;
    std::unique_ptr<TInfoLog> info;
};

TEST_F(InfoWindowTest, LinesShowTheirTitleAndTextCutToSize) {
    EXPECT_STREQ(info->GetWindowTitle(), "Information");
    EXPECT_EQ(info->GetWindowId(), 1032);
    EXPECT_EQ(info->GetNumberOfCells(), 2);
    TInfoLogLine a(*info, "Line A");
    EXPECT_EQ(Row(0), "Line A\t---");
    a.SetText("Connected");
    EXPECT_EQ(Row(0), "Line A\tConnected");
    EXPECT_GT(a.GetLastUpdateTick(), 0u);
    TInfoLogLine b(*info, std::string(40, 'T').c_str());
    b.SetText(std::string(150, 'x').c_str());
    EXPECT_EQ(Row(1), std::string(29, 'T') + "\t" + std::string(99, 'x'));
    EXPECT_EQ(std::string(b.GetText()), std::string(99, 'x'));
    // Lines stay in the order they came; one made without insert is not shown.
    {
        TInfoLogLine hidden(*info, "Hidden", 0);
        EXPECT_EQ(info->GetListBoxData().GetListBoxItemCount(), 2u);
    }
    EXPECT_EQ(info->GetListBoxData().GetListBoxItemCount(), 2u);
    {
        TInfoLogLine c(*info, "Line C");
        EXPECT_EQ(Row(2), "Line C\t---");
    }
    EXPECT_EQ(info->GetListBoxData().GetListBoxItemCount(), 2u);
    EXPECT_EQ(Row(0).substr(0, 6), "Line A");
}

TEST_F(InfoWindowTest, TheListNeverDeletesALineOfItsComponent) {
    TInfoLogLine a(*info, "Line A");
    info->OpenWindow();
    kazwin::ProcessEvents(20);
    ASSERT_TRUE(info->IsViewOpened());
    TSmartListBox* box = info->GetListBox();
    ASSERT_NE(box, nullptr);
    box->SetFocus();
    box->SetCurrentLine(0);
    kazwin::SendKey(box, VK_DELETE);
    info->EvCommand(CM_DELETEITEM, nullptr, 0);
    EXPECT_EQ(info->GetListBoxData().GetListBoxItemCount(), 1u);
    EXPECT_EQ(info->GetListBoxData().GetCondemned(), nullptr);
    TCommandEnabler ce(CM_DELETEITEM);
    info->EvCommandEnable(ce);
    EXPECT_TRUE(ce.GetHandled());
    EXPECT_FALSE(ce.Enabled);
    // Enter, Space, Insert: nothing happens and nothing breaks.
    for (UINT k : {VK_RETURN, VK_SPACE, VK_INSERT})
        kazwin::SendKey(box, k);
    EXPECT_EQ(info->GetListBoxData().GetListBoxItemCount(), 1u);
}

TEST_F(InfoWindowTest, ChangesWhileClosedCostNoDrawingAndShowWhenItOpens) {
    TInfoLogLine a(*info, "Line A");
    int paints = 0;
    kazwin::SetPaintObserver([&](TWindow*, const TRect&, bool) { ++paints; });
    for (int i = 0; i < 50; ++i)
        a.SetText(("step " + std::to_string(i)).c_str());
    kazwin::ProcessEvents();
    EXPECT_EQ(paints, 0);
    kazwin::SetPaintObserver(nullptr);
    info->OpenWindow();
    kazwin::ProcessEvents(20);
    EXPECT_EQ(Row(0), "Line A\tstep 49");
    // While open, a change repaints its row only.
    TSmartView& v = *info->GetView();
    std::vector<TRect> rects;
    kazwin::SetPaintObserver([&](TWindow* w, const TRect& r, bool) {
        if (w == &v) rects.push_back(r);
    });
    a.SetText("later");
    v.UpdateWindow();
    ASSERT_EQ(rects.size(), 1u);
    TRect row;
    ASSERT_TRUE(v.GetLineRectangle(0, row));
    EXPECT_EQ(rects[0].top, row.top);
    EXPECT_EQ(rects[0].bottom, row.bottom);
}

TEST_F(InfoWindowTest, APictureOfTheListShowsItsColumnsAndRowColours) {
    TInfoLogLine a(*info, "Line A");
    TInfoLogLine b(*info, "!Line B");
    TInfoLogLine c(*info, "Tosser");
    a.SetText("MMMMMMMM online");
    b.SetText("MMMMMMMM failed");
    c.SetText("MMMMMMMM idle");
    info->OpenWindow();
    kazwin::ProcessEvents(20);
    TSmartListBox* box = info->GetListBox();
    ASSERT_NE(box, nullptr);
    box->SetCurrentLine(2);
    box->UpdateWindow();
    QImage img = Grab("info.png");
    ASSERT_FALSE(img.isNull());
    QPoint o = box->GetWidget()->mapTo(box->GetWidget()->window(), QPoint(0, 0));
    TCellSize& cells = box->GetCells();
    auto area = [&](int line, int left, int right) {
        TRect r;
        EXPECT_TRUE(box->GetLineRectangle(line, r));
        return TRect(o.x() + left, o.y() + r.top, o.x() + right, o.y() + r.bottom);
    };
    int col2 = cells.GetBoundary(0) + cells.GetGap();
    using kaztest::TShade;
    // Row 1 is red in both columns; row 0 dark; row 2, current, on the highlight.
    EXPECT_GT(kaztest::CountShade(img, area(1, 0, cells.GetBoundary(0)), TShade::Red), 3);
    EXPECT_GT(kaztest::CountShade(img, area(1, col2, col2 + 100), TShade::Red), 3);
    EXPECT_GT(kaztest::CountShade(img, area(0, col2, col2 + 100), TShade::Dark), 3);
    EXPECT_EQ(kaztest::CountShade(img, area(0, col2, col2 + 100), TShade::Red), 0);
    EXPECT_GT(kaztest::CountShade(img, area(2, col2 + 120, col2 + 160), TShade::Highlight), 40);
    EXPECT_EQ(kaztest::CountShade(img, area(0, col2 + 120, col2 + 160), TShade::Highlight), 0);
    // The column separator's dark grey line.
    int x = o.x() + cells.GetBoundary(0) + cells.GetGap() / 2;
    EXPECT_EQ(img.pixel(x, o.y() + 2) & 0xFFFFFF, 0x808080u);
}

TEST_F(InfoWindowTest, AnMdiListTakesItsPopupMenuFromItsResourceId) {
    app->SetMenu(501, TMenuRes{TMenuItemRes("List", {TMenuItemRes("&Edit", CM_VIEWITEM)})});
    class TRows : public TZazMDIListBox {
    public:
        explicit TRows(TZazFrameWindow& f) : TZazMDIListBox(f, 501, 2) {}
        const char* GetWindowTitle() override { return "Rows"; }
        int GetWindowId() override { return 77; }
    } rows(*frame);
    rows.OpenWindow();
    kazwin::ProcessEvents(20);
    ASSERT_TRUE(rows.IsViewOpened());
    EXPECT_STREQ(rows.GetChildWindow()->GetCaption(), "Rows");
    std::vector<unsigned> first;
    kazwin::SetPopupMenuResponder([&](HMENU m) {
        first.push_back(GetMenuItemID(m, 0));
        return 0u;
    });
    rows.GetListBox()->EvSysKeyDown(VK_F10, 1, KF_ALTDOWN);
    kazwin::SetPopupMenuResponder(nullptr);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], unsigned(CM_VIEWITEM));
}

} // namespace

namespace {

// A title column as wide as its longest title, for titles there before the window opens and for
// one added while it is open.
TEST_F(InfoWindowTest, TheTitleColumnFitsItsLongestTitle) {
    TInfoLogLine state(*info, "Line state");
    TInfoLogLine elapsed(*info, "Time elapsed (remaining)");
    state.SetText("Waiting");
    info->OpenWindow();
    kazwin::ProcessEvents(20);
    TSmartListBox* box = info->GetListBox();
    ASSERT_NE(box, nullptr);
    auto fits = [&](const char* title) {
        TClientDC dc(box->GetHandle());
        dc.SelectObject(box->GetColors().GetFont());
        TCellSize& cells = box->GetCells();
        return dc.GetTextExtent(title, int(strlen(title))).cx <= cells.GetWidth(0) * cells.GetCharWidth();
    };
    EXPECT_TRUE(fits("Time elapsed (remaining)"));
    TInfoLogLine later(*info, "Next external event, longest");
    kazwin::ProcessEvents(20);
    EXPECT_TRUE(fits("Next external event, longest"));
}

} // namespace
