// Device contexts, fonts, brushes, pens, bitmaps and system colours over QPainter.
#include "platform/win/dc.h"
#include "platform/win/ansi.h"
#include "platform/win/module.h"
#include "platform/win/surface.h"
#include "platform/win/window.h"
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cmath>

// Draws and measures text, shapes and bitmaps through QPainter behind Windows-style device
// contexts. A TDC keeps its own copies of the selected font, brush and pen, and Apply hands them
// to the painter; text colours, background mode and alignment are read only when text is drawn.
// Drawing methods call Prepare first, which lets TClientDC move from a scratch image to the
// window's surface, while measuring does not. Begin must come before drawing, and End before the
// device is destroyed. The system colours are one table shared by the whole program.
const TColor TColor::Black(0, 0, 0), TColor::White(255, 255, 255), TColor::LtGray(192, 192, 192),
    TColor::Gray(128, 128, 128), TColor::LtRed(255, 0, 0), TColor::LtGreen(0, 255, 0),
    TColor::LtBlue(0, 0, 255), TColor::LtYellow(255, 255, 0), TColor::None(0xFF000000u),
    TColor::Transparent(0xFE000000u);

namespace {
QColor Q(const TColor& c) {
    return QColor(c.Red(), c.Green(), c.Blue());
}

// The classic colour scheme, so that drawings look the same on every machine.
COLORREF gSysColors[COLOR_MAX] = {
    RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128), RGB(255, 255, 255),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(0, 0, 0),       RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
    RGB(255, 255, 255)};

// Finds the pixel size whose line height comes close to the wanted cell height, by measuring the
// font at size cell and scaling down. For cell 16 and a measured height of 19, 16 * 16 / 19 =
// 13.47 gives 13. The result is at least 1, as Qt needs a positive size.
int CellToPixels(const QFont& base, int cell) {
    QFont f(base);
    f.setPixelSize(cell);
    QFontMetrics fm(f);
    int px = int(std::lround(double(cell) * cell / (fm.height() > 0 ? fm.height() : cell)));
    return px > 0 ? px : 1;
}
} // namespace

namespace kazwin {
// The match ignores case and works on parts of the name. "MS Sans Serif" contains both "serif" and
// "sans", so it skips the serif branch and ends as DejaVu Sans. The results are literals, so the
// caller frees nothing.
const char* MapFaceName(const char* face) {
    if (!face || !*face) return "DejaVu Sans";
    QString f = QString::fromLatin1(face).toLower();
    if (f.contains("times") || f.contains("roman") || (f.contains("serif") && !f.contains("sans")))
        return "DejaVu Serif";
    if (f.contains("courier") || f.contains("fixed") || f.contains("mono") || f.contains("terminal"))
        return "DejaVu Sans Mono";
    return "DejaVu Sans";
}
} // namespace kazwin

namespace {
// Widths add up as they do on Windows: each character advances by a whole number of pixels.
int TextWidth(const QFontMetrics& fm, const QString& s) {
    int w = 0;
    for (QChar c : s)
        w += fm.horizontalAdvance(c);
    return w;
}
} // namespace

COLORREF GetSysColor(int index) {
    return index >= 0 && index < COLOR_MAX ? gSysColors[index] : 0;
}

// Indexes outside the table are skipped without failing the call. A count of 0 accepts null arrays
// and still broadcasts.
bool SetSysColors(int count, const int* elements, const COLORREF* values) {
    if (count < 0 || (count && (!elements || !values))) return false;
    for (int i = 0; i < count; ++i)
        if (elements[i] >= 0 && elements[i] < COLOR_MAX) gSysColors[elements[i]] = values[i];
    // Sent after the whole table is updated, so that a window calling GetSysColor in response sees
    // the complete new scheme.
    TWindow::BroadcastSysColorChange();
    return true;
}

