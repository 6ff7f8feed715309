// Child windows of a program's frame: the owner that lives as long as the object it shows and opens
// and closes its MDI child on request, the child window itself, and the tab-item interface owners
// pass on to the frame.
#pragma once
#include "platform/win/frame.h"
#include "util/containers.h"

class TZazFrameWindow;
class TZazChildWindow;
class TZazChildWindowOwner;

class TZazTabItemOwner {
public:
    virtual ~TZazTabItemOwner() = default;
    virtual const char* GetTabItemText() = 0;
    virtual int TabSelChange() = 0;
    // The tab's item was brought up by the user; nothing by default.
    virtual void TabItemActivated() {}
    virtual int OpenChildWindow(TZazChildWindowOwner* owner) = 0;
};

class TZazChildWindowOwner : public TSmartChainItem<TZazChildWindowOwner> {
public:
    TZazChildWindowOwner(TZazFrameWindow& frame, TZazTabItemOwner* tabOwner);
    virtual ~TZazChildWindowOwner();

    virtual void OpenWindow();
    virtual void CloseWindow();
    // The untranslated title.
    virtual const char* GetWindowTitle();
    // The number under which the layouts keep the window; 0 keeps it out of them.
    virtual int GetWindowId();
    virtual TWindow* CreateClientWindow();
    virtual void NoteSetupWindow() {}
    virtual void NoteCleanupWindow() {}

    // 1 when the caption is the title or its translation, ignoring case.
    int IsWindowTitle(const char* title);
    int IsWindowOpen() const { return window != nullptr; }
    TZazChildWindow* GetChildWindow() const { return window; }
    TZazFrameWindow& GetFrame() const { return *frame; }
    TZazTabItemOwner* GetTabOwner() const { return tabOwner; }

protected:
    friend class TZazChildWindow;
    TZazFrameWindow* frame;
    TZazTabItemOwner* tabOwner;
    TZazChildWindow* window = nullptr;
};

class TZazChildWindow : public TMDIChild {
public:
    explicit TZazChildWindow(TZazChildWindowOwner& owner);
    ~TZazChildWindow() override;

    bool ZazSetIcon(TModule* module, TResId id) { return SetIcon(module, id); }
    void LoadWindowPosition();
    void StoreWindowPosition();
    void SetupWindow() override;
    void CleanupWindow() override;
    TZazChildWindowOwner* GetOwner() const { return owner; }

private:
    friend class TZazChildWindowOwner;
    void Release();
    TZazChildWindowOwner* owner;
};
