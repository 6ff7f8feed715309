// The stand-in Vovir database (build/bin/vovir) as a child of a test: started with its users,
// waited for until it serves, stopped with the object. It dies by itself after a time limit, so
// a test that hangs leaves nothing behind.
#pragma once
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kaztest {

class TVovirServer {
public:
    static std::string Program() { return std::string(KAZ_BIN_DIR) + "/vovir"; }
    static bool IsBuilt() { return access(Program().c_str(), X_OK) == 0; }

    // Users as "HANDLE[:FIRST[:MIDDLE[:LAST]]]"; the ids follow their order from 1. A server name
    // other than the default goes to the program's -S switch.
    bool Start(const std::vector<std::string>& users, const std::string& serverName = "",
               unsigned limitSeconds = 240) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            alarm(limitSeconds);
            std::vector<std::string> args{"vovir"};
            if (!serverName.empty()) {
                args.push_back("-S");
                args.push_back(serverName);
            }
            for (const std::string& u : users) {
                args.push_back("-u");
                args.push_back(u);
            }
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(Program().c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        char buf[8] = {};
        const bool ok = poll(&p, 1, 30000) == 1 && read(fds[0], buf, sizeof buf - 1) > 0 &&
                        std::string(buf).rfind("ready", 0) == 0;
        close(fds[0]);
        return ok;
    }
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = 0;
    }
    ~TVovirServer() { Stop(); }

    pid_t pid = 0;
};

} // namespace kaztest
