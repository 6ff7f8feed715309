// The mail server program: its application object and its frame window, which owns the engine, the
// outbound queue the engine drives, the lines window and the 19 setup lists, runs the start-up
// sequence from its first timer tick and closes only through the engine's shutdown.
#pragma once
#include "app/application.h"
#include "app/frame.h"
#include "engine/outbound.h"
#include "util/cmdline.h"
#include "util/timer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCompressProfile;
class TDoorProfile;
class TEngineLineOpener;
class TFileEchoProfile;
class TFilesProfile;
class TJamProfile;
class TKazorinEngine;
class TKazorinHelp;
class TLanguageMenu;
class TLineProfile;
class TModemProfile;
class TOutbound;
class TOutboundEngineQueue;
class TRouteProfile;
class TSetupLines;
class TSetupProfileList;
class TUserProfile;
class TVeskEngineSite;
class TVeskLanguageHost;
class TVovirProfile;
class TZazAppData;

// The server's own command ids (the framework's are in app/frame.h).
enum : unsigned {
    CmVeskPoll = 81,
    CmVeskSendFiles = 82,
    CmVeskRequestFiles = 83,
    CmVeskRescanQueue = 84,
    CmVeskRestartMailEvents = 85,
    CmVeskRestartExternalEvents = 105,
    CmVeskBrowseNodelist = 112,
    CmVeskUpdateNodelist = 113,
    CmVeskCheckNodelist = 114,
    CmVeskRefreshIni = 163,
    CmVeskStartTosser = 171,
    CmVeskLines = 1301,
    CmVeskMailEvents = 2034,
    CmVeskExternalEvents = 2107,
    CmVeskOutboundQueue = 2501,
    CmVeskImportAreasBbs = 741,
    CmVeskImportEchomailNa = 742,
    CmVeskImportFastEcho = 743,
    CmVeskExportAreasBbs = 751,
    CmVeskExportVovirUsers = 752,
};

// How the queue's commands ask for an address: the nodelist browse dialog.
class TVeskChooser : public TQueueAddressChooser {
public:
    explicit TVeskChooser(TZazFrameWindow& frame) : frame(frame) {}
    int ChooseAddress(const char* caption, TAddress& address) override;

private:
    TZazFrameWindow& frame;
};

class TVeskApplication : public TZazApplication {
public:
    TVeskApplication(int argc, char** argv);
    ~TVeskApplication() override;
    TKazorinCmdOptions& GetCmdOptions() override { return options; }
    TZazFrameWindow* CreateFrameWindow() override;

    TVeskCmdOptions options;
};

class TVeskFrame : public TZazFrameWindow, public TTimerCallback {
public:
    static constexpr unsigned MenuId = 1;
    static constexpr unsigned AccelId = 1;
    static constexpr unsigned IconId = 15;
    static constexpr unsigned SetupListCount = 20;

    explicit TVeskFrame(TVeskApplication& app);
    ~TVeskFrame() override;

    // The framework's hooks.
    void NoteStartup() override;
    void OpenDefaultWindows() override;
    void NoteStateChange() override;
    void InsertToolButtons(TControlBar& bar) override;
    void NoteSetupFrame() override;
    void NoteCleanupFrame() override;
    int CanCloseFrame() override;
    int ShowContextHelp(unsigned long topic) override;
    LRESULT EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) override;
    void EvCommandEnable(TCommandEnabler& ce) override;

    // The tick: the start-up sequence once, then a pending nodelist update once.
    void TimerNotifyNow() override;
    void TimerNotifyTimeout(TTimerClient*) override {}
    void RunStartup();

    // Commands from outside (DDE executes on the topic "Vesk" that are no line's): 1 when taken.
    int DispatchServerCommand(const char* name, const char* argument);
    // The command as its menu item would run it: 0 when it is greyed or unknown.
    int RunMenuCommand(unsigned id);
    int IsCommandEnabled(unsigned id);
    void CmImportExport(unsigned id);

    TKazorinEngine* GetEngine() const { return engine; }
    TOutbound* GetQueue() const { return outbound.get(); }
    TSetupLines* GetLinesWindow() const { return linesWindow.get(); }
    TSetupProfileList* FindSetupList(unsigned id) const;
    const std::vector<std::unique_ptr<TSetupProfileList>>& GetSetupLists() const { return setupLists; }
    int IsStartupFlagSet() const { return startupFlag; }
    int IsNodelistUpdateFlagSet() const { return nodelistUpdateFlag; }
    TVeskApplication& GetVeskApplication() const { return veskApp; }

private:
    void AddCommands();
    void Guarded(void (TVeskFrame::*work)());
    void OpenSetupList(unsigned id);
    void CmRescanOutboundQueue();
    void CmCheckNodelistFiles();
    void CmBrowseNodelist();
    int IsDialogCommand(unsigned id) const;

    TVeskApplication& veskApp;
    TTimerClient timer;
    int16_t startupFlag = 0;
    int16_t nodelistUpdateFlag = 0;
    TLineProfile& lineProfile;
    TModemProfile& modemProfile;
    TUserProfile& userProfile;
    TDoorProfile& doorProfile;
    TCompressProfile& compressProfile;
    TFilesProfile& filesProfile;
    TFileEchoProfile& fileEchoProfile;
    TVovirProfile& vovirProfile;
    TJamProfile& jamProfile;
    TNodeProfile& nodeProfileRef;
    TRouteProfile& routeProfile;
    std::unique_ptr<TZazAppData> appData;
    std::unique_ptr<TVeskEngineSite> site;
    std::unique_ptr<TOutbound> outbound;
    std::unique_ptr<TOutboundEngineQueue> engineQueue;
    std::unique_ptr<TVeskChooser> chooser;
    std::unique_ptr<TEngineLineOpener> lineOpener;
    std::unique_ptr<TSetupLines> linesWindow;
    std::unique_ptr<TVeskLanguageHost> languageHost;
    std::unique_ptr<TLanguageMenu> languages;
    std::unique_ptr<TKazorinHelp> help;
    TKazorinEngine* engine = nullptr;
    std::vector<std::unique_ptr<TSetupProfileList>> setupLists;
};

// Registers the program's menu, accelerators, hints and pictures with the module.
void RegisterVeskResources(TModule& module);
// The server's commands reachable by name over DDE, with the command id each runs.
struct TVeskDdeCommand {
    const char* name;
    unsigned id;
};
const std::vector<TVeskDdeCommand>& VeskDdeCommands();
