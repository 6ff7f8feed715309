// The line dialogs.
#include "setup/line.h"

#include "app/edits.h"
#include "platform/commport.h"
#include "platform/profile.h"
#include "prof/registry.h"
#include "setup/execute.h"
#include "setup/ports.h"
#include "util/strings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

const char* const Letters = "A B C D E F G H I J K L M N O P Q R S T U V W X Y Z";
const long PortSpeeds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 0};
const long ModemSpeeds[] = {300,   1200,  1275,  2400,   4800,   7200,   9600,   12000,
                            14400, 16800, 19200, 21600,  24000,  26400,  28800,  38400,
                            57600, 64000, 76800, 115200, 128000, 230400, 460800, 0};

// A COMn name as the port layer maps it (1 to 3 digits, from 1).
bool IsComName(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || strncasecmp(name.c_str(), "COM", 3) != 0) return false;
    for (size_t i = 3; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return atoi(name.c_str() + 3) >= 1;
}

std::string Trimmed(std::string s) {
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The behaviours of the dialog's line profile, sorted.
template <class D> TFormItem FBehaveCombo(int id, const char* label, TFieldAt at) {
    return FProfileCombo(
        id, label, at, [](TSetupDialog& d) -> TProfile& { return static_cast<D&>(d).GetLineProfile(); },
        TLineProfile::Behave());
}

// Edits the behaviour the list shows now, stored at once on its own OK.
template <class D> TFormItem FBehaveButton(int listId) {
    return FButton(D::CmBehave, "...", [listId](TSetupDialog& d) {
        std::string tag = d.CurrentText(listId);
        TLineProfile& line = static_cast<D&>(d).GetLineProfile();
        ExecuteBehaveDialog(d.GetHandle(), line, line, tag.c_str());
    });
}

} // namespace

// ---- TPortComboBox

TPortComboBox::TPortComboBox(TWindow* parent, int resourceId, TModule* module)
    // The edit holds a whole entry; the field only the name.
    : TZazComboBox(parent, resourceId, EntrySize, module) {}

void TPortComboBox::FillComboBox() {
    ClearList();
    AddString("");
    std::vector<std::string> names;
    for (int n = 1; n <= 9; ++n)
        names.push_back("COM" + std::to_string(n));
    // The further names the installation maps; one that the field cannot hold is not offered.
    std::vector<char> keys(8192);
    int got = GetPrivateProfileString("Ports", nullptr, "", keys.data(), int(keys.size()), "kazorin.ini");
    for (const char* k = keys.data(); got > 0 && *k && k < keys.data() + got; k += strlen(k) + 1) {
        std::string name = k;
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (!IsComName(name) || name.size() >= NameSize) continue;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    for (const std::string& name : names)
        AddString((name + " - " + DescribePortDevice(kazplat::ResolveCommName(name.c_str()))).c_str());
}

UINT TPortComboBox::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData) {
        FillComboBox();
        std::string name = Trimmed(std::string(static_cast<const char*>(buffer),
                                               strnlen(static_cast<const char*>(buffer), NameSize - 1)));
        int i = name.empty() ? 0 : FindString((name + " - ").c_str());
        if (i >= 0)
            SetSelIndex(i);
        else
            SetText(name.c_str());
    } else if (buffer && direction == tdGetData) {
        char shown[EntrySize] = "";
        GetText(shown, sizeof shown);
        std::string name = shown;
        size_t cut = name.find(" - ");
        if (cut != std::string::npos) name.resize(cut);
        name = Trimmed(name);
        // A cut name would be another port: one that does not fit leaves the field as it was.
        if (name.size() < NameSize) szcopy(static_cast<char*>(buffer), name.c_str(), NameSize);
    }
    return NameSize;
}

// ---- line

