// The COM ports: their record, dialog and list.
#include "setup/ports.h"

#include "app/combo.h"
#include "app/frame.h"
#include "platform/commport.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/vmodem.h"
#include "setup/execute.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Turns the device text of a COM port into a record of typed texts, lets a dialog edit it, and
// turns it back into text under [Ports]. ReadPortDevice splits the text, MakePortDevice checks the
// record and joins it again, and DescribePortDevice words it for a list row. The list passes a key
// to ExecutePortDialog, whose dialog runs MakePortDevice on a copy before it closes. After OK the
// text is built once more from the finished record and written under the profile lock, so text
// that the comm layer's own parser refuses is not stored.
const char kSection[] = "Ports";
constexpr int kMostPorts = 999; // COMn as the comm layer maps it: 1 to 3 digits
constexpr size_t kValueSize = 1024;

std::string Trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// strnlen stops at the field's size, so a text that fills its array with no ending zero is still
// read within bounds.
std::string FieldText(const char* field, size_t size) {
    return Trimmed(std::string(field, strnlen(field, size)));
}
#define KAZ_TEXT(port, field) FieldText((port).field, sizeof((port).field))

template <size_t N> void SetField(char (&field)[N], const std::string& text) {
    szcopy(field, text.c_str(), N);
}

// The number of "COMn", "comn" or "n"; 0 when it is none.
int PortNumber(std::string text) {
    text = Trimmed(text);
    // The prefix goes only when something follows it: 'com7' becomes '7', while a bare 'COM' stays
    // and fails the digit test below.
    if (text.size() > 3 && strncasecmp(text.c_str(), "COM", 3) == 0) text = text.substr(3);
    // The limit of three digits keeps atoi far from overflow: 'COM1000' leaves '1000' and gives 0.
    // Leading zeros pass, so '007' is 7, while '0' is left to the range test.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    int n = atoi(text.c_str());
    return n >= 1 && n <= kMostPorts ? n : 0;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // The test is <= so that an empty text gives one empty line and a text ending in a newline
    // gives a last empty one. The step to end + 1 then moves pos beyond the size and stops the
    // loop.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(Trimmed(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    return lines;
}

bool Fail(std::string& error, const char* field, const std::string& why) {
    error = std::string(TLangTrans(field).GetString()) + ": " + why;
    return false;
}

// The virtual modem's part of a port's text, or false with the field named.
bool MakeVModemSpec(const TPortOptions& port, std::string& spec, std::string& error) {
    // Parts are collected first and joined at the end, so spec is untouched when a field is
    // refused. Listen port 45101 with one dial line '1002=host:23' gives
    // 'listen=45101;dial=1002=host:23'.
    std::vector<std::string> items;
    std::string listen = KAZ_TEXT(port, ListenPort), ring = KAZ_TEXT(port, RingDelay);
    int number = 0;
    if (!listen.empty() && !kazplat::ParseTcpPort(listen, number))
        return Fail(error, "Listen port",
                    "give a port number from 1 to 65535, or leave it empty to answer no calls");
    if (!listen.empty()) items.push_back("listen=" + listen);
    kazplat::TVModemConfig cfg;
    std::string why;
    if (!ring.empty() && !kazplat::ParseVModemSpec("ring=" + ring, cfg, &why))
        return Fail(error, "Ring delay",
                    "give the milliseconds between two rings, 1 to 600000 (" + why + ")");
    if (!ring.empty()) items.push_back("ring=" + ring);
    std::vector<std::string> lines = Lines(KAZ_TEXT(port, DialTable));
    // Blank lines are skipped but still counted, so the number in a message matches the line in
    // the edit box.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& entry = lines[i];
        if (entry.empty()) continue;
        std::string where = "line " + std::to_string(i + 1) + ", '" + entry + "': ";
        // A ';' separates the items of the joined spec, so an entry containing one would be read
        // back as two settings.
        if (entry.find(';') != std::string::npos)
            return Fail(error, "Dial table", where + "';' cannot stand in an entry");
        if (entry.find('=') == std::string::npos)
            return Fail(error, "Dial table", where + "write NUMBER=HOST:PORT, e.g. 1002=127.0.0.1:45102");
        if (!kazplat::ParseVModemSpec("dial=" + entry, cfg, &why))
            return Fail(error, "Dial table", where + why);
        items.push_back("dial=" + entry);
    }
    std::string other = KAZ_TEXT(port, Other);
    if (!other.empty()) items.push_back(other);
    for (const std::string& item : items)
        spec += (spec.empty() ? "" : ";") + item;
    return true;
}

} // namespace

