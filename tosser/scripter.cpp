// The script runner's client. The runner starts in a process group of its own with nothing on its
// standard files, the file size limit and an owner-only umask; the wait for it has a budget of the
// runner's limit for every line, and a stop ends the programs it started before the runner itself.
#include "tosser/scripter.h"

#include "app/abort.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

TZazScripter::TZazScripter(TLogWrite& log, TAbortButton& abort, const char* program, const char* tempDir,
                           const char* logPath)
    : TLogOwner(log), Abort(abort), Program(program ? program : ""), TempDir(tempDir ? tempDir : ""),
      LogPath(logPath ? logPath : "") {}

TZazScripter::~TZazScripter() {
    CloseScripter();
}

bool TZazScripter::IsSafeToken(const std::string& token) {
    if (token.empty()) return false;
    for (unsigned char c : token)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

// The runner starts each program in a process group of its own: those are stopped first, or an
// archiver would go on writing after the runner is gone.
static void KillRunner(pid_t pid) {
    // Held still first, so that it starts no program while its programs are stopped.
    kill(pid, SIGSTOP);
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", (int)pid, (int)pid);
    if (FILE* f = fopen(path, "r")) {
        int child = 0;
        for (int n = 0; n < 64 && fscanf(f, "%d", &child) == 1; n++) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
        }
        fclose(f);
    }
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

static bool MakeTemp(const std::string& dir, const char* stem, std::string& path) {
    std::string pattern = dir + "/" + stem + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    const int fd = mkstemp(buf.data());
    if (fd < 0) return false;
    close(fd);
    path = buf.data();
    return true;
}

bool TZazScripter::OpenScripter() {
    CloseScripter();
    if (Program.empty() || access(Program.c_str(), X_OK) != 0) {
        log.Printf("Can't find Scripter: %s", Program.c_str());
        return false;
    }
    if (!MakeTemp(TempDir, "zs", ScriptPath) || !MakeTemp(TempDir, "zo", OutputPath)) {
        log.Printf("Can't create temporary Scripter files: %s", ScriptPath.c_str());
        if (!ScriptPath.empty()) unlink(ScriptPath.c_str());
        ScriptPath.clear();
        return false;
    }
    Script.clear();
    Lines = 0;
    Open = true;
    return true;
}

bool TZazScripter::AddLine(long label, const char* command, const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (!IsSafeToken(a)) {
            log.Printf(1, "Unsafe script argument refused: %.60s", a.c_str());
            return false;
        }
    char head[40];
    snprintf(head, sizeof head, "%ld %s", label, command);
    std::string line = head;
    for (const std::string& a : args)
        line += " " + a;
    // A longer line would be split into two by the runner.
    if (line.size() > LineChars) {
        log.Printf(1, "Script line longer than %zu characters refused: %.60s", LineChars, line.c_str());
        return false;
    }
    Script += line + "\n";
    Lines++;
    return true;
}

bool TZazScripter::RunScripter(const std::function<bool()>& watch) {
    WasStopped = false;
    if (!Open) return false;
    FILE* f = fopen(ScriptPath.c_str(), "w");
    if (!f || fwrite(Script.data(), 1, Script.size(), f) != Script.size()) {
        if (f) fclose(f);
        log.Printf("Can't create temporary Scripter files: %s", ScriptPath.c_str());
        return false;
    }
    fclose(f);
    const std::string limit = "-T" + std::to_string(Limit);
    std::vector<std::string> words = {Program, limit, "--", ScriptPath, OutputPath, LogPath};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // fork and exec rather than spawn: the file size limit must reach the archivers through the runner.
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // Nothing to answer a prompt with, and the archivers' chatter goes to the runner's log only.
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        if (FileLimit) {
            rlimit rl{(rlim_t)FileLimit, (rlim_t)FileLimit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        // Bundles and the packets unpacked from them carry packet passwords: owner only.
        umask(077);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (devnull >= 0) close(devnull);
    if (pid < 0) {
        log.Printf(1, "Unable to start %s: %s", Program.c_str(), strerror(errno));
        return false;
    }
    // The runner limits each program; this bounds the whole run in case the runner itself hangs.
    const long long budget = (long long)(Lines + 1) * Limit + 60;
    // The runner's end wakes the wait at once (a pid file descriptor); the wait still ends every
    // 20 ms for the abort button.
    const int exitFd = (int)syscall(SYS_pidfd_open, pid, 0);
    struct TCloseFd {
        int fd;
        ~TCloseFd() {
            if (fd >= 0) close(fd);
        }
    } closeExitFd{exitFd};
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (watch && !watch()) {
            KillRunner(pid);
            WasStopped = true;
            return false;
        }
        Abort.Pump();
        if (Abort.IsPanic()) {
            log.Printf(1, "Scripter aborted");
            KillRunner(pid);
            return false;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > budget) {
            log.Printf(1, "Scripter stopped after %lld seconds", budget);
            KillRunner(pid);
            return false;
        }
        if (exitFd >= 0) {
            pollfd p{exitFd, POLLIN, 0};
            poll(&p, 1, 20);
        } else {
            timespec pause{0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

std::vector<std::pair<long, int>> TZazScripter::ReadResults() {
    std::vector<std::pair<long, int>> out;
    FILE* f = Open ? fopen(OutputPath.c_str(), "r") : nullptr;
    if (!f) return out;
    char line[64];
    while (fgets(line, sizeof line, f)) {
        long label = 0;
        int result = 0;
        if (sscanf(line, "%ld %d", &label, &result) == 2) out.emplace_back(label, result);
    }
    fclose(f);
    return out;
}

void TZazScripter::CloseScripter() {
    if (!Open) return;
    Open = false;
    unlink(ScriptPath.c_str());
    unlink(OutputPath.c_str());
}
