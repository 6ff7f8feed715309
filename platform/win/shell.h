// Opening documents and web pages with the desktop (ShellExecute) and showing help files (WinHelp).
// Tests and programs without a display install a launcher instead, so nothing is started for real.
#pragma once
#include "platform/win/wintypes.h"
#include <cstdint>
#include <functional>
#include <string>

enum { HELP_CONTEXT = 1, HELP_QUIT = 2, HELP_CONTENTS = 3 };
enum { SE_ERR_FNF = 2, SE_ERR_NOASSOC = 31 };

// Opens the file or address with the verb ("open"; null means "open"). Above 32 when it was handed
// to the desktop; SE_ERR_FNF for a local file that does not exist, SE_ERR_NOASSOC when nothing took it.
intptr_t ShellExecute(HWND owner, const char* verb, const char* file, const char* params, const char* dir,
                      int cmdShow);
// Shows the help file: its contents, or the topic for HELP_CONTEXT. HELP_QUIT does nothing here
// (the help viewer is the desktop's). False when the file is missing or nothing took it.
bool WinHelp(HWND owner, const char* helpFile, unsigned command, unsigned long data);

namespace kazwin {
struct TShellRequest {
    std::string Verb;   // "open", or "help" for WinHelp
    std::string Target; // the file or the address
    std::string Params;
    std::string Dir;
    int Show = 0;
    unsigned HelpCommand = 0;
    unsigned long HelpData = 0;
};
// Replaces the desktop; true when the request was taken. Null: the desktop's opener (xdg-open, started
// with its argument and no shell) when a display is there, otherwise nothing is opened.
void SetShellLauncher(std::function<bool(const TShellRequest&)> launcher);
// What the desktop's opener is given: the address, or the file as a file: URL; a help topic is the
// page's anchor ("file:///.../kazorin.html#2230").
std::string ShellUrl(const TShellRequest& request);
} // namespace kazwin
