// Unique mail file names drawn by two programs follow one another: the counter is shared.
#include "util/path.h"

#include "util/datetime.h"

#include <gtest/gtest.h>
#include "tools/testkit/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr unsigned long kNow = 1700000000UL;
unsigned long FixedNow() {
    return kNow;
}

std::string NameOf(unsigned long n) {
    char buf[20];
    snprintf(buf, sizeof buf, "%08lx.pkt", n);
    return buf;
}

// Run as the second program by the test below; skipped when run on its own.
TEST(UniqueNamesSecondProgram, DrawOneName) {
    const char* dir = getenv("KAZ_TEST_UNIQUE_DIR");
    if (!dir) GTEST_SKIP() << "only run by UniqueNames.FollowOneAnotherAcrossPrograms";
    TZazTime::SetClockOverride(FixedNow);
    TUniqueFileName u(".pkt", dir);
    TPath p;
    ASSERT_EQ(u.GetFileName(p, nullptr), 1);
    EXPECT_STREQ(p.GetNameExt(), NameOf(kNow + 0x50000000UL + 1).c_str());
}

TEST(UniqueNames, FollowOneAnotherAcrossPrograms) {
    std::string root = kaztest::MakeScratchDir("kazunique");
    ASSERT_FALSE(root.empty());
    // A run directory of our own, before anything maps the shared segment.
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("KAZORIN_SERVER", "UniqueTest", 1);
    std::string out = root + "/out";
    TZazTime::SetClockOverride(FixedNow);
    TUniqueFileName u(".pkt", out.c_str());
    TPath p;
    ASSERT_EQ(u.GetFileName(p, nullptr), 1);
    EXPECT_STREQ(p.GetNameExt(), NameOf(kNow + 0x50000000UL).c_str());
    // Gone again, so only the shared counter keeps the other program from drawing it.
    ASSERT_EQ(p.Remove(), 1);

    setenv("KAZ_TEST_UNIQUE_DIR", out.c_str(), 1);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=UniqueNamesSecondProgram.DrawOneName";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    unsetenv("KAZ_TEST_UNIQUE_DIR");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(u.GetFileName(p, nullptr), 1);
    EXPECT_STREQ(p.GetNameExt(), NameOf(kNow + 0x50000000UL + 2).c_str());
    TZazTime::SetClockOverride(nullptr);
    kaztest::RemoveTree(root);
}

} // namespace
