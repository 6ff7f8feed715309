// The server's application object and frame: what the frame builds (the engine with its queue,
// events and lines window, the 19 setup lists), the start-up sequence run from the first timer
// tick, the tool bar, and the close that always goes through the engine's shutdown.
//
// The close: the frame never lets a close request close the window. With an engine the engine
// shuts the system down (lines and tosser told "Exit" and awaited) and posts the quit message;
// the program then ends through the message loop, and the clean-up stops the engine (which saves
// qstate.x) and deletes it. Only the end of the desktop session closes the window at once.
#include "programs/vesk/frame.h"

#include "app/abort.h"
#include "app/about.h"
#include "app/langmenu.h"
#include "app/layout.h"
#include "app/toolbar.h"
#include "engine/enginequeue.h"
#include "engine/extevent.h"
#include "engine/framesite.h"
#include "engine/lineswin.h"
#include "engine/mailevent.h"
#include "engine/outbound.h"
#include "engine/valve.h"
#include "nodelist/find.h"
#include "nodelist/framejobs.h"
#include "platform/rundir.h"
#include "platform/win/gadget.h"
#include "prof/nodelist.h"
#include "prof/registry.h"
#include "programs/vesk/veskjobs.h"
#include "setup/handshake.h"
#include "setup/line.h"
#include "setup/lists.h"
#include "setup/ports.h"
#include "util/dde.h"
#include "util/langtrans.h"
#include "util/tasklock.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// ---- the engine's site and the queue's address chooser

// The engine's site in the server: the frame's, with the nodelist update run on the frame.
class TVeskEngineSite : public TFrameEngineSite {
public:
    TVeskEngineSite(TZazFrameWindow& frame, TZazAppData& appData)
        : TFrameEngineSite(frame, appData), frame(frame) {}
    void UpdateNodelistFiles() override { ::UpdateNodelistFiles(frame); }

private:
    TZazFrameWindow& frame;
};

// The language switch's host: the window layout stored and the windows closed around the switch,
// which runs as one long operation on the frame's abort button.
class TVeskLanguageHost : public TLanguageMenuHost {
public:
    explicit TVeskLanguageHost(TZazFrameWindow& frame) : frame(frame) {}
    void StoreLayout() override { stored = std::make_unique<TStoreReloadLayout>(frame); }
    void ReloadLayout() override { stored.reset(); }
    bool BeginLongOperation() override {
        process = std::make_unique<TAbortButtonProcess>(frame.GetAbortButton());
        if (process->CanStartProcess()) return true;
        process.reset();
        return false;
    }
    void EndLongOperation() override { process.reset(); }

private:
    TZazFrameWindow& frame;
    std::unique_ptr<TStoreReloadLayout> stored;
    std::unique_ptr<TAbortButtonProcess> process;
};

int TVeskChooser::ChooseAddress(const char* caption, TAddress& address) {
    TNodelistFind* finder = frame.GetNodelistFind();
    if (!finder || !finder->ExecSelectAddressDialog(frame, caption)) return 0;
    address = finder->SelectedAddress;
    return 1;
}

// ---- TVeskApplication

TVeskApplication::TVeskApplication(int argc, char** argv) : TZazApplication() {
    options.ParseCommandLine(argc, argv);
    RegisterVeskResources(*this);
}

TVeskApplication::~TVeskApplication() = default;

TZazFrameWindow* TVeskApplication::CreateFrameWindow() {
    return new TVeskFrame(*this);
}

// ---- TVeskFrame

