// The timer service over the process's event loop.
#include "util/timer.h"

#include "platform/clock.h"
#include "platform/eventloop.h"
#include "util/items.h"

namespace {

// The busy guard and the per task (process) registry of servers, at most 30.
struct TTimerServers {
    // Ticks are dropped while a timer callback of this program runs. Counted per program: the
    // programs run side by side here, and a program that ends inside a callback must not stop the
    // timers of all others.
    int16_t busy = 0;
    TZazThreads threads;
    TZazTaskInstances<TTimerServer> servers;

    bool Add(TTimerServer* s) {
        int before = servers.GetCount();
        servers.Add(s);
        return servers.GetCount() > before; // a full registry leaves it out
    }
    TTimerServer* Find() { return servers.Find(); }
    void Detach(TTimerServer* s) { servers.Detach(s); }
};

TTimerServers& Servers() {
    static TTimerServers s;
    return s;
}

// The loop timer's procedure: one pass of this program's server, unless a callback is running.
void ServerTimerProc(HWND, UINT, UINT_PTR, uint64_t tick) {
    TTimerServers& s = Servers();
    if (s.busy != 0) return;
    ++s.busy;
    if (TTimerServer* server = s.Find()) server->TimerProc(tick);
    --s.busy;
}

} // namespace

// ---- TTimerServer

TTimerServer::TTimerServer(const HINSTANCE__* inst) : instance(inst) {
    registered = Servers().Add(this) ? 1 : 0;
    timer = SetTimer(nullptr, 0, TimerMs, ServerTimerProc);
}

TTimerServer::~TTimerServer() {
    if (destroyed) *destroyed = true;
    if (timer) KillTimer(nullptr, timer);
    if (registered) Servers().Detach(this);
}

TTimerServer* TTimerServer::GetTimerServer() {
    return Servers().Find();
}

void TTimerServer::TimerProc(uint64_t now) {
    if (nextServeTick > now) return;
    // The count is read again before each step: clients may come and go inside a callback, and a
    // callback may even end the program's server.
    bool gone = false;
    destroyed = &gone;
    for (passIndex = 0; passIndex < clients.GetN(); ++passIndex) {
        clients[passIndex]->NotifyClient(now);
        if (gone) return;
    }
    destroyed = nullptr;
    passIndex = -1;
    nextServeTick = GetTickCount() + MinPassGapMs;
}

void TTimerServer::AddClient(TTimerClient* client) {
    clients.Add(client);
}

void TTimerServer::DetachClient(TTimerClient* client) {
    int i = clients.Detach(client);
    // A client removed at or before the one being served moves the rest down: step back, so the
    // client that takes its place is not passed over.
    if (i != kSmartNotFound && passIndex >= 0 && i <= passIndex) --passIndex;
}

// ---- TTimerClient

TTimerClient::TTimerClient(TTimerCallback& cb, float periodSeconds) : callback(cb) {
    if (TTimerServer* server = TTimerServer::GetTimerServer()) server->AddClient(this);
    uint64_t now = GetTickCount();
    milliStart = now;
    Init(periodSeconds);
    SetNextNotifyTick(now);
}

TTimerClient::~TTimerClient() {
    if (destroyed) *destroyed = true;
    if (TTimerServer* server = TTimerServer::GetTimerServer()) server->DetachClient(this);
}

void TTimerClient::Init(float periodSeconds) {
    period = periodSeconds > 0 ? uint64_t(periodSeconds * 1000.0f) : 0;
    Reset();
}

void TTimerClient::Reset() {
    uint64_t now = GetTickCount();
    nextPeriodicTick = now + period;
    SetNextNotifyTick(now);
}

void TTimerClient::TimerNotifyNow() {
    notifyNow = 1;
    SetNextNotifyTick(GetTickCount());
}

void TTimerClient::SetTimeoutAt(unsigned long unixTime) {
    milliMode = 0;
    lastLength = 0;
    armed = 1;
    secondsTimeout.SetTimeoutAt(unixTime);
    SetNextNotifyTick(GetTickCount());
}

void TTimerClient::SetTimeoutSec(unsigned long seconds) {
    milliMode = 0;
    lastLength = seconds ? seconds : 1;
    ResetTimeoutIn();
}

void TTimerClient::SetTimeoutMilli(unsigned long ms) {
    milliMode = 1;
    lastLength = ms;
    ResetTimeoutIn();
}

void TTimerClient::ResetTimeoutIn() {
    uint64_t now = GetTickCount();
    armed = 1;
    if (milliMode) {
        milliLength = lastLength;
        milliStart = now;
    } else if (lastLength == 0) {
        DisableTimeout();
    } else {
        secondsTimeout.SetTimeoutIn(lastLength);
    }
    SetNextNotifyTick(now);
}

int TTimerClient::IsTimeout() const {
    if (milliMode) return GetTickCount() - milliStart > milliLength;
    return secondsTimeout.Timeup();
}

void TTimerClient::DisableTimeout() {
    armed = 0;
    secondsTimeout.SetTimeoutIn(0); // disarms
    SetNextNotifyTick(GetTickCount());
}

void TTimerClient::SetNextNotifyTick(uint64_t now) {
    uint64_t next = 0;
    if (notifyNow) {
        nextNotifyTick = now;
        return;
    }
    if (armed) {
        if (milliMode) {
            next = milliStart + milliLength;
        } else {
            unsigned long r = secondsTimeout.GetRemaining();
            next = r < 100 ? now + uint64_t(r) * 1000 : now + 100000;
        }
    }
    if (periodicEnabled && (next == 0 || nextPeriodicTick < next)) next = nextPeriodicTick;
    nextNotifyTick = next;
}

void TTimerClient::NotifyClient(uint64_t now) {
    if (nextNotifyTick == 0 && periodicEnabled)
        SetNextNotifyTick(now); // switched on directly since the last computation
    if (nextNotifyTick == 0 || nextNotifyTick > now) return;
    bool gone = false;
    bool* outer = destroyed;
    destroyed = &gone;
    // After each callback: when it destroyed this client, touch nothing of it again.
    auto ended = [&] {
        if (gone && outer) *outer = true;
        return gone;
    };
    if (notifyNow) {
        notifyNow = 0;
        callback.TimerNotifyNow();
        if (ended()) return;
    }
    if (armed && IsTimeout()) {
        armed = 0;
        callback.TimerNotifyTimeout(this);
        if (ended()) return;
    }
    if (periodicEnabled && nextPeriodicTick <= now) {
        callback.TimerNotification();
        if (ended()) return;
        Reset();
    }
    destroyed = outer;
    SetNextNotifyTick(now);
}
