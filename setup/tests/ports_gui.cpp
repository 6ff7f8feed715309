// The port dialog offscreen: what is typed is written to [Ports] of kazorin.ini in the comm layer's
// syntax, a bad value is refused with a message naming its field and nothing is written, an edited
// port keeps the modem settings the dialog does not show, and only the chosen kind's fields take input.
#include "platform/commport.h"
#include "platform/profile.h"
#include "platform/vmodem.h"
#include "setup/ports.h"
#include "setup/tests/support/rows.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kaztest;

namespace {

// Drives the port dialog through a responder that plays the user: it sets controls and answers OK
// or Cancel, and the tests then compare the dialog's result, the message boxes and the text of
// kazorin.ini. The fixture answers message boxes itself and keeps their texts. One test runs a
// table of accepted and refused inputs, another reopens ports already in the file to see what is
// shown, enabled and kept, and the last checks descriptions without opening a dialog. Rows of the
// table share one install, so ports written by earlier rows remain for later ones.
TPrivateRunDirectory privateRunDirectory;

struct PortsTest : TSetupDialogTest {
    // The list of files is empty because these tests compare kazorin.ini themselves and never call
    // AllFiles.
    PortsTest() : TSetupDialogTest("SetupPorts", {}) {}
    void SetUp() override {
        TSetupDialogTest::SetUp();
        kazplat::SetMessageBoxResponder([this](const kazplat::TMessageBoxRequest& r) {
            // Each refusal leaves its text here, so a test can check both how many boxes came up
            // and what they said.
            boxes.push_back(r.text);
            return IDOK;
        });
    }
    void TearDown() override {
        // The responder captures this fixture, so it must be gone before the fixture is destroyed.
        kazplat::SetMessageBoxResponder(nullptr);
        TSetupDialogTest::TearDown();
    }
    // Reads the file anew on each call, so a comparison before and after an edit sees what is
    // really on disk.
    std::string KazorinIni() { return ReadFile(kazplat::WindowsDirectory() + "/kazorin.ini"); }
    // IniValue matches the key by exact case at the start of a line: a port written as com4 would
    // give "<no key>" for COM4.
    std::string Port(const char* name) { return IniValue(KazorinIni(), "Ports", name); }
    // The dialog of a port (empty: Add) answered with OK after the fields are set.
    int Edit(const char* tag, const std::vector<std::pair<int, std::string>>& fields) {
        // Controls are set in the order of the list, so a row names the kind before the fields
        // that belong to it. A failed ASSERT inside SetControl leaves only SetControl; the
        // remaining fields are still set and OK is still answered.
        return Run([&](HWND h, TZazData&) { return ExecutePortDialog(h, windows.ini, tag); },
                   [&](TDialog& d) {
                       for (const auto& [id, value] : fields)
                           SetControl(d, id, value);
                       return IDOK;
                   });
    }

