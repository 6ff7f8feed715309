// pendrel: the script runner. Runs a script of directory changes ("d") and program runs ("x") for the
// tosser's archivers and records each step's result in an output file of "label result" lines.
//
// Programs are started with posix_spawn (argv from the script's tokens, never a shell), with standard
// input from /dev/null, in their own process group, in the current directory of that moment, and under
// a time limit. A bare program name is looked up in the absolute entries of PATH only: the current
// directory usually holds a freshly unpacked archive, and a program planted there must never run.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr size_t kMaxPath = 255; // longest path held; a longer one is refused, never cut
// A script line, terminator included; longer lines come in pieces. Room for a configured command
// line and two paths of 255 bytes each (an archiver's x line).
constexpr int kLineSize = 2048;
constexpr int kMaxArguments = 19;  // arguments passed to a program after its name
constexpr int kErrorTextSize = 49; // longest spawn error text written to the log
constexpr int kDefaultLimit = 600; // seconds a program may run before its process group is killed

const char* const kBanner = "Kazorin Scripter 0.2";

// A path of at most kMaxPath bytes; setting a longer one leaves it empty and says so.
class TPathName {
public:
    bool Set(const std::string& path) {
        if (path.size() > kMaxPath) {
            fprintf(stderr, "*** Path longer than %zu bytes refused: %.60s...\n", kMaxPath, path.c_str());
            path_.clear();
            return false;
        }
        path_ = path;
        return true;
    }
    const char* c_str() const { return path_.c_str(); }
    bool Empty() const { return path_.empty(); }

protected:
    std::string path_;
};

std::string CurrentDirectory() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Removes "." and ".." components and doubled slashes from an absolute path, without following links.
std::string NormalisePath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

// A path made absolute from the current directory.
class TFullPathName : public TPathName {
public:
    bool Set(const std::string& name) {
        if (name.empty()) return TPathName::Set("");
        const std::string full = name[0] == '/' ? name : CurrentDirectory() + "/" + name;
        return TPathName::Set(NormalisePath(full));
    }
    // The file-name part of name, placed in the directory of other.
    bool Set(const std::string& name, const TFullPathName& other) {
        if (other.Empty()) return TPathName::Set("");
        const std::string dir = other.path_.substr(0, other.path_.rfind('/') + 1);
        return TPathName::Set(dir + FileNamePart(name));
    }
    static std::string FileNamePart(const std::string& name) {
        const size_t slash = name.rfind('/');
        return slash == std::string::npos ? name : name.substr(slash + 1);
    }
};

// An output text file; writes nothing while closed.
class TLog {
public:
    ~TLog() { Close(); }
    void Open(const char* path, bool append) {
        Close();
        if (*path) file_ = fopen(path, append ? "a" : "w");
    }
    void Close() {
        if (file_) fclose(file_);
        file_ = nullptr;
    }
    // One line; end is the line end to write after it.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!file_) return;
        va_list ap;
        va_start(ap, format);
        vfprintf(file_, format, ap);
        va_end(ap);
        fputs(lineEnd_, file_);
    }
    void SetLineEnd(const char* end) { lineEnd_ = end; }

private:
    FILE* file_ = nullptr;
    const char* lineEnd_ = "\n";
};

class TCurrentDirectory {
public:
    bool Record() {
        const std::string cwd = CurrentDirectory();
        if (cwd.empty() || !path_.Set(cwd)) return false;
        return true;
    }
    bool Change(const char* path) { return chdir(path) == 0 && Record(); }
    const char* c_str() const { return path_.c_str(); }

protected:
    TPathName path_;
};

// The directory the program started in, restored when the object goes.
class TOriginalDirectory : public TCurrentDirectory {
public:
    TOriginalDirectory() { Record(); }
    ~TOriginalDirectory() {
        if (restore_ && !path_.Empty()) {
            const int ignored = chdir(path_.c_str());
            (void)ignored;
        }
    }

private:
    bool restore_ = true;
};

