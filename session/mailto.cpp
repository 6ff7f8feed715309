// The password check runs over every presented address, not only over the pickup candidates: an
// address left unchecked would still be flagged busy and granted its mail by the server's side.
#include "session/mailto.h"

#include <algorithm>
#include <strings.h>

namespace kazdoor {

namespace {

// zone:net/node.point as numbers, so "2:50/1" sorts before "2:5020/1".
std::vector<unsigned long> AddressKey(const std::string& a) {
    std::vector<unsigned long> key;
    unsigned long n = 0;
    bool digits = false;
    for (char c : a) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + unsigned(c - '0');
            digits = true;
        } else if (digits) {
            key.push_back(n);
            n = 0;
            digits = false;
        }
    }
    if (digits) key.push_back(n);
    return key;
}

} // namespace

TMailToResult SetMailTo(const std::vector<std::string>& addresses, int pickup, bool outgoing,
                        const std::string& remotePassword,
                        const std::function<std::string(const std::string&)>& passwordOf, XLogBase& log,
                        bool traceMailTo) {
    TMailToResult r;
    size_t candidates = 0;
    if (outgoing || pickup == PickupAll) {
        candidates = addresses.size();
        if (traceMailTo) log.Printf("Send mail for all remote AKA's");
    } else if (pickup == PickupPrimary) {
        candidates = addresses.empty() ? 0 : 1;
        if (traceMailTo) log.Printf("Send mail for primary remote AKA");
    } else if (traceMailTo) {
        log.Printf("No mail pickup desired by remote");
    }
    for (size_t i = 0; i < addresses.size(); ++i) {
        const std::string& a = addresses[i];
        std::string configured = passwordOf(a);
        bool verified = configured.empty() || strcasecmp(configured.c_str(), remotePassword.c_str()) == 0;
        if (!verified) {
            if (!outgoing && i == 0) {
                log.Printf(0, "Wrong password received from remote: %s", a.c_str());
                r.wrongPassword = true;
            } else {
                log.Printf(1, "Wrong password for remote a.k.a. %s", a.c_str());
            }
            continue;
        }
        if (i < candidates && std::find(r.mailTo.begin(), r.mailTo.end(), a) == r.mailTo.end())
            r.mailTo.push_back(a);
    }
    if (r.wrongPassword) r.mailTo.clear();
    std::sort(r.mailTo.begin(), r.mailTo.end(),
              [](const std::string& x, const std::string& y) { return AddressKey(x) < AddressKey(y); });
    return r;
}

} // namespace kazdoor
