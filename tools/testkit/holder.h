// A second program for tests of what one process holds against another: a forked child that
// takes something (an open file, a lock), says whether it got it, and keeps it until killed.
#pragma once
#include <csignal>
#include <functional>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kaztest {

class THolderProcess {
public:
    THolderProcess() = default;
    THolderProcess(const THolderProcess&) = delete;
    THolderProcess& operator=(const THolderProcess&) = delete;
    ~THolderProcess() { Kill(); }

    // Forks a child that runs take() and then sleeps until killed; true when the child reports
    // that take() succeeded. What take() holds must outlive it (an fd left open, an object on the
    // heap): the child never returns from here.
    bool Start(const std::function<bool()>& take) {
        Kill();
        int p[2];
        if (pipe(p) != 0) return false;
        child_ = fork();
        if (child_ < 0) {
            close(p[0]);
            close(p[1]);
            return false;
        }
        if (child_ == 0) {
            close(p[0]);
            char ok = take() ? 'y' : 'n';
            (void)!write(p[1], &ok, 1);
            for (;;)
                pause();
        }
        close(p[1]);
        char ok = 0;
        bool got = read(p[0], &ok, 1) == 1 && ok == 'y';
        close(p[0]);
        return got;
    }
    // Ends the child at once, as a crash would, and reaps it.
    void Kill() {
        if (child_ <= 0) return;
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }
    pid_t Pid() const { return child_; }

private:
    pid_t child_ = -1;
};

} // namespace kaztest
