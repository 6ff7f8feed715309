// The DDE layer over Unix-domain stream sockets: handles, frames, listeners, conversations and the
// synchronous transactions that keep serving other conversations while they wait.
#include "platform/dde.h"

#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/rundir.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------------------------------
// Wire format: u32 body length (little-endian), then the body: u8 frame type and its fields.
// Strings are u16 length + bytes (at most kMaxName), data is u32 length + bytes.

enum : uint8_t {
    // A conversation opens with kConnect from the client and kConnectAck from the server. After
    // that the server end accepts the transaction types and the client end accepts kAdvData, while
    // Serve drops the partner for a type that belongs to the other direction. The numbers travel
    // on the wire, so both ends must agree on them.
    kConnect = 1,    // u16 version, u32 pid, u32 instance, u8 has context, context fields
    kConnectAck = 2, // u8 accepted, u32 pid, u32 instance
    kExecute = 3,    // u32 tx, u16 format, data
    kPoke = 4,       // u32 tx, u16 format, string item, data
    kRequest = 5,    // u32 tx, u16 format, string item
    kAdvStart = 6,   // u32 tx, u16 format, string item, u8 no-data flag
    kAdvStop = 7,    // u32 tx, u16 format, string item
    kAdvData = 8,    // u16 format, string item, data
    kReply = 9,      // u32 tx, u16 status, u8 has data, u16 format, data
    kDisconnect = 10,
};

// ServeConnect drops a partner whose connect frame carries another number, so this has to change
// whenever the layout of a frame does.
constexpr uint16_t kVersion = 1;
// Items and string handles: the line link's requests name long remote files in theirs.
constexpr size_t kMaxName = kazplat::kDdeMaxName;
constexpr uint32_t kConnectTimeout = 5000;
constexpr uint32_t kSendTimeout = 5000;
// Bytes read but not yet dispatched, per conversation; a peer that floods beyond this is dropped.
constexpr size_t kMaxBuffered = 4 * (size_t(kazplat::kDdeMaxFrame) + 4);

// Builds one outgoing frame. The constructor leaves four bytes free for the length, which is known
// only once the fields are in, so finish has to run before the bytes are sent; SendFrame does
// that.
struct Writer {
    std::vector<uint8_t> b;
    explicit Writer(uint8_t type) {
        b.resize(4);
        b.push_back(type);
    }
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    }
    // Cuts a longer string to kMaxName rather than failing, so callers that must not lose the tail
    // check the length beforehand, as GoodName does for item names.
    void str(const std::string& s) {
        size_t n = std::min(s.size(), kMaxName);
        u16(uint16_t(n));
        b.insert(b.end(), s.begin(), s.begin() + n);
    }
    void data(const uint8_t* p, size_t n) {
        u32(uint32_t(n));
        if (n) b.insert(b.end(), p, p + n);
    }
    // Fills in the length; false when the frame is over the limit.
    bool finish() {
        // The length counts the type byte and the fields but not the four length bytes themselves.
        // A body of 300 bytes is written as 2C 01 00 00.
        size_t n = b.size() - 4;
        if (n > kazplat::kDdeMaxFrame) return false;
        for (int i = 0; i < 4; ++i)
            b[i] = uint8_t(n >> (8 * i));
        return true;
    }
};

// Reads fields from a body it does not own, so the frame must outlive it. The first read past the
// end clears ok for good and later reads yield zeros or empty values; a caller can therefore read
// all its fields in a row and check done once at the end.
struct Reader {
    const uint8_t* p;
    size_t n, pos = 0;
    bool ok = true;
    Reader(const uint8_t* d, size_t len) : p(d), n(len) {}
    bool need(size_t k) {
        // pos never passes n, so the subtraction cannot wrap, whereas pos + k could for a huge
        // length taken from the wire.
        if (!ok || n - pos < k) ok = false;
        return ok;
    }
    uint8_t u8() { return need(1) ? p[pos++] : 0; }
    uint16_t u16() {
        if (!need(2)) return 0;
        uint16_t v = uint16_t(p[pos] | (p[pos + 1] << 8));
        pos += 2;
        return v;
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(p[pos + i]) << (8 * i);
        pos += 4;
        return v;
    }
    std::string str() {
        uint16_t k = u16();
        if (k > kMaxName) ok = false;
        if (!need(k)) return {};
        std::string s(reinterpret_cast<const char*>(p + pos), k);
        pos += k;
        return s;
    }
    std::vector<uint8_t> data() {
        uint32_t k = u32();
        if (!need(k)) return {};
        std::vector<uint8_t> v(p + pos, p + pos + k);
        pos += k;
        return v;
    }
    // Leftover bytes count as an error too, so a frame has to match its expected layout exactly.
    bool done() const { return ok && pos == n; }
};

struct Frame {
    uint8_t type = 0;
    std::vector<uint8_t> body; // the fields after the type byte
};

// ---------------------------------------------------------------------------------------------------
// Process state.

struct Atom {
    std::string text;
    unsigned refs = 0;
};

// The bytes behind a data handle. inst names the instance that gets the errors and whose
// DdeUninitialize frees the object; a fmt of 0 makes Reply fall back on the format the client
// asked for.
struct DataObj {
    uint32_t inst = 0;
    std::vector<uint8_t> bytes;
    unsigned fmt = 0;
    std::string item;
};

struct Instance {
    PFNCALLBACK callback = nullptr;
    unsigned lastError = DMLERR_NO_ERROR;
};

