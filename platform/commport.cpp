// The comm driver over non-blocking fds on the event loop (see commport.h for the device texts).
//
// Each port keeps two byte queues of the sizes given to OpenComm. The fd watch reads into the receive
// queue while it has room (a full queue stops reading, so the kernel's flow control holds the sender)
// and writes the transmit queue out while it is not empty. WriteComm tries the fd at once when the
// queue is empty, so a short write costs no trip through the loop.
//
// Carrier by kind of device:
//   serial      CD of TIOCMGET, sampled when the event word is read
//   pty         the other side is there: HUP (or EIO on read) = lost; a master whose slave comes back
//               regains it (checked when the event word is read, as a HUP fd cannot stay watched)
//   stream      connected until end of file or an error
//   vmodem      the virtual modem's CD
#include "platform/commport.h"

#include "platform/profile.h"
#include "platform/vmodem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxDevice = kazplat::kMaxCommDevice;
constexpr unsigned kMaxQueue = 65535; // the counts of COMSTAT are 16 bit

enum class TKind { Serial, PtySlave, PtyMaster, Stream, VModem };

// A fixed-capacity byte ring.
class TQueue {
public:
    explicit TQueue(size_t cap) : buf(cap ? cap : 1) {}
    size_t Size() const { return n; }
    size_t Room() const { return buf.size() - n; }
    void Clear() { head = n = 0; }
    size_t Put(const uint8_t* p, size_t len) {
        len = std::min(len, Room());
        for (size_t done = 0; done < len;) {
            size_t tail = (head + n) % buf.size();
            size_t run = std::min(len - done, buf.size() - tail);
            memcpy(&buf[tail], p + done, run);
            done += run;
            n += run;
        }
        return len;
    }
    size_t Get(uint8_t* p, size_t len) {
        len = std::min(len, n);
        for (size_t done = 0; done < len;) {
            size_t run = std::min(len - done, buf.size() - head);
            memcpy(p + done, &buf[head], run);
            done += run;
            Drop(run);
        }
        return len;
    }
    // The first contiguous run of bytes.
    const uint8_t* Front(size_t* len) const {
        *len = std::min(n, buf.size() - head);
        return &buf[head];
    }
    // Where up to *len bytes can be appended in one run.
    uint8_t* Back(size_t* len) {
        size_t tail = (head + n) % buf.size();
        *len = n == buf.size() ? 0 : (tail >= head ? buf.size() - tail : head - tail);
        return &buf[tail];
    }
    void Commit(size_t len) { n += len; }
    void Drop(size_t len) {
        len = std::min(len, n);
        head = (head + len) % buf.size();
        n -= len;
        if (n == 0) head = 0;
    }

private:
    std::vector<uint8_t> buf;
    size_t head = 0;
    size_t n = 0;
};

uint64_t gPortSerial = 0;

struct TPort {
    int id = -1;
    std::string device;
    TKind kind = TKind::Stream;
    int fd = -1;
    bool ownFd = true;
    std::unique_ptr<kazplat::TCommModemLine> modem;
    TQueue rx;
    TQueue tx;
    DCB dcb;
    int watch = 0;
    short watchEvents = 0;
    bool hungUp = false;     // the fd reported HUP or end of file: not watched for reading any more
    bool connecting = false; // a TCP connect still under way: the carrier rises when it stands
    HWND hwnd = nullptr;
    unsigned mask = 0;
    unsigned events = 0;
    int error = 0;
    int stickyError = 0;
    bool rxPosted = false;
    bool evPosted = false;
    bool dtr = true;
    bool rts = true;
    bool cd = false;
    bool ri = false;
    bool cts = false;
    bool dsr = false;

    // An edge-triggered epoll of the fd alone, made at the first full read of a tty: it tells
    // when the tty's next piece has landed (see AwaitTtyRefill).
    int refillEp = -1;
    bool readFull = false;  // the last read of a tty came back with its whole buffer
    bool edgeTaken = false; // the refill wait has just taken the edge of the piece about to be read
    const uint64_t serial;  // tells this port from a later one opened in the same slot

