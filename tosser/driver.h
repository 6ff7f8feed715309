// Runs the tosser's jobs without the server and without windows, for scripts and tests: the same
// jobs and the same log lines as in the tosser program, the log into a file or a given log.
#pragma once
#include "util/log.h"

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

// The command line "ROOT JOB..." with the log in ROOT/log/marrok.log (or the file named by -l).
int TosserDriverMain(int argc, char** argv);
