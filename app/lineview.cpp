// The line view, its owner and source, the formatted-line array and the view's scroller.
//
// Geometry: document positions are pixels from the top of the document (64-bit). The scroller's
// vertical position times its unit (one text line) is the format top, the document position at the
// top of the view. Only the lines around the visible band are measured and kept, sorted by line, in
// the formatted-line array; the scroll range is estimated from their average height, so the cost
// of a paint is that of the visible lines, whatever the size of the source.
//
// Keeping positions consistent: a source may lose lines at its front (the log ring). The view then
// shifts the kept lines and its scroll position by the same number of units, so the picture stays
// where it is and line n keeps the top (n - first line) x line height that the range assumes.
#include "app/lineview.h"

#include "app/colors.h"
#include "app/frame.h"
#include "app/layout.h"
#include "platform/clock.h"
#include "platform/win/dc.h"
#include "platform/win/menu.h"
#include "util/langtrans.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Posted to a view whose paint found the current line gone: it is clamped after the paint.
constexpr UINT WM_CHECKCURRENTLINE = WM_USER + 0x1D0;
// Posted once for a burst of added lines: the view follows them to the end in one scroll.
constexpr UINT WM_FOLLOWBOTTOM = WM_USER + 0x1D1;

int ToWindowY(int64_t y) {
    return int(std::clamp<int64_t>(y, INT_MIN / 2, INT_MAX / 2));
}

// Menu texts in the current language, as the frame's menus are.
void TranslateMenuTexts(HMENU menu) {
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) TranslateMenuTexts(sub);
        char text[200];
        char out[200];
        if (GetMenuString(menu, unsigned(i), text, sizeof text, MF_BYPOSITION) <= 0) continue;
        if (!TLanguageTranslation::Translate(text, out, sizeof out)) continue;
        unsigned state = GetMenuState(menu, unsigned(i), MF_BYPOSITION);
        HMENU popup = GetSubMenu(menu, i);
        unsigned flags = MF_BYPOSITION | (state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)) |
                         (popup ? unsigned(MF_POPUP) : 0u);
        uintptr_t id = popup ? reinterpret_cast<uintptr_t>(popup) : GetMenuItemID(menu, i);
        ModifyMenu(menu, unsigned(i), flags, id, out);
    }
}
} // namespace

// ---- source and lock ----

TSmartViewData::TSmartViewData(TSmartViewOwner& owner, int wordWrap)
    : owner(owner), wordWrap(wordWrap != 0) {}

void TSmartViewData::SetWordWrap(int on) {
    wordWrap = on != 0;
    owner.InvalidateView();
}

TSmartViewDataLock::TSmartViewDataLock(TSmartViewData& data, unsigned long) : data(data) {
    depth = ++data.lockDepth;
}

TSmartViewDataLock::~TSmartViewDataLock() {
    --data.lockDepth;
}

// ---- owner ----

namespace {
// The frame's layout file, section "cell", under the child window's id.
class TFrameCellStore : public TCellStore {
public:
    explicit TFrameCellStore(TZazChildWindowOwner& owner) : owner(owner) {}
    void GetCells(TSmartViewOwner&, TStringCat& value) override {
        if (TWinOrder* order = owner.GetFrame().GetWinOrder()) order->GetCells(owner, value);
    }
    void PutCells(TSmartViewOwner&, const TStringCat& value) override {
        if (TWinOrder* order = owner.GetFrame().GetWinOrder()) order->PutCells(owner, value);
    }

private:
    TZazChildWindowOwner& owner;
};
} // namespace

TSmartViewOwner::TSmartViewOwner(TZazChildWindowOwner& childOwner)
    : childOwner(&childOwner), frameStore(std::make_unique<TFrameCellStore>(childOwner)) {
    cellStore = frameStore.get();
}

TSmartViewOwner::~TSmartViewOwner() {
    *anchor = nullptr;
}

TSmartViewOwner::TSmartViewOwner() = default;

int TSmartViewOwner::EvKeyDown(unsigned, unsigned, unsigned) {
    return 0;
}

void TSmartViewOwner::NoteKillFocus() {
    if (childOwner) childOwner->GetFrame().NoteChildKillFocus(childOwner);
}

bool TSmartViewOwner::IsViewOpened() const {
    return view && view->GetHandle() && view->IsWindow();
}

int TSmartViewOwner::InvalidateView() {
    if (!IsViewOpened()) return 0;
    view->InvalidateView();
    return 1;
}

int TSmartViewOwner::RefreshView() {
    if (!IsViewOpened()) return 0;
    view->RefreshView();
    return 1;
}

int TSmartViewOwner::InvalidateViewLine(long n) {
    if (!IsViewOpened()) return 0;
    view->InvalidateLine(n);
    return 1;
}

int TSmartViewOwner::SetCurrentLine(long n) {
    if (!IsViewOpened()) return 0;
    view->SetCurrentLine(n);
    return 1;
}

