// List boxes and combo boxes that move one field of a dialog's record: a blank-separated list edited
// item by item, a list of event times, and choices from a word list, a list of numbers, a value
// table or the records of a configuration file.
#pragma once
#include "platform/win/control.h"
#include "util/strings.h"
#include <string>
#include <vector>

class TProfile;

class TZazListBox : public TListBox {
public:
    TZazListBox(TWindow* parent, int resourceId, unsigned short transferSize, TModule* module = nullptr);

    UINT Transfer(void* buffer, TTransferDirection direction) override;
    // The items of a blank-separated text, in order.
    virtual void FillListBox(const char* text);
    // The items, stripped, separated by one blank, within size bytes (an item that does not fit whole
    // is left out rather than cut).
    virtual void GetListBoxData(char* out, unsigned short size);
    // Lets the user edit one item's text (size bytes); 1 when it was changed with OK.
    virtual int EditString(char* text, int size);

    void CmViewItem();   // Space, double click: edit the selected item
    void CmAddItem();    // Insert: a new item
    void CmDeleteItem(); // Delete: the selected item, after asking
    void EvKeyDown(UINT key, UINT repeatCount, UINT flags) override;
    void EvLButtonDblClk(UINT modKeys, const TPoint& point) override;

protected:
    std::string ItemText(int index) const;
    unsigned short TransferSize;
};

// Event-time entries: the field holds them in their stored form, the list shows their display form,
// and an item is edited in the "Event time" dialog.
class TZazListBoxTime : public TZazListBox {
public:
    using TZazListBox::TZazListBox;
    void FillListBox(const char* text) override;
    void GetListBoxData(char* out, unsigned short size) override;
    int EditString(char* text, int size) override;
};

class TZazComboBox : public TComboBox {
public:
    TZazComboBox(TWindow* parent, int resourceId, UINT textLen, TModule* module = nullptr);
    // An empty item, then the words of the text (separated by blanks or tabs).
    void FillComboBox(const char* text);
    UINT Transfer(void* buffer, TTransferDirection direction) override;

protected:
    // Shows a stored text: the equal item when there is one.
    void ShowText(const char* text);
};

class TZazComboBoxString : public TZazComboBox {
public:
    TZazComboBoxString(TWindow* parent, int resourceId, UINT textLen, const char* items,
                       TModule* module = nullptr);
    UINT Transfer(void* buffer, TTransferDirection direction) override;

protected:
    std::string Items;
};

class TZazComboBoxLong : public TZazComboBox {
public:
    // values: ended by 0.
    TZazComboBoxLong(TWindow* parent, int resourceId, const long* values, TModule* module = nullptr);
    void FillComboBox();
    UINT Transfer(void* buffer, TTransferDirection direction) override; // int32_t

protected:
    std::vector<long> Values;
};

class TZazComboBoxIntString : public TComboBox {
public:
    // table: ended by an entry without text.
    TZazComboBoxIntString(TWindow* parent, int resourceId, const TIntString* table,
                          TModule* module = nullptr);
    void FillComboBox();
    UINT Transfer(void* buffer, TTransferDirection direction) override; // int16_t

protected:
    const TIntString* Table;
};

// The records of one type of a profile, shown as "TAG - name"; the field holds the tag.
class TZazComboBoxProf : public TZazComboBox {
public:
    // key: when given, a record is offered only when that key of its section is nonzero.
    TZazComboBoxProf(TWindow* parent, int resourceId, UINT textLen, TProfile& profile, const char* prefix,
                     const char* key = nullptr, TModule* module = nullptr);
    void FillComboBox();
    UINT Transfer(void* buffer, TTransferDirection direction) override;

protected:
    TProfile& Profile;
    std::string Prefix;
    std::string Key;
};
