// The line program: one process per line. Its frame carries the line's commands, its DDE server
// answers "[Show]", and the session door on the line's port does the work: the conversation with the
// server (started first when it does not run), the modem, calls and mail sessions. The frame only
// drives the door's timers, shows its state in the title and the information window and arranges
// the three windows.
#pragma once
#include "app/application.h"
#include "app/frame.h"
#include "app/infowin.h"
#include "app/startup.h"
#include "app/xferprogress.h"
#include "comm/modemwin.h"
#include "session/connector.h"
#include "session/door.h"
#include "session/door2.h"
#include "session/owner.h"
#include "util/cmdline.h"

#include <memory>
#include <string>

class TTolvernFrame;

class TTolvernApplication : public TZazApplication {
public:
    TTolvernApplication(int argc, char** argv);
    TKazorinCmdOptions& GetCmdOptions() override { return options; }
    TZazFrameWindow* CreateFrameWindow() override;
    TTolvernCmdOptions& GetTolvernOptions() { return options; }

private:
    void RegisterLineResources();
    TTolvernCmdOptions options;
};

class TTolvernDdeServer : public TZazDdeServer {
public:
    explicit TTolvernDdeServer(TTolvernFrame& frame);
    // The Modem menu's toggles as executes ("AutoAnswer", "QuickDial", "HoldAllMail"): without an
    // argument each toggles as its menu item does; "(1)" turns it on and "(0)" off.
    int DispatchExecute(const HCONV__* conv, char* command, char* argument) override;

private:
    TTolvernFrame& owner;
};

// The places of the three windows of the pretty tile in a client area of w by h pixels.
struct TPrettyTile {
    TRect log, info, modem;
    int margin;
};
TPrettyTile PrettyTileRects(int w, int h, int captionHeight);

// The door's line record from the line's options in line.ini (and its behaviour's auto answer and
// dial pause), with the command line's handle and session switch.
kazdoor::TDoorLine DoorLineFromOptions(const TLineOptions& line, const TBehaveOptions& behave,
                                       const TTolvernCmdOptions& options);

class TTolvernFrame : public TZazFrameWindow, public kazdoor::TTolvernOwner {
public:
    enum : unsigned { CmPrettyTile = 91, SysCmLineOpenClose = 10, TimerDoor = 1, TimerDoorMs = 100 };

    explicit TTolvernFrame(TTolvernApplication& app);
    ~TTolvernFrame() override;

    void NoteStartup() override;
    void OpenDefaultWindows() override;
    void NoteStateChange() override { ShowTitle(); }
    void InsertToolButtons(TControlBar& bar) override;
    void NoteSetupFrame() override;
    void NoteCleanupFrame() override;
    int CanCloseFrame() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void EvTimer(UINT id) override;

    void CmPrettyTileWindows();
    void ShowTitle();
    // The state and behaviour lines of the information window.
    void ShowCurrentState();

    kazdoor::TTolvernDoor* GetDoor() const { return door.get(); }
    kazdoor::TConnectorPort* GetPort() const { return port.get(); }
    TModemResponseWindow* GetModemResponseWindow() const {
        return door2 ? &door2->GetModemResponseWindow() : nullptr;
    }
    const std::string& GetShownTitle() const { return shownTitle; }
    const TLineOptions& GetLineOptions() const { return lineOptions; }
    // One of the door's information lines (TTolvernDoor::TInfoLine).
    TInfoLogLine& GetInfoLine(int which) const { return *infoLines[which]; }

private:
    // Reads the line's options and makes the port and the door on them.
    void MakeDoor();
    void WriteLineKey(const char* key, int value);
    bool Ask(const char* text, const char* caption);
    // What the door may have changed since the last look; the title and state lines follow it.
    struct TShown {
        bool open = false;
        int state = -1;
        std::string behaviour;
        bool operator==(const TShown&) const = default;
    };

    TTolvernApplication& app;
    TTolvernCmdOptions& options;
    std::unique_ptr<TTolvernDdeServer> ddeServer;
    TLineOptions lineOptions{};
    std::unique_ptr<kazdoor::TConnectorPort> port;
    // The transfer progress lines of the information window; they outlive the door that reports.
    std::unique_ptr<TLogSendFiles> sendFiles;
    std::unique_ptr<TLogReceiveFiles> receiveFiles;
    std::unique_ptr<kazdoor::TTolvernDoor> door;
    std::unique_ptr<kazdoor::TTolvernDoor2> door2;
    // The door's information lines, in the order of TTolvernDoor::TInfoLine.
    std::unique_ptr<TInfoLogLine> infoLines[kazdoor::TTolvernDoor::InfoLines];
    TShown shown;
    std::string shownTitle;
    bool cleanedUp = false;
};
