// Runs the tosser's jobs without the server and without windows, for scripts and tests: the same
// jobs and the same log lines as in the tosser program, the log into a file or a given log.
#pragma once
#include "util/log.h"

#include <string>
#include <vector>

// A log that appends each line, with the date and time, to a file.
class TTosserFileLog : public TLogWrite {
public:
    explicit TTosserFileLog(const char* path);
    ~TTosserFileLog() override;
    int PutOneLine(const TLogLevel& level, const char* text, unsigned len) override;

private:
    int Fd = -1;
};

// Runs the job names (separated by blanks) on the configuration under root; 0 when every job
// succeeded, 1 when one failed.
int RunTosserJobs(const char* root, const char* jobs, TLogWrite& log);

// Runs commander command lines ("mprint TAG", "mpack TAG", ...) on the configuration under root;
// 0 when the set-up and every command succeeded, 1 otherwise.
int RunTosserCommands(const char* root, const std::vector<std::string>& lines, TLogWrite& log);

// The command line "ROOT [JOB...] [-c COMMAND]..." with the log in ROOT/log/marrok.log (or the file
// named by -l): the jobs first, then the commander's commands.
int TosserDriverMain(int argc, char** argv);
