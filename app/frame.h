// The frame window of every program: the MDI main window with the chain of child-window owners,
// the program's main log, its window layouts and the registry through which components find the
// frame of their own program.
#pragma once
#include "app/childwin.h"
#include "util/log.h"
#include <memory>

class TKazorinCmdOptions;
class TProfileFullPath;
class TWinOrder;
class TZazApplication;

// The MDI client of the frame.
class TZazClientWindow : public TMDIClient {
public:
    explicit TZazClientWindow(TModule* module = nullptr);
};

class TZazFrameWindow : public TSmartChainOwner<TZazChildWindowOwner>,
                        public TZazTabItemOwner,
                        public TDecoratedMDIFrame,
                        public TLogOwner {
public:
    TZazFrameWindow(TZazApplication& app, TResId menu, TResId second);
    ~TZazFrameWindow() override;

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
    int IsMainThread() const { return 1; }

    TZazApplication& GetZazApplication() const { return *application; }
    TKazorinCmdOptions& GetCmdOptions() const { return *cmdOptions; }
    TWinOrder* GetWinOrder() const { return winOrder; }
    TProfileFullPath& GetProfilePaths() const { return *profilePaths; }
    // Commands 560 to 563: no layout, layouts 1 to 3.
    void CmFrameLayout(unsigned id);
    void SelectWindowLayout(int n);
    // At the end of start-up: the stored layout, else the default windows stored as layout 2.
    void LoadWindowOrder();
    // Opens the program's windows when no layout is stored yet.
    virtual void OpenDefaultWindows() {}
    TMDIClient* GetMDIClient() const { return GetClientWindow(); }
    // The current layout's placement of the child, kept or applied (nothing without layouts).
    void LoadChildPosition(TZazChildWindow& child);
    void StoreChildPosition(TZazChildWindow& child);

protected:
    TZazApplication* application;
    TResId menuResId;
    TResId secondResId;
    TKazorinCmdOptions* cmdOptions;
    TProfileFullPath* profilePaths;
    std::unique_ptr<TWinOrder> ownedWinOrder;
    TWinOrder* winOrder = nullptr;
    TLogWrite mainLogWriter;
};
