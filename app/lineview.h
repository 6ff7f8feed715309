// The line view: an owner-drawn window that shows the lines of a source it asks line by line, so a
// source may hold millions of lines and grow at the end or lose lines at the front while it is shown.
// The view keeps the geometry of only the lines around the visible area and estimates the rest from
// their average height; its scroller moves pixels for small scrolls and follows a growing source.
#pragma once
#include "app/columns.h"
#include "platform/win/scroller.h"
#include "platform/win/window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TKazorinColors;
class TSmartView;
class TSmartViewOwner;
class TZazChildWindowOwner;

// One line handed out by a source; the text stays valid until the next call of the same source.
struct TSmartViewLine {
    const char* text = nullptr;
    uint16_t length = 0;
};

class TSmartViewData {
public:
    TSmartViewData(TSmartViewOwner& owner, int wordWrap);
    virtual ~TSmartViewData() = default;
    TSmartViewData(const TSmartViewData&) = delete;
    TSmartViewData& operator=(const TSmartViewData&) = delete;

    virtual long GetFirstLine() { return 0; }
    virtual long GetNumLines() = 0;
    // Nonzero when line n can be supplied.
    virtual int GetLine(long n, TSmartViewLine& line) = 0;

    long GetLastLine() { return GetFirstLine() + GetNumLines(); }
    bool IsLine(long n) { return n >= GetFirstLine() && n < GetLastLine(); }
    void SetWordWrap(int on);
    int GetWordWrap() const { return wordWrap; }
    int GetLockDepth() const { return lockDepth; }
    TSmartViewOwner& GetOwner() const { return owner; }

private:
    friend class TSmartViewDataLock;
    TSmartViewOwner& owner;
    bool wordWrap;
    int lockDepth = 0;
};

// A nesting count on a source: operations that must not run inside another (the list's delete)
// look at the depth they reached. The wait time is accepted and not used; the lock never fails.
class TSmartViewDataLock {
public:
    TSmartViewDataLock(TSmartViewData& data, unsigned long waitMs = 0);
    ~TSmartViewDataLock();
    TSmartViewDataLock(const TSmartViewDataLock&) = delete;
    TSmartViewDataLock& operator=(const TSmartViewDataLock&) = delete;
    int IsLocked() const { return locked; }
    int GetDepth() const { return depth; }

private:
    TSmartViewData& data;
    bool locked = true;
    int depth;
};

class TSmartViewOwner : public virtual TEventHandler {
public:
    explicit TSmartViewOwner(TZazChildWindowOwner& childOwner);
    // An owner outside any frame: its view keeps no column widths between runs unless a cell store
    // is given (SetCellStore).
    TSmartViewOwner();
    ~TSmartViewOwner() override;

    virtual int LoadCellSize(TCellSize&) { return 0; }
    virtual int GetNumberOfCells() { return 1; }
    // Texts a column shows at its widest (the log's time stamps): the column is never made narrower.
    virtual void GetWidestCellTexts(int /*cell*/, std::vector<std::string>& /*texts*/) {}
    // What an empty view shows on its first line (empty: nothing), as how to fill it.
    virtual std::string GetEmptyText() { return {}; }
    virtual TSmartViewData& GetViewData() = 0;
    virtual int EvKeyDown(unsigned key, unsigned repeatCount, unsigned flags);
    virtual void EvLButtonDblClk() {}

    bool IsViewOpened() const;
    int InvalidateView();
    int RefreshView();
    int InvalidateViewLine(long n);
    int SetCurrentLine(long n);
    int CheckBottomLines();
    int ScrollToBottom();
    // A source calls this after it added lines: follow the end unless the user just scrolled.
    void LinesAddedScroll();
    // The user scrolled within the pause: new lines leave the view where it is.
    bool IsFollowPaused() const;

    // The tick (milliseconds) of the last scroll by the user, 0 while the view follows the end.
    uint64_t GetLastUserScroll() const { return lastUserScroll; }
    void NoteUserScroll();
    void ClearUserScroll() { lastUserScroll = 0; }
    // The view lost the input focus: the frame hears of it.
    void NoteKillFocus();

