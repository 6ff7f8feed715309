// Monotonic and virtual tick clocks.
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace kazplat {
namespace {
std::atomic<bool> g_virtual{false};
std::atomic<uint64_t> g_virtualNow{0};
} // namespace

uint64_t TickCount() {
    if (g_virtual.load(std::memory_order_relaxed))
        return g_virtualNow.load(std::memory_order_relaxed);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void EnableVirtualClock(uint64_t startMs) {
    g_virtualNow.store(startMs);
    g_virtual.store(true);
}

void DisableVirtualClock() { g_virtual.store(false); }

bool VirtualClockEnabled() { return g_virtual.load(); }

void AdvanceVirtualClock(uint64_t ms) { g_virtualNow.fetch_add(ms); }

} // namespace kazplat
