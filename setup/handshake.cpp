// The handshake dialogs.
#include "setup/handshake.h"

#include "app/combo.h"
#include "setup/execute.h"
#include "util/log.h"

// The form covers only part of THandshakeOptions; the program fields are left to the dialog behind
// the Program button.
const TForm& TDlgHandshakeOptions::Form() {
    using R = THandshakeOptions;
    // Static because each dialog keeps a reference to the form and pointers to its items. One form
    // serves all dialogs of this class, so the button's function captures nothing and gets the
    // record from the dialog passed to it.
    static const TForm form(
        2168, "Handshake", sizeof(R),
        {FEdit(101, "&Tag:", KAZ_FIELD(R, Tag)), FEdit(102, "C&omment:", KAZ_FIELD(R, Name)),
         FCheck(103, "&Enabled", KAZ_FIELD(R, HandshakeEnabled)),
         FLineTags(104, "&Line(s):", KAZ_FIELD(R, HandshakeLine)),
         FGroups(105, "&Group:", KAZ_FIELD(R, HandshakeGroup)),
         FValueList(121, "Handshake t&ype:", KAZ_FIELD(R, Type), THandshakeOptions::GetHandshakeTypeTable),
         FValueList(122, "&Action:", KAZ_FIELD(R, Action), THandshakeOptions::GetActionTable),
         FValueList(123, "File transfer protocol for '&Send Files' action:", KAZ_FIELD(R, FileProtocol),
                    THandshakeOptions::GetFileProtocolTable),
         FEdit(124, "&Fingerprint:", KAZ_FIELD(R, Fingerprint)),
         FEdit(125, "&Custom ping:", KAZ_FIELD(R, CustomPing)),
         // The program part, written there by its own OK.
         FButton(CmProgram, "&Program...", [](TSetupDialog& d) {
             // Both dialogs work on the same record, but their forms share no field, so the
             // transfer of the outer dialog does not overwrite what the inner one stored. Keep it
             // so when adding fields: one listed in both forms would be written back from the
             // outer dialog's older control.
             TDlgHandshakeProgram sub(&d, *static_cast<THandshakeOptions*>(d.GetRecord()), d.GetModule());
             sub.Execute();
         })});
    return form;
}