    TSmartView* GetView() const { return view; }
    TZazChildWindowOwner* GetChildWindowOwner() const { return childOwner; }
    TCellStore* GetCellStore() const { return cellStore; }
    void SetCellStore(TCellStore* store) { cellStore = store; }

    // The follow rule: a line added within this many milliseconds of a user scroll leaves the view.
    static constexpr uint64_t FollowPauseMs = 5000;

private:
    friend class TSmartView;
    // Cleared when the owner goes: a view object outlives its window (it is deleted later) and may
    // outlive the owner too; it touches the owner only while this still names it.
    std::shared_ptr<TSmartViewOwner*> anchor = std::make_shared<TSmartViewOwner*>(this);
    TZazChildWindowOwner* childOwner = nullptr;
    std::unique_ptr<TCellStore> frameStore;
    TCellStore* cellStore = nullptr;
    uint64_t lastUserScroll = 0;
    TSmartView* view = nullptr;
};

// The geometry of one data line. Document positions are 64-bit: 2^31 lines of any height fit.
struct TSmartLinePosition {
    long line = 0;
    int64_t top = 0;
    int64_t height = 0; // 0 while not measured

    int64_t Bottom() const { return top + height; }
    void InsertBefore(const TSmartLinePosition& next) {
        line = next.line - 1;
        top = next.top - height;
    }
    void InsertAfter(const TSmartLinePosition& previous) {
        line = previous.line + 1;
        top = previous.top + previous.height;
    }
};

// The formatted lines of one view, sorted by line: only those around the visible area.
class TLinPositionArray {
public:
    static constexpr int GrowthStep = 100;
    static constexpr int NotFound = 32767;

    TLinPositionArray();
    ~TLinPositionArray();
    TLinPositionArray(const TLinPositionArray&) = delete;
    TLinPositionArray& operator=(const TLinPositionArray&) = delete;

    void Add(const TSmartLinePosition& position);
    int Find(long line) const;
    void Remove(int item, int n);
    void Sort();
    void Flush() { count = 0; }
    int GetN() const { return count; }
    TSmartLinePosition& operator[](int i) { return items[i]; }
    const TSmartLinePosition& operator[](int i) const { return items[i]; }

private:
    void Grow(int nItems);
    static void Check(int number, bool ok, const char* text);
    int itemSize = int(sizeof(TSmartLinePosition));
    int count = 0;
    int growthStep = GrowthStep;
    TSmartLinePosition* items = nullptr;
    int capacity = 0;
};

class TSmartScroller : public TScroller {
public:
    explicit TSmartScroller(TSmartView& view);
    void SetPageSize() override;
    void SetSBarRange() override;
    void ScrollTo(long x, long y) override;
    // Keys the owner left; nonzero for the keys handled.
    int KeyDown(unsigned key, unsigned repeatCount, unsigned flags);
    int GetPageLines() const { return pageLines; }

private:
    TSmartView& view;
    int pageLines = 1;
};

class TSmartView : public TWindow {
public:
    TSmartView(TSmartViewOwner& owner, TWindow* parent, TModule* module = nullptr);
    ~TSmartView() override;

    TLinPositionArray& GetLineArray();
    TSmartScroller* GetSmartScroller() const;
    TSmartViewOwner& GetOwner() const { return owner; }
    // False once the owner was destroyed: then the view must not reach the owner or its source.
    bool IsOwnerAttached() const { return *ownerAnchor != nullptr; }
    TSmartViewData& GetData() const { return data; }
    TCellSize& GetCells() { return cells; }
    TKazorinColors& GetColors() const { return *colors; }

    void SetupWindow() override;
    void CleanupWindow() override;
    void Paint(TDC& dc, bool erase, TRect& rect) override;

    void SetMargins(const TRect& margins);
    void InvalidateView();
    void RefreshView();
    void InvalidateLine(long n);
    void SetCurrentLine(long n);
    void SetCurrentLine(const TPoint& point);
    long GetCurrentLine() const { return currentLine; }
    void SelectTopLine();
    void SelectBottomLine();
    void SetCurrentLineMode(int on) { currentLineMode = on != 0; }
    int IsCurrentLineMode() const { return currentLineMode; }
    void SetPopupMenu(TResId menu, int index, TModule* module = nullptr);
    void DisplayMenu(const TPoint& point);

