// kazorin-install: installs Kazorin from the distribution folder it is started in.
//   kazorin-install [-S name] [--windows | --terminal | --batch] [--source DIR] [--root DIR]
//                   [--group NAME | --no-group] [--replace] [--ignore-crc] [--new-config] [--start]
// Without a mode it shows its windows when a display is there, else asks in the terminal, else runs
// unattended. The exit code is 0 when everything was installed, 1 when the installation stopped.
#include "platform/process.h"
#include "platform/rundir.h"
#include "platform/win/application.h"
#include "platform/win/frame.h"
#include "programs/kazorin-install/installui.h"
#include "util/dde.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace kazinstall;

namespace {

// Reads the command line into the installer's options and the front ends' default answers, picks
// one front end and runs the installation through it. Wrong arguments or a refused server name end
// the program with code 2 before any step runs. The server is started last, after the front end
// and its windows are gone, and only if the user or --start asked for it.
void Usage() {
    fprintf(
        stderr,
        "usage: kazorin-install [-S name] [--windows | --terminal | --batch] [--source DIR] [--root DIR]\n"
        "                       [--group NAME | --no-group] [--replace] [--ignore-crc] [--new-config]"
        " [--start]\n");
}

// A failed start is only reported on stderr; the exit code still tells whether the installation
// succeeded.
void StartServer(const std::string& program) {
    std::vector<std::string> words = {program};
    int error = 0;
    if (!kazplat::StartProgram(words, nullptr, {}, &error))
        fprintf(stderr, "Cannot start %s: %s\n", program.c_str(), strerror(error));
}

} // namespace

int main(int argc, char** argv) {
    enum { Auto, Windows, Terminal, Batch } mode = Auto;
    TInstallOptions options;
    TBatchAnswers answers;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next word as the option's value and moves i past it. With "--root /opt" as
        // words 1 and 2, i becomes 2 and the loop goes on at 3. It fails when the option is the
        // last word.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "-S")
            ok = value(options.server);
        else if (a == "--windows")
            mode = Windows;
        else if (a == "--terminal")
            mode = Terminal;
        else if (a == "--batch")
            mode = Batch;
        else if (a == "--source")
            ok = value(options.source);
        else if (a == "--root")
            ok = value(options.root);
        else if (a == "--group")
            ok = value(answers.group);
        else if (a == "--no-group")
            answers.skipGroup = true;
        else if (a == "--replace")
            answers.replace = true;
        else if (a == "--ignore-crc")
            answers.ignoreCrc = true;
        else if (a == "--new-config")
            answers.newConfig = true;
        else if (a == "--start")
            answers.start = true;
        else
            ok = false;
        if (!ok) {
            Usage();
            return 2;
        }
    }
    // Runs with the product name when -S is absent, and comes before DDE and the installation
    // steps are set up.
    if (!kazplat::SetServerName(options.server.c_str())) {
        fprintf(stderr, "Server name refused: %s\n", options.server.c_str());
        return 2;
    }
    if (mode == Auto) {
        // Only the presence of the variables is tested. With neither set and input from a pipe,
        // isatty fails and the run is unattended.
        const bool display = getenv("DISPLAY") || getenv("WAYLAND_DISPLAY");
        mode = display ? Windows : isatty(0) ? Terminal : Batch;
    }

    // Lives until the end of main because the menu group step holds a DDE conversation.
    TDdeInstance dde(nullptr);
    bool installed = false;
    std::string server;
    if (mode == Windows) {
        TApplication app("KazorinInstall");
        RegisterInstallDialogs();
        TFrameWindow* frame = MakeInstallFrame();
        app.SetMainWindow(frame);
        frame->Create();
        frame->Show(SW_SHOW);
        TWindowUi ui(frame);
        TZazInstall install(ui, options);
        installed = install.Run();
        // The path is copied out of the block because install is gone by the time the server is
        // started.
        if (install.StartServer()) server = install.ServerProgram();
        // Lifts the frame's refusal to close once the last step is over.
        InstallFinished(frame);
        frame->Destroy();
    } else {
        TBatchUi batch(answers, stdout);
        TTerminalUi terminal(answers, stdin, stdout);
        TInstallUi& ui = mode == Terminal ? static_cast<TInstallUi&>(terminal) : batch;
        TZazInstall install(ui, options);
        installed = install.Run();
        if (install.StartServer()) server = install.ServerProgram();
    }
    if (!server.empty()) StartServer(server);
    return installed ? 0 : 1;
}
