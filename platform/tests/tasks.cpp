// The /proc task list: our own entry, an ended child, a missing pid.
#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace kazplat;

TEST(Tasks, OwnProcessIsListedWithItsProgramName) {
    TaskEntry e;
    ASSERT_TRUE(GetTaskEntry(getpid(), &e));
    EXPECT_TRUE(e.alive);
    EXPECT_EQ(e.parent, getppid());
    EXPECT_EQ(e.module, "test_platform_tasks"); // longer than the 15 characters of the comm name
    bool found = false;
    for (const TaskEntry& t : ListTasks())
        found |= t.pid == getpid();
    EXPECT_TRUE(found);
}

TEST(Tasks, EndedChildIsNotAliveAndMissingPidIsUnknown) {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    ASSERT_GT(pid, 0);
    // Until it is reaped the child is a zombie: it exists but no longer runs.
    for (int i = 0; i < 200 && IsTaskAlive(pid); ++i)
        usleep(10000);
    TaskEntry e;
    EXPECT_TRUE(GetTaskEntry(pid, &e));
    EXPECT_FALSE(e.alive);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(GetTaskEntry(pid, &e));
    EXPECT_FALSE(IsTaskAlive(pid));
    EXPECT_FALSE(GetTaskEntry(0, &e));
    EXPECT_FALSE(GetTaskEntry(-5, &e));
}
