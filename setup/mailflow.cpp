// The mail-flow dialogs.
#include "setup/mailflow.h"

#include "app/combo.h"
#include "setup/execute.h"

const TForm& TDlgOutboundSetOptions::Form() {
    using R = TOutboundSetOptions;
    static const TForm form(
        505, "Outbound Queue settings", sizeof(R),
        {FCheck(101, "Scan netmail directory (&FrontDoor style outbound)", KAZ_FIELD(R, ScanFrontDoor)),
         FCheck(102, "Scan &Binkley outbound", KAZ_FIELD(R, ScanBinkley)),
         FEdit(103, "Binkley &outbound directory:", KAZ_FIELD(R, BinkleyQueue)),
         FInt(104, "Default Binkley &zone:", KAZ_FIELD(R, DefBinkleyZone)),
         FCheck(105, "Use &domain tags for Binkley outbound directories", KAZ_FIELD(R, BinkleyDomains)),
         FEdit(106, "Outbound rescan &semaphore file:", KAZ_FIELD(R, SemOutbound))});
    return form;
}

TDlgOutboundSetOptions::TDlgOutboundSetOptions(TWindow* parent, TOutboundSetOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgMailProcessOptions::Form() {
    using R = TMailProcessOptions;
    static const TForm form(
        1186, "Mail Tosser", sizeof(R),
        {FGroup("Tosser:"), FRadio(101, "&Internal (Marrok)", KAZ_FIELD(R, tossInt), true),
         FRadio(102, "&External", KAZ_FIELD(R, tossExt)), FRadio(103, "None", KAZ_FIELD(R, tossNone)),
         FEndGroup(), FGroup("Marrok command line"), FCheck(201, "&Toss", KAZ_FIELD(R, mrokToss)),
         FCheck(202, "&Scan", KAZ_FIELD(R, mrokScan)),
         FCheck(203, "Toss messages from &BADECHO", KAZ_FIELD(R, mrokBad)),
         FCheck(204, "Scan &Netmail area", KAZ_FIELD(R, mrokNet)),
         FCheck(205, "Message area &maintenance", KAZ_FIELD(R, mrokMaint)),
         FCheck(206, "Export Po&werBBS netmail", KAZ_FIELD(R, mrokPower)),
         FCheck(207, "Vovir E-mail messages", KAZ_FIELD(R, mrokGMail)),
         FCheck(208, "Vovir conference messages", KAZ_FIELD(R, mrokGMess)), FEndGroup(),
         FEdit(301, "E&xternal tosser command line:", KAZ_FIELD(R, Tosser)),
         // Another record of the same profile, read and written at once.
         FButton(CmMarrokOptions, "&Marrok options...", [](TSetupDialog& d) {
             ExecuteMarrokDialog(d.GetHandle(), static_cast<TDlgMailProcessOptions&>(d).GetProfile());
         })});
    return form;
}

TDlgMailProcessOptions::TDlgMailProcessOptions(TWindow* parent, TMailProcessOptions& options,
                                               TMailerProfile& profile, TModule* module)
    : TSetupDialog(parent, Form(), &options, module), profile(profile) {}

const TForm& TDlgMarrokOptions::Form() {
    using R = TMarrokOptions;
    static const TForm form(
        1187, "Marrok", sizeof(R),
        {FGroup("Unknown (new) message areas:"),
         FRadio(101, "&Configure new areas", KAZ_FIELD(R, newConfigure), true),
         FRadio(102, "Dele&te messages", KAZ_FIELD(R, newDelete)),
         FRadio(103, "Move to &BADECHO", KAZ_FIELD(R, newBad)),
         FRadio(104, "&Abort toss", KAZ_FIELD(R, newAbort)),
         FEndGroup(),
         FRadio(105, "Delet&e AreaFix requests", KAZ_FIELD(R, fixDelete), true),
         FRadio(106, "Move to &RECEIVED", KAZ_FIELD(R, fixMove)),
         FCheck(121, "Toss &local packets", KAZ_FIELD(R, tossLocal)),
         FCheck(122, "Toss orphan &packets", KAZ_FIELD(R, tossOrphan)),
         FProfileCombo(
             181, "Default &Xmail archiver:", KAZ_FIELD(R, DefaultArchiver),
             [](TSetupDialog& d) -> TProfile& {
                 return static_cast<TDlgMarrokOptions&>(d).GetCompressProfile();
             },
             TCompressProfile::Archiver()),
         FCheck(182, "&Update existing Xmail archives", KAZ_FIELD(R, AddXmail)),
         FValueList(183, "Outbound &queue:", KAZ_FIELD(R, OutXmail), TMarrokOptions::GetOutXmailTable),
         FCheck(220, "&Dupes check enabled", KAZ_FIELD(R, dupeCheck)),
         FCheck(221, "&Store in DUPES", KAZ_FIELD(R, dupeStore)),
         FInt(222, "Dupes table si&ze:", KAZ_FIELD(R, DupeTableSize)),
         FCheck(223, "Check dupes by area", KAZ_FIELD(R, dupeArea)),
         FCheck(231, "&Kill empty netmail", KAZ_FIELD(R, KillEmptyNetmail)),
         FCheck(232, "Use ECHOTOSS.LOG", KAZ_FIELD(R, ScanEchoLog)),
         FEdit(233, "ECHOTOSS.LOG file name:", KAZ_FIELD(R, ScanEchoLogName)),
         FCheck(234, "Statistics &in", KAZ_FIELD(R, echoIn)),
         FCheck(235, "Statistics &out", KAZ_FIELD(R, echoOut))});
    return form;
}

TDlgMarrokOptions::TDlgMarrokOptions(TWindow* parent, TMarrokOptions& options, TProfileFullPath& path,
                                     TModule* module)
    : TMarrokDialogProfiles(path), TSetupDialog(parent, Form(), &options, module, false) {
    Build();
}

// ---- entry functions

int ExecuteOutboundSetDialog(HWND owner, TOutboundSetOptions& options) {
    return TExecuteZazDialog<TDlgOutboundSetOptions, TOutboundSetOptions>(owner, options).Execute();
}
int ExecuteOutboundSetDialog(HWND owner, TMailerProfile& profile) {
    return EditProfileRecord<TOutboundSetOptions>(
        profile, [owner](TOutboundSetOptions& r) { return ExecuteOutboundSetDialog(owner, r); });
}

int ExecuteMailProcessDialog(HWND owner, TMailProcessOptions& options, TMailerProfile& profile) {
    return TExecuteZazDialog1<TDlgMailProcessOptions, TMailProcessOptions, TMailerProfile>(owner, options,
                                                                                           profile)
        .Execute();
}
int ExecuteMailProcessDialog(HWND owner, TMailerProfile& profile) {
    return EditProfileRecord<TMailProcessOptions>(profile, [owner, &profile](TMailProcessOptions& r) {
        return ExecuteMailProcessDialog(owner, r, profile);
    });
}

int ExecuteMarrokDialog(HWND owner, TMarrokOptions& options, TProfileFullPath& path) {
    return TExecuteZazDialogProf<TDlgMarrokOptions, TMarrokOptions>(owner, options, path).Execute();
}
int ExecuteMarrokDialog(HWND owner, TMailerProfile& profile) {
    return EditProfileRecord<TMarrokOptions>(profile, [owner, &profile](TMarrokOptions& r) {
        return ExecuteMarrokDialog(owner, r, profile.GetProfilePath());
    });
}
