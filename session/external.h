// The command line of an external program that takes over an answered call: the program text of a
// handshake item with its %-switches replaced, built as an argument vector (the program is started
// without a shell, so a value never splits into or joins other arguments).
#pragma once
#include "util/log.h"

#include <string>
#include <vector>

namespace kazdoor {

// What the switches stand for on this line and call.
struct TExternalContext {
    std::string lineTag;
    char lineLetter = 'A';
    std::string portName;         // "COM2", "/dev/ttyS1", ...
    long portSpeed = 0;           // %b
    long connectSpeed = 0;        // %B
    std::string connectText;      // %e, %E
    long fossilId = -1;           // %F; -1: the line uses no FOSSIL driver
    int portHandleType = 0;       // 0 port closed, 1 16-bit handle left open, 2 32-bit handle
    int keptHandle = -1;          // %h
    std::string itemTag;          // named in the unknown-handle-type line
    long mailOnlyRemaining = 999; // %T
};

// The longest command line built: program path and arguments, blanks between them included.
constexpr unsigned ExternalCommandChars = 400;

// Builds argv from the tools-directory path of the program and the item's argument text. Arguments
// are split at blanks before the switches are replaced; a switch's value stays inside its argument.
// False, with the reason logged, when the line is refused: a bad switch, an unused "%h" while the
// port is left open, or a line longer than ExternalCommandChars (never cut: a cut line names
// another command).
bool BuildExternalCommand(const std::string& program, const std::string& arguments,
                          const TExternalContext& context, XLogBase& log, std::vector<std::string>& argv);

// The program text split at its first blank into program name and arguments.
void SplitProgramText(const std::string& text, std::string& program, std::string& arguments);

} // namespace kazdoor
