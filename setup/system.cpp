// The system option dialogs.
#include "setup/system.h"

#include "app/combo.h"
#include "prof/registry.h"
#include "setup/execute.h"

const TForm& TDlgKazorinDirectoriesOptions::Form() {
    using R = TKazorinDirectoriesOptions;
    static const TForm form(1184, "Kazorin Directories", sizeof(R),
                            {FEdit(101, "&Log files:", KAZ_FIELD(R, LogFiles)),
                             FEdit(102, "&Tool files:", KAZ_FIELD(R, ToolFiles)),
                             FEdit(103, "Temp&orary files:", KAZ_FIELD(R, TempFiles))});
    return form;
}

TDlgKazorinDirectoriesOptions::TDlgKazorinDirectoriesOptions(TWindow* parent,
                                                             TKazorinDirectoriesOptions& options,
                                                             TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgSystemOptions::Form() {
    using R = TSystemOptions;
    static const TForm form(
        1182, "System Name", sizeof(R),
        {FEdit(101, "&System name:", KAZ_FIELD(R, Name)), FEdit(102, "&Location:", KAZ_FIELD(R, Location)),
         FEdit(103, "System &operator:", KAZ_FIELD(R, Sysop)),
         // The AKA records of the configuration in use, whatever profile the caller edits.
         FAkaCombo(104, "&Main address:", KAZ_FIELD(R, MainAddress)),
         FNote("The main address is one of the list in Setup | System | System a.k.a. addresses "
               "(Insert there adds one)."),
         FCheck(105, "&Always use this address as primary", KAZ_FIELD(R, AlwaysMain))});
    return form;
}

TDlgSystemOptions::TDlgSystemOptions(TWindow* parent, TSystemOptions& options, TProfileFullPath& path,
                                     TModule* module)
    : TSetupDialog(parent, Form(), &options, module), path(path) {}

const TForm& TDlgAkaOptions::Form() {
    using R = TAkaOptions;
    static const TForm form(
        1183, "System A.k.a. (Also Known As)", sizeof(R),
        {FAddress(101, "&Address:", KAZ_FIELD(R, tag)), FEdit(102, "System &name:", KAZ_FIELD(R, name)),
         FAddressList(103, "&Select this address for these remote nodes (address matching):",
                      KAZ_FIELD(R, AkaAddressMatch)),
         FCheck(104, "Present to al&l systems", KAZ_FIELD(R, AkaAllSystems)),
         FCheck(105, "Present &only this address", KAZ_FIELD(R, AkaOnlyThis))});
    return form;
}

TDlgAkaOptions::TDlgAkaOptions(TWindow* parent, TAkaOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgDomainOptions::Form() {
    using R = TDomainOptions;
    static const TForm form(2203, "Domain", sizeof(R),
                            {FEdit(101, "Tag:", KAZ_FIELD(R, tag)),
                             FEdit(102, "&Comment:", KAZ_FIELD(R, name)),
                             FCheck(103, "&Primary domain", KAZ_FIELD(R, PrimaryDomain)),
                             FEdit(104, "Full domain &name:", KAZ_FIELD(R, DomainName)),
                             FEdit(105, "&Zones:", KAZ_FIELD(R, Zones))});
    return form;
}

TDlgDomainOptions::TDlgDomainOptions(TWindow* parent, TDomainOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgDebugOptions::Form() {
    using R = TDebugOptions;
    // The mail-slot fields after the switches are no control's and pass through.
    static const TForm form(1401, "Debug Options", sizeof(R),
                            {FCheck(101, "Message re&numbering", KAZ_FIELD(R, MsgRen)),
                             FCheck(102, "Message &routing", KAZ_FIELD(R, MsgRoute)),
                             FCheck(103, "Sending &files", KAZ_FIELD(R, SendingFiles)),
                             FCheck(104, "Area comment import", KAZ_FIELD(R, CommentImp)),
                             FCheck(105, "Mail tossing", KAZ_FIELD(R, MailToss)),
                             FCheck(200, "Raw &comm tx/rx data", KAZ_FIELD(R, CommTxRx)),
                             FCheck(201, "&Session handshake", KAZ_FIELD(R, Handshake)),
                             FCheck(202, "&Zmodem headers", KAZ_FIELD(R, ZmHeader)),
                             FCheck(203, "Zmodem &data", KAZ_FIELD(R, ZmData))});
    return form;
}

TDlgDebugOptions::TDlgDebugOptions(TWindow* parent, TDebugOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgMailPathOptions::Form() {
    using R = TMailPathOptions;
    static const TForm form(1185, "Mail Directories", sizeof(R),
                            {FEdit(101, "&Incoming (received) files:", KAZ_FIELD(R, Inbound)),
                             FEdit(102, "&Outgoing Xmail (*.SU1, ...):", KAZ_FIELD(R, Outbound)),
                             FEdit(104, "Incoming packets (*.PKT):", KAZ_FIELD(R, PacketsIn)),
                             FEdit(105, "Outgoing packets (*.PKT):", KAZ_FIELD(R, PacketsOut)),
                             FEdit(106, "Temporary &queue packets:", KAZ_FIELD(R, PacketsTemp))});
    return form;
}

TDlgMailPathOptions::TDlgMailPathOptions(TWindow* parent, TMailPathOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// ---- entry functions

int ExecuteKazorinDirectoriesDialog(HWND owner, TKazorinDirectoriesOptions& options) {
    return TExecuteZazDialog<TDlgKazorinDirectoriesOptions, TKazorinDirectoriesOptions>(owner, options)
        .Execute();
}
int ExecuteKazorinDirectoriesDialog(HWND owner, TMailerProfile& profile) {
    return EditProfileRecord<TKazorinDirectoriesOptions>(profile, [owner](TKazorinDirectoriesOptions& r) {
        return ExecuteKazorinDirectoriesDialog(owner, r);
    });
}

int ExecuteSystemDialog(HWND owner, TSystemOptions& options, TProfileFullPath& path) {
    return TExecuteZazDialogProf<TDlgSystemOptions, TSystemOptions>(owner, options, path).Execute();
}
int ExecuteSystemDialog(HWND owner, TMailerProfile& profile) {
    return EditProfileRecord<TSystemOptions>(profile, [owner, &profile](TSystemOptions& r) {
        return ExecuteSystemDialog(owner, r, profile.GetProfilePath());
    });
}

int ExecuteAkaDialog(HWND owner, TAkaOptions& options) {
    return TExecuteZazDialog<TDlgAkaOptions, TAkaOptions>(owner, options).Execute();
}
int ExecuteAkaDialog(HWND owner, TMailerProfile& profile, const char* tag) {
    return EditProfileRecord<TAkaOptions>(profile, tag,
                                          [owner](TAkaOptions& r) { return ExecuteAkaDialog(owner, r); });
}

int ExecuteDomainDialog(HWND owner, TDomainOptions& options) {
    return TExecuteZazDialog<TDlgDomainOptions, TDomainOptions>(owner, options).Execute();
}
int ExecuteDomainDialog(HWND owner, TMailerProfile& profile, const char* tag) {
    return EditProfileRecord<TDomainOptions>(
        profile, tag, [owner](TDomainOptions& r) { return ExecuteDomainDialog(owner, r); });
}

int ExecuteDebugDialog(HWND owner, TDebugOptions& options) {
    return TExecuteZazDialog<TDlgDebugOptions, TDebugOptions>(owner, options).Execute();
}
int ExecuteDebugDialog(HWND owner, TDebugProfile& profile) {
    return EditProfileRecord<TDebugOptions>(
        profile, [owner](TDebugOptions& r) { return ExecuteDebugDialog(owner, r); });
}

int ExecuteMailPathDialog(HWND owner, TMailPathOptions& options) {
    return TExecuteZazDialog<TDlgMailPathOptions, TMailPathOptions>(owner, options).Execute();
}
int ExecuteMailPathDialog(HWND owner, TMailerProfile& profile) {
    return EditProfileRecord<TMailPathOptions>(
        profile, [owner](TMailPathOptions& r) { return ExecuteMailPathDialog(owner, r); });
}
