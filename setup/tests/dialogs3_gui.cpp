// The archiver, message base, nodelist, file request, file echo, gateway and TCP/IP dialogs,
// offscreen and driven by id through their profile-level entry functions, as a table; then the
// identification sub-dialog, the file echo dialog's two orders, the browse button, the connection
// counts read back, and the message base formats against the engines the system has.
#include "app/tests/support/testframe.h"
#include "fido/arealist.h"
#include "fido/msgarea.h"
#include "prof/registry.h"
#include "setup/files.h"
#include "setup/handshake.h"
#include "setup/line.h"
#include "setup/msgbase.h"
#include "setup/nodelist.h"
#include "setup/nodes.h"
#include "setup/tcpip.h"
#include "setup/tests/support/rows.h"
#include "util/strings.h"

#include <QLineEdit>
#include <filesystem>
#include <gtest/gtest.h>

using namespace kaztest;

namespace {

// A namespace-scope object, so it exists for the whole run of the test program: it is constructed
// before main starts the tests and destroyed after the last of them.
TPrivateRunDirectory privateRunDirectory;

// The profile files the rows of the table name in their expectations. The browse button test also
// reads nodes.ini, line.ini and extevent.ini, which do not stand here.
const char* const Files[] = {"compress.ini", "msgarea.ini", "nodelist.ini", "files.ini",
                             "tic.ini",      "vovir.ini",   "tcpip.ini"};

struct Dialogs3Test : TSetupDialogTest {
    // The inner braces pass the whole array as a range, so a name added to Files reaches the base
    // class without a change here.
    Dialogs3Test() : TSetupDialogTest("SetupDlg3", {std::begin(Files), std::end(Files)}) {}

