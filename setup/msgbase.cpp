// The archiver and message base dialogs.
#include "setup/msgbase.h"

#include "prof/registry.h"
#include "setup/execute.h"

#include <cstring>

const TIntString* MsgBaseFormatsBuilt() {
    // The formats that have a message-area engine; another one is offered once its engine exists.
    static const int built[] = {0, 1, 2, 3, 4, 6, 7, 8, 11};
    static const std::vector<TIntString> table = [] {
        std::vector<TIntString> t;
        for (const TIntString* e = TMsgBaseOptions::GetFormatTable(); e->name; ++e)
            for (int v : built)
                if (e->value == v) t.push_back(*e);
        t.push_back({0, nullptr});
        return t;
    }();
    return table.data();
}

TMsgFormatComboBox::TMsgFormatComboBox(TWindow* parent, int resourceId, TModule* module)
    : TZazComboBoxIntString(parent, resourceId, MsgBaseFormatsBuilt(), module) {}

UINT TMsgFormatComboBox::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData) {
        int16_t stored;
        memcpy(&stored, buffer, 2);
        Entries.clear();
        bool offered = false;
        for (const TIntString* e = MsgBaseFormatsBuilt(); e->name; ++e) {
            Entries.push_back(*e);
            offered = offered || e->value == stored;
        }
        if (!offered)
            for (const TIntString* e = TMsgBaseOptions::GetFormatTable(); e->name; ++e)
                if (e->value == stored) Entries.push_back(*e);
        Entries.push_back({0, nullptr});
        Table = Entries.data();
    }
    return TZazComboBoxIntString::Transfer(buffer, direction);
}

const TForm& TDlgArchiverOptions::Form() {
    using R = TArchiverOptions;
    static const TForm form(
        1111, "Compression Program (Archiver)", sizeof(R),
        {FEdit(101, "&Tag:", KAZ_FIELD(R, Tag)), FEdit(102, "C&omment:", KAZ_FIELD(R, Name)),
         FCheck(103, "&Enabled", KAZ_FIELD(R, Enabled)),
         FCheck(104, "Chec&k in inbound", KAZ_FIELD(R, CheckInbound)),
         FCheck(105, "&Allow for downlinks", KAZ_FIELD(R, Allowed)),
         FEdit(111, "&Compress (full path with extension and options):", KAZ_FIELD(R, Move)),
         FEdit(112, "&Decompress (full path with extension and options):", KAZ_FIELD(R, Extract)),
         // The identification part, written there by its own OK.
         FButton(CmIdentification, "&Identification...", [](TSetupDialog& d) {
             TDlgArchiverIdent sub(&d, *static_cast<TArchiverOptions*>(d.GetRecord()), d.GetModule());
             sub.Execute();
         })});
    return form;
}

