// The version object seen by two separately started programs: a kind text or the session-ending
// flag set by one is seen by the other at once, and a later program does not reset them.
#include "util/version.h"

#include "platform/rundir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace {

TEST(VersionChild, SeesKindAndEndsSession) {
    if (!getenv("KAZ_TEST_VERSION_CHILD"))
        GTEST_SKIP() << "child side of VersionIt.KindIsSharedBetweenPrograms";
    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    EXPECT_STREQ(v.kind, "Kazorin at 2:5020/1");
    v.SetSessionEnding(1);
}

TEST(VersionIt, KindIsSharedBetweenPrograms) {
    char tmpl[] = "/tmp/kazveritXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("XDG_RUNTIME_DIR", tmpl, 1);
    ASSERT_TRUE(kazplat::SetServerName("VersionIt"));

    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    v.SetKazorinKind("Kazorin at 2:5020/1");
    setenv("KAZ_TEST_VERSION_CHILD", "1", 1);
    char exe[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=VersionChild.*";
    char* argv[] = {exe, filter, nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, environ), 0);
    unsetenv("KAZ_TEST_VERSION_CHILD");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not see the kind";
    EXPECT_EQ(v.GetSessionEnding(), 1) << "the child's flag is not seen here";
    EXPECT_STREQ(v.kind, "Kazorin at 2:5020/1");
    std::filesystem::remove_all(tmpl);
}

} // namespace