// Face keeps the name that was asked for, so GetFaceName returns it and not the DejaVu family
// actually used; a null name becomes an empty string.
TFont::TFont(const char* face, int height, int width, int escapement, int orientation, int weight,
             unsigned char pitchAndFamily, bool italic, bool underline, bool strikeout)
    : Font(new QFont), Face(face ? face : "") {
    const char* mapped = kazwin::MapFaceName(face);
    // The low two bits hold the pitch and the high four the family. Either one can force the
    // monospaced face, whatever the name mapped to.
    if ((pitchAndFamily & 3) == FIXED_PITCH || (pitchAndFamily & 0xF0) == FF_MODERN)
        mapped = "DejaVu Sans Mono";
    // The family must be set before the size, because CellToPixels measures with it.
    Font->setFamily(mapped);
    Font->setStyleHint(QFont::AnyStyle, QFont::PreferAntialias);
    // A height of -13 means 13 pixels as it stands, while 16 is a cell height and goes through
    // CellToPixels.
    if (height < 0)
        Font->setPixelSize(-height);
    else if (height > 0)
        Font->setPixelSize(CellToPixels(*Font, height));
    else
        Font->setPixelSize(12);
    Font->setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
    Font->setItalic(italic);
    Font->setUnderline(underline);
    Font->setStrikeOut(strikeout);
}

// The default case also takes ANSI_VAR_FONT, DEFAULT_GUI_FONT and unknown numbers, which
// SelectStockObject passes on.
TFont::TFont(int stockFont) : Font(new QFont) {
    switch (stockFont) {
    case ANSI_FIXED_FONT:
        Face = "Courier";
        Font->setFamily("DejaVu Sans Mono");
        Font->setPixelSize(12);
        break;
    case SYSTEM_FONT:
        Face = "System";
        Font->setFamily("DejaVu Sans");
        Font->setPixelSize(13);
        Font->setWeight(QFont::Bold);
        break;
    default:
        Face = "MS Sans Serif";
        Font->setFamily("DejaVu Sans");
        Font->setPixelSize(12);
        break;
    }
}

TFont::TFont(const TFont& other) : Font(new QFont(*other.Font)), Face(other.Face) {}
// Assigns into the existing QFont, so a reference taken from GetQFont stays valid and shows the
// new font.
TFont& TFont::operator=(const TFont& other) {
    *Font = *other.Font;
    Face = other.Face;
    return *this;
}
// Defined here because the header only forward-declares QFont, and unique_ptr needs the complete
// type to delete it.
TFont::~TFont() = default;
int TFont::GetHeight() const {
    return QFontMetrics(*Font).height();
}

// Adding 36, half of 72, rounds to the nearest pixel: 8 points give (768 + 36) / 72 = 11, where
// plain division would give 10. The minus sign makes it a character height, not a cell height.
TGadgetWindowFont::TGadgetWindowFont(int pointSize, bool bold, bool italic)
    : TFont("MS Sans Serif", -(pointSize * 96 + 36) / 72, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, DEFAULT_PITCH,
            italic) {}

// NULL_BRUSH and unknown numbers give a null brush, with which shapes are left unfilled and
// FillRect paints nothing.
TBrush::TBrush(int stockBrush) {
    switch (stockBrush) {
    case WHITE_BRUSH:
        Color = TColor::White;
        break;
    case LTGRAY_BRUSH:
        Color = TColor::LtGray;
        break;
    case GRAY_BRUSH:
        Color = TColor::Gray;
        break;
    case BLACK_BRUSH:
        Color = TColor::Black;
        break;
    default:
        Null = true;
        break;
    }
}

TPen::TPen(int stockPen) {
    Color = stockPen == WHITE_PEN ? TColor::White : TColor::Black;
    if (stockPen == NULL_PEN) Style = PS_NULL;
}