    // What the lists offer, and fields no control reaches, which must pass through.
    void Prepare() {
        // Everything is written before the first dialog opens, because the rows depend on it in
        // two ways: combo boxes look up names among these records, and rows such as JB, NODEDIFF
        // and STATUS open a record that already holds values their controls never set.
        TZazData& reg = Reg();
        // The message base row picks "2:5020/1 - " as its origin address and expects "2:5020/1 -
        // Home" on reading back, so the home address has to be known by then.
        AddHomeAka();
        // Gives the Vovir address list its entry: the row sets "2:5020/9 - ", stores the bare
        // address and expects "2:5020/9 - Gateway" when the dialog is opened again. The empty
        // braces zero every field not set here.
        TNodeOptions node{};
        szcopy(node.tag, "2:5020/9", sizeof node.tag);
        szcopy(node.name, "Gateway", sizeof node.name);
        reg.node.WriteData(node);
        // The behaviour the TCP/IP line row chooses. Only the tag B1 is stored there; the text "B1
        // - Behaviour B1" is put together from this record's name.
        TBehaveOptions behave{};
        szcopy(behave.Tag, "B1", sizeof behave.Tag);
        szcopy(behave.Name, "Behaviour B1", sizeof behave.Name);
        reg.line.WriteData(behave);
        // The message base row opens this record by its tag and renames it to "Jam echo base". The
        // 17 days set here have to come out as "got 17" at the end of that row's purge line, next
        // to the numbers its own controls supply.
        TMsgBaseOptions base{};
        szcopy(base.tag, "JB", sizeof base.tag);
        szcopy(base.name, "Jam base", sizeof base.name);
        base.Format = 3;
        base.PurgeReceivedDays = 17;
        reg.jam.WriteData(base);
        // The template flag and the three address lists come back as the keys t, in, out and io of
        // section aNODEDIFF. Their values differ from one another, so a list written under the
        // wrong key shows up. In "2:5020/10 11" the second node takes zone and net from the first.
        TFileAreaOptions area{};
        szcopy(area.Tag, "NODEDIFF", sizeof area.Tag);
        area.IsAreaTemplate = 1;
        szcopy(area.TicIn, "2:5020/9", sizeof area.TicIn);
        szcopy(area.TicOut, "2:5020/10 11", sizeof area.TicOut);
        szcopy(area.TicInOut, "2:5030/1", sizeof area.TicInOut);
        reg.files.WriteData(area);
        // Only the wait flag matters here: the row sets controls 101 to 105, none of which is the
        // flag, and still expects sW to be 1. Tag, name and program come from the row itself.
        TServiceRequestOptions service{};
        szcopy(service.Tag, "STATUS", sizeof service.Tag);
        service.ServiceWait = 1;
        reg.files.WriteData(service);
        Save();
    }
};

// A row holds a label, the form, the call that opens the dialog, the texts put into controls by
// id, and the expected values as file, section, key and value. The optional last list names
// controls that read back differently from what was set: a group typed as "e" becomes "E", and
// "2:5020/9 2:5020/10" is shortened to "2:5020/9 10".
std::vector<TRowDlg> Rows() {
    // The order of the rows counts, because they share one registry. The message base row renames
    // JB from "Jam base" to "Jam echo base", and the message area row after it expects "JB - Jam
    // echo base" in both of its base lists. Swapping the two would break the second.
    return {
        {"archiver",
         TDlgArchiverOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteArchiverDialog(h, r.compress, "ARJ"); },
         {{101, "ARJ"},
          {102, "Arj archiver"},
          {103, "1"},
          {104, "0"},
          {105, "1"},
          {111, "arj a -e"},
          {112, "arj x -y"}},
         {{"compress.ini", "a", "ARJ", "Arj archiver"},
          {"compress.ini", "aARJ", "e", "1"},
          {"compress.ini", "aARJ", "check", "0"},
          {"compress.ini", "aARJ", "allow", "1"},
          {"compress.ini", "aARJ", "m", "arj a -e"},
          {"compress.ini", "aARJ", "x", "arj x -y"}}},
        {"message area group",
         TDlgMsgAreaGroupOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteMsgAreaGroupDialog(h, r.jam, "E"); },
         {{101, "e"}, {102, "Echo areas"}, {103, "FIDO"}, {104, "fido"}},
         {{"msgarea.ini", "g", "E", "Echo areas"},
          {"msgarea.ini", "gE", "VovirFlag", "FIDO"},
          {"msgarea.ini", "gE", "VovirLowercase", "fido"}},
         {{101, "E"}}},
        {"message base",
         TDlgMsgBaseOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteMsgBaseDialog(h, r.jam, "JB"); },
         {{101, "JB"},
          {102, "Jam echo base"},
          {103, "JAM (mbp)"},
          {104, "/var/spool/kazorin/jam"},
          {121, "Echomail areas"},
          {122, "Our origin"},
          {123, "2:5020/1 - "},
          {150, "1"},
          {151, "500"},
          {152, "10"},
          {153, "30"},
          {161, "1"},
          {162, "0"},
          {163, "0"},
          {164, "1"}},
         {{"msgarea.ini", "b", "JB", "Jam echo base"},
          {"msgarea.ini", "bJB", "bF", "3"},
          {"msgarea.ini", "bJB", "bN", "/var/spool/kazorin/jam"},
          {"msgarea.ini", "bJB", "bT", "2"},
          {"msgarea.ini", "bJB", "bO", "Our origin"},
          {"msgarea.ini", "bJB", "bA", "2:5020/1"},
          // The days after receipt are no reachable control's: they pass through.
          {"msgarea.ini", "bJB", "p", "yes 1 max 500 keep 10 old 30 got 17"},
          {"msgarea.ini", "bJB", "seen", "check tiny"}},
         {{123, "2:5020/1 - Home"}}},
        {"message area",
         TDlgMsgAreaOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteMsgAreaDialog(h, r.jam, "FIDO.TEST"); },
         {{101, "FIDO.TEST"},
          {102, "Tests"},
          {103, "1"},
          {104, "JB - "},
          {105, "fidotest"},
          {106, "JB - "}, // the same base twice
          {107, "fido2"},
          {201, "ab"},
          {202, "c"},
          {203, "2:5020/9 2:5020/10"}},
         {{"msgarea.ini", "a", "FIDO.TEST", "Tests"},
          {"msgarea.ini", "aFIDO.TEST", "t", "1"},
          {"msgarea.ini", "aFIDO.TEST", "aB", "JB"},
          {"msgarea.ini", "aFIDO.TEST", "aF", "fidotest"},
          {"msgarea.ini", "aFIDO.TEST", "b2", "JB"},
          {"msgarea.ini", "aFIDO.TEST", "f2", "fido2"},
          {"msgarea.ini", "aFIDO.TEST", "g", "ab"},
          {"msgarea.ini", "aFIDO.TEST", "rg", "c"},
          {"msgarea.ini", "aFIDO.TEST", "aIE", "2:5020/9 10"}},
         {{104, "JB - Jam echo base"}, {106, "JB - Jam echo base"}, {203, "2:5020/9 10"}}},
        {"nodelist directory",
         TDlgNodelistPathOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteNodelistPathDialog(h, r.nodelist); },
         {{101, "/srv/nodelists"}, {102, "nl.idx"}},
         {{"nodelist.ini", "NodelistPath", "Files", "/srv/nodelists"},
          {"nodelist.ini", "NodelistPath", "IndexName", "nl.idx"}}},
        {"nodelist",
         TDlgNodelistOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteNodelistDialog(h, r.nodelist, "FIDO"); },
         {{101, "FIDO"},
          {102, "FidoNet list"},
          {1031, "1"},
          {103, "NODELIST"},
          {104, "NODEDIFF"},
          {105, "NODEDIFF.A*"},
          {106, "St.Louis"},
          {107, "1 2 3"}},
         {{"nodelist.ini", "Nodelist", "FIDO", "FidoNet list"},
          {"nodelist.ini", "NodelistFIDO", "Enabled", "1"},
          {"nodelist.ini", "NodelistFIDO", "MainFile", "NODELIST"},
          {"nodelist.ini", "NodelistFIDO", "DiffFile", "NODEDIFF"},
          {"nodelist.ini", "NodelistFIDO", "ArcFile", "NODEDIFF.A*"},
          {"nodelist.ini", "NodelistFIDO", "Type", "1"},
          {"nodelist.ini", "NodelistFIDO", "Zones", "1 2 3"}}},
        {"phone translation",
         TDlgPhoneTranslationOptions::Form(),
         [](HWND h, TZazData& r) { return ExecutePhoneTranslationDialog(h, r.nodelist, "7-095-"); },
         {{101, "7-095-"}, {102, "8-"}},
         {{"nodelist.ini", "PhoneTranslation", "7-095-", "8-"}}},
        {"common request",
         TDlgCommonRequestOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteCommonRequestDialog(h, r.files); },
         {{101, "1"}, {102, "full-pw"}, {103, "xy"}},
         {{"files.ini", "CommonRequest", "FullPathEnabled", "1"},
          {"files.ini", "CommonRequest", "FullPathPassword", "full-pw"},
          {"files.ini", "CommonRequest", "FullPathGroup", "xy"}}},
        {"file area",
         TDlgFileAreaOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteFileAreaDialog(h, r.files, "NODEDIFF"); },
         {{101, "NODEDIFF"},
          {102, "Nodelist differences"},
          {201, "/srv/files/nodediff"},
          {202, "area-pw"},
          {203, "1"},
          {204, "n"}},
         {{"files.ini", "a", "NODEDIFF", "Nodelist differences"},
          {"files.ini", "aNODEDIFF", "aF", "/srv/files/nodediff"},
          {"files.ini", "aNODEDIFF", "aP", "area-pw"},
          {"files.ini", "aNODEDIFF", "aE", "1"},
          {"files.ini", "aNODEDIFF", "g", "n"},
          // Out of reach: as they were.
          {"files.ini", "aNODEDIFF", "t", "1"},
          {"files.ini", "aNODEDIFF", "in", "2:5020/9"},
          {"files.ini", "aNODEDIFF", "out", "2:5020/10 11"},
          {"files.ini", "aNODEDIFF", "io", "2:5030/1"}}},
        {"magic request",
         TDlgMagicRequestOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteMagicRequestDialog(h, r.files, "FILES"); },
         {{101, "FILES"},
          {102, "File list"},
          {103, "/srv/files/allfiles.zip"},
          {104, "magic-pw"},
          {105, "1"},
          {106, "*"}},
         {{"files.ini", "m", "FILES", "File list"},
          {"files.ini", "mFILES", "mF", "/srv/files/allfiles.zip"},
          {"files.ini", "mFILES", "mP", "magic-pw"},
          {"files.ini", "mFILES", "mE", "1"},
          {"files.ini", "mFILES", "g", "*"}}},
        {"service request",
         TDlgServiceRequestOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteServiceRequestDialog(h, r.files, "STATUS"); },
         {{101, "STATUS"}, {102, "System status"}, {103, "status.sh"}, {104, "1"}, {105, "s"}},
         {{"files.ini", "s", "STATUS", "System status"},
          {"files.ini", "sSTATUS", "sP", "status.sh"},
          {"files.ini", "sSTATUS", "sE", "1"},
          {"files.ini", "sSTATUS", "g", "s"},
          {"files.ini", "sSTATUS", "sW", "1"}}},
        {"file echo",
         TDlgFileEchoOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteFileEchoDialog(h, r.fileEcho, "NODELIST"); },
         {{101, "NODELIST"}, {102, "Weekly nodelist"}, {103, "NODELIST.*"}, {104, "/srv/hold/nodelist"}},
         {{"tic.ini", "FileEcho", "NODELIST", "Weekly nodelist"},
          {"tic.ini", "FileEchoNODELIST", "infile", "NODELIST.*"},
          {"tic.ini", "FileEchoNODELIST", "hold", "/srv/hold/nodelist"}}},
        {"Vovir",
         TDlgVovirOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteVovirDialog(h, r.vovir); },
         {{101, "1"}, {102, "2:5020/9 - "}, {104, "1"}, {105, "0"}, {106, "250"}},
         {{"vovir.ini", "Vovir", "Enabled", "1"},
          {"vovir.ini", "Vovir", "Address", "2:5020/9"},
          {"vovir.ini", "Vovir", "NewAreas", "1"},
          {"vovir.ini", "Vovir", "RealNames", "0"},
          {"vovir.ini", "Vovir", "Pause", "250"}},
         {{102, "2:5020/9 - Gateway"}}},
        {"Vovir conference",
         TDlgVovirConferenceOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteVovirConferenceDialog(h, r.vovir, "1234"); },
         {{101, "1234"}, {102, "FIDO.TEST"}},
         {{"vovir.ini", "VovirConference", "1234", "FIDO.TEST"}}},
        {"TCP/IP",
         TDlgIpCommonOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteIpCommonDialog(h, r.ip); },
         {{101, "1"}, {104, "1"}, {105, "24554 24555"}, {108, "40"}, {109, "20"}},
         {{"tcpip.ini", "IpCommon", "EnableIp", "1"},
          {"tcpip.ini", "IpCommon", "IpBinkp", "1"},
          {"tcpip.ini", "IpCommon", "PortsBinkp", "24554 24555"},
          {"tcpip.ini", "IpCommon", "SocksIn", "40"},
          {"tcpip.ini", "IpCommon", "SocksOut", "20"}}},
        {"TCP/IP line",
         TDlgIpLineOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteIpLineDialog(h, r.ip); },
         {{101, "Kazorin over IP"},
          {102, " ibn "},
          {103, "B1 - "},
          {104, "mail.example.org"},
          {105, "115200"},
          {106, "CM,IBN"}},
         {{"tcpip.ini", "IpLine", "SystemName", "Kazorin over IP"},
          {"tcpip.ini", "IpLine", "NlFilter", "IBN"},
          {"tcpip.ini", "IpLine", "LineBehave", "B1"},
          {"tcpip.ini", "IpLine", "NlPhone", "mail.example.org"},
          {"tcpip.ini", "IpLine", "NlSpeed", "115200"},
          {"tcpip.ini", "IpLine", "NlFlags", "CM,IBN"}},
         {{102, "IBN"}, {103, "B1 - Behaviour B1"}}},
    };
}

} // namespace

