// List windows: a set of objects shown one row each in a line view with a current line, the rows
// being the objects themselves. The owner keeps the sort order, routes the list commands (rescan,
// view, add, delete, duplicate) and keys to the selected row, and redraws once when a batch of
// changes made under its rescan lock is done. Removed rows are condemned, never deleted at once:
// a row's own operation may be the one that removes it.
#pragma once
#include "app/childwin.h"
#include "app/lineview.h"
#include "util/containers.h"
#include "util/items.h"

#include <unordered_map>

class TSmartListBoxData;
class TSmartListBoxOwner;
class TStringCat;

// Command ids of every list.
enum : unsigned {
    CM_RESCANLISTBOX = 840,
    CM_VIEWITEM = 841,
    CM_ADDITEM = 842,
    CM_DELETEITEM = 843,
    CM_COPYITEM = 844,
};

class TSmartListBoxItem : public TItem {
public:
    class TLockUpdate : public TBoolLock {
    public:
        explicit TLockUpdate(TSmartListBoxItem& item) : item(item) {}
        void NotifyFlagCleared() override { item.UpdateListBoxItem(); }

    private:
        TSmartListBoxItem& item;
    };

    TSmartListBoxItem();
    ~TSmartListBoxItem() override;

    virtual const char* GetListBoxItemKey() { return "This should be a listbox item key"; }
    virtual void GetListBoxItemString(TStringCat& text);
    virtual void CmSelectedItemCommand(unsigned) {}
    virtual int CeSelectedItemCommand(unsigned, TCommandEnabler&) { return 0; }
    virtual int ZazEvKeyDown(unsigned, unsigned) { return 0; }
    virtual void ViewListBoxItem() {}
    virtual int AskDeleteItem() { return 1; }
    virtual void DeletingListBoxItem() {}

    void UpdateListBoxItem();
    // Asks over the list view with OK and Cancel; 1 for OK, 0 for Cancel or without a view.
    int ConfirmDeleteItem(const char* text);

    TLockUpdate& GetUpdateLock() { return updateLock; }
    TSmartListBoxData* GetListBoxData() const { return data; }
    TSmartListBoxOwner* GetListBoxOwner() const { return owner; }
    int IsCondemned() const { return condemned; }

private:
    friend class TSmartListBoxData;
    TLockUpdate updateLock{*this};
    TSmartListBoxData* data = nullptr;
    TSmartListBoxOwner* owner = nullptr;
    bool condemned = false;
    TSmartListBoxItem* nextCondemned = nullptr;
};

class TSmartListBoxData : public TSmartViewData {
public:
    // The one line buffer all lists of the program share: 999 characters.
    static constexpr unsigned LineBufferSize = 1000;

    explicit TSmartListBoxData(TSmartListBoxOwner& owner);
    ~TSmartListBoxData() override;

    void AddListBoxItem(TSmartListBoxItem* item);
    void DeleteListBoxItem(TSmartListBoxItem* item);
    void DeleteAllItems();
    void DestroyListBoxItem(TSmartListBoxItem* item);
    void DestroyAllItems();
    void Condemn(TSmartListBoxItem* item);
    void DeleteCondemned();
    void SortItemsByKey();
    void SortItemsByAddress();
    void SortItemsByCompare();

    unsigned GetListBoxItemCount() const { return unsigned(rows.GetN()); }
    TSmartListBoxItem* GetListBoxItem(unsigned i) const;
    int GetItemIndex(TSmartListBoxItem* item) const;
    TSmartListBoxItem* GetCondemned() const { return condemned; }

    long GetNumLines() override { return rows.GetN(); }
    int GetLine(long n, TSmartViewLine& line) override;

private:
    TSmartListBoxOwner& listOwner;
    TSmartArray<TSmartListBoxItem*> rows{100, 100};
    // The index of each row, so that updating a row of a long list does not search the list; made
    // again when the rows were reordered or removed.
    mutable std::unordered_map<const TSmartListBoxItem*, int> rowIndex;
    mutable bool rowIndexStale = false;
    TSmartListBoxItem* condemned = nullptr;
};

class TSmartListBox;

class TSmartListBoxOwner : public TSmartViewOwner {
public:
    enum TSort : int16_t { SortNone = 0, SortByKey = 1, SortByAddress = 2, SortByCompare = 3 };

    class TLockRescan : public TBoolLock {
    public:
        explicit TLockRescan(TSmartListBoxOwner& owner) : owner(owner) {}
        void NotifyFlagCleared() override { owner.RescanListBox(); }

    private:
        TSmartListBoxOwner& owner;
    };

    TSmartListBoxOwner(TZazChildWindowOwner& childOwner, unsigned cells);
    // A list outside any frame.
    explicit TSmartListBoxOwner(unsigned cells);
    ~TSmartListBoxOwner() override;

    int GetNumberOfCells() override { return numberOfCells; }
    // The texts of every column but the last in the rows (the first thousand), so that each fits.
    void GetWidestCellTexts(int cell, std::vector<std::string>& texts) override;
    TSmartViewData& GetViewData() override { return listData; }
    int EvKeyDown(unsigned key, unsigned repeatCount, unsigned flags) override;
    void EvLButtonDblClk() override { CmViewItem(); }
    virtual void AddListBoxItem() {}
    virtual void CopyListBoxItem(TSmartListBoxItem*) {}

    TSmartListBox* GetListBox() const;
    TSmartListBoxItem* GetSelectedListBoxItem() const;
    void RescanListBox();
    void UpdateListBoxItem(TSmartListBoxItem* item);
    void SelectListBoxItem(TSmartListBoxItem* item);
    void SetSortOrder(TSort order);
    TSort GetSortOrder() const { return sortOrder; }
    void CmSelectedItemCommand(unsigned id);
    void CeSelectedItemCommand(TCommandEnabler& ce);
    void CmRescanListBox() { RescanListBox(); }
    void CmViewItem();
    void CmAddItem() { AddListBoxItem(); }
    void CmCopyItem();
    void CmDeleteItem();

    TSmartListBoxData& GetListBoxData() { return listData; }
    TLockRescan& GetRescanLock() { return rescanLock; }

private:
    void AddCommands();
    int numberOfCells;
    TSmartListBoxData listData{*this};
    TSort sortOrder = SortNone;
    TLockRescan rescanLock{*this};
};

// The view of a list: a line view with a current line whose menu commands go to the list's owner.
class TSmartListBox : public TSmartView {
public:
    TSmartListBox(TSmartListBoxOwner& owner, TWindow* parent, TModule* module = nullptr);
    TSmartListBoxItem* GetSelectedListBoxItem() const;
    LRESULT EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) override;
    void EvCommandEnable(TCommandEnabler& ce) override;
    bool HasCommand(UINT id) const override;
    TSmartListBoxOwner& GetListOwner() const { return listOwner; }

private:
    TSmartListBoxOwner& listOwner;
    TSmartListBoxData& listData;
};

// A list in an MDI child window of the frame.
class TZazMDIListBox : public TZazChildWindowOwner, public TSmartListBoxOwner {
public:
    TZazMDIListBox(TZazFrameWindow& frame, TResId resId, unsigned cells,
                   TZazTabItemOwner* tabOwner = nullptr);
    // The window goes while the list it shows still exists.
    ~TZazMDIListBox() override;
    TWindow* CreateClientWindow() override;
    void NoteSetupWindow() override;
    void NoteCleanupWindow() override {}
    TResId GetResId() const { return resId; }

protected:
    TResId resId;
    TModule* module;
};
