// Shared segment between separately started programs: changes seen at once, the lock excluding
// the others, and a holder killed while holding the lock.
#include "platform/sharedseg.h"

#include "platform/rundir.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Board {
    int32_t counter;
    int32_t holding; // set by the child once it holds the lock
};

constexpr int kRounds = 2000;

// Starts this test program again running one child test, with the run directory of the parent.
pid_t StartChild(const char* test, const char* role) {
    setenv("KAZ_TEST_SEG_ROLE", role, 1);
    char exe[] = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=SharedSegChild.") + test;
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe, nullptr, nullptr, argv, environ);
    unsetenv("KAZ_TEST_SEG_ROLE");
    return rc == 0 ? pid : -1;
}

bool IsChild(const char* role) {
    const char* r = getenv("KAZ_TEST_SEG_ROLE");
    return r && std::string(r) == role;
}

// Increments without any atomic operation: only the lock keeps the two programs' rounds apart.
void CountUnderLock(Board* b) {
    for (int i = 0; i < kRounds; ++i) {
        kazplat::SharedLock lock;
        volatile int32_t* c = &b->counter;
        int32_t v = *c;
        if (i % 64 == 0) std::this_thread::yield();
        *c = v + 1;
    }
}

TEST(SharedSegChild, Count) {
    if (!IsChild("count")) GTEST_SKIP() << "child side of SharedSegIt.ChangesAreSeenAtOnceAndLocked";
    alarm(60);
    Board* b = kazplat::SharedBlock<Board>("it.board");
    ASSERT_NE(b, nullptr);
    CountUnderLock(b);
}

TEST(SharedSegChild, HoldAndHang) {
    if (!IsChild("hold")) GTEST_SKIP() << "child side of SharedSegIt.KilledHolderReleasesTheLock";
    Board* b = kazplat::SharedBlock<Board>("it.board");
    ASSERT_NE(b, nullptr);
    alarm(60); // never outlives a parent that failed to kill it
    kazplat::SharedLock lock;
    b->holding = 1;
    for (;;)
        pause();
}

class SharedSegIt : public ::testing::Test {
protected:
    void SetUp() override {
        root = kaztest::MakeScratchDir("kazsegit");
        ASSERT_FALSE(root.empty());
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    }
    void TearDown() override { kaztest::RemoveTree(root); }
    std::string root;
};

TEST_F(SharedSegIt, ChangesAreSeenAtOnceAndLocked) {
    ASSERT_TRUE(kazplat::SetServerName("Count"));
    Board* b = kazplat::SharedBlock<Board>("it.board");
    ASSERT_NE(b, nullptr);
    pid_t pid = StartChild("Count", "count");
    ASSERT_GT(pid, 0);
    CountUnderLock(b);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    kazplat::SharedLock lock;
    EXPECT_EQ(b->counter, 2 * kRounds);
}

TEST_F(SharedSegIt, KilledHolderReleasesTheLock) {
    ASSERT_TRUE(kazplat::SetServerName("Hold"));
    Board* b = kazplat::SharedBlock<Board>("it.board");
    ASSERT_NE(b, nullptr);
    pid_t pid = StartChild("HoldAndHang", "hold");
    ASSERT_GT(pid, 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!__atomic_load_n(&b->holding, __ATOMIC_ACQUIRE) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(b->holding, 1) << "the child never took the lock";
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    reaper.pid = -1;
    {
        kazplat::SharedLock lock;
        EXPECT_TRUE(lock.PreviousHolderDied());
    }
    kazplat::SharedLock again;
    EXPECT_FALSE(again.PreviousHolderDied());
    // Blocks can still be registered after the recovery.
    EXPECT_NE(kazplat::SharedBlock<Board>("it.after"), nullptr);
}

} // namespace
