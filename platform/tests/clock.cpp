// The tick clock: monotonic in real mode, moved only by hand in virtual mode.
#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(Clock, RealClockIsMonotonic) {
    uint64_t a = GetTickCount();
    uint64_t b = GetTickCount();
    EXPECT_LE(a, b);
}

TEST(Clock, VirtualClockMovesOnlyWhenAdvanced) {
    kazplat::EnableVirtualClock(0xFFFFFFF0ull);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0ull);
    kazplat::AdvanceVirtualClock(0x20);
    // Past the 32-bit wrap point a later tick still compares greater.
    EXPECT_EQ(GetTickCount(), 0x100000010ull);
    EXPECT_GT(GetTickCount(), 0xFFFFFFF0ull);
    kazplat::AdvanceVirtualClockTo(0x100000000ull); // never backwards
    EXPECT_EQ(GetTickCount(), 0x100000010ull);
    kazplat::AdvanceVirtualClockTo(0x100000100ull);
    EXPECT_EQ(kazplat::SleepMs(0x10), 0x100000110ull);
    kazplat::DisableVirtualClock();
    EXPECT_FALSE(kazplat::VirtualClockEnabled());
}