// Prepare runs once, before the loop and not for each row, so whatever a row stores stays in place
// for the rows behind it. A new row must therefore not reuse a tag whose earlier contents a later
// row still expects.
TEST_F(Dialogs3Test, EveryDialogStoresWhatItsControlsWereSetTo) {
    Prepare();
    for (const TRowDlg& row : Rows())
        RunDialogRow(*this, row, {.sameForm = false});
}

// Works on a bare record instead of a profile. The outer dialog is cancelled in both passes, so
// any change found in the record afterwards can only come from the inner dialog's own OK.
TEST_F(Dialogs3Test, TheIdentificationSubDialogWritesItsPartOnlyOnOk) {
    for (int answer : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(answer == IDOK ? "OK" : "Cancel");
        TArchiverOptions zip{};
        szcopy(zip.Tag, "ZIP", sizeof zip.Tag);
        szcopy(zip.Extension, "ZIP", sizeof zip.Extension);
        // The doubled backslashes put single ones into the field, which then holds the eight
        // characters PK\03\04 as text and not the bytes they stand for. The comparisons below rely
        // on the same spelling.
        szcopy(zip.Ident, "PK\\03\\04", sizeof zip.Ident);
        int inner = 0;
        // Tells the two dialogs apart, since one responder answers both: false means the call is
        // for the archiver dialog, true means it comes from inside the click that opened the
        // sub-dialog.
        bool outerOpen = false;
        // Installed anew in each pass, because the lambda refers to locals of that pass. One left
        // over from the pass before would write to variables that are gone.
        kazwin::SetDialogResponder([&](TDialog& d) -> int {
            if (outerOpen) {
                ++inner;
                SetControl(d, 121, "ARJ");
                SetControl(d, 122, "\\60\\EA");
                SetControl(d, 123, "-2");
                SetControl(d, 124, "1");
                return answer;
            }
            outerOpen = true;
            // The click opens the sub-dialog and returns only when that is closed, so the
            // responder is entered a second time from within this line. That is why the flag is
            // set before it and cleared after it. The cast is unchecked: the id has to belong to a
            // button.
            static_cast<TButton*>(d.GetControl(TDlgArchiverOptions::CmIdentification))->Click();
            outerOpen = false;
            return IDCANCEL;
        });
        // 0 is the result of the cancelled outer dialog, even in the pass where the inner OK has
        // already changed zip.
        EXPECT_EQ(ExecuteArchiverDialog(Frame->GetHandle(), zip), 0);
        // Without this count, the Cancel pass would also succeed if the button opened nothing, as
        // the record would be unchanged then too.
        EXPECT_EQ(inner, 1);
        // Written by the inner OK although the outer dialog was cancelled; escapes kept as typed.
        EXPECT_STREQ(zip.Extension, answer == IDOK ? "ARJ" : "ZIP");
        EXPECT_STREQ(zip.Ident, answer == IDOK ? "\\60\\EA" : "PK\\03\\04");
        // The Cancel value 0 comes from the empty braces that initialise zip. The negative number
        // checks that the sign survives the way from the edit to the record.
        EXPECT_EQ(zip.Position, answer == IDOK ? -2 : 0);
        EXPECT_EQ(zip.AtEnd, answer == IDOK ? 1 : 0);
    }
}

