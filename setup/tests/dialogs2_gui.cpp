// The line, modem, behaviour, event, handshake, external event, node, forwarding and route dialogs,
// offscreen and driven by id: each runs through its profile-level entry function, its controls are
// set, OK stores the record and the INI keys hold the values, the dialog opened again shows them, and
// Cancel leaves every file as it was. Then the sub-dialogs, the port list, the order of the modem
// strings, and the passwords.
#include "app/tests/support/testframe.h"
#include "prof/registry.h"
#include "setup/handshake.h"
#include "setup/line.h"
#include "setup/nodes.h"
#include "setup/tests/support/rows.h"
#include "util/strings.h"

#include <QImage>
#include <QLineEdit>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kaztest;

namespace {

TPrivateRunDirectory privateRunDirectory;

const char* const Files[] = {"zaz.ini", "line.ini", "modem.ini", "nodes.ini", "route.ini", "extevent.ini"};

struct Dialogs2Test : TSetupDialogTest {
    Dialogs2Test() : TSetupDialogTest("SetupDlg2", {std::begin(Files), std::end(Files)}) {}

    // What the lists offer: an address, an archiver, a modem, two behaviours, a handshake, a node and
    // message areas of which one is a template.
    void Prepare() {
        TZazData& reg = Reg();
        AddHomeAka();
        TArchiverOptions zip{};
        szcopy(zip.Tag, "ZIP", sizeof zip.Tag);
        szcopy(zip.Name, "Zip archiver", sizeof zip.Name);
        reg.compress.WriteData(zip);
        TModemOptions modem{};
        szcopy(modem.Tag, "USR", sizeof modem.Tag);
        szcopy(modem.Name, "Courier", sizeof modem.Name);
        modem.Response.SetDefaultValues();
        szcopy(modem.Response.Connect, "CARRIER", sizeof modem.Response.Connect);
        reg.modem.WriteData(modem);
        for (const char* tag : {"B1", "B2"}) {
            TBehaveOptions behave{};
            szcopy(behave.Tag, tag, sizeof behave.Tag);
            szcopy(behave.Name, (std::string("Behaviour ") + tag).c_str(), sizeof behave.Name);
            reg.line.WriteData(behave);
        }
        THandshakeOptions hs{};
        szcopy(hs.Tag, "HS", sizeof hs.Tag);
        szcopy(hs.Name, "Fast one", sizeof hs.Name);
        reg.line.WriteData(hs);
        TNodeOptions node{};
        szcopy(node.tag, "2:5020/9", sizeof node.tag);
        szcopy(node.name, "Uplink", sizeof node.name);
        reg.node.WriteData(node);
        for (auto [tag, isTemplate] : {std::pair{"TMPL", 1}, std::pair{"PLAIN", 0}}) {
            TMsgAreaOptions area{};
            szcopy(area.tag, tag, sizeof area.tag);
            szcopy(area.name, tag, sizeof area.name);
            area.IsAreaTemplate = int16_t(isTemplate);
            reg.jam.WriteData(area);
        }
        Save();
    }
};

std::vector<TRowDlg> Rows() {
    return {
        {"line",
         TDlgLineOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteLineDialog(h, r.line, r.line, r.modem, "B"); },
         {{100, "B"},
          {101, "Line B"},
          {107, "COM3"},
          {108, "14400"}, // typed: not among the items
          {109, " cm,xa "},
          {112, "v34"},
          {110, "1"},
          {111, "abc"}, // no number: 0
          {103, "USR - "},
          {102, "B2 - "},
          {104, "127.0.0.1"},
          {105, "28800"},
          {106, "CM,XA,V34"}},
         {{"line.ini", "Line", "B", "Line B"},
          {"line.ini", "LineB", "ComPort", "COM3"},
          {"line.ini", "LineB", "Speed", "14400"},
          {"line.ini", "LineB", "nlFlags", "CM,XA"},
          {"line.ini", "LineB", "FlagPrefix2", "V34"},
          {"line.ini", "LineB", "UseFossil", "1"},
          {"line.ini", "LineB", "FossilId", "0"},
          {"line.ini", "LineB", "LineModem", "USR"},
          {"line.ini", "LineB", "LineBehave", "B2"},
          {"line.ini", "LineB", "Phone", "127.0.0.1"},
          {"line.ini", "LineB", "ModemSpeed", "28800"},
          {"line.ini", "LineB", "Flags", "CM,XA,V34"}},
         {{109, "CM,XA"}, {112, "V34"}, {111, "0"}, {103, "USR - Courier"}, {102, "B2 - Behaviour B2"}}},
        {"modem",
         TDlgModemOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteModemDialog(h, r.modem, "USR"); },
         {{101, "USR"},
          {102, "Courier V.Everything"},
          {122, "ATZ"},
          {121, "AT&F"},
          {123, "ATH0"},
          {124, "1"},
          {125, "0"},
          {131, "ATA"},
          {132, "AT"},
          {133, "~~~+++~~~ATH0"},
          {141, "ATDT"},
          {142, "|"},
          {143, "ATDP"}},
         {{"modem.ini", "Modem", "USR", "Courier V.Everything"},
          {"modem.ini", "ModemUSR", "Preinit", "ATZ"},
          {"modem.ini", "ModemUSR", "Init", "AT&F"},
          {"modem.ini", "ModemUSR", "Deinit", "ATH0"},
          {"modem.ini", "ModemUSR", "ModemAnswers", "1"},
          {"modem.ini", "ModemUSR", "CarrierOn", "0"},
          {"modem.ini", "ModemUSR", "Answer", "ATA"},
          {"modem.ini", "ModemUSR", "Abort", "AT"},
          {"modem.ini", "ModemUSR", "Hangup", "~~~+++~~~ATH0"},
          {"modem.ini", "ModemUSR", "DialPrefix", "ATDT"},
          {"modem.ini", "ModemUSR", "DialSuffix", "|"},
          {"modem.ini", "ModemUSR", "Prefix2", "ATDP"},
          // The response part is no control's: it passes through.
          {"modem.ini", "ModemUSR", "Connect", "CARRIER"}}},
        {"behaviour",
         TDlgBehaveOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteBehaveDialog(h, r.line, r.line, "NIGHT"); },
         {{100, "NIGHT"}, {101, "Night mail"}, {110, "2:5020/1 - "}, {111, "1"},   {112, "xa"},
          {131, "1"},     {133, "1"},          {134, "0"},           {135, "cba"}, {301, "1"},
          {302, "0"},     {303, "1"},          {304, "0"},           {305, "1"},   {306, "0"},
          {400, "30"},    {401, "5"},          {402, "7"},           {403, "3"},   {404, "2"}},
         {{"line.ini", "Behave", "NIGHT", "Night mail"},
          {"line.ini", "BehaveNIGHT", "MainAddress", "2:5020/1"},
          {"line.ini", "BehaveNIGHT", "UseAka", "1"},
          {"line.ini", "BehaveNIGHT", "nlFlags", "XA"},
          {"line.ini", "BehaveNIGHT", "EventRescanOutbound", "1"},
          {"line.ini", "BehaveNIGHT", "AutoAnswer", "1"},
          {"line.ini", "BehaveNIGHT", "MailOnly", "0"},
          {"line.ini", "BehaveNIGHT", "BehaveHandshakes", "cba"},
          {"line.ini", "BehaveNIGHT", "MailType", "netOnly pickMail acceptFreq"},
          {"line.ini", "BehaveNIGHT", "DialPause", "30"},
          {"line.ini", "BehaveNIGHT", "DialTries", "5"},
          {"line.ini", "BehaveNIGHT", "DialBusy", "7"},
          {"line.ini", "BehaveNIGHT", "DialNoconnect", "3"},
          {"line.ini", "BehaveNIGHT", "DialFailure", "2"}},
         {{110, "2:5020/1 - Home"}, {112, "XA"}, {135, "cba"}}},
        {"mail event",
         TDlgEventOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteEventDialog(h, r.line, r.line, "E1"); },
         {{100, "E1"},
          {101, "Evening"},
          {102, "B1 - "},
          {110, "1"},
          {111, "12"},
          {112, "a,b,a"},
          {121, "1"},
          {123, "2:5020/All 2:5030/7"},
          {124, "2:5020/9 2:5020/10"}},
         {{"line.ini", "Event", "E1", "Evening"},
          {"line.ini", "EventE1", "EventBehave", "B1"},
          {"line.ini", "EventE1", "Enabled", "1"},
          {"line.ini", "EventE1", "Level", "12"},
          {"line.ini", "EventE1", "EventLine", "AB"},
          {"line.ini", "EventE1", "Dynamic", "1"},
          {"line.ini", "EventE1", "MailTo", "2:5020/All 2:5030/7"},
          {"line.ini", "EventE1", "Poll", "2:5020/9 10"}},
         {{102, "B1 - Behaviour B1"}, {112, "AB"}, {123, "2:5020/All 2:5030/7"}, {124, "2:5020/9 10"}}},
        {"handshake",
         TDlgHandshakeOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteHandshakeDialog(h, r.line, "FAX"); },
         {{101, "FAX"},
          {102, "Fax machine"},
          {103, "1"},
          {104, "b,a"},
          {105, "x"},
          {121, "Modem connect string"},
          {122, "Start program, wait for DDE"},
          {123, "DirectZap"},
          {124, "FAX"},
          {125, "\\r\\n"}},
         {{"line.ini", "Handshake", "FAX", "Fax machine"},
          {"line.ini", "HandshakeFAX", "HandshakeEnabled", "1"},
          {"line.ini", "HandshakeFAX", "HandshakeLine", "BA"},
          {"line.ini", "HandshakeFAX", "HandshakeGroup", "x"},
          {"line.ini", "HandshakeFAX", "type", "2"},
          {"line.ini", "HandshakeFAX", "Action", "6"},
          {"line.ini", "HandshakeFAX", "FileProtocol", "11"},
          {"line.ini", "HandshakeFAX", "Fingerprint", "FAX"},
          {"line.ini", "HandshakeFAX", "ping", "\\r\\n"}},
         {{104, "BA"}}},
        {"common handshake",
         TDlgCommonHandshakeOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteCommonHandshakeDialog(h, r.line); },
         {{100, "Hit ESC twice"},
          {101, "Mail only, bye"},
          {150, "20"},
          {151, "45"},
          {200, "Start 'Fast handshake'"},
          {201, "HS - "},
          {300, "1"},
          {301, "0"},
          {302, "1"},
          {350, "1"},
          {351, "0"},
          {352, "0"}},
         {{"line.ini", "CommonHandshake", "TextEscTwice", "Hit ESC twice"},
          {"line.ini", "CommonHandshake", "TextMailOnly", "Mail only, bye"},
          {"line.ini", "CommonHandshake", "TimeoutEscTwice", "20"},
          {"line.ini", "CommonHandshake", "TimeoutHuman", "45"},
          {"line.ini", "CommonHandshake", "FastType", "2"},
          {"line.ini", "CommonHandshake", "FastHandshake", "HS"},
          {"line.ini", "CommonHandshake", "EnabledProtocols", "ZedZip DirectZap FTS0001"}},
         {{201, "HS - Fast one"}}},
        {"external event",
         TDlgExternalEventOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteExternalEventDialog(h, r.extEvent, "BACKUP"); },
         {{100, "BACKUP"},
          {101, "Nightly backup"},
          {110, "1"},
          {150, "/usr/local/bin/backup --all"},
          {151, "1"},
          {152, "0"},
          {153, "1"},
          {154, "icons/backup.ico"}},
         {{"extevent.ini", "ExternalEvent", "BACKUP", "Nightly backup"},
          {"extevent.ini", "ExternalEventBACKUP", "Enabled", "1"},
          {"extevent.ini", "ExternalEventBACKUP", "Program", "/usr/local/bin/backup --all"},
          {"extevent.ini", "ExternalEventBACKUP", "RunMinimized", "1"},
          {"extevent.ini", "ExternalEventBACKUP", "shutdown", "0"},
          {"extevent.ini", "ExternalEventBACKUP", "AddButton", "1"},
          {"extevent.ini", "ExternalEventBACKUP", "DibFile", "icons/backup.ico"}}},
        {"node",
         TDlgNodeOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteNodeDialog(h, r.node, "2:5020/9"); },
         {{101, "2:5020/9"},
          {102, "Uplink"},
          {103, "J. Doe"},
          {104, "1"},
          {111, "ca"},
          {112, "EMSI / ZedZap"},
          {120, "7-095-1234567"},
          {113, "ab"},
          {114, "f"},
          {115, "ZIP - "},
          {116, "1"},
          {142, "1"},
          {143, "0"},
          {144, "1"},
          {145, "1"},
          {146, "TMPL - "}},
         {{"nodes.ini", "Node", "2:5020/9", "Uplink"},
          {"nodes.ini", "Node2:5020/9", "Sysop", "J. Doe"},
          {"nodes.ini", "Node2:5020/9", "OutLines", "CA"},
          {"nodes.ini", "Node2:5020/9", "ForceProtocol", "12"},
          {"nodes.ini", "Node2:5020/9", "PhoneNumber", "7-095-1234567"},
          {"nodes.ini", "Node2:5020/9", "writeG", "ab"},
          {"nodes.ini", "Node2:5020/9", "fileG", "f"},
          {"nodes.ini", "Node2:5020/9", "arc", "ZIP"},
          {"nodes.ini", "Node2:5020/9", "flags", "listGate altArc onHoliday okRescan newAreas"},
          {"nodes.ini", "Node2:5020/9", "newTemplate", "TMPL"}},
         {{111, "CA"}, {115, "ZIP - Zip archiver"}, {146, "TMPL - TMPL"}}},
        {"AreaFix forwarding",
         TDlgFixForwardOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteFixForwardDialog(h, r.node, "UP"); },
         {{101, "UP"},
          {103, "1"},
          {102, "2:5020/9 - "},
          {104, "Robot"},
          {105, "1"},
          {106, "0"},
          {107, "lists/areas.bbs"},
          {108, "EchoList"},
          {109, "/etc/kazorin/deny.lst"},
          {110, "TMPL - "}},
         {{"nodes.ini", "FixForwardUP", "Unconditional", "1"},
          {"nodes.ini", "FixForwardUP", "FixAddress", "2:5020/9"},
          {"nodes.ini", "FixForwardUP", "ProgramName", "Robot"},
          {"nodes.ini", "FixForwardUP", "ProgramPlus", "1"},
          {"nodes.ini", "FixForwardUP", "ProgramTear", "0"},
          {"nodes.ini", "FixForwardUP", "ListFile", "lists/areas.bbs"},
          {"nodes.ini", "FixForwardUP", "ListType", "1"},
          {"nodes.ini", "FixForwardUP", "DenyList", "/etc/kazorin/deny.lst"},
          {"nodes.ini", "FixForwardUP", "TemplateArea", "TMPL"}},
         {{102, "2:5020/9 - Uplink"}, {110, "TMPL - TMPL"}}},
        {"route",
         TDlgRouteOptions::Form(),
         [](HWND h, TZazData& r) { return ExecuteRouteDialog(h, r.route, "HUB"); },
         {{101, "HUB"}, {102, "Via the hub"}, {103, "1"}, {104, "Boss"}, {105, "2:5030/All 2:All/All"}},
         {{"route.ini", "Route", "HUB", "Via the hub"},
          {"route.ini", "RouteHUB", "Enabled", "1"},
          {"route.ini", "RouteHUB", "To", "Boss"},
          {"route.ini", "RouteHUB", "Filter", "2:5030/All 2:All"}},
         {{105, "2:5030/All 2:All"}}},
    };
}

} // namespace

