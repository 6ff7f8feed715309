// List and combo controls of the option dialogs.
#include "app/combo.h"
#include "app/eventtimedlg.h"
#include "app/field.h"
#include "platform/win/dialog.h"
#include "util/eventtime.h"
#include "util/ini.h"
#include "util/langtrans.h"
#include "util/stringtable.h"
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
std::string Stripped(std::string s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> Words(const char* text, const char* separators) {
    std::vector<std::string> out;
    TStringParse parse(text ? text : "");
    while (char* w = parse.GetToken(separators))
        if (*w) out.push_back(w);
    return out;
}

std::string ComboText(const TComboBox& c, unsigned size) {
    std::string t(size + 1, '\0');
    c.GetText(t.data(), int(size));
    t.resize(strlen(t.c_str()));
    return t;
}
} // namespace

// ---- list boxes

TZazListBox::TZazListBox(TWindow* parent, int resourceId, unsigned short transferSize, TModule* module)
    : TListBox(parent, resourceId, module), TransferSize(transferSize) {}

std::string TZazListBox::ItemText(int index) const {
    int n = GetStringLen(index);
    if (n < 0) return std::string();
    std::string s(size_t(n) + 1, '\0');
    GetString(s.data(), n + 1, index);
    s.resize(strlen(s.c_str()));
    return s;
}

UINT TZazListBox::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData) {
        FillListBox(FieldText(buffer, TransferSize).c_str());
        SetSelIndex(0);
    } else if (buffer && direction == tdGetData) {
        GetListBoxData(static_cast<char*>(buffer), TransferSize);
    }
    return TransferSize;
}

void TZazListBox::FillListBox(const char* text) {
    ClearList();
    for (const std::string& w : Words(text, " \t"))
        AddString(w.c_str());
}

void TZazListBox::GetListBoxData(char* out, unsigned short size) {
    if (!out || size == 0) return;
    std::string all;
    for (int i = 0; i < GetCount(); ++i) {
        if (GetStringLen(i) < 0) break;
        std::string item = Stripped(ItemText(i));
        if (item.empty()) continue;
        size_t need = item.size() + (all.empty() ? 0 : 1);
        if (all.size() + need > size_t(size) - 1) break; // a cut item would read as another one
        if (!all.empty()) all += ' ';
        all += item;
    }
    StoreField(out, size, all);
}

int TZazListBox::EditString(char* text, int size) {
    TLangTrans caption("Edit"), prompt("Item:");
    TInputDialog dlg(Parent, caption.GetString(), prompt.GetString(), text, size);
    return dlg.Execute() == IDOK ? 1 : 0;
}

void TZazListBox::CmViewItem() {
    int i = GetSelIndex();
    if (i < 0) return;
    int n = GetStringLen(i);
    std::vector<char> buf(size_t(n >= 1001 ? n + 1 : 1001), '\0');
    GetString(buf.data(), int(buf.size()), i);
    if (!EditString(buf.data(), int(buf.size()))) return;
    DeleteString(i);
    InsertString(buf.data(), i);
    SetSelIndex(i);
}

void TZazListBox::CmAddItem() {
    std::vector<char> buf(1000, '\0');
    if (!EditString(buf.data(), int(buf.size()))) return;
    int i = AddString(buf.data());
    SetSelIndex(i);
}

void TZazListBox::CmDeleteItem() {
    int i = GetSelIndex();
    if (i < 0) return;
    TLangTrans text("Delete selected item?"), caption("Delete");
    if (MessageBox(text.GetString(), caption.GetString(), MB_OKCANCEL) != IDOK) return;
    int left = DeleteString(i);
    if (left <= 0) return;
    SetSelIndex(i < left ? i : left - 1);
}

void TZazListBox::EvKeyDown(UINT key, UINT repeatCount, UINT flags) {
    switch (key) {
    case VK_SPACE:
        CmViewItem();
        break;
    case VK_INSERT:
        CmAddItem();
        break;
    case VK_DELETE:
        CmDeleteItem();
        break;
    default:
        TListBox::EvKeyDown(key, repeatCount, flags);
        break;
    }
}

void TZazListBox::EvLButtonDblClk(UINT, const TPoint&) {
    CmViewItem();
}

// ---- event times

void TZazListBoxTime::FillListBox(const char* text) {
    ClearList();
    TStringParse parse(text ? text : "");
    TEventTimeOptions entry;
    while (entry.ParseString(parse)) {
        char shown[500];
        TStringCat cat(shown, sizeof shown);
        entry.GetString(1, cat);
        AddString(shown);
    }
}

void TZazListBoxTime::GetListBoxData(char* out, unsigned short size) {
    if (!out || size == 0) return;
    std::string all;
    for (int i = 0; i < GetCount(); ++i) {
        std::string item = ItemText(i);
        TEventTimeOptions entry;
        if (!entry.ParseString(item.data())) continue; // no longer an event time: dropped
        char stored[600];
        TStringCat cat(stored, sizeof stored);
        entry.GetString(0, cat);
        size_t need = cat.GetLength() + (all.empty() ? 0 : 1);
        if (all.size() + need > size_t(size) - 1) break; // a cut entry would read as another one
        if (!all.empty()) all += ' ';
        all += cat.GetString();
    }
    StoreField(out, size, all);
}

int TZazListBoxTime::EditString(char* text, int size) {
    TEventTimeOptions entry;
    entry.Clear();
    std::string copy = text ? text : "";
    if (!entry.ParseString(copy.data())) entry.Clear();
    if (!ExecuteEventTimeDialog(Parent ? Parent->GetHandle() : nullptr, entry)) return 0;
    TStringCat cat(text, unsigned(size));
    entry.GetString(1, cat);
    return 1;
}