// If the module has no such bitmap the image stays null: IsOK is then false and DrawBitmap refuses
// it.
TBitmap::TBitmap(const TModule& module, TResId id) : Image(new QImage) {
    if (const char* const* xpm = module.FindBitmap(id)) *Image = QImage(xpm);
}
// A new QImage has uninitialised pixels, so the fill is needed.
TBitmap::TBitmap(int width, int height, const TColor& fill)
    : Image(new QImage(width, height, QImage::Format_RGB32)) {
    Image->fill(Q(fill));
}
TBitmap::TBitmap(const char* const* xpm) : Image(new QImage(xpm)) {}
// QImage shares its pixels until one side is written to, so drawing into the copy leaves the
// original unchanged.
TBitmap::TBitmap(const TBitmap& other) : Image(new QImage(*other.Image)) {}
TBitmap::~TBitmap() = default;
bool TBitmap::IsOK() const {
    return !Image->isNull();
}
int TBitmap::Width() const {
    return Image->width();
}
int TBitmap::Height() const {
    return Image->height();
}

TDC::TDC() : Font(new TFont(SYSTEM_FONT)) {}
TDC::~TDC() {
    End();
}

// Any earlier painter must be ended first, since the pointer is simply replaced. The clip is only
// stored for GetClipBox, not set on the painter. Apply brings over whatever was selected before.
void TDC::Begin(QPaintDevice* device, const TRect& clip) {
    Painter = new QPainter(device);
    OwnPainter = true;
    Clip = clip;
    Apply();
}

// May be called repeatedly: derived destructors call it while their device still exists, and the
// base destructor's call then finds nothing to do.
void TDC::End() {
    if (OwnPainter && Painter) {
        Painter->end();
        delete Painter;
    }
    Painter = nullptr;
    OwnPainter = false;
}

// Without a painter the selections just wait in the members until Begin calls this again.
void TDC::Apply() {
    if (!Painter) return;
    Painter->setFont(Font->GetQFont());
    if (Pen.GetStyle() == PS_NULL)
        Painter->setPen(Qt::NoPen);
    else {
        QPen p(Q(Pen.GetColor()));
        // Width 0 is Qt's cosmetic pen, one pixel wide under any transformation; widths of 2 and
        // more are passed on.
        p.setWidth(Pen.GetWidth() > 1 ? Pen.GetWidth() : 0);
        if (Pen.GetStyle() == PS_DASH)
            p.setStyle(Qt::DashLine);
        else if (Pen.GetStyle() == PS_DOT)
            p.setStyle(Qt::DotLine);
        Painter->setPen(p);
    }
    if (Brush.IsNull())
        Painter->setBrush(Qt::NoBrush);
    else
        Painter->setBrush(Q(Brush.GetColor()));
}

// The font is copied, so the caller's object may be destroyed at once.
void TDC::SelectObject(const TFont& font) {
    *Font = font;
    Apply();
}
void TDC::SelectObject(const TBrush& brush) {
    Brush = brush;
    Apply();
}
void TDC::SelectObject(const TPen& pen) {
    Pen = pen;
    Apply();
}
// Brushes are 0 to 5 and pens 6 to 8; any other number is taken as a font.
void TDC::SelectStockObject(int index) {
    if (index >= WHITE_BRUSH && index <= NULL_BRUSH)
        SelectObject(TBrush(index));
    else if (index >= WHITE_PEN && index <= NULL_PEN)
        SelectObject(TPen(index));
    else
        SelectObject(TFont(index));
}
// The Restore methods return to the defaults of a new context, not to the object selected before.
void TDC::RestoreFont() {
    *Font = TFont(SYSTEM_FONT);
    Apply();
}
void TDC::RestoreBrush() {
    Brush = TBrush(TColor::White);
    Apply();
}
void TDC::RestorePen() {
    Pen = TPen(TColor::Black);
    Apply();
}
void TDC::RestoreObjects() {
    RestoreFont();
    RestoreBrush();
    RestorePen();
}

