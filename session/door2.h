// The door's window part: the "Modem response" child (1041) of the line program's frame over the
// modem response log of the line's connector. Made with the door's frame, without a tab; the line
// runs the same whether the window is open or not.
#pragma once
#include "comm/modemwin.h"
#include "session/door.h"

#include <memory>

class TZazFrameWindow;

namespace kazdoor {

class TTolvernDoor2 {
public:
    TTolvernDoor2(TTolvernDoor& door, TZazFrameWindow& frame, TModemResponseLog& responses);
    ~TTolvernDoor2();
    TTolvernDoor2(const TTolvernDoor2&) = delete;
    TTolvernDoor2& operator=(const TTolvernDoor2&) = delete;

    // Opens the window, or brings it up when open.
    void ShowModemResponse();
    void CloseModemResponse();
    TModemResponseWindow& GetModemResponseWindow() { return *window; }
    TTolvernDoor& GetDoor() { return door; }

private:
    TTolvernDoor& door;
    TZazFrameWindow& frame;
    std::unique_ptr<TModemResponseWindow> window;
};

} // namespace kazdoor
