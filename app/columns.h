// Column cells of a line view: the widths of the columns that tab characters separate, kept between
// runs in the frame's layout file, changed by dragging the separators between the columns.
#pragma once
#include "platform/win/wintypes.h"

#include <cstdint>

class TDC;
class TSmartView;
class TSmartViewOwner;
class TStringCat;

// Where a view keeps its column widths between runs: the value of the view's key in the section
// "cell" of the frame's layout file. A view without a store keeps its widths for its own life only.
class TCellStore {
public:
    virtual ~TCellStore() = default;
    // The stored value of the owner's key (empty when absent).
    virtual void GetCells(TSmartViewOwner& owner, TStringCat& value) = 0;
    virtual void PutCells(TSmartViewOwner& owner, const TStringCat& value) = 0;
};

class TCellSize {
public:
    static constexpr int MaxCells = 20;
    static constexpr int MinWidth = 2;
    static constexpr int MaxWidth = 80;
    static constexpr int DefaultWidth = 15;
    static constexpr unsigned ReadSize = 200;
    static constexpr unsigned WriteSize = 100;

    TCellSize(TSmartView& view, TSmartViewOwner& owner);

    void SetupWindow();
    void CleanupWindow();
    void LoadWidths();
    void StoreWidths();
    // Reads a stored value for the given number of columns (cut to 2..80, 15 where missing).
    void ParseWidths(const char* value, int cells);
    // The value to store: every width preceded by a blank.
    void FormatWidths(TStringCat& value) const;
    void ComputeBoundaries();
    // Widens the columns to the widest texts the owner now has (none is narrowed).
    void FitTexts();
    // The separator under the point, -1 when none.
    int HitTest(const TPoint& point) const;

    // Mouse handling of the view; true when the event was taken by the drag.
    bool SetCursor();
    bool LButtonDown(const TPoint& point);
    bool MouseMove(UINT modKeys, const TPoint& point);
    bool LButtonUp(const TPoint& point);
    void CancelDrag();
    bool IsDragging() const { return dragging; }

    // Drawn after the lines of every paint.
    void DrawSeparators(TDC& dc, const TRect& formatRect) const;

    int GetCount() const { return count; }
    int GetWidth(int i) const { return i >= 0 && i < count ? widths[i] : 0; }
    void SetWidth(int i, int width);
    int GetGap() const { return gap; }
    int GetCharWidth() const { return charWidth; }
    int GetBoundary(int i) const { return i >= 0 && i < count ? boundaries[i] : 0; }
    int IsLoaded() const { return loaded; }
    // The owner fills the widths itself (from its LoadCellSize).
    void SetLoadedWidths(const int* values, int n);

private:
    void MeasureWidestTexts();
    void ApplyDrag(const TPoint& point);
    void DrawFeedback();
    void EndDrag(bool keep);

    TSmartView& view;
    TSmartViewOwner& owner;
    int gap = 3;
    int charWidth = 1;
    int widths[MaxCells] = {};
    int count = 0;
    bool loaded = false;
    int boundaries[MaxCells] = {};
    int iterator = 0;
    bool dragging = false;
    TPoint anchor;
    int hit = -1;
    int savedWidths[MaxCells] = {};
    int minWidths[MaxCells] = {}; // from the owner's widest texts, in view characters
    int lastDelta = 0;
    bool feedbackShown = false;
};
