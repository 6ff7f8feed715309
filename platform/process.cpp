// Programs started by posix_spawn, watched through the event loop.
#include "platform/process.h"

#include "platform/tasks.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

// Splits command lines into words, spawns them without a shell and follows the children until they
// end. Each start puts a record under the child's pid into one static table; the exit callback or
// a poll marks it ended, and closing and killing consult it before they send a signal. Records
// stay after the end, until a new start gets the same pid.
extern char** environ;

namespace kazplat {
namespace {

struct Program {
    bool running = true;
};

std::map<pid_t, Program>& Programs() {
    static std::map<pid_t, Program> p;
    return p;
}

std::string CurrentFolder() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool SignalGroup(pid_t pid, int sig) {
    // kill reads zero and negative pids as whole groups, so they are refused here, as is our own
    // pid.
    if (pid <= 0 || pid == getpid()) return false;
    // A negative target addresses the group: child 500 leading group 500 is signalled as -500. Our
    // own group is never addressed this way.
    pid_t target = getpgid(pid) == pid && pid != getpgrp() ? -pid : pid;
    return kill(target, sig) == 0;
}

} // namespace

bool SplitCommandLine(const char* line, std::vector<std::string>& words) {
    words.clear();
    if (!line) return true;
    std::string cur;
    // inWord is kept apart from cur so that an empty pair of quotes still makes a word: a "" b
    // gives three words.
    bool inWord = false, quoted = false;
    for (const char* p = line; *p; ++p) {
        char c = *p;
        // A quote may open inside a word: a"b c"d gives the single word ab cd.
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(cur);
            cur.clear();
            inWord = false;
        } else {
            cur += c;
            inWord = true;
        }
    }
    if (quoted) {
        words.clear();
        return false;
    }
    if (inWord) words.push_back(cur);
    return true;
}

pid_t StartProgram(const std::vector<std::string>& words, const char* folder, TChildFunc onExit, int* error) {
    int dummy;
    int& err = error ? *error : dummy;
    err = 0;
    if (words.empty() || words[0].empty()) {
        err = EINVAL;
        return 0;
    }
    std::string prog = words[0];
    // Only the program name has its backslashes turned; the arguments go through unchanged.
    for (char& c : prog)
        if (c == '\\') c = '/';
    std::string cwd = CurrentFolder();
    std::string dir = folder && *folder ? std::string(folder) : cwd;
    bool search = false;
    if (prog.find('/') != std::string::npos) {
        if (prog[0] != '/')
            prog = cwd + "/" + prog; // absolute, as the child changes folder before it starts it
        // From /home/u, bin/tool becomes /home/u/bin/tool and starts in /home/u/bin/. Keeping the
        // slash makes /tool start in / and not in an empty path.
        if (!folder || !*folder) dir = prog.substr(0, prog.rfind('/') + 1);
    } else if (IsExecutableFile(cwd + "/" + prog)) {
        prog = cwd + "/" + prog;
    } else {
        search = true;
    }

    std::vector<char*> argv;
    // argv only borrows pointers, so prog and words must stay unchanged until the spawn call
    // returns.
    argv.push_back(prog.data());
    for (size_t i = 1; i < words.size(); ++i)
        argv.push_back(const_cast<char*>(words[i].c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&at);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    sigset_t none, def;
    sigemptyset(&none);
    sigemptyset(&def);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&def, s);
    // A child inherits blocked and ignored signals. Clearing the mask and restoring the defaults
    // lets SIGTERM end it even when this process blocks or ignores that signal.
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &def);
    // Group 0 makes the child leader of a group numbered by its own pid, which is what SignalGroup
    // looks for.
    posix_spawnattr_setpgroup(&at, 0);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int r = search ? posix_spawnp(&pid, prog.c_str(), &fa, &at, argv.data(), environ)
                   : posix_spawn(&pid, prog.c_str(), &fa, &at, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (r != 0) {
        // The spawn calls return the error number instead of setting errno.
        err = r;
        return 0;
    }
    // Entered before the watch is set, and overwriting any ended record of an earlier program with
    // the same pid.
    Programs()[pid] = Program{};
    WatchChild(pid, [onExit](pid_t p, int status) {
        // Marked ended first, so IsProgramRunning already says false inside onExit.
        Programs()[p].running = false;
        if (onExit) onExit(p, status);
    });
    return pid;
}

pid_t StartProgram(const char* commandLine, const char* folder, TChildFunc onExit, int* error) {
    std::vector<std::string> words;
    if (!SplitCommandLine(commandLine, words)) {
        if (error) *error = EINVAL;
        return 0;
    }
    return StartProgram(words, folder, std::move(onExit), error);
}

bool IsProgramRunning(pid_t pid) {
    auto it = Programs().find(pid);
    if (it == Programs().end()) return IsTaskAlive(pid);
    // The poll notices an end that the exit callback has not recorded yet; once marked ended, the
    // record is not polled again.
    if (it->second.running && PollChild(pid)) it->second.running = false;
    return it->second.running;
}

bool CloseProgram(pid_t pid) {
    if (!IsProgramRunning(pid)) return false;
    return SignalGroup(pid, SIGTERM);
}

bool KillProgram(pid_t pid) {
    if (!IsProgramRunning(pid)) return false;
    return SignalGroup(pid, SIGKILL);
}

bool CloseOnTerminate(HWND target) {
    return WatchSignal(SIGTERM, [target] {
        if (!target || !PostMessage(target, WM_CLOSE, 0, 0)) PostMessage(nullptr, WM_CLOSE, 0, 0);
    });
}

} // namespace kazplat
