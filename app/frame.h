// The frame window of every program: the MDI main window with the chain of child-window owners,
// the program's main log, the abort button, the configuration objects, the tool bar with the
// layout buttons and the status bar, the end of start-up and the rules for closing, and the
// registry through which components find the frame of their own program.
#pragma once
#include "app/abort.h"
#include "app/childwin.h"
#include "app/infowin.h"
#include "app/logwin.h"
#include "app/startup.h"
#include "platform/win/gadget.h"
#include "prof/zaz.h"
#include "util/items.h"
#include "util/log.h"
#include "util/logfile.h"
#include "util/path.h"
#include <functional>
#include <memory>
#include <string>

class TDebugProfile;
class TKazorinCmdOptions;
class TMailerProfile;
class TNodeProfile;
class TNodelistFind;
class TNodelistProfile;
class TProfileFullPath;
class TWinOrder;
class TZazApplication;
class TZazData;

// The frame's commands and resources.
enum : unsigned {
    CmKazorinHelp = 554,
    CmKazorinHelpF1 = 555,
    CmKazorinAbout = 556,
    CmAbortButton = 558,
    CmOpenLog = 1031,
    CmOpenInfoLog = 1032,
};

// The nodelist finder as the frame uses it: built with the frame, opened at the end of start-up,
// destroyed with the frame. The nodelist index installs the hooks; without them the frame has no
// finder.
struct TNodelistFinderHooks {
    std::function<TNodelistFind*(TLogWrite&, TNodeProfile&, TNodelistProfile&, unsigned)> create;
    std::function<int(TNodelistFind&)> init;
    std::function<void(TNodelistFind*)> destroy;
};
void SetNodelistFinderHooks(TNodelistFinderHooks hooks);

// The status bar: hints are shown translated.
class TZazStatusBar : public TStatusBar {
public:
    explicit TZazStatusBar(TWindow* parent = nullptr);
    void SetHintText(const char* text) override;
};

// The MDI client: a few grey lines naming the product in its bottom right corner.
class TZazClientWindow : public TMDIClient {
public:
    explicit TZazClientWindow(TModule* module = nullptr);
    void Paint(TDC& dc, bool erase, TRect& rect) override;
    void EvSize(UINT sizeType, const TSize& size) override;
    static const char* const BackgroundLines[3];
};

