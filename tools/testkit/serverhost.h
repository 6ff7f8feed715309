// A mail server for tests of the line and tosser programs: the engine and its DDE host in the test
// program, under a server name of the test's choosing, with the server's readiness flag raised, so
// that a line or tosser program started by the test finds it as it finds the real server. The
// engine's valves record what each line executes; the host's log shows the tosser's connection.
#pragma once
#include "app/abort.h"
#include "app/startup.h"
#include "engine/engine.h"
#include "platform/dde.h"
#include "platform/eventloop.h"
#include "platform/rundir.h"
#include "tools/testkit/capturelog.h"
#include "util/dde.h"
#include "util/timer.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace kaztest {

class THostSite : public TEngineSite {
public:
    explicit THostSite(TLogWrite& log) : button(log) {}
    int IsApplicationStarted() override { return 1; }
    TAbortButton& GetAbortButton() override { return button; }
    void PostFrameCommand(unsigned) override {}
    void PostFrameClose() override {}
    void PostQuit(int) override { ++quits; }
    std::string ProgramFile(const char* name) override { return name; }
    std::string ActiveMailEvent(char letter) override { return mailEvents[letter]; }
    // A program of the test in the same process gets its messages through while the engine waits.
    void PumpMessages() override {
        if (pump) pump();
    }
    TAbortButton button;
    std::function<void()> pump;
    std::map<char, std::string> mailEvents;
    int quits = 0;
};

// Records each line's executes as "A:Name(arg)".
class THostValve : public TLineValve {
public:
    THostValve(TKazorinEngine& engine, char letter, std::vector<std::string>& record)
        : TLineValve(engine, letter), record(record) {}
    int Command(kazlink::TCommand command, const char* argument) override {
        record.push_back(std::string(GetTag()) + ":" + kazlink::CommandName(command) + "(" +
                         (argument ? argument : "") + ")");
        return 1;
    }
    std::vector<std::string>& record;
};

class TServerHost {
public:
    // The server name must be set before anything of the run directory is used. A test that runs a
    // program's application in its own process leaves the timer server to that application.
    explicit TServerHost(const char* server, bool ownTimers = true) : site(log) {
        kazplat::SetServerName(server);
        if (ownTimers) timers = std::make_unique<TTimerServer>(nullptr);
        if (!TDdeInstance::GetTaskInstance()) dde = std::make_unique<TDdeInstance>(nullptr);
        TAbortButton::SetStartupComplete();
        engine = std::make_unique<TKazorinEngine>(log, site, nullptr, server);
        engine->SetValveFactory([this](TKazorinEngine& e, char letter) {
            return std::unique_ptr<TLineValve>(std::make_unique<THostValve>(e, letter, record));
        });
        engine->Initialize();
        engine->StartEngine();
        ready = std::make_unique<TZazAppReady>(AppIdServer, 1);
        ready->SayYes();
    }
    ~TServerHost() {
        ready.reset();
        engine.reset();
        dde.reset();
        timers.reset();
    }

    // Serves the loop and DDE until done holds or ms of real time have passed.
    bool PumpUntil(const std::function<bool()>& done, int ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (site.pump) site.pump();
            kazplat::DispatchPending();
            kazplat::DdeDispatch(10);
        }
        return true;
    }
    // Serves until the child has ended: its exit code, -1 when it did not end in time (it is
    // killed then).
    int PumpUntilExit(pid_t pid, int ms = 30000) {
        int status = 0;
        bool ended = PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool Recorded(const std::string& entry) const {
        for (const std::string& r : record)
            if (r == entry) return true;
        return false;
    }
    // The server's orderly end: "Exit" to every line and to the tosser, each awaited.
    void Shutdown() { engine->ShutdownKazorin(); }

    TCaptureLog log;
    THostSite site;
    std::vector<std::string> record;
    std::unique_ptr<TTimerServer> timers;
    std::unique_ptr<TDdeInstance> dde;
    std::unique_ptr<TKazorinEngine> engine;
    std::unique_ptr<TZazAppReady> ready;
};

} // namespace kaztest
