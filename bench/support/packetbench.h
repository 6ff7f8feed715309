// What the packet benchmarks share: a scratch root with its own run directory and Windows directory,
// a packet of echomail written by the shared generator, a quiet log and running a peer.
#pragma once
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kazbench {

// Messages in the benchmark packet: KAZ_BENCH_MESSAGES, else 100,000.
inline long Messages() {
    const char* n = getenv("KAZ_BENCH_MESSAGES");
    return n && atol(n) > 0 ? atol(n) : 100000;
}

class TQuietLog : public TLogWrite {
public:
    int PutOneLine(const TLogLevel&, const char*, unsigned) override { return 1; }
};

// Runs a program without a shell, its output and errors appended to output; its exit code.
inline int Run(std::vector<std::string> args, const std::string& output) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (FILE* f = freopen(output.c_str(), "a", stdout)) dup2(fileno(f), 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The scratch root and the packet, made once per benchmark program (KAZ_BENCH_KEEP keeps the root).
// The generator is KAZ_GEN_PKT, else tools/gen-pkt.py of the shared folder beside the repository.
struct TPacketFixture {
    std::string root, packet;
    bool haveCrashmail = false;

    TPacketFixture() {
        std::string t = "/tmp/kbench-XXXXXX";
        if (!mkdtemp(t.data())) abort();
        root = t;
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1); // the shared segment of this run stays here
        setenv("KAZORIN_HOME", root.c_str(), 1);
        packet = root + "/in.pkt";
        const char* gen = getenv("KAZ_GEN_PKT");
        const std::string script = gen && *gen ? gen : KAZ_SHARED_DIR "/tools/gen-pkt.py";
        if (Run({"timeout", "300", "python3", script, std::to_string(Messages()), packet},
                root + "/gen.log") != 0) {
            fprintf(stderr, "cannot write the packet with %s\n", script.c_str());
            abort();
        }
        haveCrashmail = Run({"sh", "-c", "command -v crashmail"}, "/dev/null") == 0;
    }
    ~TPacketFixture() {
        std::error_code ec;
        if (!getenv("KAZ_BENCH_KEEP")) std::filesystem::remove_all(root, ec);
    }
};

inline TPacketFixture& Fixture() {
    static TPacketFixture f;
    return f;
}

// An empty folder, whatever was there.
inline void Fresh(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
}

} // namespace kazbench