// No Apply is needed, as the text methods read the colour each time. The old value is returned so
// that the caller can put it back.
TColor TDC::SetTextColor(const TColor& color) {
    TColor old = TextColor;
    TextColor = color;
    return old;
}
TColor TDC::SetBkColor(const TColor& color) {
    TColor old = BkColor;
    BkColor = color;
    return old;
}
int TDC::SetBkMode(int mode) {
    int old = BkMode;
    BkMode = mode;
    return old;
}
unsigned TDC::SetTextAlign(unsigned flags) {
    unsigned old = TextAlign;
    TextAlign = flags;
    return old;
}

bool TDC::GetTextMetrics(TEXTMETRIC& tm) const {
    QFontMetrics fm =
        Painter ? QFontMetrics(Font->GetQFont(), Painter->device()) : QFontMetrics(Font->GetQFont());
    tm.tmAscent = fm.ascent();
    tm.tmDescent = fm.descent();
    tm.tmHeight = fm.ascent() + fm.descent();
    int px = Font->GetQFont().pixelSize();
    // The part of the height beyond the character size: a height of 15 at 12 pixels gives 3.
    tm.tmInternalLeading = px > 0 && tm.tmHeight > px ? tm.tmHeight - px : 0;
    tm.tmExternalLeading = fm.leading() > 0 ? fm.leading() : 0;
    tm.tmAveCharWidth = fm.averageCharWidth();
    tm.tmMaxCharWidth = fm.maxWidth();
    tm.tmWeight = Font->GetQFont().bold() ? FW_BOLD : FW_NORMAL;
    return true;
}

// Adds up widths just as ExtTextOut does, so the measured width equals the background box and the
// step of the current position.
TSize TDC::GetTextExtent(const char* text, int len) const {
    QFontMetrics fm =
        Painter ? QFontMetrics(Font->GetQFont(), Painter->device()) : QFontMetrics(Font->GetQFont());
    return TSize(TextWidth(fm, kazwin::ToQt(text, len)), fm.ascent() + fm.descent());
}

bool TDC::TextOut(int x, int y, const char* text, int len) {
    return ExtTextOut(x, y, 0, nullptr, text, len);
}

bool TDC::ExtTextOut(int x, int y, unsigned options, const TRect* rect, const char* text, int len) {
    Prepare();
    if (!Painter) return false;
    QString s = kazwin::ToQt(text, len);
    QFontMetrics fm(Font->GetQFont(), Painter->device());
    int w = TextWidth(fm, s);
    // In this mode the current position replaces the x and y that were passed.
    if (TextAlign & TA_UPDATECP) {
        x = Pos.x;
        y = Pos.y;
    }
    int left = x;
    // TA_CENTER (6) includes the bit of TA_RIGHT (2), so the whole field is compared instead of
    // testing single bits.
    unsigned h = TextAlign & 6;
    if (h == TA_CENTER)
        left = x - w / 2;
    else if (h == TA_RIGHT)
        left = x - w;
    unsigned v = TextAlign & 24;
    // Qt draws from the baseline. With y 100, ascent 12 and descent 3, top alignment gives 112,
    // bottom 97 and baseline 100.
    int base = v == TA_BASELINE ? y : v == TA_BOTTOM ? y - fm.descent() : y + fm.ascent();
    Painter->save();
    if (rect && (options & ETO_CLIPPED))
        Painter->setClipRect(QRect(rect->left, rect->top, rect->Width(), rect->Height()), Qt::IntersectClip);
    // The opaque rectangle is filled even for empty text or in TRANSPARENT mode, and it takes the
    // place of the box behind the text.
    if (rect && (options & ETO_OPAQUE))
        Painter->fillRect(QRect(rect->left, rect->top, rect->Width(), rect->Height()), Q(BkColor));
    else if (BkMode == OPAQUE && w > 0)
        Painter->fillRect(QRect(left, base - fm.ascent(), w, fm.ascent() + fm.descent()), Q(BkColor));
    Painter->setPen(Q(TextColor));
    Painter->drawText(QPoint(left, base), s);
    Painter->restore();
    // From x 50 with width 20, right-aligned text moves the position to 30 and left-aligned text
    // to 70; centred text leaves it alone.
    if (TextAlign & TA_UPDATECP) {
        if (h == TA_RIGHT)
            Pos.x = x - w;
        else if (h != TA_CENTER)
            Pos.x = x + w;
    }
    return true;
}