// The script reader: one command line at a time, split into blank- and tab-separated tokens.
class TScript {
public:
    enum TKind { kNone = 0, kDirectory = 1, kExecute = 2, kUnknown = 900 };

    explicit TScript(TLog& log) : log_(log) {}
    ~TScript() { Close(); }
    bool Open(const char* path) {
        Close();
        file_ = *path ? fopen(path, "r") : nullptr;
        return file_ != nullptr;
    }
    void Close() {
        if (file_) fclose(file_);
        file_ = nullptr;
    }

    // The next line with a command; false at the end of the file. Lines with no command are passed
    // over silently, unknown commands and missing arguments with a log line.
    bool ReadCommand() {
        while (file_ && fgets(line_, sizeof line_, file_)) {
            line_[strcspn(line_, "\r\n")] = 0;
            memcpy(copy_, line_, sizeof copy_);
            tokens_.clear();
            for (char* t = strtok(copy_, " \t"); t; t = strtok(nullptr, " \t"))
                tokens_.push_back(t);
            if (tokens_.size() < 2) continue;
            const char* command = tokens_[1];
            if (strcmp(command, "d") == 0) {
                kind_ = kDirectory;
            } else if (strcmp(command, "x") == 0) {
                kind_ = kExecute;
            } else {
                kind_ = kUnknown;
                log_.Printf("*** Unknown command: %s", line_);
                continue;
            }
            if (tokens_.size() < 3) {
                log_.Printf("*** Wrong number of arguments: %s", line_);
                continue;
            }
            if (tokens_.size() > size_t(3 + kMaxArguments)) tokens_.resize(3 + kMaxArguments);
            return true;
        }
        return false;
    }

    TKind Kind() const { return kind_; }
    const char* Label() const { return tokens_[0]; }
    const char* Argument() const { return tokens_[2]; }
    // The program and its arguments.
    std::vector<char*> ArgumentVector() const {
        return std::vector<char*>(tokens_.begin() + 2, tokens_.end());
    }

private:
    TLog& log_;
    FILE* file_ = nullptr;
    char line_[kLineSize] = {};
    char copy_[kLineSize] = {};
    std::vector<char*> tokens_;
    TKind kind_ = kNone;
};

// Where a program token leads: as given when it names a folder, else the first executable file of that
// name in an absolute PATH entry. "" with errno set when there is none.
std::string FindProgram(const char* program) {
    if (strchr(program, '/')) return program;
    const char* path = getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue; // never the current directory
        const std::string candidate = dir + "/" + program;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    errno = ENOENT;
    return std::string();
}

// Waits for pid to end within limit seconds; false when the limit passed first.
bool WaitWithLimit(pid_t pid, int limit, int* status) {
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) break;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long elapsed =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        const long long left = limit * 1000LL - elapsed;
        if (left <= 0) {
            if (pidfd >= 0) close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            struct pollfd p = {pidfd, POLLIN, 0};
            poll(&p, 1, int(left < 1000 ? left : 1000));
        } else {
            struct timespec nap = {0, 20 * 1000000};
            nanosleep(&nap, nullptr);
        }
    }
    if (pidfd >= 0) close(pidfd);
    return true;
}

// The program starter.
class TExecute {
public:
    explicit TExecute(TLog& log) : log_(log) {}

    int Run(std::vector<char*> argv, int limit) {
        const std::string program = FindProgram(argv[0]);
        if (program.empty()) return SpawnError(errno);
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        const int error = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (error != 0) return SpawnError(error);

        int status = 0;
        if (!WaitWithLimit(pid, limit, &status)) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            log_.Printf("*** Time limit of %d seconds reached, program stopped", limit);
            result_ = -1;
            return result_;
        }
        if (WIFSIGNALED(status)) {
            log_.Printf("*** Program ended by signal %d", WTERMSIG(status));
            result_ = 128 + WTERMSIG(status);
        } else {
            result_ = WEXITSTATUS(status);
        }
        log_.Printf("Return code %d", result_);
        return result_;
    }