TDlgArchiverOptions::TDlgArchiverOptions(TWindow* parent, TArchiverOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgArchiverIdent::Form() {
    using R = TArchiverOptions;
    static const TForm form(
        1112, "Compression Program Identification", sizeof(R),
        {FEdit(121, "E&xtension:", KAZ_FIELD(R, Extension)),
         FEdit(122, "&Identification (use \\xx for binary characters):", KAZ_FIELD(R, Ident)),
         FInt(123, "&Position in a file:", KAZ_FIELD(R, Position)),
         FCheck(124, "At &end of file", KAZ_FIELD(R, AtEnd))});
    return form;
}

TDlgArchiverIdent::TDlgArchiverIdent(TWindow* parent, TArchiverOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgMsgAreaGroupOptions::Form() {
    using R = TMsgAreaGroupOptions;
    static const TForm form(1145, "Message Area Group", sizeof(R),
                            {Styled(FEdit(101, "&Tag:", KAZ_FIELD(R, tag)), ES_UPPERCASE),
                             FEdit(102, "&Comment:", KAZ_FIELD(R, name)),
                             FEdit(103, "&Vovir database flag:", KAZ_FIELD(R, VovirFlag)),
                             FEdit(104, "Vovir flag for &lowercase 'Tag':", KAZ_FIELD(R, VovirLowercase))});
    return form;
}

TDlgMsgAreaGroupOptions::TDlgMsgAreaGroupOptions(TWindow* parent, TMsgAreaGroupOptions& options,
                                                 TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgMsgBaseOptions::Form() {
    using R = TMsgBaseOptions;
    static const TForm form(1141, "Message Base (Message Area Location)", sizeof(R),
                            {FEdit(101, "&Name:", KAZ_FIELD(R, tag)),
                             FEdit(102, "&Comment:", KAZ_FIELD(R, name)),
                             FCombo(103, "&Format:", KAZ_FIELD(R, Format),
                                    [](TSetupDialog& d, const TFormItem& it) -> TControl* {
                                        return new TMsgFormatComboBox(&d, it.id);
                                    }),
                             FEdit(104, "&Directory name (folder):", KAZ_FIELD(R, BaseName)),
                             FValueList(121, "&Type:", KAZ_FIELD(R, Type), TMsgBaseOptions::GetTypeTable),
                             FEdit(122, "&Origin line:", KAZ_FIELD(R, OriginLine)),
                             FAkaCombo(123, "Origin &aka:", KAZ_FIELD(R, OriginAka)),
                             FGroup(nullptr),
                             FCheck(150, "Maintenance &enabled", KAZ_FIELD(R, PurgeEnabled)),
                             FInt(151, "&Max messages:", KAZ_FIELD(R, PurgeMaxMessages)),
                             FInt(152, "&Keep first messages:", KAZ_FIELD(R, PurgeKeepFirst)),
                             FInt(153, "Max days sent:", KAZ_FIELD(R, PurgeSentDays)),
                             Hidden(FInt(154, "Max days received:", KAZ_FIELD(R, PurgeReceivedDays))),
                             FEndGroup(),
                             FGroup("&SEEN-BY"),
                             FCheck(161, "Check incoming", KAZ_FIELD(R, check)),
                             FCheck(162, "Import", KAZ_FIELD(R, import)),
                             FCheck(163, "Hide imported", KAZ_FIELD(R, hide)),
                             FCheck(164, "'Tiny' exported", KAZ_FIELD(R, tiny)),
                             FEndGroup()});
    return form;
}

TDlgMsgBaseOptions::TDlgMsgBaseOptions(TWindow* parent, TMsgBaseOptions& options, TProfileFullPath&,
                                       TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgMsgAreaOptions::Form() {
    using R = TMsgAreaOptions;
    auto bases = [](int id, const char* label, TFieldAt at) {
        return FProfileCombo(
            id, label, at, [](TSetupDialog& d) -> TProfile& { return d.GetZazData().jam; },
            TJamProfile::MsgBase());
    };
    static const TForm form(1144, "Message Area", sizeof(R),
                            {FEdit(101, "&Name:", KAZ_FIELD(R, tag)),
                             FEdit(102, "&Comment:", KAZ_FIELD(R, name)),
                             FCheck(103, "Is &template", KAZ_FIELD(R, IsAreaTemplate)),
                             bases(104, "Message &base (message area location):", KAZ_FIELD(R, BaseTag)),
                             FEdit(105, "&File / directory:", KAZ_FIELD(R, FileName)),
                             bases(106, "&Secondary message base:", KAZ_FIELD(R, Base2)),
                             FEdit(107, "File / directory:", KAZ_FIELD(R, FileName2)),
                             FGroups(201, "&Group for read/write access:", KAZ_FIELD(R, Group)),
                             FGroups(202, "Group for &read-only access:", KAZ_FIELD(R, ReadGroup)),
                             Styled(FAddressList(203, "&Export list:", KAZ_FIELD(R, ImpExp)), ES_MULTILINE)});
    return form;
}

TDlgMsgAreaOptions::TDlgMsgAreaOptions(TWindow* parent, TMsgAreaOptions& options, TProfileFullPath&,
                                       TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// ---- entry functions

int ExecuteArchiverDialog(HWND owner, TArchiverOptions& options) {
    return TExecuteZazDialog<TDlgArchiverOptions, TArchiverOptions>(owner, options).Execute();
}
int ExecuteArchiverDialog(HWND owner, TCompressProfile& profile, const char* tag) {
    return EditProfileRecord<TArchiverOptions>(
        profile, tag, [owner](TArchiverOptions& r) { return ExecuteArchiverDialog(owner, r); });
}

int ExecuteMsgAreaGroupDialog(HWND owner, TMsgAreaGroupOptions& options) {
    return TExecuteZazDialog<TDlgMsgAreaGroupOptions, TMsgAreaGroupOptions>(owner, options).Execute();
}
int ExecuteMsgAreaGroupDialog(HWND owner, TJamProfile& profile, const char* tag) {
    return EditProfileRecord<TMsgAreaGroupOptions>(
        profile, tag, [owner](TMsgAreaGroupOptions& r) { return ExecuteMsgAreaGroupDialog(owner, r); });
}

int ExecuteMsgBaseDialog(HWND owner, TJamProfile& profile, const char* tag) {
    return EditProfileRecord<TMsgBaseOptions>(profile, tag, [owner, &profile](TMsgBaseOptions& r) {
        return TExecuteZazDialogProf<TDlgMsgBaseOptions, TMsgBaseOptions>(owner, r, profile.GetProfilePath())
            .Execute();
    });
}

int ExecuteMsgAreaDialog(HWND owner, TJamProfile& profile, const char* tag) {
    return EditProfileRecord<TMsgAreaOptions>(profile, tag, [owner, &profile](TMsgAreaOptions& r) {
        return TExecuteZazDialogProf<TDlgMsgAreaOptions, TMsgAreaOptions>(owner, r, profile.GetProfilePath())
            .Execute();
    });
}
