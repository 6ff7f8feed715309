// The "Event time" dialog.
#include "app/eventtimedlg.h"
#include "app/edits.h"

// Edits one event-time record in a modal dialog and hands it back only after OK. The constructor
// creates the controls in the order of the record's fields, since the transfer buffer is matched
// to them by that order, and ExecuteEventTimeDialog gives it a copy to work on. The built-in
// template serves when the resources have none, so its item numbers must agree with the Id
// constants.
const TDialogRes& TDlgEventTimeOptions::DefaultTemplate() {
    static const TDialogRes res{"Event time",
                                {{TDialogItemRes::GroupBox, -1, "Days"},
                                 {TDialogItemRes::CheckBox, 101, "&Sunday"},
                                 {TDialogItemRes::CheckBox, 102, "&Monday"},
                                 {TDialogItemRes::CheckBox, 103, "&Tuesday"},
                                 {TDialogItemRes::CheckBox, 104, "&Wednesday"},
                                 {TDialogItemRes::CheckBox, 105, "Th&ursday"},
                                 {TDialogItemRes::CheckBox, 106, "&Friday"},
                                 {TDialogItemRes::CheckBox, 107, "S&aturday"},
                                 {TDialogItemRes::EndGroup},
                                 {TDialogItemRes::Static, -1, "Start &hours (hh:mm):"},
                                 {TDialogItemRes::Edit, 110},
                                 {TDialogItemRes::Static, -1, "L&ength (hh:mm):"},
                                 {TDialogItemRes::Edit, 111},
                                 {TDialogItemRes::Static, -1, "&Repeat (hh:mm):"},
                                 {TDialogItemRes::Edit, 112},
                                 {TDialogItemRes::PushButton, 108, "Al&l"},
                                 {TDialogItemRes::PushButton, 109, "&None"},
                                 {TDialogItemRes::DefPushButton, IDOK, "OK"},
                                 {TDialogItemRes::PushButton, IDCANCEL, "Cancel"},
                                 {TDialogItemRes::PushButton, IDHELP, "&Help"}}};
    return res;
}

TDlgEventTimeOptions::TDlgEventTimeOptions(TWindow* parent, TEventTimeOptions& options, TModule* module)
    : TZazDialog(parent, ResId, module) {
    // Title has to be taken over together with the built-in template, which brings its own
    // caption.
    if (!Template) {
        Template = &DefaultTemplate();
        Title = Template->Caption;
    }
    // Ids 101 to 107, one box for each day flag. They must be created before the edits: another
    // order would move the values into the wrong fields.
    for (int id = IdSunday; id < IdSunday + 7; ++id)
        new TCheckBox(this, id);
    new TZazEditHourList(this, IdStartHours, sizeof options.StartHours);
    new TZazEditHour(this, IdLength, 24);
    new TZazEditHour(this, IdRepeat, 12);
    // Both handlers change only the boxes on the screen; the record follows when the dialog
    // transfers its data.
    AddNotify(IdAll, BN_CLICKED, [this] { CheckDays(BF_CHECKED); });
    AddNotify(IdNone, BN_CLICKED, [this] { CheckDays(BF_UNCHECKED); });
    SetTransferBuffer(&options);
}

void TDlgEventTimeOptions::CheckDays(UINT state) {
    for (int id = IdSunday; id < IdSunday + 7; ++id)
        if (auto* box = dynamic_cast<TCheckBox*>(GetControl(id))) box->SetCheck(state);
}

int ExecuteEventTimeDialog(HWND owner, TEventTimeOptions& options) {
    // The dialog edits a copy, so nothing of the caller's record changes unless OK ends it.
    TEventTimeOptions edited = options;
    // Wraps the caller's window handle so that it can act as a parent; it must outlive the dialog.
    // Without an owner the dialog gets a null parent instead.
    TWindow alias(owner, nullptr);
    int result;
    {
        TDlgEventTimeOptions dlg(owner ? &alias : nullptr, edited);
        result = dlg.Execute();
    }
    if (result != IDOK) return 0;
    options = edited;
    return 1;
}
