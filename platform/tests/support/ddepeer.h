// A scriptable DDE instance for the tests of the DDE layer: it records what its callback sees and
// answers executes, pokes, requests and advise requests from a small table.
#pragma once
#include "platform/dde.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ddetest {

// The buffer starts empty, so a query that writes nothing yields an empty string; names are cut to
// fit 512 bytes with the terminator.
inline std::string Text(HSZ h, uint32_t inst) {
    char buf[512] = "";
    DdeQueryString(inst, h, buf, sizeof buf, CP_WINANSI);
    return buf;
}

// The first call, with no buffer, only asks for the length; the second copies that many bytes,
// including any NUL the sender counted.
inline std::string Bytes(HDDEDATA d) {
    unsigned long n = DdeGetData(d, nullptr, 0, 0);
    std::string s(n, '\0');
    DdeGetData(d, s.data(), n, 0);
    return s;
}

// One instance whose callback records what it sees and answers from a small table.
struct Peer {
    uint32_t inst = 0;
    std::vector<std::string> seen;
    std::map<std::string, std::string> items;
    // An engaged result, even one holding null, is returned at once and skips both the table and
    // the recording in seen; nullopt falls through to them.
    std::function<std::optional<HDDEDATA>(unsigned, HCONV, HSZ, HDDEDATA)>
        hook; // answers before the defaults
    bool refuseConnect = false;

    HDDEDATA Handle(unsigned type, unsigned fmt, HCONV conv, HSZ h1, HSZ h2, HDDEDATA data, unsigned long d1,
                    unsigned long d2) {
        if (hook)
            if (std::optional<HDDEDATA> r = hook(type, conv, h2, data)) return *r;
        switch (type) {
        case XTYP_CONNECT:
            // DDEML passes the topic first and the service second, so the record reads
            // service|topic.
            seen.push_back("connect " + Text(h2, inst) + "|" + Text(h1, inst) + (d2 ? " same" : ""));
            return refuseConnect ? nullptr : reinterpret_cast<HDDEDATA>(1);
        case XTYP_CONNECT_CONFIRM:
            seen.push_back("confirm");
            return nullptr;
        case XTYP_DISCONNECT:
            seen.push_back("disconnect");
            return nullptr;
        case XTYP_EXECUTE: {
            std::string s = Bytes(data);
            seen.push_back("execute " + std::string(s.c_str()));
            // Only a prefix counts: "[NoSuch]" is not processed, while "[Open][No]" is
            // acknowledged.
            return reinterpret_cast<HDDEDATA>(
                uintptr_t(s.rfind("[No", 0) == 0 ? DDE_FNOTPROCESSED : DDE_FACK));
        }
        case XTYP_POKE:
            // Kept byte for byte, so a later request for the item returns exactly what was poked.
            items[Text(h2, inst)] = Bytes(data);
            return reinterpret_cast<HDDEDATA>(uintptr_t(DDE_FACK));
        case XTYP_REQUEST: {
            auto it = items.find(Text(h2, inst));
            if (it == items.end()) return nullptr;
            return DdeCreateDataHandle(inst, it->second.data(), it->second.size(), 0, h2, fmt, 0);
        }
        case XTYP_ADVSTART:
            return reinterpret_cast<HDDEDATA>(Text(h2, inst) != "Refused");
        case XTYP_ADVSTOP:
            seen.push_back("advstop " + Text(h2, inst));
            return nullptr;
        case XTYP_ADVREQ: {
            std::string s = "adv " + Text(h2, inst) + " " + std::to_string(d1);
            // The size counts the terminating NUL: "adv X 0" goes out as 8 bytes.
            return DdeCreateDataHandle(inst, s.c_str(), s.size() + 1, 0, h2, fmt, 0);
        }
        case XTYP_ADVDATA:
            seen.push_back("advdata " + Text(h2, inst) + ": " + Bytes(data).c_str());
            return reinterpret_cast<HDDEDATA>(uintptr_t(DDE_FACK));
        }
        return nullptr;
    }
};

// A DDE callback carries no user pointer, so each instantiation finds its peer by slot. Set slot N
// (0 to 2) before its callback can run, and keep that peer alive meanwhile.
inline Peer* g_peers[3];
template <int N>
HDDEDATA Callback(unsigned t, unsigned f, HCONV c, HSZ a, HSZ b, HDDEDATA d, unsigned long x,
                  unsigned long y) {
    return g_peers[N]->Handle(t, f, c, a, b, d, x, y);
}

} // namespace ddetest
