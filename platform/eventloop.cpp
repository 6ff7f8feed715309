// The process's event loop: one queue of messages fed by posts, timers, fd watches (epoll), signals and
// child exits (a self-pipe written by the signal handlers).
#include "platform/eventloop.h"

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace kazplat {
namespace {

// How long a virtual-clock wait gives outside sources (fds, children) in real time before it moves
// the clock on, so a peer's answer that is already on its way is not overtaken by a time-out.
constexpr int kVirtualRealWaitMs = 2;
constexpr uint64_t kMinTimerMs = 10; // as Windows: a 0 ms timer must not spin the loop

enum : uint64_t { kTagEvent = 1ull << 40, kTagSignal = 2ull << 40, kTagWatch = 3ull << 40 };
constexpr uint64_t kTagMask = 0xFFull << 40;

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    uint64_t interval;
    uint64_t due;
    bool pending;
    TTimerFunc func;
};

struct Watch {
    int fd;
    short events;
    bool pending;
    TFdFunc func;
};

int g_sigWrite = -1;
// The handlers found before ours, called after ours (another library may watch its own children).
struct sigaction g_previous[65];

void OnSignal(int sig, siginfo_t* info, void* context) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    if (g_sigWrite >= 0) (void)!write(g_sigWrite, &b, 1);
    if (sig > 0 && sig < 65) {
        const struct sigaction& p = g_previous[sig];
        if (p.sa_flags & SA_SIGINFO) {
            if (p.sa_sigaction) p.sa_sigaction(sig, info, context);
        } else if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
            p.sa_handler(sig);
        }
    }
    errno = saved;
}

uint32_t ToEpoll(short events) {
    uint32_t e = 0;
    if (events & POLLIN) e |= EPOLLIN;
    if (events & POLLOUT) e |= EPOLLOUT;
    if (events & POLLPRI) e |= EPOLLPRI;
    return e;
}

short FromEpoll(uint32_t e) {
    short r = 0;
    if (e & EPOLLIN) r |= POLLIN;
    if (e & EPOLLOUT) r |= POLLOUT;
    if (e & EPOLLPRI) r |= POLLPRI;
    if (e & EPOLLERR) r |= POLLERR;
    if (e & EPOLLHUP) r |= POLLHUP;
    return r;
}

