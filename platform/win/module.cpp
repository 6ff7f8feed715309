// Resource registry of a module.
#include "platform/win/module.h"
#include "platform/win/menu.h"

// Keeps each kind of resource in its own map, filled by the Set methods and read by the Find and
// Load ones. Apart from strings, which use the plain number, entries are filed under the text that
// Key makes from a TResId, so storing and finding must both go through it. Registering an id again
// replaces its entry, and looking up an unknown id yields null or empty text.
TModule::TModule(const char* name) : Name(name ? name : "") {}
TModule::~TModule() = default;

// Names match without regard to ASCII case, and the dollar sign keeps them apart from numbers: the
// name "12" becomes $12, while the number 12 becomes 12.
std::string TModule::Key(TResId id) {
    if (id.IsString()) {
        std::string s = id.GetString();
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return "$" + s;
    }
    return std::to_string(id.GetInt());
}

void TModule::SetString(unsigned id, const char* text) {
    if (text)
        Strings[id] = text;
    else
        Strings.erase(id);
}

int TModule::LoadString(unsigned id, char* buf, int size) const {
    if (!buf || size <= 0) return 0;
    auto it = Strings.find(id);
    if (it == Strings.end()) {
        buf[0] = 0;
        return 0;
    }
    // One byte is kept for the terminator: with size 4, a text of 5 bytes is cut to 3.
    int n = int(it->second.size()) < size - 1 ? int(it->second.size()) : size - 1;
    memcpy(buf, it->second.data(), n);
    buf[n] = 0;
    return n;
}

std::string TModule::LoadString(unsigned id) const {
    auto it = Strings.find(id);
    return it == Strings.end() ? std::string() : it->second;
}

// An entry with empty text counts as present, which the result of LoadString cannot tell.
bool TModule::HasString(unsigned id) const {
    return Strings.count(id) != 0;
}

void TModule::SetMenu(TResId id, TMenuRes menu) {
    Menus[Key(id)] = std::move(menu);
}
const TMenuRes* TModule::FindMenu(TResId id) const {
    auto it = Menus.find(Key(id));
    return it == Menus.end() ? nullptr : &it->second;
}
HMENU TModule::LoadMenu(TResId id) const {
    const TMenuRes* res = FindMenu(id);
    return res ? CreateMenuFromRes(*res) : nullptr;
}

// Only the pointer is stored, so the XPM data is not copied and must outlive its use here.
void TModule::SetBitmap(TResId id, const char* const* xpm) {
    Bitmaps[Key(id)] = xpm;
}
const char* const* TModule::FindBitmap(TResId id) const {
    auto it = Bitmaps.find(Key(id));
    return it == Bitmaps.end() ? nullptr : it->second;
}
void TModule::SetIcon(TResId id, const char* const* xpm) {
    Icons[Key(id)] = xpm;
}
const char* const* TModule::FindIcon(TResId id) const {
    auto it = Icons.find(Key(id));
    return it == Icons.end() ? nullptr : it->second;
}

void TModule::SetDialog(TResId id, TDialogRes dialog) {
    Dialogs[Key(id)] = std::move(dialog);
}
const TDialogRes* TModule::FindDialog(TResId id) const {
    auto it = Dialogs.find(Key(id));
    return it == Dialogs.end() ? nullptr : &it->second;
}

void TModule::SetAccelerators(TResId id, TAccelTable table) {
    Accels[Key(id)] = std::move(table);
}
const TAccelTable* TModule::FindAccelerators(TResId id) const {
    auto it = Accels.find(Key(id));
    return it == Accels.end() ? nullptr : &it->second;
}
