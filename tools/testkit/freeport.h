// A loopback port for a listener that starts later (a modem told to listen, a peer started with the
// port on its command line), and whether the listener is up.
#pragma once
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace kaztest {

// A loopback port free at the moment, 0 when none is found. It is taken below the kernel's range for
// outgoing connections: a port that bind(0) handed out lies in that range, where another test's
// connection can take it before our listener is up.
inline int FreePort() {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int top = low > 10001 ? low - 1 : 32000;
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> below(top > 20000 ? 20000 : 10000, top);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = below(pick);
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        const bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (free) return port;
    }
    return 0;
}

// Whether something listens on the loopback port, seen without connecting to it: a second bind on
// the port fails.
inline bool PortListening(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool taken = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    if (s >= 0) close(s);
    return taken;
}

} // namespace kaztest