class Loop {
public:
    Loop() {
        epfd_ = epoll_create1(EPOLL_CLOEXEC);
        evfd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        int p[2] = {-1, -1};
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
            sigRead_ = p[0];
            g_sigWrite = p[1];
        }
        Add(evfd_, EPOLLIN, kTagEvent);
        Add(sigRead_, EPOLLIN, kTagSignal);
    }

    // ---- queue (any thread) ----
    void Enqueue(const MSG& m) {
        std::lock_guard<std::mutex> g(mu_);
        EnqueueLocked(m);
    }

    bool PostTo(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
        std::lock_guard<std::mutex> g(mu_);
        if (hwnd && !windows_.count(hwnd)) return false;
        EnqueueLocked(MSG{hwnd, msg, w, l, TickCount()});
        return true;
    }

    void PostFunc(std::function<void()> f) {
        std::lock_guard<std::mutex> g(mu_);
        uint64_t id = nextCallback_++;
        callbacks_.emplace(id, std::move(f));
        EnqueueLocked(MSG{nullptr, WM_KAZ_CALLBACK, WPARAM(id), 0, TickCount()});
    }

    size_t Queued() {
        std::lock_guard<std::mutex> g(mu_);
        return queue_.size();
    }

    // ---- targets ----
    HWND NewWindow(TWindowProc proc) {
        std::lock_guard<std::mutex> g(mu_);
        HWND h = reinterpret_cast<HWND>(nextWindow_);
        nextWindow_ += 0x10;
        windows_.emplace(h, std::move(proc));
        return h;
    }

    void DropWindow(HWND h) {
        {
            std::lock_guard<std::mutex> g(mu_);
            windows_.erase(h);
            EraseLocked([h](const MSG& m) { return m.hwnd == h; });
        }
        std::erase_if(timers_, [h](const Timer& t) { return t.hwnd == h; });
    }

    bool HasWindow(HWND h) {
        std::lock_guard<std::mutex> g(mu_);
        return h && windows_.count(h);
    }

    TWindowProc ProcOf(HWND h) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = windows_.find(h);
        return it == windows_.end() ? TWindowProc() : it->second;
    }

    int AddThreadProc(TWindowProc p) {
        if (!p) return 0;
        std::lock_guard<std::mutex> g(mu_);
        int id = nextThreadProc_++;
        threadProcs_.emplace_back(id, std::move(p));
        return id;
    }

    void RemoveThreadProc(int id) {
        std::lock_guard<std::mutex> g(mu_);
        std::erase_if(threadProcs_, [id](const auto& e) { return e.first == id; });
    }

    // Every thread procedure in turn; a copy of the list, as a procedure may add or remove others.
    LRESULT DispatchThread(const MSG& m) {
        std::vector<std::pair<int, TWindowProc>> procs;
        {
            std::lock_guard<std::mutex> g(mu_);
            procs = threadProcs_;
        }
        LRESULT result = 0;
        for (auto& [id, p] : procs) {
            LRESULT r = p(nullptr, m.message, m.wParam, m.lParam);
            if (!result) result = r;
        }
        return result;
    }

    // ---- timers ----
    UINT_PTR SetTimerImpl(HWND hwnd, UINT_PTR id, UINT elapse, TTimerFunc func) {
        if (hwnd && !HasWindow(hwnd)) return 0;
        uint64_t interval = std::max<uint64_t>(elapse, kMinTimerMs);
        for (Timer& t : timers_) {
            if (t.hwnd == hwnd && t.id == id && (hwnd || id)) {
                t.interval = interval;
                t.due = TickCount() + interval;
                t.func = std::move(func);
                if (t.pending) DropTimerMessages(hwnd, id);
                t.pending = false;
                return hwnd && !id ? 1 : id;
            }
        }
        if (!hwnd) {
            do
                id = nextTimerId_++;
            while (FindTimer(nullptr, id));
        }
        timers_.push_back(Timer{hwnd, id, interval, TickCount() + interval, false, std::move(func)});
        return hwnd && !id ? 1 : id;
    }

    bool Kill(HWND hwnd, UINT_PTR id) {
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        if (it == timers_.end()) return false;
        timers_.erase(it);
        DropTimerMessages(hwnd, id);
        return true;
    }

    Timer* FindTimer(HWND hwnd, UINT_PTR id) {
        for (Timer& t : timers_)
            if (t.hwnd == hwnd && t.id == id) return &t;
        return nullptr;
    }

    // ---- fd watches ----
    int AddWatch(int fd, short events, TFdFunc func) {
        if (fd < 0) return 0;
        int id = nextWatch_++;
        if (!Add(fd, ToEpoll(events), kTagWatch | uint64_t(id))) return 0;
        watches_.emplace(id, Watch{fd, events, false, std::move(func)});
        return id;
    }

    bool ChangeWatch(int id, short events) {
        auto it = watches_.find(id);
        if (it == watches_.end()) return false;
        epoll_event ev{};
        ev.events = ToEpoll(events);
        ev.data.u64 = kTagWatch | uint64_t(id);
        if (epoll_ctl(epfd_, EPOLL_CTL_MOD, it->second.fd, &ev) != 0) return false;
        it->second.events = events;
        return true;
    }

    void RemoveWatch(int id) {
        auto it = watches_.find(id);
        if (it == watches_.end()) return;
        epoll_ctl(epfd_, EPOLL_CTL_DEL, it->second.fd, nullptr); // fails harmlessly when already closed
        watches_.erase(it);
        std::lock_guard<std::mutex> g(mu_);
        EraseLocked(
            [id](const MSG& m) { return !m.hwnd && m.message == WM_KAZ_FD && m.wParam == WPARAM(id); });
    }

    // ---- children and signals ----
    bool AddChild(pid_t pid, TChildFunc func) {
        if (pid <= 0) return false;
        InstallHandler(SIGCHLD, SA_NOCLDSTOP);
        children_[pid] = std::move(func);
        checkChildren_ = true; // it may have ended before it was watched
        return true;
    }

    void RemoveChild(pid_t pid) { children_.erase(pid); }

    bool ReapChild(pid_t pid) {
        auto it = children_.find(pid);
        if (it == children_.end()) return true;
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) return false;
        if (r < 0) status = -1; // reaped by someone else: the status is lost
        TChildFunc f = std::move(it->second);
        children_.erase(it);
        if (f) PostFunc([f, pid, status] { f(pid, status); });
        return true;
    }

    bool AddSignal(int sig, std::function<void()> func) {
        if (sig <= 0 || sig >= 65 || sig == SIGKILL || sig == SIGSTOP) return false;
        signals_[sig] = std::move(func);
        return InstallHandler(sig, 0);
    }

    // ---- collecting and waiting ----

    // Turns everything that became ready into queued messages; runs no callback.
    void Collect() {
        epoll_event evs[64];
        int n = epoll_wait(epfd_, evs, 64, 0);
        for (int i = 0; i < n; ++i) {
            uint64_t tag = evs[i].data.u64 & kTagMask;
            if (tag == kTagSignal)
                ReadSignals();
            else if (tag == kTagWatch) {
                int id = int(evs[i].data.u64 & 0xFFFFFFFFu);
                auto it = watches_.find(id);
                if (it != watches_.end() && !it->second.pending) {
                    it->second.pending = true;
                    // No wake-up write: the fd keeps epoll ready until it is served, and every waiter
                    // looks at the queue before it sleeps.
                    std::lock_guard<std::mutex> g(mu_);
                    queue_.push_back(
                        MSG{nullptr, WM_KAZ_FD, WPARAM(id), LPARAM(FromEpoll(evs[i].events)), TickCount()});
                }
            }
        }
        if (checkChildren_) {
            checkChildren_ = false;
            std::vector<pid_t> pids;
            for (auto& c : children_)
                pids.push_back(c.first);
            for (pid_t p : pids)
                ReapChild(p);
        }
        uint64_t now = TickCount();
        std::vector<Timer*> due;
        for (Timer& t : timers_)
            if (!t.pending && t.due <= now) due.push_back(&t);
        std::stable_sort(due.begin(), due.end(), [](Timer* a, Timer* b) { return a->due < b->due; });
        for (Timer* t : due) {
            t->pending = true;
            Enqueue(MSG{t->hwnd, WM_TIMER, t->id, 0, now});
        }
    }

    bool Peek(MSG* out, HWND hwnd, UINT lo, UINT hi, UINT flags, bool collect = true) {
        if (collect) Collect();
        MSG m;
        {
            std::lock_guard<std::mutex> g(mu_);
            auto it = std::find_if(queue_.begin(), queue_.end(), [&](const MSG& q) {
                return (!hwnd || q.hwnd == hwnd) &&
                       ((lo == 0 && hi == 0) || (q.message >= lo && q.message <= hi));
            });
            if (it == queue_.end()) return false;
            m = *it;
            if (flags & PM_REMOVE) {
                queue_.erase(it);
                DisarmIfEmptyLocked();
            }
        }
        if (flags & PM_REMOVE) {
            if (m.message == WM_TIMER) {
                if (Timer* t = FindTimer(m.hwnd, m.wParam)) {
                    t->pending = false;
                    t->due = TickCount() + t->interval;
                }
            } else if (m.message == WM_KAZ_FD && !m.hwnd) {
                auto w = watches_.find(int(m.wParam));
                if (w != watches_.end()) w->second.pending = false;
            }
        }
        if (out) *out = m;
        return true;
    }

    LRESULT Dispatch(const MSG& m) {
        if (!m.hwnd && m.message == WM_KAZ_FD) {
            auto it = watches_.find(int(m.wParam));
            if (it == watches_.end()) return 0;
            TFdFunc f = it->second.func; // a copy: the callback may unwatch itself
            int fd = it->second.fd;
            if (f) f(fd, short(m.lParam));
            return 0;
        }
        if (!m.hwnd && m.message == WM_KAZ_CALLBACK) {
            std::function<void()> f;
            {
                std::lock_guard<std::mutex> g(mu_);
                auto it = callbacks_.find(uint64_t(m.wParam));
                if (it == callbacks_.end()) return 0;
                f = std::move(it->second);
                callbacks_.erase(it);
            }
            if (f) f();
            return 0;
        }
        if (m.message == WM_TIMER) {
            Timer* t = FindTimer(m.hwnd, m.wParam);
            if (!t) return 0; // killed after it was queued
            if (t->func) {
                TTimerFunc f = t->func;
                f(m.hwnd, m.wParam, TickCount());
                return 0;
            }
        }
        if (!m.hwnd) return DispatchThread(m);
        TWindowProc p = ProcOf(m.hwnd);
        return p ? p(m.hwnd, m.message, m.wParam, m.lParam) : 0;
    }

    // Earliest timer due that has no message queued yet; 0 when none.
    uint64_t NextDue() {
        uint64_t best = 0;
        for (const Timer& t : timers_)
            if (!t.pending && (best == 0 || t.due < best)) best = t.due;
        return best;
    }

    bool Wait(int64_t timeoutMs) {
        uint64_t end = timeoutMs >= 0 ? TickCount() + uint64_t(timeoutMs) : 0;
        for (;;) {
            if (Queued()) return true;
            Collect();
            if (Queued()) return true;
            uint64_t now = TickCount();
            if (timeoutMs >= 0 && now >= end) return false;
            uint64_t next = NextDue();
            if (timeoutMs >= 0 && (next == 0 || next > end)) next = end;
            int64_t wait = next ? int64_t(next > now ? next - now : 0) : -1;
            if (VirtualClockEnabled() && wait >= 0) {
                if (!watches_.empty() || !children_.empty())
                    BlockReal(std::min<int64_t>(wait, kVirtualRealWaitMs));
                if (!Queued() && !ReadyNow()) AdvanceVirtualClockTo(next);
                continue;
            }
            BlockReal(wait);
        }
    }

    int64_t Timeout() {
        if (Queued()) return 0;
        uint64_t next = NextDue();
        if (!next) return -1;
        uint64_t now = TickCount();
        return next > now ? int64_t(next - now) : 0;
    }

    void SetHook(std::function<void(int64_t)> h) { hook_ = std::move(h); }
    void SetPeekHookImpl(std::function<void()> h) { peekHook_ = std::move(h); }

    // Serves the outside loop before a pump looks at the queue; never re-entered.
    void RunPeekHook() {
        if (!peekHook_ || inPeekHook_) return;
        inPeekHook_ = true;
        std::function<void()> h = peekHook_; // a copy: the hook may replace itself
        h();
        inPeekHook_ = false;
    }

    int WakeFd() const { return epfd_; }

    void Reset() {
        for (auto& w : watches_)
            epoll_ctl(epfd_, EPOLL_CTL_DEL, w.second.fd, nullptr);
        watches_.clear();
        timers_.clear();
        children_.clear();
        signals_.clear();
        hook_ = nullptr;
        peekHook_ = nullptr;
        ReadSignals(); // drain
        signals_.clear();
        checkChildren_ = false;
        for (auto it = installed_.begin(); it != installed_.end();) {
            if (it->first == SIGCHLD) {
                ++it;
                continue;
            }
            sigaction(it->first, &g_previous[it->first], nullptr);
            it = installed_.erase(it);
        }
        std::lock_guard<std::mutex> g(mu_);
        queue_.clear();
        callbacks_.clear();
        windows_.clear();
        threadProcs_.clear();
        DisarmIfEmptyLocked();
    }