int TSmartViewOwner::CheckBottomLines() {
    if (!IsViewOpened()) return 0;
    view->CheckBottomLines();
    return 1;
}

int TSmartViewOwner::ScrollToBottom() {
    if (!IsViewOpened()) return 0;
    view->ScrollToBottom();
    return 1;
}

void TSmartViewOwner::NoteUserScroll() {
    // The tick clock, not the wall clock: setting the clock back must not stop the view following.
    lastUserScroll = GetTickCount();
    if (!lastUserScroll) lastUserScroll = 1;
}

bool TSmartViewOwner::IsFollowPaused() const {
    return lastUserScroll && GetTickCount() - lastUserScroll <= FollowPauseMs;
}

void TSmartViewOwner::LinesAddedScroll() {
    if (IsFollowPaused())
        CheckBottomLines();
    else if (IsViewOpened())
        view->FollowBottomSoon();
}

// ---- formatted-line array ----

TLinPositionArray::TLinPositionArray() = default;

TLinPositionArray::~TLinPositionArray() {
    free(items);
}

void TLinPositionArray::Check(int number, bool ok, const char* text) {
    if (ok) return;
    char message[100];
    snprintf(message, sizeof message, "line %d: %s", number, text);
    MessageBox(nullptr, message, "SMARTV2", MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

void TLinPositionArray::Grow(int nItems) {
    Check(113, nItems >= 0, "nItems >= 0");
    if (nItems <= capacity) return;
    int step = std::max(nItems - capacity, growthStep);
    Check(123, INT_MAX - capacity > step, "INT_MAX - MaxItems > step");
    Check(127, capacity == 0 || (INT_MAX - 100) / capacity > itemSize,
          "(INT_MAX - 100) / MaxItems > ItemSize");
    void* grown = realloc(items, size_t(capacity + step) * sizeof(TSmartLinePosition));
    if (!grown) return;
    items = static_cast<TSmartLinePosition*>(grown);
    capacity += step;
}

void TLinPositionArray::Add(const TSmartLinePosition& position) {
    Grow(count + 1);
    if (count >= capacity) return;
    items[count++] = position;
}

int TLinPositionArray::Find(long line) const {
    for (int i = 0; i < count; ++i)
        if (items[i].line == line) return i;
    return NotFound;
}

void TLinPositionArray::Remove(int item, int n) {
    Check(95, item >= 0, "item >= 0");
    Check(96, item <= count, "item <= NItems");
    Check(99, n >= 0, "n >= 0");
    if (item < 0 || item > count || n < 0) return;
    Check(102, n <= count - item, "n <= NItems - item");
    n = std::min(n, count - item);
    if (n == 0) return; // also an array that never grew: no items to move
    memmove(items + item, items + item + n, size_t(count - item - n) * sizeof(TSmartLinePosition));
    count -= n;
}

void TLinPositionArray::Sort() {
    // Nearly always sorted already (lines are added at the ends): an insertion sort is cheapest.
    for (int i = 1; i < count; ++i) {
        TSmartLinePosition p = items[i];
        int j = i;
        for (; j > 0 && items[j - 1].line > p.line; --j)
            items[j] = items[j - 1];
        items[j] = p;
    }
}

// ---- scroller ----

TSmartScroller::TSmartScroller(TSmartView& view) : TScroller(&view, 10, 10, 0, 0), view(view) {
    AutoOrg = false;
}

void TSmartScroller::SetPageSize() {
    if (!view.IsWindow()) return;
    view.SetFormatRect();
    const TRect& f = view.GetFormatRect();
    int w = f.Width(), h = f.Height();
    if (w && XUnit > 0) XPage = std::max(1, (w + 1) / XUnit - 1);
    if (h && YUnit > 0) YPage = std::max(1, (h + 1) / YUnit - 1);
    pageLines = int(YLine > 0 ? YPage / YLine : YPage);
}

void TSmartScroller::SetSBarRange() {
    if (!view.IsWindow()) return;
    for (int bar : {SB_HORZ, SB_VERT}) {
        if (!(bar == SB_HORZ ? HasHSBar : HasVSBar)) continue;
        long range = bar == SB_HORZ ? XRange : YRange;
        int maxPos = int(std::clamp(range, 0L, 32767L));
        int curMin = 0, curMax = 0;
        view.GetScrollRange(bar, curMin, curMax);
        if (curMax != maxPos || curMin != 0 || maxPos == 0)
            view.TWindow::SetScrollRange(bar, 0, maxPos, true);
    }
}

void TSmartScroller::ScrollTo(long x, long y) {
    if (!view.IsWindow()) return;
    x = std::clamp(x, 0L, XRange);
    y = std::clamp(y, 0L, YRange);
    if (x == XPos && y == YPos) return;
    view.GetOwner().NoteUserScroll();
    long dx = x - XPos, dy = y - YPos;
    // A new range met in a paint: no pixels are moved under the paint, it is all painted again.
    const bool inPaint = view.IsInPaint();
    if (!AutoOrg && !inPaint && std::labs(dx) < XPage && std::labs(dy) < YPage) {
        TRect f = view.GetFormatRect();
        view.ScrollWindow(int(-dx * XUnit), int(-dy * YUnit), &f, &f);
    } else {
        view.Invalidate(true);
    }
    XPos = x;
    YPos = y;
    if (HasHSBar) view.SetScrollPos(SB_HORZ, XScrollValue(XPos));
    if (HasVSBar) view.SetScrollPos(SB_VERT, YScrollValue(YPos));
    if (!inPaint) view.UpdateWindow();
}

int TSmartScroller::KeyDown(unsigned key, unsigned repeatCount, unsigned) {
    bool lines = view.IsCurrentLineMode();
    long repeat = repeatCount ? long(repeatCount) : 1;
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    switch (key) {
    case VK_UP:
        if (lines)
            view.SetCurrentLine(view.GetCurrentLine() - 1);
        else
            ScrollBy(0, -repeat * YLine);
        return 1;
    case VK_DOWN:
        if (lines)
            view.SetCurrentLine(view.GetCurrentLine() + 1);
        else
            ScrollBy(0, repeat * YLine);
        return 1;
    case VK_PRIOR:
        if (lines)
            view.SetCurrentLine(view.GetCurrentLine() - pageLines);
        else
            ScrollBy(0, -repeat * YPage);
        return 1;
    case VK_NEXT:
        if (lines)
            view.SetCurrentLine(view.GetCurrentLine() + pageLines);
        else
            ScrollBy(0, repeat * YPage);
        return 1;
    case VK_HOME:
        if (lines)
            view.SelectTopLine();
        else
            ScrollTo(XPos, 0);
        return 1;
    case VK_END:
        if (lines)
            view.SelectBottomLine();
        else
            ScrollTo(XPos, YRange);
        view.GetOwner().ClearUserScroll();
        return 1;
    case VK_LEFT:
        ScrollBy(ctrl ? -XPage : -repeat * XLine, 0);
        return 1;
    case VK_RIGHT:
        ScrollBy(ctrl ? XPage : repeat * XLine, 0);
        return 1;
    default:
        return 0;
    }
}

// ---- view ----

struct TSmartView::TPaintState {
    TRect rect;
    int64_t bandTop = 0;
    int64_t bandBottom = 0;
    int64_t screenTop = 0; // top of the current screen line (document position)
    int lineHeight = 1;
    int baselineOffset = 0;
    int charWidth = 1;
    bool focus = false;
};

TSmartView::TSmartView(TSmartViewOwner& owner, TWindow* parent, TModule* module)
    : TWindow(parent, nullptr, module), owner(owner), data(owner.GetViewData()), ownerAnchor(owner.anchor),
      colors(GetKazorinColors()), cells(*this, owner) {
    Attr.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL;
    owner.view = this;
    lines = new TLinPositionArray;
    for (TLinesCanary& c : linesCanaries)
        c.copy = lines;
    Scroller = new TSmartScroller(*this);
    Initialize();
}

TSmartView::~TSmartView() {
    if (IsOwnerAttached() && owner.view == this) owner.view = nullptr;
    delete lines;
}

void TSmartView::Initialize() {
    SetBkgndColor(TColor::Transparent);
    margins = TRect();
    rangePending = false;
    averageLineHeight = 0;
    currentLineMode = false;
    currentLine = 0;
    popupMenu = TResId();
    popupIndex = 0;
    popupModule = nullptr;
    paintPhase = TPaintPhase::Idle;
    formatWidth = 0;
    lastLine = data.GetLastLine();
}

TLinPositionArray& TSmartView::GetLineArray() {
    bool intact = true;
    for (const TLinesCanary& c : linesCanaries)
        intact = intact && c.copy == lines && c.zero == 0;
    if (!intact) ::MessageBox(nullptr, "Too bad...", "TSmartView::GetLineArray()", MB_OK | MB_SYSTEMMODAL);
    return *lines;
}

TSmartScroller* TSmartView::GetSmartScroller() const {
    return dynamic_cast<TSmartScroller*>(Scroller);
}

bool TSmartView::HasFocus() const {
    return GetHandle() && TWindow::GetFocus() == GetHandle();
}

void TSmartView::SetupWindow() {
    TWindow::SetupWindow();
    owner.ClearUserScroll();
    cells.SetupWindow();
    SetScrollUnits();
    CheckBottomLines();
}

void TSmartView::CleanupWindow() {
    TWindow::CleanupWindow();
    if (!IsOwnerAttached()) return;
    cells.CleanupWindow();
    if (owner.view == this) owner.view = nullptr;
}

void TSmartView::SetMargins(const TRect& m) {
    margins = m;
    if (IsWindow()) SetFormatRect();
}

void TSmartView::InvalidateView() {
    if (!IsWindow()) return;
    SetScrollRange();
    Invalidate(false);
}

void TSmartView::RefreshView() {
    InvalidateView();
    CheckBottomLines();
}

void TSmartView::InvalidateLine(long n) {
    TRect r;
    if (IsWindow() && GetLineRectangle(n, r)) InvalidateRect(r, false);
}

void TSmartView::SetCurrentLine(long n) {
    if (!currentLineMode) return;
    TSmartViewDataLock lock(data);
    long last = data.GetLastLine() - 1;
    if (n > last) n = last;
    if (n < data.GetFirstLine()) n = data.GetFirstLine();
    if (!data.IsLine(n) || n == currentLine) return;
    InvalidateLine(currentLine);
    currentLine = n;
    UpdateWindow();
    ScrollIntoView(n, 1);
}

void TSmartView::SetCurrentLine(const TPoint& point) {
    TLinPositionArray& a = GetLineArray();
    if (!currentLineMode || a.GetN() == 0) return;
    long pick = a[0].line;
    if (point.y >= formatRect.top) {
        int64_t y = point.y + formatTop;
        for (int i = a.GetN() - 1; i >= 0; --i)
            if (a[i].top <= y) {
                pick = a[i].line;
                break;
            }
    }
    SetCurrentLine(pick);
}

void TSmartView::SelectTopLine() {
    SetCurrentLine(data.GetFirstLine());
}

void TSmartView::SelectBottomLine() {
    SetCurrentLine(data.GetLastLine());
}

void TSmartView::SetPopupMenu(TResId menu, int index, TModule* module) {
    popupMenu = menu;
    popupIndex = index;
    popupModule = module;
}

void TSmartView::DisplayMenu(const TPoint& point) {
    if (!popupMenu.GetInt() && !popupMenu.IsString()) return;
    TModule* module = popupModule ? popupModule : GetModule();
    if (!module) return;
    HMENU menu = module->LoadMenu(popupMenu);
    if (!menu) return;
    HMENU sub = GetSubMenu(menu, popupIndex);
    if (sub) {
        TPoint s = ClientToScreen(point);
        TranslateMenuTexts(sub);
        TrackPopupMenu(sub, TPM_LEFTALIGN, s.x + 1, s.y + 1, 0, GetHandle());
    }
    DestroyMenu(menu);
}

// ---- layout ----

void TSmartView::SetScrollUnits() {
    TSmartViewDataLock lock(data);
    if (!GetHandle()) return;
    TEXTMETRIC tm;
    {
        TClientDC dc(GetHandle());
        dc.SelectObject(colors->GetFont());
        dc.GetTextMetrics(tm);
    }
    textLineHeight = std::max(1, tm.tmHeight + tm.tmExternalLeading);
    if (Scroller) {
        Scroller->SetUnits(std::max(1, tm.tmAveCharWidth), textLineHeight);
        Scroller->YLine = 1;
        Scroller->XLine = 1;
    }
    SetScrollRange();
}

void TSmartView::SetFormatRect() {
    TSmartViewDataLock lock(data);
    clientRect = GetClientRect();
    formatRect = TRect(clientRect.left + margins.left, clientRect.top + margins.top,
                       clientRect.right - margins.right, clientRect.bottom - margins.bottom);
    if (formatRect.right < formatRect.left) formatRect.right = formatRect.left;
    if (formatRect.bottom < formatRect.top) formatRect.bottom = formatRect.top;
    int width = data.GetWordWrap() ? formatRect.Width() : 0;
    if (width != formatWidth) {
        formatWidth = width;
        FlushFormatLines();
        InvalidateView();
    }
}

void TSmartView::SetFormatTop() {
    long pos = Scroller ? Scroller->YPos : 0;
    int unit = Scroller ? std::max(1, Scroller->YUnit) : 1;
    formatTop = int64_t(pos) * unit;
    formatBottom = formatTop + formatRect.Height();
}

void TSmartView::SetScrollRange() {
    TSmartViewDataLock lock(data);
    rangePending = false;
    lastLine = data.GetLastLine();
    if (!Scroller) return;
    TLinPositionArray& a = GetLineArray();
    if (a.GetN() > 0) {
        const TSmartLinePosition& first = a[0];
        const TSmartLinePosition& last = a[a.GetN() - 1];
        int64_t span = int64_t(last.line) - first.line + 1;
        averageLineHeight =
            uint16_t(std::clamp<int64_t>((last.Bottom() - first.top) / std::max<int64_t>(span, 1), 0, 65535));
        // Wide arithmetic: a million lines of 15 pixels pass every 16-bit and many 32-bit limits.
        int64_t document = int64_t(data.GetNumLines()) * averageLineHeight;
        int64_t height = formatRect.Height();
        int64_t unit = std::max(1, Scroller->YUnit);
        int64_t range = 0;
        if (height < document) range = (document - height - 1) / unit + 1;
        Scroller->SetRange(0, long(std::min<int64_t>(range, LONG_MAX)));
    } else {
        Scroller->SetRange(0, 0);
    }
}

void TSmartView::FlushFormatLines() {
    GetLineArray().Flush();
    firstFormatted.height = 0;
}

void TSmartView::LeaveVisibleFormatLines() {
    TSmartViewDataLock lock(data);
    TLinPositionArray& a = GetLineArray();
    a.Sort();
    long first = data.GetFirstLine(), last = data.GetLastLine();
    int n = a.GetN();
    int i = 0;
    while (i < n && (a[i].line < first || a[i].Bottom() <= formatTop))
        ++i;
    int j = i;
    while (j < n && a[j].line < last && a[j].top < formatBottom)
        ++j;
    a.Remove(j, n - j);
    a.Remove(0, i);
    if (a.GetN() > 0) {
        firstFormatted = a[0];
        lastFormatted = a[a.GetN() - 1];
    } else {
        FlushFormatLines();
    }
}

void TSmartView::StoreFormatLine(const TSmartLinePosition& position) {
    TLinPositionArray& a = GetLineArray();
    int i = a.Find(position.line);
    if (i != TLinPositionArray::NotFound)
        a[i] = position;
    else
        a.Add(position);
}

bool TSmartView::GetLineRectangle(long n, TRect& rect) {
    TLinPositionArray& a = GetLineArray();
    int i = a.Find(n);
    if (i == TLinPositionArray::NotFound) return false;
    rect = TRect(formatRect.left, ToWindowY(a[i].top - formatTop), formatRect.right,
                 ToWindowY(a[i].Bottom() - formatTop));
    return true;
}

void TSmartView::SetFirstLine(long n) {
    firstFormatted.line = n;
    firstFormatted.top = 0;
    firstFormatted.height = 0;
    FlushFormatLines();
    InvalidateView();
    SetScrollRange();
}

bool TSmartView::IsLineVisible(long n, int exact) {
    TLinPositionArray& a = GetLineArray();
    if (exact) {
        int i = a.Find(n);
        return i != TLinPositionArray::NotFound && a[i].top >= formatTop && a[i].Bottom() <= formatBottom;
    }
    return a.GetN() > 0 && n >= a[0].line && n <= a[a.GetN() - 1].line;
}

void TSmartView::ScrollIntoView(long n, int exact) {
    TSmartViewDataLock lock(data);
    TLinPositionArray& a = GetLineArray();
    if (!IsLineVisible(n, exact) && a.GetN() > 0 && Scroller) {
        long first = a[0].line, last = a[a.GetN() - 1].line;
        long by = 0;
        if (n == first)
            by = -1;
        else if (n == last)
            by = 1;
        else if (n < first)
            by = -(first - n);
        else
            by = (n - last) + (a[a.GetN() - 1].Bottom() > formatBottom ? 1 : 0);
        Scroller->ScrollBy(0, by);
    }
    RepaintCurrentLine();
}

void TSmartView::CheckBottomLines() {
    TSmartViewDataLock lock(data);
    if (!IsWindow()) return;
    TLinPositionArray& a = GetLineArray();
    SetFormatTop();
    int gone = 0;
    while (gone < a.GetN() && !data.IsLine(a[gone].line))
        ++gone;
    if (gone) a.Remove(0, gone);
    if (a.GetN() > 0) {
        if (gone) {
            // The remaining lines move up into the room of the lost ones.
            int64_t d = a[0].top - formatTop;
            if (d > 0) {
                for (int i = 0; i < a.GetN(); ++i)
                    a[i].top -= d;
                ScrollWindow(0, ToWindowY(-d), &formatRect, &formatRect);
            }
        }
        // Keep line n at (n - first line) x unit, moving the scroll position with it, so that the
        // estimated range still reaches the last line after lines left the front.
        if (Scroller && textLineHeight > 0) {
            int64_t unit = std::max(1, Scroller->YUnit);
            int64_t expected =
                int64_t(a[0].line - data.GetFirstLine()) * std::max<int64_t>(averageLineHeight, 1);
            int64_t units = (a[0].top - expected) / unit;
            units = std::min<int64_t>(units, Scroller->YPos);
            if (units > 0) {
                for (int i = 0; i < a.GetN(); ++i)
                    a[i].top -= units * unit;
                Scroller->YPos -= long(units);
                if (Scroller->HasVSBar) SetScrollPos(SB_VERT, Scroller->YScrollValue(Scroller->YPos));
                SetFormatTop();
            }
        }
        LeaveVisibleFormatLines();
    }
    if (a.GetN() == 0) {
        if (data.GetNumLines() > 0) SetFirstLine(data.GetFirstLine());
    } else {
        const TSmartLinePosition& last = a[a.GetN() - 1];
        if (last.Bottom() < formatBottom && data.IsLine(last.line + 1)) {
            InvalidateRect(TRect(formatRect.left, ToWindowY(last.Bottom() - formatTop), formatRect.right,
                                 formatRect.bottom),
                           true);
            SetScrollRange();
        }
    }
    if (data.GetLastLine() != lastLine) SetScrollRange();
}

void TSmartView::ScrollToBottom() {
    CheckBottomLines();
    // The lines just added are measured first, so the range reaches them.
    if (IsWindow() && !IsInPaint()) UpdateWindow();
    if (Scroller) Scroller->ScrollTo(Scroller->XPos, Scroller->YRange);
    owner.ClearUserScroll();
}

// ---- painting ----

TColor TSmartView::MarkColor(const char* text, unsigned length, TColor normal) {
    if (!text || !length) return normal;
    switch (text[0]) {
    case '!':
        return TColor(255, 0, 0);
    case '?':
        return TColor(0, 0, 255);
    case '+':
        return TColor(0, 128, 0);
    default:
        return normal;
    }
}

void TSmartView::Paint(TDC& dc, bool, TRect& rect) {
    TSmartViewDataLock lock(data);
    if (paintPhase == TPaintPhase::Drawing) {
        InvalidateRect(rect, true);
        return;
    }
    paintPhase = TPaintPhase::Drawing;
    PaintRect(dc, rect);
    paintPhase = TPaintPhase::Finishing;
    if (rangePending) SetScrollRange();
    paintPhase = TPaintPhase::Idle;
    // Rows may have gone while we painted: the current line is clamped once the paint is over.
    if (currentLineMode && !data.IsLine(currentLine) && data.GetNumLines() > 0)
        PostMessage(GetHandle(), WM_CHECKCURRENTLINE, 0, 0);
}

void TSmartView::FollowBottomSoon() {
    if (followPosted || !GetHandle()) return;
    followPosted = true;
    PostMessage(GetHandle(), WM_FOLLOWBOTTOM, 0, 0);
}

LRESULT TSmartView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CHECKCURRENTLINE) {
        SetCurrentLine(currentLine);
        return 0;
    }
    if (msg == WM_FOLLOWBOTTOM) {
        followPosted = false;
        if (owner.IsFollowPaused())
            CheckBottomLines();
        else
            ScrollToBottom();
        return 0;
    }
    return TWindow::WindowProc(msg, wParam, lParam);
}

