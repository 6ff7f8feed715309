// Device contexts over QPainter: fonts with text metrics, solid brushes, pens, text output with the
// Windows alignment rules (baseline, current position, opaque background), fills, focus rectangles,
// lines; bitmaps; and the system colours.
#pragma once
#include "platform/win/wintypes.h"
#include <memory>
#include <string>

class QPainter;
class QFont;
class QImage;
class QPaintDevice;
class TModule;

enum { FW_NORMAL = 400, FW_BOLD = 700 };
enum {
    DEFAULT_PITCH = 0,
    FIXED_PITCH = 1,
    VARIABLE_PITCH = 2,
    FF_DONTCARE = 0,
    FF_ROMAN = 0x10,
    FF_SWISS = 0x20,
    FF_MODERN = 0x30
};
// Stock objects.
enum {
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5,
    WHITE_PEN = 6,
    BLACK_PEN = 7,
    NULL_PEN = 8,
    ANSI_FIXED_FONT = 11,
    ANSI_VAR_FONT = 12,
    SYSTEM_FONT = 13,
    DEFAULT_GUI_FONT = 17
};
// Text alignment.
enum : unsigned {
    TA_NOUPDATECP = 0,
    TA_UPDATECP = 1,
    TA_LEFT = 0,
    TA_RIGHT = 2,
    TA_CENTER = 6,
    TA_TOP = 0,
    TA_BOTTOM = 8,
    TA_BASELINE = 24
};
enum { TRANSPARENT = 1, OPAQUE = 2 };
enum : unsigned { ETO_OPAQUE = 2, ETO_CLIPPED = 4 };
enum { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_NULL = 5 };
// DrawText formats.
enum : unsigned {
    DT_LEFT = 0,
    DT_CENTER = 1,
    DT_RIGHT = 2,
    DT_VCENTER = 4,
    DT_BOTTOM = 8,
    DT_SINGLELINE = 0x20,
    DT_NOPREFIX = 0x800
};

struct TEXTMETRIC {
    int tmHeight = 0, tmAscent = 0, tmDescent = 0, tmInternalLeading = 0, tmExternalLeading = 0;
    int tmAveCharWidth = 0, tmMaxCharWidth = 0, tmWeight = 0;
};

// System colours.
enum {
    COLOR_SCROLLBAR = 0,
    COLOR_BACKGROUND = 1,
    COLOR_ACTIVECAPTION = 2,
    COLOR_MENU = 4,
    COLOR_WINDOW = 5,
    COLOR_WINDOWFRAME = 6,
    COLOR_MENUTEXT = 7,
    COLOR_WINDOWTEXT = 8,
    COLOR_CAPTIONTEXT = 9,
    COLOR_APPWORKSPACE = 12,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_MAX = 21
};
COLORREF GetSysColor(int index);
// Changes system colours and tells every top-level window (EvSysColorChange).
bool SetSysColors(int count, const int* elements, const COLORREF* values);

class TFont {
public:
    // height < 0: character height in pixels; > 0: cell height; 0: a default size.
    TFont(const char* face, int height, int width = 0, int escapement = 0, int orientation = 0,
          int weight = FW_NORMAL, unsigned char pitchAndFamily = DEFAULT_PITCH | FF_DONTCARE,
          bool italic = false, bool underline = false, bool strikeout = false);
    explicit TFont(int stockFont);
    TFont(const TFont& other);
    TFont& operator=(const TFont& other);
    ~TFont();
    const QFont& GetQFont() const { return *Font; }
    const char* GetFaceName() const { return Face.c_str(); }
    int GetHeight() const; // tmHeight of the font
private:
    std::unique_ptr<QFont> Font;
    std::string Face;
};

// A gadget window's font: pointSize at 96 dpi.
class TGadgetWindowFont : public TFont {
public:
    explicit TGadgetWindowFont(int pointSize = 10, bool bold = false, bool italic = false);
};

class TBrush {
public:
    TBrush(const TColor& color) : Color(color) {}
    explicit TBrush(int stockBrush);
    TColor GetColor() const { return Color; }
    bool IsNull() const { return Null; }

private:
    TColor Color;
    bool Null = false;
};

class TPen {
public:
    TPen(const TColor& color, int width = 1, int style = PS_SOLID)
        : Color(color), Width(width), Style(style) {}
    explicit TPen(int stockPen);
    TColor GetColor() const { return Color; }
    int GetWidth() const { return Width; }
    int GetStyle() const { return Style; }

private:
    TColor Color;
    int Width = 1;
    int Style = PS_SOLID;
};

