// Column widths of a line view: loading and storing them, the separators' positions, the drag that
// changes them with its exclusive-or feedback, and the separators drawn after every paint.
#include "app/columns.h"

#include "app/colors.h"
#include "app/lineview.h"
#include "platform/win/dc.h"
#include "util/strings.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

TCellSize::TCellSize(TSmartView& view, TSmartViewOwner& owner) : view(view), owner(owner) {}

void TCellSize::SetupWindow() {
    LoadWidths();
}

void TCellSize::CleanupWindow() {
    if (!loaded) StoreWidths();
}

void TCellSize::SetLoadedWidths(const int* values, int n) {
    count = 0;
    for (int i = 0; i < n && count < MaxCells; ++i)
        widths[count++] = std::clamp(values[i], MinWidth, MaxWidth);
}

void TCellSize::SetWidth(int i, int width) {
    if (i < 0 || i >= count) return;
    widths[i] = std::clamp(width, MinWidth, MaxWidth);
    ComputeBoundaries();
}

void TCellSize::LoadWidths() {
    count = 0;
    loaded = owner.LoadCellSize(*this) != 0;
    if (!loaded) {
        char buffer[ReadSize] = {};
        TStringCat value(buffer, sizeof buffer);
        if (TCellStore* store = owner.GetCellStore()) store->GetCells(owner, value);
        ParseWidths(value.GetString(), owner.GetNumberOfCells());
    }
    MeasureWidestTexts();
    ComputeBoundaries();
}

void TCellSize::MeasureWidestTexts() {
    std::fill(minWidths, minWidths + MaxCells, 0);
    if (!view.GetHandle()) return;
    TClientDC dc(view.GetHandle());
    dc.SelectObject(view.GetColors().GetFont());
    TEXTMETRIC tm;
    dc.GetTextMetrics(tm);
    const int unit = std::max(1, tm.tmAveCharWidth);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        texts.clear();
        owner.GetWidestCellTexts(i, texts);
        int widest = 0;
        for (const std::string& t : texts)
            widest = std::max(widest, int(dc.GetTextExtent(t.c_str(), int(t.size())).cx));
        // Rounded up: a column a pixel short cuts its last character.
        minWidths[i] = std::min((widest + unit - 1) / unit, int(MaxWidth));
    }
}

void TCellSize::FitTexts() {
    MeasureWidestTexts();
    ComputeBoundaries();
}

void TCellSize::ParseWidths(const char* value, int cells) {
    count = 0;
    TStringParse parse(value ? value : "");
    for (int i = 0; i < cells; ++i) {
        const char* token = parse.GetToken(" \t,");
        long width = token ? strtol(token, nullptr, 10) : DefaultWidth;
        if (count < MaxCells) widths[count++] = int(std::clamp(width, long(MinWidth), long(MaxWidth)));
    }
}

void TCellSize::FormatWidths(TStringCat& value) const {
    for (int i = 0; i < count && widths[i] != 0; ++i)
        value.Printf(" %d", widths[i]);
}

void TCellSize::StoreWidths() {
    if (loaded) return;
    TCellStore* store = owner.GetCellStore();
    if (!store) return;
    char buffer[WriteSize] = {};
    TStringCat value(buffer, sizeof buffer);
    FormatWidths(value);
    store->PutCells(owner, value);
}

void TCellSize::ComputeBoundaries() {
    if (view.GetHandle()) {
        // The font the lines are drawn in: the columns are counted in its characters.
        TClientDC dc(view.GetHandle());
        dc.SelectObject(view.GetColors().GetFont());
        TEXTMETRIC tm;
        dc.GetTextMetrics(tm);
        charWidth = std::max(1, tm.tmAveCharWidth);
        gap = charWidth;
    }
    int x = 0;
    for (int i = 0; i < count; ++i) {
        widths[i] = std::max(widths[i], minWidths[i]);
        x += gap + widths[i] * charWidth;
        boundaries[i] = std::min(x, 32767);
    }
}

int TCellSize::HitTest(const TPoint& point) const {
    if (loaded) return -1;
    for (int i = 0; i < count - 1; ++i) {
        if (boundaries[i] > point.x) return -1;
        if (point.x < boundaries[i] + gap) return i;
    }
    return -1;
}

bool TCellSize::SetCursor() {
    TPoint p;
    GetCursorPos(&p);
    if (HitTest(view.ScreenToClient(p)) < 0) return false;
    ::SetCursor(::LoadCursor(nullptr, IDC_SIZEWE));
    return true;
}

bool TCellSize::LButtonDown(const TPoint& point) {
    CancelDrag();
    int h = HitTest(point);
    if (h < 0) return false;
    view.UpdateWindow();
    std::copy(widths, widths + MaxCells, savedWidths);
    anchor = point;
    hit = h;
    feedbackShown = false;
    ApplyDrag(point);
    DrawFeedback();
    view.SetCapture();
    dragging = true;
    return true;
}

bool TCellSize::MouseMove(UINT modKeys, const TPoint& point) {
    if (!dragging) return false;
    if (!(modKeys & MK_LBUTTON)) {
        CancelDrag();
        return true;
    }
    int delta = (point.x - anchor.x) / charWidth;
    if (delta != lastDelta) {
        ApplyDrag(point);
        DrawFeedback();
    }
    return true;
}

bool TCellSize::LButtonUp(const TPoint&) {
    if (!dragging) return false;
    EndDrag(true);
    return true;
}

void TCellSize::CancelDrag() {
    if (dragging) EndDrag(false);
}

void TCellSize::EndDrag(bool keep) {
    if (feedbackShown) DrawFeedback();
    if (keep)
        view.Invalidate(true);
    else
        ApplyDrag(anchor);
    TWindow::ReleaseCapture();
    dragging = false;
    hit = -1;
}

void TCellSize::ApplyDrag(const TPoint& point) {
    if (feedbackShown) DrawFeedback();
    std::copy(savedWidths, savedWidths + MaxCells, widths);
    int delta = (point.x - anchor.x) / charWidth;
    lastDelta = delta;
    if (delta != 0 && hit >= 0 && hit < count) {
        if (delta > 0) {
            widths[hit] = std::min(savedWidths[hit] + delta, MaxWidth);
        } else {
            int left = -delta;
            for (int c = hit; c >= 0 && left > 0; --c) {
                int give = std::min(std::max(savedWidths[c] - MinWidth, 0), left);
                widths[c] = savedWidths[c] - give;
                left -= give;
            }
        }
    }
    ComputeBoundaries();
}

void TCellSize::DrawFeedback() {
    if (view.GetHandle()) {
        TClientDC dc(view.GetHandle());
        TRect client = view.GetClientRect();
        for (int i = 0; i < count - 1; ++i)
            dc.DrawFocusRect(TRect(boundaries[i] + 1, 2, boundaries[i] + charWidth - 1, client.bottom - 2));
    }
    feedbackShown = !feedbackShown;
}

void TCellSize::DrawSeparators(TDC& dc, const TRect& formatRect) const {
    if (loaded) return;
    static const TColor shades[3] = {TColor(255, 255, 255), TColor(192, 192, 192), TColor(128, 128, 128)};
    int start = formatRect.left + gap;
    for (int c = 0; c < count - 1 && widths[c] != 0; ++c) {
        int x = start + widths[c] * charWidth;
        if (x >= formatRect.right) break;
        for (int k = 0; k < 3; ++k) {
            int lx = x + gap / 2 - 2 + k;
            dc.FillRect(TRect(lx, formatRect.top, lx + 1, formatRect.bottom), TBrush(shades[k]));
        }
        start = x + gap;
    }
}