TVeskFrame::TVeskFrame(TVeskApplication& app)
    : TZazFrameWindow(app, MenuId, 0), TTimerCallback(), veskApp(app), timer(*this, 1.0f),
      lineProfile(registry->line), modemProfile(registry->modem), userProfile(registry->user),
      doorProfile(registry->door), compressProfile(registry->compress), filesProfile(registry->files),
      fileEchoProfile(registry->fileEcho), vovirProfile(registry->vovir), jamProfile(registry->jam),
      nodeProfileRef(registry->node), routeProfile(registry->route) {
    Attr.AccelTable = AccelId;
    // The setup lists in the order of the Setup menu's groups.
    static const unsigned order[SetupListCount] = {1302, 1303, 1304, 2118, 2204, 1116, 1117,
                                                   1175, 1176, 1179, 1180, 1181, 1178, 177,
                                                   1136, 1137, 1135, 138,  1193, 1143};
    std::vector<std::unique_ptr<TSetupProfileList>> made = MakeSetupLists(*this, *registry);
    made.push_back(std::make_unique<TSetupPorts>(*this));
    for (unsigned id : order)
        for (auto& list : made)
            if (list && unsigned(list->GetWindowId()) == id) setupLists.push_back(std::move(list));
    ZazSetIcon(IconId);
    const char* server = app.options.serverName;
    char caption[sizeof app.options.title + sizeof app.options.serverName + 4];
    if (*server && strcasecmp(server, "Kazorin") != 0)
        std::snprintf(caption, sizeof caption, "%s (%s)", app.options.title, server);
    else
        std::snprintf(caption, sizeof caption, "%s", app.options.title);
    SetCaption(caption);

    // The engine and what it drives. The queue does not call the engine, so it is made first and
    // the engine is made on it.
    appData = std::make_unique<TZazAppData>(*this);
    site = std::make_unique<TVeskEngineSite>(*this, *appData);
    outbound = std::make_unique<TOutbound>(nullptr, *appData);
    chooser = std::make_unique<TVeskChooser>(*this);
    outbound->SetAddressChooser(chooser.get());
    engineQueue = std::make_unique<TOutboundEngineQueue>(*outbound);
    engine = new TKazorinEngine(GetLog(), *site, engineQueue.get(), kazplat::ServerName().c_str());
    TOutbound* queue = outbound.get();
    engine->SetValveFactory([queue](TKazorinEngine& e, char letter) -> std::unique_ptr<TLineValve> {
        return std::make_unique<TKazorinValve>(e, letter, queue);
    });
    engine->CreateEvents(*outbound, registry->extEvent);
    // Add, Copy, Edit and Enter in the two event windows edit through these dialogs, owned by the
    // list's own window when it is open.
    auto owner = [this](TZazChildWindowOwner* list) {
        TZazChildWindow* child = list ? list->GetChildWindow() : nullptr;
        return child && child->IsWindow() ? child->GetHandle() : GetHandle();
    };
    if (TMailEvents* mail = engine->GetMailEvents())
        mail->SetEventDialog([mail, owner](TEventOptions& options, TLineProfile& profile) {
            return ExecuteEventDialog(owner(mail), options, profile);
        });
    if (TExternalEvents* external = engine->GetExternalEvents())
        external->SetEventDialog([external, owner](TExternalEventOptions& options) {
            return ExecuteExternalEventDialog(owner(external), options);
        });
    engine->frameExecute = [this](const char* name, const char* argument) {
        return DispatchServerCommand(name, argument);
    };
    lineOpener = std::make_unique<TEngineLineOpener>(*engine);
    linesWindow = std::make_unique<TSetupLines>(*this, *lineOpener, lineProfile, modemProfile);
    TPath doc;
    GetKazorinDocFile(doc, "");
    help = std::make_unique<TKazorinHelp>(*this, GetLog(), doc.GetPath());
    AddCommands();
    startupFlag = 0;
    nodelistUpdateFlag = 0;
}

TVeskFrame::~TVeskFrame() {
    // Windows of the owners go first, while the frame is whole.
    while (!setupLists.empty())
        setupLists.pop_back();
    linesWindow.reset();
    lineOpener.reset();
    delete engine;
    engine = nullptr;
    if (outbound) outbound->SetAddressChooser(nullptr);
    engineQueue.reset();
    outbound.reset();
    chooser.reset();
    site.reset();
    appData.reset();
    languages.reset();
    languageHost.reset();
    help.reset();
}

TSetupProfileList* TVeskFrame::FindSetupList(unsigned id) const {
    for (auto& list : setupLists)
        if (unsigned(list->GetWindowId()) == id) return list.get();
    return nullptr;
}

void TVeskFrame::NoteStartup() {
    TTasksInfo tasks(GetMainLog());
    tasks.PrintTasks();
    tasks.PrintFreeResources();
}

