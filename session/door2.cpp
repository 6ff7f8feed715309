// The door's window part, kept apart from the door so that the door and its tests need no frame:
// the line program makes it beside its door, and its view command opens the modem response child.
#include "session/door2.h"

#include "app/childwin.h"

namespace kazdoor {

TTolvernDoor2::TTolvernDoor2(TTolvernDoor& door, TZazFrameWindow& frame, TModemResponseLog& responses)
    : door(door), frame(frame), window(std::make_unique<TModemResponseWindow>(frame, nullptr, responses)) {}

TTolvernDoor2::~TTolvernDoor2() {
    CloseModemResponse();
}

void TTolvernDoor2::ShowModemResponse() {
    window->OpenWindow();
}

void TTolvernDoor2::CloseModemResponse() {
    if (window->IsWindowOpen()) window->CloseWindow();
}

} // namespace kazdoor
