// Who of a remote's presented addresses gets mail in a session, and whether the remote proved the
// session password of each address that has one.
#pragma once
#include "util/log.h"

#include <functional>
#include <string>
#include <vector>

namespace kazdoor {

// The pickup a caller asked for: 0 all addresses, 1 the main address, 2 none.
enum TPickup : int { PickupAll = 0, PickupPrimary = 1, PickupNone = 2 };

struct TMailToResult {
    std::vector<std::string> mailTo; // the remote's address list after the check, sorted
    bool wrongPassword = false;      // the main address of an answered call failed: end the session
};

// addresses: as presented, main first. passwordOf: the configured session password of an address
// ("" when none). Every presented address with a password is checked against the one the remote sent,
// whatever the pickup: an address that fails never enters the list, and a failing main address of an
// answered call sets wrongPassword.
TMailToResult SetMailTo(const std::vector<std::string>& addresses, int pickup, bool outgoing,
                        const std::string& remotePassword,
                        const std::function<std::string(const std::string&)>& passwordOf, XLogBase& log,
                        bool traceMailTo = false);

} // namespace kazdoor