// Compares two orders of the same four ids: the one in which the form lists its fields and the one
// in which the template lays out its edits. They differ in the last two, so fields must be matched
// by id and never by position on the screen.
TEST_F(Dialogs3Test, TheFileEchoFieldsTransferByTheRecordAndShowByTheLayout) {
    const TForm& form = TDlgFileEchoOptions::Form();
    std::vector<int> transfer, layout;
    for (const TFormItem& item : form.Items)
        if (item.IsField()) transfer.push_back(item.id);
    std::vector<std::string> labels;
    const auto& items = form.Template().Items;
    // The label of an edit is taken to be the item directly before it in the template. An edit
    // that comes first, or follows an item without text, gets an empty label, which fails the
    // comparison without reading a null pointer.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].Kind == TDialogItemRes::Edit) {
            layout.push_back(items[i].Id);
            labels.push_back(i > 0 && items[i - 1].Text ? items[i - 1].Text : "");
        }
    EXPECT_EQ(transfer, (std::vector<int>{101, 102, 103, 104}));
    // 104 stands before 103 here, in step with the labels: the hold directory is shown above the
    // inbound file name.
    EXPECT_EQ(layout, (std::vector<int>{101, 102, 104, 103}));
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Tag:", "Comment:", "&Hold directory:", "&Inbound file name:"}));
    // The same rule checked through the running dialog: two different texts go in by id, and a
    // transfer by layout position would put "hold/dir" into InboundFile.
    TFileEchoOptions echo{};
    kazwin::SetDialogResponder([](TDialog& d) {
        SetControl(d, 103, "in.*");
        SetControl(d, 104, "hold/dir");
        return IDOK;
    });
    EXPECT_EQ(ExecuteFileEchoDialog(Frame->GetHandle(), echo), 1);
    EXPECT_STREQ(echo.InboundFile, "in.*");
    EXPECT_STREQ(echo.HoldPath, "hold/dir");
}

