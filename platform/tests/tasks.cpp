// The /proc task list: our own entry, an ended child, a missing pid, whose tasks count as ours.
#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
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

// A child that sits in the state the parent gave it until the parent kills it.
class TChild {
public:
    explicit TChild(void (*become)()) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            become();
            char ok = 1;
            if (write(fds[1], &ok, 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        close(fds[1]);
        char ok = 0;
        ready = pid > 0 && read(fds[0], &ok, 1) == 1 && ok == 1;
        close(fds[0]);
    }
    ~TChild() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    bool Listed(bool ownOnly) const {
        for (const TaskEntry& t : ListTasks(ownOnly))
            if (t.pid == pid) return true;
        return false;
    }
    pid_t pid = -1;
    bool ready = false;
};

// The sysop's own tasks are those of our user: an undumpable one of ours is listed, one that turned
// into another user is not, undumpable or not.
TEST(Tasks, OwnTasksAreThoseOfOurRealUser) {
    TChild undumpable([] { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); });
    ASSERT_TRUE(undumpable.ready);
    EXPECT_TRUE(undumpable.Listed(true));
    EXPECT_TRUE(undumpable.Listed(false));
    if (getuid() != 0) GTEST_SKIP() << "only root can start a task of another user";
    TChild other([] {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    });
    ASSERT_TRUE(other.ready);
    EXPECT_FALSE(other.Listed(true));
    EXPECT_TRUE(other.Listed(false));
}
