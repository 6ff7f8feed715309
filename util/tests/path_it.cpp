// Unique mail file names drawn by two programs follow one another: the counter is shared; two
// programs that do not share it and put finished files into one folder at once lose none.
#include "util/path.h"

#include "util/datetime.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

constexpr int kFilesEach = 300;

// Run as one of the two programs of the test below; skipped when run on its own. Writes its files
// aside, waits for the start signal, then renames them all into the shared folder.
TEST(UniqueRenameProgram, RenameMany) {
    const char* out = getenv("KAZ_TEST_RENAME_OUT");
    const char* stage = getenv("KAZ_TEST_RENAME_STAGE");
    const char* go = getenv("KAZ_TEST_RENAME_GO");
    if (!out || !stage || !go) GTEST_SKIP() << "only run by UniqueNames.RenamesOfTwoProgramsNeverCollide";
    TZazTime::SetClockOverride(FixedNow); // both programs walk the very same names
    std::vector<std::string> staged;
    for (int i = 0; i < kFilesEach; i++) {
        std::string name = std::string(stage) + "/" + std::to_string(i) + ".qqq";
        std::ofstream(name, std::ios::binary) << stage << " " << i;
        staged.push_back(name);
    }
    TUniqueFileName u(".pkt", out);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (access(go, F_OK) != 0)
        ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    for (const std::string& name : staged) {
        TPath f;
        ASSERT_EQ(f.SetPath("", name.c_str(), 1), 1);
        ASSERT_EQ(u.RenameFile(f, nullptr), 1) << name;
    }
}

TEST(UniqueNames, RenamesOfTwoProgramsNeverCollide) {
    std::string root = kaztest::MakeScratchDir("kazurename");
    ASSERT_FALSE(root.empty());
    const std::string out = root + "/out", go = root + "/go";
    std::filesystem::create_directories(out);
    std::vector<pid_t> pids;
    std::vector<std::string> stages;
    for (int k = 0; k < 2; k++) {
        // Each its own run directory and server, so each its own counter.
        const std::string run = root + "/run" + std::to_string(k),
                          stage = root + "/stage" + std::to_string(k);
        std::filesystem::create_directories(run);
        std::filesystem::create_directories(stage);
        stages.push_back(stage);
        std::vector<std::string> env = {
            "XDG_RUNTIME_DIR=" + run,     "KAZORIN_SERVER=RenameTest" + std::to_string(k),
            "KAZ_TEST_RENAME_OUT=" + out, "KAZ_TEST_RENAME_STAGE=" + stage,
            "KAZ_TEST_RENAME_GO=" + go,   "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=UniqueRenameProgram.RenameMany";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        pids.push_back(pid);
    }
    // Both have written their files when their folders are full; then both start at once.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const std::string& stage : stages)
        while (std::distance(std::filesystem::directory_iterator(stage), {}) < kFilesEach &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the last file written whole
    std::ofstream(go) << "go";
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a rename failed";
    }
    // Every file arrived whole under a name of its own: nothing was replaced.
    std::set<std::string> contents;
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
        files++;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        contents.insert(s.str());
    }
    EXPECT_EQ(files, 2 * kFilesEach);
    for (const std::string& stage : stages)
        for (int i = 0; i < kFilesEach; i++)
            EXPECT_EQ(contents.count(stage + " " + std::to_string(i)), 1u) << stage << " " << i;
    kaztest::RemoveTree(root);
}

} // namespace
