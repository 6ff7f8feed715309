// The log window offscreen: the block ring of its newest lines, the log file that keeps every line,
// the window line with its stamp, and the marked lines drawn in their colours.
#include "app/colors.h"
#include "app/logwin.h"
#include "app/tests/support/testframe.h"
#include "app/tests/support/viewkit.h"
#include "platform/win/dc.h"
#include "tools/testkit/files.h"
#include <QImage>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QWidget>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

// Line n of the tests: its number, then filler up to the length.
std::string Numbered(long n, size_t length) {
    std::string s = "line " + std::to_string(n) + " ";
    s.resize(length, char('a' + n % 26));
    return s;
}

TEST(LogBlocks, SizesAreCutAndSplitIntoBlocksOfAtMostTenThousandBytes) {
    struct {
        unsigned long asked, total;
        unsigned blocks, blockSize;
    } const cases[] = {
        {30000, 30000, 3, 10000},     {10000, 10000, 3, 3333}, {500, 1000, 3, 333},
        {1000000, 100000, 10, 10000}, {30003, 30003, 4, 7500}, {0, 1000, 3, 333},
    };
    for (auto& c : cases) {
        TSmartTextBlocks b(c.asked);
        EXPECT_EQ(b.GetTotalSize(), c.total) << c.asked;
        EXPECT_EQ(b.GetNumBlocks(), c.blocks) << c.asked;
        EXPECT_EQ(b.GetBlockSize(), c.blockSize) << c.asked;
    }
}

TEST(LogBlocks, TheOldestBlockIsReusedAndEveryHeldLineReadsBack) {
    TSmartTextBlocks b(30000);
    for (long n = 0; n < 100; ++n)
        ASSERT_TRUE(b.AddLine(Numbered(n, 200).data(), 200));
    EXPECT_EQ(b.GetFirstLine(), 0);
    EXPECT_EQ(b.GetNumLines(), 100);
    for (long n = 100; n < 300; ++n)
        ASSERT_TRUE(b.AddLine(Numbered(n, 200).data(), 200));
    EXPECT_GT(b.GetFirstLine(), 0);
    EXPECT_EQ(b.GetFirstLine() + b.GetNumLines(), 300);
    EXPECT_LE(b.GetNumLines() * 200, long(b.GetTotalSize()));
    EXPECT_GE(b.GetNumLines() * 200, long(b.GetTotalSize()) - 2 * 10000);
    TSmartViewLine line;
    for (long n = b.GetFirstLine(); n < 300; ++n) {
        ASSERT_TRUE(b.GetLine(n, line)) << n;
        ASSERT_EQ(std::string(line.text, line.length), Numbered(n, 200)) << n;
    }
    EXPECT_FALSE(b.GetLine(b.GetFirstLine() - 1, line));
    EXPECT_FALSE(b.GetLine(300, line));
    // A line longer than a block is not kept.
    TSmartTextBlocks small(1000);
    std::string big(400, 'x');
    EXPECT_FALSE(small.AddLine(big.data(), unsigned(big.size())));
    EXPECT_TRUE(small.AddLine("ok", 2));
}

class LogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = new kaztest::TTestApplication;
        frame = kaztest::ShowTestFrame(*app);
        ASSERT_NE(frame, nullptr);
        log = std::make_unique<TSmartLog>(*frame, nullptr, TLogWrite::NoTime, 30000);
    }
    void TearDown() override {
        log.reset();
        delete app;
        kazwin::ProcessEvents();
    }
    TLogLevel Level(char mark, int on = 1) { return TLogLevel{int16_t(on), mark, "test"}; }

    kaztest::TTestInstall install;
    kaztest::TTestApplication* app = nullptr;
    TZazFrameWindow* frame = nullptr;
    std::unique_ptr<TSmartLog> log;
};

