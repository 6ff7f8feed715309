// Dibs read from picture files, glyph colour mapping, icons extracted or stock, and button gadgets
// that supply their own glyph.
#include "platform/win/ansi.h"
#include "platform/win/application.h"
#include "platform/win/dib.h"
#include "platform/win/frame.h"
#include "platform/win/gadget.h"
#include "platform/win/testing.h"
#include "tools/testkit/scratch.h"
#include <QImage>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// The fixture writes a small bitmap and a text file posing as a program into a scratch directory,
// which TearDown removes. The tests load the bitmap as a dib, as an icon and as the glyph of a
// tool-bar button, and compare single pixels or sizes with what was written. The text file serves
// as input that must be refused. Pixel checks mask or fill the alpha byte, so that only the colour
// counts.
class DibTest : public ::testing::Test {
protected:
    void SetUp() override {
        App = new TApplication("Dib");
        Dir = kaztest::MakeScratchDir("kaz-dib");
        // A fatal failure here skips the test body but not TearDown, which is why App starts as
        // null.
        ASSERT_FALSE(Dir.empty());
        // The top row holds black, mid grey, white and red; the bottom row keeps the light grey
        // fill. MapUIColors replaces the first three and the fill, while red has no counterpart.
        QImage img(4, 2, QImage::Format_RGB32);
        img.fill(qRgb(192, 192, 192));
        img.setPixel(0, 0, qRgb(0, 0, 0));
        img.setPixel(1, 0, qRgb(128, 128, 128));
        img.setPixel(2, 0, qRgb(255, 255, 255));
        img.setPixel(3, 0, qRgb(255, 0, 0));
        Bmp = Dir + "/glyph.bmp";
        ASSERT_TRUE(img.save(QString::fromStdString(Bmp), "BMP"));
        Text = Dir + "/prog.exe";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a test reads it.
        std::ofstream(Text) << "MZ not a picture";
    }
    void TearDown() override {
        delete App;
        kaztest::RemoveTree(Dir);
    }
    TApplication* App = nullptr;
    std::string Dir, Bmp, Text;
};

QRgb Sys(int index) {
    TColor c(GetSysColor(index));
    return qRgb(c.Red(), c.Green(), c.Blue());
}

TEST_F(DibTest, PictureFileLoadsAndMapsTheButtonColours) {
    TDib dib(Bmp.c_str());
    ASSERT_TRUE(dib.IsOK());
    EXPECT_EQ(dib.Width(), 4);
    EXPECT_EQ(dib.Height(), 2);
    // The mapping changes the dib itself, so the image is fetched afterwards. Pixel (0, 1) is
    // checked for the face colour because the top row has none of the fill left.
    dib.MapUIColors(TDib::MapFace | TDib::MapText | TDib::MapShadow | TDib::MapHighlight);
    const QImage& img = dib.GetImage();
    EXPECT_EQ(img.pixel(0, 0) | 0xFF000000u, Sys(COLOR_BTNTEXT) | 0xFF000000u);
    EXPECT_EQ(img.pixel(1, 0) | 0xFF000000u, Sys(COLOR_BTNSHADOW) | 0xFF000000u);
    EXPECT_EQ(img.pixel(2, 0) | 0xFF000000u, Sys(COLOR_BTNHIGHLIGHT) | 0xFF000000u);
    EXPECT_EQ(img.pixel(0, 1) | 0xFF000000u, Sys(COLOR_BTNFACE) | 0xFF000000u);
    EXPECT_EQ(img.pixel(3, 0) & 0xFFFFFFu, 0xFF0000u); // other colours stay

    // A name beyond ASCII is the file's own bytes, not an ANSI text.
    std::string accented = Dir + "/glyph-\xC3\xA9.bmp";
    std::filesystem::copy_file(Bmp, accented);
    EXPECT_TRUE(TDib(accented.c_str()).IsOK());
    EXPECT_EQ(kazwin::PathFromQt(kazwin::PathToQt(accented.c_str())), accented);

    // Three ways to fail: a file that is no picture, a file that does not exist and an empty name.
    for (const std::string& bad : {Text, Dir + "/missing.bmp", std::string()}) {
        TDib none(bad.c_str());
        EXPECT_FALSE(none.IsOK()) << bad;
        none.MapUIColors(TDib::MapFace); // harmless on an empty dib
    }
}