    // Layout and scrolling.
    void SetScrollUnits();
    void SetScrollRange();
    void SetFormatRect();
    void SetFormatTop();
    void FlushFormatLines();
    void LeaveVisibleFormatLines();
    void StoreFormatLine(const TSmartLinePosition& position);
    bool GetLineRectangle(long n, TRect& rect);
    void SetFirstLine(long n);
    bool IsLineVisible(long n, int exact);
    void ScrollIntoView(long n, int exact);
    void CheckBottomLines();
    void ScrollToBottom();
    // ScrollToBottom when the loop runs again (once for any number of calls before), so a burst of
    // added lines costs one scroll.
    void FollowBottomSoon();

    const TRect& GetFormatRect() const { return formatRect; }
    int64_t GetFormatTop() const { return formatTop; }
    unsigned GetAverageLineHeight() const { return averageLineHeight; }
    int GetTextLineHeight() const { return textLineHeight; }
    // Drawing: the lines are drawn (a nested paint is put off); Finishing: the scroll range is set after.
    enum class TPaintPhase : uint8_t { Idle, Drawing, Finishing };
    bool IsInPaint() const { return paintPhase != TPaintPhase::Idle; }

    // Window messages.
    void EvKeyDown(UINT key, UINT repeatCount, UINT flags) override;
    void EvSysKeyDown(UINT key, UINT repeatCount, UINT flags) override;
    UINT EvGetDlgCode(const MSG* msg) override;
    void EvMouseMove(UINT modKeys, const TPoint& point) override;
    bool EvSetCursor(HWND wndCursor, UINT hitTest, UINT mouseMsg) override;
    void EvLButtonDown(UINT modKeys, const TPoint& point) override;
    void EvLButtonUp(UINT modKeys, const TPoint& point) override;
    void EvLButtonDblClk(UINT modKeys, const TPoint& point) override;
    void EvRButtonDown(UINT modKeys, const TPoint& point) override;
    void EvKillFocus(HWND getFocus) override;
    void EvSetFocus(HWND lostFocus) override;
    void EvSize(UINT sizeType, const TSize& size) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The colour a line is drawn in: the marks of the log levels ("!", "?", "+") have their own.
    static TColor MarkColor(const char* text, unsigned length, TColor normal);

protected:
    TSmartViewOwner& owner;
    TSmartViewData& data;

private:
    struct TPaintState;
    void Initialize();
    void PaintRect(TDC& dc, const TRect& invalid);
    void FormatVisibleLines(TDC& dc, TPaintState& ps);
    bool MeasureLine(TDC& dc, TPaintState& ps, TSmartLinePosition& position);
    void DrawLine(TDC& dc, TPaintState& ps, long n, const TSmartViewLine& line, int64_t top, bool measure,
                  int64_t& height);
    void RepaintCurrentLine() { InvalidateLine(currentLine); }
    bool HasFocus() const;

    std::shared_ptr<TSmartViewOwner*> ownerAnchor;
    TKazorinColors* colors;
    TCellSize cells;
    TRect margins;
    TRect clientRect;
    TRect formatRect;
    int formatWidth = 0;
    int64_t formatTop = 0;
    int64_t formatBottom = 0;
    bool rangePending = false;
    uint16_t averageLineHeight = 0;
    TSmartLinePosition firstFormatted;
    TSmartLinePosition lastFormatted;
    long lastLine = 0;
    bool currentLineMode = false;
    long currentLine = 0;
    TPaintPhase paintPhase = TPaintPhase::Idle;
    bool followPosted = false;
    TResId popupMenu;
    int popupIndex = 0;
    TModule* popupModule = nullptr;
    int textLineHeight = 0;
    // Canaries of the array's pointer: two more copies of it, each followed by a word that must stay
    // 0, so a stray write over the view shows up as a failed check instead of a wild pointer.
    struct TLinesCanary {
        TLinPositionArray* copy = nullptr;
        uint32_t zero = 0;
    };
    TLinPositionArray* lines;
    TLinesCanary linesCanaries[2];
};
