// Fuzz target of the DDE client's decoding of what a server answers: a raw listener stands in for
// the server. Its first input frame (by its length prefix) answers the connect; the rest is sent
// once the client's request came, then the server closes. The client connects, asks a request and
// serves what else arrives (advise data).
#include "platform/dde.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

uint32_t g_inst = 0;

HDDEDATA Callback(unsigned type, unsigned, HCONV, HSZ, HSZ, HDDEDATA data, unsigned long, unsigned long) {
    if (type == XTYP_ADVDATA && data) {
        unsigned long n = 0;
        DdeAccessData(data, &n);
        DdeUnaccessData(data);
        return reinterpret_cast<HDDEDATA>(uintptr_t(DDE_FACK));
    }
    return nullptr;
}

void Quiet(const char*) {}

struct Setup {
    HSZ service = nullptr, topic = nullptr, item = nullptr;
    int listener = -1;
    Setup() {
        char tmpl[] = "/tmp/kfuzz-ddec-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        setenv("XDG_RUNTIME_DIR", dir ? dir : "/tmp", 1);
        setenv("KAZORIN_SERVER", "Fuzz", 1);
        kazplat::SetDdeLogSink(Quiet);
        DdeInitialize(&g_inst, Callback, 0, 0);
        service = DdeCreateStringHandle(g_inst, "Raw", CP_WINANSI);
        topic = DdeCreateStringHandle(g_inst, "T", CP_WINANSI);
        item = DdeCreateStringHandle(g_inst, "Item", CP_WINANSI);
        char path[256];
        if (!kazplat::DdeSocketPath("Raw", "T", path, sizeof path)) return;
        // The folders of the socket: <run>/dde/<service>/.
        std::string p = path;
        for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1))
            mkdir(p.substr(0, at).c_str(), 0700);
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strncpy(sa.sun_path, path, sizeof sa.sun_path - 1);
        unlink(path);
        if (bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listener, 4) != 0) {
            close(listener);
            listener = -1;
        }
    }
};

void SendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
    }
}

// One read, waiting at most ms; false at the end of the stream or after the wait.
bool ReadOnce(int fd, int ms) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, ms) <= 0) return false;
    uint8_t buf[65536];
    return recv(fd, buf, sizeof buf, 0) > 0;
}

void Serve(int listener, const uint8_t* data, size_t size) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    ReadOnce(fd, 1000); // the connect frame
    size_t first = size;
    if (size >= 4) {
        size_t len = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
        if (len < size - 4) first = 4 + len;
    }
    SendAll(fd, data, first);
    if (first < size) {
        // The request comes only after an acknowledgement that accepts.
        if (first == 14 && data[4] == 2 && data[5] != 0) ReadOnce(fd, 200);
        SendAll(fd, data + first, size - first);
    }
    shutdown(fd, SHUT_WR);
    for (int n = 0; n < 100 && ReadOnce(fd, 100);)
        ++n;
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (setup.listener < 0) abort();
    std::thread server(Serve, setup.listener, data, size);
    HCONV conv = DdeConnect(g_inst, setup.service, setup.topic, nullptr);
    if (conv) {
        unsigned long result = 0;
        HDDEDATA d = DdeClientTransaction(nullptr, 0, conv, setup.item, CF_TEXT, XTYP_REQUEST, 1000, &result);
        if (d && d != reinterpret_cast<HDDEDATA>(1)) {
            unsigned char buf[64];
            DdeGetData(d, buf, sizeof buf, 0);
            DdeFreeDataHandle(d);
        }
        for (int n = 0; n < 5 && kazplat::DdeDispatch(1); ++n) {
        }
        DdeDisconnect(conv);
    }
    server.join();
    while (kazplat::DdeDispatch(0)) {
    }
    return 0;
}