// Each path edit is tried twice, once with a file chosen and once with the file dialog cancelled.
// The responder may be called for up to three nested dialogs: the main one, a sub-dialog behind an
// opener button, and the file dialog itself.
TEST_F(Dialogs3Test, EveryPathEditOffersTheFileDialogAndKeepsWhatWasTyped) {
    struct Path {
        const char* what;
        std::function<int(HWND, TZazData&)> run;
        int opener; // 0: the path edit is on the dialog itself, else the button that opens its dialog
        int id;
        const char* title;
        const char* file;
        const char* section;
        const char* key;
    };
    // The section names contain the tag given to the entry function, so the two belong together:
    // "M" leads to mM, "UP" to FixForwardUP, "X" to ExternalEventX and "E" to EventE.
    const Path paths[] = {
        {"magic files", [](HWND h, TZazData& r) { return ExecuteMagicRequestDialog(h, r.files, "M"); }, 0,
         TDlgMagicRequestOptions::IdFiles, "Magic File Request", "files.ini", "mM", "mF"},
        {"area list", [](HWND h, TZazData& r) { return ExecuteFixForwardDialog(h, r.node, "UP"); }, 0, 107,
         "List File", "nodes.ini", "FixForwardUP", "ListFile"},
        {"deny list", [](HWND h, TZazData& r) { return ExecuteFixForwardDialog(h, r.node, "UP"); }, 0, 109,
         "Deny List File", "nodes.ini", "FixForwardUP", "DenyList"},
        {"external program",
         [](HWND h, TZazData& r) { return ExecuteExternalEventDialog(h, r.extEvent, "X"); }, 0, 150,
         "External Program", "extevent.ini", "ExternalEventX", "Program"},
        {"icon file", [](HWND h, TZazData& r) { return ExecuteExternalEventDialog(h, r.extEvent, "X"); }, 0,
         154, "Icon File", "extevent.ini", "ExternalEventX", "DibFile"},
        {"command before", [](HWND h, TZazData& r) { return ExecuteEventDialog(h, r.line, r.line, "E"); },
         TDlgEventOptions::CmMore, 203, "Command before event", "line.ini", "EventE", "CommandBeforeEvent"},
        {"command after", [](HWND h, TZazData& r) { return ExecuteEventDialog(h, r.line, r.line, "E"); },
         TDlgEventOptions::CmMore, 204, "Command after event", "line.ini", "EventE", "CommandAfterEvent"},
    };
    struct Choice {
        const char* chosen; // null: the file dialog is cancelled
        const char* stored;
    };
    // Typed text is stored as typed; a chosen file replaces it whole.
    const Choice choices[] = {{"/srv/kazorin/new file.txt", "/srv/kazorin/new file.txt"},
                              {nullptr, "a.zip b.zip ../c.zip"}};
    for (const Path& p : paths)
        for (const Choice& c : choices) {
            SCOPED_TRACE(std::string(p.what) + (c.chosen ? ", chosen" : ", cancelled"));
            // Stays empty if no file dialog ever appears, so the comparison with the expected
            // title also proves that the browse button opened one.
            std::string title;
            int depth = 0;
            EXPECT_EQ(Run(p.run,
                          [&](TDialog& d) -> int {
                              // Has to be asked first. The file dialog reaches this same
                              // responder, and the code further down would look in it for controls
                              // that belong to the dialog behind it.
                              if (auto* file = dynamic_cast<TOpenSaveDialog*>(&d)) {
                                  title = file->GetCaption();
                                  if (!c.chosen) return IDCANCEL;
                                  // If the file cannot be set, the dialog is cancelled, the typed
                                  // text stays, and the check of the stored value reports it.
                                  return file->SetChosen(c.chosen) ? IDOK : IDCANCEL;
                              }
                              // Sends only the first dialog of a case to its opener. For "command
                              // before", the event dialog comes with depth 0 and clicks CmMore;
                              // the sub-dialog then arrives with depth 1 and goes on to edit 203.
                              // With opener 0 the counter is not touched and the first dialog is
                              // edited directly.
                              if (p.opener && depth++ == 0) {
                                  static_cast<TButton*>(d.GetControl(p.opener))->Click();
                                  return IDOK;
                              }
                              // Typed before the browse button is clicked, so that there is a text
                              // for the chosen file to replace and for a cancelled file dialog to
                              // leave alone. Three names, one with a relative path, show that the
                              // text is not cut down to a single file.
                              SetControl(d, p.id, "a.zip b.zip ../c.zip");
                              // The browse button of an edit has the edit's id plus 1000: edit 107
                              // goes with button 1107, edit 203 with 1203. A new row in the table
                              // needs a control pair that follows this.
                              static_cast<TButton*>(d.GetControl(p.id + 1000))->Click();
                              return IDOK;
                          }),
                      1);
            Save();
            EXPECT_EQ(title, p.title);
            EXPECT_EQ(IniValue(File(p.file), p.section, p.key), c.stored);
        }
}