TEST_F(Dialogs2Test, EveryDialogStoresWhatItsControlsWereSetTo) {
    Prepare();
    for (const TRowDlg& row : Rows())
        RunDialogRow(*this, row);
}

namespace {

// A sub-dialog opened by a button of its parent: what is set in it, a button pressed there first,
// how each dialog ends, and what the file holds afterwards.
struct TSubRow {
    const char* name;
    std::function<int(HWND, TZazData&)> run;
    int button;
    std::vector<std::pair<int, std::string>> set;
    int innerButton; // 0: none
    int innerAnswer;
    int outerAnswer;
    std::vector<TKey> keys;
};

std::vector<TSubRow> SubRows() {
    auto line = [](HWND h, TZazData& r) { return ExecuteLineDialog(h, r.line, r.line, r.modem, "A"); };
    auto modem = [](HWND h, TZazData& r) { return ExecuteModemDialog(h, r.modem, "USR"); };
    auto node = [](HWND h, TZazData& r) { return ExecuteNodeDialog(h, r.node, "2:5020/9"); };
    auto event = [](HWND h, TZazData& r) { return ExecuteEventDialog(h, r.line, r.line, "E2"); };
    auto hs = [](HWND h, TZazData& r) { return ExecuteHandshakeDialog(h, r.line, "HS"); };
    auto ext = [](HWND h, TZazData& r) { return ExecuteExternalEventDialog(h, r.extEvent, "X"); };
    return {
        {"answering, OK",
         line,
         TDlgLineOptions::CmAnswering,
         {{101, "2"}, {102, "45"}, {103, "50"}, {104, "6"}, {105, "15"}},
         0,
         IDOK,
         IDOK,
         {{"line.ini", "LineA", "AnswerRing", "2"},
          {"line.ini", "LineA", "AnswerTimeout", "45"},
          {"line.ini", "LineA", "DialTimeout", "50"},
          {"line.ini", "LineA", "DialRings", "6"},
          {"line.ini", "LineA", "InitDelay", "15"}}},
        // Written by the inner OK, thrown away with the whole record by the outer Cancel.
        {"answering, outer Cancel",
         line,
         TDlgLineOptions::CmAnswering,
         {{101, "2"}},
         0,
         IDOK,
         IDCANCEL,
         {{"line.ini", "LineA", "AnswerRing", "<no section>"}}},
        // The copy is restored after "Set defaults" and Cancel.
        {"response, defaults then Cancel",
         modem,
         TDlgModemOptions::CmResponse,
         {{111, "OKAY"}},
         TDlgModemResponseOptions::CmSetDefaults,
         IDCANCEL,
         IDOK,
         {{"modem.ini", "ModemUSR", "Connect", "CARRIER"}, {"modem.ini", "ModemUSR", "Ok", "<no key>"}}},
        {"response, defaults then OK",
         modem,
         TDlgModemOptions::CmResponse,
         {},
         TDlgModemResponseOptions::CmSetDefaults,
         IDOK,
         IDOK,
         {{"modem.ini", "ModemUSR", "Connect", "<no key>"}}},
        {"response, typed",
         modem,
         TDlgModemOptions::CmResponse,
         {{112, "connect fast"}, {122, "no carrier 2"}},
         0,
         IDOK,
         IDOK,
         {{"modem.ini", "ModemUSR", "Connect", "CONNECT FAST"},
          {"modem.ini", "ModemUSR", "Noconnect2", "NO CARRIER 2"}}},
        {"node more",
         node,
         TDlgNodeOptions::CmMore,
         {{321, "Binkley style"},
          {322, "Hold"},
          {323, "Picked up"},
          {326, "Type 2000.100"},
          {324, "1"},
          {325, "out/n9"}},
         0,
         IDOK,
         IDOK,
         {{"nodes.ini", "Node2:5020/9", "AltXmail", "2"},
          {"nodes.ini", "Node2:5020/9", "XmailFlavor", "2"},
          {"nodes.ini", "Node2:5020/9", "HoldSend", "2"},
          {"nodes.ini", "Node2:5020/9", "AltPktType", "2100"},
          {"nodes.ini", "Node2:5020/9", "NoEmptyNetmail", "1"},
          {"nodes.ini", "Node2:5020/9", "OutFiles", "out/n9"}}},
        {"node more, Cancel",
         node,
         TDlgNodeOptions::CmMore,
         {{325, "out/n9"}},
         0,
         IDCANCEL,
         IDOK,
         {{"nodes.ini", "Node2:5020/9", "OutFiles", ""}}},
        {"event more",
         event,
         TDlgEventOptions::CmMore,
         {{201, "1"}, {202, "0"}, {203, "/usr/bin/before"}, {204, "after.sh"}},
         0,
         IDOK,
         IDOK,
         {{"line.ini", "EventE2", "RunBeforeEvent", "1"},
          {"line.ini", "EventE2", "RunAfterEvent", "0"},
          {"line.ini", "EventE2", "CommandBeforeEvent", "/usr/bin/before"},
          {"line.ini", "EventE2", "CommandAfterEvent", "after.sh"}}},
        {"event more, outer Cancel",
         event,
         TDlgEventOptions::CmMore,
         {{201, "1"}},
         0,
         IDOK,
         IDCANCEL,
         {{"line.ini", "EventE2", "RunBeforeEvent", "<no section>"}}},
        {"handshake program",
         hs,
         TDlgHandshakeOptions::CmProgram,
         {{131, "loading.txt"},
          {132, "3"},
          {133, "9"},
          {460, "door.exe -p"},
          {461, "Minimized not active"},
          {462, "32-bit"}},
         0,
         IDOK,
         IDOK,
         {{"line.ini", "HandshakeHS", "LoadingText", "loading.txt"},
          {"line.ini", "HandshakeHS", "ActionPause", "3"},
          {"line.ini", "HandshakeHS", "ReopenPause", "9"},
          {"line.ini", "HandshakeHS", "Program", "door.exe -p"},
          {"line.ini", "HandshakeHS", "ShowState", "7"},
          {"line.ini", "HandshakeHS", "portType", "2"}}},
        {"closing line",
         ext,
         TDlgExternalEventOptions::CmMore,
         {{112, "C"}, {173, "1"}, {175, "1"}, {177, "20"}},
         0,
         IDOK,
         IDOK,
         {{"extevent.ini", "ExternalEventX", "Line", "C"},
          {"extevent.ini", "ExternalEventX", "LineFlags", "close3 reopen2"},
          {"extevent.ini", "ExternalEventX", "ReopenPause", "20"}}},
    };
}

} // namespace

