// Running an outside program from a test: without a shell, under a time limit, its output into a
// file, in a working folder of the test's choosing.
#pragma once
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kaztest {

// Whether a program can be run: a path is tried as it stands, a bare name along $PATH.
inline bool HaveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Starts argv under `timeout` (the program and its children are killed after that many seconds),
// its standard input on /dev/null, its output and errors appended to output ("" leaves them on the
// test's own), in the folder cwd ("" keeps the test's). The pid, -1 when it cannot be forked.
inline pid_t StartPeer(const std::vector<std::string>& args, int seconds, const std::string& output = "",
                       const std::string& cwd = "") {
    std::vector<std::string> all = {"timeout", std::to_string(seconds)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (!output.empty()) {
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
    }
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Waits for a started program: its exit code, 128 + the signal that ended it, -1 on a bad pid.
inline int WaitPeer(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program to its end; as WaitPeer. `timeout` answers 124 when the time ran out.
inline int RunPeer(const std::vector<std::string>& argv, int seconds, const std::string& output = "",
                   const std::string& cwd = "") {
    return WaitPeer(StartPeer(argv, seconds, output, cwd));
}

} // namespace kaztest
