// The task list read from /proc. Every read is bounded; a task that vanishes while it is read is
// simply left out.
#include "platform/tasks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kazplat {
namespace {

// Reads at most cap-1 bytes of a small /proc file as a text.
bool ReadSmall(const char* path, char* buf, size_t cap) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, buf, cap - 1);
    close(fd);
    if (n < 0) return false;
    buf[n] = 0;
    return true;
}

} // namespace

bool GetTaskEntry(pid_t pid, TaskEntry* entry) {
    if (pid <= 0) return false;
    char path[64], stat[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    if (!ReadSmall(path, stat, sizeof stat)) return false;
    // "pid (comm) S ppid ...": the name may itself hold blanks and parentheses, so look for the last ')'.
    char* open = strchr(stat, '(');
    char* close = strrchr(stat, ')');
    if (!open || !close || close < open || close[1] != ' ' || !close[2]) return false;
    TaskEntry e;
    e.pid = pid;
    char state = close[2];
    e.alive = state != 'Z' && state != 'X' && state != 'x';
    e.parent = pid_t(strtol(close + 3, nullptr, 10));
    e.module.assign(open + 1, close);
    // The comm name is cut to 15 characters; the program file's own name is better when readable.
    char exe[4096];
    snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
    ssize_t n = readlink(path, exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        const char* base = strrchr(exe, '/');
        base = base ? base + 1 : exe;
        size_t len = strlen(base);
        const char* del = " (deleted)";
        if (len > strlen(del) && strcmp(base + len - strlen(del), del) == 0) len -= strlen(del);
        // Keep the comm name for interpreters and the like: only take the file name it starts.
        if (len >= e.module.size() && strncmp(base, e.module.c_str(), e.module.size()) == 0)
            e.module.assign(base, len);
    }
    if (entry) *entry = e;
    return true;
}

bool IsTaskAlive(pid_t pid) {
    TaskEntry e;
    return GetTaskEntry(pid, &e) && e.alive;
}

std::vector<TaskEntry> ListTasks(bool ownOnly) {
    std::vector<TaskEntry> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    uid_t me = getuid();
    while (dirent* de = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(de->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        if (ownOnly) {
            struct stat st;
            char path[64];
            snprintf(path, sizeof path, "/proc/%ld", pid);
            if (stat(path, &st) != 0 || st.st_uid != me) continue;
        }
        TaskEntry e;
        // Kernel threads (kthreadd and its children) are no programs.
        if (GetTaskEntry(pid_t(pid), &e) && e.alive && e.pid != 2 && e.parent != 2)
            out.push_back(std::move(e));
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const TaskEntry& a, const TaskEntry& b) { return a.pid < b.pid; });
    return out;
}

} // namespace kazplat
