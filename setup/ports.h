// The COM ports of the installation: [Ports] of kazorin.ini, where each COMn= names the device text
// the comm layer opens for it (a serial device, a TCP address or a virtual modem, platform/commport.h).
// One list window of Setup | Connection shows them and one dialog edits a port; what the dialog
// writes is checked by the comm layer's own reading of the text.
#pragma once
#include "setup/form.h"
#include "setup/lists.h"
#include "util/ini.h"

#include <cstdint>
#include <string>

class TZazFrameWindow;

enum TPortKind : int16_t { PortDevice = 0, PortTcp = 1, PortVModem = 2 };

// One port as its dialog edits it. The fields are texts so that what was typed can be checked and
// named; they are wider than a port's 255 bytes so that a value too long is refused, not cut.
struct TPortOptions {
    char Number[8];       // n of COMn
    int16_t Kind;         // TPortKind
    char Device[300];     // the device path
    char Host[300];       // TCP
    char TcpPort[8];      // TCP
    char ListenPort[8];   // virtual modem: incoming calls ring here (empty: none)
    char RingDelay[10];   // virtual modem: milliseconds between rings (empty: the modem's default)
    char DialTable[1024]; // virtual modem: one NUMBER=HOST:PORT a line
    char Other[256];      // virtual modem: its further settings, kept as they were
};

// The record of a port from its device text.
void ReadPortDevice(const char* number, const std::string& device, TPortOptions& port);
// The device text the record stands for, or false with the first bad field named in error.
[[nodiscard]] bool MakePortDevice(const TPortOptions& port, std::string& device, std::string& error);
// "COMn" of a record, empty when its number is none.
std::string PortName(const TPortOptions& port);
// What a device text is, in a few words: "/dev/ttyS0", "TCP to host:23", "virtual modem, listens on
// 45101, dials 1002".
std::string DescribePortDevice(const std::string& device);

class TDlgPortOptions : public TSetupDialog {
public:
    enum {
        IdNumber = 101,
        IdKind = 102,
        IdDevice = 111,
        IdHost = 121,
        IdTcpPort = 122,
        IdListen = 131,
        IdRing = 132,
        IdDial = 133
    };
    TDlgPortOptions(TWindow* parent, TPortOptions& options, TModule* module = nullptr);
    static const TForm& Form();
    static const TIntString* KindTable();

    void SetupWindow() override;
    LRESULT EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) override;
    // OK only with values that make a port: else a message names the field, and the dialog stays.
    bool CanClose() override;

private:
    void EnableKindFields();
};

int ExecutePortDialog(HWND owner, TPortOptions& options);
// The port "COMn" of the profile (an empty tag: a new one, offered the first free number); on OK it
// is written under the number the record then holds.
int ExecutePortDialog(HWND owner, TProfile& ini, const char* tag);

// kazorin.ini of the Windows directory as a profile.
struct TWindowsIniProfile {
    TWindowsIniProfile();
    TProfileFullPath directory;
    TProfile ini;
};

// The list of Setup | Connection | Ports: a row "COMn<tab>what it is" for each key of [Ports].
class TSetupPorts : private TWindowsIniProfile, public TSetupProfileList {
public:
    explicit TSetupPorts(TZazFrameWindow& frame);
    static const TSetupListKind& Kind();
    void GetEntryString(const char* tag, TStringCat& text) override;
    int EditProfileEntry(const char* tag) override;
    std::string GetEmptyText() override;
};
