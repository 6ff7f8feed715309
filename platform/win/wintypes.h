// Plain types and constants of the window layer: handles, points, rectangles, colours, resource ids,
// show commands, styles, virtual keys and the command ids the layer itself uses.
#pragma once
#include "platform/eventloop.h" // HWND, UINT, WPARAM, LPARAM, LRESULT and the message pumps
#include "platform/msgbox.h"    // MessageBox, MB_* and the IDOK family
#include <cstdint>
#include <cstring>

class TWindow;
// A window's handle is its message target in the process's event loop (TWindow::FromHandle).
struct HMENU__;
typedef HMENU__* HMENU;   // a menu tree owned by this layer (see menu.h)
typedef intptr_t HCURSOR; // a cursor shape (IDC_*)
typedef uint32_t COLORREF;

inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
enum : unsigned { SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030, SC_CLOSE = 0xF060, SC_RESTORE = 0xF120 };
inline WPARAM MAKEWPARAM(unsigned lo, unsigned hi) {
    return WPARAM((lo & 0xFFFF) | ((hi & 0xFFFF) << 16));
}

// A resource id: a number, or a name given as text.
class TResId {
public:
    TResId(unsigned id = 0) : Num(id) {}
    TResId(int id) : Num(unsigned(id)) {}
    TResId(const char* name) : Name(name) {}
    bool IsString() const { return Name != nullptr; }
    unsigned GetInt() const { return Num; }
    const char* GetString() const { return Name; }
    operator unsigned() const { return Num; }

private:
    unsigned Num = 0;
    const char* Name = nullptr;
};

struct TPoint {
    int x = 0, y = 0;
    TPoint() = default;
    TPoint(int x_, int y_) : x(x_), y(y_) {}
    bool operator==(const TPoint& o) const { return x == o.x && y == o.y; }
    TPoint Offset(int dx, int dy) const { return TPoint(x + dx, y + dy); }
};

struct TSize {
    int cx = 0, cy = 0;
    TSize() = default;
    TSize(int w, int h) : cx(w), cy(h) {}
    bool operator==(const TSize& o) const { return cx == o.cx && cy == o.cy; }
};

