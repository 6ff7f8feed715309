// Fuzz target of the DDE frame decoder: the input is what a peer writes to a server's socket. A
// server instance listens on one topic, a raw socket connects to it, sends the input and closes;
// the layer serves until nothing is left, answering requests and advise starts.
#include "platform/dde.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

uint32_t g_inst = 0;

HDDEDATA Callback(unsigned type, unsigned fmt, HCONV, HSZ, HSZ item, HDDEDATA data, unsigned long,
                  unsigned long) {
    switch (type) {
    case XTYP_CONNECT:
    case XTYP_ADVSTART:
        return reinterpret_cast<HDDEDATA>(1);
    case XTYP_EXECUTE:
    case XTYP_POKE: {
        unsigned long n = 0;
        if (data) DdeAccessData(data, &n);
        if (data) DdeUnaccessData(data);
        return reinterpret_cast<HDDEDATA>(uintptr_t(DDE_FACK));
    }
    case XTYP_REQUEST:
    case XTYP_ADVREQ:
        return DdeCreateDataHandle(g_inst, "answer", 7, 0, item, fmt, 0);
    default:
        return nullptr;
    }
}

void Quiet(const char*) {}

struct Setup {
    HSZ service = nullptr, topic = nullptr;
    std::string path;
    Setup() {
        char tmpl[] = "/tmp/kfuzz-dde-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        setenv("XDG_RUNTIME_DIR", dir ? dir : "/tmp", 1);
        setenv("KAZORIN_SERVER", "Fuzz", 1);
        kazplat::SetDdeLogSink(Quiet);
        DdeInitialize(&g_inst, Callback, 0, 0);
        service = DdeCreateStringHandle(g_inst, "Kazorin", CP_WINANSI);
        topic = DdeCreateStringHandle(g_inst, "Fuzz", CP_WINANSI);
        DdeNameService(g_inst, service, topic, DNS_REGISTER);
        char buf[256];
        if (kazplat::DdeSocketPath("Kazorin", "Fuzz", buf, sizeof buf)) path = buf;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (setup.path.empty()) abort();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, setup.path.c_str(), sizeof sa.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) abort();
    size_t off = 0;
    while (off < size) {
        ssize_t w = send(fd, data + off, size - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += size_t(w);
    }
    shutdown(fd, SHUT_WR);
    // Serve until the layer has seen the end of the stream, reading its answers meanwhile.
    uint8_t sink[65536];
    for (int idle = 0; idle < 3;) {
        bool did = kazplat::DdeDispatch(idle ? 1 : 0);
        while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0)
            did = true;
        idle = did ? 0 : idle + 1;
    }
    close(fd);
    while (kazplat::DdeDispatch(0)) {
    }
    return 0;
}
