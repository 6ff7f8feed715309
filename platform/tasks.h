// The task list: tasks are processes, read from /proc (module name, parent, whether still running).
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace kazplat {

struct TaskEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string module; // program file name without folder, in the case it has on disk
    bool alive = false; // running (an ended child not yet reaped is not alive)
};

// One task; false when the pid does not exist (or /proc cannot be read).
bool GetTaskEntry(pid_t pid, TaskEntry* entry);
// Whether the task exists and has not ended.
bool IsTaskAlive(pid_t pid);
// The running tasks in pid order; ownOnly keeps those of this user.
std::vector<TaskEntry> ListTasks(bool ownOnly = true);

} // namespace kazplat