TEST_F(Dialogs2Test, SubDialogsWriteTheirPartOfTheRecord) {
    for (const TSubRow& row : SubRows()) {
        SCOPED_TRACE(row.name);
        install.WriteIni("[SetupDlg2]\r\nVersion=1\r\nRoot=" + install.Root() + "\r\n");
        std::filesystem::remove_all(install.Root() + "/ini");
        Save();
        Prepare();
        int inner = 0;
        bool outerOpen = false;
        Run(row.run, [&](TDialog& d) -> int {
            if (outerOpen) {
                ++inner;
                for (auto& [id, value] : row.set)
                    SetControl(d, id, value);
                if (row.innerButton) static_cast<TButton*>(d.GetControl(row.innerButton))->Click();
                return row.innerAnswer;
            }
            outerOpen = true;
            static_cast<TButton*>(d.GetControl(row.button))->Click();
            outerOpen = false;
            EXPECT_EQ(inner, 1);
            return row.outerAnswer;
        });
        Save();
        for (const TKey& k : row.keys)
            EXPECT_EQ(IniValue(File(k.file), k.section, k.key), k.value) << k.section << " " << k.key;
    }
}

TEST_F(Dialogs2Test, TheSpeedListsOfferTheirValues) {
    std::vector<std::string> port, modem;
    Run([](HWND h, TZazData& r) { return ExecuteLineDialog(h, r.line, r.line, r.modem, "A"); },
        [&](TDialog& d) {
            port = ComboItems(d, 108);
            modem = ComboItems(d, 105);
            EXPECT_TRUE(static_cast<TComboBox*>(d.GetControl(108))->IsEditable());
            EXPECT_FALSE(static_cast<TComboBox*>(d.GetControl(105))->IsEditable());
            return IDCANCEL;
        });
    EXPECT_EQ(port, (std::vector<std::string>{"", "300", "600", "1200", "2400", "4800", "9600", "19200",
                                              "38400", "57600", "115200"}));
    EXPECT_EQ(modem, (std::vector<std::string>{"",      "300",   "1200",   "1275",   "2400",   "4800",
                                               "7200",  "9600",  "12000",  "14400",  "16800",  "19200",
                                               "21600", "24000", "26400",  "28800",  "38400",  "57600",
                                               "64000", "76800", "115200", "128000", "230400", "460800"}));
}