TEST_F(LogWindowTest, TheFileKeepsEveryLineAndTheWindowTheNewest) {
    std::string path = install.dir / "main.log";
    ASSERT_EQ(log->OpenFile(path.c_str()), 1);
    TLogLevel level = Level(0);
    for (long n = 0; n < 300; ++n)
        log->PutLine(level, Numbered(n, 200).c_str());
    TLogLevel off = Level('!', 0);
    log->PutLine(off, "never shown");
    std::string longText(600, 'L');
    log->PutLine(level, longText.c_str());
    log->PutLine(level, nullptr);
    log->CloseFile();

    TSmartLogData& data = log->GetLogData();
    EXPECT_GT(data.GetFirstLine(), 0);
    EXPECT_EQ(data.GetLastLine(), 302);
    TSmartViewLine line;
    for (long n = data.GetFirstLine(); n < 300; ++n) {
        ASSERT_TRUE(data.GetLine(n, line));
        // The level's mark (a blank for none), the time text (none here) and a blank.
        ASSERT_EQ(std::string(line.text, line.length), "  " + Numbered(n, 200)) << n;
    }
    ASSERT_TRUE(data.GetLine(300, line));
    EXPECT_EQ(line.length, 499);
    ASSERT_TRUE(data.GetLine(301, line));
    EXPECT_EQ(line.length, 0);
    ASSERT_TRUE(data.GetLine(0, line)); // gone from the window: the placeholder
    EXPECT_EQ(std::string(line.text, line.length), TSmartLogData::Placeholder);

    std::istringstream file(kaztest::ReadFile(path));
    std::vector<std::string> lines;
    for (std::string l; std::getline(file, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty()) lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 301u);
    for (long n = 0; n < 300; ++n)
        ASSERT_NE(lines[n].find(Numbered(n, 200)), std::string::npos) << n;
    EXPECT_NE(lines[300].find(longText), std::string::npos);
    EXPECT_EQ(kaztest::ReadFile(path).find("never shown"), std::string::npos);
}

TEST_F(LogWindowTest, TheShownWindowFollowsAndDrawsMarkedLinesInTheirColours) {
    log->OpenWindow();
    kazwin::ProcessEvents(20);
    ASSERT_TRUE(log->IsViewOpened());
    TSmartView& v = *log->GetView();
    EXPECT_STREQ(log->GetChildWindow()->GetCaption(), "Log");
    TLogLevel normal = Level(0), error = Level('!'), warning = Level('?'), good = Level('+');
    for (int n = 0; n < 60; ++n)
        log->PutLine(normal, "filler");
    log->PutLine(error, "MMMMMMMMMM failed");
    log->PutLine(warning, "MMMMMMMMMM asked");
    log->PutLine(good, "MMMMMMMMMM done");
    kazwin::ProcessEvents(20);
    TRect r[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(v.GetLineRectangle(60 + i, r[i])) << i;
    EXPECT_LE(r[2].bottom, v.GetFormatRect().bottom);

    kaztest::TScratchDir dir("kaz-logpng");
    std::string png = getenv("KAZ_KEEP_PNG") ? "/tmp/kazdbg-log.png" : dir / "log.png";
    ASSERT_TRUE(kazwin::GrabPng(frame, png.c_str()));
    QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    QPoint o = v.GetWidget()->mapTo(v.GetWidget()->window(), QPoint(0, 0));
    const kaztest::TShade shades[] = {kaztest::TShade::Red, kaztest::TShade::Blue, kaztest::TShade::Green};
    for (int i = 0; i < 3; ++i) {
        TRect row = r[i];
        row.Offset(o.x(), o.y());
        row.right = row.left + 150;
        EXPECT_GT(kaztest::CountShade(img, row, shades[i]), 3) << i;
        EXPECT_EQ(kaztest::CountShade(img, row, kaztest::TShade::Dark), 0) << i;
    }
    // Closing the window leaves the lines; they show again when it opens.
    log->CloseWindow();
    kazwin::ProcessEvents();
    EXPECT_FALSE(log->IsViewOpened());
    log->PutLine(normal, "while closed");
    log->OpenWindow();
    kazwin::ProcessEvents(20);
    TRect shown;
    EXPECT_TRUE(log->GetView()->GetLineRectangle(0, shown));
    // The next line brings the view to the end, the line written while closed with it.
    log->PutLine(normal, "after");
    kazwin::ProcessEvents(20);
    EXPECT_TRUE(log->GetView()->GetLineRectangle(63, shown));
    EXPECT_TRUE(log->GetView()->GetLineRectangle(64, shown));
}

// The main log as the frame makes it: its caption icon, time stamps whole in their column, and the
// corner between its two scroll bars painted like them, not left black.
TEST_F(LogWindowTest, AWallClockLogShowsItsIconWholeStampsAndAPaintedCorner) {
    log = std::make_unique<TSmartLog>(*frame, nullptr, TLogWrite::WallClock, 30000);
    TLogLevel error = Level('!');
    for (int n = 0; n < 40; ++n)
        log->PutLine(error, Numbered(n, 300).c_str());
    log->OpenWindow();
    kazwin::ProcessEvents(30);
    ASSERT_TRUE(log->IsViewOpened());
    TSmartView& v = *log->GetView();
    v.GetWidget()->window()->resize(500, 300);
    log->GetChildWindow()->MoveWindow(0, 0, 420, 200);
    kazwin::ProcessEvents(30);
    QWidget* sub = v.GetWidget();
    while (sub && !qobject_cast<QMdiSubWindow*>(sub))
        sub = sub->parentWidget();
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->windowIcon().isNull());

    TCellSize& cells = v.GetCells();
    TClientDC dc(v.GetHandle());
    dc.SelectObject(v.GetColors().GetFont());
    TSmartViewLine line;
    for (long n = 0; n < 40; ++n) {
        ASSERT_TRUE(log->GetLogData().GetLine(n, line));
        std::string text(line.text, line.length);
        std::string stamp = text.substr(0, text.find('\t'));
        ASSERT_EQ(stamp.size(), 17u) << stamp; // "! 27 Dec 10:54:43"
        EXPECT_LE(dc.GetTextExtent(stamp.c_str(), int(stamp.size())).cx,
                  cells.GetWidth(0) * cells.GetCharWidth())
            << stamp;
    }

    kaztest::TScratchDir dir("kaz-logpng");
    std::string png = getenv("KAZ_KEEP_PNG") ? "/tmp/kazdbg-log-clock.png" : dir / "log-clock.png";
    ASSERT_TRUE(kazwin::GrabPng(frame, png.c_str()));
    QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    QScrollBar *vertical = nullptr, *horizontal = nullptr;
    for (QScrollBar* b : v.GetWidget()->findChildren<QScrollBar*>())
        (b->orientation() == Qt::Vertical ? vertical : horizontal) = b;
    ASSERT_TRUE(vertical && horizontal && vertical->isVisible() && horizontal->isVisible());
    QPoint corner = v.GetWidget()->mapTo(v.GetWidget()->window(), QPoint(vertical->x(), horizontal->y()));
    TRect square(corner.x(), corner.y(), corner.x() + vertical->width(), corner.y() + horizontal->height());
    ASSERT_GT(square.Width() * square.Height(), 0);
    EXPECT_EQ(kaztest::CountShade(img, square, kaztest::TShade::Dark), 0);
    QRgb first = img.pixel(square.left, square.top);
    EXPECT_EQ(kaztest::CountShade(img, square, kaztest::TShade::White), 0);
    for (int y = square.top; y < square.bottom; ++y)
        for (int x = square.left; x < square.right; ++x)
            ASSERT_EQ(img.pixel(x, y), first) << x << "," << y; // one even square
}