int TDC::DrawText(const char* text, int len, const TRect& rect, unsigned format) {
    Prepare();
    if (!Painter) return 0;
    // Centre wins if DT_RIGHT is set too, and DT_VCENTER wins over DT_BOTTOM. Left and top are
    // zero flags, so they are the fallbacks.
    int flags = (format & DT_CENTER)  ? Qt::AlignHCenter
                : (format & DT_RIGHT) ? Qt::AlignRight
                                      : Qt::AlignLeft;
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    if (!(format & DT_SINGLELINE)) flags |= Qt::TextWordWrap;
    QString s = kazwin::ToQt(text, len);
    // Unless DT_NOPREFIX is given, "&File" is drawn as "File" with the F underlined.
    if (!(format & DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
    QRect r(rect.left, rect.top, rect.Width(), rect.Height());
    Painter->save();
    // Fills only the box the text will take up, not the whole rectangle.
    if (BkMode == OPAQUE) Painter->fillRect(Painter->boundingRect(r, flags, s), Q(BkColor));
    Painter->setPen(Q(TextColor));
    QRect out;
    Painter->drawText(r, flags, s, &out);
    Painter->restore();
    return out.height();
}

bool TDC::FillRect(const TRect& rect, const TBrush& brush) {
    Prepare();
    // A null brush counts as success with nothing painted; only a lack of painter fails.
    if (!Painter || brush.IsNull()) return Painter != nullptr;
    Painter->fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), Q(brush.GetColor()));
    return true;
}

bool TDC::FrameRect(const TRect& rect, const TBrush& brush) {
    Prepare();
    if (!Painter || rect.IsEmpty()) return false;
    Painter->save();
    Painter->setPen(QPen(Q(brush.GetColor()), 0));
    Painter->setBrush(Qt::NoBrush);
    // A one-pixel outline in Qt reaches one pixel past the given width and height. Taking 1 off
    // keeps a 10 by 10 rectangle on pixels 0 to 9, inside the exclusive right and bottom edges.
    Painter->drawRect(QRect(rect.left, rect.top, rect.Width() - 1, rect.Height() - 1));
    Painter->restore();
    return true;
}

bool TDC::DrawFocusRect(const TRect& rect) {
    Prepare();
    if (!Painter || rect.IsEmpty()) return false;
    Painter->save();
    // Exclusive-or with white inverts the pixels, so drawing the same rectangle again removes it.
    Painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    QPen p(Qt::white, 0, Qt::DotLine);
    Painter->setPen(p);
    Painter->setBrush(Qt::NoBrush);
    Painter->drawRect(QRect(rect.left, rect.top, rect.Width() - 1, rect.Height() - 1));
    Painter->restore();
    return true;
}

bool TDC::Rectangle(const TRect& rect) {
    Prepare();
    if (!Painter) return false;
    Painter->drawRect(QRect(rect.left, rect.top, rect.Width() - 1, rect.Height() - 1));
    return true;
}

bool TDC::Ellipse(const TRect& rect) {
    Prepare();
    if (!Painter) return false;
    Painter->drawEllipse(QRect(rect.left, rect.top, rect.Width() - 1, rect.Height() - 1));
    return true;
}

TPoint TDC::MoveTo(int x, int y) {
    TPoint old = Pos;
    Pos = TPoint(x, y);
    return old;
}

