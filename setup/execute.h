// The runners of the option dialogs: a dialog class run modally over a caller's window handle. The
// parent is an alias of that handle, so the caller's window is neither destroyed nor changed; the
// dialog goes first, then the alias. 1 when the dialog ended with OK, else 0.
#pragma once
#include "platform/win/window.h"
#include "setup/form.h"

#include <memory>

class TProfileFullPath;

template <class TDlg> class TExecuteZazDialogBase {
public:
    TExecuteZazDialogBase(const TExecuteZazDialogBase&) = delete;
    TExecuteZazDialogBase& operator=(const TExecuteZazDialogBase&) = delete;
    ~TExecuteZazDialogBase() {
        dialog.reset();
        parent.reset();
    }
    int Execute() { return dialog && dialog->Execute() == IDOK ? 1 : 0; }
    TDlg& GetDialog() { return *dialog; }

protected:
    explicit TExecuteZazDialogBase(HWND owner)
        : owner(owner), parent(std::make_unique<TWindow>(owner, &SetupModule())) {}
    TWindow* Parent() const { return owner ? parent.get() : nullptr; }

    HWND owner;
    std::unique_ptr<TWindow> parent;
    std::unique_ptr<TDlg> dialog;
};

template <class TDlg, class TRecord> class TExecuteZazDialog : public TExecuteZazDialogBase<TDlg> {
public:
    TExecuteZazDialog(HWND owner, TRecord& record) : TExecuteZazDialogBase<TDlg>(owner) {
        this->dialog = std::make_unique<TDlg>(this->Parent(), record);
    }
};

template <class TDlg, class TRecord> class TExecuteZazDialogProf : public TExecuteZazDialogBase<TDlg> {
public:
    TExecuteZazDialogProf(HWND owner, TRecord& record, TProfileFullPath& path)
        : TExecuteZazDialogBase<TDlg>(owner) {
        this->dialog = std::make_unique<TDlg>(this->Parent(), record, path);
    }
};

template <class TDlg, class TRecord, class T1> class TExecuteZazDialog1 : public TExecuteZazDialogBase<TDlg> {
public:
    TExecuteZazDialog1(HWND owner, TRecord& record, T1& one) : TExecuteZazDialogBase<TDlg>(owner) {
        this->dialog = std::make_unique<TDlg>(this->Parent(), record, one);
    }
};

template <class TDlg, class TRecord, class T1, class T2>
class TExecuteZazDialog2 : public TExecuteZazDialogBase<TDlg> {
public:
    TExecuteZazDialog2(HWND owner, TRecord& record, T1& one, T2& two) : TExecuteZazDialogBase<TDlg>(owner) {
        this->dialog = std::make_unique<TDlg>(this->Parent(), record, one, two);
    }
};
