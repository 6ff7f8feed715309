// The command tables of event handlers.
#include "platform/win/eventhandler.h"

TEventHandler::~TEventHandler() = default;

void TEventHandler::AddCommand(UINT id, std::function<void()> handler) {
    Commands[id] = std::move(handler);
}

void TEventHandler::AddCommandEnable(UINT id, std::function<void(TCommandEnabler&)> enabler) {
    Enablers[id] = std::move(enabler);
}

bool TEventHandler::HasCommand(UINT id) const {
    return Commands.count(id) != 0;
}

LRESULT TEventHandler::EvCommand(UINT id, HWND, UINT) {
    auto c = Commands.find(id);
    if (c == Commands.end()) return 0;
    auto f = c->second; // the handler may change the table
    f();
    return 1;
}

void TEventHandler::EvCommandEnable(TCommandEnabler& ce) {
    auto e = Enablers.find(ce.GetId());
    if (e == Enablers.end()) return;
    ce.SetHandled();
    auto f = e->second;
    f(ce);
}
