// The nodelist dialogs.
#include "setup/nodelist.h"

#include "app/combo.h"
#include "setup/execute.h"

const TForm& TDlgNodelistPathOptions::Form() {
    using R = TNodelistPathOptions;
    static const TForm form(2201, "Nodelist Directory", sizeof(R),
                            {FEdit(101, "Nodelist files and nodelist index &directory:", KAZ_FIELD(R, Files)),
                             FEdit(102, "Nodelist &index file name:", KAZ_FIELD(R, IndexName))});
    return form;
}

TDlgNodelistPathOptions::TDlgNodelistPathOptions(TWindow* parent, TNodelistPathOptions& options,
                                                 TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgNodelistOptions::Form() {
    using R = TNodelistOptions;
    static const TForm form(2202, "Nodelist File", sizeof(R),
                            {FEdit(101, "Tag:", KAZ_FIELD(R, Tag)),
                             FEdit(102, "&Comment:", KAZ_FIELD(R, Name)),
                             FCheck(1031, "&Enabled", KAZ_FIELD(R, Enabled)),
                             FEdit(103, "&Main file name:", KAZ_FIELD(R, MainFile)),
                             FEdit(104, "&Difference file name:", KAZ_FIELD(R, DiffFile)),
                             FNote("A name ending in .999 (NODELIST.999) takes the newest file of that name "
                                   "with a three-digit day number (NODELIST.123); any other name is read as "
                                   "it stands, without * or ?."),
                             FEdit(105, "'&Inbound' file name:", KAZ_FIELD(R, ArcFile)),
                             FValueList(106, "&Type:", KAZ_FIELD(R, Type), TNodelistOptions::GetTypeTable),
                             FEdit(107, "&Zones:", KAZ_FIELD(R, Zones))});
    return form;
}

TDlgNodelistOptions::TDlgNodelistOptions(TWindow* parent, TNodelistOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgPhoneTranslationOptions::Form() {
    using R = TPhoneTranslationOptions;
    static const TForm form(
        1204, "Phone Translation", sizeof(R),
        {FEdit(101, "Phone &prefix:", KAZ_FIELD(R, Tag)), FEdit(102, "&Change to:", KAZ_FIELD(R, Value))});
    return form;
}

TDlgPhoneTranslationOptions::TDlgPhoneTranslationOptions(TWindow* parent, TPhoneTranslationOptions& options,
                                                         TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// ---- entry functions

int ExecuteNodelistPathDialog(HWND owner, TNodelistPathOptions& options) {
    return TExecuteZazDialog<TDlgNodelistPathOptions, TNodelistPathOptions>(owner, options).Execute();
}
int ExecuteNodelistPathDialog(HWND owner, TNodelistProfile& profile) {
    return EditProfileRecord<TNodelistPathOptions>(
        profile, [owner](TNodelistPathOptions& r) { return ExecuteNodelistPathDialog(owner, r); });
}

int ExecuteNodelistDialog(HWND owner, TNodelistOptions& options) {
    return TExecuteZazDialog<TDlgNodelistOptions, TNodelistOptions>(owner, options).Execute();
}
int ExecuteNodelistDialog(HWND owner, TNodelistProfile& profile, const char* tag) {
    return EditProfileRecord<TNodelistOptions>(
        profile, tag, [owner](TNodelistOptions& r) { return ExecuteNodelistDialog(owner, r); });
}

int ExecutePhoneTranslationDialog(HWND owner, TPhoneTranslationOptions& options) {
    return TExecuteZazDialog<TDlgPhoneTranslationOptions, TPhoneTranslationOptions>(owner, options).Execute();
}
int ExecutePhoneTranslationDialog(HWND owner, TNodelistProfile& profile, const char* prefix) {
    return EditProfileRecord<TPhoneTranslationOptions>(profile, prefix, [owner](TPhoneTranslationOptions& r) {
        return ExecutePhoneTranslationDialog(owner, r);
    });
}