private:
    bool Add(int fd, uint32_t events, uint64_t tag) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = tag;
        return fd >= 0 && epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) == 0;
    }

    void EnqueueLocked(const MSG& m) {
        queue_.push_back(m);
        if (!armed_) {
            uint64_t one = 1;
            (void)!write(evfd_, &one, sizeof one);
            armed_ = true;
        }
    }

    void DisarmIfEmptyLocked() {
        if (queue_.empty() && armed_) {
            uint64_t v;
            (void)!read(evfd_, &v, sizeof v);
            armed_ = false;
        }
    }

    template <class P> void EraseLocked(P pred) {
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (pred(*it)) {
                if (it->message == WM_KAZ_CALLBACK && !it->hwnd) callbacks_.erase(uint64_t(it->wParam));
                it = queue_.erase(it);
            } else
                ++it;
        }
        DisarmIfEmptyLocked();
    }

    void DropTimerMessages(HWND hwnd, UINT_PTR id) {
        std::lock_guard<std::mutex> g(mu_);
        EraseLocked([&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id; });
    }

    bool InstallHandler(int sig, int extraFlags) {
        if (installed_.count(sig)) return true;
        if (sig <= 0 || sig >= 65) return false;
        struct sigaction sa {};
        sa.sa_sigaction = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART | SA_SIGINFO | extraFlags;
        if (sigaction(sig, &sa, &g_previous[sig]) != 0) return false;
        installed_.insert({sig, true});
        return true;
    }

    void ReadSignals() {
        unsigned char buf[256];
        for (;;) {
            ssize_t n = read(sigRead_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                int sig = buf[i];
                if (sig == SIGCHLD) checkChildren_ = true;
                auto it = signals_.find(sig);
                if (it != signals_.end() && it->second) PostFunc(it->second);
            }
        }
    }

    // Whether epoll has anything to report right now.
    bool ReadyNow() {
        pollfd p{epfd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    void BlockReal(int64_t waitMs) {
        if (hook_) {
            hook_(waitMs);
            return;
        }
        epoll_event ev;
        int t = waitMs < 0 ? -1 : int(std::min<int64_t>(waitMs, 1 << 30));
        epoll_wait(epfd_, &ev, 1, t); // only waits; Collect takes the events
    }

    std::mutex mu_; // queue, callbacks and targets: posts may come from other threads
    std::deque<MSG> queue_;
    std::unordered_map<uint64_t, std::function<void()>> callbacks_;
    uint64_t nextCallback_ = 1;
    bool armed_ = false;
    std::map<HWND, TWindowProc> windows_;
    uintptr_t nextWindow_ = 0x10000;
    std::vector<std::pair<int, TWindowProc>> threadProcs_;
    int nextThreadProc_ = 1;

    std::vector<Timer> timers_;
    UINT_PTR nextTimerId_ = 0x7000;
    std::map<int, Watch> watches_;
    int nextWatch_ = 1;
    std::map<pid_t, TChildFunc> children_;
    bool checkChildren_ = false;
    std::map<int, std::function<void()>> signals_;
    std::map<int, bool> installed_;
    std::function<void(int64_t)> hook_;
    std::function<void()> peekHook_;
    bool inPeekHook_ = false;

    int epfd_ = -1;
    int evfd_ = -1;
    int sigRead_ = -1;
};

Loop& L() {
    static Loop* loop = new Loop; // never destroyed: signal handlers may still write to its pipe
    return *loop;
}

} // namespace