// ---- the record and the text it stands for

std::string PortName(const TPortOptions& port) {
    int n = PortNumber(KAZ_TEXT(port, Number));
    return n ? "COM" + std::to_string(n) : std::string();
}

void ReadPortDevice(const char* number, const std::string& device, TPortOptions& port) {
    // Clearing the whole record first leaves the fields of the other kinds empty, rather than
    // holding values of an earlier port.
    port = TPortOptions{};
    int n = PortNumber(number ? number : "");
    SetField(port.Number, n ? std::to_string(n) : std::string(number ? number : ""));
    kazplat::TCommDevice d;
    // The kind is used even when parsing fails, so a faulty TCP text still opens as TCP, with its
    // text in Host.
    bool parsed = kazplat::ParseCommDevice(device, d, nullptr);
    switch (d.kind) {
    case kazplat::TCommDevice::TKind::Tcp:
        port.Kind = PortTcp;
        if (parsed) {
            // An IPv6 host holds colons itself, so it goes back into brackets to stay apart from
            // the port: '::1' is shown as '[::1]'.
            SetField(port.Host, d.host.find(':') != std::string::npos ? "[" + d.host + "]" : d.host);
            SetField(port.TcpPort, std::to_string(d.port));
        } else {
            SetField(port.Host, device.substr(4)); // shown as it stands, to be mended
        }
        return;
    case kazplat::TCommDevice::TKind::VModem: {
        port.Kind = PortVModem;
        std::string dial, other;
        for (const std::string& item : kazplat::VModemSpecItems(device.substr(7))) {
            // The first '=' alone splits the item: 'dial=1002=host:23' gives the key 'dial' and
            // the value '1002=host:23'. With no '=' the whole item is the key and the value is
            // empty.
            size_t eq = item.find('=');
            std::string key = Trimmed(item.substr(0, eq));
            std::string value = eq == std::string::npos ? std::string() : Trimmed(item.substr(eq + 1));
            // A key given twice counts as its last, as the modem reads it.
            if (key == "listen")
                SetField(port.ListenPort, value);
            else if (key == "ring")
                SetField(port.RingDelay, value);
            else if (key == "dial")
                dial += (dial.empty() ? "" : "\r\n") + value;
            else
                other += (other.empty() ? "" : ";") + item;
        }
        // The entries were joined with CR LF for the multi-line edit; on the way back Lines cuts
        // at the LF and trims the CR.
        SetField(port.DialTable, dial);
        SetField(port.Other, other);
        return;
    }
    default:
        // Both remaining kinds, Device and Fd, arrive here as plain text. MakePortDevice takes
        // such a text back only when it starts with '/'.
        port.Kind = PortDevice;
        SetField(port.Device, device);
        return;
    }
}

bool MakePortDevice(const TPortOptions& port, std::string& device, std::string& error) {
    // Cleared at once, and again if the final parse fails, so device is empty after each false
    // return.
    device.clear();
    if (PortName(port).empty()) return Fail(error, "COM number", "give a number from 1 to 999");
    switch (port.Kind) {
    case PortDevice: {
        std::string path = KAZ_TEXT(port, Device);
        if (path.empty() || path[0] != '/')
            return Fail(error, "Device path", "give the full path of the device, e.g. /dev/ttyS0");
        if (path.size() > kazplat::kMaxCommDevice)
            return Fail(error, "Device path",
                        std::to_string(path.size()) + " bytes, more than the " +
                            std::to_string(kazplat::kMaxCommDevice) + " a path may hold");
        device = path;
        break;
    }
    case PortTcp: {
        std::string host = KAZ_TEXT(port, Host), number = KAZ_TEXT(port, TcpPort);
        if (host.empty() || host.find_first_of(" \t") != std::string::npos)
            return Fail(error, "Host", "give the name or address of the far end, e.g. bbs.example.org");
        int n = 0;
        if (!kazplat::ParseTcpPort(number, n))
            return Fail(error, "Port", "give a port number from 1 to 65535");
        // A colon without an opening bracket is taken as a bare IPv6 address: '::1' and port 23
        // become 'tcp:[::1]:23', while '[::1]' is not bracketed twice. The call to front() relies
        // on the empty check above.
        bool bare6 = host.find(':') != std::string::npos && host.front() != '[';
        device = "tcp:" + (bare6 ? "[" + host + "]" : host) + ":" + number;
        break;
    }
    case PortVModem: {
        std::string spec;
        if (!MakeVModemSpec(port, spec, error)) return false;
        device = "vmodem:" + spec;
        break;
    }
    default:
        return Fail(error, "Kind", "choose a serial device, a TCP address or a virtual modem");
    }
    // The comm layer's own reading has the last word (the whole text's length, the modem's other
    // settings).
    kazplat::TCommDevice d;
    std::string why;
    if (!kazplat::ParseCommDevice(device, d, &why)) {
        device.clear();
        return Fail(error, "Port", why);
    }
    return true;
}

