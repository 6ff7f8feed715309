// Menu trees and the Windows calls on them.
#include "platform/win/menu.h"
#include <set>

namespace {
std::set<HMENU>& Live() {
    static std::set<HMENU> live;
    return live;
}

void Touch(HMENU m) {
    while (m) {
        ++m->Version;
        m = m->Parent;
    }
}

HMENU NewMenu() {
    HMENU m = new HMENU__;
    Live().insert(m);
    return m;
}

// The item index for MF_BYPOSITION, or the menu and index holding the command (searched in depth).
bool Locate(HMENU menu, unsigned item, unsigned flags, HMENU& owner, int& index) {
    if (!IsMenu(menu)) return false;
    if (flags & MF_BYPOSITION) {
        if (item >= menu->Items.size()) return false;
        owner = menu;
        index = int(item);
        return true;
    }
    for (size_t i = 0; i < menu->Items.size(); ++i) {
        const auto& it = menu->Items[i];
        if (!(it.Flags & (MF_POPUP | MF_SEPARATOR)) && it.Id == item) {
            owner = menu;
            index = int(i);
            return true;
        }
        if (it.Popup && Locate(it.Popup, item, flags, owner, index)) return true;
    }
    return false;
}

HMENU__::TItem MakeItem(unsigned flags, uintptr_t idOrPopup, const char* text) {
    HMENU__::TItem it;
    it.Flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR);
    if (flags & MF_POPUP)
        it.Popup = reinterpret_cast<HMENU>(idOrPopup);
    else
        it.Id = unsigned(idOrPopup);
    if (text && !(flags & MF_SEPARATOR)) it.Text = text;
    return it;
}

void Adopt(HMENU parent, HMENU__::TItem& it) {
    if (it.Popup) {
        if (!IsMenu(it.Popup)) {
            it.Popup = nullptr;
            it.Flags &= ~MF_POPUP;
            return;
        }
        it.Popup->Parent = parent;
    }
}

void Build(HMENU menu, const TMenuRes& res) {
    for (const TMenuItemRes& r : res) {
        HMENU__::TItem it;
        it.Flags = r.Flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
        if (!r.Text)
            it.Flags |= MF_SEPARATOR;
        else
            it.Text = r.Text;
        it.Id = r.Id;
        if (r.Text && (!r.Popup.empty() || r.Id == 0)) {
            it.Flags |= MF_POPUP;
            it.Popup = NewMenu();
            it.Popup->Parent = menu;
            Build(it.Popup, r.Popup);
        }
        menu->Items.push_back(std::move(it));
    }
}
} // namespace

HMENU CreateMenu() {
    return NewMenu();
}
HMENU CreatePopupMenu() {
    return NewMenu();
}

HMENU CreateMenuFromRes(const TMenuRes& res) {
    HMENU m = NewMenu();
    Build(m, res);
    return m;
}

HMENU CopyMenuTree(HMENU menu) {
    if (!IsMenu(menu)) return nullptr;
    HMENU m = NewMenu();
    for (const auto& src : menu->Items) {
        HMENU__::TItem it = src;
        if (src.Popup) {
            it.Popup = CopyMenuTree(src.Popup);
            it.Popup->Parent = m;
        }
        m->Items.push_back(std::move(it));
    }
    return m;
}

bool IsMenu(HMENU menu) {
    return menu && Live().count(menu);
}

bool DestroyMenu(HMENU menu) {
    if (!IsMenu(menu)) return false;
    for (auto& it : menu->Items)
        if (it.Popup) {
            it.Popup->Parent = nullptr;
            DestroyMenu(it.Popup);
        }
    if (menu->Parent) {
        auto& items = menu->Parent->Items;
        for (auto& it : items)
            if (it.Popup == menu) {
                it.Popup = nullptr;
                it.Flags &= ~MF_POPUP;
            }
        Touch(menu->Parent);
    }
    Live().erase(menu);
    delete menu;
    return true;
}

bool AppendMenu(HMENU menu, unsigned flags, uintptr_t idOrPopup, const char* text) {
    if (!IsMenu(menu)) return false;
    HMENU__::TItem it = MakeItem(flags, idOrPopup, text);
    Adopt(menu, it);
    menu->Items.push_back(std::move(it));
    Touch(menu);
    return true;
}

bool InsertMenu(HMENU menu, unsigned pos, unsigned flags, uintptr_t idOrPopup, const char* text) {
    if (!IsMenu(menu)) return false;
    HMENU owner = menu;
    int index = int(menu->Items.size());
    if (pos != 0xFFFFFFFFu && !Locate(menu, pos, flags, owner, index)) {
        if (!(flags & MF_BYPOSITION)) return false;
        index = int(menu->Items.size());
    }
    HMENU__::TItem it = MakeItem(flags, idOrPopup, text);
    Adopt(owner, it);
    owner->Items.insert(owner->Items.begin() + index, std::move(it));
    Touch(owner);
    return true;
}