HWND CreateMessageWindow(TWindowProc proc) {
    return L().NewWindow(std::move(proc));
}
void DestroyMessageWindow(HWND hwnd) {
    L().DropWindow(hwnd);
}
int AddThreadMessageProc(TWindowProc proc) {
    return L().AddThreadProc(std::move(proc));
}
void RemoveThreadMessageProc(int id) {
    L().RemoveThreadProc(id);
}
int SetThreadMessageProc(TWindowProc proc) {
    return L().AddThreadProc(std::move(proc));
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TTimerFunc func) {
    return L().SetTimerImpl(hwnd, id, elapseMs, std::move(func));
}

int WatchFd(int fd, short events, TFdFunc func) {
    return L().AddWatch(fd, events, std::move(func));
}
bool ChangeFdEvents(int watchId, short events) {
    return L().ChangeWatch(watchId, events);
}
void UnwatchFd(int watchId) {
    L().RemoveWatch(watchId);
}

bool WatchChild(pid_t pid, TChildFunc func) {
    return L().AddChild(pid, std::move(func));
}
void UnwatchChild(pid_t pid) {
    L().RemoveChild(pid);
}
bool PollChild(pid_t pid) {
    return L().ReapChild(pid);
}
bool WatchSignal(int sig, std::function<void()> func) {
    return L().AddSignal(sig, std::move(func));
}