TEST_F(Dialogs2Test, ThePortListShowsTheDeviceOfEachName) {
    install.WriteIni(
        "[SetupDlg2]\r\nVersion=1\r\nRoot=" + install.Root() +
        "\r\n\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\ncom12=/dev/pts/7\r\nCOM1234567890=/dev/null\r\n");
    Save();
    std::vector<std::string> items;
    auto run = [](HWND h, TZazData& r) { return ExecuteLineDialog(h, r.line, r.line, r.modem, "A"); };
    EXPECT_EQ(Run(run,
                  [&](TDialog& d) {
                      items = ComboItems(d, 107);
                      SetControl(d, 107, "COM12 - /dev/pts/7");
                      return IDOK;
                  }),
              1);
    std::vector<std::string> want{"", "COM1 - /dev/ttyUSB0"};
    for (int n = 2; n <= 9; ++n)
        want.push_back("COM" + std::to_string(n) + " - /dev/ttyS" + std::to_string(n - 1));
    // A name that is no COM port name is not offered.
    want.push_back("COM12 - /dev/pts/7");
    EXPECT_EQ(items, want);
    Save();
    EXPECT_EQ(IniValue(File("line.ini"), "LineA", "ComPort"), "COM12");
    // A device path typed in place of a name is stored whole.
    EXPECT_EQ(Run(run,
                  [&](TDialog& d) {
                      EXPECT_EQ(ControlValue(d, 107), "COM12 - /dev/pts/7");
                      SetControl(d, 107, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A900abcd-if00-port0");
                      return IDOK;
                  }),
              1);
    Save();
    EXPECT_EQ(IniValue(File("line.ini"), "LineA", "ComPort"),
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A900abcd-if00-port0");
    // One longer than the field holds is not stored cut: the field stays as it was.
    EXPECT_EQ(Run(run,
                  [&](TDialog& d) {
                      SetControl(d, 107, "/dev/" + std::string(251, 'x'));
                      return IDOK;
                  }),
              1);
    Save();
    EXPECT_EQ(IniValue(File("line.ini"), "LineA", "ComPort"),
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A900abcd-if00-port0");
}

TEST_F(Dialogs2Test, TheModemStringsTransferByTheRecordAndShowByTheLayout) {
    const TForm& form = TDlgModemOptions::Form();
    std::vector<int> transfer, layout;
    for (const TFormItem& item : form.Items)
        if (item.IsField() && (item.id == 121 || item.id == 122)) transfer.push_back(item.id);
    for (const TDialogItemRes& it : form.Template().Items)
        if (it.Kind == TDialogItemRes::Edit && (it.Id == 121 || it.Id == 122)) layout.push_back(it.Id);
    EXPECT_EQ(transfer, (std::vector<int>{122, 121})); // Preinit, then Init
    EXPECT_EQ(layout, (std::vector<int>{121, 122}));   // "&Reset:", then "&Initialize:"
    // Each label stands just before its own edit.
    const auto& items = form.Template().Items;
    for (size_t i = 1; i < items.size(); ++i) {
        if (items[i].Id == 121) EXPECT_STREQ(items[i - 1].Text, "&Reset:");
        if (items[i].Id == 122) EXPECT_STREQ(items[i - 1].Text, "&Initialize:");
    }
    TModemOptions modem{};
    szcopy(modem.Preinit, "ATZ", sizeof modem.Preinit);
    szcopy(modem.Init, "AT&F", sizeof modem.Init);
    kazwin::SetDialogResponder([](TDialog& d) {
        EXPECT_EQ(ControlValue(d, 122), "ATZ");
        EXPECT_EQ(ControlValue(d, 121), "AT&F");
        return IDCANCEL;
    });
    EXPECT_EQ(ExecuteModemDialog(Frame->GetHandle(), modem), 0);
}

TEST_F(Dialogs2Test, PasswordsAreMaskedStoredAsTypedAndKeptFromOthers) {
    Prepare();
    const char* secrets[] = {"s3ss!on", "f1xpw", "t1cpw", "pkt8"};
    auto run = [](HWND h, TZazData& r) { return ExecuteNodeDialog(h, r.node, "2:5020/9"); };
    EXPECT_EQ(Run(run,
                  [&](TDialog& d) -> int {
                      if (d.GetResId() == TDlgNodePasswords::Form().ResId) {
                          for (int i = 0; i < 4; ++i) {
                              auto* e = qobject_cast<QLineEdit*>(d.GetControl(201 + i)->GetWidget());
                              EXPECT_TRUE(e && e->echoMode() == QLineEdit::Password) << 201 + i;
                              // Set as typed, never shown.
                              static_cast<TEdit*>(d.GetControl(201 + i))->SetText(secrets[i]);
                          }
                          SetControl(d, 205, "1");
                          return IDOK;
                      }
                      static_cast<TButton*>(d.GetControl(TDlgNodeOptions::CmPasswords))->Click();
                      return IDOK;
                  }),
              1);
    Save();
    std::string nodes = File("nodes.ini");
    EXPECT_EQ(IniValue(nodes, "Node2:5020/9", "SessionPassword"), secrets[0]);
    EXPECT_EQ(IniValue(nodes, "Node2:5020/9", "AreaFixPassword"), secrets[1]);
    EXPECT_EQ(IniValue(nodes, "Node2:5020/9", "TicPassword"), secrets[2]);
    EXPECT_EQ(IniValue(nodes, "Node2:5020/9", "PacketPassword"), secrets[3]);
    EXPECT_EQ(IniValue(nodes, "Node2:5020/9", "CheckPassword"), "1");
    struct stat st {};
    ASSERT_EQ(stat((install.Root() + "/ini/nodes.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No other file of the installation (logs included) holds a password.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(install.Path())) {
        if (!entry.is_regular_file() || entry.path().filename() == "nodes.ini") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* s : secrets)
            EXPECT_EQ(text.find(s), std::string::npos) << entry.path() << " holds " << s;
    }
    // Edited again, the mode stays.
    EXPECT_EQ(Run(run, [](TDialog&) { return IDOK; }), 1);
    Save();
    ASSERT_EQ(stat((install.Root() + "/ini/nodes.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Dialogs2Test, TheEntryButtonsOpenWhatTheListShowsNowAndStoreItAtOnce) {
    struct Case {
        const char* what;
        std::function<int(HWND, TZazData&)> run;
        int list;
        const char* choose;
        int button;
        int innerTag; // the tag edit of the entry's dialog
        const char* file;
        const char* section;
    };
    const Case cases[] = {
        {"line, modem",
         [](HWND h, TZazData& r) { return ExecuteLineDialog(h, r.line, r.line, r.modem, "A"); }, 103,
         "USR - ", TDlgLineOptions::CmModem, 101, "modem.ini", "ModemUSR"},
        {"line, behaviour",
         [](HWND h, TZazData& r) { return ExecuteLineDialog(h, r.line, r.line, r.modem, "A"); }, 102, "B2 - ",
         TDlgLineOptions::CmBehave, 100, "line.ini", "BehaveB2"},
        {"event, behaviour", [](HWND h, TZazData& r) { return ExecuteEventDialog(h, r.line, r.line, "E3"); },
         102, "B2 - ", TDlgEventOptions::CmBehave, 100, "line.ini", "BehaveB2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        install.WriteIni("[SetupDlg2]\r\nVersion=1\r\nRoot=" + install.Root() + "\r\n");
        std::filesystem::remove_all(install.Root() + "/ini");
        Save();
        Prepare();
        std::string opened;
        bool outerOpen = false;
        EXPECT_EQ(Run(c.run,
                      [&](TDialog& d) -> int {
                          if (outerOpen) {
                              opened = ControlValue(d, c.innerTag);
                              SetControl(d, c.innerTag + 1, "Edited here");
                              return IDOK;
                          }
                          // Chosen, not yet stored: the button takes what the list shows.
                          SetControl(d, c.list, c.choose);
                          outerOpen = true;
                          static_cast<TButton*>(d.GetControl(c.button))->Click();
                          outerOpen = false;
                          return IDCANCEL;
                      }),
                  0);
        EXPECT_EQ(opened, std::string(c.choose).substr(0, std::string(c.choose).find(' ')));
        Save();
        // Stored by the entry's own OK, whatever the outer dialog did.
        std::string file = File(c.file);
        std::string index = c.section[0] == 'M' ? "Modem" : "Behave";
        EXPECT_EQ(IniValue(file, index, opened), "Edited here");
    }
}

TEST_F(Dialogs2Test, StoredValuesReadBackAsTheProfileNormalisesThem) {
    Prepare();
    // An action outside the list reads as none and shows the empty item.
    std::ofstream(install.Root() + "/ini/line.ini", std::ios::app)
        << "\r\n[Handshake]\r\nODD=Odd one\r\n\r\n[HandshakeODD]\r\nAction=2\r\n";
    Save();
    Run([](HWND h, TZazData& r) { return ExecuteHandshakeDialog(h, r.line, "ODD"); },
        [](TDialog& d) {
            EXPECT_EQ(ControlValue(d, 122), "");
            return IDCANCEL;
        });
    // No protocol at all: the next read turns on the three Zmodem kinds and EMSI.
    auto common = [](HWND h, TZazData& r) { return ExecuteCommonHandshakeDialog(h, r.line); };
    Run(common, [](TDialog& d) {
        for (int id : {300, 301, 302, 350, 351, 352})
            SetControl(d, id, "0");
        return IDOK;
    });
    Save();
    EXPECT_EQ(IniValue(File("line.ini"), "CommonHandshake", "EnabledProtocols"), "");
    Run(common, [](TDialog& d) {
        for (auto [id, want] :
             {std::pair{300, "1"}, {301, "1"}, {302, "1"}, {350, "0"}, {351, "0"}, {352, "1"}})
            EXPECT_EQ(ControlValue(d, id), want) << id;
        return IDCANCEL;
    });
    // Flag words naming none or several of a radio group: exactly one of each checked.
    struct Flags {
        const char* words;
        std::vector<int> checked;
    };
    const Flags flags[] = {{"", {171, 174}}, {"close2 close3 reopen3 reopen1", {172, 174}}};
    for (const Flags& f : flags) {
        SCOPED_TRACE(f.words);
        std::ofstream(install.Root() + "/ini/extevent.ini", std::ios::binary)
            << "[ExternalEvent]\r\nX=Event\r\n\r\n[ExternalEventX]\r\nLineFlags=" << f.words << "\r\n";
        Save();
        std::vector<int> checked;
        bool outerOpen = false;
        Run([](HWND h, TZazData& r) { return ExecuteExternalEventDialog(h, r.extEvent, "X"); },
            [&](TDialog& d) -> int {
                if (outerOpen) {
                    for (int id = 171; id <= 176; ++id)
                        if (ControlValue(d, id) == "1") checked.push_back(id);
                    return IDCANCEL;
                }
                outerOpen = true;
                static_cast<TButton*>(d.GetControl(TDlgExternalEventOptions::CmMore))->Click();
                outerOpen = false;
                return IDCANCEL;
            });
        EXPECT_EQ(checked, f.checked);
    }
    // The file echo words of a node pass the node dialog, which cannot reach them; the template list
    // offers templates only; a blank remote program name reads back as "AreaFix".
    std::string nodes = File("nodes.ini");
    std::ofstream(install.Root() + "/ini/nodes.ini", std::ios::app)
        << "\r\n[Node2:5020/77]\r\nflags=ticNet okFrom\r\nTicMode=3\r\nnewTic=TICS\r\n";
    Save();
    std::vector<std::string> templates;
    EXPECT_EQ(Run([](HWND h, TZazData& r) { return ExecuteNodeDialog(h, r.node, "2:5020/77"); },
                  [&](TDialog& d) {
                      templates = ComboItems(d, 146);
                      return IDOK;
                  }),
              1);
    EXPECT_EQ(templates, (std::vector<std::string>{"", "TMPL - TMPL"}));
    Save();
    nodes = File("nodes.ini");
    EXPECT_EQ(IniValue(nodes, "Node2:5020/77", "flags"), "okFrom ticNet");
    EXPECT_EQ(IniValue(nodes, "Node2:5020/77", "TicMode"), "3");
    EXPECT_EQ(IniValue(nodes, "Node2:5020/77", "newTic"), "TICS");
    auto forward = [](HWND h, TZazData& r) { return ExecuteFixForwardDialog(h, r.node, "UP"); };
    Run(forward, [](TDialog& d) {
        SetControl(d, 101, "UP");
        SetControl(d, 104, "   ");
        return IDOK;
    });
    Save();
    Run(forward, [](TDialog& d) {
        EXPECT_EQ(ControlValue(d, 104), "AreaFix");
        return IDCANCEL;
    });
    // A line whose modem names no modem record: the modem dialog opens empty with the standard texts.
    bool outerOpen = false;
    TModemResponseOptions shown{};
    Run([](HWND h, TZazData& r) { return ExecuteLineDialog(h, r.line, r.line, r.modem, "Q"); },
        [&](TDialog& d) -> int {
            if (outerOpen) {
                if (d.GetResId() == TDlgModemOptions::Form().ResId) {
                    EXPECT_EQ(ControlValue(d, 101), "");
                    EXPECT_EQ(ControlValue(d, 102), "");
                    static_cast<TButton*>(d.GetControl(TDlgModemOptions::CmResponse))->Click();
                    return IDCANCEL;
                }
                EXPECT_EQ(ControlValue(d, 111), "OK");
                EXPECT_EQ(ControlValue(d, 116), "NO DIAL TONE");
                EXPECT_EQ(ControlValue(d, 121), "");
                return IDCANCEL;
            }
            outerOpen = true;
            static_cast<TButton*>(d.GetControl(TDlgLineOptions::CmModem))->Click();
            outerOpen = false;
            return IDCANCEL;
        });
}

TEST_F(Dialogs2Test, EventTimesShowInTheirLongFormAndStayStored) {
    struct Case {
        const char* what;
        std::function<int(HWND, TZazData&)> run;
        std::function<void(TZazData&, const char*)> store;
        const char* file;
        const char* section;
    };
    const Case cases[] = {
        {"mail event", [](HWND h, TZazData& r) { return ExecuteEventDialog(h, r.line, r.line, "T"); },
         [](TZazData& r, const char* time) {
             TEventOptions e{};
             szcopy(e.Tag, "T", sizeof e.Tag);
             szcopy(e.Time, time, sizeof e.Time);
             r.line.WriteData(e);
         },
         "line.ini", "EventT"},
        {"external event", [](HWND h, TZazData& r) { return ExecuteExternalEventDialog(h, r.extEvent, "T"); },
         [](TZazData& r, const char* time) {
             TExternalEventOptions e{};
             szcopy(e.Tag, "T", sizeof e.Tag);
             szcopy(e.Time, time, sizeof e.Time);
             r.extEvent.WriteData(e);
         },
         "extevent.ini", "ExternalEventT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.store(Reg(), "W12345 L0100 0800 1700");
        Save();
        std::vector<std::string> rows;
        EXPECT_EQ(Run(c.run,
                      [&](TDialog& d) {
                          auto* list = dynamic_cast<TListBox*>(d.GetControl(120));
                          for (int i = 0; list && i < list->GetCount(); ++i) {
                              char buf[200] = "";
                              list->GetString(buf, int(sizeof buf), i);
                              rows.push_back(buf);
                          }
                          return IDOK;
                      }),
                  1);
        EXPECT_EQ(rows, (std::vector<std::string>{"12345 (01:00) 08:00 17:00"}));
        Save();
        EXPECT_EQ(IniValue(File(c.file), c.section, "Time"), "W12345 L0100 0800 1700");
    }
}

namespace {
// Where a control lies in its dialog.
QRect Place(TDialog& d, int id) {
    QWidget* w = d.GetControl(id)->GetWidget();
    return QRect(w->mapTo(d.GetWidget(), QPoint(0, 0)), w->size());
}
} // namespace

// A button that opens a sub-dialog stands on a row of its own below the last field, never beside it,
// and the node dialog's archiver list stands under its check box. The pictures are kept.
TEST_F(Dialogs2Test, SubDialogButtonsHaveTheirOwnRowAndTheArchiverSitsUnderItsCheckBox) {
    Prepare();
    struct TCase {
        const char* png;
        std::function<int(HWND, TZazData&)> run;
        int lastField;
        std::vector<int> buttons;
    };
    const TCase cases[] = {
        {"setup-line.png",
         [](HWND h, TZazData& r) { return ExecuteLineDialog(h, r.line, r.line, r.modem, "B"); },
         106,
         {TDlgLineOptions::CmAnswering}},
        {"setup-modem.png",
         [](HWND h, TZazData& r) { return ExecuteModemDialog(h, r.modem, "USR"); },
         143,
         {TDlgModemOptions::CmResponse}},
        {"setup-node.png",
         [](HWND h, TZazData& r) { return ExecuteNodeDialog(h, r.node, "2:5020/9"); },
         146,
         {TDlgNodeOptions::CmPasswords, TDlgNodeOptions::CmMore}},
    };
    std::string dir = std::string(KAZ_BIN_DIR) + "/../test-output";
    std::filesystem::create_directories(dir);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.png);
        Run(c.run, [&](TDialog& d) {
            kazwin::ProcessEvents(20);
            QRect field = Place(d, c.lastField), ok = Place(d, IDOK);
            for (int id : c.buttons) {
                QRect b = Place(d, id);
                EXPECT_GE(b.top(), field.bottom()) << id; // below the field, not in its row
                EXPECT_LT(b.bottom(), ok.top()) << id;    // and not among OK, Cancel and Help
                EXPECT_EQ(b.center().y(), Place(d, c.buttons.front()).center().y()) << id;
            }
            if (d.GetControl(115)) {
                QRect check = Place(d, 116), archiver = Place(d, 115), files = Place(d, 114);
                EXPECT_GE(archiver.top(), check.bottom());
                EXPECT_GT(check.top(), files.bottom());
                EXPECT_LT(archiver.top() - check.bottom(), check.height());
            }
            EXPECT_TRUE(kazwin::GrabPng(&d, (dir + "/" + c.png).c_str()));
            return IDCANCEL;
        });
        EXPECT_FALSE(QImage(QString::fromStdString(dir + "/" + c.png)).isNull());
    }
}