private:
    int SpawnError(int error) {
        char text[kErrorTextSize + 1];
        snprintf(text, sizeof text, "%s", strerror(error));
        text[strcspn(text, "\r\n")] = 0;
        log_.Printf("*** Spawn error %d: %s", error, text);
        result_ = -1;
        return result_;
    }

    TLog& log_;
    int result_ = 0;
};

class TKazorinScripter {
public:
    TKazorinScripter() : script_(log_), execute_(log_) { output_.SetLineEnd("\r\n"); }

    // Reads the command line; false when there is nothing to do.
    bool ReadArguments(int argc, char** argv) {
        if (argc == 0) {
            printf("*** nArgs == 0 ***\n");
            return false;
        }
        program_.Set(argv[0]);
        int first = 1;
        while (first < argc && argv[first][0] == '-' && argv[first][1] != 0) {
            if (strcmp(argv[first], "--") == 0) {
                ++first;
                break;
            }
            if (strncmp(argv[first], "-T", 2) != 0) break;
            const char* value = argv[first][2] ? argv[first] + 2 : (first + 1 < argc ? argv[++first] : "");
            char* end = nullptr;
            const long seconds = strtol(value, &end, 10);
            if (end == value || *end || seconds < 1 || seconds > 86400)
                printf("*** Bad time limit ignored: %s\n", value);
            else
                limit_ = int(seconds);
            ++first;
        }
        const int count = argc - first;
        if (count > 3) printf("*** Some command line arguments ignored...\n");
        scriptPath_.Set(count >= 1 ? argv[first] : "pendrel.in");
        outputPath_.Set(count >= 2 ? argv[first + 1] : "pendrel.out");
        if (count >= 3)
            logPath_.Set(argv[first + 2]);
        else
            logPath_.Set("pendrel.log", scriptPath_);
        return true;
    }

    void Run() {
        log_.Open(logPath_.c_str(), true);
        log_.Printf("%s", "");
        log_.Printf("---===***===---");
        log_.Printf("%s", "");
        script_.Open(scriptPath_.c_str());
        output_.Open(outputPath_.c_str(), false);
        RunScript();
        script_.Close();
        output_.Close();
        log_.Close();
    }

private:
    void RunScript() {
        printf("\n%s\nProcessing script: %s\nScript output file: %s\nLog file: %s\n", kBanner,
               scriptPath_.c_str(), outputPath_.c_str(), logPath_.c_str());
        fflush(stdout);
        log_.Printf("%s", kBanner);
        log_.Printf("Processing script: %s", scriptPath_.c_str());
        log_.Printf("Script output file: %s", outputPath_.c_str());
        log_.Printf("Log file: %s", logPath_.c_str());
        while (script_.ReadCommand()) {
            log_.Printf("%s", "");
            int result = 0;
            if (script_.Kind() == TScript::kDirectory) {
                log_.Printf("Set directory: %s", script_.Argument());
                result = current_.Change(script_.Argument()) ? 0 : 1;
                log_.Printf("Current directory: %s", current_.c_str());
            } else {
                log_.Printf("Execute: %s", script_.Argument());
                result = execute_.Run(script_.ArgumentVector(), limit_);
            }
            output_.Printf("%s %d", script_.Label(), result);
            if (result != 0) {
                log_.Printf("*** Script aborted!");
                break;
            }
        }
    }

    TOriginalDirectory start_;
    TCurrentDirectory current_;
    TFullPathName program_, logPath_, scriptPath_, outputPath_;
    TLog log_, output_;
    TScript script_;
    TExecute execute_;
    int limit_ = kDefaultLimit;
};

} // namespace

int main(int argc, char** argv) {
    {
        TKazorinScripter scripter;
        if (scripter.ReadArguments(argc, argv)) scripter.Run();
    }
    return 0;
}