void PostCallback(std::function<void()> func) {
    L().PostFunc(std::move(func));
}

int DispatchPending() {
    Loop& l = L();
    l.RunPeekHook();
    l.Collect();
    size_t n = l.Queued();
    int done = 0;
    MSG m;
    // Only what was queued before the pass runs, so the fds need no new look for each message.
    while (n-- > 0 && l.Peek(&m, nullptr, 0, 0, PM_REMOVE, false)) {
        l.Dispatch(m);
        ++done;
    }
    return done;
}

bool WaitForWork(int64_t timeoutMs) {
    return L().Wait(timeoutMs);
}

bool RunUntil(const std::function<bool()>& done, uint64_t deadline) {
    while (!done()) {
        uint64_t now = TickCount();
        if (deadline && now >= deadline) return done();
        if (DispatchPending() == 0) WaitForWork(deadline ? int64_t(deadline - now) : -1);
    }
    return true;
}

int WakeupFd() {
    return L().WakeFd();
}
int64_t NextTimeout() {
    return L().Timeout();
}
void SetWaitHook(std::function<void(int64_t)> hook) {
    L().SetHook(std::move(hook));
}
void SetPeekHook(std::function<void()> hook) {
    L().SetPeekHookImpl(std::move(hook));
}
size_t QueuedMessages() {
    return L().Queued();
}
void ResetEventLoop() {
    L().Reset();
}

} // namespace kazplat