// One bound socket for a service and topic pair. refs counts repeated registrations by the same
// instance; dev and ino identify the socket file that was created, so that CloseListener can tell
// it from a later one at the same path.
struct Listener {
    uintptr_t id = 0;
    uint32_t inst = 0;
    int fd = -1;
    std::string path, service, topic;
    unsigned refs = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct AdviseLoop {
    std::string item;
    unsigned fmt = 0;
    bool noData = false;
};

// One end of a conversation, moving from Connecting to Connected to Closed. While busy is above
// zero the object must stay in the map, because callers further up the stack still hold references
// to it; a release at that time just sets dead, and a later Drain erases it. Code that has run a
// callback or waited looks the conversation up again by id before touching it.
struct Conv {
    uintptr_t id = 0;
    uint32_t inst = 0;
    int fd = -1;
    bool client = false;
    enum State { Connecting, Connected, Closed } state = Connecting;
    bool sameInst = false;
    std::string service, topic;
    std::vector<uint8_t> in;
    size_t inPos = 0;
    std::deque<Frame> queue;
    size_t queued = 0;        // bytes in the queue
    int busy = 0;             // inside a callback or a waiting transaction: frames wait in the queue
    bool established = false; // the connect was accepted
    bool notified = false;    // the disconnect has been (or must not be) reported
    bool broken = false;      // a bad frame came in while another send waited: dropped when free
    bool dead = false;        // handle released by its owner; erase once no longer busy
    // The synchronous wait in progress on a client conversation.
    bool waiting = false;
    // Written by BeginWait and matched in TakeFrames: a frame of waitType, and for kReply also
    // with the number waitTx, goes into reply instead of the queue.
    uint8_t waitType = 0;
    uint32_t waitTx = 0;
    bool haveReply = false;
    Frame reply;
    uint32_t nextTx = 1;
    std::vector<AdviseLoop> loops; // server end
};

// Everything the layer shares within the process. Handles given to callers are the map keys cast
// to pointers, not addresses, so a stale handle fails its lookup instead of reaching freed memory.
// The counters just move forward and keys are not reused. Data keys start far above 1, which lets
// DdeNameService and DdeClientTransaction return 1 as a plain success value that no data lookup
// will find.
struct State {
    std::map<uint32_t, Instance> instances;
    uint32_t nextInst = 1;
    std::map<uintptr_t, Atom> atoms;
    std::map<std::string, uintptr_t> atomByName;
    uintptr_t nextAtom = 0x10000;
    std::map<uintptr_t, DataObj> data;
    uintptr_t nextData = 0x1000000;
    std::map<uintptr_t, std::unique_ptr<Listener>> listeners;
    std::map<uintptr_t, std::unique_ptr<Conv>> convs;
    uintptr_t nextId = 0x2000000;
    // This epoll set holds the wake eventfd, the listeners and the conversations. The process's
    // event loop watches the set as a single descriptor, while a synchronous wait polls the same
    // set directly through PumpOnce.
    int epfd = -1;
    int wakefd = -1;
    bool wakeArmed = false;
    int watch = 0;
};

State* g = nullptr;
kazplat::DdeLogSink g_sink = nullptr;

void Log(const char* fmt, ...) {
    // A longer message is cut to 511 characters and its terminator.
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (g_sink)
        g_sink(line);
    else
        fprintf(stderr, "%s\n", line);
}

// Lowers ASCII letters and leaves other bytes alone, independent of the locale. Atom keys, socket
// paths and advise items go through here, which is what makes names match without regard to case.
std::string Fold(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// A forked child must not use its parent's sockets or epoll set: it starts empty.
void ForgetAfterFork() {
    // The closes affect only the child's copies of the descriptors. Socket files are deliberately
    // not unlinked, since the parent still serves them. String handles survive, and epfd set to -1
    // makes the next call of S build a new epoll set.
    if (!g) return;
    for (auto& [id, l] : g->listeners)
        close(l->fd);
    for (auto& [id, c] : g->convs)
        if (c->fd >= 0) close(c->fd);
    if (g->epfd >= 0) close(g->epfd);
    if (g->wakefd >= 0) close(g->wakefd);
    g->listeners.clear();
    g->convs.clear();
    g->instances.clear();
    g->data.clear();
    g->epfd = g->wakefd = -1;
    g->wakeArmed = false;
    g->watch = 0;
}

void DispatchFromLoop();

// Creates the state on first use and the descriptors on first use or after a fork. The fork
// handler is registered along with the state, thus once per process image, while the descriptor
// part can run again in a child.
State& S() {
    if (!g) {
        g = new State;
        pthread_atfork(nullptr, nullptr, ForgetAfterFork);
    }
    if (g->epfd < 0) {
        g->epfd = epoll_create1(EPOLL_CLOEXEC);
        g->wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        // Key 0 marks the wake descriptor; listener and conversation keys carry a nonzero tag in
        // the top byte and so cannot collide with it.
        ev.data.u64 = 0;
        epoll_ctl(g->epfd, EPOLL_CTL_ADD, g->wakefd, &ev);
        g->watch = kazplat::WatchFd(g->epfd, POLLIN, [](int, short) { DispatchFromLoop(); });
    }
    return *g;
}

void SetError(uint32_t inst, unsigned err) {
    auto it = S().instances.find(inst);
    if (it != S().instances.end()) it->second.lastError = err;
}

// ---------------------------------------------------------------------------------------------------
// Handles.

Atom* FindAtom(const HSZ__* h) {
    auto it = S().atoms.find(reinterpret_cast<uintptr_t>(h));
    return it == S().atoms.end() ? nullptr : &it->second;
}

// Returns a handle the caller owns one reference to. The first spelling is kept: after "Prices", a
// request for "PRICES" yields the same handle with refs at 2, and its text still reads "Prices".
HSZ MakeAtom(const std::string& text) {
    std::string key = Fold(text);
    auto it = S().atomByName.find(key);
    if (it != S().atomByName.end()) {
        S().atoms[it->second].refs++;
        return reinterpret_cast<HSZ>(it->second);
    }
    uintptr_t id = S().nextAtom++;
    S().atoms[id] = Atom{text, 1};
    S().atomByName[key] = id;
    return reinterpret_cast<HSZ>(id);
}

void ReleaseAtom(const HSZ__* h) {
    auto it = S().atoms.find(reinterpret_cast<uintptr_t>(h));
    if (it == S().atoms.end()) return;
    if (--it->second.refs == 0) {
        // The name index goes first because its key is computed from the text that the next line
        // destroys.
        S().atomByName.erase(Fold(it->second.text));
        S().atoms.erase(it);
    }
}

std::string AtomText(const HSZ__* h) {
    Atom* a = FindAtom(h);
    return a ? a->text : std::string();
}

DataObj* FindData(const HDDEDATA__* h) {
    auto it = S().data.find(reinterpret_cast<uintptr_t>(h));
    return it == S().data.end() ? nullptr : &it->second;
}

HDDEDATA MakeData(uint32_t inst, std::vector<uint8_t> bytes, unsigned fmt, const std::string& item) {
    uintptr_t id = S().nextData++;
    DataObj& d = S().data[id];
    d.inst = inst;
    d.bytes = std::move(bytes);
    d.fmt = fmt;
    d.item = item;
    return reinterpret_cast<HDDEDATA>(id);
}

void ReleaseData(const HDDEDATA__* h) {
    S().data.erase(reinterpret_cast<uintptr_t>(h));
}

// Temporary string handles for one callback; the callback keeps one with DdeKeepStringHandle.
struct TempAtom {
    HSZ h = nullptr;
    explicit TempAtom(const std::string& s) {
        if (!s.empty()) h = MakeAtom(s);
    }
    ~TempAtom() {
        if (h) ReleaseAtom(h);
    }
    TempAtom(const TempAtom&) = delete;
    TempAtom& operator=(const TempAtom&) = delete;
};

Conv* FindConv(const HCONV__* h) {
    if (!g) return nullptr;
    auto it = g->convs.find(reinterpret_cast<uintptr_t>(h));
    return it == g->convs.end() ? nullptr : it->second.get();
}

Conv* FindConv(uintptr_t id) {
    return FindConv(reinterpret_cast<const HCONV__*>(id));
}

HCONV Handle(const Conv& c) {
    return reinterpret_cast<HCONV>(c.id);
}

// Runs an instance's callback, which may call back into this layer, pump other conversations or
// release this one. A null result also stands for an instance that is gone, and callers treat it
// as a refusal, no data or status 0.
HDDEDATA Call(uint32_t inst, unsigned type, unsigned fmt, HCONV conv, HSZ h1, HSZ h2, HDDEDATA data,
              unsigned long d1, unsigned long d2) {
    auto it = S().instances.find(inst);
    if (it == S().instances.end() || !it->second.callback) return nullptr;
    return it->second.callback(type, fmt, conv, h1, h2, data, d1, d2);
}

// ---------------------------------------------------------------------------------------------------
// Sockets.

std::string RunDir() {
    return kazplat::RunDirectory();
}

// Names become path components, so a slash, "." and ".." are refused along with control characters
// and empty text. The same test is applied to item names in transactions.
bool GoodName(const std::string& s) {
    if (s.empty() || s.size() > kMaxName || s == "." || s == "..") return false;
    for (unsigned char c : s)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    return true;
}

bool SocketPath(const std::string& service, const std::string& topic, std::string* dir, std::string* path) {
    if (!GoodName(service) || !GoodName(topic)) {
        Log("DDE: '%s' / '%s' cannot name a DDE socket", service.c_str(), topic.c_str());
        return false;
    }
    std::string run = RunDir();
    if (run.empty()) return false; // the run directory said why
    std::string d = run + "/dde/" + Fold(service);
    std::string p = d + "/" + Fold(topic);
    // The path must leave room for its terminating zero in sun_path, since Addr copies size + 1
    // bytes without checking again.
    if (p.size() >= sizeof(sockaddr_un{}.sun_path)) {
        Log("DDE: socket path too long: %s", p.c_str());
        return false;
    }
    if (dir) *dir = d;
    *path = p;
    return true;
}

sockaddr_un Addr(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

// Compares the partner's user id, as the kernel recorded it for the socket, with our effective
// one. A failed query counts as another user.
bool PeerIsUs(int fd) {
    ucred cr{};
    socklen_t len = sizeof cr;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0) return false;
    return cr.uid == geteuid();
}

void Watch(int fd, uint64_t key) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = key;
    epoll_ctl(S().epfd, EPOLL_CTL_ADD, fd, &ev);
}

// The top byte of an epoll key tells the kind and the low 56 bits hold the id. Listener 0x2000000
// gets key 0x0100000002000000, and PumpOnce masks the tag off again.
constexpr uint64_t kKeyListener = 1ull << 56;
constexpr uint64_t kKeyConv = 2ull << 56;

// Makes the epoll set readable so that work left in the queues is picked up by the next round even
// when no socket has news. wakeArmed keeps it to one write until PumpOnce has read the eventfd.
void ArmWake() {
    if (S().wakeArmed) return;
    S().wakeArmed = true;
    uint64_t one = 1;
    ssize_t r = write(S().wakefd, &one, sizeof one);
    (void)r;
}

void CloseFd(Conv& c) {
    if (c.fd < 0) return;
    // Removed from the set before the close, while the descriptor number still refers to this
    // socket. Setting fd to -1 afterwards makes repeated calls harmless.
    epoll_ctl(S().epfd, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
}

void Erase(Conv& c) {
    CloseFd(c);
    S().convs.erase(c.id);
}

// A closed conversation that is neither busy nor holding frames: reports the disconnect once, then
// forgets the handle.
void Finish(Conv& c) {
    if (!c.notified && !c.dead) {
        c.notified = true;
        // The callback may itself call DdeDisconnect and thereby erase the conversation, so the id
        // is saved and looked up afresh. notified is already set, which keeps a nested pass from
        // reporting it twice.
        uintptr_t id = c.id;
        Call(c.inst, XTYP_DISCONNECT, 0, Handle(c), nullptr, nullptr, nullptr, 0, c.sameInst);
        if (Conv* still = FindConv(id)) Erase(*still);
    } else {
        Erase(c);
    }
}

// The partner is gone (closed socket, disconnect frame, bad frame, failed write). Frames that came
// before are still served; the disconnect is reported after them.
void PeerGone(Conv& c) {
    // Besides a failed connect this covers a connection that closes without sending anything, such
    // as the probe OpenListener makes.
    if (c.state == Conv::Connecting) c.notified = true; // never established: nothing to report
    // May erase the conversation through Finish when it is idle with an empty queue, so callers
    // must not use the reference afterwards unless they hold busy.
    c.state = Conv::Closed;
    CloseFd(c);
    if (c.busy || !c.queue.empty())
        ArmWake();
    else
        Finish(c);
}

// Reads what the socket holds into the conversation's buffer: the bytes read, 0 at the end of the
// stream, -1 on an error or a flood, kNothing when there is nothing to read now.
constexpr ssize_t kNothing = -2;
ssize_t ReadChunk(Conv& c) {
    // Counts the bytes read but not yet cut into frames; TakeFrames applies the same limit
    // separately to the queued frames.
    if (c.in.size() - c.inPos > kMaxBuffered) {
        Log("DDE: %s/%s sends faster than it is served; disconnected", c.service.c_str(), c.topic.c_str());
        return -1;
    }
    // Consumed bytes are dropped cheaply when nothing is left, and otherwise only once more than
    // 64 KiB lie in front of inPos, so the remaining bytes are not moved for every small frame.
    if (c.inPos > 0 && c.inPos == c.in.size()) {
        c.in.clear();
        c.inPos = 0;
    } else if (c.inPos > 65536) {
        c.in.erase(c.in.begin(), c.in.begin() + long(c.inPos));
        c.inPos = 0;
    }
    static uint8_t scratch[65536];
    ssize_t r = recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
    // Having nothing to read now must stay distinct from 0, which recv uses for the end of the
    // stream.
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kNothing : -1;
    c.in.insert(c.in.end(), scratch, scratch + r);
    return r;
}

// False on the end of the stream or an error.
bool ReadSome(Conv& c) {
    ssize_t r = ReadChunk(c);
    return r > 0 || r == kNothing;
}

// Moves complete frames from the buffer to the queue, or to the waiting transaction's reply slot.
// False on a frame over the limit.
bool TakeFrames(Conv& c) {
    for (;;) {
        size_t avail = c.in.size() - c.inPos;
        if (avail < 4) return true;
        const uint8_t* p = c.in.data() + c.inPos;
        uint32_t len = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        if (len == 0 || len > kazplat::kDdeMaxFrame) {
            Log("DDE: frame of %u bytes on %s/%s refused; disconnected", len, c.service.c_str(),
                c.topic.c_str());
            return false;
        }
        // An incomplete frame stays in the buffer until more arrives. With a length of 10, for
        // example, nothing is taken before 14 bytes are there.
        if (avail < 4 + size_t(len)) return true;
        Frame f;
        f.type = p[4];
        // The length includes the type byte, so the body holds len - 1 bytes and may be empty, as
        // it is for kDisconnect.
        f.body.assign(p + 5, p + 4 + len);
        c.inPos += 4 + size_t(len);
        // The reply bypasses the queue because the waiting conversation is busy and its queue is
        // not being served; left there, the reply would never end the wait. The connect
        // acknowledgement carries no transaction number, so its type alone is enough.
        if (c.waiting && !c.haveReply && f.type == c.waitType) {
            Reader r(f.body.data(), f.body.size());
            if (f.type == kConnectAck || r.u32() == c.waitTx) {
                c.haveReply = true;
                c.reply = std::move(f);
                continue;
            }
        }
        if (f.type == kReply || f.type == kConnectAck) continue; // answer of a transaction that timed out
        // The extra 8 per frame makes frames with empty bodies count as well, so a stream of them
        // reaches the limit too. Drain subtracts the same amount.
        c.queued += f.body.size() + 8;
        if (c.queued > kMaxBuffered) {
            Log("DDE: %s/%s sends faster than it is served; disconnected", c.service.c_str(),
                c.topic.c_str());
            return false;
        }
        c.queue.push_back(std::move(f));
    }
}

uint64_t RealMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Takes in, without serving, what the other conversations hold: the partner of a full socket may be
// this very process. Ends of streams and errors are left for the next dispatch to see. True when
// anything was read.
bool BufferOthers(const Conv& sender) {
    // Only fills buffers and queues and runs no callback, so the map cannot change under the loop
    // and the sender's caller is not re-entered. A bad partner is marked broken here and dropped
    // later by Drain.
    bool any = false;
    for (auto& [id, c] : S().convs) {
        if (c.get() == &sender || c->fd < 0) continue;
        if (ReadChunk(*c) > 0) {
            any = true;
            if (!TakeFrames(*c)) c->broken = true;
            // A reply stored here was taken off its socket, so epoll has no more news of it. The
            // wake is what gets a wait further up the stack to return from epoll_wait and notice
            // it.
            if (!c->queue.empty() || c->haveReply || c->broken) ArmWake();
        }
    }
    return any;
}

// Writes a whole frame. While the socket is full it keeps reading frames into the buffers (never
// serving them), so two partners writing at once cannot block each other. The limit is in real
// time, also under the virtual clock.
bool SendFrame(Conv& c, Writer& w) {
    // A false result leaves the conversation as it is, possibly after part of a frame has gone
    // out. The stream is then unusable, so the caller has to close it, as Send does through
    // PeerGone.
    if (c.fd < 0 || !w.finish()) return false;
    const uint8_t* p = w.b.data();
    size_t left = w.b.size();
    uint64_t deadline = RealMs() + kSendTimeout;
    bool buffered = false;
    while (left > 0) {
        ssize_t r = send(c.fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            left -= size_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // Reading from the others may have let a partner in this process make progress, so the
        // send is tried again at once, without looking at the deadline.
        if (BufferOthers(c)) continue;
        uint64_t now = RealMs();
        if (now >= deadline) {
            Log("DDE: %s/%s does not read; disconnected", c.service.c_str(), c.topic.c_str());
            return false;
        }
        pollfd pf{c.fd, short(POLLIN | POLLOUT), 0};
        // Waits at most 10 ms at a time, because this poll watches just this socket and the other
        // conversations have to be read again by BufferOthers in between.
        if (poll(&pf, 1, int(std::min<uint64_t>(deadline - now, 10))) > 0 && (pf.revents & POLLIN)) {
            if (!ReadSome(c)) return false;
            buffered = true;
        }
    }
    if (buffered) {
        // Frames are cut only after the whole request is out. The reply may already be among them,
        // which is why a transaction calls BeginWait before it sends.
        if (!TakeFrames(c)) return false;
        if (!c.queue.empty()) ArmWake();
    }
    return true;
}

bool Send(Conv& c, Writer& w) {
    if (SendFrame(c, w)) return true;
    PeerGone(c);
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Serving frames.

void Drain(uintptr_t id);

void BadFrame(Conv& c, const char* what) {
    Log("DDE: bad %s frame on %s/%s; disconnected", what, c.service.c_str(), c.topic.c_str());
    PeerGone(c);
}

void Reply(Conv& c, uint32_t tx, unsigned status, const DataObj* d, unsigned fmt) {
    Writer w(kReply);
    w.u32(tx);
    w.u16(uint16_t(status));
    w.u8(d ? 1 : 0);
    // The format of the data object wins. If it is 0 the requested format is sent, and without
    // data the field is 0.
    w.u16(uint16_t(d ? (d->fmt ? d->fmt : fmt) : 0));
    if (d)
        w.data(d->bytes.data(), d->bytes.size());
    else
        w.data(nullptr, 0);
    Send(c, w);
}

// Takes the data a callback returned: valid handles are sent and freed, anything else is no data.
const DataObj* Returned(HDDEDATA h) {
    return FindData(h);
}

void ServeConnect(Conv& c, Frame& f) {
    Reader r(f.body.data(), f.body.size());
    uint16_t version = r.u16();
    uint32_t pid = r.u32();
    uint32_t inst = r.u32();
    uint8_t hasCtx = r.u8();
    // Without a context from the client the callback still gets a pointer to this structure,
    // holding its default values. It lives on the stack, so the pointer is good only for the
    // duration of that call.
    tagCONVCONTEXT ctx;
    if (hasCtx) {
        ctx.wFlags = r.u16();
        ctx.wCountryID = r.u16();
        ctx.iCodePage = int(int32_t(r.u32()));
        ctx.dwLangID = r.u32();
        ctx.dwSecurity = r.u32();
    }
    if (!r.done() || version != kVersion) return BadFrame(c, "connect");
    c.sameInst = pid == uint32_t(getpid()) && inst == c.inst;
    uintptr_t id = c.id;
    bool accepted;
    {
        TempAtom topic(c.topic), service(c.service);
        accepted = Call(c.inst, XTYP_CONNECT, 0, nullptr, topic.h, service.h, nullptr,
                        reinterpret_cast<unsigned long>(&ctx), c.sameInst) != nullptr;
    }
    // The callback may have ended the conversation or pumped until the client left, so the
    // reference c is not used past this point.
    Conv* cc = FindConv(id);
    if (!cc || cc->state == Conv::Closed) return;
    Writer w(kConnectAck);
    w.u8(accepted ? 1 : 0);
    w.u32(uint32_t(getpid()));
    w.u32(cc->inst);
    // A refusal is sent to the client before the socket is closed. Setting notified keeps
    // XTYP_DISCONNECT from being reported for a conversation whose connect was not completed.
    if (!SendFrame(*cc, w) || !accepted) {
        cc->notified = true;
        PeerGone(*cc);
        return;
    }
    // Set before the confirm callback, so that the callback can already use the handle, for
    // instance to post advise data over it.
    cc->state = Conv::Connected;
    cc->established = true;
    TempAtom topic(cc->topic), service(cc->service);
    Call(cc->inst, XTYP_CONNECT_CONFIRM, 0, Handle(*cc), topic.h, service.h, nullptr, 0, cc->sameInst);
}

void ServeTransaction(Conv& c, Frame& f) {
    Reader r(f.body.data(), f.body.size());
    uint32_t tx = r.u32();
    unsigned fmt = r.u16();
    std::string item;
    std::vector<uint8_t> bytes;
    bool noData = false;
    // The fields are read in the order in which DdeClientTransaction writes them: item, then data,
    // then the no-data flag, with the parts a type does not have left out.
    if (f.type != kExecute) item = r.str();
    if (f.type == kExecute || f.type == kPoke) bytes = r.data();
    if (f.type == kAdvStart) noData = r.u8() != 0;
    if (!r.done() || (f.type != kExecute && !GoodName(item))) return BadFrame(c, "transaction");

    uintptr_t id = c.id;
    uint32_t inst = c.inst;
    HCONV h = Handle(c);
    unsigned status = 0;
    HDDEDATA answer = nullptr;
    bool loopFound = false;
    {
        TempAtom topic(c.topic), itemAtom(item);
        switch (f.type) {
        case kExecute: {
            // The handle belongs to this function and is freed right after the callback, which
            // therefore has to copy what it wants to keep.
            HDDEDATA d = MakeData(inst, std::move(bytes), fmt, {});
            status = unsigned(
                reinterpret_cast<uintptr_t>(Call(inst, XTYP_EXECUTE, fmt, h, topic.h, nullptr, d, 0, 0)));
            ReleaseData(d);
            break;
        }
        case kPoke: {
            HDDEDATA d = MakeData(inst, std::move(bytes), fmt, item);
            status = unsigned(
                reinterpret_cast<uintptr_t>(Call(inst, XTYP_POKE, fmt, h, topic.h, itemAtom.h, d, 0, 0)));
            ReleaseData(d);
            break;
        }
        case kRequest:
            answer = Call(inst, XTYP_REQUEST, fmt, h, topic.h, itemAtom.h, nullptr, 0, 0);
            break;
        case kAdvStart:
            status = Call(inst, XTYP_ADVSTART, fmt, h, topic.h, itemAtom.h, nullptr, 0, 0) ? DDE_FACK : 0;
            break;
        case kAdvStop: {
            auto& loops = c.loops;
            // The loop is removed before the callback runs, so a DdePostAdvise made from inside it
            // no longer reaches this loop. The acknowledgement tells whether a loop was found; the
            // callback's result is ignored.
            auto it = std::find_if(loops.begin(), loops.end(), [&](const AdviseLoop& l) {
                return l.fmt == fmt && Fold(l.item) == Fold(item);
            });
            if (it != loops.end()) {
                loops.erase(it);
                loopFound = true;
            }
            Call(inst, XTYP_ADVSTOP, fmt, h, topic.h, itemAtom.h, nullptr, 0, 0);
            status = loopFound ? DDE_FACK : 0;
            break;
        }
        }
    }
    Conv* cc = FindConv(id);
    if (!cc || cc->fd < 0) { // gone meanwhile: the answer has nowhere to go
        if (answer && FindData(answer)) ReleaseData(answer);
        return;
    }
    if (f.type == kAdvStart && status == DDE_FACK) {
        auto same = [&](const AdviseLoop& l) { return l.fmt == fmt && Fold(l.item) == Fold(item); };
        // A second start for the same item and format is acknowledged without adding a loop, so
        // the client gets one update per post. The first no-data setting stays in force.
        if (std::none_of(cc->loops.begin(), cc->loops.end(), same)) cc->loops.push_back({item, fmt, noData});
    }
    if (f.type == kRequest) {
        // A value that is not a live data handle, null included, becomes a reply without data,
        // which the client sees as DMLERR_NOTPROCESSED. A live one is freed once sent, so a
        // callback must return a new handle for each request.
        const DataObj* d = Returned(answer);
        Reply(*cc, tx, d ? DDE_FACK : 0, d, fmt);
        if (d) ReleaseData(answer);
        return;
    }
    Reply(*cc, tx, status & 0xFFFF, nullptr, fmt);
}

void ServeAdvData(Conv& c, Frame& f) {
    Reader r(f.body.data(), f.body.size());
    unsigned fmt = r.u16();
    std::string item = r.str();
    std::vector<uint8_t> bytes = r.data();
    if (!r.done() || !GoodName(item)) return BadFrame(c, "advise data");
    HDDEDATA d = MakeData(c.inst, std::move(bytes), fmt, item);
    TempAtom topic(c.topic), itemAtom(item);
    Call(c.inst, XTYP_ADVDATA, fmt, Handle(c), topic.h, itemAtom.h, d, 0, 0);
    ReleaseData(d);
}

// The partner said goodbye: nothing after it counts.
void Goodbye(Conv& c) {
    // Clearing the queue lets the disconnect be reported right after this frame is done, unlike a
    // plain end of stream, where the queued frames are still served first.
    c.queue.clear();
    c.queued = 0;
    PeerGone(c);
}

// Serves one queued frame of a conversation that is not busy.
void Serve(Conv& c, Frame& f) {
    // Holding busy keeps the conversation in the map and stops a nested Drain from serving its
    // next frame in the middle of this one, which preserves the order of frames. Once it is
    // released, the loop in Drain goes on.
    c.busy++;
    uintptr_t id = c.id;
    if (f.type == kDisconnect) {
        Goodbye(c);
    } else if (c.client) {
        if (f.type == kAdvData)
            ServeAdvData(c, f);
        else
            BadFrame(c, "server's");
    } else if (!c.established) {
        if (f.type == kConnect && c.state == Conv::Connecting)
            ServeConnect(c, f);
        else
            BadFrame(c, "first");
    } else {
        switch (f.type) {
        case kExecute:
        case kPoke:
        case kRequest:
        case kAdvStart:
        case kAdvStop:
            ServeTransaction(c, f);
            break;
        default:
            BadFrame(c, "client's");
            break;
        }
    }
    if (Conv* cc = FindConv(id)) cc->busy--;
}

// Serves the queue of a conversation until it is busy, empty or gone; then reports the disconnect of
// a closed one.
void Drain(uintptr_t id) {
    for (;;) {
        Conv* c = FindConv(id);
        if (!c || c->busy) return;
        if (c->broken) {
            c->broken = false;
            PeerGone(*c);
            continue;
        }
        if (!c->queue.empty()) {
            // Moved out and popped before serving, because a callback may clear the queue or
            // append to it.
            Frame f = std::move(c->queue.front());
            c->queue.pop_front();
            c->queued -= std::min(c->queued, f.body.size() + 8);
            Serve(*c, f);
            continue;
        }
        if (c->state == Conv::Closed || c->dead) Finish(*c);
        return;
    }
}

void DrainAll() {
    // Ids are collected first because serving can erase conversations or add new ones; Drain skips
    // those that have vanished by their turn.
    std::vector<uintptr_t> ids;
    for (auto& [id, c] : S().convs)
        if (!c->busy && (!c->queue.empty() || c->state == Conv::Closed || c->dead || c->broken))
            ids.push_back(id);
    for (uintptr_t id : ids)
        Drain(id);
}

void Accept(Listener& l) {
    // Takes at most 16 connections per round so that one busy listener does not hold up the rest.
    // The descriptor stays readable, and the next round accepts the others.
    for (int n = 0; n < 16; ++n) {
        int fd = accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (!PeerIsUs(fd)) {
            Log("DDE: refused a connection of another user to %s/%s", l.service.c_str(), l.topic.c_str());
            close(fd);
            continue;
        }
        auto c = std::make_unique<Conv>();
        c->id = S().nextId++;
        c->inst = l.inst;
        c->fd = fd;
        c->client = false;
        c->service = l.service;
        c->topic = l.topic;
        Watch(fd, kKeyConv | c->id);
        S().convs[c->id] = std::move(c);
    }
}

void Readable(uintptr_t id) {
    Conv* c = FindConv(id);
    if (!c || c->fd < 0) return;
    bool ok = ReadSome(*c) && TakeFrames(*c);
    if (!ok) {
        // Frames that arrived before the end are still served, then the disconnect is reported.
        PeerGone(*c);
        return;
    }
    Drain(id);
}

// One round: serves what is queued, else waits up to timeoutMs for a socket and serves it.
bool PumpOnce(int timeoutMs) {
    bool did = false;
    for (auto& [id, c] : S().convs)
        if (!c->busy && !c->queue.empty()) {
            did = true;
            break;
        }
    if (did) {
        DrainAll();
        return true;
    }
    epoll_event evs[32];
    int n = epoll_wait(S().epfd, evs, 32, timeoutMs);
    for (int i = 0; i < n; ++i) {
        uint64_t key = evs[i].data.u64;
        // Events are resolved by id, since an earlier event in the same batch may have erased the
        // listener or conversation. As ids are not reused, a stale event finds nothing.
        uintptr_t id = uintptr_t(key & ((1ull << 56) - 1));
        if (key == 0) {
            uint64_t v;
            ssize_t r = read(S().wakefd, &v, sizeof v);
            (void)r;
            // Cleared before draining, so that a wake asked for during the callbacks is written
            // again and not lost.
            S().wakeArmed = false;
            DrainAll();
        } else if ((key >> 56) == 1) {
            auto it = S().listeners.find(id);
            if (it != S().listeners.end()) Accept(*it->second);
        } else {
            Readable(id);
        }
    }
    return n > 0;
}

void DispatchFromLoop() {
    PumpOnce(0);
}

// Marks a client conversation as waiting for the reply of a transaction (or the connect
// acknowledgement), before the request goes out, so that no reply can slip past.
void BeginWait(Conv& c, uint8_t type, uint32_t tx) {
    // Besides holding back the queue, this count keeps the conversation alive if sending the
    // request fails and PeerGone runs.
    c.busy++;
    c.waiting = true;
    c.waitType = type;
    c.waitTx = tx;
    c.haveReply = false;
}

// Waits for that reply, serving every other conversation meanwhile. Returns whether it came; *gone
// when the conversation ended or was released during the wait.
bool AwaitReply(uintptr_t id, uint64_t timeoutMs, Frame* out, bool* gone) {
    // Measured in TickCount, so it follows the virtual clock when that is enabled, while the limit
    // in SendFrame stays in real time.
    uint64_t deadline = kazplat::TickCount() + timeoutMs;
    *gone = false;
    Conv* c;
    for (;;) {
        c = FindConv(id);
        if (!c) {
            *gone = true;
            return false;
        }
        if (c->haveReply || c->state == Conv::Closed || c->dead) break;
        uint64_t now = kazplat::TickCount();
        if (now >= deadline) break;
        uint64_t left = deadline - now;
        if (kazplat::VirtualClockEnabled()) {
            // Virtual time: a wait on which nothing happens for a moment jumps to its end.
            if (!PumpOnce(int(std::min<uint64_t>(left, 50)))) {
                // The reply may have arrived or the conversation vanished during that round, so
                // this is looked up anew before the clock jumps. With 3000 ms left and 50 quiet
                // real milliseconds, the clock moves on by 3000 and the next pass ends the wait.
                c = FindConv(id);
                if (c && !c->haveReply) kazplat::AdvanceVirtualClock(left);
            }
        } else {
            PumpOnce(int(std::min<uint64_t>(left, 1000)));
        }
    }
    c->busy--;
    c->waiting = false;
    bool got = c->haveReply;
    if (got) *out = std::move(c->reply);
    c->haveReply = false;
    // A reply that came in before the partner closed still counts as success; gone is set only
    // when no reply was received.
    if (c->state == Conv::Closed || c->dead) *gone = !got;
    // Frames that queued up during the wait were skipped as busy and may cause no further socket
    // event, so a wake is needed to have them served.
    if (!c->queue.empty() || c->state == Conv::Closed || c->dead) ArmWake();
    return got;
}

unsigned TimeoutError(unsigned type) {
    switch (type) {
    case XTYP_EXECUTE:
        return DMLERR_EXECACKTIMEOUT;
    case XTYP_POKE:
        return DMLERR_POKEACKTIMEOUT;
    case XTYP_ADVSTART:
        return DMLERR_ADVACKTIMEOUT;
    case XTYP_ADVSTOP:
        return DMLERR_UNADVACKTIMEOUT;
    default:
        return DMLERR_DATAACKTIMEOUT;
    }
}

void CloseListener(Listener& l, bool unlinkPath) {
    epoll_ctl(S().epfd, EPOLL_CTL_DEL, l.fd, nullptr);
    close(l.fd);
    struct stat st {};
    // Only our own socket is removed: another process may have taken the name since.
    if (unlinkPath && stat(l.path.c_str(), &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino)
        unlink(l.path.c_str());
}

bool OpenListener(uint32_t inst, const std::string& service, const std::string& topic) {
    // Registering the same pair again within one instance adds a reference instead of a socket,
    // and needs as many unregistrations by name to go away.
    for (auto& [id, l] : S().listeners)
        if (l->inst == inst && Fold(l->service) == Fold(service) && Fold(l->topic) == Fold(topic)) {
            l->refs++;
            return true;
        }
    std::string dir, path;
    if (!SocketPath(service, topic, &dir, &path)) return false;
    std::string dde = dir.substr(0, dir.rfind('/'));
    mkdir(dde.c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a = Addr(path);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0 && errno == EADDRINUSE) {
        // A socket left by a program that ended refuses connections: take its place.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A successful connect proves that someone is listening, which may also be another
        // instance in this same process. The name is then refused instead of being taken over.
        bool alive = connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(probe);
        if (alive) {
            Log("DDE: %s/%s is already served by another program", service.c_str(), topic.c_str());
            close(fd);
            return false;
        }
        unlink(path.c_str());
        rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        Log("DDE: cannot create %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    chmod(path.c_str(), 0600);
    if (listen(fd, 64) != 0) {
        close(fd);
        return false;
    }
    auto l = std::make_unique<Listener>();
    l->id = S().nextId++;
    l->inst = inst;
    l->fd = fd;
    l->path = path;
    l->service = service;
    l->topic = topic;
    l->refs = 1;
    struct stat st {};
    // Remembers the identity of the socket file for the check in CloseListener.
    if (stat(path.c_str(), &st) == 0) {
        l->dev = st.st_dev;
        l->ino = st.st_ino;
    }
    Watch(fd, kKeyListener | l->id);
    S().listeners[l->id] = std::move(l);
    return true;
}

} // namespace

// -----------------------------------------------------------------------------------------------------
// The DDEML calls.

unsigned DdeInitialize(uint32_t* pidInst, PFNCALLBACK callback, unsigned long, unsigned long) {
    if (!pidInst || !callback) return DMLERR_INVALIDPARAMETER;
    if (S().epfd < 0 || S().wakefd < 0) return DMLERR_SYS_ERROR;
    uint32_t id = S().nextInst++;
    S().instances[id] = Instance{callback, DMLERR_NO_ERROR};
    *pidInst = id;
    return DMLERR_NO_ERROR;
}

bool DdeUninitialize(uint32_t idInst) {
    // Tests g directly instead of calling S, so that shutting down does not create the state and
    // its descriptors.
    if (!g || !g->instances.count(idInst)) return false;
    std::vector<uintptr_t> convs, listeners;
    for (auto& [id, c] : g->convs)
        if (c->inst == idInst) convs.push_back(id);
    // Works on a copied id list, as disconnecting erases map entries. No callback runs here,
    // because DdeDisconnect marks the disconnect as already told. String handles are left alone:
    // they are shared between instances and not recorded per owner.
    for (uintptr_t id : convs)
        DdeDisconnect(reinterpret_cast<HCONV>(id));
    for (auto& [id, l] : g->listeners)
        if (l->inst == idInst) listeners.push_back(id);
    for (uintptr_t id : listeners) {
        CloseListener(*g->listeners[id], true);
        g->listeners.erase(id);
    }
    for (auto it = g->data.begin(); it != g->data.end();)
        it = it->second.inst == idInst ? g->data.erase(it) : std::next(it);
    g->instances.erase(idInst);
    return true;
}

unsigned DdeGetLastError(uint32_t idInst) {
    auto it = S().instances.find(idInst);
    if (it == S().instances.end()) return DMLERR_DLL_NOT_INITIALIZED;
    unsigned e = it->second.lastError;
    // Reading the error resets it, so a second call returns DMLERR_NO_ERROR until something else
    // fails.
    it->second.lastError = DMLERR_NO_ERROR;
    return e;
}

HSZ DdeCreateStringHandle(uint32_t idInst, const char* psz, int) {
    if (!S().instances.count(idInst)) return nullptr;
    if (!psz || strlen(psz) > kMaxName) {
        SetError(idInst, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    return MakeAtom(psz);
}

bool DdeFreeStringHandle(uint32_t idInst, const HSZ__* hsz) {
    if (!S().instances.count(idInst) || !FindAtom(hsz)) return false;
    ReleaseAtom(hsz);
    return true;
}

bool DdeKeepStringHandle(uint32_t idInst, const HSZ__* hsz) {
    Atom* a = FindAtom(hsz);
    if (!S().instances.count(idInst) || !a) return false;
    a->refs++;
    return true;
}

unsigned long DdeQueryString(uint32_t idInst, const HSZ__* hsz, char* psz, unsigned long cchMax, int) {
    Atom* a = FindAtom(hsz);
    if (!S().instances.count(idInst) || !a) return 0;
    if (!psz) return a->text.size();
    if (cchMax == 0) return 0;
    // One byte is kept for the terminator. With cchMax 5, "SYSTEM" comes back as "SYST" and the
    // result is 4; with a null buffer the full length 6 is returned.
    unsigned long n = std::min<unsigned long>(a->text.size(), cchMax - 1);
    memcpy(psz, a->text.data(), n);
    psz[n] = '\0';
    return n;
}

int DdeCmpStringHandles(const HSZ__* hsz1, const HSZ__* hsz2) {
    std::string a = Fold(AtomText(hsz1)), b = Fold(AtomText(hsz2));
    return a < b ? -1 : a > b ? 1 : 0;
}

HDDEDATA DdeNameService(uint32_t idInst, const HSZ__* hszService, const HSZ__* hszTopic, unsigned afCmd) {
    if (!S().instances.count(idInst)) return nullptr;
    std::string service = AtomText(hszService), topic = AtomText(hszTopic);
    if (afCmd & DNS_REGISTER) {
        if (service.empty() || topic.empty()) {
            SetError(idInst, DMLERR_INVALIDPARAMETER);
            return nullptr;
        }
        if (!OpenListener(idInst, service, topic)) {
            SetError(idInst, DMLERR_DLL_USAGE);
            return nullptr;
        }
        return reinterpret_cast<HDDEDATA>(1);
    }
    if (afCmd & DNS_UNREGISTER) {
        std::vector<uintptr_t> gone;
        for (auto& [id, l] : S().listeners) {
            if (l->inst != idInst) continue;
            if (!service.empty() && Fold(l->service) != Fold(service)) continue;
            if (!topic.empty() && Fold(l->topic) != Fold(topic)) continue;
            // Without a service name the listener goes whatever its count, which lets one call
            // withdraw everything the instance registered. With a name, one reference is given up
            // and the socket closes at zero.
            if (service.empty() || --l->refs == 0) gone.push_back(id);
        }
        for (uintptr_t id : gone) {
            CloseListener(*S().listeners[id], true);
            S().listeners.erase(id);
        }
        return reinterpret_cast<HDDEDATA>(1);
    }
    SetError(idInst, DMLERR_INVALIDPARAMETER);
    return nullptr;
}

HCONV DdeConnect(uint32_t idInst, const HSZ__* hszService, const HSZ__* hszTopic, const tagCONVCONTEXT* pCC) {
    if (!S().instances.count(idInst)) return nullptr;
    std::string service = AtomText(hszService), topic = AtomText(hszTopic), path;
    if (service.empty() || topic.empty() || !SocketPath(service, topic, nullptr, &path)) {
        SetError(idInst, DMLERR_NO_CONV_ESTABLISHED);
        return nullptr;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un a = Addr(path);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        SetError(idInst, DMLERR_NO_CONV_ESTABLISHED);
        return nullptr;
    }
    if (!PeerIsUs(fd)) {
        Log("DDE: %s/%s is served by another user; not connected", service.c_str(), topic.c_str());
        close(fd);
        SetError(idInst, DMLERR_NO_CONV_ESTABLISHED);
        return nullptr;
    }
    auto owned = std::make_unique<Conv>();
    Conv& c = *owned;
    // The conversation is put into the map before the request goes out, since SendFrame and
    // AwaitReply find it there and may serve other conversations meanwhile.
    c.id = S().nextId++;
    c.inst = idInst;
    c.fd = fd;
    c.client = true;
    c.service = service;
    c.topic = topic;
    uintptr_t id = c.id;
    Watch(fd, kKeyConv | id);
    S().convs[id] = std::move(owned);

    Writer w(kConnect);
    w.u16(kVersion);
    w.u32(uint32_t(getpid()));
    w.u32(idInst);
    w.u8(pCC ? 1 : 0);
    if (pCC) {
        w.u16(uint16_t(pCC->wFlags));
        w.u16(uint16_t(pCC->wCountryID));
        w.u32(uint32_t(pCC->iCodePage));
        w.u32(uint32_t(pCC->dwLangID));
        w.u32(uint32_t(pCC->dwSecurity));
    }
    Frame ack;
    bool gone = false;
    BeginWait(c, kConnectAck, 0);
    // Marking it closed makes AwaitReply return at once. The cleanup below then erases the
    // conversation without a disconnect callback, as the caller never received the handle.
    if (!SendFrame(c, w)) c.state = Conv::Closed;
    bool ok = AwaitReply(id, kConnectTimeout, &ack, &gone);
    Conv* cc = FindConv(id);
    // The state is checked as well as the reply, because a server can accept and then close before
    // the wait returns.
    if (ok && cc && cc->state == Conv::Connecting) {
        Reader r(ack.body.data(), ack.body.size());
        uint8_t accepted = r.u8();
        uint32_t pid = r.u32();
        uint32_t inst = r.u32();
        if (r.done() && accepted) {
            cc->state = Conv::Connected;
            cc->established = true;
            cc->sameInst = pid == uint32_t(getpid()) && inst == idInst;
            return Handle(*cc);
        }
    }
    if (cc) {
        cc->notified = true;
        if (cc->busy)
            cc->dead = true, CloseFd(*cc);
        else
            Erase(*cc);
    }
    SetError(idInst, DMLERR_NO_CONV_ESTABLISHED);
    return nullptr;
}

bool DdeDisconnect(const HCONV__* hConv) {
    Conv* c = FindConv(hConv);
    if (!c || c->dead) return false;
    // The goodbye goes out only on an established conversation. Its result is ignored because the
    // socket is closed next in either case.
    if (c->fd >= 0 && c->state == Conv::Connected) {
        Writer w(kDisconnect);
        SendFrame(*c, w);
    }
    c->notified = true; // the side that disconnects is not told
    c->state = Conv::Closed;
    CloseFd(*c);
    // A callback or a wait further up still refers to the conversation, so it is only marked.
    // AwaitReply sees dead and ends, and the wake it arms leads to the erasing.
    if (c->busy) {
        c->dead = true;
        c->queue.clear();
    } else {
        Erase(*c);
    }
    return true;
}

HCONV DdeReconnect(const HCONV__* hConv) {
    Conv* c = FindConv(hConv);
    if (!c || !c->client) return nullptr;
    if (c->state == Conv::Connected) return const_cast<HCONV>(hConv);
    uint32_t inst = c->inst;
    // Copied before connecting, because DdeConnect serves other conversations while it waits and
    // the old one may be erased by then.
    std::string service = c->service, topic = c->topic;
    HSZ s = MakeAtom(service), t = MakeAtom(topic);
    HCONV n = DdeConnect(inst, s, t, nullptr);
    ReleaseAtom(s);
    ReleaseAtom(t);
    // The old handle is given up only once the new conversation stands; after a failure it is not
    // released here.
    if (n) DdeDisconnect(hConv);
    return n;
}

HDDEDATA DdeClientTransaction(const void* pData, unsigned long cbData, const HCONV__* hConv,
                              const HSZ__* hszItem, unsigned wFmt, unsigned wType, unsigned long dwTimeout,
                              unsigned long* pdwResult) {
    if (pdwResult) *pdwResult = 0;
    Conv* c = FindConv(hConv);
    if (!c || !c->client) return nullptr;
    uint32_t inst = c->inst;
    if (c->state != Conv::Connected || c->dead) {
        SetError(inst, DMLERR_NO_CONV_ESTABLISHED);
        return nullptr;
    }
    // One transaction at a time per conversation, since there is a single reply slot. This is met
    // when a callback served during the wait starts another one on the same handle.
    if (c->waiting) {
        SetError(inst, DMLERR_REENTRANCY);
        return nullptr;
    }
    unsigned type = wType;
    bool noData = false;
    // The flags are stripped for advise starts alone; on another type they fall through to the
    // default case and are refused.
    if ((wType & ~(XTYPF_NODATA | XTYPF_ACKREQ)) == XTYP_ADVSTART) {
        type = XTYP_ADVSTART;
        noData = (wType & XTYPF_NODATA) != 0;
    }
    std::string item = AtomText(hszItem);
    bool needItem = type != XTYP_EXECUTE;
    bool hasData = type == XTYP_EXECUTE || type == XTYP_POKE;
    // Asynchronous transactions are refused here. The item is checked before sending because the
    // server would answer a bad one by dropping the conversation.
    if (dwTimeout == TIMEOUT_ASYNC || (needItem && !GoodName(item)) || (hasData && cbData && !pData) ||
        (hasData && cbData > kazplat::kDdeMaxData)) {
        SetError(inst, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    uint8_t frame;
    switch (type) {
    case XTYP_EXECUTE:
        frame = kExecute;
        break;
    case XTYP_POKE:
        frame = kPoke;
        break;
    case XTYP_REQUEST:
        frame = kRequest;
        break;
    case XTYP_ADVSTART:
        frame = kAdvStart;
        break;
    case XTYP_ADVSTOP:
        frame = kAdvStop;
        break;
    default:
        SetError(inst, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    uint32_t tx = c->nextTx++;
    // Skips 0 when the counter wraps, so transaction numbers stay nonzero.
    if (c->nextTx == 0) c->nextTx = 1;
    Writer w(frame);
    w.u32(tx);
    w.u16(uint16_t(wFmt));
    if (needItem) w.str(item);
    if (hasData) w.data(static_cast<const uint8_t*>(pData), hasData ? cbData : 0);
    if (frame == kAdvStart) w.u8(noData ? 1 : 0);
    uintptr_t id = c->id;
    BeginWait(*c, kReply, tx);
    // The conversation is still valid after this, as BeginWait made it busy. AwaitReply then finds
    // it closed, and the error becomes DMLERR_SERVER_DIED instead of a timeout.
    if (!SendFrame(*c, w)) PeerGone(*c);
    Frame reply;
    bool gone = false;
    if (!AwaitReply(id, dwTimeout, &reply, &gone)) {
        SetError(inst, gone ? DMLERR_SERVER_DIED : TimeoutError(type));
        return nullptr;
    }
    Reader r(reply.body.data(), reply.body.size());
    // Skips the transaction number, which TakeFrames has already matched.
    r.u32();
    unsigned status = r.u16();
    uint8_t has = r.u8();
    unsigned fmt = r.u16();
    std::vector<uint8_t> bytes = r.data();
    if (!r.done()) {
        if (Conv* cc = FindConv(id)) BadFrame(*cc, "reply");
        SetError(inst, DMLERR_SERVER_DIED);
        return nullptr;
    }
    if (pdwResult) *pdwResult = status;
    if (type == XTYP_REQUEST) {
        if (!has) {
            SetError(inst, DMLERR_NOTPROCESSED);
            return nullptr;
        }
        // The caller owns this handle and frees it with DdeFreeDataHandle; otherwise it lives
        // until DdeUninitialize.
        return MakeData(inst, std::move(bytes), fmt, item);
    }
    if (!(status & DDE_FACK)) {
        SetError(inst, (status & DDE_FBUSY) ? DMLERR_BUSY : DMLERR_NOTPROCESSED);
        return nullptr;
    }
    return reinterpret_cast<HDDEDATA>(1);
}

bool DdePostAdvise(uint32_t idInst, const HSZ__* hszTopic, const HSZ__* hszItem) {
    if (!S().instances.count(idInst)) return false;
    std::string topic = Fold(AtomText(hszTopic)), item = Fold(AtomText(hszItem));
    // The loops are copied before any callback runs, because a callback or a failed send can
    // change the loop lists or erase conversations. A loop stopped after this point can thus still
    // get one update.
    struct Target {
        uintptr_t conv;
        AdviseLoop loop;
    };
    std::vector<Target> targets;
    for (auto& [id, c] : S().convs) {
        if (c->client || c->inst != idInst || c->state != Conv::Connected) continue;
        if (!topic.empty() && Fold(c->topic) != topic) continue;
        for (const AdviseLoop& l : c->loops)
            if (item.empty() || Fold(l.item) == item) targets.push_back({id, l});
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        Conv* c = FindConv(targets[i].conv);
        if (!c || c->state != Conv::Connected) continue;
        const AdviseLoop& l = targets[i].loop;
        std::vector<uint8_t> bytes;
        bool send = true;
        if (!l.noData) {
            TempAtom t(c->topic), it(l.item);
            HDDEDATA h = Call(idInst, XTYP_ADVREQ, l.fmt, Handle(*c), t.h, it.h, nullptr,
                              (unsigned long)(targets.size() - 1 - i), 0);
            DataObj* d = FindData(h);
            send = d != nullptr;
            if (d) {
                // The data is taken over and its handle freed at once, so the callback has to
                // supply a new handle for each loop. Returning none skips the update for that
                // loop.
                bytes = std::move(d->bytes);
                ReleaseData(h);
            }
            c = FindConv(targets[i].conv);
            if (!c || c->state != Conv::Connected) continue;
        }
        if (!send) continue;
        Writer w(kAdvData);
        w.u16(uint16_t(l.fmt));
        w.str(l.item);
        w.data(bytes.data(), bytes.size());
        Send(*c, w);
    }
    return true;
}

HDDEDATA DdeCreateDataHandle(uint32_t idInst, const void* pSrc, unsigned long cb, unsigned long cbOff,
                             const HSZ__* hszItem, unsigned wFmt, unsigned) {
    if (!S().instances.count(idInst)) return nullptr;
    if (cb > kazplat::kDdeMaxData) {
        SetError(idInst, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    std::vector<uint8_t> bytes(cb);
    // The offset applies to the source, not to the new object, which holds exactly cb bytes. With
    // a null source they stay zero, to be filled in later through DdeAddData.
    if (pSrc && cb) memcpy(bytes.data(), static_cast<const uint8_t*>(pSrc) + cbOff, cb);
    return MakeData(idInst, std::move(bytes), wFmt, AtomText(hszItem));
}

HDDEDATA DdeAddData(const HDDEDATA__* hData, const void* pSrc, unsigned long cb, unsigned long cbOff) {
    DataObj* d = FindData(hData);
    // The offset is checked first so that the subtraction cannot wrap and the sum below stays
    // within kDdeMaxData.
    if (!d || (cb && !pSrc) || cbOff > kazplat::kDdeMaxData || cb > kazplat::kDdeMaxData - cbOff) {
        if (d) SetError(d->inst, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    // Grows the object as needed and zeroes any gap: adding 2 bytes at offset 6 to a 4-byte object
    // makes it 8 bytes long, with bytes 4 and 5 zero. Growing can move the storage, so a pointer
    // from DdeAccessData must be fetched again.
    if (d->bytes.size() < cbOff + cb) d->bytes.resize(cbOff + cb);
    if (cb) memcpy(d->bytes.data() + cbOff, pSrc, cb);
    return const_cast<HDDEDATA>(hData);
}

unsigned long DdeGetData(const HDDEDATA__* hData, void* pDst, unsigned long cbMax, unsigned long cbOff) {
    DataObj* d = FindData(hData);
    if (!d) return 0;
    if (!pDst) return d->bytes.size();
    if (cbOff >= d->bytes.size()) return 0;
    // Copies what is left after the offset at most: from 10 bytes, offset 8 and cbMax 5 give 2.
    unsigned long n = std::min<unsigned long>(cbMax, d->bytes.size() - cbOff);
    memcpy(pDst, d->bytes.data() + cbOff, n);
    return n;
}

unsigned char* DdeAccessData(const HDDEDATA__* hData, unsigned long* pcbDataSize) {
    DataObj* d = FindData(hData);
    if (!d) return nullptr;
    if (pcbDataSize) *pcbDataSize = d->bytes.size();
    // Gives an empty object a non-null pointer, so that null means an unknown handle. Its size is
    // reported as 0, and the byte is shared by such objects.
    static unsigned char empty = 0;
    return d->bytes.empty() ? &empty : d->bytes.data();
}

bool DdeUnaccessData(const HDDEDATA__* hData) {
    return FindData(hData) != nullptr;
}

bool DdeFreeDataHandle(const HDDEDATA__* hData) {
    if (!FindData(hData)) return false;
    ReleaseData(hData);
    return true;
}

namespace kazplat {

int DdeEventFd() {
    return S().epfd;
}

bool DdeDispatch(int timeoutMs) {
    // A timeout of 0 polls without blocking, as the event loop's own dispatch does. The result
    // tells whether anything was served or reported.
    return PumpOnce(timeoutMs);
}

void SetDdeLogSink(DdeLogSink sink) {
    g_sink = sink;
}

bool DdeSocketPath(const char* service, const char* topic, char* out, unsigned long size) {
    std::string path;
    // Fails without touching the buffer when the path and its terminating zero do not fit.
    if (!service || !topic || !SocketPath(service, topic, nullptr, &path) || path.size() >= size)
        return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

unsigned DdeStringHandleRefs(const HSZ__* hsz) {
    Atom* a = FindAtom(hsz);
    return a ? a->refs : 0;
}

unsigned DdeLiveDataHandles() {
    return unsigned(S().data.size());
}

} // namespace kazplat
