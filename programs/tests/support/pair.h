// What the tests of two whole installations look at from outside: free loopback ports, files below a
// folder, what an installation logged, the processes a test started, the entries of qstate.x.
#pragma once
#include "tools/testkit/files.h"
#include "tools/testkit/freeport.h"

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace e2etest {

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A loopback port free at the moment: a modem is told to ring on it before it starts.
using kaztest::FreePort;

// The files below a folder whose name passes the test.
inline std::vector<std::filesystem::path>
FilesBelow(const std::string& dir, const std::function<bool(const std::filesystem::path&)>& want) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && want(it->path())) found.push_back(it->path());
    return found;
}

// Everything an installation logged: the output files below scratch that start with its name, then
// the log files of its root.
inline std::string InstallationLog(const std::string& scratch, const std::string& name,
                                   const std::string& root) {
    std::string all;
    for (const auto& p : FilesBelow(scratch, [&](const auto& p) {
             return p.extension() == ".out" && p.filename().string().rfind(name, 0) == 0;
         }))
        all += kaztest::ReadFile(p);
    for (const auto& p : FilesBelow(root + "/log", [](const auto& p) { return p.extension() == ".log"; }))
        all += kaztest::ReadFile(p);
    return all;
}

// The processes whose environment holds this private run directory: every server, line and tosser
// the test started, and whatever they started.
inline std::vector<pid_t> ProcessesOfRunDirectory(const std::string& runDirectory) {
    std::vector<pid_t> found;
    const std::string mine = "KAZ_TEST_PRIVATE_RUN=" + runDirectory;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (pid_t(std::stoi(name)) == getpid()) continue;
        const std::string environ = kaztest::ReadFile(e.path() / "environ");
        size_t at = 0;
        for (size_t end; (end = environ.find('\0', at)) != std::string::npos; at = end + 1)
            if (environ.compare(at, end - at, mine) == 0) {
                found.push_back(pid_t(std::stoi(name)));
                break;
            }
    }
    return found;
}

// The processes of the run directory whose program file is this one and whose installation has
// this home.
inline std::vector<pid_t> ProgramsOf(const std::string& runDirectory, const std::string& home,
                                     const std::string& program) {
    std::vector<pid_t> found;
    const std::string mine = "KAZORIN_HOME=" + home + std::string(1, '\0');
    for (pid_t pid : ProcessesOfRunDirectory(runDirectory)) {
        const std::string proc = "/proc/" + std::to_string(pid);
        const std::string cmdline = kaztest::ReadFile(proc + "/cmdline");
        const std::string file = cmdline.substr(0, cmdline.find('\0'));
        if (std::filesystem::path(file).filename() != program) continue;
        if (kaztest::ReadFile(proc + "/environ").find(mine) != std::string::npos) found.push_back(pid);
    }
    return found;
}

// How many runs of the echomail scan a tosser's log shows ended ("All done." before the next).
inline int ScansEnded(const std::string& text) {
    int ended = 0;
    for (size_t at = text.find("Scanning echomail areas"); at != std::string::npos;
         at = text.find("Scanning echomail areas", at + 1)) {
        const size_t next = text.find("Scanning echomail areas", at + 1);
        const size_t done = text.find("All done.", at);
        if (done != std::string::npos && (next == std::string::npos || done < next)) ended++;
    }
    return ended;
}

// The eight numbers of an address's entry in qstate.x (attributes, forced flags, dials, busy,
// no-connect, failures, state, last session code); empty when it has none.
inline std::vector<long> QueueState(const std::string& file, const std::string& address) {
    std::istringstream in(kaztest::ReadFile(file));
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, address.size() + 1, address + "=") != 0) continue;
        std::istringstream fields(line.substr(address.size() + 1));
        std::vector<long> v;
        std::string f;
        for (int i = 0; i < 8 && fields >> f; ++i)
            v.push_back(std::stol(f, nullptr, i < 2 ? 16 : 10));
        return v;
    }
    return {};
}

} // namespace e2etest
