// The gateway and TCP/IP dialogs.
#include "setup/tcpip.h"

#include "app/combo.h"
#include "prof/registry.h"
#include "setup/execute.h"
#include "setup/line.h"

const TForm& TDlgVovirOptions::Form() {
    using R = TVovirOptions;
    static const TForm form(
        1131, "Vovir Database", sizeof(R),
        {FCheck(101, "Vovir tossing &enabled", KAZ_FIELD(R, Enabled)),
         FProfileCombo(
             102, "Vovir &address:", KAZ_FIELD(R, Address),
             [](TSetupDialog& d) -> TProfile& { return static_cast<TDlgVovirOptions&>(d).GetNodeProfile(); },
             TNodeProfile::Node()),
         FCheck(104, "Create &new conferences", KAZ_FIELD(R, NewAreas)),
         FCheck(105, "Use &real user names during export", KAZ_FIELD(R, RealNames)),
         FInt(106, "&Pause between messages (msec):", KAZ_FIELD(R, Pause))});
    return form;
}

TDlgVovirOptions::TDlgVovirOptions(TWindow* parent, TVovirOptions& options, TProfileFullPath& path,
                                   TModule* module)
    : TVovirDialogProfiles(path), TSetupDialog(parent, Form(), &options, module, false) {
    Build();
}

const TForm& TDlgVovirConferenceOptions::Form() {
    using R = TVovirConferenceOptions;
    static const TForm form(1132, "Vovir Database Conference", sizeof(R),
                            {FLong(101, "&ID in Vovir:", KAZ_FIELD(R, ID)),
                             FEdit(102, "Echomail area &tag:", KAZ_FIELD(R, AreaTag))});
    return form;
}

TDlgVovirConferenceOptions::TDlgVovirConferenceOptions(TWindow* parent, TVovirConferenceOptions& options,
                                                       TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgIpCommonOptions::Form() {
    using R = TIpCommonOptions;
    static const TForm form(
        1191, "Common TCP/IP settings", sizeof(R),
        {FCheck(101, "&Enable TCP/IP server", KAZ_FIELD(R, EnableIp)), FGroup("Enabled mail &protocols"),
         Styled(FCheck(102, "'Raw'", KAZ_FIELD(R, IpRaw)), WS_DISABLED),
         Styled(FEdit(103, "Incoming port &numbers:", KAZ_FIELD(R, PortsRaw)), WS_DISABLED),
         FCheck(104, "Binkp", KAZ_FIELD(R, IpBinkp)), FEdit(105, nullptr, KAZ_FIELD(R, PortsBinkp)),
         Styled(FCheck(106, "Telnet", KAZ_FIELD(R, IpTelnet)), WS_DISABLED),
         Styled(FEdit(107, nullptr, KAZ_FIELD(R, PortsTelnet)), WS_DISABLED), FEndGroup(),
         FGroup("Maximum open &connections"), FInt(108, "Incoming:", KAZ_FIELD(R, SocksIn)),
         FInt(109, "Outgoing:", KAZ_FIELD(R, SocksOut)), FEndGroup()});
    return form;
}

TDlgIpCommonOptions::TDlgIpCommonOptions(TWindow* parent, TIpCommonOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgIpLineOptions::Form() {
    using R = TIpLineOptions;
    static const TForm form(
        1192, "TCP/IP Line settings", sizeof(R),
        {FEdit(101, "&System name:", KAZ_FIELD(R, SystemName)),
         FNlFilter(102, "Nodelist flags &filter:", KAZ_FIELD(R, NlFilter)),
         FProfileCombo(
             103, "Default &behaviour:", KAZ_FIELD(R, LineBehave),
             [](TSetupDialog& d) -> TProfile& { return d.GetZazData().line; }, TLineProfile::Behave()),
         // The behaviour the line names now, stored at once on its own OK.
         FButton(CmBehave, "...",
                 [](TSetupDialog& d) {
                     std::string tag = d.CurrentText(103);
                     TLineProfile& line = d.GetZazData().line;
                     ExecuteBehaveDialog(d.GetHandle(), line, line, tag.c_str());
                 }),
         FGroup("&Nodelist information"), FEdit(104, "IP address:", KAZ_FIELD(R, NlPhone)),
         FLong(105, "Maximum speed:", KAZ_FIELD(R, NlSpeed)),
         FEdit(106, "Nodelist flags:", KAZ_FIELD(R, NlFlags)), FEndGroup()});
    return form;
}

TDlgIpLineOptions::TDlgIpLineOptions(TWindow* parent, TIpLineOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// ---- entry functions

int ExecuteVovirDialog(HWND owner, TVovirProfile& profile) {
    return EditProfileRecord<TVovirOptions>(profile, [owner, &profile](TVovirOptions& r) {
        return TExecuteZazDialogProf<TDlgVovirOptions, TVovirOptions>(owner, r, profile.GetProfilePath())
            .Execute();
    });
}

int ExecuteVovirConferenceDialog(HWND owner, TVovirConferenceOptions& options) {
    return TExecuteZazDialog<TDlgVovirConferenceOptions, TVovirConferenceOptions>(owner, options).Execute();
}
int ExecuteVovirConferenceDialog(HWND owner, TVovirProfile& profile, const char* key) {
    return EditProfileRecord<TVovirConferenceOptions>(
        profile, key, [owner](TVovirConferenceOptions& r) { return ExecuteVovirConferenceDialog(owner, r); });
}

int ExecuteIpCommonDialog(HWND owner, TIpCommonOptions& options) {
    return TExecuteZazDialog<TDlgIpCommonOptions, TIpCommonOptions>(owner, options).Execute();
}
int ExecuteIpCommonDialog(HWND owner, TIpProfile& profile) {
    return EditProfileRecord<TIpCommonOptions>(
        profile, [owner](TIpCommonOptions& r) { return ExecuteIpCommonDialog(owner, r); });
}

int ExecuteIpLineDialog(HWND owner, TIpLineOptions& options) {
    return TExecuteZazDialog<TDlgIpLineOptions, TIpLineOptions>(owner, options).Execute();
}
int ExecuteIpLineDialog(HWND owner, TIpProfile& profile) {
    return EditProfileRecord<TIpLineOptions>(
        profile, [owner](TIpLineOptions& r) { return ExecuteIpLineDialog(owner, r); });
}
