// Monotonic and virtual tick clocks.
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace kazplat {
namespace {
// Serves milliseconds from the monotonic clock, or from a stored counter while the virtual clock
// is on. Waiting measures its end with the same TickCount or moves the same counter, so switching
// g_virtual changes both reading and waiting.
std::atomic<bool> g_virtual{false};
std::atomic<uint64_t> g_virtualNow{0};
} // namespace

uint64_t TickCount() {
    if (g_virtual.load(std::memory_order_relaxed)) return g_virtualNow.load(std::memory_order_relaxed);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void EnableVirtualClock(uint64_t startMs) {
    g_virtualNow.store(startMs);
    g_virtual.store(true);
}

void DisableVirtualClock() {
    g_virtual.store(false);
}

bool VirtualClockEnabled() {
    return g_virtual.load();
}

void AdvanceVirtualClock(uint64_t ms) {
    g_virtualNow.fetch_add(ms);
}

void AdvanceVirtualClockTo(uint64_t tick) {
    if (!g_virtual.load()) return;
    uint64_t now = g_virtualNow.load();
    // A failed exchange reloads now, so when threads race to different ticks the clock ends at the
    // later one and does not step back.
    while (now < tick && !g_virtualNow.compare_exchange_weak(now, tick)) {
    }
}

uint64_t SleepMs(uint64_t ms) {
    if (g_virtual.load()) {
        AdvanceVirtualClock(ms);
        return TickCount();
    }
    uint64_t end = TickCount() + ms;
    for (uint64_t now = TickCount(); now < end; now = TickCount()) {
        uint64_t left = end - now;
        // With 1500 ms left this is 1 s and 500000000 ns.
        timespec ts{time_t(left / 1000), long(left % 1000) * 1000000L};
        nanosleep(&ts, nullptr); // an interrupting signal just loops
    }
    return TickCount();
}

} // namespace kazplat