// Opens each dialog only to look at one edit and cancels it, so no expected value in a profile is
// involved.
TEST_F(Dialogs3Test, PasswordEditsAreMasked) {
    struct Case {
        const char* what;
        std::function<int(HWND, TZazData&)> run;
        int id;
    };
    const Case cases[] = {
        {"common request", [](HWND h, TZazData& r) { return ExecuteCommonRequestDialog(h, r.files); }, 102},
        {"file area", [](HWND h, TZazData& r) { return ExecuteFileAreaDialog(h, r.files, "A"); }, 202},
        {"magic request", [](HWND h, TZazData& r) { return ExecuteMagicRequestDialog(h, r.files, "M"); },
         104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run(c.run, [&](TDialog& d) {
            // The cast gives null for a widget of another class, and the check then fails before
            // echoMode is called on it.
            auto* e = qobject_cast<QLineEdit*>(d.GetControl(c.id)->GetWidget());
            EXPECT_TRUE(e && e->echoMode() == QLineEdit::Password);
            return IDCANCEL;
        });
    }
}

// Each case takes two runs of the dialog: one types raw values and ends with OK, the next only
// reads what the controls show and cancels. The difference between the two is the normalisation
// under test.
TEST_F(Dialogs3Test, ConnectionCountsPortsAndSpeedReadBackNormalised) {
    struct Case {
        const char* in;
        const char* out;
        const char* binkp;
        std::string shownIn, shownOut, shownBinkp;
    };
    // The two counts share a total of 100, and the incoming one is served first: 150/30 reads back
    // as 100/0, 60/60 as 60/40, 80/50 as 80/20. A typed 0 reads as 10, but the 0 left over from
    // the limit in the first case stays 0. An empty port list reads as 24554.
    const Case cases[] = {
        {"150", "30", "24554", "100", "0", "24554"},
        {"60", "60", "24554", "60", "40", "24554"},
        {"80", "50", "", "80", "20", "24554"},
        {"0", "0", "", "10", "10", "24554"},
        // A negative count makes both 0, which then read as 10 each.
        {"-5", "20", "1", "10", "10", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + "/" + c.out);
        auto run = [](HWND h, TZazData& r) { return ExecuteIpCommonDialog(h, r.ip); };
        EXPECT_EQ(Run(run,
                      [&](TDialog& d) {
                          // All three controls are set in every case, so nothing carries over from
                          // the case before.
                          SetControl(d, 108, c.in);
                          SetControl(d, 109, c.out);
                          SetControl(d, 105, c.binkp);
                          return IDOK;
                      }),
                  1);
        Save();
        Run(run, [&](TDialog& d) {
            EXPECT_EQ(ControlValue(d, 108), c.shownIn);
            EXPECT_EQ(ControlValue(d, 109), c.shownOut);
            EXPECT_EQ(ControlValue(d, 105), c.shownBinkp);
            return IDCANCEL;
        });
        Save();
    }
    // A line speed of 0 reads back as 9600.
    auto line = [](HWND h, TZazData& r) { return ExecuteIpLineDialog(h, r.ip); };
    // Control 105 is the speed in this dialog; in the common dialog above, the same id is the port
    // list. Ids have a meaning only within their own form.
    Run(line, [](TDialog& d) {
        SetControl(d, 105, "0");
        return IDOK;
    });
    Save();
    Run(line, [](TDialog& d) {
        EXPECT_EQ(ControlValue(d, 105), "9600");
        return IDCANCEL;
    });
}

// Checks the offered list in both directions against the message library: a format is listed
// exactly when an area accepts it. Then it opens the dialog on stored formats to see what the list
// contains, what is selected and what OK writes back.
TEST_F(Dialogs3Test, TheFormatListOffersExactlyTheFormatsWithAnEngine) {
    std::vector<std::string> offered;
    std::vector<int> values;
    // A null name ends the table. The empty entry has the name "", not null, so it does not stop
    // the loop.
    for (const TIntString* e = MsgBaseFormatsBuilt(); e->name; ++e) {
        offered.push_back(e->name);
        values.push_back(e->value);
    }
    // The engines of the message library decide.
    TZazData& reg = Reg();
    TCaptureLog log;
    TMsgAreaList list(log, reg.mailer, reg.jam, reg.node);
    TMsgArea area(list, "X");
    for (const TIntString* e = TMsgBaseOptions::GetFormatTable(); e->name; ++e) {
        // 0 stands for no format, so no engine is asked about it; its place in the list is checked
        // after the loop.
        if (e->value == 0) continue;
        bool listed = std::find(values.begin(), values.end(), e->value) != values.end();
        // Comparing two truth values catches both errors: a format offered without an engine, and
        // an engine whose format is not offered. The name is added to the message because the loop
        // goes on after a failure.
        EXPECT_EQ(area.SetFormat(e->value) == 1, listed) << e->name;
    }
    area.SetFormat(0);
    EXPECT_EQ(values.front(), 0); // the empty entry first

    struct Case {
        int stored;
        std::vector<std::string> items;
        std::string shown;
        int after; // what OK without a change stores
    };
    // 3 and 4 are expected to be selected and to come back unchanged, which needs both engines to
    // be in the list. 5 matches no entry, so the empty one is shown, and OK alone turns the stored
    // 5 into 0.
    const Case cases[] = {
        {3, offered, "JAM (mbp)", 3},
        {4, offered, "Squish (Maximus BBS)", 4},
        // No format of the table: the empty entry.
        {5, offered, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TMsgBaseOptions base{};
        szcopy(base.tag, "B", sizeof base.tag);
        base.Format = int16_t(c.stored);
        // The same tag B is used in every case, so each pass replaces the record the pass before
        // left behind.
        reg.jam.WriteData(base);
        std::vector<std::string> items;
        std::string shown;
        EXPECT_EQ(Run([](HWND h, TZazData& r) { return ExecuteMsgBaseDialog(h, r.jam, "B"); },
                      [&](TDialog& d) {
                          // Only reads and then accepts, so the format found in the registry
                          // afterwards is the result of the transfer alone and not of a choice
                          // made here.
                          items = ComboItems(d, 103);
                          shown = ControlValue(d, 103);
                          return IDOK;
                      }),
                  1);
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(shown, c.shown);
        TMsgBaseOptions back{};
        reg.jam.GetData(back, "B");
        EXPECT_EQ(back.Format, c.after);
    }
}

TEST_F(Dialogs3Test, KeysAndEmptyFieldsReadBackAsTheProfileGivesThem) {
    // A conference opened for a key that is no number shows 0 and is written under "0"; the number
    // it holds on OK is its key, the old key stays.
    auto conference = [](const char* key) {
        // Keeps only the pointer to the key, which is enough because the callers pass string
        // literals, and those live as long as the program.
        return [key](HWND h, TZazData& r) { return ExecuteVovirConferenceDialog(h, r.vovir, key); };
    };
    EXPECT_EQ(Run(conference("general"),
                  [](TDialog& d) {
                      EXPECT_EQ(ControlValue(d, 101), "0");
                      SetControl(d, 102, "GENERAL");
                      return IDOK;
                  }),
              1);
    Save();
    EXPECT_EQ(IniValue(File("vovir.ini"), "VovirConference", "0"), "GENERAL");
    EXPECT_EQ(Run(conference("0"),
                  [](TDialog& d) {
                      // Only the number is changed. That entry 42 then holds GENERAL shows that
                      // the dialog loaded the text of entry 0, and the check after it shows that
                      // entry 0 was kept, so this is a copy and not a rename.
                      SetControl(d, 101, "42");
                      return IDOK;
                  }),
              1);
    Save();
    EXPECT_EQ(IniValue(File("vovir.ini"), "VovirConference", "42"), "GENERAL");
    EXPECT_EQ(IniValue(File("vovir.ini"), "VovirConference", "0"), "GENERAL");
    // An emptied index name reads back as the standard one.
    auto path = [](HWND h, TZazData& r) { return ExecuteNodelistPathDialog(h, r.nodelist); };
    Run(path, [](TDialog& d) {
        SetControl(d, 102, "");
        return IDOK;
    });
    Save();
    // The file really holds the empty value. The standard name appears only when the dialog is
    // opened again, so the default belongs to reading and is not written by OK.
    EXPECT_EQ(IniValue(File("nodelist.ini"), "NodelistPath", "IndexName"), "");
    Run(path, [](TDialog& d) {
        EXPECT_EQ(ControlValue(d, 102), "nodelist.idx");
        return IDCANCEL;
    });
    // A prefix without a key shows the prefix and nothing to change it to.
    Run([](HWND h, TZazData& r) { return ExecutePhoneTranslationDialog(h, r.nodelist, "1-800-"); },
        [](TDialog& d) {
            EXPECT_EQ(ControlValue(d, 101), "1-800-");
            EXPECT_EQ(ControlValue(d, 102), "");
            return IDCANCEL;
        });
}
