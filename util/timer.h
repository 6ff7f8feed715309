// The timer service: one timer server per program with a single 100 ms loop timer, and timer clients
// that call their owner back for a requested notification, an expired time-out or an elapsed period.
#pragma once
#include "util/containers.h"
#include "util/datetime.h"
#include "util/tasklock.h"

#include <cstdint>

struct HINSTANCE__;
class TTimerClient;

// What a timer client calls; every operation does nothing unless overridden.
class TTimerCallback {
public:
    virtual ~TTimerCallback() = default;
    virtual void TimerNotifyNow() {}
    virtual void TimerNotifyTimeout(TTimerClient*) {}
    virtual void TimerNotification() {}
};

// Ticks are the 64-bit tick count (platform/clock.h), so comparisons never wrap.
class TTimerClient : public TZazNoSync {
public:
    TTimerClient(TTimerCallback& callback, float periodSeconds);
    ~TTimerClient();
    TTimerClient(const TTimerClient&) = delete;
    TTimerClient& operator=(const TTimerClient&) = delete;

    void Init(float periodSeconds);
    void Reset();
    void TimerNotifyNow();
    void SetTimeoutAt(unsigned long unixTime);
    void SetTimeoutSec(unsigned long seconds);
    void SetTimeoutMilli(unsigned long ms);
    void ResetTimeoutIn();
    int IsTimeout() const;
    void DisableTimeout();
    void SetNextNotifyTick(uint64_t now);
    void NotifyClient(uint64_t now);

    uint64_t GetNextNotifyTick() const { return nextNotifyTick; }
    int IsArmed() const { return armed; }

    int16_t periodicEnabled = 0; // switched on and off directly by the owner

private:
    TTimerCallback& callback;
    uint64_t nextNotifyTick = 0; // 0 = nothing due
    int16_t notifyNow = 0;
    TUnixTime secondsTimeout;
    uint64_t milliStart = 0;
    uint64_t milliLength = 0;
    int16_t milliMode = 0;
    unsigned long lastLength = 0;
    int16_t armed = 0;
    uint64_t period = 0;
    uint64_t nextPeriodicTick = 0;
    bool* destroyed = nullptr; // set while a callback of this client runs
};

class TTimerServer : public TZazNoSync {
public:
    static constexpr unsigned TimerMs = 100;
    static constexpr unsigned MinPassGapMs = 40;

    explicit TTimerServer(const HINSTANCE__* instance);
    ~TTimerServer();
    TTimerServer(const TTimerServer&) = delete;
    TTimerServer& operator=(const TTimerServer&) = delete;

    void TimerProc(uint64_t now);
    void AddClient(TTimerClient* client);
    void DetachClient(TTimerClient* client);

    int GetClientCount() const { return clients.GetN(); }
    int IsRegistered() const { return registered; }

    // The current program's server, or null.
    static TTimerServer* GetTimerServer();

private:
    const HINSTANCE__* instance;
    uint64_t nextServeTick = 0;
    uintptr_t timer = 0;
    TSmartArray<TTimerClient*> clients{50, 50};
    int passIndex = -1;        // the client being served, while a pass runs
    bool* destroyed = nullptr; // set while a pass runs
    int16_t registered = 0;
};
