// Line views for window tests: a source of numbered lines whose text a test chooses, an owner
// outside any frame, a top-level window that holds the view, and pixel helpers over a PNG grab.
// With KAZ_KEEP_PNG set the pictures stay in /tmp as kazdbg-<name> for a look.
#pragma once
#include "app/lineview.h"
#include "platform/win/application.h"
#include "platform/win/testing.h"
#include "tools/testkit/scratch.h"
#include "util/strings.h"
#include <QImage>
#include <functional>
#include <string>

namespace kaztest {

class TTestViewOwner : public TSmartViewOwner {
public:
    class TData : public TSmartViewData {
    public:
        explicit TData(TTestViewOwner& owner) : TSmartViewData(owner, 0) {}
        long GetFirstLine() override { return first; }
        long GetNumLines() override { return count; }
        int GetLine(long n, TSmartViewLine& line) override {
            if (!IsLine(n)) return 0;
            ++fetched;
            text = make ? make(n) : "line " + std::to_string(n);
            line.text = text.data();
            line.length = uint16_t(text.size());
            return 1;
        }
        long first = 0;
        long count = 0;
        long fetched = 0;
        std::function<std::string(long)> make;
        std::string text;
    };

    explicit TTestViewOwner(int cells = 1) : cells(cells) {}
    TSmartViewData& GetViewData() override { return data; }
    int GetNumberOfCells() override { return cells; }
    int EvKeyDown(unsigned key, unsigned, unsigned) override {
        keys.push_back(key);
        return key == takeKey;
    }
    void EvLButtonDblClk() override { ++doubleClicks; }
    // Lines were added at the end.
    void Grow(long n) {
        data.count += n;
        LinesAddedScroll();
        kazwin::ProcessEvents();
    }

    TData data{*this};
    int cells;
    std::vector<unsigned> keys;
    unsigned takeKey = 0;
    int doubleClicks = 0;
};

// A cell store in memory, as the layout file would keep it.
class TMemoryCellStore : public TCellStore {
public:
    void GetCells(TSmartViewOwner&, TStringCat& value) override { value.Cat(stored.c_str()); }
    void PutCells(TSmartViewOwner&, const TStringCat& value) override {
        stored = value.GetString();
        ++puts;
    }
    std::string stored;
    int puts = 0;
};

// A top-level window whose client is the view.
class TViewHost {
public:
    TViewHost(TSmartViewOwner& owner, int width = 420, int height = 240, bool listMode = false)
        : TViewHost([&](TWindow* top) { return new TSmartView(owner, top); }, width, height) {
        view->SetCurrentLineMode(listMode);
    }
    // A view of another kind (a list's, say).
    TViewHost(const std::function<TSmartView*(TWindow*)>& make, int width, int height)
        : app(new TApplication("ViewTest")) {
        top = new TWindow(nullptr, "Views");
        top->Attr.W = width;
        top->Attr.H = height;
        view = make(top);
        view->Attr.X = 0;
        view->Attr.Y = 0;
        view->Attr.W = width;
        view->Attr.H = height;
    }
    ~TViewHost() {
        delete top;
        delete app;
        kazwin::ProcessEvents();
    }
    void Open() {
        top->Create();
        top->Show(SW_SHOWNORMAL);
        kazwin::ProcessEvents(20);
        view->UpdateWindow();
    }
    QImage Grab(const char* name = "view.png") {
        std::string path = getenv("KAZ_KEEP_PNG") ? std::string("/tmp/kazdbg-") + name : dir / name;
        kazwin::GrabPng(top, path.c_str());
        return QImage(QString::fromStdString(path));
    }

    TScratchDir dir{"kaz-view"};
    TApplication* app;
    TWindow* top;
    TSmartView* view;
};

enum class TShade { Red, Blue, Green, Dark, White, Highlight };

// A pixel plainly of the shade (antialiased edges do not count).
inline bool IsShade(QRgb p, TShade s) {
    int r = qRed(p), g = qGreen(p), b = qBlue(p);
    switch (s) {
    case TShade::Red:
        return r > 200 && g < 80 && b < 80;
    case TShade::Blue:
        return b > 200 && r < 80 && g < 80;
    case TShade::Green:
        return g > 100 && r < 60 && b < 60;
    case TShade::Dark:
        return r < 80 && g < 80 && b < 80;
    case TShade::White:
        return r > 240 && g > 240 && b > 240;
    case TShade::Highlight:
        return r == 0 && g == 0 && b == 128;
    }
    return false;
}

// How many pixels of the rectangle are of the shade.
inline int CountShade(const QImage& img, const TRect& r, TShade s) {
    int n = 0;
    for (int y = std::max(0, r.top); y < std::min(img.height(), r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(img.width(), r.right); ++x)
            if (IsShade(img.pixel(x, y), s)) ++n;
    return n;
}

} // namespace kaztest