    TPort(unsigned in, unsigned out) : rx(in), tx(out), serial(++gPortSerial) {}
    ~TPort() {
        if (refillEp >= 0) close(refillEp);
    }
    TPort(const TPort&) = delete;
    TPort& operator=(const TPort&) = delete;
};

std::vector<std::unique_ptr<TPort>>& Ports() {
    static std::vector<std::unique_ptr<TPort>> ports;
    return ports;
}

TPort* Find(int cid) {
    auto& ports = Ports();
    if (cid < 0 || size_t(cid) >= ports.size()) return nullptr;
    return ports[size_t(cid)].get();
}

// While the loop serves a port's fd, its notes are gathered and handed over at the end of that
// call, not posted: a trip through the queue for each read of a tty's 4 KB would cost the link speed.
TPort* gServing = nullptr;
int gServingBits = 0;

void Post(TPort& p, int bits) {
    if (!p.hwnd) return;
    if (&p == gServing) {
        gServingBits |= bits;
        return;
    }
    PostMessage(p.hwnd, WM_COMMNOTIFY, WPARAM(p.id), LPARAM(bits));
}

void RaiseEvent(TPort& p, unsigned ev) {
    p.events |= ev;
    if ((ev & p.mask) && !p.evPosted) {
        p.evPosted = true;
        Post(p, CN_EVENT);
    }
}

void SetCarrier(TPort& p, bool on) {
    if (p.cd == on) return;
    p.cd = on;
    RaiseEvent(p, EV_RLSD);
}

void UpdateWatch(TPort& p);

void HangUp(TPort& p) {
    p.hungUp = true;
    if (p.kind != TKind::VModem) SetCarrier(p, false);
    UpdateWatch(p);
}

// A tty hands at most its line discipline's 4 KB input buffer to one read, and refills it from
// its own queue only after that read, on a kernel worker. When a read comes back full the line is
// delivering faster than that. Asked again before the refill has landed, the tty (poll or read)
// waits for the worker to finish, asleep, and the wake-up then costs more than the refill took: on
// a fast line most pieces would cost a sleep. So once a full piece is handled, the port watches a
// second, edge-triggered epoll of the fd for a short while: the worker's wake-up marks it ready
// without our asking the tty anything, so neither its lock nor its flush is taken. On a slow line
// reads are never full, and nothing waits.
constexpr size_t kTtyReadFull = 4000;
constexpr auto kTtyRefillWait = std::chrono::microseconds(60);
// Pieces handled in one turn before the loop serves its other fds and timers (about a millisecond
// of a fast line).
constexpr int kTtyRefillRounds = 16;

bool IsTty(const TPort& p) {
    return p.kind != TKind::Stream && p.kind != TKind::VModem;
}

// Drops the edge the piece about to be read has left, so the wait after it sees only the refill.
// The tty holds data here, so its poll answers at once.
void ClearRefillEdge(TPort& p) {
    if (p.refillEp < 0) return;
    if (p.edgeTaken) {
        // The wait that saw the piece land took its edge: asking again finds none (a read per piece).
        p.edgeTaken = false;
        return;
    }
    epoll_event ev;
    (void)epoll_wait(p.refillEp, &ev, 1, 0);
}