void TSmartView::PaintRect(TDC& dc, const TRect& invalid) {
    TPaintState ps;
    ps.rect = invalid & formatRect;
    if (ps.rect.Height() <= 0 || ps.rect.Width() <= 0) return;
    SetFormatTop();
    ps.bandTop = ps.rect.top + formatTop;
    ps.bandBottom = ps.rect.bottom + formatTop;
    dc.SelectObject(colors->GetFont());
    TEXTMETRIC tm;
    dc.GetTextMetrics(tm);
    ps.lineHeight = std::max(1, tm.tmHeight + tm.tmExternalLeading);
    ps.baselineOffset = tm.tmAscent + tm.tmExternalLeading;
    ps.charWidth = cells.GetCharWidth();
    ps.focus = HasFocus();
    dc.SetTextAlign(TA_BASELINE | TA_UPDATECP);
    dc.SetTextJustification(0, 0);
    ps.screenTop = ps.bandTop;

    FormatVisibleLines(dc, ps);

    TLinPositionArray& a = GetLineArray();
    int i = 0;
    while (i < a.GetN() && a[i].Bottom() <= ps.bandTop)
        ++i;
    for (; i < a.GetN(); ++i) {
        TSmartLinePosition pos = a[i];
        if (pos.top >= ps.bandBottom) break;
        TSmartViewLine line;
        if (!data.GetLine(pos.line, line)) break;
        int64_t height = 0;
        DrawLine(dc, ps, pos.line, line, pos.top, false, height);
        ps.screenTop = pos.top + height;
    }
    if (a.GetN() == 0 || a[a.GetN() - 1].Bottom() < ps.bandBottom) {
        int top = ToWindowY(std::max(ps.screenTop, ps.bandTop) - formatTop);
        if (top < ps.rect.bottom)
            dc.FillRect(TRect(ps.rect.left, top, ps.rect.right, ps.rect.bottom), colors->GetWindowBrush());
    }
    const std::string empty = data.GetNumLines() == 0 ? owner.GetEmptyText() : std::string();
    if (!empty.empty()) {
        dc.SetTextAlign(TA_LEFT | TA_TOP);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(TColor(96, 96, 96));
        dc.TextOut(formatRect.left + ps.charWidth, formatRect.top + 2, empty.c_str());
        return;
    }
    cells.DrawSeparators(dc, formatRect);
}

