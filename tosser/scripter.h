// The script runner's client: writes a script of "d" and "x" lines, starts the runner program
// directly with an argument vector (no shell), stdin from /dev/null and a time limit, and reads its
// "label result" output lines. Tokens with blanks or control characters never reach a script.
#pragma once
#include "util/log.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class TAbortButton;

class TZazScripter : public TLogOwner {
public:
    // The runner reads lines of up to this many characters: a configured command line and two paths
    // of 255 bytes.
    static constexpr size_t LineChars = 2047;

    // program: the runner; tempDir: where the script and output files are made.
    TZazScripter(TLogWrite& log, TAbortButton& abort, const char* program, const char* tempDir,
                 const char* logPath);
    ~TZazScripter();
    TZazScripter(const TZazScripter&) = delete;
    TZazScripter& operator=(const TZazScripter&) = delete;

    // Whether a token can stand in a script line: not empty, no blank or control character.
    static bool IsSafeToken(const std::string& token);

    bool OpenScripter();
    // Appends one line; false (and nothing written) when a token is unsafe.
    bool AddLine(long label, const char* command, const std::vector<std::string>& args);
    // Seconds one program may run; the whole run gets that per line and a margin.
    void SetLimit(int seconds) { Limit = seconds; }
    // Largest file a program may write (0: no limit); stops archive bombs.
    void SetFileLimit(unsigned long long bytes) { FileLimit = bytes; }
    // Runs the script. watch, when given, is asked every 20 ms while the runner works; its
    // false stops the runner at once (Stopped() then tells that apart from a runner that failed).
    bool RunScripter(const std::function<bool()>& watch = {});
    bool Stopped() const { return WasStopped; }
    // The output lines as label and result, in order.
    std::vector<std::pair<long, int>> ReadResults();
    void CloseScripter();
    int GetLines() const { return Lines; }

private:
    TAbortButton& Abort;
    std::string Program, TempDir, LogPath, ScriptPath, OutputPath, Script;
    int Lines = 0;
    int Limit = 600;
    unsigned long long FileLimit = 0;
    bool Open = false;
    bool WasStopped = false;
};
