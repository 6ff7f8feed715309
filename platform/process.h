// Starting, watching and closing programs: posix_spawn in the program's folder, each child in its own
// process group, its end reaped through the event loop, closing as SIGTERM to its group; and the helper
// that turns SIGTERM into a posted close message for our own programs.
#pragma once
#include "platform/eventloop.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace kazplat {

// Splits a command line into words without any shell: blanks and tabs separate words, double quotes
// group blanks into a word and are removed, everything else (backslashes, ; | $ and the like) is
// plain text. False (and no words) when a quote is not closed.
bool SplitCommandLine(const char* line, std::vector<std::string>& words);

// Starts the program named by the first word with the other words as its arguments. A program given
// with a folder (either slash counts) starts in that folder; a bare name is looked for in the current
// folder, then on PATH, and starts in the current folder. `folder`, when given, is the folder to start
// in instead. The child leads its own process group. onExit (may be empty) is queued on the loop once
// with the waitpid status when the program has ended. Returns the pid, or 0 with errno-style *error.
pid_t StartProgram(const std::vector<std::string>& words, const char* folder, TChildFunc onExit, int* error);
pid_t StartProgram(const char* commandLine, const char* folder, TChildFunc onExit, int* error);

// Whether a program is still running. A program started here is known by its own record, so a pid
// reused after its end is not mistaken for it; other pids are looked up in the task list.
bool IsProgramRunning(pid_t pid);
// Asks the program to close: SIGTERM to its process group (or to the process when it leads none).
bool CloseProgram(pid_t pid);
// Ends it at once: SIGKILL the same way.
bool KillProgram(pid_t pid);

// For our own programs: a SIGTERM posts WM_CLOSE to target (a thread message when target is null or
// has been destroyed), so the program closes its frame the usual way.
bool CloseOnTerminate(HWND target);

} // namespace kazplat