bool TDC::LineTo(int x, int y) {
    Prepare();
    if (!Painter) return false;
    // A null pen draws nothing, but the current position still moves.
    if (Pen.GetStyle() != PS_NULL) Painter->drawLine(Pos.x, Pos.y, x, y);
    Pos = TPoint(x, y);
    return true;
}

bool TDC::SetPixel(int x, int y, const TColor& color) {
    Prepare();
    if (!Painter) return false;
    // A one-pixel fill does not depend on the selected pen.
    Painter->fillRect(x, y, 1, 1, Q(color));
    return true;
}

bool TDC::DrawBitmap(int x, int y, const TBitmap& bitmap) {
    Prepare();
    if (!Painter || !bitmap.IsOK()) return false;
    Painter->drawImage(QPoint(x, y), bitmap.GetImage());
    return true;
}

TPoint TDC::SetViewportOrg(const TPoint& origin) {
    TPoint old = Origin;
    // The painter's translation accumulates, so only the difference is applied: going from origin
    // 10 to 25 translates by 15.
    if (Painter) Painter->translate(origin.x - Origin.x, origin.y - Origin.y);
    Origin = origin;
    return old;
}

bool TDC::GetClipBox(TRect& rect) const {
    if (!Painter) return false;
    QRectF r = Painter->hasClipping() ? Painter->clipBoundingRect()
                                      : QRectF(0, 0, Painter->device()->width(), Painter->device()->height());
    // The stored clip is in device coordinates. Subtracting the origin makes it logical: a clip of
    // 0 to 100 with origin -30 becomes 30 to 130.
    if (!Clip.IsEmpty() && !Painter->hasClipping())
        r = QRectF(Clip.left, Clip.top, Clip.Width(), Clip.Height()).translated(-Origin.x, -Origin.y);
    QRect i = r.toAlignedRect();
    // QRect's own right and bottom are the last pixels inside, so the exclusive edges are computed
    // from width and height.
    rect = TRect(i.left(), i.top(), i.left() + i.width(), i.top() + i.height());
    return true;
}

int TDC::GetDeviceCaps(int) const {
    return 96;
}

TPaintDC::TPaintDC(QPaintDevice* device, const TRect& invalid) {
    Begin(device, invalid);
}
TPaintDC::~TPaintDC() {
    End();
}

// The small scratch image gives the painter a device for measuring until something is drawn.
TClientDC::TClientDC(HWND wnd) : Scratch(new QImage(8, 8, QImage::Format_RGB32)), Wnd(wnd) {
    Begin(Scratch.get(), TRect(0, 0, 8, 8));
}

void TClientDC::Prepare() {
    if (OnWindow) return;
    TWindow* w = TWindow::FromHandle(Wnd);
    QImage* surface = w ? kazwin::EnsureSurface(w) : nullptr;
    // Without a window or surface the context stays on the scratch image, and the next drawing
    // call tries again.
    if (!surface) return;
    TPoint origin = Origin;
    End();
    // The new painter starts untranslated, so Origin must be zero before SetViewportOrg works out
    // the difference; otherwise the saved origin would not be applied.
    Origin = TPoint();
    Begin(surface, w->GetClientRect());
    if (!(origin == TPoint())) SetViewportOrg(origin);
    OnWindow = true;
}

TClientDC::~TClientDC() {
    // The painter must let go of its image before the surface is reported as drawn and before
    // Scratch is destroyed.
    End();
    // The window is looked up again by handle, as it may have gone since the drawing. A context
    // used only for measuring reports nothing.
    if (OnWindow)
        if (TWindow* w = TWindow::FromHandle(Wnd)) kazwin::SurfaceDrawn(w);
}

// Draws straight into the bitmap's own image, so the bitmap must outlive this context.
TMemoryDC::TMemoryDC(TBitmap& bitmap) {
    Begin(&bitmap.GetImage(), TRect(0, 0, bitmap.Width(), bitmap.Height()));
}
TMemoryDC::~TMemoryDC() {
    End();
}