// ---- combo boxes

TZazComboBox::TZazComboBox(TWindow* parent, int resourceId, UINT textLen, TModule* module)
    : TComboBox(parent, resourceId, textLen, module) {}

void TZazComboBox::FillComboBox(const char* text) {
    ClearList();
    AddString("");
    for (const std::string& w : Words(text, " \t"))
        AddString(w.c_str());
}

void TZazComboBox::ShowText(const char* text) {
    int i = FindExactString(text);
    if (i >= 0)
        SetSelIndex(i);
    else
        SetText(text);
}

UINT TZazComboBox::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData && TextLimit > 0) {
        std::string t = Stripped(FieldText(buffer, TextLimit - 1));
        StoreField(buffer, TextLimit, t);
        if (t.empty())
            SetSelIndex(0);
        else
            ShowText(t.c_str());
    } else if (buffer && direction == tdGetData && TextLimit > 0) {
        StoreField(buffer, TextLimit, ComboText(*this, TextLimit));
    }
    return TextLimit;
}

TZazComboBoxString::TZazComboBoxString(TWindow* parent, int resourceId, UINT textLen, const char* items,
                                       TModule* module)
    : TZazComboBox(parent, resourceId, textLen, module), Items(items ? items : "") {}

UINT TZazComboBoxString::Transfer(void* buffer, TTransferDirection direction) {
    if (direction == tdSetData) FillComboBox(Items.c_str());
    return TZazComboBox::Transfer(buffer, direction);
}

TZazComboBoxLong::TZazComboBoxLong(TWindow* parent, int resourceId, const long* values, TModule* module)
    : TZazComboBox(parent, resourceId, 20, module) {
    for (const long* v = values; v && *v; ++v)
        Values.push_back(*v);
}

void TZazComboBoxLong::FillComboBox() {
    ClearList();
    AddString("");
    for (long v : Values)
        AddString(std::to_string(v).c_str());
}

UINT TZazComboBoxLong::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData) {
        FillComboBox();
        int32_t v;
        memcpy(&v, buffer, 4);
        ShowText(std::to_string(v).c_str());
    } else if (buffer && direction == tdGetData) {
        std::string t = ComboText(*this, 20).substr(0, 19);
        long long v = strtoll(t.c_str(), nullptr, 10);
        if (v > INT32_MAX) v = INT32_MAX; // held within the field, never wrapped
        if (v < INT32_MIN) v = INT32_MIN;
        int32_t out = int32_t(v);
        memcpy(buffer, &out, 4);
    }
    return 4;
}

TZazComboBoxIntString::TZazComboBoxIntString(TWindow* parent, int resourceId, const TIntString* table,
                                             TModule* module)
    : TComboBox(parent, resourceId, 100, module), Table(table) {}

void TZazComboBoxIntString::FillComboBox() {
    ClearList();
    for (const TIntString* e = Table; e && e->name; ++e)
        AddString(TLangTrans(e->name).GetString());
}

UINT TZazComboBoxIntString::Transfer(void* buffer, TTransferDirection direction) {
    if (!Table) return 2;
    if (buffer && direction == tdSetData) {
        FillComboBox();
        int16_t v;
        memcpy(&v, buffer, 2);
        TLangTrans shown(Table->FindString(v));
        int i = FindExactString(shown.GetString());
        if (i >= 0)
            SetSelIndex(i);
        else
            SetText(shown.GetString());
    } else if (buffer && direction == tdGetData) {
        std::string t = ComboText(*this, 100);
        for (const TIntString* e = Table; e->name; ++e)
            if (t == TLangTrans(e->name).GetString()) {
                int16_t v = e->value;
                memcpy(buffer, &v, 2);
                break;
            }
    }
    return 2;
}

TZazComboBoxProf::TZazComboBoxProf(TWindow* parent, int resourceId, UINT textLen, TProfile& profile,
                                   const char* prefix, const char* key, TModule* module)
    : TZazComboBox(parent, resourceId, textLen, module), Profile(profile), Prefix(prefix ? prefix : ""),
      Key(key ? key : "") {}

void TZazComboBoxProf::FillComboBox() {
    ClearList();
    TLockProfile lock(Profile);
    TStringList tags(2000, 1000);
    Profile.GetTagList(Prefix.c_str(), tags);
    AddString("");
    for (unsigned i = 0; i < tags.GetCount(); ++i) {
        const char* tag = tags.GetString(i);
        if (!tag || !*tag) continue;
        if (!Key.empty()) {
            char section[90];
            snprintf(section, sizeof section, "%s%s", Prefix.c_str(), tag);
            if (Profile.GetInt(section, Key.c_str(), 0) == 0) continue;
        }
        char name[200] = "";
        Profile.GetString(Prefix.c_str(), tag, name, sizeof name);
        char item[200];
        snprintf(item, sizeof item, "%s - %s", tag, name);
        AddString(item);
    }
}

UINT TZazComboBoxProf::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData && TextLimit > 0) {
        FillComboBox();
        std::string tag = Stripped(FieldText(buffer, TextLimit - 1));
        StoreField(buffer, TextLimit, tag);
        // The item of exactly that tag, not one whose tag merely begins with it.
        int i = tag.empty() ? 0 : FindString((tag + " - ").c_str());
        if (i >= 0)
            SetSelIndex(i);
        else
            SetText(tag.c_str());
        return TextLimit;
    }
    if (buffer && direction == tdGetData && TextLimit > 0) {
        std::string t = ComboText(*this, 300);
        size_t cut = t.find(" - ");
        if (cut != std::string::npos) t.resize(cut);
        StoreField(buffer, TextLimit, t);
        return TextLimit;
    }
    return TZazComboBox::Transfer(buffer, direction);
}
