// The headless job driver.
#include "tosser/driver.h"

#include "app/abort.h"
#include "tosser/tosser.h"
#include "util/dde.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

TTosserFileLog::TTosserFileLog(const char* path) {
    Fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

TTosserFileLog::~TTosserFileLog() {
    if (Fd >= 0) close(Fd);
}

int TTosserFileLog::PutOneLine(const TLogLevel&, const char* text, unsigned len) {
    if (Fd < 0) return 0;
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%d %b %H:%M:%S  ", &t);
    std::string line(stamp);
    line.append(text ? text : "", text ? len : 0);
    line += '\n';
    return write(Fd, line.data(), line.size()) == (ssize_t)line.size();
}

int RunTosserJobs(const char* root, const char* jobs, TLogWrite& log) {
    TAbortButton::SetStartupComplete();
    TAbortButton button(log);
    // The Vovir gateway talks DDE; a program that runs the jobs has no instance of its own yet.
    std::unique_ptr<TDdeInstance> dde;
    if (!TDdeInstance::GetTaskInstance()) dde = std::make_unique<TDdeInstance>(nullptr);
    TFidoTosser tosser(log, button, root);
    tosser.SetJobs(jobs);
    return tosser.RunJobs() ? 0 : 1;
}

int RunTosserCommands(const char* root, const std::vector<std::string>& lines, TLogWrite& log) {
    TAbortButton::SetStartupComplete();
    TAbortButton button(log);
    TFidoTosser tosser(log, button, root);
    return tosser.RunCommander(nullptr, &lines) ? 0 : 1;
}

int TosserDriverMain(int argc, char** argv) {
    int first = 1;
    std::string logPath;
    if (argc > 2 && !strcmp(argv[1], "-l")) {
        logPath = argv[2];
        first = 3;
    }
    if (argc - first < 2) {
        fprintf(stderr, "usage: %s [-l LOGFILE] ROOT [JOB...] [-c COMMAND]...\n", argv[0]);
        return 2;
    }
    const char* root = argv[first];
    if (logPath.empty()) {
        logPath = std::string(root) + "/log";
        mkdir(logPath.c_str(), 0700);
        logPath += "/marrok.log";
    }
    std::string jobs;
    std::vector<std::string> commands;
    for (int i = first + 1; i < argc; i++) {
        if (!strcmp(argv[i], "-c")) {
            if (++i >= argc) {
                fprintf(stderr, "%s: -c needs a command\n", argv[0]);
                return 2;
            }
            commands.emplace_back(argv[i]);
        } else {
            jobs += std::string(jobs.empty() ? "" : " ") + argv[i];
        }
    }
    TTosserFileLog log(logPath.c_str());
    int rc = jobs.empty() ? 0 : RunTosserJobs(root, jobs.c_str(), log);
    if (!commands.empty() && RunTosserCommands(root, commands, log) != 0) rc = 1;
    return rc;
}