TEST_F(DibTest, IconsExtractedFromPicturesOrTheStockQuestionMark) {
    // A picture file counts as holding one icon, so index 0 succeeds and index 1 gives null.
    HICON icon = ExtractIcon(App, Bmp.c_str(), 0);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(IconImage(icon).width(), 4);
    EXPECT_EQ(ExtractIcon(App, Bmp.c_str(), 1), nullptr);
    EXPECT_EQ(ExtractIcon(App, Text.c_str(), 0), nullptr);
    EXPECT_EQ(ExtractIcon(App, nullptr, 0), nullptr);

    // Drawn into a bitmap of the icon size over the window colour, as a glyph is made.
    int size = GetSystemMetrics(SM_CXICON);
    TBitmap bmp(size, size, TColor(GetSysColor(COLOR_WINDOW)));
    {
        // The inner block ends the device context before the bitmap's pixels are read.
        TMemoryDC dc(bmp);
        EXPECT_TRUE(DrawIcon(dc, 0, 0, icon));
    }
    // Red is still at (3, 0), so the icon was drawn from the corner without scaling. A 4 by 2 icon
    // cannot reach the far corner, which keeps the window colour.
    EXPECT_EQ(bmp.GetImage().pixel(3, 0) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(bmp.GetImage().pixel(size - 1, size - 1) | 0xFF000000u, Sys(COLOR_WINDOW) | 0xFF000000u);
    EXPECT_TRUE(DestroyIcon(icon));

    HICON question = LoadIcon(nullptr, IDI_QUESTION);
    ASSERT_NE(question, nullptr);
    EXPECT_FALSE(IconImage(question).isNull());
    EXPECT_TRUE(DestroyIcon(question)); // a stock icon survives
    EXPECT_EQ(LoadIcon(nullptr, IDI_QUESTION), question);
    EXPECT_FALSE(IconImage(question).isNull());
    EXPECT_EQ(LoadIcon(nullptr, 1), nullptr);
}

// Keeps its glyph, as the tool-bar buttons of external programs do.
class TOwnGlyphGadget : public TButtonGadget {
public:
    TOwnGlyphGadget(int id, TDib* glyph) : TButtonGadget(0, id, Command, true), Glyph(glyph) {}
    // The gadget owns its glyph from construction on and frees it here, once.
    ~TOwnGlyphGadget() override { delete Glyph; }
    TDib* GetGlyphDib() override {
        ++Asked;
        return Glyph;
    }
    // This only records the pointer. Deleting the dib here would free it a second time in the
    // destructor.
    void ReleaseGlyphDib(TDib* dib) override { Released = dib; }
    TDib* Glyph;
    int Asked = 0;
    TDib* Released = nullptr;
};

TEST_F(DibTest, ButtonGadgetDrawsTheGlyphItIsGiven) {
    auto* frame = new TDecoratedFrame(nullptr, "Glyphs", nullptr, false);
    auto* bar = new TControlBar(frame);
    auto* own = new TOwnGlyphGadget(600, new TDib(Bmp.c_str()));
    bar->Insert(*own);
    bar->Insert(*new TButtonGadget(601, 601, TButtonGadget::Command, true)); // no resource: its number
    frame->Insert(*bar, TDecoratedFrame::Top);
    frame->Attr.W = 200;
    frame->Attr.H = 100;
    App->SetMainWindow(frame);
    ASSERT_TRUE(frame->Create());
    frame->Show(SW_SHOWNORMAL);
    kazwin::ProcessEvents(20);
    // The glyph is fetched once, although the bar has been created, shown and has processed events
    // by now.
    EXPECT_EQ(own->Asked, 1);
    EXPECT_EQ(own->Released, own->Glyph); // handed back, still the gadget's
    auto* b = qobject_cast<QToolButton*>(own->GetQWidget());
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->icon().isNull());
    // The icon takes the dib's own size, 4 by 2, instead of a fixed button size.
    EXPECT_EQ(b->iconSize(), QSize(4, 2));
    auto* plain = qobject_cast<QToolButton*>(bar->GadgetWithId(601)->GetQWidget());
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->icon().isNull());
    EXPECT_EQ(plain->text(), "601");
}

} // namespace
