// The dialogs of other systems.
#include "setup/nodes.h"

#include "app/combo.h"
#include "prof/registry.h"
#include "setup/execute.h"

namespace {

// The message areas marked as templates.
TFormItem FTemplateAreas(int id, const char* label, TFieldAt at) {
    // The profile is fetched through a function of the dialog because the form holding this item
    // is static and outlives any single dialog. The node form and the AreaFix forwarding form both
    // get their template field here, so a change to the filter reaches both.
    return FProfileCombo(
        id, label, at, [](TSetupDialog& d) -> TProfile& { return d.GetZazData().jam; },
        TJamProfile::MsgArea(), TJamProfile::IsAreaTemplate());
}

} // namespace

const TForm& TDlgNodeOptions::Form() {
    using R = TNodeOptions;
    // Built on the first call and shared by later dialogs of this class. The items name fields of
    // the record type, not of one record, so the same form serves whichever TNodeOptions the
    // constructor is given.
    static const TForm form(
        1213, "Remote Node", sizeof(R),
        {FAddress(101, "&Address:", KAZ_FIELD(R, tag)), FEdit(102, "&Name:", KAZ_FIELD(R, name)),
         FEdit(103, "Sys&op:", KAZ_FIELD(R, Sysop)), FCheck(104, "Listgate", KAZ_FIELD(R, listGate)),
         FLineTags(111, "Outgoing &lines:", KAZ_FIELD(R, OutLines)),
         FValueList(112, "For&ce session protocol:", KAZ_FIELD(R, ForceProtocol),
                    TNodeOptions::GetForceProtocolTable),
         FEdit(120, "Phone number:", KAZ_FIELD(R, PhoneNumber)),
         FGroups(113, "&Message area groups:", KAZ_FIELD(R, writeG)),
         FGroups(114, "File &groups:", KAZ_FIELD(R, fileG)),
         // The archiver of the check box above it.
         LaidOutAfter(FProfileCombo(
                          115, nullptr, KAZ_FIELD(R, arc),
                          [](TSetupDialog& d) -> TProfile& { return d.GetZazData().compress; },
                          TCompressProfile::Archiver()),
                      116),
         FCheck(116, "Alternate &Xmail archiver:", KAZ_FIELD(R, altArc)), FGroup("Message areas (AreaFix)"),
         Styled(FCheck(141, "Send area &statistics", KAZ_FIELD(R, sendStats)), WS_DISABLED),
         FCheck(142, "On holi&day", KAZ_FIELD(R, onHoliday)),
         FCheck(143, "Allow %&From", KAZ_FIELD(R, okFrom)),
         FCheck(144, "Allow %&Rescan", KAZ_FIELD(R, okRescan)),
         FCheck(145, "Allow create ne&w areas", KAZ_FIELD(R, newAreas)), FEndGroup(),
         FTemplateAreas(146, "New area &template:", KAZ_FIELD(R, newTemplate)),
         // Out of reach; the file echo fields pass through.
         Hidden(FValueList(161, "TIC mode:", KAZ_FIELD(R, TicMode), TNodeOptions::GetTicModeTable)),
         Hidden(FCheck(162, "Send TIC netmail message", KAZ_FIELD(R, ticNet))),
         Hidden(FCheck(163, "Send TIC statistics", KAZ_FIELD(R, ticStat))),
         Hidden(FCheck(164, "Allow create new areas", KAZ_FIELD(R, ticNew))),
         Hidden(FEdit(165, "New area template:", KAZ_FIELD(R, newTic))),
         // The other parts of the record, written there by their own OK.
         FButton(CmPasswords, "&Passwords...",
                 [](TSetupDialog& d) {
                     // The sub-dialog works on the record this dialog was given, not on a copy.
                     // The cast is unchecked and holds because the constructor passes a
                     // TNodeOptions to the base. The password fields are not bound in this form,
                     // so the parent's own transfer does not carry them.
                     TDlgNodePasswords sub(&d, *static_cast<TNodeOptions*>(d.GetRecord()), d.GetModule());
                     sub.Execute();
                 }),
         FButton(CmMore, "Mor&e...", [](TSetupDialog& d) {
             // Shares the record in the same way as the password dialog. No field is bound in both
             // sub-forms, so they can be opened in either order without one replacing what the
             // other wrote.
             TDlgNodeMore sub(&d, *static_cast<TNodeOptions*>(d.GetRecord()), d.GetModule());
             sub.Execute();
         })});
    return form;
}

