// Controls drawn by Qt's own widgets: static texts, group boxes, push buttons, check boxes, radio
// buttons, edits (limit, case and password styles), list boxes and combo boxes (a list, or an
// editable drop-down). Each control in a dialog carries its field of the dialog's transfer record.
#pragma once
#include "platform/win/window.h"
#include <string>

struct TDialogItemRes;
class QWidget;

enum TTransferDirection { tdGetData = 0, tdSetData = 1, tdSizeData = 2 };
enum { BF_UNCHECKED = 0, BF_CHECKED = 1, BF_GRAYED = 2 };

class TControl : public TWindow {
public:
    // A control of its own, or (resId) one that the parent dialog's template describes.
    TControl(TWindow* parent, int id, const char* title, int x, int y, int w, int h,
             TModule* module = nullptr);
    TControl(TWindow* parent, int resourceId, TModule* module = nullptr);

    // Copies the control's field from or into the record at buffer; returns the field's size in bytes.
    virtual UINT Transfer(void* buffer, TTransferDirection direction);
    void EnableTransfer() { TransferOn = true; }
    void DisableTransfer() { TransferOn = false; }
    bool IsTransferEnabled() const { return TransferOn; }
    bool IsFromResource() const { return FromResource; }
    // What the parent dialog's template says of this control: the item made for it, else the item with
    // its id (null when the template has none).
    const TDialogItemRes* GetItemRes() const;
    void SetItemRes(const TDialogItemRes* res) { Res = res; }
    // Takes the template item's style (added and taken away) before the window is made.
    bool Create() override;

protected:
    void SetupWindow() override;
    // Makes the Qt widget; the event filter and the id are added by the base.
    virtual QWidget* CreateControl(QWidget* parent) = 0;
    QWidget* CreateWidget(QWidget* parentWidget) override;
    std::string InitialText() const;
    uint32_t ResStyle() const;
    bool TransferOn = false;
    bool FromResource = false;
    const TDialogItemRes* Res = nullptr;
};

class TStatic : public TControl {
public:
    const char* GetClassName() const override { return "Static"; }
    TStatic(TWindow* parent, int id, const char* title, int x, int y, int w, int h, UINT textLimit = 0,
            TModule* module = nullptr);
    TStatic(TWindow* parent, int resourceId, UINT textLimit = 0, TModule* module = nullptr);
    virtual int GetText(char* buf, int size) const;
    virtual int GetTextLen() const;
    virtual void SetText(const char* text);
    void Clear() { SetText(""); }
    UINT GetTextLimit() const { return TextLimit; }
    UINT Transfer(void* buffer, TTransferDirection direction) override;

protected:
    QWidget* CreateControl(QWidget* parent) override;
    UINT TextLimit;
};

class TGroupBox : public TControl {
public:
    const char* GetClassName() const override { return "Button"; }
    TGroupBox(TWindow* parent, int id, const char* text, int x, int y, int w, int h,
              TModule* module = nullptr);
    TGroupBox(TWindow* parent, int resourceId, TModule* module = nullptr);

protected:
    QWidget* CreateControl(QWidget* parent) override;
};

class TButton : public TControl {
public:
    const char* GetClassName() const override { return "Button"; }
    TButton(TWindow* parent, int id, const char* text, int x, int y, int w, int h, bool isDefault = false,
            TModule* module = nullptr);
    TButton(TWindow* parent, int resourceId, TModule* module = nullptr);
    void Click(); // as if the user pressed it
protected:
    QWidget* CreateControl(QWidget* parent) override;
    bool IsDefault;
};

class TCheckBox : public TControl {
public:
    const char* GetClassName() const override { return "Button"; }
    TCheckBox(TWindow* parent, int id, const char* title, int x, int y, int w, int h,
              TGroupBox* group = nullptr, TModule* module = nullptr);
    TCheckBox(TWindow* parent, int resourceId, TGroupBox* group = nullptr, TModule* module = nullptr);
    void Check() { SetCheck(BF_CHECKED); }
    void Uncheck() { SetCheck(BF_UNCHECKED); }
    void Toggle() { SetCheck(GetCheck() == BF_CHECKED ? BF_UNCHECKED : BF_CHECKED); }
    virtual UINT GetCheck() const;
    virtual void SetCheck(UINT state);
    UINT Transfer(void* buffer, TTransferDirection direction) override; // a 16-bit state
protected:
    // A check box or a radio button, as the template item says; without one, as the object's class says.
    QWidget* CreateControl(QWidget* parent) override;
    virtual bool IsRadioClass() const { return false; }
    UINT State = BF_UNCHECKED;
};

