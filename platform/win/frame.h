// Frame windows: a frame with a client window, a menu bar and accelerators; decorated frames with
// control and status bars; the MDI client with its children in Z order, the active child, tiling,
// cascading and closing all; MDI children.
#pragma once
#include "platform/win/window.h"
#include <vector>

class TMDIClient;
class TMDIChild;
class TMessageBar;
class QMenuBar;

class TFrameWindow : public TWindow {
public:
    TFrameWindow(TWindow* parent, const char* title = nullptr, TWindow* clientWnd = nullptr,
                 bool shrinkToClient = false, TModule* module = nullptr);
    ~TFrameWindow() override;

    TWindow* GetClientWindow() const { return ClientWnd; }
    virtual TWindow* SetClientWindow(TWindow* clientWnd);

    // Loads the menu from the module and makes it the window's menu (the previous one is destroyed).
    bool AssignMenu(TResId menuResId);
    // Makes the menu the window's menu; the window destroys the menu it has when it is destroyed.
    virtual bool SetMenu(HMENU menu);
    HMENU GetMenu() const { return MenuHandle; }
    void DrawMenuBar(); // shows changes of the menu at once
    bool SetAccelerators(TResId accelResId);

    // Hints of menu items: id and the item's flags; flags 0xFFFF with no menu when the menu closes.
    virtual void EvMenuSelect(UINT id, UINT flags, HMENU menu);
    // Before a popup of the menu bar opens; the enablers of its commands run here.
    virtual void EvInitMenuPopup(HMENU popup, UINT index, bool sysMenu);

    LRESULT EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) override;
    void EvCommandEnable(TCommandEnabler& ce) override;
    bool HasCommand(UINT id) const override;
    bool IdleAction(long idleCount) override;
    void SetupWindow() override;
    void CleanupWindow() override;
    void Destroy(int retVal = 0) override;
    bool CanClose() override;

    // The windows a command visits before this frame's own table (the focus window and its parents).
    virtual std::vector<TWindow*> CommandChain() const;
    QMenuBar* GetQMenuBar() const { return MenuBar; }
    const TAccelTable* Accels = nullptr;

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
    virtual void PlaceChild(TWindow* child);
    void RebuildMenuBar();
    TWindow* ClientWnd = nullptr;
    HMENU MenuHandle = nullptr;
    unsigned MenuVersion = 0;
    QMenuBar* MenuBar = nullptr;
    class QBoxLayout* TopBox = nullptr;
    class QBoxLayout* MiddleBox = nullptr;
    class QBoxLayout* BottomBox = nullptr;
    friend struct TFrameAccess;
};

class TDecoratedFrame : public TFrameWindow {
public:
    enum TLocation { Top, Bottom, Left, Right };
    TDecoratedFrame(TWindow* parent, const char* title, TWindow* clientWnd, bool trackMenuSelection = false,
                    TModule* module = nullptr);
    virtual void Insert(TWindow& decoration, TLocation location = Top);
    TMessageBar* GetMessageBar() const;
    void EvMenuSelect(UINT id, UINT flags, HMENU menu) override;
    // The hint of a command: its string in the frame's module, else in the application's.
    virtual std::string GetHintText(UINT id) const;
    void SetHintCommand(int id);
    bool IdleAction(long idleCount) override;

protected:
    void PlaceChild(TWindow* child) override;
    bool TrackMenuSelection;
    std::vector<std::pair<TWindow*, TLocation>> Decorations;
};

class TMDIClient : public TWindow {
public:
    const char* GetClassName() const override { return "MDIClient"; }
    explicit TMDIClient(TModule* module = nullptr);
    TMDIChild* GetActiveMDIChild() const;
    // Children from the topmost down.
    std::vector<TMDIChild*> GetChildrenInZOrder() const;
    virtual void CascadeChildren();
    virtual void TileChildren(int tile = MDITILE_VERTICAL);
    virtual void ArrangeIcons();
    // Closes every child when each agrees; false (nothing closed) when one refuses.
    virtual bool CloseChildren();
    bool ShowScrollBars(bool show);
    // A new child with no place of its own: the next cascade step that lies inside the client area,
    // its size cut to the area.
    void PlaceNewChild(TMDIChild& child);
    // A popup with the Cascade command (the Window menu) lists the open children after its commands,
    // the active one checked; choosing one activates it.
    void ListChildren(HMENU popup) const;
    // The children as the Window menu lists them, in the order they were opened.
    std::vector<TMDIChild*> GetChildrenInCreationOrder() const;
    void ShowScrollBar(int bar, bool show = true) override {
        ShowScrollBars(show);
        (void)bar;
    }
    TRect GetClientRect() const override;
    LRESULT EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) override;
    void EvCommandEnable(TCommandEnabler& ce) override;
    bool HasCommand(UINT id) const override;

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
};

class TMDIChild : public TFrameWindow {
public:
    TMDIChild(TMDIClient& parent, const char* title = nullptr, TWindow* clientWnd = nullptr,
              bool shrinkToClient = false, TModule* module = nullptr);
    ~TMDIChild() override;
    TMDIClient* GetMDIClient() const;
    void Activate();
    bool Create() override;

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
    QWidget* GetOuterWidget() const override;
    QWidget* Sub = nullptr;
};

class TMDIFrame : public TFrameWindow {
public:
    TMDIFrame(const char* title, TResId menuResId, TMDIClient& clientWnd, TModule* module = nullptr);
    TMDIClient* GetClientWindow() const;
};

class TDecoratedMDIFrame : public TDecoratedFrame {
public:
    TDecoratedMDIFrame(const char* title, TResId menuResId, TMDIClient& clientWnd,
                       bool trackMenuSelection = false, TModule* module = nullptr);
    TMDIClient* GetClientWindow() const;
    std::vector<TWindow*> CommandChain() const override;
};
