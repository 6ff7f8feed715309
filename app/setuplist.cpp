// The setup list base: reading the tags into rows and the row operations that end in a new read.
#include "app/setuplist.h"

#include "platform/win/module.h"
#include "util/ini.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kSetupIcon[] = {
    "16 16 3 1",        "k c #000000",      "w c #FFFFFF",      ". c None",         "................",
    ".kkkkkkkkkkkkkk.", ".kwwwwwwwwwwwwk.", ".kwkkkwkkkkkkwk.", ".kwwwwwwwwwwwwk.", ".kwkkkwkkkkkwwk.",
    ".kwwwwwwwwwwwwk.", ".kwkkkwkkkkkkwk.", ".kwwwwwwwwwwwwk.", ".kwkkkwkkkkwwwk.", ".kwwwwwwwwwwwwk.",
    ".kwkkkwkkkkkkwk.", ".kwwwwwwwwwwwwk.", ".kkkkkkkkkkkkkk.", "................", "................"};

TModule& SetupResources() {
    static TModule* module = [] {
        auto* m = new TModule("kazapp-setup");
        m->SetIcon(TSetupListBoxOwner::ResourceId, kSetupIcon);
        m->SetMenu(TSetupListBoxOwner::ResourceId,
                   TMenuRes{TMenuItemRes("&Setup", {
                                                       {"Add\tInsert", CM_ADDITEM},
                                                       {"Duplicate\tShift + Insert", CM_COPYITEM},
                                                       {"Delete\tDelete", CM_DELETEITEM},
                                                       {"Edit\tSpace / Enter", CM_VIEWITEM},
                                                   })});
        return m;
    }();
    return *module;
}

void CopyCut(char* to, unsigned size, const char* from) {
    size_t n = from ? strnlen(from, size - 1) : 0;
    if (n) memcpy(to, from, n);
    to[n] = 0;
}

} // namespace

// ---- rows

TSetupListBoxItem::TSetupListBoxItem(const char* t) {
    CopyCut(tag, sizeof tag, t);
    CopyCut(entry, sizeof entry, NoEntry);
}

void TSetupListBoxItem::GetListBoxItemString(TStringCat& text) {
    text.Cat(entry);
}

void TSetupListBoxItem::ViewListBoxItem() {
    // The read below condemns this row and cuts it from its owner: keep the owner first.
    auto* owner = dynamic_cast<TSetupListBoxOwner*>(GetListBoxOwner());
    if (owner && owner->EditProfileEntry(tag)) owner->ReadList();
}

int TSetupListBoxItem::AskDeleteItem() {
    TLangTrans format("Delete %s ?");
    char question[TagSize];
    snprintf(question, sizeof question, format.GetString(), tag);
    return ConfirmDeleteItem(question);
}

void TSetupListBoxItem::DeletingListBoxItem() {
    auto* owner = dynamic_cast<TSetupListBoxOwner*>(GetListBoxOwner());
    if (!owner) return;
    owner->DeleteProfileEntry(tag);
    owner->ReadList();
}

// ---- the list

TSetupListBoxOwner::TSetupListBoxOwner(TZazFrameWindow& frame)
    : TZazMDIListBox(frame, TResId(ResourceId), 2, nullptr) {
    module = &SetupResources();
    SetSortOrder(SortByKey);
}

TSetupListBoxOwner::~TSetupListBoxOwner() {
    CloseWindow();
    FlushList();
}

void TSetupListBoxOwner::FlushList() {
    TLockBoolLock rescan(GetRescanLock(), 1);
    GetListBoxData().DestroyAllItems();
}

void TSetupListBoxOwner::ReadList() {
    TLockProfile profileLock(GetProfile());
    TLockBoolLock rescan(GetRescanLock(), 1);
    TSmartViewDataLock source(GetListBoxData());
    FlushList();
    TStringList tags(TagBufferSize, TagBufferSize);
    GetProfileTags(tags);
    for (unsigned i = 0; i < tags.GetCount(); ++i) {
        auto* row = new TSetupListBoxItem(tags.GetString(i));
        // The row's own tag (cut to its field) is the one every later operation uses.
        TStringCat text(TSetupListBoxItem::EntrySize - 1);
        GetEntryString(row->GetTag(), text);
        // A list that writes nothing leaves the mark in place.
        if (text.GetLength())
            TStringCat(row->GetEntryBuffer(), TSetupListBoxItem::EntrySize).Cat(text.GetString());
        GetListBoxData().AddListBoxItem(row);
    }
}

void TSetupListBoxOwner::NoteSetupWindow() {
    if (TZazChildWindow* child = GetChildWindow()) child->ZazSetIcon(module, TResId(ResourceId));
    if (TSmartListBox* box = GetListBox()) box->SetPopupMenu(TResId(ResourceId), 0, module);
    ReadList();
}

void TSetupListBoxOwner::AddListBoxItem() {
    if (EditProfileEntry("")) ReadList();
}

void TSetupListBoxOwner::CopyListBoxItem(TSmartListBoxItem* item) {
    if (item) item->ViewListBoxItem();
}