std::string DescribePortDevice(const std::string& device) {
    kazplat::TCommDevice d;
    std::string why;
    if (!kazplat::ParseCommDevice(device, d, &why)) return TLangTrans("not usable: ").GetString() + why;
    switch (d.kind) {
    case kazplat::TCommDevice::TKind::Tcp:
        return TLangTrans("TCP to ").GetString() + device.substr(4);
    case kazplat::TCommDevice::TKind::VModem: {
        kazplat::TVModemConfig cfg;
        if (!kazplat::ParseVModemSpec(d.spec, cfg, &why)) return why;
        std::string text = TLangTrans("virtual modem").GetString();
        // The listen port has three states: above 0 is a fixed port, 0 a free one, and a negative
        // value adds no words about listening.
        if (cfg.listenPort > 0)
            text += TLangTrans(", listens on ").GetString() + std::to_string(cfg.listenPort);
        if (cfg.listenPort == 0) text += TLangTrans(", listens on a free port").GetString();
        std::string numbers;
        for (const auto& [number, script] : cfg.numbers)
            numbers += " " + number;
        if (!numbers.empty()) text += TLangTrans(", dials").GetString() + numbers;
        return text;
    }
    case kazplat::TCommDevice::TKind::Fd:
        return device;
    case kazplat::TCommDevice::TKind::Device:
        return d.path;
    }
    return device;
}

// ---- the dialog

const TIntString* TDlgPortOptions::KindTable() {
    static const TIntString table[] = {
        {PortDevice, "Serial device"}, {PortTcp, "TCP address"}, {PortVModem, "Virtual modem"}, {0, nullptr}};
    return table;
}

const TForm& TDlgPortOptions::Form() {
    using R = TPortOptions;
    // Other has no item here. It stays in the record as ReadPortDevice left it, so settings this
    // dialog has no field for survive an edit.
    static const TForm form(
        2173, "Comm Port", sizeof(R),
        {FEdit(IdNumber, "COM &number:", KAZ_FIELD(R, Number)),
         FValueList(IdKind, "&Kind:", KAZ_FIELD(R, Kind), KindTable), FGroup("Serial device"),
         FEdit(IdDevice, "&Device path:", KAZ_FIELD(R, Device)), FEndGroup(), FGroup("TCP address"),
         FEdit(IdHost, "&Host:", KAZ_FIELD(R, Host)), FEdit(IdTcpPort, "&Port:", KAZ_FIELD(R, TcpPort)),
         FEndGroup(), FGroup("Virtual modem"), FEdit(IdListen, "&Listen port:", KAZ_FIELD(R, ListenPort)),
         FNote("Calls ring on this port of 127.0.0.1; empty: none."),
         FEdit(IdRing, "&Ring delay (ms):", KAZ_FIELD(R, RingDelay)),
         Styled(FEdit(IdDial, "Dial &table:", KAZ_FIELD(R, DialTable)), ES_MULTILINE),
         FNote("One NUMBER=HOST:PORT a line, e.g. 1002=127.0.0.1:45102."), FEndGroup()});
    return form;
}

TDlgPortOptions::TDlgPortOptions(TWindow* parent, TPortOptions& options, TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

void TDlgPortOptions::SetupWindow() {
    TSetupDialog::SetupWindow();
    EnableKindFields();
}

LRESULT TDlgPortOptions::EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) {
    LRESULT r = TSetupDialog::EvCommand(id, hWndCtl, notifyCode);
    if (id == IdKind && notifyCode == CBN_SELCHANGE) EnableKindFields();
    return r;
}