bool ModifyMenu(HMENU menu, unsigned pos, unsigned flags, uintptr_t idOrPopup, const char* text) {
    HMENU owner;
    int index;
    if (!Locate(menu, pos, flags, owner, index)) return false;
    auto& it = owner->Items[index];
    HMENU__::TItem n = MakeItem(flags, idOrPopup, text);
    if (it.Popup && it.Popup != n.Popup) DestroyMenu(it.Popup);
    Adopt(owner, n);
    owner->Items[index] = std::move(n);
    Touch(owner);
    return true;
}

bool RemoveMenu(HMENU menu, unsigned pos, unsigned flags) {
    HMENU owner;
    int index;
    if (!Locate(menu, pos, flags, owner, index)) return false;
    HMENU popup = owner->Items[index].Popup;
    if (popup) popup->Parent = nullptr;
    owner->Items.erase(owner->Items.begin() + index);
    Touch(owner);
    return true;
}

bool DeleteMenu(HMENU menu, unsigned pos, unsigned flags) {
    HMENU owner;
    int index;
    if (!Locate(menu, pos, flags, owner, index)) return false;
    HMENU popup = owner->Items[index].Popup;
    owner->Items.erase(owner->Items.begin() + index);
    if (popup) {
        popup->Parent = nullptr;
        DestroyMenu(popup);
    }
    Touch(owner);
    return true;
}

int GetMenuItemCount(HMENU menu) {
    return IsMenu(menu) ? int(menu->Items.size()) : -1;
}

unsigned GetMenuItemID(HMENU menu, int pos) {
    if (!IsMenu(menu) || pos < 0 || pos >= int(menu->Items.size())) return 0xFFFFFFFFu;
    const auto& it = menu->Items[pos];
    if (it.Flags & MF_POPUP) return 0xFFFFFFFFu;
    return (it.Flags & MF_SEPARATOR) ? 0 : it.Id;
}

HMENU GetSubMenu(HMENU menu, int pos) {
    if (!IsMenu(menu) || pos < 0 || pos >= int(menu->Items.size())) return nullptr;
    return menu->Items[pos].Popup;
}

int GetMenuString(HMENU menu, unsigned item, char* buf, int size, unsigned flags) {
    HMENU owner;
    int index;
    if (buf && size > 0) buf[0] = 0;
    if (!Locate(menu, item, flags, owner, index)) return 0;
    const std::string& t = owner->Items[index].Text;
    if (!buf || size <= 0) return int(t.size());
    int n = int(t.size()) < size - 1 ? int(t.size()) : size - 1;
    memcpy(buf, t.data(), n);
    buf[n] = 0;
    return n;
}

unsigned GetMenuState(HMENU menu, unsigned item, unsigned flags) {
    HMENU owner;
    int index;
    if (!Locate(menu, item, flags, owner, index)) return 0xFFFFFFFFu;
    const auto& it = owner->Items[index];
    if (it.Popup) return (unsigned(it.Popup->Items.size()) << 8) | (it.Flags & 0xFF);
    return it.Flags;
}

unsigned EnableMenuItem(HMENU menu, unsigned item, unsigned enable) {
    HMENU owner;
    int index;
    if (!Locate(menu, item, enable & MF_BYPOSITION, owner, index)) return 0xFFFFFFFFu;
    auto& it = owner->Items[index];
    unsigned old = it.Flags & (MF_GRAYED | MF_DISABLED);
    unsigned now = enable & (MF_GRAYED | MF_DISABLED);
    if (old != now) {
        it.Flags = (it.Flags & ~(MF_GRAYED | MF_DISABLED)) | now;
        Touch(owner);
    }
    return old;
}

unsigned CheckMenuItem(HMENU menu, unsigned item, unsigned check) {
    HMENU owner;
    int index;
    if (!Locate(menu, item, check & MF_BYPOSITION, owner, index)) return 0xFFFFFFFFu;
    auto& it = owner->Items[index];
    unsigned old = it.Flags & MF_CHECKED;
    if (old != (check & MF_CHECKED)) {
        it.Flags = (it.Flags & ~MF_CHECKED) | (check & MF_CHECKED);
        Touch(owner);
    }
    return old;
}

TMenu::TMenu() : Handle(::CreateMenu()), ShouldDelete(true) {}
TMenu::TMenu(HMENU handle, bool autoDelete) : Handle(handle), ShouldDelete(autoDelete) {}
TMenu::TMenu(const TModule& module, TResId id) : Handle(module.LoadMenu(id)), ShouldDelete(true) {}
TMenu::TMenu(const TMenu& original) : Handle(CopyMenuTree(original.Handle)), ShouldDelete(true) {}
TMenu::~TMenu() {
    if (ShouldDelete && Handle && !Handle->Parent) ::DestroyMenu(Handle);
}
