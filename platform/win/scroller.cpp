// The window scroller: positions, ranges, page sizes, scroll bars and pixel scrolling.
#include "platform/win/scroller.h"
#include "platform/win/dc.h"
#include "platform/win/window.h"
#include <algorithm>
#include <cstdlib>

namespace {
// Turns scroll-bar codes and direct calls into a position in units, held in XPos and YPos. HScroll
// and VScroll work out a target and hand it to ScrollTo, which limits it to the range, moves or
// invalidates the pixels, stores it, sets the bars and repaints. Around a paint, BeginView shifts
// the origin by the position in pixels. Ranges above this limit are scaled down for the bars, and
// thumb positions are scaled back.
constexpr long kBarMax = 32767;
}

TScroller::TScroller(TWindow* window, int xUnit, int yUnit, long xRange, long yRange)
    : Window(window), XRange(xRange), YRange(yRange), XUnit(xUnit), YUnit(yUnit) {
    // The style is read only here; SetWindow does not refresh these two flags.
    if (Window) {
        HasHSBar = (Window->Attr.Style & WS_HSCROLL) != 0;
        HasVSBar = (Window->Attr.Style & WS_VSCROLL) != 0;
    }
}

TScroller::~TScroller() {
    // Another scroller may have taken this one's place in the window, and its pointer must stay.
    if (Window && Window->Scroller == this) Window->Scroller = nullptr;
}

void TScroller::SetUnits(int xUnit, int yUnit) {
    XUnit = xUnit;
    YUnit = yUnit;
    SetPageSize();
}

void TScroller::SetPageSize() {
    if (!Window || !Window->IsWindow()) return;
    TRect c = Window->GetClientRect();
    int w = c.Width(), h = c.Height();
    // A page is one unit less than what fits, so a line stays in view: 100 pixels with unit 8 give
    // 101 / 8 - 1 = 11. A zero size or unit leaves the old page.
    if (w && XUnit > 0) XPage = std::max(1, (w + 1) / XUnit - 1);
    if (h && YUnit > 0) YPage = std::max(1, (h + 1) / YUnit - 1);
}

// With a range of 100000, position 50000 becomes 16383 on the bar, and XRangeValue turns that back
// into 49998, so large ranges lose precision. The product is formed in long long because it can
// exceed 32 bits.
int TScroller::XScrollValue(long rangeUnit) const {
    if (XRange <= kBarMax) return int(rangeUnit);
    return int((long long)rangeUnit * kBarMax / XRange);
}
int TScroller::YScrollValue(long rangeUnit) const {
    if (YRange <= kBarMax) return int(rangeUnit);
    return int((long long)rangeUnit * kBarMax / YRange);
}
long TScroller::XRangeValue(int scrollUnit) const {
    if (XRange <= kBarMax) return scrollUnit;
    return long((long long)scrollUnit * XRange / kBarMax);
}
long TScroller::YRangeValue(int scrollUnit) const {
    if (YRange <= kBarMax) return scrollUnit;
    return long((long long)scrollUnit * YRange / kBarMax);
}

void TScroller::SetSBarRange() {
    if (!Window || !Window->IsWindow()) return;
    if (HasHSBar) Window->SetScrollRange(SB_HORZ, 0, std::max(0, XScrollValue(XRange)));
    if (HasVSBar) Window->SetScrollRange(SB_VERT, 0, std::max(0, YScrollValue(YRange)));
}

void TScroller::SetRange(long xRange, long yRange) {
    XRange = xRange < 0 ? 0 : xRange;
    YRange = yRange < 0 ? 0 : yRange;
    SetSBarRange();
    // Brings a position beyond a shrunken range back inside it: 80 becomes 50 when the range drops
    // to 50.
    ScrollTo(XPos, YPos);
}

void TScroller::ScrollTo(long x, long y) {
    x = std::clamp(x, 0L, XRange);
    y = std::clamp(y, 0L, YRange);
    if (x == XPos && y == YPos) return;
    long dx = x - XPos, dy = y - YPos;
    if (Window && Window->IsWindow()) {
        TRect c = Window->GetClientRect();
        // Moving pixels pays only while some of the old picture stays in view; a jump of a full
        // client width or height repaints everything.
        if (AutoOrg && std::labs(dx) * XUnit < c.Width() && std::labs(dy) * YUnit < c.Height())
            Window->ScrollWindow(int(-dx * XUnit), int(-dy * YUnit));
        else
            Window->Invalidate(true);
    }
    // The position must be stored before UpdateWindow, since BeginView takes the origin from it.
    XPos = x;
    YPos = y;
    if (Window && Window->IsWindow()) {
        if (HasHSBar) Window->SetScrollPos(SB_HORZ, XScrollValue(XPos));
        if (HasVSBar) Window->SetScrollPos(SB_VERT, YScrollValue(YPos));
        Window->UpdateWindow();
    }
}

static void Scroll(TScroller& s, bool vert, UINT code, int thumb) {
    long line = vert ? s.YLine : s.XLine, page = vert ? s.YPage : s.XPage;
    long pos = vert ? s.YPos : s.XPos, range = vert ? s.YRange : s.XRange;
    long to = pos;
    switch (code) {
    case SB_LINEDOWN:
        to = pos + line;
        break;
    case SB_LINEUP:
        to = pos - line;
        break;
    case SB_PAGEDOWN:
        to = pos + page;
        break;
    case SB_PAGEUP:
        to = pos - page;
        break;
    case SB_TOP:
        to = 0;
        break;
    case SB_BOTTOM:
        to = range;
        break;
    case SB_THUMBPOSITION:
        to = vert ? s.YRangeValue(thumb) : s.XRangeValue(thumb);
        break;
    case SB_THUMBTRACK:
        if (!s.TrackMode) return;
        to = vert ? s.YRangeValue(thumb) : s.XRangeValue(thumb);
        break;
    default:
        return;
    }
    // The target may lie outside the range here, as after a page step near the end; ScrollTo
    // limits it.
    if (vert)
        s.ScrollTo(s.XPos, to);
    else
        s.ScrollTo(to, s.YPos);
}

void TScroller::HScroll(UINT code, int thumbPos) {
    Scroll(*this, false, code, thumbPos);
}
void TScroller::VScroll(UINT code, int thumbPos) {
    Scroll(*this, true, code, thumbPos);
}

// With XPos 5 and XUnit 8 the origin moves to -40, and a rect from 0 to 100 becomes 40 to 140, in
// coordinates of the contents.
void TScroller::BeginView(TDC& dc, TRect& rect) {
    long ox = XPos * XUnit, oy = YPos * YUnit;
    dc.SetViewportOrg(TPoint(int(-ox), int(-oy)));
    rect.Offset(int(ox), int(oy));
}

void TScroller::EndView() {}

// Takes pixels of the contents, not units; a rectangle that only touches the edge is not visible.
bool TScroller::IsVisibleRect(long x, long y, int xExt, int yExt) const {
    if (!Window) return false;
    TRect c = Window->GetClientRect();
    long l = XPos * XUnit, t = YPos * YUnit;
    return x + xExt > l && x < l + c.Width() && y + yExt > t && y < t + c.Height();
}