class TRadioButton : public TCheckBox {
public:
    TRadioButton(TWindow* parent, int id, const char* title, int x, int y, int w, int h,
                 TGroupBox* group = nullptr, TModule* module = nullptr);
    TRadioButton(TWindow* parent, int resourceId, TGroupBox* group = nullptr, TModule* module = nullptr);

protected:
    bool IsRadioClass() const override { return true; }
};

class TEdit : public TStatic {
public:
    const char* GetClassName() const override { return "Edit"; }
    TEdit(TWindow* parent, int id, const char* text, int x, int y, int w, int h, UINT textLimit = 0,
          bool multiline = false, TModule* module = nullptr);
    TEdit(TWindow* parent, int resourceId, UINT textLimit = 0, TModule* module = nullptr);
    int GetText(char* buf, int size) const override;
    int GetTextLen() const override;
    void SetText(const char* text) override;
    void LimitText(UINT textLimit);
    void SetSelection(int start, int end);
    void GetSelection(int& start, int& end) const;
    bool IsModified() const;
    void ClearModify();
    void EvKillFocus(HWND getFocus) override; // tells the parent (EN_KILLFOCUS)
    // ES_MULTILINE: several lines, read back with CR LF between them as the Windows edit gives them.
    bool IsMultiline() const;

protected:
    QWidget* CreateControl(QWidget* parent) override;
    void Apply();
};

class TListBox : public TControl {
public:
    const char* GetClassName() const override { return "ListBox"; }
    TListBox(TWindow* parent, int id, int x, int y, int w, int h, TModule* module = nullptr);
    TListBox(TWindow* parent, int resourceId, TModule* module = nullptr);
    virtual int AddString(const char* text);               // sorted in with LBS_SORT
    virtual int InsertString(const char* text, int index); // -1: at the end
    virtual int DeleteString(int index);                   // the count left, LB_ERR for a bad index
    virtual void ClearList();
    virtual int GetCount() const;
    virtual int GetSelIndex() const;
    virtual int SetSelIndex(int index);                  // -1 clears
    virtual int GetString(char* buf, int index) const;   // buf must hold GetStringLen + 1
    int GetString(char* buf, int size, int index) const; // bounded
    virtual int GetStringLen(int index) const;
    virtual int FindString(const char* prefix, int startIndex = -1) const;
    virtual int FindExactString(const char* text, int startIndex = -1) const;
    UINT Transfer(void* buffer, TTransferDirection direction) override; // a 16-bit selection index
protected:
    QWidget* CreateControl(QWidget* parent) override;
};

class TComboBox : public TListBox {
public:
    const char* GetClassName() const override { return "ComboBox"; }
    TComboBox(TWindow* parent, int id, int x, int y, int w, int h, uint32_t style = CBS_DROPDOWN,
              UINT textLimit = 0, TModule* module = nullptr);
    TComboBox(TWindow* parent, int resourceId, UINT textLimit = 0, TModule* module = nullptr);
    int AddString(const char* text) override;
    int InsertString(const char* text, int index) override;
    int DeleteString(int index) override;
    void ClearList() override;
    int GetCount() const override;
    int GetSelIndex() const override;
    int SetSelIndex(int index) override;
    using TListBox::GetString;
    int GetString(char* buf, int index) const override;
    int GetStringLen(int index) const override;
    int FindString(const char* prefix, int startIndex = -1) const override;
    int FindExactString(const char* text, int startIndex = -1) const override;
    // The shown text (the edit of a drop-down, the selected item of a list).
    int GetText(char* buf, int size) const;
    int GetTextLen() const;
    void SetText(const char* text); // a list selects the item that begins with it
    UINT GetTextLimit() const { return TextLimit; }
    bool IsEditable() const;
    UINT Transfer(void* buffer, TTransferDirection direction) override; // the text, TextLimit bytes
protected:
    QWidget* CreateControl(QWidget* parent) override;
    uint32_t Style;
    UINT TextLimit;
};