// Only the fields of the chosen kind can be typed in; the others keep what they hold.
void TDlgPortOptions::EnableKindFields() {
    int16_t kind = PortDevice;
    if (TControl* box = FieldControl(IdKind)) box->Transfer(&kind, tdGetData);
    const struct {
        int id;
        int16_t kind;
    } fieldsOf[] = {{IdDevice, PortDevice}, {IdHost, PortTcp},    {IdTcpPort, PortTcp},
                    {IdListen, PortVModem}, {IdRing, PortVModem}, {IdDial, PortVModem}};
    // Disabling does not clear a field, so switching the kind and back keeps what was typed.
    // MakePortDevice reads just the fields of the chosen kind.
    for (const auto& f : fieldsOf)
        if (TControl* c = FieldControl(f.id)) c->EnableWindow(f.kind == kind);
}

bool TDlgPortOptions::CanClose() {
    // Checked on a copy: the record changes only when the dialog ends with OK.
    TPortOptions typed = *static_cast<TPortOptions*>(record);
    SetTransferBuffer(&typed);
    TransferData(tdGetData);
    // Must come before any return: typed is a local, and the transfer buffer would otherwise point
    // at memory that is gone.
    SetTransferBuffer(record);
    std::string device, error;
    if (!MakePortDevice(typed, device, error)) {
        MessageBox(error.c_str(), GetCaption(), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    return TSetupDialog::CanClose();
}

int ExecutePortDialog(HWND owner, TPortOptions& options) {
    return TExecuteZazDialog<TDlgPortOptions, TPortOptions>(owner, options).Execute();
}

int ExecutePortDialog(HWND owner, TProfile& ini, const char* tag) {
    TPortOptions port{};
    std::vector<char> value(kValueSize);
    if (tag && *tag) {
        ini.GetString(kSection, tag, value.data(), unsigned(value.size()));
        ReadPortDevice(tag, value.data(), port);
    } else {
        // A new port takes the first number that is not set yet, with that number's default device.
        TStringList keys(1000, 1000);
        ini.GetTagList(kSection, keys);
        // One slot more than the highest number lets COM1 to COM999 index directly. Keys that are
        // no port name give 0 and mark slot 0, which the search below does not look at.
        std::vector<bool> taken(kMostPorts + 1);
        for (unsigned i = 0; const char* key = keys.GetString(i); ++i)
            taken[size_t(PortNumber(key))] = true;
        // With COM1, COM2 and COM4 set, this stops at 3. If all the numbers are taken it ends at
        // 999 and offers that one.
        int n = 1;
        while (n < kMostPorts && taken[size_t(n)])
            ++n;
        std::string name = "COM" + std::to_string(n);
        ReadPortDevice(name.c_str(), kazplat::ResolveCommName(name.c_str()), port);
    }
    if (!ExecutePortDialog(owner, port)) return 0;
    std::string device, error;
    if (!MakePortDevice(port, device, error)) return 0;
    // Held to the end of the function, so the write and the flush happen under one lock.
    TLockProfile lock(ini);
    if (!ini.WriteString(kSection, PortName(port).c_str(), device.c_str())) {
        std::string text = std::string(TLangTrans("The port could not be written to ").GetString()) +
                           ini.GetFullPath() + TLangTrans(": it is set as it was").GetString();
        ::MessageBox(owner, text.c_str(), "Comm Port", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    ini.Flush();
    return 1;
}

// ---- the list

TWindowsIniProfile::TWindowsIniProfile()
    : directory(kazplat::WindowsDirectory().c_str()), ini(directory, "kazorin.ini") {}

const TSetupListKind& TSetupPorts::Kind() {
    static const TSetupListKind kind{"Ports", 1304, kSection, nullptr, TSmartListBoxOwner::SortByKey, true};
    return kind;
}

// TWindowsIniProfile is a base, listed first in the class, so that its ini is constructed before
// TSetupProfileList receives the reference to it.
TSetupPorts::TSetupPorts(TZazFrameWindow& frame)
    : TWindowsIniProfile(), TSetupProfileList(frame, TWindowsIniProfile::ini, Kind()) {}

void TSetupPorts::GetEntryString(const char* tag, TStringCat& text) {
    std::vector<char> value(kValueSize);
    profile.GetString(kSection, tag, value.data(), unsigned(value.size()));
    text.Cat(tag);
    text.Cat("\t");
    text.Cat(DescribePortDevice(value.data()).c_str());
}

int TSetupPorts::EditProfileEntry(const char* tag) {
    return ExecutePortDialog(FrameHandle(), profile, tag);
}

std::string TSetupPorts::GetEmptyText() {
    return TLangTrans("No port set up: COMn is the serial device /dev/ttyS<n-1>. Press Insert, or choose Add "
                      "from the right-click menu")
        .GetString();
}