using kazplat::L;

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return L().PostTo(hwnd, msg, wParam, lParam);
}

BOOL PostAppMessage(HTASK task, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (task == 0 || task == getpid()) return L().PostTo(nullptr, msg, wParam, lParam);
    if (msg != WM_CLOSE || task < 0) return 0;
    pid_t target = getpgid(task) == task && task != getpgrp() ? -task : task;
    return kill(target, SIGTERM) == 0;
}

void PostQuitMessage(int exitCode) {
    L().PostTo(nullptr, WM_QUIT, WPARAM(exitCode), 0);
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    L().RunPeekHook();
    return L().Peek(msg, hwnd, filterMin, filterMax, removeFlags);
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    MSG m;
    for (;;) {
        L().RunPeekHook();
        if (L().Peek(&m, hwnd, filterMin, filterMax, PM_REMOVE)) break;
        if (L().Queued())
            kazplat::SleepMs(5); // only messages outside the filter wait: look again shortly
        else
            L().Wait(-1);
    }
    if (msg) *msg = m;
    return m.message != WM_QUIT;
}

LRESULT DispatchMessage(const MSG* msg) {
    return msg ? L().Dispatch(*msg) : 0;
}
BOOL TranslateMessage(const MSG*) {
    return 0;
}
BOOL WaitMessage() {
    return L().Wait(-1);
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) return 0;
    kazplat::TWindowProc p = L().ProcOf(hwnd);
    return p ? p(hwnd, msg, wParam, lParam) : 0;
}

BOOL IsWindow(HWND hwnd) {
    return L().HasWindow(hwnd);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    kazplat::TTimerFunc f;
    if (proc) f = [proc](HWND h, UINT_PTR i, uint64_t t) { proc(h, WM_TIMER, i, t); };
    return L().SetTimerImpl(hwnd, id, elapseMs, std::move(f));
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    return L().Kill(hwnd, id);
}