// True when the tty's next piece landed within kTtyRefillWait.
bool AwaitTtyRefill(TPort& p) {
    if (p.refillEp < 0) {
        p.refillEp = epoll_create1(EPOLL_CLOEXEC);
        if (p.refillEp < 0) return false;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLET;
        if (epoll_ctl(p.refillEp, EPOLL_CTL_ADD, p.fd, &ev) != 0) {
            close(p.refillEp);
            p.refillEp = -1;
            return false;
        }
    }
    const auto until = std::chrono::steady_clock::now() + kTtyRefillWait;
    do {
        epoll_event ev;
        if (epoll_wait(p.refillEp, &ev, 1, 0) > 0) {
            p.edgeTaken = true;
            return true;
        }
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Reads what the fd has into the receive queue.
void FillRx(TPort& p) {
    bool got = false;
    size_t taken = 0;
    p.readFull = false;
    ClearRefillEdge(p);
    while (p.rx.Room() > 0) {
        size_t room = 0;
        uint8_t* at = p.rx.Back(&room);
        ssize_t r = read(p.fd, at, room);
        if (r > 0) {
            p.rx.Commit(size_t(r));
            got = true;
            taken += size_t(r);
            if (size_t(r) < room) {
                // A piece may have come in two reads where the queue wraps.
                p.readFull = taken >= kTtyReadFull && IsTty(p);
                break;
            }
            continue;
        }
        if (r == 0) {
            HangUp(p);
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (errno != EIO || p.kind == TKind::Serial) p.error |= CE_IOE;
            HangUp(p);
        }
        break;
    }
    if (got) {
        p.events |= EV_RXCHAR;
        if (!p.rxPosted) {
            p.rxPosted = true;
            Post(p, CN_RECEIVE);
        }
    }
}

// Writes the transmit queue to the fd as far as it takes it.
void FlushTx(TPort& p) {
    bool wrote = false;
    while (p.tx.Size() > 0) {
        size_t len = 0;
        const uint8_t* at = p.tx.Front(&len);
        ssize_t w = p.kind == TKind::Stream || p.kind == TKind::VModem ? send(p.fd, at, len, MSG_NOSIGNAL)
                                                                       : write(p.fd, at, len);
        if (w > 0) {
            p.tx.Drop(size_t(w));
            wrote = true;
            // A short write means the device is full: the watch says when it takes more.
            if (size_t(w) < len) break;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // Nobody reads any more: what is queued can never go out.
            p.tx.Clear();
            HangUp(p);
            wrote = true;
        }
        break;
    }
    if (wrote && p.tx.Size() == 0) RaiseEvent(p, EV_TXEMPTY);
}

void ServeFd(TPort* p, short revents);

void OnFd(TPort* p, short revents) {
    const int id = p->id;
    const uint64_t serial = p->serial;
    for (int round = 1;; ++round) {
        gServing = p;
        gServingBits = 0;
        ServeFd(p, revents);
        gServing = nullptr;
        int bits = gServingBits;
        gServingBits = 0;
        if (bits && p->hwnd) SendMessage(p->hwnd, WM_COMMNOTIFY, WPARAM(p->id), LPARAM(bits));
        // The window may have closed the port.
        p = Find(id);
        if (!p || p->serial != serial) return;
        if (!p->readFull || p->hungUp || p->rx.Room() == 0 || round == kTtyRefillRounds) return;
        if (!AwaitTtyRefill(*p)) return;
        revents = short(POLLIN | (p->tx.Size() > 0 ? POLLOUT : 0));
    }
}

void ServeFd(TPort* p, short revents) {
    if (p->connecting) {
        if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(p->fd, SOL_SOCKET, SO_ERROR, &err, &len);
        p->connecting = false;
        if (err != 0) {
            p->tx.Clear();
            p->hungUp = true;
            UpdateWatch(*p);
            return;
        }
        SetCarrier(*p, true);
    }
    if (revents & POLLOUT) FlushTx(*p);
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        if (p->rx.Room() > 0) FillRx(*p);
        if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLIN) && !p->hungUp) HangUp(*p);
    }
    UpdateWatch(*p);
}

void UpdateWatch(TPort& p) {
    short want = 0;
    if (p.connecting)
        want = POLLOUT; // until the connect is decided
    else {
        if (!p.hungUp && p.rx.Room() > 0) want |= POLLIN;
        if (!p.hungUp && p.tx.Size() > 0) want |= POLLOUT;
    }
    if (want == 0) {
        if (p.watch) kazplat::UnwatchFd(p.watch);
        p.watch = 0;
        p.watchEvents = 0;
        return;
    }
    if (p.watch && want == p.watchEvents) return;
    if (p.watch) {
        kazplat::ChangeFdEvents(p.watch, want);
    } else {
        int id = p.id;
        p.watch = kazplat::WatchFd(p.fd, want, [id](int, short revents) {
            if (TPort* q = Find(id)) OnFd(q, revents);
        });
    }
    p.watchEvents = want;
}

