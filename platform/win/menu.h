// Menus: trees of items with ANSI texts, built from a module's templates or in code, deep-copied,
// walked and changed with the Windows calls; popup menus at a point; command enablers, which decide
// whether a command's menu item or gadget is enabled and checked.
#pragma once
#include "platform/win/module.h"
#include "platform/win/wintypes.h"
#include <string>
#include <vector>

enum : unsigned {
    MF_STRING = 0,
    MF_ENABLED = 0,
    MF_UNCHECKED = 0,
    MF_BYCOMMAND = 0,
    MF_GRAYED = 1,
    MF_DISABLED = 2,
    MF_CHECKED = 8,
    MF_POPUP = 0x10,
    MF_BYPOSITION = 0x400,
    MF_SEPARATOR = 0x800
};
enum : unsigned { TPM_LEFTALIGN = 0, TPM_RIGHTBUTTON = 2, TPM_RETURNCMD = 0x100 };

struct HMENU__ {
    struct TItem {
        unsigned Flags = 0; // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP, MF_SEPARATOR
        unsigned Id = 0;
        std::string Text;      // ANSI
        HMENU Popup = nullptr; // owned
    };
    std::vector<TItem> Items;
    HMENU Parent = nullptr;
    unsigned Version = 0; // grows with every change below this menu's root
};

HMENU CreateMenu();
HMENU CreatePopupMenu();
HMENU CreateMenuFromRes(const TMenuRes& res);
HMENU CopyMenuTree(HMENU menu); // deep copy
bool DestroyMenu(HMENU menu);
bool IsMenu(HMENU menu);
bool AppendMenu(HMENU menu, unsigned flags, uintptr_t idOrPopup, const char* text);
bool InsertMenu(HMENU menu, unsigned pos, unsigned flags, uintptr_t idOrPopup, const char* text);
bool ModifyMenu(HMENU menu, unsigned pos, unsigned flags, uintptr_t idOrPopup, const char* text);
bool DeleteMenu(HMENU menu, unsigned pos, unsigned flags); // destroys a popup it removes
bool RemoveMenu(HMENU menu, unsigned pos, unsigned flags); // leaves a popup it removes alive
int GetMenuItemCount(HMENU menu);
unsigned GetMenuItemID(HMENU menu, int pos); // 0xFFFFFFFF for a popup or a bad position
HMENU GetSubMenu(HMENU menu, int pos);
int GetMenuString(HMENU menu, unsigned item, char* buf, int size, unsigned flags);
unsigned GetMenuState(HMENU menu, unsigned item, unsigned flags);    // 0xFFFFFFFF when absent
unsigned EnableMenuItem(HMENU menu, unsigned item, unsigned enable); // previous state or 0xFFFFFFFF
unsigned CheckMenuItem(HMENU menu, unsigned item, unsigned check);
bool SetMenu(HWND wnd, HMENU menu);
HMENU GetMenu(HWND wnd);
bool DrawMenuBar(HWND wnd);
// Shows the menu at the screen point; returns the chosen command (with TPM_RETURNCMD) or sends it
// to the window and returns nonzero. Test responders answer it (testing.h); without a display and
// responder nothing is chosen.
unsigned TrackPopupMenu(HMENU menu, unsigned flags, int x, int y, int reserved, HWND wnd,
                        const TRect* rect = nullptr);

// A menu object over a handle; it destroys the handle when it owns it.
class TMenu {
public:
    TMenu(); // a new empty menu bar, owned
    TMenu(HMENU handle, bool autoDelete = false);
    TMenu(const TModule& module, TResId id); // a copy of the template, owned
    TMenu(const TMenu& original);            // a deep copy, owned
    TMenu& operator=(const TMenu&) = delete;
    virtual ~TMenu();

    operator HMENU() const { return Handle; }
    HMENU GetHandle() const { return Handle; }
    bool IsOK() const { return Handle != nullptr; }
    // Gives up ownership (the handle now belongs to a window, say).
    HMENU Release() {
        ShouldDelete = false;
        return Handle;
    }

    bool AppendMenu(unsigned flags, uintptr_t idOrPopup = 0, const char* text = nullptr) {
        return ::AppendMenu(Handle, flags, idOrPopup, text);
    }
    bool InsertMenu(unsigned pos, unsigned flags, uintptr_t idOrPopup = 0, const char* text = nullptr) {
        return ::InsertMenu(Handle, pos, flags, idOrPopup, text);
    }
    bool ModifyMenu(unsigned pos, unsigned flags, uintptr_t idOrPopup = 0, const char* text = nullptr) {
        return ::ModifyMenu(Handle, pos, flags, idOrPopup, text);
    }
    bool DeleteMenu(unsigned pos, unsigned flags) { return ::DeleteMenu(Handle, pos, flags); }
    bool RemoveMenu(unsigned pos, unsigned flags) { return ::RemoveMenu(Handle, pos, flags); }
    int GetMenuItemCount() const { return ::GetMenuItemCount(Handle); }
    unsigned GetMenuItemID(int pos) const { return ::GetMenuItemID(Handle, pos); }
    HMENU GetSubMenu(int pos) const { return ::GetSubMenu(Handle, pos); }
    int GetMenuString(unsigned item, char* buf, int size, unsigned flags) const {
        return ::GetMenuString(Handle, item, buf, size, flags);
    }
    unsigned GetMenuState(unsigned item, unsigned flags) const { return ::GetMenuState(Handle, item, flags); }
    unsigned EnableMenuItem(unsigned item, unsigned enable) { return ::EnableMenuItem(Handle, item, enable); }
    unsigned CheckMenuItem(unsigned item, unsigned check) { return ::CheckMenuItem(Handle, item, check); }

protected:
    HMENU Handle = nullptr;
    bool ShouldDelete = false;
};

class TPopupMenu : public TMenu {
public:
    TPopupMenu() : TMenu(::CreatePopupMenu(), true) {}
    TPopupMenu(HMENU handle, bool autoDelete = false) : TMenu(handle, autoDelete) {}
    unsigned TrackPopupMenu(unsigned flags, const TPoint& screenPoint, int reserved, HWND wnd,
                            const TRect* rect = nullptr) {
        return ::TrackPopupMenu(Handle, flags, screenPoint.x, screenPoint.y, reserved, wnd, rect);
    }
};

// Asked of the windows along the command chain; the first that handles it decides.
class TCommandEnabler {
public:
    enum { Unchecked = 0, Checked = 1, Indeterminate = 2 };
    explicit TCommandEnabler(unsigned id, HWND receiver = nullptr) : Id(id), Receiver(receiver) {}
    virtual ~TCommandEnabler() = default;
    unsigned GetId() const { return Id; }
    HWND GetReceiver() const { return Receiver; }
    virtual void Enable(bool enable = true) {
        Enabled = enable;
        Handled = true;
    }
    virtual void SetText(const char* text) {
        if (text) Text = text;
        TextSet = true;
    }
    virtual void SetCheck(int state) {
        Check = state;
        CheckSet = true;
    }
    bool GetHandled() const { return Handled; }
    void SetHandled(bool handled = true) { Handled = handled; }

    // What the handlers decided (read by the menu bar and the gadgets).
    bool Enabled = true;
    int Check = Unchecked;
    bool CheckSet = false;
    std::string Text;
    bool TextSet = false;

protected:
    unsigned Id;
    HWND Receiver;
    bool Handled = false;
};