const TForm& TDlgLineOptions::Form() {
    using R = TLineOptions;
    auto self = [](TSetupDialog& d) -> TDlgLineOptions& { return static_cast<TDlgLineOptions&>(d); };
    static const TForm form(
        2165, "Communications Line", sizeof(R),
        {FCombo(100, "Ta&g:", KAZ_FIELD(R, Tag),
                [](TSetupDialog& d, const TFormItem& it) -> TControl* {
                    auto* box = new TZazComboBoxString(&d, it.id, it.at.size, Letters);
                    box->Attr.Style |= CBS_SORT;
                    return box;
                }),
         FEdit(101, "&Name:", KAZ_FIELD(R, Name)),
         Editable(FCombo(
             107, "&Port name:", KAZ_FIELD(R, ComPort),
             [](TSetupDialog& d, const TFormItem& it) -> TControl* { return new TPortComboBox(&d, it.id); })),
         Editable(FCombo(108, "Port &speed:", KAZ_FIELD(R, Speed),
                         [](TSetupDialog& d, const TFormItem& it) -> TControl* {
                             return new TZazComboBoxLong(&d, it.id, PortSpeeds);
                         })),
         FNlFilter(109, "Nodelist flags filte&r:", KAZ_FIELD(R, NlFlags)),
         FNlFilter(112, "Flags for dial prefix &2:", KAZ_FIELD(R, FlagPrefix2)),
         FCheck(110, "&Use FOSSIL to raise DTR", KAZ_FIELD(R, UseFossil)),
         FInt(111, "FOSSIL port &ID:", KAZ_FIELD(R, FossilId)),
         FProfileCombo(
             103, "&Modem:", KAZ_FIELD(R, LineModem),
             [self](TSetupDialog& d) -> TProfile& { return self(d).GetModemProfile(); },
             TModemProfile::Modem()),
         // The modem the line names now, stored at once on its own OK.
         FButton(CmModem, "...",
                 [self](TSetupDialog& d) {
                     std::string tag = d.CurrentText(103);
                     ExecuteModemDialog(d.GetHandle(), self(d).GetModemProfile(), tag.c_str());
                 }),
         FBehaveCombo<TDlgLineOptions>(102, "Default line &behaviour (unevent):", KAZ_FIELD(R, LineBehave)),
         FBehaveButton<TDlgLineOptions>(102), FEdit(104, "Ph&one number / IP address:", KAZ_FIELD(R, Phone)),
         FCombo(105, "Max modem spe&ed:", KAZ_FIELD(R, ModemSpeed),
                [](TSetupDialog& d, const TFormItem& it) -> TControl* {
                    return new TZazComboBoxLong(&d, it.id, ModemSpeeds);
                }),
         FEdit(106, "Nodelist &flags:", KAZ_FIELD(R, Flags)),
         // The time-outs embedded in the record, written there by their own OK.
         FButton(CmAnswering, "&Answering...", [self](TSetupDialog& d) {
             TDlgAnswerOptions sub(&d, self(d).GetOptions().Answer, d.GetModule());
             sub.Execute();
         })});
    return form;
}

TDlgLineOptions::TDlgLineOptions(TWindow* parent, TLineOptions& options, TLineProfile& line,
                                 TModemProfile& modem, TModule* module)
    : TSetupDialog(parent, Form(), &options, module, false), options(options), line(line), modem(modem) {
    Build();
}

// ---- modem

const TForm& TDlgModemOptions::Form() {
    using R = TModemOptions;
    // The record keeps the initialisation string before the reset string; the dialog shows the reset
    // string first.
    static const TForm form(
        2166, "Modem", sizeof(R),
        {FEdit(101, "Ta&g:", KAZ_FIELD(R, Tag)), FEdit(102, "&Name:", KAZ_FIELD(R, Name)),
         LaidOutAfter(FEdit(122, "&Initialize:", KAZ_FIELD(R, Preinit)), 121),
         FEdit(121, "&Reset:", KAZ_FIELD(R, Init)), FEdit(123, "&Uninitialize:", KAZ_FIELD(R, Deinit)),
         FCheck(124, "&Modem auto-answers on RING (S0=1)?", KAZ_FIELD(R, ModemAnswers)),
         FCheck(125, "&Carrier always on", KAZ_FIELD(R, CarrierOn)),
         FEdit(131, "&Answer:", KAZ_FIELD(R, Answer)), FEdit(132, "A&bort:", KAZ_FIELD(R, Abort)),
         FEdit(133, "Disconnec&t:", KAZ_FIELD(R, Hangup)),
         FEdit(141, "&Dial prefix:", KAZ_FIELD(R, DialPrefix)),
         FEdit(142, "Suffi&x:", KAZ_FIELD(R, DialSuffix)), FEdit(143, "Prefix &2:", KAZ_FIELD(R, Prefix2)),
         // On a copy: a cancelled response dialog leaves no trace, "Set defaults" included.
         FButton(CmResponse, "Res&ponse...", [](TSetupDialog& d) {
             d.RunOnCopy(KAZ_FIELD(R, Response), [](HWND h, void* part) {
                 return ExecuteModemResponseDialog(h, *static_cast<TModemResponseOptions*>(part));
             });
         })});
    return form;
}

