// TWindow: a window of the layer (drawn by a Qt widget): tree, caption, icon, show state, placement,
// rectangles, painting of the invalid region, pixel scrolling, keys, mouse with capture and cursors,
// focus, scroll bars, commands with their enablers, and closing with a veto.
#pragma once
#include "platform/win/dc.h"
#include "platform/win/eventhandler.h"
#include "platform/win/menu.h"
#include "platform/win/module.h"
#include "platform/win/wintypes.h"
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class QEvent;
class TApplication;
class TScroller;
namespace kazwin {
class TWidgetBridge;
}

class TWindow : public virtual TEventHandler {
public:
    struct TWindowAttr {
        uint32_t Style = WS_CHILD | WS_VISIBLE;
        uint32_t ExStyle = 0;
        int X = CW_USEDEFAULT, Y = CW_USEDEFAULT, W = CW_USEDEFAULT, H = CW_USEDEFAULT;
        int Id = 0;
        TResId Menu;
        TResId AccelTable;
    };

    TWindow(TWindow* parent, const char* title = nullptr, TModule* module = nullptr);
    // An alias of an existing window (a dialog's parent given as a handle): destroying the alias
    // leaves the window alone.
    TWindow(HWND hWnd, TModule* module);
    virtual ~TWindow();
    bool IsAlias() const { return Alias; }
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;

    TWindowAttr Attr;
    TScroller* Scroller = nullptr; // owned

    // Handles and creation.
    virtual bool Create();
    bool IsWindow() const { return Widget != nullptr; }
    HWND GetHandle() const { return Handle; }
    operator HWND() const { return GetHandle(); }
    static TWindow* FromHandle(HWND wnd); // null for a stale or foreign handle
    virtual void SetupWindow();           // creates the children
    virtual void CleanupWindow();
    virtual void Destroy(int retVal = 0);
    virtual bool CanClose();                  // every child must agree
    virtual void CloseWindow(int retVal = 0); // asks CanClose, then shuts the window down
    virtual void EvClose();                   // the close box
    void ShutDownWindow(int retVal = 0);      // destroys the window and deletes the object soon
    void SetAutoDelete(bool on) { AutoDelete = on; }

    // Tree.
    TWindow* GetParentO() const { return Parent; }
    HWND GetParent() const { return Parent ? Parent->GetHandle() : nullptr; }
    TWindow* ChildWithId(int id) const;
    const std::vector<TWindow*>& GetChildren() const { return Children; }
    int GetId() const { return Attr.Id; }
    TModule* GetModule() const { return Module; }
    TApplication* GetApplication() const;
    void SetParent(TWindow* parent);

    // Caption and icon.
    void SetCaption(const char* title);
    const char* GetCaption() const { return Title.c_str(); }
    int GetWindowText(char* buf, int size) const;
    int GetWindowTextLength() const;
    void SetWindowText(const char* text);
    bool SetIcon(TModule* module, TResId id);

    // State, placement and rectangles (client coordinates of the parent; the screen at the top).
    bool Show(int cmdShow);
    bool ShowWindow(int cmdShow) { return Show(cmdShow); }
    bool IsIconic() const;
    bool IsZoomed() const;
    bool IsWindowVisible() const;
    bool EnableWindow(bool enable);
    bool IsWindowEnabled() const;
    bool GetWindowPlacement(WINDOWPLACEMENT* place) const;
    bool SetWindowPlacement(const WINDOWPLACEMENT* place);
    virtual TRect GetClientRect() const;
    void GetClientRect(TRect& rect) const { rect = GetClientRect(); }
    TRect GetWindowRect() const; // screen coordinates
    void GetWindowRect(TRect& rect) const { rect = GetWindowRect(); }
    bool MoveWindow(int x, int y, int w, int h, bool repaint = false);
    bool MoveWindow(const TRect& r, bool repaint = false) {
        return MoveWindow(r.left, r.top, r.Width(), r.Height(), repaint);
    }
    // Moves and sizes as the SWP_* flags allow; insertAfter HWND_TOP (null) raises unless SWP_NOZORDER.
    bool SetWindowPos(HWND insertAfter, int x, int y, int w, int h, UINT flags);
    // The name of the window's kind, as Windows names its classes: "#32770" for dialogs, "Static",
    // "Button", "Edit", "ListBox", "ComboBox" for controls.
    virtual const char* GetClassName() const { return "KazWindow"; }
    void BringWindowToTop();
    TPoint ClientToScreen(const TPoint& p) const;
    TPoint ScreenToClient(const TPoint& p) const;