bool TSmartView::MeasureLine(TDC& dc, TPaintState& ps, TSmartLinePosition& position) {
    TSmartViewLine line;
    if (!data.GetLine(position.line, line)) return false;
    int64_t height = 0;
    DrawLine(dc, ps, position.line, line, 0, true, height);
    position.height = height;
    return true;
}

void TSmartView::FormatVisibleLines(TDC& dc, TPaintState& ps) {
    TLinPositionArray& a = GetLineArray();
    LeaveVisibleFormatLines();
    TSmartLinePosition start;
    if (a.GetN() == 0) {
        start = firstFormatted;
        start.top = formatTop;
        start.height = 0;
        if (averageLineHeight) start.line = long(formatTop / averageLineHeight) + data.GetFirstLine();
        // An estimate past either end starts from the nearest line there is.
        if (data.GetNumLines() > 0)
            start.line = std::clamp(start.line, data.GetFirstLine(), data.GetLastLine() - 1);
    } else {
        start = a[0];
    }
    if (start.height == 0) {
        rangePending = true;
        if (MeasureLine(dc, ps, start))
            StoreFormatLine(start);
        else
            return;
    }
    while (start.top > formatTop) {
        TSmartLinePosition before;
        before.line = start.line - 1;
        if (!data.IsLine(before.line) || !MeasureLine(dc, ps, before)) {
            // Above the first line: the document starts here.
            a.Flush();
            firstFormatted.line = start.line;
            firstFormatted.top = 0;
            firstFormatted.height = 0;
            if (Scroller) {
                Scroller->YPos = 0;
                if (Scroller->HasVSBar) SetScrollPos(SB_VERT, 0);
            }
            Invalidate(true);
            return;
        }
        before.InsertBefore(start);
        StoreFormatLine(before);
        start = before;
        rangePending = true;
    }
    a.Sort();
    TSmartLinePosition last = a[a.GetN() - 1];
    while (last.Bottom() < formatBottom) {
        TSmartLinePosition next;
        next.line = last.line + 1;
        if (!data.IsLine(next.line) || !MeasureLine(dc, ps, next)) break;
        next.InsertAfter(last);
        StoreFormatLine(next);
        last = next;
        rangePending = true;
    }
    LeaveVisibleFormatLines();
}