TEST_F(LogWindowTest, ColumnWidthsAreKeptInTheLayoutFileUnderTheWindowId) {
    ASSERT_NE(frame->GetWinOrder(), nullptr);
    log->OpenWindow();
    kazwin::ProcessEvents(20);
    ASSERT_TRUE(log->IsViewOpened());
    TCellSize& cells = log->GetView()->GetCells();
    EXPECT_EQ(cells.GetCount(), 2);
    EXPECT_EQ(cells.GetWidth(0), 15);
    cells.SetWidth(0, 22);
    log->CloseWindow();
    kazwin::ProcessEvents();
    std::string ini = install.Ini("winorder.x");
    EXPECT_NE(ini.find("[cell]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("1031= 22 15"), std::string::npos) << ini;
    // Read back when the window opens again.
    log->OpenWindow();
    kazwin::ProcessEvents(20);
    ASSERT_TRUE(log->IsViewOpened());
    EXPECT_EQ(log->GetView()->GetCells().GetWidth(0), 22);
}

TEST_F(LogWindowTest, WindowLinesCanBeEchoedToAStream) {
    std::string path = install.dir / "echo.txt";
    FILE* f = fopen(path.c_str(), "w+");
    ASSERT_NE(f, nullptr);
    log->SetEcho(f);
    TLogLevel error = Level('!');
    log->PutLine(error, "first");
    log->SetEcho(nullptr);
    log->PutLine(error, "second");
    fclose(f);
    EXPECT_EQ(kaztest::ReadFile(path), "! first\n");
}

} // namespace