    // Painting. Paint gets the bounding box of the invalid region; erase tells whether the background
    // was erased first (Invalidate(true), first show, resize).
    virtual void Paint(TDC& dc, bool erase, TRect& rect);
    void Invalidate(bool erase = true);
    void InvalidateRect(const TRect& rect, bool erase = true);
    void Validate();
    void UpdateWindow();
    // Moves the client's pixels; the uncovered strip is invalidated (without erasing).
    void ScrollWindow(int dx, int dy, const TRect* scroll = nullptr, const TRect* clip = nullptr);
    void SetBkgndColor(const TColor& color) { Bkgnd = color; } // TColor::Transparent: never erase
    TColor GetBkgndColor() const { return Bkgnd; }

    // Scroll bars of WS_HSCROLL / WS_VSCROLL windows.
    void SetScrollRange(int bar, int minPos, int maxPos, bool redraw = true);
    void GetScrollRange(int bar, int& minPos, int& maxPos) const;
    int SetScrollPos(int bar, int pos, bool redraw = true);
    int GetScrollPos(int bar) const;
    virtual void ShowScrollBar(int bar, bool show = true);
    virtual void EvHScroll(UINT code, UINT pos, HWND ctl);
    virtual void EvVScroll(UINT code, UINT pos, HWND ctl);

    // Input. A handler that calls DefaultProcessing (as the base ones do) lets the default action run.
    virtual void EvKeyDown(UINT key, UINT repeatCount, UINT flags);
    virtual void EvKeyUp(UINT key, UINT repeatCount, UINT flags);
    virtual void EvSysKeyDown(UINT key, UINT repeatCount, UINT flags);
    virtual void EvChar(UINT ch, UINT repeatCount, UINT flags);
    virtual void EvLButtonDown(UINT modKeys, const TPoint& point);
    virtual void EvLButtonUp(UINT modKeys, const TPoint& point);
    virtual void EvLButtonDblClk(UINT modKeys, const TPoint& point);
    virtual void EvRButtonDown(UINT modKeys, const TPoint& point);
    virtual void EvRButtonUp(UINT modKeys, const TPoint& point);
    virtual void EvMouseMove(UINT modKeys, const TPoint& point);
    // Asked before each mouse move; return true after setting a cursor (::SetCursor) to keep it.
    virtual bool EvSetCursor(HWND wndCursor, UINT hitTest, UINT mouseMsg);
    virtual void EvSetFocus(HWND lostFocus);
    virtual void EvKillFocus(HWND getFocus);
    virtual void EvSize(UINT sizeType, const TSize& size);
    virtual void EvMove(const TPoint& clientOrigin);
    virtual void EvSysColorChange();
    // The keys the window wants inside a dialog (DLGC_*). A window of ours gets every key first
    // anyway; the dialog moves the focus or presses its buttons only with keys the window leaves.
    virtual UINT EvGetDlgCode(const MSG* msg);
    void DefaultProcessing() { Defaulted = true; }

    HWND SetCapture();
    static void ReleaseCapture();
    static HWND GetCapture();
    void SetCursor(TModule* module, TResId cursorId); // the window's own cursor (IDC_* with no module)
    HWND SetFocus();
    static HWND GetFocus();

