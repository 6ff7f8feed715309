// Runs one test of this test program in a second process, as a second program of the server would
// run: the child sees the same run directory (and so the same shared segment) through the environment.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kaztest {

// The test named by filter runs in a new process with the variable marker set; true when it passed.
inline bool RunChildTest(const char* filter, const char* marker) {
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setenv(marker, "1", 1);
        const std::string arg = std::string("--gtest_filter=") + filter;
        execl("/proc/self/exe", "child", arg.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True in the child started by RunChildTest with that marker.
inline bool IsChildTest(const char* marker) {
    return std::getenv(marker) != nullptr;
}

} // namespace kaztest
