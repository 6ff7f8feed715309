// The file request dialogs.
#include "setup/files.h"

#include "setup/execute.h"

// Each dialog here is a table that ties control numbers and captions to the members of one options
// record, and a constructor that hands this table and the caller's record to TSetupDialog. The
// entry functions come in pairs: one runs the dialog over a record the caller holds, the other
// lets EditProfileRecord supply the record from a profile and calls the first through a lambda.
// Both take the window handle of the owner. A new field needs a line in the table, bound to a
// member of the same record type.
const TForm& TDlgCommonRequestOptions::Form() {
    using R = TCommonRequestOptions;
    // Built on the first call and shared by every later dialog of this class, so it may hold only
    // what is the same for all of them; the values being edited stay in the record.
    static const TForm form(
        1402, "Common Request Options", sizeof(R),
        {FCheck(101, "&Full path requests enabled", KAZ_FIELD(R, FullPathEnabled)),
         Masked(FEdit(102, "Full path request &password:", KAZ_FIELD(R, FullPathPassword))),
         FGroups(103, "File &group:", KAZ_FIELD(R, FullPathGroup))});
    return form;
}

// Form() runs before the base class is constructed, so it must not touch the object. The table
// describes R by its size and members, so options has to be of that same type.
TDlgCommonRequestOptions::TDlgCommonRequestOptions(TWindow* parent, TCommonRequestOptions& options,
                                                   TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgFileAreaOptions::Form() {
    using R = TFileAreaOptions;
    // The template flag and the three address lists are hidden but still listed, which keeps them
    // tied to the record without offering them to the user.
    static const TForm form(1121, "File Area", sizeof(R),
                            {FEdit(101, "&Name:", KAZ_FIELD(R, Tag)),
                             FEdit(102, "&Comment:", KAZ_FIELD(R, Name)),
                             Hidden(FCheck(103, "Is &template", KAZ_FIELD(R, IsAreaTemplate))),
                             FEdit(201, "&Directory:", KAZ_FIELD(R, AreaPath)),
                             Masked(FEdit(202, "File request &password:", KAZ_FIELD(R, AreaPassword))),
                             FCheck(203, "&Allow file requests", KAZ_FIELD(R, AreaEnabled)),
                             FGroups(204, "&Group:", KAZ_FIELD(R, AreaGroup)),
                             // Out of reach; the file echo lists pass through.
                             Hidden(FAddressList(301, "&Import:", KAZ_FIELD(R, TicIn))),
                             Hidden(FAddressList(302, "&Export:", KAZ_FIELD(R, TicOut))),
                             Hidden(FAddressList(303, "Import/e&xport:", KAZ_FIELD(R, TicInOut)))});
    return form;
}

TDlgFileAreaOptions::TDlgFileAreaOptions(TWindow* parent, TFileAreaOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgMagicRequestOptions::Form() {
    using R = TMagicRequestOptions;
    // The file list is a path field with a title of its own, the same text as the form's, and
    // takes its control number from IdFiles where its neighbours use literals.
    static const TForm form(1122, "Magic File Request", sizeof(R),
                            {FEdit(101, "&Tag:", KAZ_FIELD(R, Tag)),
                             FEdit(102, "&Comment:", KAZ_FIELD(R, Name)),
                             FPath(IdFiles, "&Files:", KAZ_FIELD(R, MagicFiles), "Magic File Request"),
                             Masked(FEdit(104, "&Password:", KAZ_FIELD(R, MagicPassword))),
                             FCheck(105, "&Enabled", KAZ_FIELD(R, MagicEnabled)),
                             FGroups(106, "&Group:", KAZ_FIELD(R, MagicGroup))});
    return form;
}

TDlgMagicRequestOptions::TDlgMagicRequestOptions(TWindow* parent, TMagicRequestOptions& options,
                                                 TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgServiceRequestOptions::Form() {
    using R = TServiceRequestOptions;
    // The tag doubles as the name of the received file, as its caption tells the user, so changing
    // it changes which file the record stands for.
    static const TForm form(1123, "Service Request", sizeof(R),
                            {FEdit(101, "&Tag (received file name):", KAZ_FIELD(R, Tag)),
                             FEdit(102, "&Comment:", KAZ_FIELD(R, Name)),
                             FEdit(103, "&Program to start:", KAZ_FIELD(R, ServiceProgram)),
                             FCheck(104, "&Enabled", KAZ_FIELD(R, ServiceEnabled)),
                             FGroups(105, "&Group:", KAZ_FIELD(R, ServiceGroup)),
                             Hidden(FCheck(106, "&Wait for program to close", KAZ_FIELD(R, ServiceWait)))});
    return form;
}

TDlgServiceRequestOptions::TDlgServiceRequestOptions(TWindow* parent, TServiceRequestOptions& options,
                                                     TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// The table follows the order of the record, and LaidOutAfter alone moves a field on screen: 101,
// 102, 104, 103. Its second argument is the control number of the hold directory, so renumbering
// that field means changing both places.
const TForm& TDlgFileEchoOptions::Form() {
    using R = TFileEchoOptions;
    // The record keeps the inbound file name before the hold directory; the dialog shows the hold
    // directory first.
    static const TForm form(124, "File Echo Area", sizeof(R),
                            {FEdit(101, "Tag:", KAZ_FIELD(R, Tag)),
                             FEdit(102, "Comment:", KAZ_FIELD(R, Name)),
                             LaidOutAfter(FEdit(103, "&Inbound file name:", KAZ_FIELD(R, InboundFile)), 104),
                             FEdit(104, "&Hold directory:", KAZ_FIELD(R, HoldPath))});
    return form;
}

TDlgFileEchoOptions::TDlgFileEchoOptions(TWindow* parent, TFileEchoOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// ---- entry functions

int ExecuteCommonRequestDialog(HWND owner, TCommonRequestOptions& options) {
    // The runner is a temporary that lives to the end of this statement, so the modal dialog has
    // finished before its destructor removes the dialog and then the parent alias. A null owner
    // gives a dialog without a parent.
    return TExecuteZazDialog<TDlgCommonRequestOptions, TCommonRequestOptions>(owner, options).Execute();
}
int ExecuteCommonRequestDialog(HWND owner, TFilesProfile& profile) {
    // No tag is passed, unlike in the other profile versions. The lambda's argument is a record,
    // not a profile, so the call inside picks the overload above and doesn't recurse.
    return EditProfileRecord<TCommonRequestOptions>(
        profile, [owner](TCommonRequestOptions& r) { return ExecuteCommonRequestDialog(owner, r); });
}

int ExecuteFileAreaDialog(HWND owner, TFileAreaOptions& options) {
    return TExecuteZazDialog<TDlgFileAreaOptions, TFileAreaOptions>(owner, options).Execute();
}
int ExecuteFileAreaDialog(HWND owner, TFilesProfile& profile, const char* tag) {
    // The tag selects the record to edit, while field 101 edits the Tag inside it, so after OK
    // r.Tag can differ from the tag passed in.
    return EditProfileRecord<TFileAreaOptions>(
        profile, tag, [owner](TFileAreaOptions& r) { return ExecuteFileAreaDialog(owner, r); });
}

int ExecuteMagicRequestDialog(HWND owner, TMagicRequestOptions& options) {
    // OK gives 1 and any other ending gives 0, the result the profile version's lambda passes on
    // to EditProfileRecord.
    return TExecuteZazDialog<TDlgMagicRequestOptions, TMagicRequestOptions>(owner, options).Execute();
}
int ExecuteMagicRequestDialog(HWND owner, TFilesProfile& profile, const char* tag) {
    return EditProfileRecord<TMagicRequestOptions>(
        profile, tag, [owner](TMagicRequestOptions& r) { return ExecuteMagicRequestDialog(owner, r); });
}

int ExecuteServiceRequestDialog(HWND owner, TServiceRequestOptions& options) {
    return TExecuteZazDialog<TDlgServiceRequestOptions, TServiceRequestOptions>(owner, options).Execute();
}
int ExecuteServiceRequestDialog(HWND owner, TFilesProfile& profile, const char* tag) {
    // The lambda copies the owner handle but takes the record by reference, so edits land in the
    // record EditProfileRecord supplied.
    return EditProfileRecord<TServiceRequestOptions>(
        profile, tag, [owner](TServiceRequestOptions& r) { return ExecuteServiceRequestDialog(owner, r); });
}

int ExecuteFileEchoDialog(HWND owner, TFileEchoOptions& options) {
    return TExecuteZazDialog<TDlgFileEchoOptions, TFileEchoOptions>(owner, options).Execute();
}
// File echoes are kept in a TFileEchoProfile, while the other four kinds share TFilesProfile.
int ExecuteFileEchoDialog(HWND owner, TFileEchoProfile& profile, const char* tag) {
    return EditProfileRecord<TFileEchoOptions>(
        profile, tag, [owner](TFileEchoOptions& r) { return ExecuteFileEchoDialog(owner, r); });
}