    // Commands: the window's response table is filled at run time (AddCommand, AddCommandEnable and
    // HasCommand come from TEventHandler); notifications of its controls as well.
    void AddNotify(UINT id, UINT notifyCode, std::function<void()> handler);
    // A command (hWndCtl null) or a control's notification; returns nonzero when handled.
    LRESULT EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) override;
    virtual bool IdleAction(long idleCount);
    // Messages sent or posted to the window's handle (WM_COMMAND, WM_CLOSE, WM_SYSCOMMAND, WM_TIMER, ...).
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void EvTimer(UINT timerId);
    virtual bool EvQueryEndSession();
    virtual void EvEndSession(bool endSession);
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs); // EvTimer(id) every elapseMs
    bool KillTimer(UINT_PTR id);
    // Runs the command as if chosen from a menu (for the top window of the chain).
    LRESULT SendCommand(UINT id) { return EvCommand(id, nullptr, 0); }
    // Notifies the parent as a control does.
    void NotifyParent(UINT notifyCode);

    int MessageBox(const char* text, const char* caption = nullptr, UINT type = 0);

    // Broadcasts EvSysColorChange to every top-level window.
    static void BroadcastSysColorChange();
    // Every live window (for lookups by id).
    static std::vector<TWindow*> AllWindows();

    QWidget* GetWidget() const { return Widget; }
    static TWindow* FromWidget(const QWidget* w);
    bool IsTopLevel() const;

protected:
    // Makes the window's widget; parentWidget is where the parent holds its children.
    virtual QWidget* CreateWidget(QWidget* parentWidget);
    // Where this window puts the widgets of its children.
    virtual QWidget* GetChildContainer() const;
    // The widget that is shown, moved and captioned (a frame around Widget for MDI children).
    virtual QWidget* GetOuterWidget() const;
    void AttachWidget(QWidget* w, bool forwardEvents);
    virtual void PlaceScrollBars();
    virtual bool OwnerOfChildHandles() const { return true; }

    TWindow* Parent = nullptr;
    std::string Title; // ANSI
    TModule* Module = nullptr;
    std::vector<TWindow*> Children;
    QWidget* Widget = nullptr;
    HWND Handle = nullptr;
    TColor Bkgnd = TColor(GetSysColor(COLOR_WINDOW));
    bool AutoDelete = false;
    bool Alias = false;
    // False once the window is destroyed: Qt callbacks of its widget check it before they touch it.
    std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
    int CursorId = 0;

private:
    friend class kazwin::TWidgetBridge;
    friend struct TWindowPrivate;
    bool Defaulted = false;
    bool ErasePending = true;
    bool Destroying = false;
    std::map<std::pair<UINT, UINT>, std::function<void()>> Notifies;
    struct TScrollBarState;
    TScrollBarState* Bars = nullptr;
    TRect NormalRect; // restored position, kept while minimised or maximised
    bool HaveNormalRect = false;
};

// The Windows calls on handles, for code that holds an HWND (a stale handle does nothing, gives 0).
int GetWindowText(HWND wnd, char* buf, int size);
bool SetWindowText(HWND wnd, const char* text);
bool ShowWindow(HWND wnd, int cmdShow);
bool IsIconic(HWND wnd);
bool IsZoomed(HWND wnd);
bool IsWindowVisible(HWND wnd);
bool EnableWindow(HWND wnd, bool enable);
bool BringWindowToTop(HWND wnd);
bool DestroyWindow(HWND wnd);
bool InvalidateRect(HWND wnd, const TRect* rect, bool erase);
bool UpdateWindow(HWND wnd);
bool GetClientRect(HWND wnd, TRect* rect);
bool GetWindowRect(HWND wnd, TRect* rect);
bool GetWindowPlacement(HWND wnd, WINDOWPLACEMENT* place);
bool SetWindowPlacement(HWND wnd, const WINDOWPLACEMENT* place);
HWND SetFocus(HWND wnd);
HWND GetFocus();
HWND GetParent(HWND wnd);
// Where the mouse was at the last mouse event (screen coordinates).
bool GetCursorPos(TPoint* point);
bool SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int w, int h, UINT flags);
int GetClassName(HWND wnd, char* buf, int size); // 0 for a handle that is no window of ours

// The cursor calls of the set-cursor handler.
HCURSOR LoadCursor(TModule* module, TResId id);
HCURSOR SetCursor(HCURSOR cursor);
// Modifier keys as the last input event had them (0x8000 when down).
short GetKeyState(int vkey);