// The base receives the address of the caller's record, so that record must outlive the dialog.
TDlgNodeOptions::TDlgNodeOptions(TWindow* parent, TNodeOptions& options, TProfileFullPath&, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgNodePasswords::Form() {
    using R = TNodeOptions;
    // The size given is that of the whole TNodeOptions although five fields are shown, because
    // this dialog edits part of the node dialog's record. The TIC password is disabled as well as
    // masked, so it cannot be typed over here.
    static const TForm form(
        1211, "Node Passwords", sizeof(R),
        {Masked(FEdit(201, "&Session password:", KAZ_FIELD(R, SessionPassword))),
         Masked(FEdit(202, "&AreaFix password:", KAZ_FIELD(R, AreaFixPassword))),
         Styled(Masked(FEdit(203, "&TIC password:", KAZ_FIELD(R, TicPassword))), WS_DISABLED),
         Masked(FEdit(204, "&Packet password:", KAZ_FIELD(R, PacketPassword))),
         FCheck(205, "&Check packet password", KAZ_FIELD(R, CheckPassword))});
    return form;
}

TDlgNodePasswords::TDlgNodePasswords(TWindow* parent, TNodeOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgNodeMore::Form() {
    using R = TNodeOptions;
    // Sized for the whole TNodeOptions like the password form. The four value lists take their
    // choices from tables of TNodeOptions, so a new choice is added there and not in this form.
    static const TForm form(
        1212, "Node options - More", sizeof(R),
        {FValueList(321, "Outbound &queue type:", KAZ_FIELD(R, AltXmail), TNodeOptions::GetAltXmailTable),
         FValueList(322, "'Fla&vor' for outgoing echomail:", KAZ_FIELD(R, XmailFlavor),
                    TNodeOptions::GetXmailFlavorTable),
         FValueList(323, "Sending '&Hold' mail:", KAZ_FIELD(R, HoldSend), TNodeOptions::GetHoldSendTable),
         FValueList(326, "Alternate packet type:", KAZ_FIELD(R, AltPktType),
                    TNodeOptions::GetAltPktTypeTable),
         FCheck(324, "Do not send &empty netmail", KAZ_FIELD(R, NoEmptyNetmail)),
         FEdit(325, "Outgoing &files directory:", KAZ_FIELD(R, OutFiles))});
    return form;
}

TDlgNodeMore::TDlgNodeMore(TWindow* parent, TNodeOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgFixForwardOptions::Form() {
    using R = TFixForwardOptions;
    // The choices come from two profiles: the node address is picked from the node profile, while
    // the template area comes from the message areas by way of FTemplateAreas.
    static const TForm form(
        147, "AreaFix Request Forwarding", sizeof(R),
        {FEdit(101, "Tag:", KAZ_FIELD(R, tag)), FCheck(103, "&Unconditional", KAZ_FIELD(R, Unconditional)),
         FProfileCombo(
             102, "&Node adress:", KAZ_FIELD(R, FixAddress),
             [](TSetupDialog& d) -> TProfile& { return d.GetZazData().node; }, TNodeProfile::Node(), nullptr,
             false),
         FEdit(104, "&Remote program name:", KAZ_FIELD(R, ProgramName)),
         FCheck(105, "&Add '+'", KAZ_FIELD(R, ProgramPlus)),
         FCheck(106, "Add '---' (tear l&ine)", KAZ_FIELD(R, ProgramTear)),
         FPath(107, "Area &list file:", KAZ_FIELD(R, ListFile), "List File"),
         FValueList(108, "List &type:", KAZ_FIELD(R, ListType), TFixForwardOptions::GetListTypeTable),
         FPath(109, "&Deny list:", KAZ_FIELD(R, DenyList), "Deny List File"),
         FTemplateAreas(110, "New area tem&plate:", KAZ_FIELD(R, TemplateArea))});
    return form;
}

TDlgFixForwardOptions::TDlgFixForwardOptions(TWindow* parent, TFixForwardOptions& options, TProfileFullPath&,
                                             TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgRouteOptions::Form() {
    using R = TRouteOptions;
    // The box labelled Comment is bound to the record's Name, so that is the member to look for
    // when its text is needed elsewhere.
    static const TForm form(1221, "Netmail Route", sizeof(R),
                            {FEdit(101, "&Tag:", KAZ_FIELD(R, Tag)),
                             FEdit(102, "&Comment:", KAZ_FIELD(R, Name)),
                             FCheck(103, "&Enabled", KAZ_FIELD(R, Enabled)),
                             FAddressTo(104, "&Destination address:", KAZ_FIELD(R, To)),
                             FWildList(105, "&Routed nodes:", KAZ_FIELD(R, Filter))});
    return form;
}

TDlgRouteOptions::TDlgRouteOptions(TWindow* parent, TRouteOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// ---- entry functions

int ExecuteNodeDialog(HWND owner, TNodeProfile& profile, const char* tag) {
    // The record reaches the lambda as r, the dialog edits it in place, and the dialog's result is
    // what the lambda returns. The profile is captured by reference because its path is needed
    // too, so the lambda must not outlive this call.
    return EditProfileRecord<TNodeOptions>(profile, tag, [owner, &profile](TNodeOptions& r) {
        return TExecuteZazDialogProf<TDlgNodeOptions, TNodeOptions>(owner, r, profile.GetProfilePath())
            .Execute();
    });
}

int ExecuteFixForwardDialog(HWND owner, TNodeProfile& profile, const char* tag) {
    // Takes the same profile type as ExecuteNodeDialog; the record type given to EditProfileRecord
    // is what selects forwarding records instead of nodes.
    return EditProfileRecord<TFixForwardOptions>(profile, tag, [owner, &profile](TFixForwardOptions& r) {
        return TExecuteZazDialogProf<TDlgFixForwardOptions, TFixForwardOptions>(owner, r,
                                                                                profile.GetProfilePath())
            .Execute();
    });
}

int ExecuteRouteDialog(HWND owner, TRouteOptions& options) {
    return TExecuteZazDialog<TDlgRouteOptions, TRouteOptions>(owner, options).Execute();
}
int ExecuteRouteDialog(HWND owner, TRouteProfile& profile, const char* tag) {
    // Lends the record to the overload above, so both entries show the same dialog. Just the
    // window handle is captured, as the route dialog takes no profile path.
    return EditProfileRecord<TRouteOptions>(
        profile, tag, [owner](TRouteOptions& r) { return ExecuteRouteDialog(owner, r); });
}
