// TScroller: scrolling of a window's contents with 32-bit positions and ranges, in units; the page-size
// update, the scroll-bar range update and ScrollTo are the hooks a derived scroller replaces.
#pragma once
#include "platform/win/wintypes.h"

class TWindow;
class TDC;

class TScroller {
public:
    TScroller(TWindow* window, int xUnit, int yUnit, long xRange, long yRange);
    virtual ~TScroller();

    virtual void SetWindow(TWindow* window) { Window = window; }
    virtual void SetUnits(int xUnit, int yUnit);
    virtual void SetPageSize();  // from the window's client size
    virtual void SetSBarRange(); // the window's scroll bars from the ranges
    virtual void SetRange(long xRange, long yRange);
    virtual void ScrollTo(long x, long y);
    virtual void ScrollBy(long dx, long dy) { ScrollTo(XPos + dx, YPos + dy); }
    virtual void HScroll(UINT code, int thumbPos);
    virtual void VScroll(UINT code, int thumbPos);
    // Around a paint with the automatic origin: moves the origin by the positions.
    virtual void BeginView(TDC& dc, TRect& rect);
    virtual void EndView();
    virtual bool IsVisibleRect(long x, long y, int xExt, int yExt) const;
    bool IsAutoMode() const { return AutoMode; }

    // Bar positions are 16-bit; positions beyond are scaled onto the bar.
    virtual int XScrollValue(long rangeUnit) const;
    virtual int YScrollValue(long rangeUnit) const;
    virtual long XRangeValue(int scrollUnit) const;
    virtual long YRangeValue(int scrollUnit) const;

    TWindow* Window;
    long XPos = 0, YPos = 0;
    long XRange, YRange;
    int XUnit, YUnit;
    int XLine = 1, YLine = 1;
    int XPage = 1, YPage = 1;
    bool AutoMode = true, TrackMode = true, AutoOrg = true;
    bool HasHSBar = false, HasVSBar = false;
};
