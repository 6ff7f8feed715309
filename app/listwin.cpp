// List windows: rows, the rows' data served to the line view, the owner with its sort order, rescan
// lock and list commands, the list's view and the list in an MDI child.
#include "app/listwin.h"

#include "platform/win/testing.h"
#include "util/address.h"
#include "util/strings.h"
#include <algorithm>
#include <string>
#include <vector>

namespace {
// The line buffer every list of the program shares; a line is valid until the next GetLine.
char gLineBuffer[TSmartListBoxData::LineBufferSize];

int AsciiUpper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

int CompareKeys(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = AsciiUpper((unsigned char)*a), cb = AsciiUpper((unsigned char)*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}

int ByKey(const void* a, const void* b) {
    auto* x = *static_cast<TSmartListBoxItem* const*>(a);
    auto* y = *static_cast<TSmartListBoxItem* const*>(b);
    return CompareKeys(x->GetListBoxItemKey(), y->GetListBoxItemKey());
}

int ByAddress(const void* a, const void* b) {
    auto* x = *static_cast<TSmartListBoxItem* const*>(a);
    auto* y = *static_cast<TSmartListBoxItem* const*>(b);
    TAddressX ax, ay;
    ax.ParseAddress(x->GetListBoxItemKey());
    ay.ParseAddress(y->GetListBoxItemKey());
    return ax.Compare(ay);
}

int ByCompare(const void* a, const void* b) {
    auto* x = *static_cast<TSmartListBoxItem* const*>(a);
    auto* y = *static_cast<TSmartListBoxItem* const*>(b);
    return x->CompareItem(*y);
}
} // namespace

// ---- rows ----

TSmartListBoxItem::TSmartListBoxItem() = default;

TSmartListBoxItem::~TSmartListBoxItem() {
    if (data) data->DeleteListBoxItem(this);
}

void TSmartListBoxItem::GetListBoxItemString(TStringCat& text) {
    text.Cat(" This should be a listbox item string");
}

void TSmartListBoxItem::UpdateListBoxItem() {
    if (!owner) return;
    if (updateLock.IsLockedSetNotify()) return;
    owner->UpdateListBoxItem(this);
}

int TSmartListBoxItem::ConfirmDeleteItem(const char* text) {
    TSmartListBox* view = owner ? owner->GetListBox() : nullptr;
    if (!view || !view->GetHandle()) return 0;
    return view->MessageBox(text, "Delete", MB_OKCANCEL | MB_ICONQUESTION) == IDOK ? 1 : 0;
}

// ---- rows of a list ----

TSmartListBoxData::TSmartListBoxData(TSmartListBoxOwner& owner)
    : TSmartViewData(owner, 0), listOwner(owner) {}

TSmartListBoxData::~TSmartListBoxData() {
    DeleteCondemned();
    // Rows still listed belong to their creators; they must not reach back into us.
    for (int i = 0; i < rows.GetN(); ++i) {
        rows[i]->data = nullptr;
        rows[i]->owner = nullptr;
    }
}

void TSmartListBoxData::AddListBoxItem(TSmartListBoxItem* item) {
    if (!item) return;
    TSmartViewDataLock lock(*this);
    TLockBoolLock rescan(listOwner.GetRescanLock(), 1);
    item->data = this;
    item->owner = &listOwner;
    if (GetItemIndex(item) != kSmartNotFound) return;
    rows.Add(item);
    if (!rowIndexStale) rowIndex[item] = rows.GetN() - 1;
}

void TSmartListBoxData::DeleteListBoxItem(TSmartListBoxItem* item) {
    if (!item) return;
    TSmartViewDataLock lock(*this);
    TLockBoolLock rescan(listOwner.GetRescanLock(), 1);
    rows.Detach(item);
    rowIndexStale = true;
    if (item->data == this) {
        item->data = nullptr;
        item->owner = nullptr;
    }
}

void TSmartListBoxData::DeleteAllItems() {
    TSmartViewDataLock lock(*this);
    TLockBoolLock rescan(listOwner.GetRescanLock(), 1);
    rows.Flush();
    rowIndex.clear();
    rowIndexStale = false;
}

void TSmartListBoxData::DestroyListBoxItem(TSmartListBoxItem* item) {
    if (!item) return;
    DeleteListBoxItem(item);
    Condemn(item);
}

void TSmartListBoxData::DestroyAllItems() {
    TSmartViewDataLock lock(*this);
    for (int i = 0; i < rows.GetN(); ++i) {
        rows[i]->data = nullptr;
        rows[i]->owner = nullptr;
        Condemn(rows[i]);
    }
    DeleteAllItems();
}

void TSmartListBoxData::Condemn(TSmartListBoxItem* item) {
    if (!item || item->condemned) return;
    item->condemned = true;
    item->nextCondemned = condemned;
    condemned = item;
}

void TSmartListBoxData::DeleteCondemned() {
    while (condemned) {
        TSmartListBoxItem* item = condemned;
        condemned = item->nextCondemned;
        item->nextCondemned = nullptr;
        delete item;
    }
}

void TSmartListBoxData::SortItemsByKey() {
    TSmartViewDataLock lock(*this);
    if (rows.GetN() > 1) qsortZaz(&rows[0], unsigned(rows.GetN()), sizeof(TSmartListBoxItem*), ByKey);
    rowIndexStale = true;
}

void TSmartListBoxData::SortItemsByAddress() {
    TSmartViewDataLock lock(*this);
    if (rows.GetN() > 1) qsortZaz(&rows[0], unsigned(rows.GetN()), sizeof(TSmartListBoxItem*), ByAddress);
    rowIndexStale = true;
}

void TSmartListBoxData::SortItemsByCompare() {
    TSmartViewDataLock lock(*this);
    if (rows.GetN() > 1) qsortZaz(&rows[0], unsigned(rows.GetN()), sizeof(TSmartListBoxItem*), ByCompare);
    rowIndexStale = true;
}

TSmartListBoxItem* TSmartListBoxData::GetListBoxItem(unsigned i) const {
    return i < unsigned(rows.GetN()) ? rows[int(i)] : nullptr;
}

int TSmartListBoxData::GetItemIndex(TSmartListBoxItem* item) const {
    if (rowIndexStale) {
        rowIndex.clear();
        for (int i = rows.GetN() - 1; i >= 0; --i)
            rowIndex[rows[i]] = i;
        rowIndexStale = false;
    }
    const auto at = rowIndex.find(item);
    return at == rowIndex.end() ? kSmartNotFound : at->second;
}

int TSmartListBoxData::GetLine(long n, TSmartViewLine& line) {
    TSmartViewDataLock lock(*this);
    if (n < 0 || n >= rows.GetN()) return 0;
    TStringCat text(gLineBuffer, sizeof gLineBuffer);
    rows[int(n)]->GetListBoxItemString(text);
    line.text = text.GetString();
    line.length = uint16_t(text.GetLength());
    return 1;
}

// ---- owner ----

TSmartListBoxOwner::TSmartListBoxOwner(TZazChildWindowOwner& childOwner, unsigned cells)
    : TSmartViewOwner(childOwner), numberOfCells(int(cells)) {
    AddCommands();
}

TSmartListBoxOwner::TSmartListBoxOwner(unsigned cells) : numberOfCells(int(cells)) {
    AddCommands();
}

TSmartListBoxOwner::~TSmartListBoxOwner() = default;

void TSmartListBoxOwner::AddCommands() {
    AddCommand(CM_RESCANLISTBOX, [this] { CmRescanListBox(); });
    AddCommand(CM_VIEWITEM, [this] { CmViewItem(); });
    AddCommand(CM_ADDITEM, [this] { CmAddItem(); });
    AddCommand(CM_DELETEITEM, [this] { CmDeleteItem(); });
    AddCommand(CM_COPYITEM, [this] { CmCopyItem(); });
    for (unsigned id : {CM_VIEWITEM, CM_DELETEITEM, CM_COPYITEM})
        AddCommandEnable(id, [this](TCommandEnabler& ce) { CeSelectedItemCommand(ce); });
}

TSmartListBox* TSmartListBoxOwner::GetListBox() const {
    return dynamic_cast<TSmartListBox*>(GetView());
}

TSmartListBoxItem* TSmartListBoxOwner::GetSelectedListBoxItem() const {
    TSmartListBox* box = GetListBox();
    return box ? box->GetSelectedListBoxItem() : nullptr;
}

void TSmartListBoxOwner::RescanListBox() {
    TSmartViewDataLock lock(listData);
    if (rescanLock.IsLockedSetNotify()) return;
    switch (sortOrder) {
    case SortByKey:
        listData.SortItemsByKey();
        break;
    case SortByAddress:
        listData.SortItemsByAddress();
        break;
    case SortByCompare:
        listData.SortItemsByCompare();
        break;
    default:
        break;
    }
    if (TSmartListBox* box = GetListBox()) box->GetCells().FitTexts();
    RefreshView();
}

void TSmartListBoxOwner::GetWidestCellTexts(int cell, std::vector<std::string>& texts) {
    if (cell < 0 || cell >= numberOfCells - 1) return;
    const unsigned n = std::min(listData.GetListBoxItemCount(), 1000u);
    for (unsigned i = 0; i < n; ++i) {
        TSmartListBoxItem* item = listData.GetListBoxItem(i);
        if (!item) continue;
        TStringCat row(TSmartListBoxData::LineBufferSize - 1);
        item->GetListBoxItemString(row);
        std::string text = row.GetString();
        for (int c = 0; c < cell; ++c) {
            size_t tab = text.find('\t');
            text = tab == std::string::npos ? std::string() : text.substr(tab + 1);
        }
        texts.push_back(text.substr(0, text.find('\t')));
    }
}

void TSmartListBoxOwner::UpdateListBoxItem(TSmartListBoxItem* item) {
    TSmartViewDataLock lock(listData);
    int i = listData.GetItemIndex(item);
    if (i == kSmartNotFound) return;
    if (rescanLock.IsLockedSetNotify()) return;
    InvalidateViewLine(i);
}

void TSmartListBoxOwner::SelectListBoxItem(TSmartListBoxItem* item) {
    int i = listData.GetItemIndex(item);
    if (i != kSmartNotFound) SetCurrentLine(i);
}

void TSmartListBoxOwner::SetSortOrder(TSort order) {
    if (order == sortOrder) return;
    sortOrder = order;
    RescanListBox();
}

void TSmartListBoxOwner::CmSelectedItemCommand(unsigned id) {
    if (TSmartListBoxItem* row = GetSelectedListBoxItem()) row->CmSelectedItemCommand(id);
}

void TSmartListBoxOwner::CeSelectedItemCommand(TCommandEnabler& ce) {
    TSmartListBoxItem* row = GetSelectedListBoxItem();
    if (!row) {
        ce.Enable(false);
        return;
    }
    if (!row->CeSelectedItemCommand(ce.GetId(), ce)) ce.Enable(true);
}

void TSmartListBoxOwner::CmViewItem() {
    if (TSmartListBoxItem* row = GetSelectedListBoxItem()) row->ViewListBoxItem();
}

void TSmartListBoxOwner::CmCopyItem() {
    if (TSmartListBoxItem* row = GetSelectedListBoxItem()) CopyListBoxItem(row);
}

void TSmartListBoxOwner::CmDeleteItem() {
    TSmartViewDataLock lock(listData);
    // Only when nothing else works on the rows: a delete from inside another row operation waits.
    if (lock.GetDepth() != 1) return;
    TSmartListBoxItem* row = GetSelectedListBoxItem();
    if (!row || !row->AskDeleteItem()) return;
    row->DeletingListBoxItem();
    listData.DestroyListBoxItem(row);
}

int TSmartListBoxOwner::EvKeyDown(unsigned key, unsigned, unsigned flags) {
    if (TSmartListBoxItem* row = GetSelectedListBoxItem())
        if (row->ZazEvKeyDown(key, flags)) return 1;
    switch (key) {
    case VK_RETURN:
    case VK_SPACE:
        CmViewItem();
        return 1;
    case VK_INSERT:
        if (GetKeyState(VK_SHIFT) < 0)
            CmCopyItem();
        else
            CmAddItem();
        return 1;
    case VK_DELETE:
        CmDeleteItem();
        return 1;
    default:
        return 0;
    }
}

// ---- view ----

TSmartListBox::TSmartListBox(TSmartListBoxOwner& owner, TWindow* parent, TModule* module)
    : TSmartView(owner, parent, module), listOwner(owner), listData(owner.GetListBoxData()) {
    SetCurrentLineMode(1);
}

TSmartListBoxItem* TSmartListBox::GetSelectedListBoxItem() const {
    long n = GetCurrentLine();
    return n >= 0 ? listData.GetListBoxItem(unsigned(n)) : nullptr;
}

LRESULT TSmartListBox::EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) {
    if (!hWndCtl && listOwner.HasCommand(id)) return listOwner.EvCommand(id, hWndCtl, notifyCode);
    return TSmartView::EvCommand(id, hWndCtl, notifyCode);
}

void TSmartListBox::EvCommandEnable(TCommandEnabler& ce) {
    listOwner.EvCommandEnable(ce);
    if (!ce.GetHandled()) TSmartView::EvCommandEnable(ce);
}

bool TSmartListBox::HasCommand(UINT id) const {
    return listOwner.HasCommand(id) || TSmartView::HasCommand(id);
}

// ---- in an MDI child ----

TZazMDIListBox::TZazMDIListBox(TZazFrameWindow& frame, TResId resId, unsigned cells,
                               TZazTabItemOwner* tabOwner)
    : TZazChildWindowOwner(frame, tabOwner),
      TSmartListBoxOwner(static_cast<TZazChildWindowOwner&>(*this), cells), resId(resId), module(nullptr) {}

TZazMDIListBox::~TZazMDIListBox() {
    CloseWindow();
}

TWindow* TZazMDIListBox::CreateClientWindow() {
    return new TSmartListBox(*this, nullptr, module);
}

void TZazMDIListBox::NoteSetupWindow() {
    if (TZazChildWindow* child = GetChildWindow()) child->ZazSetIcon(module, resId);
    if (TSmartListBox* box = GetListBox()) box->SetPopupMenu(resId, 0, module);
}