void TVeskFrame::OpenDefaultWindows() {
    if (engine && engine->GetExternalEvents()) engine->GetExternalEvents()->OpenWindow();
    CmOpenLog();
    EvCommand(CM_TILECHILDRENHORIZ, nullptr, 0);
}

void TVeskFrame::NoteStateChange() {
    if (engine) engine->NotifyChangeState();
}

void TVeskFrame::InsertToolButtons(TControlBar& bar) {
    bar.Insert(*new TButtonGadget(::CmAbortButton, ::CmAbortButton));
    bar.Insert(*new TSeparatorGadget(6));
    for (unsigned id : {CmVeskRescanQueue, CmVeskPoll, CmVeskSendFiles, CmVeskRequestFiles})
        bar.Insert(*new TButtonGadget(id, int(id)));
    if (engine && engine->GetExtraBar()) engine->GetExtraBar()->CreateButtons(&bar);
}

void TVeskFrame::NoteSetupFrame() {
    // The engine's own start runs as a long operation: the button must admit one from here on.
    TAbortButton::SetStartupComplete();
    TLanguageMenu::TDirs dirs;
    TPath doc, data;
    GetKazorinDocFile(doc, "");
    GetKazorinDataFile(data, "");
    dirs.Doc = doc.GetPath();
    dirs.Data = data.GetPath();
    dirs.Ini = GetProfilePaths().GetDirectory();
    languageHost = std::make_unique<TVeskLanguageHost>(*this);
    languages = std::make_unique<TLanguageMenu>(*this, GetMainLog(), dirs, languageHost.get());
    startupFlag = 1;
    timer.TimerNotifyNow();
}

void TVeskFrame::TimerNotifyNow() {
    if (startupFlag) {
        startupFlag = 0;
        RunStartup();
    } else if (nodelistUpdateFlag) {
        nodelistUpdateFlag = 0;
        if (engine) engine->CmNodelistUpdate();
    }
}

void TVeskFrame::RunStartup() {
    TAbortButton& button = GetAbortButton();
    if (languages) languages->FindLanguageFiles();
    button.Pump();
    RunFirstTimeSetup(*this, veskApp.options.serverName);
    button.Pump();
    // The first run may have written the configuration: the queue reads its paths again.
    if (outbound) outbound->Initialize();
    PutStartupMessage();
    TNodelistFind* finder = GetNodelistFind();
    // With no nodelist folder there is nothing to update or compile: the finder has said what to do.
    TNodelistPathOptions nodelistPaths{};
    GetNodelistProfile().GetData(nodelistPaths);
    if ((!finder || !finder->IsOpen()) && nodelistPaths.Files[0]) {
        nodelistUpdateFlag = 1;
        timer.TimerNotifyNow();
    }
    button.Pump();
    if (!engine) return;
    engine->Initialize();
    engine->LinesToOpen(veskApp.options.lines);
    engine->StartEngine();
    GetReadyFlag().SayYes();
    button.Pump();
}

int TVeskFrame::ShowContextHelp(unsigned long topic) {
    if (!help) return 0;
    help->ShowContextHelp(topic);
    return 1;
}

int TVeskFrame::CanCloseFrame() {
    if (IsClosingEndSession()) return 1;
    if (engine) return engine->ZazCanClose();
    PostQuitMessage(1);
    return 0;
}

void TVeskFrame::NoteCleanupFrame() {
    if (!engine) return;
    engine->StopEngine();
    delete engine;
    engine = nullptr;
}

LRESULT TVeskFrame::EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) {
    if (!hWndCtl && engine && engine->GetExtraBar() && engine->GetExtraBar()->DoCommand(id)) return 1;
    return TZazFrameWindow::EvCommand(id, hWndCtl, notifyCode);
}

void TVeskFrame::EvCommandEnable(TCommandEnabler& ce) {
    if (engine && engine->GetExtraBar() && engine->GetExtraBar()->IsCommand(ce.GetId())) {
        ce.Enable(true);
        return;
    }
    TZazFrameWindow::EvCommandEnable(ce);
}
