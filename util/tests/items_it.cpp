// Item ids taken by two programs at the same time never repeat.
#include "util/items.h"

#include "platform/rundir.h"
#include "platform/sharedseg.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Runs the test program a second time as a child and lets both processes create 20000 items at
// once, to show that the shared id counter gives no id twice. The two meet at a start line in
// shared memory: the child reports ready, the parent says go. The child leaves its ids in a file,
// which the parent merges with its own after the child has ended.
extern char** environ;

namespace {

constexpr int kItems = 20000;

// Both programs start taking ids at the same moment, so their takes interleave.
struct StartLine {
    int32_t ready;
    int32_t go;
};

bool WaitFor(int32_t* word) {
    // The number of spins is bounded, so a partner that died makes the test fail instead of hang.
    for (long spins = 0; spins < 200000000L; ++spins)
        if (__atomic_load_n(word, __ATOMIC_ACQUIRE)) return true;
    return false;
}

std::vector<uint32_t> MakeItems() {
    std::vector<uint32_t> ids;
    ids.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        // The item dies at the end of each round, so no live items remain, yet its id must not
        // come back.
        TItem item;
        ids.push_back(item.GetID());
    }
    return ids;
}

TEST(ItemsChild, TakeIds) {
    // The variable is set just for the spawned child; in an ordinary run this test skips itself.
    const char* out = getenv("KAZ_TEST_ITEMS_OUT");
    if (!out) GTEST_SKIP() << "child side of ItemsIt.IdsNeverRepeatAcrossPrograms";
    StartLine* line = kazplat::SharedBlock<StartLine>("test.items.start");
    ASSERT_NE(line, nullptr);
    __atomic_store_n(&line->ready, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(WaitFor(&line->go));
    std::vector<uint32_t> ids = MakeItems();
    // Written after all ids are taken, so that file output does not slow the child while the two
    // compete.
    std::ofstream f(out);
    for (uint32_t id : ids)
        f << id << '\n';
}

TEST(ItemsIt, IdsNeverRepeatAcrossPrograms) {
    std::string root = kaztest::MakeScratchDir("kazitemsit");
    ASSERT_FALSE(root.empty());
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ASSERT_TRUE(kazplat::SetServerName("ItemsIt"));
    std::string out = root + "/child.ids";
    setenv("KAZ_TEST_ITEMS_OUT", out.c_str(), 1);
    char exe[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=ItemsChild.*";
    char* argv[] = {exe, filter, nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, environ), 0);
    // The child already has its copy of the environment. Clearing it here keeps ItemsChild skipped
    // if it runs later in this process.
    unsetenv("KAZ_TEST_ITEMS_OUT");
    StartLine* line = kazplat::SharedBlock<StartLine>("test.items.start");
    ASSERT_NE(line, nullptr);
    // A timeout is noted without leaving the test, so go is still raised and the child is still
    // waited for.
    EXPECT_TRUE(WaitFor(&line->ready));
    __atomic_store_n(&line->go, 1, __ATOMIC_RELEASE);
    std::vector<uint32_t> mine = MakeItems();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::set<uint32_t> all(mine.begin(), mine.end());
    std::ifstream f(out);
    uint32_t id;
    int theirs = 0;
    while (f >> id) {
        ++theirs;
        EXPECT_TRUE(all.insert(id).second) << "id " << id << " given to both programs";
    }
    EXPECT_EQ(theirs, kItems);
    EXPECT_EQ(all.size(), size_t(2 * kItems));
    // 40000 different ids with 40000 as the highest can only be the full run from 1.
    EXPECT_EQ(*all.rbegin(), uint32_t(2 * kItems)) << "ids run from 1 without gaps";
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << "creation order within one program";
    EXPECT_EQ(TItem::GetLiveItems(), 0u);
    kaztest::RemoveTree(root);
}

} // namespace