void TSmartView::DrawLine(TDC& dc, TPaintState& ps, long n, const TSmartViewLine& line, int64_t top,
                          bool measure, int64_t& height) {
    height = 0;
    const bool current = !measure && currentLineMode && n == currentLine;
    const TColor textColor = MarkColor(
        line.text, line.length, current ? colors->GetHighlightTextColor() : colors->GetWindowTextColor());
    const TBrush& brush = current ? colors->GetHighlightBrush() : colors->GetWindowBrush();
    if (!measure) {
        dc.SetTextColor(textColor);
        dc.SetBkColor(current ? colors->GetHighlightColor() : colors->GetWindowColor());
    }
    const int numCells = std::max(1, owner.GetNumberOfCells());
    const int gap = cells.GetGap();
    const int right = formatRect.right;
    const bool wrap = data.GetWordWrap() != 0;
    const char* p = line.text ? line.text : "";
    const char* end = p + (line.text ? line.length : 0);

    int64_t screenTop = measure ? 0 : top;
    bool visible = false;
    int runLeft = 0, runTop = 0, runBottom = 0, baseline = 0;
    int col = 0;
    int cellRight = 0;

    auto fill = [&](int l, int r) {
        if (visible && r > l) dc.FillRect(TRect(l, runTop, r, runBottom), brush);
    };
    auto enterCell = [&]() {
        int gapRight = std::min(runLeft + gap, right);
        fill(runLeft, gapRight);
        runLeft = gapRight;
        if (visible) dc.MoveTo(runLeft, baseline);
        if (col < numCells - 1 && col < cells.GetCount())
            cellRight = std::min(runLeft + cells.GetWidth(col) * ps.charWidth, right);
        else
            cellRight = right;
        if (cellRight < runLeft) cellRight = runLeft;
    };
    auto startScreenLine = [&](int toColumn) {
        visible = !measure && screenTop < ps.bandBottom && screenTop + ps.lineHeight > ps.bandTop;
        runLeft = formatRect.left;
        runTop = visible ? ToWindowY(screenTop - formatTop) : 0;
        runBottom = runTop + ps.lineHeight;
        baseline = runTop + ps.baselineOffset;
        // Columns before the one to continue in stay empty on a wrapped screen line.
        for (col = 0; col < toColumn; ++col) {
            enterCell();
            fill(runLeft, cellRight);
            runLeft = cellRight;
        }
        enterCell();
    };
    auto finishScreenLine = [&]() {
        fill(runLeft, right);
        runLeft = right;
        height += ps.lineHeight;
        screenTop += ps.lineHeight;
    };
    auto drawRun = [&](const char* s, int len, int runRight) {
        if (visible && len > 0) {
            TRect r(runLeft, runTop, runRight, runBottom);
            dc.ExtTextOut(runLeft, baseline, ETO_OPAQUE | ETO_CLIPPED, &r, s, len);
        } else {
            fill(runLeft, runRight);
        }
        runLeft = runRight;
    };

    startScreenLine(0);
    for (;;) {
        const bool lastColumn = col == numCells - 1;
        const char* cellEnd = end;
        if (!lastColumn) {
            const char* tab = static_cast<const char*>(memchr(p, '\t', size_t(end - p)));
            if (tab) cellEnd = tab;
        }
        if (cellRight > runLeft && p < cellEnd) {
            if (!(wrap && lastColumn)) {
                drawRun(p, int(cellEnd - p), cellRight);
                p = cellEnd;
            } else {
                // Word wrap in the last column: the longest run ending after a word and its blanks.
                while (p < cellEnd) {
                    int room = right - runLeft;
                    int best = 0;
                    int fit = 0;
                    for (const char* q = p; q < cellEnd;) {
                        while (q < cellEnd && *q != ' ')
                            ++q;
                        while (q < cellEnd && *q == ' ')
                            ++q;
                        int w = dc.GetTextExtent(p, int(q - p)).cx;
                        if (w > room) break;
                        best = int(q - p);
                        fit = w;
                    }
                    const bool atColumnStart = runLeft == std::min(formatRect.left + gap, right) || col > 0;
                    if (best == 0 && atColumnStart) {
                        // A word wider than the view: as many characters as fit, at least one.
                        best = 1;
                        fit = dc.GetTextExtent(p, 1).cx;
                        while (p + best < cellEnd && p[best] != ' ') {
                            int w = dc.GetTextExtent(p, best + 1).cx;
                            if (w > room) break;
                            ++best;
                            fit = w;
                        }
                    }
                    if (best > 0) {
                        drawRun(p, best, std::min(runLeft + fit, right));
                        p += best;
                    }
                    if (p < cellEnd) {
                        finishScreenLine();
                        startScreenLine(col);
                    }
                }
            }
        }
        // Finish the cell and go on with the next column.
        fill(runLeft, cellRight);
        runLeft = std::max(runLeft, cellRight);
        if (lastColumn || cellEnd >= end) break;
        p = cellEnd + 1;
        if (p >= end) break;
        ++col;
        enterCell();
        if (cellRight <= runLeft) break;
    }
    finishScreenLine();
    if (!measure && current && ps.focus) {
        int t = ToWindowY(top - formatTop);
        dc.DrawFocusRect(TRect(formatRect.left, t, formatRect.right, ToWindowY(top + height - formatTop)));
    }
}