// Modem lines of a serial device, a pty master's slave coming back, the virtual modem's lines.
void SampleLines(TPort& p) {
    switch (p.kind) {
    case TKind::Serial: {
        int st = 0;
        if (ioctl(p.fd, TIOCMGET, &st) == 0) {
            bool ring = st & TIOCM_RI;
            bool cts = st & TIOCM_CTS;
            bool dsr = st & TIOCM_DSR;
            if (ring && !p.ri) RaiseEvent(p, EV_RING);
            if (cts != p.cts) RaiseEvent(p, EV_CTS);
            if (dsr != p.dsr) RaiseEvent(p, EV_DSR);
            p.ri = ring;
            p.cts = cts;
            p.dsr = dsr;
            SetCarrier(p, st & TIOCM_CAR);
        }
        break;
    }
    case TKind::PtyMaster:
        if (p.hungUp) {
            struct pollfd pfd = {p.fd, POLLIN, 0};
            if (poll(&pfd, 1, 0) >= 0 && !(pfd.revents & POLLHUP)) {
                p.hungUp = false;
                SetCarrier(p, true);
                UpdateWatch(p);
            }
        }
        break;
    case TKind::VModem:
        if (p.modem) {
            SetCarrier(p, p.modem->Cd());
            if (p.modem->Ri() && !p.ri) RaiseEvent(p, EV_RING);
            p.ri = p.modem->Ri();
        }
        break;
    default:
        break;
    }
}

bool IsPtyMaster(int fd) {
    unsigned n = 0;
    return ioctl(fd, TIOCGPTN, &n) == 0;
}

