// emsidata.x. The packet passwords are masked before anything is written: the file is read by
// people and kept for long, so a session password never reaches it.
#include "session/emsidata.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kazdoor {

std::string MaskEmsiPassword(const std::string& packet) {
    std::string out = packet;
    int field = 0;
    size_t i = 0;
    while (i < out.size()) {
        if (out[i] != '{') {
            ++i;
            continue;
        }
        size_t start = ++i;
        while (i < out.size()) {
            if (out[i] == '}') {
                if (i + 1 < out.size() && out[i + 1] == '}') {
                    i += 2;
                    continue;
                }
                break;
            }
            ++i;
        }
        if (i >= out.size()) break; // an unclosed field: nothing more to find
        if (++field == 3) {
            for (size_t k = start; k < i; ++k)
                out[k] = '*';
            return out;
        }
        ++i;
    }
    return out;
}

bool AppendEmsiData(const std::string& path, const TEmsiRecord& r, XLogBase& log) {
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        log.Printf(1, "Unable to write %s (%s)", path.c_str(), std::strerror(errno));
        return false;
    }
    auto packet = [&](const char* prefix, const std::string* p) {
        std::fprintf(f, "%s%s\r\n", prefix, p ? MaskEmsiPassword(*p).c_str() : "data not available");
    };
    std::fprintf(f, "\r\n--- %s %s --- %s --- %s ---\r\n", r.incoming ? "In" : "Out", r.lineTag.c_str(),
                 r.timeText.c_str(), r.address.c_str());
    if (r.incoming) {
        packet("RX ", r.received);
        packet("TX ", r.sent);
    } else {
        packet("TX ", r.sent);
        packet("RX ", r.received);
    }
    bool ok = std::fclose(f) == 0;
    if (!ok) log.Printf(1, "Unable to write %s", path.c_str());
    return ok;
}

} // namespace kazdoor