class TZazFrameWindow : public TSmartChainOwner<TZazChildWindowOwner>,
                        public TZazTabItemOwner,
                        public TDecoratedMDIFrame,
                        public TLogOwner {
public:
    static constexpr unsigned NodelistLineSize = 1000;
    static constexpr unsigned long MainLogSize = 30000;
    static constexpr int ClockGadgetId = 10; // the status bar's clock

    // Lets the frame's hook know once the outermost holder lets go.
    class TLockNotify : public TBoolLock {
    public:
        explicit TLockNotify(TZazFrameWindow& frame) : frame(&frame) {}
        void NotifyFlagCleared() override;

    private:
        TZazFrameWindow* frame;
    };

    TZazFrameWindow(TZazApplication& app, TResId menu, TResId second);
    ~TZazFrameWindow() override;

    // The program's hooks.
    virtual void NoteStartup() {}
    virtual void OpenDefaultWindows() {}
    virtual void NoteStateChange() {}
    virtual void InsertToolButtons(TControlBar&) {}
    virtual void NoteSetupFrame() {}
    virtual void NoteCleanupFrame() {}
    virtual int CanCloseFrame() { return 1; }

    // Built once each, before the window exists.
    virtual void InsertControlBar();
    void InsertStatusBar();
    bool ZazSetIcon(TResId id);
    TRect GetFullClientRect();

    void SetupWindow() override;
    void CleanupWindow() override;
    bool CanClose() override;
    void CloseWindow(int retVal = 0) override;
    bool EvQueryEndSession() override;
    void EvEndSession(bool ending) override;
    // Each program calls it once its window is set up.
    void PutStartupMessage();
    void NoteApplicationStarted();
    void PutClosingMessage();
    int IsClosingEndSession() const;
    int IsStartupPending() const { return startupPending; }

    // Tab items: the frame keeps none.
    const char* GetTabItemText() override { return "Log"; }
    int TabSelChange() override { return 0; }
    int OpenChildWindow(TZazChildWindowOwner*) override { return 0; }
    void InsertTabItem(TZazTabItemOwner*) {}
    void SelectTabItem(TZazTabItemOwner*) {}
    void NoteChildKillFocus(TZazChildWindowOwner*) {}

    // The first owner of the chain (the newest) whose window is open; null when none.
    TZazChildWindowOwner* FindActiveChildOwner();
    // Closes every open child; stops when one refuses.
    void CloseActiveChildren();
    // The frame of the calling task, or null.
    static TZazFrameWindow* GetZazFrameWindow();
    // Shows a help topic (a child window's number or a dialog's resource id); 0 when the program
    // has no help to show it in.
    virtual int ShowContextHelp(unsigned long) { return 0; }
    int IsMainThread() const { return 1; }

    // Commands.
    void CmOpenLog();
    void CmCloseLog();
    void CmOpenInfoLog();
    void CmCloseInfoLog();
    void CeAbortButton(TCommandEnabler& ce);
    void CmAbortButton();
    void CeCanStartProcess(TCommandEnabler& ce);
    int UpdateButtons();
    void SetStatusBarText();
    // Commands 560 to 563: no layout, layouts 1 to 3.
    void CmFrameLayout(unsigned id);
    void SelectWindowLayout(int n);
    // At the end of start-up: the stored layout, else the default windows stored as layout 2.
    void LoadWindowOrder();

    // Paths under the configured directories; each fills the path and returns it.
    TPath& GetTempFile(TPath& path);
    TPath& GetLogFile(TPath& path, const char* name);
    TPath& GetToolFile(TPath& path, const char* name);
    TPath& GetTextFile(TPath& path, const char* name) { return GetToolFile(path, name); }
    TPath& GetKazorinBinFile(TPath& path, const char* name);
    TPath& GetKazorinDocFile(TPath& path, const char* name);
    TPath& GetKazorinDataFile(TPath& path, const char* name);

    TZazApplication& GetZazApplication() const { return *application; }
    TKazorinCmdOptions& GetCmdOptions() const { return *cmdOptions; }
    TZazData* GetZazData() const { return registry; }
    TWinOrder* GetWinOrder() const { return winOrder; }
    TProfileFullPath& GetProfilePaths() const { return *profilePaths; }
    TMailerProfile& GetMailerProfile() const { return *mailerProfile; }
    TNodeProfile& GetNodeProfile() const { return *nodeProfile; }
    TDebugProfile& GetDebugProfile() const { return *debugProfile; }
    TNodelistProfile& GetNodelistProfile() const { return *nodelistProfile; }
    TNodelistFind* GetNodelistFind() const { return nodelistFind; }
    TOurAbortButton& GetAbortButton() { return abortButton; }
    TLockNotify& GetLockNotify() { return lockNotify; }
    TZazAppReady& GetReadyFlag() { return readyFlag; }
    TSmartLog& GetMainLog() { return mainLog; }
    TInfoLog& GetInfoLog() { return infoLog; }
    TInfoLogLine& GetVersionLine() { return versionLine; }
    TControlBar* GetToolBar() const { return toolBar; }
    TZazStatusBar* GetStatusBar() const { return statusBar; }
    TMDIClient* GetMDIClient() const { return GetClientWindow(); }
    const TKazorinDirectoriesOptions& GetDirectories() const { return directories; }
    // The current layout's placement of the child, kept or applied (nothing without layouts).
    void LoadChildPosition(TZazChildWindow& child);
    void StoreChildPosition(TZazChildWindow& child);

protected:
    TZazData* registry;
    TZazApplication* application;
    TResId menuResId;
    TResId secondResId;
    TKazorinCmdOptions* cmdOptions;
    TZazAppReady readyFlag;
    TProfileFullPath* profilePaths;
    TMailerProfile* mailerProfile;
    TNodeProfile* nodeProfile;
    TDebugProfile* debugProfile;
    TKazorinDirectoriesOptions directories;
    TUniqueFileName tempFiles;
    std::unique_ptr<TWinOrder> ownedWinOrder;
    TWinOrder* winOrder = nullptr;
    TSmartLog mainLog;
    TInfoLog infoLog;
    TInfoLogLine versionLine;
    TOurAbortButton abortButton;
    TLockNotify lockNotify;
    TNodelistProfile* nodelistProfile;
    TNodelistFind* nodelistFind = nullptr;
    int startupPending = 1;
    bool startupNoteArmed = true;
    TControlBar* toolBar = nullptr;
    TZazStatusBar* statusBar = nullptr;
    HMENU englishMenu = nullptr;

private:
    void RootFile(TPath& path, const char* dir, const char* name);
    std::string ConfiguredDirectory(const char* dir) const;
};