bool IsPtySlave(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

speed_t TermiosSpeed(uint16_t code) {
    switch (code) {
    case CBR_300:
        return B300;
    case CBR_600:
        return B600;
    case CBR_1200:
        return B1200;
    case CBR_2400:
        return B2400;
    case CBR_4800:
        return B4800;
    case CBR_9600:
        return B9600;
    case CBR_19200:
        return B19200;
    case CBR_38400:
        return B38400;
    case CBR_57600:
        return B57600;
    case CBR_115200:
        return B115200;
    default:
        return 0;
    }
}

uint16_t CodeOfSpeed(speed_t s) {
    switch (s) {
    case B300:
        return CBR_300;
    case B600:
        return CBR_600;
    case B1200:
        return CBR_1200;
    case B2400:
        return CBR_2400;
    case B4800:
        return CBR_4800;
    case B9600:
        return CBR_9600;
    case B19200:
        return CBR_19200;
    case B38400:
        return CBR_38400;
    case B57600:
        return CBR_57600;
    case B115200:
        return CBR_115200;
    default:
        return CBR_9600;
    }
}

// Raw mode on a tty; the DCB's framing and flow control on a serial device.
bool ApplyTermios(TPort& p) {
    if (p.kind != TKind::Serial && p.kind != TKind::PtySlave && p.kind != TKind::PtyMaster) return true;
    struct termios t;
    if (tcgetattr(p.fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (p.kind == TKind::Serial) {
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        t.c_cflag |= p.dcb.ByteSize == 7 ? CS7 : p.dcb.ByteSize == 6 ? CS6 : p.dcb.ByteSize == 5 ? CS5 : CS8;
        if (p.dcb.Parity == 1) t.c_cflag |= PARENB | PARODD;
        if (p.dcb.Parity == 2) t.c_cflag |= PARENB;
        if (p.dcb.StopBits == 2) t.c_cflag |= CSTOPB;
        if (p.dcb.fOutxCtsFlow || p.dcb.fRtsflow) t.c_cflag |= CRTSCTS;
        if (p.dcb.fOutX) t.c_iflag |= IXON;
        if (p.dcb.fInX) t.c_iflag |= IXOFF;
        if (speed_t s = TermiosSpeed(p.dcb.BaudRate)) {
            cfsetispeed(&t, s);
            cfsetospeed(&t, s);
        }
    }
    return tcsetattr(p.fd, TCSANOW, &t) == 0;
}

// A non-blocking connect; *pending when it is still under way.
int ConnectTcp(const std::string& host, int portNumber, bool* pending) {
    *pending = false;
    std::string port = std::to_string(portNumber);
    struct addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    for (struct addrinfo* a = res; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        // Nothing waits for a far peer: the port opens at once and its carrier rises once the
        // connection stands (or never, when it fails).
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        if (errno == EINPROGRESS) {
            *pending = true;
            break;
        }
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// Opens the device of a port; the port's kind and fd are set. 0 or an IE_* code.
int OpenDevice(TPort& p) {
    kazplat::TCommDevice d;
    bool parsed = kazplat::ParseCommDevice(p.device, d, nullptr);
    using K = kazplat::TCommDevice::TKind;
    if (d.kind == K::Tcp) {
        if (!parsed) return IE_HARDWARE;
        p.fd = ConnectTcp(d.host, d.port, &p.connecting);
        if (p.fd < 0) return IE_HARDWARE;
        p.kind = TKind::Stream;
    } else if (d.kind == K::VModem) {
        if (!kazplat::gOpenCommModemLine) return IE_HARDWARE;
        int rc = 0;
        p.modem = kazplat::gOpenCommModemLine(d.spec, &rc);
        if (!p.modem) return rc ? rc : IE_HARDWARE;
        p.fd = p.modem->Fd();
        p.ownFd = false;
        p.kind = TKind::VModem;
        int id = p.id;
        p.modem->SetLineCallback([id] {
            if (TPort* q = Find(id)) SampleLines(*q);
        });
    } else if (d.kind == K::Fd) {
        if (!parsed || fcntl(d.fd, F_GETFD) < 0) return IE_BADID;
        p.fd = d.fd;
        p.ownFd = false; // the caller's: it closes it
        struct stat st;
        if (fstat(p.fd, &st) != 0) return IE_BADID;
        p.kind = S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) ? TKind::Stream
                 : IsPtyMaster(p.fd)                          ? TKind::PtyMaster
                 : IsPtySlave(p.fd)                           ? TKind::PtySlave
                 : isatty(p.fd)                               ? TKind::Serial
                                                              : TKind::Stream;
    } else {
        p.fd = open(d.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (p.fd < 0) return errno == EBUSY || errno == EACCES ? IE_OPEN : IE_HARDWARE;
        if (!isatty(p.fd)) {
            close(p.fd);
            p.fd = -1;
            return IE_HARDWARE;
        }
        p.kind = IsPtyMaster(p.fd) ? TKind::PtyMaster : IsPtySlave(p.fd) ? TKind::PtySlave : TKind::Serial;
        if (p.kind == TKind::Serial) ioctl(p.fd, TIOCEXCL);
    }
    int fl = fcntl(p.fd, F_GETFL);
    if (fl >= 0) fcntl(p.fd, F_SETFL, fl | O_NONBLOCK);
    // The state the line starts in: a pty's other side and a stream are there from the start.
    switch (p.kind) {
    case TKind::PtyMaster:
    case TKind::PtySlave: {
        struct pollfd pfd = {p.fd, POLLIN, 0};
        p.cd = poll(&pfd, 1, 0) >= 0 && !(pfd.revents & POLLHUP);
        p.hungUp = !p.cd;
        break;
    }
    case TKind::Stream:
        p.cd = !p.connecting;
        break;
    case TKind::VModem:
        p.cd = p.modem->Cd();
        break;
    case TKind::Serial: {
        struct termios t;
        if (tcgetattr(p.fd, &t) == 0) p.dcb.BaudRate = CodeOfSpeed(cfgetospeed(&t));
        int st = 0;
        if (ioctl(p.fd, TIOCMGET, &st) == 0) p.cd = st & TIOCM_CAR;
        break;
    }
    }
    if (p.dcb.BaudRate == 0) p.dcb.BaudRate = CBR_9600;
    ApplyTermios(p);
    return 0;
}

int SetModemLine(TPort& p, int bit, bool on) {
    if (p.kind == TKind::Serial) {
        int b = bit;
        return ioctl(p.fd, on ? TIOCMBIS : TIOCMBIC, &b) == 0 ? 0 : -1;
    }
    if (p.kind == TKind::VModem && bit == TIOCM_DTR && p.modem) p.modem->SetDtr(on);
    return 0;
}

} // namespace

namespace kazplat {

TCommModemLine::~TCommModemLine() = default;
std::unique_ptr<TCommModemLine> (*gOpenCommModemLine)(const std::string& spec, int* error) = nullptr;

std::string ResolveCommName(const char* name) {
    if (!name) return std::string();
    std::string n = name;
    if (n.size() >= 4 && strncasecmp(n.c_str(), "COM", 3) == 0) {
        std::string digits = n.substr(3);
        if (!digits.empty() && digits.back() == ':') digits.pop_back();
        bool allDigits =
            !digits.empty() && digits.size() <= 3 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return isdigit((unsigned char)c); });
        if (allDigits && atoi(digits.c_str()) >= 1) {
            int num = atoi(digits.c_str());
            std::string key = "COM" + std::to_string(num);
            std::string def = "/dev/ttyS" + std::to_string(num - 1);
            char buf[1024];
            GetPrivateProfileString("Ports", key.c_str(), def.c_str(), buf, int(sizeof buf), "kazorin.ini");
            return buf;
        }
    }
    return n;
}

bool ParseTcpPort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long n = strtol(text.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return false;
    port = int(n);
    return true;
}

bool ParseCommDevice(const std::string& text, TCommDevice& d, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    d = TCommDevice();
    if (StartsWithNoCase(text, "tcp:")) d.kind = TCommDevice::TKind::Tcp;
    if (StartsWithNoCase(text, "vmodem:")) d.kind = TCommDevice::TKind::VModem;
    if (StartsWithNoCase(text, "fd:")) d.kind = TCommDevice::TKind::Fd;
    if (text.empty()) return fail("no device");
    if (text.size() > kMaxCommDevice)
        return fail(std::to_string(text.size()) + " bytes, more than the " + std::to_string(kMaxCommDevice) +
                    " a port's device may hold");
    switch (d.kind) {
    case TCommDevice::TKind::Tcp: {
        std::string hostPort = text.substr(4);
        size_t colon = hostPort.rfind(':');
        if (colon == std::string::npos || colon == 0) return fail("no HOST:PORT after tcp:");
        d.host = hostPort.substr(0, colon);
        if (d.host.size() > 2 && d.host.front() == '[' && d.host.back() == ']')
            d.host = d.host.substr(1, d.host.size() - 2);
        if (!ParseTcpPort(hostPort.substr(colon + 1), d.port))
            return fail("bad TCP port '" + hostPort.substr(colon + 1) + "' (1 to 65535)");
        return true;
    }
    case TCommDevice::TKind::VModem: {
        d.spec = text.substr(7);
        TVModemConfig cfg;
        std::string why;
        if (!ParseVModemSpec(d.spec, cfg, &why)) return fail(why);
        return true;
    }
    case TCommDevice::TKind::Fd: {
        const char* digits = text.c_str() + 3;
        char* end = nullptr;
        long n = strtol(digits, &end, 10);
        if (end == digits || *end || n < 0 || n > 1 << 20) return fail("bad fd '" + text.substr(3) + "'");
        d.fd = int(n);
        return true;
    }
    case TCommDevice::TKind::Device:
        d.path = text;
        return true;
    }
    return true;
}

bool HoldDtrOnDevice(const char* device) {
    if (!device || device[0] != '/' || strlen(device) > kMaxDevice) return false;
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = false;
    termios t{};
    int bits = TIOCM_DTR;
    if (isatty(fd) && tcgetattr(fd, &t) == 0) {
        t.c_cflag &= ~tcflag_t(HUPCL);
        ok = tcsetattr(fd, TCSANOW, &t) == 0 && ioctl(fd, TIOCMBIS, &bits) == 0;
    }
    close(fd);
    return ok;
}

int CommFd(int cid) {
    TPort* p = Find(cid);
    return p ? p->fd : -1;
}

unsigned CommModemStatus(int cid) {
    TPort* p = Find(cid);
    if (!p) return 0;
    SampleLines(*p);
    return (p->dtr ? 1u : 0u) | (p->rts ? 2u : 0u) | (p->cd ? 4u : 0u) | (p->ri ? 8u : 0u) |
           (p->cts ? 16u : 0u) | (p->dsr ? 32u : 0u);
}

int CommListenPort(int cid) {
    TPort* p = Find(cid);
    return p && p->modem ? p->modem->ListenPort() : 0;
}

void InjectCommError(int cid, int error, bool sticky) {
    if (TPort* p = Find(cid)) {
        p->error |= error;
        p->stickyError = sticky ? error : 0;
    }
}

int FindComm(const char* device) {
    if (!device) return -1;
    for (auto& p : Ports())
        if (p && p->device == device) return p->id;
    return -1;
}

} // namespace kazplat

int OpenComm(const char* name, unsigned inQueue, unsigned outQueue) {
    std::string dev = kazplat::ResolveCommName(name);
    if (dev.empty() || dev.size() > kMaxDevice) return IE_BADID;
    if (kazplat::FindComm(dev.c_str()) >= 0) return IE_OPEN;
    if (inQueue == 0 || outQueue == 0) return IE_MEMORY;
    auto port = std::make_unique<TPort>(std::min(inQueue, kMaxQueue), std::min(outQueue, kMaxQueue));
    auto& ports = Ports();
    size_t slot = 0;
    while (slot < ports.size() && ports[slot])
        ++slot;
    if (slot == ports.size()) ports.emplace_back();
    port->id = int(slot);
    port->device = dev;
    if (int rc = OpenDevice(*port); rc != 0) {
        if (port->fd >= 0 && port->ownFd) close(port->fd);
        return rc;
    }
    ports[slot] = std::move(port);
    UpdateWatch(*ports[slot]);
    if (ports[slot]->kind == TKind::Serial) SetModemLine(*ports[slot], TIOCM_DTR | TIOCM_RTS, true);
    return int(slot);
}

int CloseComm(int cid) {
    TPort* p = Find(cid);
    if (!p) return IE_BADID;
    if (p->watch) kazplat::UnwatchFd(p->watch);
    if (p->kind == TKind::Serial) {
        SetModemLine(*p, TIOCM_DTR | TIOCM_RTS, false);
        ioctl(p->fd, TIOCNXCL);
    }
    if (p->ownFd && p->fd >= 0) close(p->fd);
    Ports()[size_t(cid)].reset();
    return 0;
}

int GetCommState(int cid, DCB* dcb) {
    TPort* p = Find(cid);
    if (!p || !dcb) return IE_BADID;
    *dcb = p->dcb;
    dcb->Id = uint8_t(cid);
    return 0;
}

int SetCommState(const DCB* dcb) {
    if (!dcb) return IE_BADID;
    TPort* p = Find(dcb->Id);
    if (!p) return IE_BADID;
    if (dcb->BaudRate >= 0xFF00 && TermiosSpeed(dcb->BaudRate) == 0) return -12; // IE_BAUDRATE
    p->dcb = *dcb;
    return ApplyTermios(*p) ? 0 : IE_HARDWARE;
}

int ReadComm(int cid, void* buf, int n) {
    TPort* p = Find(cid);
    if (!p || !buf || n <= 0) return 0;
    p->rxPosted = false;
    bool wasFull = p->rx.Room() == 0;
    int got = int(p->rx.Get(static_cast<uint8_t*>(buf), size_t(n)));
    if (wasFull && got > 0) {
        // Reading was stopped by the full queue: take what waits in the fd now.
        FillRx(*p);
        UpdateWatch(*p);
    }
    if (p->rx.Size() == 0) p->events &= ~EV_RXCHAR;
    return p->error ? -got : got;
}

int WriteComm(int cid, const void* buf, int n) {
    TPort* p = Find(cid);
    if (!p || !buf || n <= 0) return 0;
    if (p->hungUp) {
        // Nobody to send to: taken and dropped, as a line without carrier would.
        return n;
    }
    bool wasEmpty = p->tx.Size() == 0;
    int taken = int(p->tx.Put(static_cast<const uint8_t*>(buf), size_t(n)));
    if (wasEmpty && !p->connecting) FlushTx(*p);
    UpdateWatch(*p);
    if (taken < n) {
        p->error |= CE_TXFULL;
        return -taken;
    }
    return taken;
}

int GetCommError(int cid, COMSTAT* stat) {
    TPort* p = Find(cid);
    if (!p) return CE_IOE;
    int e = p->error;
    p->error = p->stickyError;
    if (stat) {
        stat->status = 0;
        stat->cbInQue = uint16_t(p->rx.Size());
        stat->cbOutQue = uint16_t(p->tx.Size());
    }
    return e;
}

int FlushComm(int cid, int queue) {
    TPort* p = Find(cid);
    if (!p) return IE_BADID;
    if (queue == 0) {
        p->tx.Clear();
        if (p->kind != TKind::Stream && p->kind != TKind::VModem) tcflush(p->fd, TCOFLUSH);
    } else {
        p->rx.Clear();
        p->rxPosted = false;
        p->events &= ~EV_RXCHAR;
        if (p->kind != TKind::Stream && p->kind != TKind::VModem) tcflush(p->fd, TCIFLUSH);
    }
    UpdateWatch(*p);
    return 0;
}

long EscapeCommFunction(int cid, int function) {
    TPort* p = Find(cid);
    if (!p) return IE_BADID;
    switch (function) {
    case SETDTR:
        p->dtr = true;
        return SetModemLine(*p, TIOCM_DTR, true);
    case CLRDTR:
        p->dtr = false;
        return SetModemLine(*p, TIOCM_DTR, false);
    case SETRTS:
        p->rts = true;
        return SetModemLine(*p, TIOCM_RTS, true);
    case CLRRTS:
        p->rts = false;
        return SetModemLine(*p, TIOCM_RTS, false);
    case SETXON:
        if (p->kind == TKind::Serial) tcflow(p->fd, TCOON);
        return 0;
    case SETXOFF:
        if (p->kind == TKind::Serial) tcflow(p->fd, TCOOFF);
        return 0;
    default:
        return -1;
    }
}

int SetCommBreak(int cid) {
    TPort* p = Find(cid);
    if (!p) return IE_BADID;
    if (p->kind == TKind::Serial || p->kind == TKind::PtySlave || p->kind == TKind::PtyMaster)
        return ioctl(p->fd, TIOCSBRK) == 0 ? 0 : -1;
    return 0;
}

int ClearCommBreak(int cid) {
    TPort* p = Find(cid);
    if (!p) return IE_BADID;
    if (p->kind == TKind::Serial || p->kind == TKind::PtySlave || p->kind == TKind::PtyMaster)
        return ioctl(p->fd, TIOCCBRK) == 0 ? 0 : -1;
    return 0;
}

BOOL EnableCommNotification(int cid, HWND hwnd, int, int) {
    TPort* p = Find(cid);
    if (!p) return 0;
    p->hwnd = hwnd;
    p->rxPosted = p->evPosted = false;
    if (hwnd && p->rx.Size() > 0) {
        p->rxPosted = true;
        Post(*p, CN_RECEIVE);
    }
    return 1;
}

unsigned SetCommEventMask(int cid, unsigned mask) {
    TPort* p = Find(cid);
    if (!p) return 0;
    p->mask = mask;
    p->events = 0;
    p->evPosted = false;
    SampleLines(*p);
    if (p->cd) RaiseEvent(*p, EV_RLSD);
    return p->events;
}

unsigned GetCommEventMask(int cid, unsigned clear) {
    TPort* p = Find(cid);
    if (!p) return 0;
    SampleLines(*p);
    unsigned ev = p->events | (p->cd ? EV_RLSDS : 0u) | (p->cts ? EV_CTSS : 0u) | (p->dsr ? EV_DSRS : 0u);
    p->events &= ~clear;
    p->evPosted = false;
    if (p->events & p->mask & ~(EV_RXCHAR)) {
        p->evPosted = true;
        Post(*p, CN_EVENT);
    }
    return ev;
}
