// What the connector's tests share: the event loop and timer server of a test, pty and socket pairs
// for a port to stand on, and a callback that records what the port tells it.
#pragma once
#include "comm/comm.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "prof/line.h"
#include "prof/modem.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/scratch.h"
#include "util/datetime.h"
#include "util/strings.h"
#include "util/timer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace kaztest {

// Modem strings and time-outs that the virtual modem answers, for tests that drive a line through it.
// A TCP listener on a free port of 127.0.0.1, for a virtual modem to dial; its port in *port.
inline int LoopbackListener(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

inline void SetVirtualModemOptions(TModemOptions& options, TAnswerOptions& answer) {
    options.Response.SetDefaultValues();
    szcopy(options.Init, "ATZ^r^wATE0&C1&D2^r^w", sizeof options.Init);
    szcopy(options.DialPrefix, "ATDT", sizeof options.DialPrefix);
    szcopy(options.DialSuffix, "^r", sizeof options.DialSuffix);
    szcopy(options.Answer, "ATA^r", sizeof options.Answer);
    szcopy(options.Abort, "^r^p", sizeof options.Abort);
    szcopy(options.Hangup, "^d^p^u", sizeof options.Hangup);
    answer.DialTimeout = 60;
    answer.AnswerTimeout = 60;
}

// A pseudo-terminal pair: the port opens the slave by its path, the test holds the master.
struct TPtyPair {
    int master = -1;
    int slave = -1;
    std::string path;
    TPtyPair() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        struct termios t;
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        // The slave stays open here until the port has its own: a pty whose slave was never opened
        // reads as hung up on the master side.
    }
    ~TPtyPair() {
        CloseMaster();
        if (slave >= 0) close(slave);
    }
    void CloseMaster() {
        if (master >= 0) close(master);
        master = -1;
    }
    void CloseSlave() {
        if (slave >= 0) close(slave);
        slave = -1;
    }
};

// A connected pair of stream sockets; the port adopts one end as "fd:N".
struct TSocketPair {
    int ours = -1;
    int theirs = -1;
    TSocketPair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        ours = sv[0];
        theirs = sv[1];
        fcntl(theirs, F_SETFL, fcntl(theirs, F_GETFL) | O_NONBLOCK);
    }
    ~TSocketPair() {
        if (ours >= 0) close(ours);
        CloseTheirs();
    }
    void CloseTheirs() {
        if (theirs >= 0) close(theirs);
        theirs = -1;
    }
    std::string Device() const { return "fd:" + std::to_string(ours); }
};

// Writes all of it to a non-blocking fd, pumping the loop while the fd is full.
inline bool WriteAllPumping(int fd, const void* data, size_t n, uint64_t limitMs = 20000) {
    const char* p = static_cast<const char*>(data);
    uint64_t deadline = GetTickCount() + limitMs;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (GetTickCount() > deadline) return false;
        kazplat::DispatchPending();
        struct pollfd pfd = {fd, POLLOUT, 0};
        poll(&pfd, 1, 10);
    }
    return true;
}

// Reads what the fd has now into out.
inline void ReadAvailable(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        out.append(buf, size_t(r));
    }
}

// Runs the loop until done() or the limit (real milliseconds, or virtual ones on the virtual clock).
// How often what occurs in s.
inline size_t CountOf(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

inline bool Pump(const std::function<bool()>& done, uint64_t limitMs = 20000) {
    return kazplat::RunUntil(done, GetTickCount() + limitMs);
}

// Pumps until the fd has given at least n bytes.
inline bool ReadPumping(int fd, std::string& out, size_t n, uint64_t limitMs = 20000) {
    return Pump(
        [&] {
            ReadAvailable(fd, out);
            if (out.size() >= n) return true;
            struct pollfd pfd = {fd, POLLIN, 0};
            poll(&pfd, 1, 1);
            return false;
        },
        limitMs);
}

// The loop, the timer server and a home of its own for one test.
class TCommTestBase {
public:
    TCommTestBase() : home("kazcomm") {
        setenv("KAZORIN_HOME", home.Path().c_str(), 1);
        kazplat::ResetEventLoop();
        server = std::make_unique<TTimerServer>(nullptr);
    }
    virtual ~TCommTestBase() {
        server.reset();
        kazplat::ResetEventLoop();
    }
    TScratchDir home;
    std::unique_ptr<TTimerServer> server;
};

// The virtual clock with the seconds of TUnixTime following it; a base class ahead of TCommTestBase, so
// the timer server starts on it.
class TVirtualTime {
public:
    TVirtualTime() {
        kazplat::EnableVirtualClock(1000000);
        TZazTime::SetClockOverride(Seconds);
    }
    ~TVirtualTime() {
        TZazTime::SetClockOverride(nullptr);
        kazplat::DisableVirtualClock();
    }
    static unsigned long Seconds() { return 1700000000ul + (unsigned long)(GetTickCount() / 1000); }
};

// A callback that records every notification and consumes what it is given.
class TRecordingCallback : public TCommCallback {
public:
    explicit TRecordingCallback(TComm& c) : comm(c) {}
    void CommNotifyTxEmptying() override {
        events.push_back("emptying");
        pendingAtEmptying = comm.GetBytesToSend();
    }
    void CommNotifyTxEmpty() override { events.push_back("txempty"); }
    void CommPartialRxBuffer() override { events.push_back("partial"); }
    void CommFilledRxBuffer() override {
        events.push_back("filled");
        if (onFilled) onFilled();
    }
    void CommReceiveNotify() override {
        {
            TComm::TLockRx rx(comm);
            unsigned long n = rx->GetUnread();
            maxSeen = std::max<unsigned long>(maxSeen, n);
            if (!consume) return;
            received.append(rx->GetPointer(rx->GetReadMark()), n);
            rx->SkipTail(n);
            if (events.empty() || events.back() != "rx") events.push_back("rx");
        }
        if (onReceive) onReceive();
    }
    void CommCarrierNotify(int on) override { events.push_back(on ? "carrier1" : "carrier0"); }

    bool Has(const std::string& e) const {
        for (const auto& x : events)
            if (x == e) return true;
        return false;
    }
    // What the far end sends, queued on its port.
    void Send(const std::string& text) {
        TComm::TLockTx tx(comm);
        tx->PutBlock(text.data(), unsigned(text.size()));
    }

    TComm& comm;
    std::vector<std::string> events;
    std::string received;
    unsigned long maxSeen = 0;
    unsigned pendingAtEmptying = 0;
    bool consume = true;
    std::function<void()> onReceive; // after what came is taken
    std::function<void()> onFilled;
};

// A test whose port is open from the start on our end of a socket pair, the far end in pair.theirs,
// with a recording callback to attach. Base gives the port's owner and logs (owner, log, trace).
template <class Base> class TPairPortTest : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        ASSERT_TRUE(comm.Open(pair.Device().c_str()));
    }

    TSocketPair pair;
    TComm comm{this->owner, this->log, this->trace};
    TRecordingCallback cb{comm};
};

} // namespace kaztest
