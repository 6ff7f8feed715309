// TEventHandler: the command tables of an object that handles menu and gadget commands. Windows are
// event handlers; so can be objects that are no windows (a view's owner, to which its view passes the
// commands it does not handle itself).
#pragma once
#include "platform/win/menu.h"
#include <functional>
#include <map>

class TEventHandler {
public:
    TEventHandler() = default;
    virtual ~TEventHandler();
    TEventHandler(const TEventHandler&) = delete;
    TEventHandler& operator=(const TEventHandler&) = delete;

    void AddCommand(UINT id, std::function<void()> handler);
    void AddCommandEnable(UINT id, std::function<void(TCommandEnabler&)> enabler);
    virtual bool HasCommand(UINT id) const;
    // Runs the handler of the command; 1 when there was one, else 0.
    virtual LRESULT EvCommand(UINT id, HWND hWndCtl, UINT notifyCode);
    // Runs the enabler of the command (which marks the enabler handled); nothing when there is none.
    virtual void EvCommandEnable(TCommandEnabler& ce);

private:
    std::map<UINT, std::function<void()>> Commands;
    std::map<UINT, std::function<void(TCommandEnabler&)>> Enablers;
};
