// The tick clock that stands in for GetTickCount: 64-bit milliseconds of a monotonic clock, so tick
// comparisons never wrap. Tests can switch a process to a virtual clock that only moves when advanced.
#pragma once
#include <cstdint>

namespace kazplat {

// Milliseconds since an arbitrary start; never goes backwards.
uint64_t TickCount();

// Virtual time for tests: while enabled, TickCount() returns the virtual time, which moves only by
// AdvanceVirtualClock (the event loop advances it to the next due timer when it would otherwise wait).
void EnableVirtualClock(uint64_t startMs = 1000000);
void DisableVirtualClock();
bool VirtualClockEnabled();
void AdvanceVirtualClock(uint64_t ms);
// Moves the virtual clock forward to tick (never back); nothing under the real clock.
void AdvanceVirtualClockTo(uint64_t tick);

// Waits ms milliseconds without touching any message queue: sleeps under the real clock, advances
// the virtual clock instead. Returns the tick count after the wait.
uint64_t SleepMs(uint64_t ms);

} // namespace kazplat

// The Windows name, widened to 64 bits: callers compare ticks by subtraction without wrap-around.
inline uint64_t GetTickCount() {
    return kazplat::TickCount();
}