// A bitmap: from a module's XPM resource or an empty one of a size.
class TBitmap {
public:
    TBitmap(const TModule& module, TResId id);
    TBitmap(int width, int height, const TColor& fill = TColor::White);
    explicit TBitmap(const char* const* xpm);
    TBitmap(const TBitmap& other);
    ~TBitmap();
    bool IsOK() const;
    int Width() const;
    int Height() const;
    QImage& GetImage() const { return *Image; }

protected:
    std::unique_ptr<QImage> Image;
};

class TDC {
public:
    virtual ~TDC();
    TDC(const TDC&) = delete;
    TDC& operator=(const TDC&) = delete;

    void SelectObject(const TFont& font);
    void SelectObject(const TBrush& brush);
    void SelectObject(const TPen& pen);
    void SelectStockObject(int index);
    void RestoreFont();
    void RestoreBrush();
    void RestorePen();
    void RestoreObjects();

    TColor SetTextColor(const TColor& color);
    TColor GetTextColor() const { return TextColor; }
    TColor SetBkColor(const TColor& color);
    TColor GetBkColor() const { return BkColor; }
    int SetBkMode(int mode);
    int GetBkMode() const { return BkMode; }
    unsigned SetTextAlign(unsigned flags);
    unsigned GetTextAlign() const { return TextAlign; }
    int SetTextJustification(int, int) { return 1; }

    bool GetTextMetrics(TEXTMETRIC& tm) const;
    TSize GetTextExtent(const char* text, int len = -1) const;
    bool TextOut(int x, int y, const char* text, int len = -1);
    bool TextOut(const TPoint& p, const char* text, int len = -1) { return TextOut(p.x, p.y, text, len); }
    bool ExtTextOut(int x, int y, unsigned options, const TRect* rect, const char* text, int len = -1);
    int DrawText(const char* text, int len, const TRect& rect, unsigned format);

    bool FillRect(const TRect& rect, const TBrush& brush);
    bool FrameRect(const TRect& rect, const TBrush& brush);
    bool DrawFocusRect(const TRect& rect);
    bool Rectangle(const TRect& rect);
    bool Ellipse(const TRect& rect);
    TPoint MoveTo(int x, int y);
    TPoint MoveTo(const TPoint& p) { return MoveTo(p.x, p.y); }
    TPoint GetCurrentPosition() const { return Pos; }
    bool LineTo(int x, int y);
    bool LineTo(const TPoint& p) { return LineTo(p.x, p.y); }
    bool SetPixel(int x, int y, const TColor& color);
    bool DrawBitmap(int x, int y, const TBitmap& bitmap);

    // Origin moved by the scroller's automatic origin.
    TPoint SetViewportOrg(const TPoint& origin);
    TPoint GetViewportOrg() const { return Origin; }
    // The clip box in logical coordinates.
    bool GetClipBox(TRect& rect) const;
    int GetDeviceCaps(int index) const;

    QPainter* GetPainter() const { return Painter; }

protected:
    TDC();
    // Called before every drawing call: a context may choose its surface only once it draws.
    virtual void Prepare() {}
    void Begin(QPaintDevice* device, const TRect& clip);
    void End();
    void Apply();

    QPainter* Painter = nullptr;
    bool OwnPainter = false;
    TRect Clip;
    std::unique_ptr<TFont> Font;
    TBrush Brush{TColor::White};
    TPen Pen{TColor::Black};
    TColor TextColor = TColor::Black;
    TColor BkColor = TColor::White;
    int BkMode = OPAQUE;
    unsigned TextAlign = 0;
    TPoint Pos;
    TPoint Origin;
};

// The context of a paint: given to TWindow::Paint, clipped to the invalid region.
class TPaintDC : public TDC {
public:
    TPaintDC(QPaintDevice* device, const TRect& invalid);
    ~TPaintDC() override;
};

// A context on a window's client area outside a paint. Measuring needs nothing of the window;
// the first drawing call gives the window a surface (surface.h) and draws on it, so the drawing
// shows on the window at once, as exclusive-or feedback must.
class TClientDC : public TDC {
public:
    explicit TClientDC(HWND wnd);
    ~TClientDC() override;

protected:
    void Prepare() override;

private:
    std::unique_ptr<QImage> Scratch;
    HWND Wnd;
    bool OnWindow = false;
};

// Drawing into a bitmap.
class TMemoryDC : public TDC {
public:
    explicit TMemoryDC(TBitmap& bitmap);
    ~TMemoryDC() override;
};

namespace kazwin {
// Maps a Windows face name to an installed one ("Times New Roman" to a serif face, and so on).
const char* MapFaceName(const char* face);
} // namespace kazwin