TDlgHandshakeOptions::TDlgHandshakeOptions(TWindow* parent, THandshakeOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// ExtProgram is a nested struct, but its offsets are counted from the start of THandshakeOptions,
// because the transfer adds them to the address of the whole record. The record size is likewise
// that of the full options.
const TForm& TDlgHandshakeProgram::Form() {
    using R = THandshakeOptions;
    static const TForm form(
        2169, "Handshake Program", sizeof(R),
        {FEdit(131, "'&Wait, program is loading' file name:", KAZ_FIELD(R, LoadingText)),
         FInt(132, "Program start paus&e:", KAZ_FIELD(R, ActionPause)),
         FInt(133, "Line &reopen pause:", KAZ_FIELD(R, ReopenPause)),
         FEdit(460, "&Program to start / files to send:", KAZ_FIELD(R, ExtProgram.Program)),
         FValueList(461, "Program startup &state:", KAZ_FIELD(R, ExtProgram.ShowState),
                    TExtProgramOptions::GetShowStateTable),
         FValueList(462, "P&ort handle required by application:", KAZ_FIELD(R, ExtProgram.PortType),
                    TExtProgramOptions::GetPortTypeTable)});
    return form;
}

TDlgHandshakeProgram::TDlgHandshakeProgram(TWindow* parent, THandshakeOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// Opens the line profile for the dialog, with the log object that GetNoLog() supplies. It sits in
// a base class of its own so that it can exist before the dialog makes the combo box that lists
// its handshakes.
TCommonHandshakeDialogProfiles::TCommonHandshakeDialogProfiles(TProfileFullPath& path)
    : line(TLogWrite::GetNoLog(), path) {}

// Use this form only with TDlgCommonHandshakeOptions: the maker of combo 201 casts the dialog to
// that class without a check.
const TForm& TDlgCommonHandshakeOptions::Form() {
    using R = TCommonHandshakeOptions;
    static const TForm form(
        1168, "Common Handshake Options", sizeof(R),
        {FEdit(100, "'Press 2 x &ESC...' text:", KAZ_FIELD(R, TextEscTwice)),
         FEdit(101, "'&Mail only event...' text:", KAZ_FIELD(R, TextMailOnly)),
         FInt(150, "&Client recognition timeout:", KAZ_FIELD(R, TimeoutEscTwice)),
         FInt(151, "H&uman caller recognition timeout:", KAZ_FIELD(R, TimeoutHuman)),
         FValueList(200, "'2 x ESC' &action:", KAZ_FIELD(R, FastType),
                    TCommonHandshakeOptions::GetFastTypeTable),
         FProfileCombo(
             201, "&Fast handshake:", KAZ_FIELD(R, FastHandshake),
             [](TSetupDialog& d) -> TProfile& {
                 // Runs when the combo box is made, so the line profile must be open by then; the
                 // constructor below sees to that by delaying Build().
                 return static_cast<TDlgCommonHandshakeOptions&>(d).GetLineProfile();
             },
             TLineProfile::Handshake()),
         FGroup("Enabled protocols"), FCheck(300, "ZedZ&ip", KAZ_FIELD(R, ZedZip)),
         FCheck(301, "ZedZa&p", KAZ_FIELD(R, ZedZap)), FCheck(302, "&DirectZap", KAZ_FIELD(R, DirectZap)),
         FCheck(350, "FTS-000&1", KAZ_FIELD(R, Fts0001)), FCheck(351, "&YOOHOO", KAZ_FIELD(R, YooHoo)),
         FCheck(352, "EM&SI", KAZ_FIELD(R, Emsi)), FEndGroup()});
    return form;
}

// Passes build = false, since a Build() inside the TSetupDialog constructor would cast to a class
// whose construction has not finished. In the body both bases are complete, so combo 201 can reach
// the line profile.
TDlgCommonHandshakeOptions::TDlgCommonHandshakeOptions(TWindow* parent, TCommonHandshakeOptions& options,
                                                       TProfileFullPath& path, TModule* module)
    : TCommonHandshakeDialogProfiles(path), TSetupDialog(parent, Form(), &options, module, false) {
    Build();
}

// The two path items also take ids 1150 and 1154 for their browse buttons, so no other item may
// use those.
const TForm& TDlgExternalEventOptions::Form() {
    using R = TExternalEventOptions;
    static const TForm form(
        1171, "External Event", sizeof(R),
        {FEdit(100, "Tag:", KAZ_FIELD(R, Tag)), FEdit(101, "&Comment:", KAZ_FIELD(R, Name)),
         FCheck(110, "&Enabled", KAZ_FIELD(R, Enabled)), FTimeList(120, "&Time:", KAZ_FIELD(R, Time)),
         FPath(150, "&Program:", KAZ_FIELD(R, Program), "External Program"),
         FCheck(151, "Run &minimized", KAZ_FIELD(R, RunMinimized)),
         FCheck(152, "Close program on time&out", KAZ_FIELD(R, ShutdownOnTimeout)),
         FCheck(153, "Add to control &bar", KAZ_FIELD(R, AddButton)),
         FPath(154, "&Icon file (bmp, ico, exe, dll):", KAZ_FIELD(R, DibFile), "Icon File"),
         // The line part, written there by its own OK.
         FButton(CmMore, "Mo&re...", [](TSetupDialog& d) {
             // The inner dialog edits the line, close and reopen fields of the same record. None
             // of them is listed in the outer form, so the outer transfer leaves them as the inner
             // dialog set them.
             TDlgExternalEventMore sub(&d, *static_cast<TExternalEventOptions*>(d.GetRecord()),
                                       d.GetModule());
             sub.Execute();
         })});
    return form;
}

TDlgExternalEventOptions::TDlgExternalEventOptions(TWindow* parent, TExternalEventOptions& options,
                                                   TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// Each radio button has a field of its own, so a choice of three is stored as three fields, not as
// one number. The flag on 171 and 174 separates the two sets: without it on 174, choosing a reopen
// mode would clear the chosen close mode.
const TForm& TDlgExternalEventMore::Form() {
    using R = TExternalEventOptions;
    static const TForm form(
        2172, "External event / Closing line", sizeof(R),
        {FCombo(112, "&Line:", KAZ_FIELD(R, Line),
                [](TSetupDialog& d, const TFormItem& it) -> TControl* {
                    // The choices are fixed letters, not the lines set up in a profile; the size
                    // of the Line field is passed on to the control.
                    return new TZazComboBoxString(&d, it.id, it.at.size,
                                                  "A B C D E F G H I J K L M N O P Q R S T U V W X Y Z");
                }),
         FGroup("&Close line before event"), FRadio(171, "Do not close line", KAZ_FIELD(R, Close1), true),
         FRadio(172, "Close line if open", KAZ_FIELD(R, Close2)),
         FRadio(173, "Close and must be open before closing", KAZ_FIELD(R, Close3)), FEndGroup(),
         FGroup("&Open line after event"), FRadio(174, "Never reopen line", KAZ_FIELD(R, Reopen1), true),
         FRadio(175, "Reopen if it has been closed while starting the event", KAZ_FIELD(R, Reopen2)),
         FRadio(176, "Always reopen line when ending event", KAZ_FIELD(R, Reopen3)), FEndGroup(),
         FInt(177, "Reopen &pause (sec):", KAZ_FIELD(R, ReopenPause))});
    return form;
}

TDlgExternalEventMore::TDlgExternalEventMore(TWindow* parent, TExternalEventOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// ---- entry functions

int ExecuteHandshakeDialog(HWND owner, THandshakeOptions& options) {
    return TExecuteZazDialog<TDlgHandshakeOptions, THandshakeOptions>(owner, options).Execute();
}
int ExecuteHandshakeDialog(HWND owner, TLineProfile& profile, const char* tag) {
    // Edits a local copy read by tag, with a null tag read as an empty one. The profile is written
    // only if the dialog returns nonzero, so cancelling also drops what the program dialog put
    // into the copy. The inner call picks the overload for a record, as r is a THandshakeOptions.
    return EditProfileRecord<THandshakeOptions>(
        profile, tag, [owner](THandshakeOptions& r) { return ExecuteHandshakeDialog(owner, r); });
}

// The path goes through to the dialog's constructor, which opens the line profile from it; the
// plain TExecuteZazDialog used by the other entries is given no path.
int ExecuteCommonHandshakeDialog(HWND owner, TCommonHandshakeOptions& options, TProfileFullPath& path) {
    return TExecuteZazDialogProf<TDlgCommonHandshakeOptions, TCommonHandshakeOptions>(owner, options, path)
        .Execute();
}
int ExecuteCommonHandshakeDialog(HWND owner, TLineProfile& profile) {
    // This record is read without a tag. The path comes from the same profile, so the fast
    // handshake list shows the handshakes of the line being edited. Capturing the profile by
    // reference is fine because the function runs before this call returns.
    return EditProfileRecord<TCommonHandshakeOptions>(profile, [owner, &profile](TCommonHandshakeOptions& r) {
        return ExecuteCommonHandshakeDialog(owner, r, profile.GetProfilePath());
    });
}

int ExecuteExternalEventDialog(HWND owner, TExternalEventOptions& options) {
    return TExecuteZazDialog<TDlgExternalEventOptions, TExternalEventOptions>(owner, options).Execute();
}
int ExecuteExternalEventDialog(HWND owner, TExternalEventProfile& profile, const char* tag) {
    // Works like the handshake entry: changes from both the main dialog and its More dialog
    // collect in the local record and reach the profile together, or not at all when the result is
    // 0.
    return EditProfileRecord<TExternalEventOptions>(
        profile, tag, [owner](TExternalEventOptions& r) { return ExecuteExternalEventDialog(owner, r); });
}