// ---- messages ----

void TSmartView::EvKeyDown(UINT key, UINT repeatCount, UINT flags) {
    cells.CancelDrag();
    if (owner.EvKeyDown(key, repeatCount, flags)) return;
    if (TSmartScroller* s = GetSmartScroller())
        if (s->KeyDown(key, repeatCount, flags)) return;
    DefaultProcessing();
}

void TSmartView::EvSysKeyDown(UINT key, UINT, UINT flags) {
    cells.CancelDrag();
    if (key == VK_F10 && ((flags & KF_ALTDOWN) || GetKeyState(VK_MENU) < 0)) {
        TPoint at(10, 10);
        TRect r;
        if (currentLineMode && GetLineRectangle(currentLine, r)) at = TPoint(10, r.bottom + 3);
        DisplayMenu(at);
        return;
    }
    DefaultProcessing();
}

UINT TSmartView::EvGetDlgCode(const MSG*) {
    return DLGC_WANTALLKEYS;
}

void TSmartView::EvMouseMove(UINT modKeys, const TPoint& point) {
    if (cells.MouseMove(modKeys, point)) return;
    DefaultProcessing();
    if (modKeys & MK_LBUTTON) SetCurrentLine(point);
}

bool TSmartView::EvSetCursor(HWND, UINT, UINT) {
    return cells.SetCursor();
}

void TSmartView::EvLButtonDown(UINT, const TPoint& point) {
    if (cells.LButtonDown(point)) return;
    SetCurrentLine(point);
    DefaultProcessing();
}

void TSmartView::EvLButtonUp(UINT, const TPoint& point) {
    if (cells.LButtonUp(point)) return;
    DefaultProcessing();
}

void TSmartView::EvLButtonDblClk(UINT, const TPoint&) {
    cells.CancelDrag();
    owner.EvLButtonDblClk();
}

void TSmartView::EvRButtonDown(UINT, const TPoint& point) {
    cells.CancelDrag();
    if (HasFocus()) DisplayMenu(point);
}

void TSmartView::EvKillFocus(HWND) {
    cells.CancelDrag();
    RepaintCurrentLine();
    owner.NoteKillFocus();
}

void TSmartView::EvSetFocus(HWND) {
    RepaintCurrentLine();
}

void TSmartView::EvSize(UINT sizeType, const TSize& size) {
    TWindow::EvSize(sizeType, size);
    if (sizeType != SIZE_MINIMIZED) {
        SetFormatRect();
        SetScrollRange();
    }
    RepaintCurrentLine();
}
