// ShellExecute and WinHelp over the desktop's opener, or over a launcher a test installs.
#include "platform/win/shell.h"
#include "platform/process.h"
#include "platform/win/ansi.h"
#include "platform/win/application.h"
#include <QUrl>
#include <sys/stat.h>

namespace {
std::function<bool(const kazwin::TShellRequest&)> gLauncher;

// An address with a scheme ("http://...", "mailto:...") rather than a file name; a drive letter or a
// path is a file.
bool IsAddress(const std::string& s) {
    size_t colon = s.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!isalnum((unsigned char)s[i]) && s[i] != '+' && s[i] != '-' && s[i] != '.') return false;
    return true;
}

bool Launch(const kazwin::TShellRequest& r) {
    if (gLauncher) return gLauncher(r);
    kazwin::EnsureQt();
    if (!kazwin::HasDisplay()) return false;
    // One argument, no shell: nothing in a file name or address can become a command.
    int error = 0;
    return kazplat::StartProgram({"xdg-open", kazwin::ShellUrl(r)}, nullptr, {}, &error) > 0;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
} // namespace

namespace kazwin {
void SetShellLauncher(std::function<bool(const TShellRequest&)> launcher) {
    gLauncher = std::move(launcher);
}

std::string ShellUrl(const TShellRequest& r) {
    QUrl url = IsAddress(r.Target) ? QUrl(ToQt(r.Target)) : QUrl::fromLocalFile(PathToQt(r.Target.c_str()));
    if (r.Verb == "help" && r.HelpCommand == HELP_CONTEXT) url.setFragment(QString::number(r.HelpData));
    return url.toString(QUrl::FullyEncoded).toStdString();
}
} // namespace kazwin

intptr_t ShellExecute(HWND, const char* verb, const char* file, const char* params, const char* dir,
                      int cmdShow) {
    if (!file || !*file) return SE_ERR_FNF;
    kazwin::TShellRequest r;
    r.Verb = verb && *verb ? verb : "open";
    r.Target = file;
    r.Params = params ? params : "";
    r.Dir = dir ? dir : "";
    r.Show = cmdShow;
    if (!IsAddress(r.Target)) {
        std::string full = r.Target;
        if (full[0] != '/' && !r.Dir.empty()) full = r.Dir + "/" + full;
        if (!FileExists(full)) return SE_ERR_FNF;
        r.Target = full;
    }
    return Launch(r) ? 33 : SE_ERR_NOASSOC;
}

bool WinHelp(HWND, const char* helpFile, unsigned command, unsigned long data) {
    if (command == HELP_QUIT) return true;
    if (!helpFile || !*helpFile || !FileExists(helpFile)) return false;
    kazwin::TShellRequest r;
    r.Verb = "help";
    r.Target = helpFile;
    r.Show = SW_SHOWNORMAL;
    r.HelpCommand = command;
    r.HelpData = data;
    return Launch(r);
}
