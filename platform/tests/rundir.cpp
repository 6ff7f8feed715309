// Run directory: where it is, how it is made safe, and the server name a started program inherits.
#include "platform/rundir.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

class RunDir : public ::testing::Test {
protected:
    void SetUp() override {
        root = kaztest::MakeScratchDir("kazrundir");
        ASSERT_FALSE(root.empty());
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }
    std::string root;
};

TEST_F(RunDir, LivesUnderXdgRuntimeDirWithOwnerOnlyMode) {
    ASSERT_TRUE(kazplat::SetServerName("Nord2"));
    std::string dir = kazplat::RunDirectory();
    EXPECT_EQ(dir, root + "/kazorin/nord2");
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Made again on demand when someone removed it.
    fs::remove_all(dir);
    EXPECT_EQ(kazplat::RunDirectory(), dir);
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(RunDir, OpenFolderIsTightenedAndLinkIsRefused) {
    ASSERT_TRUE(kazplat::SetServerName("Open"));
    fs::create_directories(root + "/kazorin/open");
    chmod((root + "/kazorin/open").c_str(), 0755);
    std::string dir = kazplat::RunDirectory();
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted where the server's folder belongs is never followed.
    fs::create_directory(root + "/elsewhere");
    fs::create_directory_symlink(root + "/elsewhere", root + "/kazorin/planted");
    ASSERT_TRUE(kazplat::SetServerName("Planted"));
    EXPECT_EQ(kazplat::RunDirectory(), "");
}

TEST_F(RunDir, EveryCallChecksOwnerAndMode) {
    ASSERT_TRUE(kazplat::SetServerName("Swap"));
    const std::string dir = kazplat::RunDirectory();
    ASSERT_EQ(dir, root + "/kazorin/swap");
    // Opened up while the server runs: tightened again before the next use.
    chmod((root + "/kazorin").c_str(), 0777);
    chmod(dir.c_str(), 0777);
    EXPECT_EQ(kazplat::RunDirectory(), dir);
    struct stat st;
    ASSERT_EQ(stat((root + "/kazorin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Swapped for a link to a folder elsewhere: refused, not followed.
    fs::remove_all(dir);
    fs::create_directory(root + "/elsewhere");
    fs::create_directory_symlink(root + "/elsewhere", dir);
    EXPECT_EQ(kazplat::RunDirectory(), "");
    fs::remove(dir);
    EXPECT_EQ(kazplat::RunDirectory(), dir);
    // A runtime folder that others can write to is not ours alone.
    chmod(root.c_str(), 0777);
    EXPECT_EQ(kazplat::RunDirectory(), "");
    chmod(root.c_str(), 0700);
    EXPECT_EQ(kazplat::RunDirectory(), dir);
}

TEST_F(RunDir, FallsBackToTmpPerUser) {
    unsetenv("XDG_RUNTIME_DIR");
    std::string name = "t" + std::to_string(getpid() % 100000000);
    const std::string user = "/tmp/kazorin-" + std::to_string(geteuid());
    std::error_code ec;
    const bool hadUserFolder = fs::exists(user, ec);
    ASSERT_TRUE(kazplat::SetServerName(name.c_str()));
    std::string dir = kazplat::RunDirectory();
    EXPECT_EQ(dir, user + "/" + name);
    EXPECT_TRUE(fs::is_directory(dir));
    fs::remove(dir, ec);
    // The per-user folder goes again when this test made it (and nothing else moved in meanwhile).
    if (!hadUserFolder) fs::remove(user, ec);
}

TEST(ServerName, AcceptsOnlyNamesThatAreSafeAsOneFolder) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"Kazorin", true},
        {"Line-2_b", true},
        {"ABCDEFGHIJKLMN", true}, // 14 characters
        {"ABCDEFGHIJKLMNO", false},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"tab\there", false},
    };
    ASSERT_TRUE(kazplat::SetServerName("Before"));
    for (const Case& c : cases) {
        EXPECT_EQ(kazplat::SetServerName(c.name), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(kazplat::ServerName(), c.name);
            EXPECT_STREQ(getenv("KAZORIN_SERVER"), c.name);
        }
    }
    EXPECT_FALSE(kazplat::SetServerName(nullptr));
    EXPECT_EQ(kazplat::ServerName(), "ABCDEFGHIJKLMN") << "the last accepted name stays";
}

// Started by the test below as a separate program: it must run under the server of its parent.
TEST(ServerName, ChildSide) {
    const char* want = getenv("KAZ_TEST_WANT_SERVER");
    if (!want) GTEST_SKIP() << "runs only as the child of InheritedByStartedProgram";
    EXPECT_EQ(kazplat::ServerName(), want);
    EXPECT_EQ(kazplat::RunDirectory(), getenv("KAZ_TEST_WANT_DIR"));
}

TEST_F(RunDir, InheritedByStartedProgram) {
    ASSERT_TRUE(kazplat::SetServerName("Relay"));
    std::string dir = kazplat::RunDirectory();
    setenv("KAZ_TEST_WANT_SERVER", "Relay", 1);
    setenv("KAZ_TEST_WANT_DIR", dir.c_str(), 1);
    char exe[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=ServerName.ChildSide";
    char* argv[] = {exe, filter, nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, environ), 0);
    unsetenv("KAZ_TEST_WANT_SERVER");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
