// Modules and their resources: menus, string tables, bitmaps and icons (XPM of our own making),
// dialog templates and accelerator tables, registered in code by each library and program. String
// and menu texts are ANSI bytes and can be replaced at run time.
#pragma once
#include "platform/win/wintypes.h"
#include <map>
#include <string>
#include <vector>

// One item of a menu template: a command (Text and Id), a popup (Text and Popup) or a separator
// (no Text). Flags are MF_* bits such as MF_GRAYED or MF_CHECKED.
struct TMenuItemRes {
    const char* Text = nullptr;
    unsigned Id = 0;
    std::vector<TMenuItemRes> Popup;
    unsigned Flags = 0;
    TMenuItemRes() = default; // a separator
    TMenuItemRes(const char* text, unsigned id, unsigned flags = 0) : Text(text), Id(id), Flags(flags) {}
    TMenuItemRes(const char* text, std::vector<TMenuItemRes> popup, unsigned id = 0)
        : Text(text), Id(id), Popup(std::move(popup)) {}
};
typedef std::vector<TMenuItemRes> TMenuRes;

// One item of a dialog template, in the order the dialog shows it. The layout is automatic: a label
// followed by an input control makes one row; a group box holds the items up to its EndGroup; push
// buttons go to the button row at the bottom unless they directly follow an input control, whose row
// they then join (the "..." browse buttons). Style is added to the control's own style, whether the
// control was made from the template or in code; NotStyle is taken away from it (NOT WS_VISIBLE hides a
// control). Below places the control below the visible area: it is not laid out and cannot be seen,
// but it still carries its field of the transfer record.
struct TDialogItemRes {
    enum TKind {
        Static,
        GroupBox,
        EndGroup,
        CheckBox,
        RadioButton,
        PushButton,
        DefPushButton,
        Edit,
        ListBox,
        ComboBox,
        ComboDropDown
    };
    TKind Kind = Static;
    int Id = -1;
    const char* Text = nullptr;
    uint32_t Style = 0;
    uint32_t NotStyle = 0;
    bool Below = false;
};
struct TDialogRes {
    const char* Caption = nullptr;
    std::vector<TDialogItemRes> Items;
};

// Accelerator flags and entries.
enum { FVIRTKEY = 1, FSHIFT = 4, FCONTROL = 8, FALT = 16 };
struct TAccel {
    unsigned char Flags = FVIRTKEY;
    unsigned short Key = 0; // virtual key, or a character without FVIRTKEY
    unsigned short Cmd = 0;
};
typedef std::vector<TAccel> TAccelTable;

class TModule {
public:
    explicit TModule(const char* name = nullptr);
    virtual ~TModule();
    TModule(const TModule&) = delete;
    TModule& operator=(const TModule&) = delete;

    const char* GetName() const { return Name.c_str(); }

    // Strings: LoadString copies into buf (cut to size, terminated) and returns the length, 0 when missing.
    void SetString(unsigned id, const char* text);
    int LoadString(unsigned id, char* buf, int size) const;
    std::string LoadString(unsigned id) const;
    bool HasString(unsigned id) const;

    // Menus: LoadMenu gives a new menu tree (the caller destroys it unless it becomes a window's menu).
    void SetMenu(TResId id, TMenuRes menu);
    const TMenuRes* FindMenu(TResId id) const;
    HMENU LoadMenu(TResId id) const;

    // Bitmaps and icons: XPM data that stays valid for the module's life.
    void SetBitmap(TResId id, const char* const* xpm);
    const char* const* FindBitmap(TResId id) const;
    void SetIcon(TResId id, const char* const* xpm);
    const char* const* FindIcon(TResId id) const;

    void SetDialog(TResId id, TDialogRes dialog);
    const TDialogRes* FindDialog(TResId id) const;

    void SetAccelerators(TResId id, TAccelTable table);
    const TAccelTable* FindAccelerators(TResId id) const;

private:
    static std::string Key(TResId id);
    std::string Name;
    std::map<unsigned, std::string> Strings;
    std::map<std::string, TMenuRes> Menus;
    std::map<std::string, const char*const*> Bitmaps, Icons;
    std::map<std::string, TDialogRes> Dialogs;
    std::map<std::string, TAccelTable> Accels;
};
