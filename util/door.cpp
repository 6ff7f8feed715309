// The mail session door and the sender attached to it.
#include "util/door.h"

TMailSessionDoor::~TMailSessionDoor() = default;

void TMailSessionDoor::SendNextFile() {
    if (Sender) Sender->SendNextFile();
}

TMailSender::TMailSender(TMailSessionDoor& door) : Door(door) {
    Door.Sender = this;
}

TMailSender::~TMailSender() {
    // Only the sender attached now detaches; an older one leaves its successor in place.
    if (Door.Sender == this) Door.Sender = nullptr;
}