    TWindowsIniProfile windows;
    std::vector<std::string> boxes;
};

using D = TDlgPortOptions;

TEST_F(PortsTest, WhatIsTypedIsWrittenAsTheCommLayerReadsItOrRefusedNamingTheField) {
    // 5 characters of "/dev/" and 251 of filler make 256, one more than a path may hold.
    const std::string longPath = "/dev/" + std::string(251, 'x');
    std::string longTable;
    for (int n = 1000; n < 1012; ++n)
        longTable += std::to_string(n) + "=127.0.0.1:45102\r\n";
    // In a refused row the key only labels the trace. Those rows use number 9 or an invalid
    // number, which no accepted row writes.
    struct {
        std::vector<std::pair<int, std::string>> fields;
        const char* key;
        const char* written;      // null: refused
        std::string message = ""; // how the refusal begins
    } cases[] = {
        {{{D::IdNumber, "4"}, {D::IdKind, "Serial device"}, {D::IdDevice, "/dev/ttyUSB0"}},
         "COM4",
         "/dev/ttyUSB0"},
        {{{D::IdNumber, "com12"}, {D::IdKind, "Serial device"}, {D::IdDevice, "/dev/pts/7"}},
         "COM12",
         "/dev/pts/7"},
        {{{D::IdNumber, "5"},
          {D::IdKind, "TCP address"},
          {D::IdHost, "bbs.example.org"},
          {D::IdTcpPort, "23"}},
         "COM5",
         "tcp:bbs.example.org:23"},
        {{{D::IdNumber, "6"}, {D::IdKind, "TCP address"}, {D::IdHost, "::1"}, {D::IdTcpPort, "65535"}},
         "COM6",
         "tcp:[::1]:65535"},
        {{{D::IdNumber, "7"},
          {D::IdKind, "Virtual modem"},
          {D::IdListen, "45101"},
          {D::IdRing, "500"},
          {D::IdDial, "1002=127.0.0.1:45102\r\n\r\n1003 = BUSY"}},
         "COM7",
         "vmodem:listen=45101;ring=500;dial=1002=127.0.0.1:45102;dial=1003 = BUSY"},
        // A modem that only dials.
        {{{D::IdNumber, "8"}, {D::IdKind, "Virtual modem"}, {D::IdDial, "1=localhost:9"}},
         "COM8",
         "vmodem:dial=1=localhost:9"},

        {{{D::IdNumber, "0"}}, "COM0", nullptr, "COM number: "},
        {{{D::IdNumber, "1000"}}, "COM1000", nullptr, "COM number: "},
        {{{D::IdNumber, "COMx"}}, "COMx", nullptr, "COM number: "},
        {{{D::IdNumber, "9"}, {D::IdKind, "Serial device"}, {D::IdDevice, "ttyS0"}},
         "COM9",
         nullptr,
         "Device path: give the full path"},
        {{{D::IdNumber, "9"}, {D::IdKind, "Serial device"}, {D::IdDevice, longPath}},
         "COM9",
         nullptr,
         "Device path: 256 bytes, more than the 255 a path may hold"},
        {{{D::IdNumber, "9"}, {D::IdKind, "TCP address"}, {D::IdHost, ""}, {D::IdTcpPort, "23"}},
         "COM9",
         nullptr,
         "Host: "},
        {{{D::IdNumber, "9"}, {D::IdKind, "TCP address"}, {D::IdHost, "far"}, {D::IdTcpPort, "0"}},
         "COM9",
         nullptr,
         "Port: give a port number from 1 to 65535"},
        {{{D::IdNumber, "9"}, {D::IdKind, "TCP address"}, {D::IdHost, "far"}, {D::IdTcpPort, "65536"}},
         "COM9",
         nullptr,
         "Port: give a port number from 1 to 65535"},
        {{{D::IdNumber, "9"}, {D::IdKind, "TCP address"}, {D::IdHost, "far"}, {D::IdTcpPort, "23x"}},
         "COM9",
         nullptr,
         "Port: give a port number from 1 to 65535"},
        {{{D::IdNumber, "9"}, {D::IdKind, "Virtual modem"}, {D::IdListen, "70000"}},
         "COM9",
         nullptr,
         "Listen port: "},
        {{{D::IdNumber, "9"}, {D::IdKind, "Virtual modem"}, {D::IdListen, "0"}},
         "COM9",
         nullptr,
         "Listen port: "},
        {{{D::IdNumber, "9"}, {D::IdKind, "Virtual modem"}, {D::IdRing, "soon"}},
         "COM9",
         nullptr,
         "Ring delay: "},
        {{{D::IdNumber, "9"}, {D::IdKind, "Virtual modem"}, {D::IdDial, "1002"}},
         "COM9",
         nullptr,
         "Dial table: line 1, '1002': write NUMBER=HOST:PORT"},
        {{{D::IdNumber, "9"},
          {D::IdKind, "Virtual modem"},
          {D::IdDial, "1002=127.0.0.1:45102\r\n1003=10.0.0.1:23"}},
         "COM9",
         nullptr,
         "Dial table: line 2, '1003=10.0.0.1:23': dial 1003: '10.0.0.1:23' is neither a loopback HOST:PORT"},
        {{{D::IdNumber, "9"}, {D::IdKind, "Virtual modem"}, {D::IdDial, "1003=127.0.0.1:0"}},
         "COM9",
         nullptr,
         "Dial table: line 1, "},
        {{{D::IdNumber, "9"}, {D::IdKind, "Virtual modem"}, {D::IdDial, "1003=127.0.0.1:1;ring=5"}},
         "COM9",
         nullptr,
         "Dial table: line 1, '1003=127.0.0.1:1;ring=5': ';' cannot stand in an entry"},
        {{{D::IdNumber, "9"}, {D::IdKind, "Virtual modem"}, {D::IdDial, "=127.0.0.1:1"}},
         "COM9",
         nullptr,
         "Dial table: line 1, "},
        // Each entry is good, the whole is more than a port holds: refused, never cut.
        {{{D::IdNumber, "9"}, {D::IdKind, "Virtual modem"}, {D::IdDial, longTable}},
         "COM9",
         nullptr,
         "Port: " + std::to_string(7 + 12 * 25 + 11) + " bytes, more than the 255 a port's device may hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + std::string(" ") + (c.written ? c.written : c.message.c_str()));
        // Without this, boxes from an earlier row would count against the current one.
        boxes.clear();
        // Taken for each row, since accepted rows before it have already changed the file.
        std::string before = KazorinIni();
        int ok = Edit("", c.fields);
        if (c.written) {
            EXPECT_EQ(ok, 1);
            // The streamed part is evaluated only when the check fails, so front() is not called
            // on an empty vector.
            EXPECT_TRUE(boxes.empty()) << boxes.front();
            EXPECT_EQ(Port(c.key), c.written);
            // What was written is what the comm layer opens.
            EXPECT_EQ(kazplat::ResolveCommName(c.key), c.written);
            // Comparing text shows only that the dialog wrote what the table says; parsing it also
            // shows that the comm layer accepts the syntax.
            kazplat::TCommDevice device;
            std::string why;
            EXPECT_TRUE(kazplat::ParseCommDevice(c.written, device, &why)) << why;
        } else {
            EXPECT_EQ(ok, 0);
            // Guards boxes[0] below. A failure here ends the whole test, not just this row.
            ASSERT_EQ(boxes.size(), 1u);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test and a row need give only the beginning of the message.
            EXPECT_EQ(boxes[0].rfind(c.message, 0), 0u) << boxes[0];
            // Compares the whole file, so a stray change to another key or section fails as well.
            EXPECT_EQ(KazorinIni(), before);
        }
    }
}

TEST_F(PortsTest, AnEditedPortKeepsWhatTheDialogDoesNotShowAndCancelKeepsAll) {
    // The first port is spelled in lower case, has a space after a semicolon and puts speed ahead
    // of listen, so the checks below can tell a rewritten value from an untouched one.
    install.WriteIni("[SetupPorts]\r\nVersion=1\r\nRoot=" + install.Root() +
                     "\r\n\r\n[Ports]\r\ncom2=vmodem:speed=28800; listen=45101;throttle=1;dial=7=RINGING*2,"
                     "127.0.0.1:9;dial=8=BUSY\r\nCOM3=tcp:far.example.org:2323\r\n");
    const std::string start = KazorinIni();
    // Both lists are refilled by each look and hold only what the latest dialog showed.
    std::vector<std::pair<int, std::string>> shown;
    std::vector<std::pair<int, bool>> enabled;
    // Opens a port and records it at two moments: the values before anything in set is applied,
    // the enabled states after. The responder is handed over as a function object, so it takes
    // answer and set by copy and does not depend on the parameters of this call.
    auto look = [&](const char* tag, int answer, std::vector<std::pair<int, std::string>> set = {}) {
        return Run([&](HWND h, TZazData&) { return ExecutePortDialog(h, windows.ini, tag); },
                   [&, answer, set](TDialog& d) {
                       shown.clear();
                       enabled.clear();
                       for (int id : {D::IdNumber, D::IdKind, D::IdListen, D::IdRing, D::IdDial, D::IdHost,
                                      D::IdTcpPort})
                           shown.push_back({id, ControlValue(d, id)});
                       for (const auto& [id, value] : set)
                           SetControl(d, id, value);
                       // One field stands for each kind, with a second for the virtual modem, so a
                       // changed kind shows up as a different pattern of true and false.
                       for (int id : {D::IdDevice, D::IdHost, D::IdListen, D::IdDial})
                           enabled.push_back({id, d.GetControl(id)->IsWindowEnabled()});
                       return answer;
                   });
    };
    // The ring delay is changed before Cancel; with no change made, an unchanged file would prove
    // little.
    EXPECT_EQ(look("com2", IDCANCEL, {{D::IdRing, "300"}}), 0);
    EXPECT_EQ(KazorinIni(), start);
    // The ring delay is empty because the stored value has none, and the 300 typed above came
    // after the values were recorded. The two dial keys appear as one line each.
    EXPECT_EQ(shown,
              (std::vector<std::pair<int, std::string>>{{D::IdNumber, "2"},
                                                        {D::IdKind, "Virtual modem"},
                                                        {D::IdListen, "45101"},
                                                        {D::IdRing, ""},
                                                        {D::IdDial, "7=RINGING*2,127.0.0.1:9\r\n8=BUSY"},
                                                        {D::IdHost, ""},
                                                        {D::IdTcpPort, ""}}));
    // Only the virtual modem's fields take input; choosing another kind changes which.
    EXPECT_EQ(enabled,
              (std::vector<std::pair<int, bool>>{
                  {D::IdDevice, false}, {D::IdHost, false}, {D::IdListen, true}, {D::IdDial, true}}));
    EXPECT_EQ(look("COM3", IDCANCEL), 0);
    // The stored device starts with tcp:, so of the four fields only the host is enabled.
    EXPECT_EQ(enabled,
              (std::vector<std::pair<int, bool>>{
                  {D::IdDevice, false}, {D::IdHost, true}, {D::IdListen, false}, {D::IdDial, false}}));
    EXPECT_EQ(look("COM3", IDCANCEL, {{D::IdKind, "Serial device"}}), 0);
    // The stored port is still TCP; the states follow the kind chosen in the open dialog, before
    // any OK.
    EXPECT_EQ(enabled,
              (std::vector<std::pair<int, bool>>{
                  {D::IdDevice, true}, {D::IdHost, false}, {D::IdListen, false}, {D::IdDial, false}}));

    // OK writes the ring delay and keeps the speed and throttle the dialog does not show.
    EXPECT_EQ(look("com2", IDOK, {{D::IdRing, "300"}}), 1);
    EXPECT_EQ(KazorinIni().find("com2="), std::string::npos); // the one key, in the name's own spelling
    // The fields the dialog shows come first, with ring=300 now among them, and the kept keys
    // follow: speed has moved from the front to after the dials, and the space after the semicolon
    // is gone.
    EXPECT_EQ(Port("COM2"), "vmodem:listen=45101;ring=300;dial=7=RINGING*2,127.0.0.1:9;dial=8=BUSY;"
                            "speed=28800;throttle=1");
    kazplat::TVModemConfig before, after;
    std::string why;
    // The original text is parsed too, so the checks below compare meaning and do not depend on
    // the order of keys. ASSERT is used because both results must be filled in first.
    ASSERT_TRUE(kazplat::ParseVModemSpec(
        "speed=28800; listen=45101;throttle=1;dial=7=RINGING*2,127.0.0.1:9;dial=8=BUSY", before, &why));
    // Seven characters are the length of "vmodem:", which this parser is not given.
    ASSERT_TRUE(kazplat::ParseVModemSpec(Port("COM2").substr(7), after, &why)) << why;
    EXPECT_EQ(after.speed, before.speed);
    EXPECT_EQ(after.throttle, before.throttle);
    EXPECT_EQ(after.numbers, before.numbers);
    EXPECT_EQ(after.ringIntervalMs, 300u);

    // Add offers the first number not set yet, with the device that number stands for now.
    EXPECT_EQ(look("", IDCANCEL), 0);
    // COM2 and COM3 are in the file, so 1 is the first free number. Index 0 and 1 rely on look
    // recording the number and then the kind.
    EXPECT_EQ(shown[0], (std::pair<int, std::string>{D::IdNumber, "1"}));
    EXPECT_EQ(shown[1], (std::pair<int, std::string>{D::IdKind, "Serial device"}));
}

TEST_F(PortsTest, EachKindOfPortIsDescribedAsTheListsShowIt) {
    // The dial row lists 1002 before 1001 and expects them in ascending order, with the BUSY
    // number included. Listening on 0 is worded as a free port, and a device that cannot be parsed
    // gives "not usable: " and the reason.
    const struct {
        const char* device;
        const char* shown;
    } cases[] = {
        {"/dev/ttyS0", "/dev/ttyS0"},
        {"tcp:bbs.example.org:23", "TCP to bbs.example.org:23"},
        {"vmodem:listen=45101;ring=500", "virtual modem, listens on 45101"},
        {"vmodem:listen=0", "virtual modem, listens on a free port"},
        {"vmodem:dial=1002=127.0.0.1:45102;dial=1001=BUSY", "virtual modem, dials 1001 1002"},
        {"vmodem:listen=45101;what=1", "not usable: unknown key 'what'"},
        {"tcp:nowhere", "not usable: no HOST:PORT after tcp:"},
        {"", "not usable: no device"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribePortDevice(c.device), c.shown) << c.device;
}

} // namespace