TDlgModemOptions::TDlgModemOptions(TWindow* parent, TModemOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgModemResponseOptions::Form() {
    using R = TModemResponseOptions;
    auto upper = [](TFormItem item) { return Styled(std::move(item), ES_UPPERCASE); };
    static const TForm form(2167, "Modem Response", sizeof(R),
                            {upper(FEdit(111, "O&k:", KAZ_FIELD(R, Ok))),
                             upper(FEdit(112, "&Connect:", KAZ_FIELD(R, Connect))),
                             upper(FEdit(113, "Ring &in:", KAZ_FIELD(R, Ring))),
                             upper(FEdit(114, "No carrie&r:", KAZ_FIELD(R, Nocarrier))),
                             upper(FEdit(115, "&Error:", KAZ_FIELD(R, Error))),
                             upper(FEdit(116, "No dial &tone:", KAZ_FIELD(R, Nodialtone))),
                             upper(FEdit(117, "&Busy:", KAZ_FIELD(R, Busy))),
                             upper(FEdit(118, "No &answer:", KAZ_FIELD(R, Noanswer))),
                             upper(FEdit(119, "Ring &out:", KAZ_FIELD(R, Ringing))),
                             upper(FEdit(120, "&Voice:", KAZ_FIELD(R, Voice))),
                             upper(FEdit(121, "No connect (&1):", KAZ_FIELD(R, Noconnect1))),
                             upper(FEdit(122, "No connect (&2):", KAZ_FIELD(R, Noconnect2))),
                             FButton(CmSetDefaults, "Set defaults", [](TSetupDialog& d) {
                                 static_cast<TModemResponseOptions*>(d.GetRecord())->SetDefaultValues();
                                 d.TransferData(tdSetData);
                             })});
    return form;
}

TDlgModemResponseOptions::TDlgModemResponseOptions(TWindow* parent, TModemResponseOptions& options,
                                                   TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

const TForm& TDlgAnswerOptions::Form() {
    using R = TAnswerOptions;
    static const TForm form(1161, "Modem Timeouts", sizeof(R),
                            {FInt(101, "Auto answer on &RING:", KAZ_FIELD(R, AnswerRing)),
                             FInt(102, "&Answer timeout (seconds):", KAZ_FIELD(R, AnswerTimeout)),
                             FInt(103, "&Dial timeout (seconds):", KAZ_FIELD(R, DialTimeout)),
                             FInt(104, "Ma&x dial rings:", KAZ_FIELD(R, DialRings)),
                             FInt(105, "Auto-&init delay (minutes):", KAZ_FIELD(R, InitDelay))});
    return form;
}

TDlgAnswerOptions::TDlgAnswerOptions(TWindow* parent, TAnswerOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// ---- behaviour

const TForm& TDlgBehaveOptions::Form() {
    using R = TBehaveOptions;
    static const TForm form(
        1164, "Event Behaviour", sizeof(R),
        {FEdit(100, "Tag:", KAZ_FIELD(R, Tag)),
         FEdit(101, "Comment:", KAZ_FIELD(R, Name)),
         FAkaCombo(110, "&A.k.a. for this behaviour:", KAZ_FIELD(R, MainAddress)),
         FCheck(111, "&Use this a.k.a.", KAZ_FIELD(R, UseAka)),
         FNlFilter(112, "Nodelist &flags filter:", KAZ_FIELD(R, NlFlags)),
         FCheck(131, "Rescan outbound &queue at start of event", KAZ_FIELD(R, EventRescanOutbound)),
         FCheck(133, "Accept &inbound calls", KAZ_FIELD(R, AutoAnswer)),
         FCheck(134, "Mail onl&y (no BBS)", KAZ_FIELD(R, MailOnly)),
         FGroups(135, "Handshake &groups:", KAZ_FIELD(R, BehaveHandshakes)),
         FGroup("Mail type"),
         FCheck(301, "&Netmail only", KAZ_FIELD(R, MailType.NetOnly)),
         FCheck(302, "&Crash mail only", KAZ_FIELD(R, MailType.CrashOnly)),
         FCheck(303, "Pickup &waiting mail", KAZ_FIELD(R, MailType.PickMail)),
         FCheck(304, "All&ow mail pickup", KAZ_FIELD(R, MailType.AllowPick)),
         FCheck(305, "Accept file &requests", KAZ_FIELD(R, MailType.AcceptFreq)),
         FCheck(306, "Pic&kup file requests", KAZ_FIELD(R, MailType.PickFreq)),
         FEndGroup(),
         FGroup("Dial options"),
         FInt(400, "&Dial pause (seconds):", KAZ_FIELD(R, Dial.DialPause)),
         FInt(401, "Ma&x dial tries:", KAZ_FIELD(R, Dial.DialTries)),
         FInt(402, "Max '&busy' tries:", KAZ_FIELD(R, Dial.DialBusy)),
         FInt(403, "Max 'no connect' tries:", KAZ_FIELD(R, Dial.DialNoconnect)),
         FInt(404, "Max session &failures:", KAZ_FIELD(R, Dial.DialFailure)),
         FEndGroup()});
    return form;
}

TDlgBehaveOptions::TDlgBehaveOptions(TWindow* parent, TBehaveOptions& options, TLineProfile& line,
                                     TModule* module)
    : TSetupDialog(parent, Form(), &options, module), line(line) {}

// ---- mail event

const TForm& TDlgEventOptions::Form() {
    using R = TEventOptions;
    auto self = [](TSetupDialog& d) -> TDlgEventOptions& { return static_cast<TDlgEventOptions&>(d); };
    static const TForm form(
        2170, "Mail Event", sizeof(R),
        {FEdit(100, "Ta&g:", KAZ_FIELD(R, Tag)), FEdit(101, "&Comment:", KAZ_FIELD(R, Name)),
         FBehaveCombo<TDlgEventOptions>(102, "&Behaviour:", KAZ_FIELD(R, EventBehave)),
         FBehaveButton<TDlgEventOptions>(102), FCheck(110, "&Enabled", KAZ_FIELD(R, Enabled)),
         FInt(111, "Le&vel:", KAZ_FIELD(R, Level)), FLineTags(112, "&Line(s):", KAZ_FIELD(R, EventLine)),
         FTimeList(120, "&Time:", KAZ_FIELD(R, Time)),
         FCheck(121, "En&d event when all mail is sent", KAZ_FIELD(R, Dynamic)),
         FWildList(123, "&Mail to:", KAZ_FIELD(R, MailTo)),
         Styled(FAddressList(124, "&Poll:", KAZ_FIELD(R, Poll)), ES_MULTILINE),
         // The command part, written there by its own OK.
         FButton(CmMore, "Mo&re...", [self](TSetupDialog& d) {
             TDlgEventMore sub(&d, self(d).GetOptions(), d.GetModule());
             sub.Execute();
         })});
    return form;
}

TDlgEventOptions::TDlgEventOptions(TWindow* parent, TEventOptions& options, TLineProfile& line,
                                   TModule* module)
    : TSetupDialog(parent, Form(), &options, module, false), options(options), line(line) {
    Build();
}

const TForm& TDlgEventMore::Form() {
    using R = TEventOptions;
    static const TForm form(
        2171, "More options", sizeof(R),
        {FCheck(201, "Run command &before event", KAZ_FIELD(R, RunBeforeEvent)),
         FCheck(202, "Run command &after event", KAZ_FIELD(R, RunAfterEvent)),
         FPath(203, "Command to run before event:", KAZ_FIELD(R, CommandBeforeEvent), "Command before event"),
         FPath(204, "Command to run after event:", KAZ_FIELD(R, CommandAfterEvent), "Command after event")});
    return form;
}

TDlgEventMore::TDlgEventMore(TWindow* parent, TEventOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

// ---- entry functions

int ExecuteLineDialog(HWND owner, TLineOptions& options, TLineProfile& line, TModemProfile& modem) {
    return TExecuteZazDialog2<TDlgLineOptions, TLineOptions, TLineProfile, TModemProfile>(owner, options,
                                                                                          line, modem)
        .Execute();
}
int ExecuteLineDialog(HWND owner, TLineProfile& profile, TLineProfile& line, TModemProfile& modem,
                      const char* tag) {
    return EditProfileRecord<TLineOptions>(
        profile, tag, [&](TLineOptions& r) { return ExecuteLineDialog(owner, r, line, modem); });
}

int ExecuteModemDialog(HWND owner, TModemOptions& options) {
    return TExecuteZazDialog<TDlgModemOptions, TModemOptions>(owner, options).Execute();
}
int ExecuteModemDialog(HWND owner, TModemProfile& profile, const char* tag) {
    return EditProfileRecord<TModemOptions>(
        profile, tag, [owner](TModemOptions& r) { return ExecuteModemDialog(owner, r); });
}

int ExecuteModemResponseDialog(HWND owner, TModemResponseOptions& options) {
    return TExecuteZazDialog<TDlgModemResponseOptions, TModemResponseOptions>(owner, options).Execute();
}

int ExecuteBehaveDialog(HWND owner, TBehaveOptions& options, TLineProfile& line) {
    return TExecuteZazDialog1<TDlgBehaveOptions, TBehaveOptions, TLineProfile>(owner, options, line)
        .Execute();
}
int ExecuteBehaveDialog(HWND owner, TLineProfile& profile, TLineProfile& line, const char* tag) {
    return EditProfileRecord<TBehaveOptions>(
        profile, tag, [&](TBehaveOptions& r) { return ExecuteBehaveDialog(owner, r, line); });
}

int ExecuteEventDialog(HWND owner, TEventOptions& options, TLineProfile& line) {
    return TExecuteZazDialog1<TDlgEventOptions, TEventOptions, TLineProfile>(owner, options, line).Execute();
}
int ExecuteEventDialog(HWND owner, TLineProfile& profile, TLineProfile& line, const char* tag) {
    return EditProfileRecord<TEventOptions>(
        profile, tag, [&](TEventOptions& r) { return ExecuteEventDialog(owner, r, line); });
}