// left/top inclusive, right/bottom exclusive, as the Windows rectangles.
struct TRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    TRect() = default;
    TRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    TRect(const TPoint& tl, const TSize& s)
        : left(tl.x), top(tl.y), right(tl.x + s.cx), bottom(tl.y + s.cy) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    TSize Size() const { return TSize(Width(), Height()); }
    TPoint TopLeft() const { return TPoint(left, top); }
    TPoint BottomRight() const { return TPoint(right, bottom); }
    bool IsEmpty() const { return left >= right || top >= bottom; }
    bool Contains(const TPoint& p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool operator==(const TRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    TRect& Offset(int dx, int dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    TRect& Inflate(int dx, int dy) {
        left -= dx;
        right += dx;
        top -= dy;
        bottom += dy;
        return *this;
    }
    TRect operator&(const TRect& o) const {
        TRect r(left > o.left ? left : o.left, top > o.top ? top : o.top, right < o.right ? right : o.right,
                bottom < o.bottom ? bottom : o.bottom);
        if (r.IsEmpty()) return TRect();
        return r;
    }
    TRect operator|(const TRect& o) const {
        if (IsEmpty()) return o;
        if (o.IsEmpty()) return *this;
        return TRect(left < o.left ? left : o.left, top < o.top ? top : o.top,
                     right > o.right ? right : o.right, bottom > o.bottom ? bottom : o.bottom);
    }
};

// A colour as 0x00bbggrr.
class TColor {
public:
    TColor() = default;
    TColor(COLORREF v) : Value(v) {}
    TColor(int r, int g, int b)
        : Value(uint32_t(r & 255) | uint32_t(g & 255) << 8 | uint32_t(b & 255) << 16) {}
    int Red() const { return Value & 255; }
    int Green() const { return (Value >> 8) & 255; }
    int Blue() const { return (Value >> 16) & 255; }
    operator COLORREF() const { return Value; }
    bool operator==(const TColor& o) const { return Value == o.Value; }
    static const TColor Black, White, LtGray, Gray, LtRed, LtGreen, LtBlue, LtYellow, None, Transparent;

private:
    COLORREF Value = 0;
};
inline COLORREF RGB(int r, int g, int b) {
    return TColor(r, g, b);
}

// Show commands.
enum {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_NORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWMAXIMIZED = 3,
    SW_MAXIMIZE = 3,
    SW_SHOWNOACTIVATE = 4,
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
    SW_SHOWMINNOACTIVE = 7,
    SW_SHOWNA = 8,
    SW_RESTORE = 9,
    SW_SHOWDEFAULT = 10
};

// Window styles (only those the layer looks at).
enum : uint32_t {
    WS_OVERLAPPED = 0,
    WS_TABSTOP = 0x00010000,
    WS_GROUP = 0x00020000,
    WS_THICKFRAME = 0x00040000,
    WS_SYSMENU = 0x00080000,
    WS_HSCROLL = 0x00100000,
    WS_VSCROLL = 0x00200000,
    WS_BORDER = 0x00800000,
    WS_CAPTION = 0x00C00000,
    WS_MAXIMIZE = 0x01000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_DISABLED = 0x08000000,
    WS_VISIBLE = 0x10000000,
    WS_MINIMIZE = 0x20000000,
    WS_CHILD = 0x40000000,
    WS_POPUP = 0x80000000,
    WS_OVERLAPPEDWINDOW = 0x00CF0000
};
// Edit, combo box and list box styles.
enum : uint32_t {
    ES_LEFT = 0,
    ES_MULTILINE = 0x0004,
    ES_UPPERCASE = 0x0008,
    ES_LOWERCASE = 0x0010,
    ES_PASSWORD = 0x0020,
    ES_AUTOHSCROLL = 0x0080,
    ES_AUTOVSCROLL = 0x0040,
    ES_READONLY = 0x0800,
    ES_WANTRETURN = 0x1000,
    CBS_SIMPLE = 1,
    CBS_DROPDOWN = 2,
    CBS_DROPDOWNLIST = 3,
    CBS_SORT = 0x0100,
    LBS_NOTIFY = 1,
    LBS_SORT = 2,
    BS_PUSHBUTTON = 0,
    BS_DEFPUSHBUTTON = 1,
    BS_CHECKBOX = 2,
    BS_AUTOCHECKBOX = 3,
    BS_RADIOBUTTON = 4,
    BS_AUTORADIOBUTTON = 9,
    BS_GROUPBOX = 7
};

inline constexpr int IDHELP = 901; // the help button of every dialog of the system

// Size kinds of EvSize.
enum {
    SWP_NOSIZE = 0x01,
    SWP_NOMOVE = 0x02,
    SWP_NOZORDER = 0x04,
    SWP_NOREDRAW = 0x08,
    SWP_NOACTIVATE = 0x10
};
#define HWND_TOP (HWND(nullptr))
// Answers to WM_GETDLGCODE: which keys a control in a dialog wants for itself.
enum { DLGC_WANTARROWS = 1, DLGC_WANTTAB = 2, DLGC_WANTALLKEYS = 4, DLGC_WANTCHARS = 0x80 };
enum { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };

// Mouse key flags.
enum { MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8, MK_MBUTTON = 16 };

// Virtual keys.
enum {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_F1 = 0x70,
    VK_F2,
    VK_F3,
    VK_F4,
    VK_F5,
    VK_F6,
    VK_F7,
    VK_F8,
    VK_F9,
    VK_F10,
    VK_F11,
    VK_F12
};
// Bit of a key's flags: the key was already down (an auto-repeat).
inline constexpr unsigned KF_REPEAT = 0x4000;
// Bit of a key's flags: Alt was held.
inline constexpr unsigned KF_ALTDOWN = 0x2000;

// Scroll bars and scroll codes.
enum { SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3 };
enum {
    SB_LINEUP = 0,
    SB_LINELEFT = 0,
    SB_LINEDOWN = 1,
    SB_LINERIGHT = 1,
    SB_PAGEUP = 2,
    SB_PAGELEFT = 2,
    SB_PAGEDOWN = 3,
    SB_PAGERIGHT = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_LEFT = 6,
    SB_BOTTOM = 7,
    SB_RIGHT = 7,
    SB_ENDSCROLL = 8
};

// Control notifications that reach a parent's EvCommand.
enum {
    BN_CLICKED = 0,
    EN_SETFOCUS = 0x100,
    EN_KILLFOCUS = 0x200,
    EN_CHANGE = 0x300,
    LBN_SELCHANGE = 1,
    LBN_DBLCLK = 2,
    CBN_SELCHANGE = 1,
    CBN_DBLCLK = 2,
    CBN_EDITCHANGE = 5
};
// List and combo results.
inline constexpr int LB_ERR = -1;
inline constexpr int CB_ERR = -1;

// Cursors.
enum {
    IDC_ARROW = 32512,
    IDC_IBEAM = 32513,
    IDC_WAIT = 32514,
    IDC_CROSS = 32515,
    IDC_SIZEWE = 32644,
    IDC_SIZENS = 32645,
    IDC_SIZEALL = 32646
};

// Placement of a window, in the parent's client coordinates (the screen for top-level windows).
struct WINDOWPLACEMENT {
    UINT length = sizeof(WINDOWPLACEMENT);
    UINT flags = 0;
    UINT showCmd = SW_SHOWNORMAL;
    TPoint ptMinPosition;
    TPoint ptMaxPosition;
    TRect rcNormalPosition;
};

// The default position of a new window.
inline constexpr int CW_USEDEFAULT = -32768;

// System metrics.
enum {
    SM_CXSCREEN = 0,
    SM_CYSCREEN = 1,
    SM_CYCAPTION = 4,
    SM_CXFULLSCREEN = 16,
    SM_CYFULLSCREEN = 17,
    SM_CYMENU = 15,
    SM_CXICON = 11,
    SM_CYICON = 12
};
int GetSystemMetrics(int index);

// Commands the layer's windows answer on their own.
enum {
    CM_EXIT = 24310,
    CM_CASCADECHILDREN = 24361,
    CM_TILECHILDREN = 24362,
    CM_TILECHILDRENHORIZ = 24363,
    CM_ARRANGEICONS = 24364,
    CM_CLOSECHILDREN = 24365
};
// The Window menu's list of open MDI children: the first child's command, and how many are listed.
enum { IDW_FIRSTMDICHILD = 0xFF00, MDI_LISTED_CHILDREN = 64 };
// Tiling kinds of TMDIClient::TileChildren.
enum { MDITILE_VERTICAL = 0, MDITILE_HORIZONTAL = 1 };
