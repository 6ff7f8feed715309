// A program of an end-to-end test: started under `timeout` in its own process group with only the
// environment given, its output in a file; killed with its group when the test leaves it running.
#pragma once
#include "tools/testkit/files.h"
#include "tools/testkit/sanitizerenv.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2etest {

inline bool WaitFor(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class TProcess {
public:
    TProcess(std::vector<std::string> argv, std::vector<std::string> env, std::string output,
             const std::string& cwd, int seconds = 240)
        : output(std::move(output)) {
        argv.insert(argv.begin(), {"/usr/bin/timeout", "-k", "5", std::to_string(seconds)});
        kaztest::AddSanitizerOptions(env);
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            int fd = open(this->output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            int in = open("/dev/null", O_RDONLY);
            if (in >= 0) dup2(in, 0);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            std::vector<char*> a, e;
            for (auto& s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            for (auto& s : env)
                e.push_back(s.data());
            e.push_back(nullptr);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
        if (pid > 0) setpgid(pid, pid);
    }
    ~TProcess() {
        if (pid > 0 && !exited) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (pid > 0) kill(-pid, SIGKILL);
    }
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    // The exit status once it ended within the time; -1 while it still runs.
    int Wait(int ms) {
        if (!exited) WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid && (exited = true); }, ms);
        if (!exited) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Output() const { return kaztest::ReadFile(output); }
    // Whether anything of its process group is left (lines and tossers it started included).
    bool GroupGone() const { return kill(-pid, 0) != 0 && errno == ESRCH; }

    pid_t pid = -1;
    std::string output;
    int status = 0;
    bool exited = false;
};

} // namespace e2etest
