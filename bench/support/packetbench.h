// What the packet benchmarks share: a scratch root with its own run directory and Windows directory,
// a packet of echomail written by the shared generator, a quiet log and running a peer.
#pragma once
#include "fido/arealist.h"
#include "fido/msgarea.h"
#include "fido/packet.h"
#include "prof/msgarea.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "util/log.h"
#include "util/strings.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The program Run waits for, which a fatal signal ends too.
inline volatile pid_t runningChild = 0;

// Runs a program without a shell, its output and errors appended to output; its exit code.
inline int Run(std::vector<std::string> args, const std::string& output) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(nullptr); // a child would write this process's buffered output again
    const pid_t pid = fork();
    if (pid == 0) {
        if (FILE* f = freopen(output.c_str(), "a", stdout)) dup2(fileno(f), 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    runningChild = pid;
    int status = 0;
    const pid_t waited = pid < 0 ? -1 : waitpid(pid, &status, 0);
    runningChild = 0;
    if (waited != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shared packet generator: KAZ_GEN_PKT, else tools/gen-pkt.py of the shared folder beside the
// source tree this program was built from (or beside its folder of worktrees); "" when none is there.
inline std::string GeneratorScript() {
    const char* gen = getenv("KAZ_GEN_PKT");
    if (gen && *gen) return gen;
    for (const char* dir : {KAZ_SHARED_DIR, KAZ_OUTER_SHARED_DIR}) {
        const std::string script = std::string(dir) + "/tools/gen-pkt.py";
        if (access(script.c_str(), R_OK) == 0) return script;
    }
    return std::string();
}

// The folders of this run, removed at every exit: a normal end, a failure and a fatal signal. Kept
// as fixed texts, so that the signal handler needs no allocation.
struct TScratchFolders {
    char paths[2][4096] = {};

    static TScratchFolders& Get() {
        static TScratchFolders f;
        return f;
    }
    // Removes the folders (KAZ_BENCH_KEEP keeps them) by a child running rm, which a signal
    // handler may start.
    void Remove() {
        if (getenv("KAZ_BENCH_KEEP")) return;
        for (char* path : paths) {
            if (!path[0]) continue;
            const pid_t pid = fork();
            if (pid == 0) {
                char rm[] = "/bin/rm", rf[] = "-rf", end[] = "--";
                char* argv[] = {rm, rf, end, path, nullptr};
                char* envp[] = {nullptr};
                execve(rm, argv, envp);
                _exit(127);
            }
            int status = 0;
            if (pid > 0) waitpid(pid, &status, 0);
            path[0] = 0;
        }
    }
    static void OnSignal(int sig) {
        if (const pid_t child = runningChild; child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
        Get().Remove();
        signal(sig, SIG_DFL);
        raise(sig);
    }
    // A new folder named after stem in parent, removed at exit; aborts when it cannot be made.
    std::string Make(int slot, const std::string& parent, const char* stem) {
        std::string t = parent + "/" + stem + "-XXXXXX";
        if (t.size() >= sizeof paths[slot] || !mkdtemp(t.data())) {
            fprintf(stderr, "cannot make a scratch folder in %s\n", parent.c_str());
            Fail();
        }
        szcopy(paths[slot], t.c_str(), sizeof paths[slot]);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV})
            signal(sig, OnSignal);
        return t;
    }
    // Ends the program after a failure, its folders removed.
    [[noreturn]] void Fail() {
        Remove();
        fflush(nullptr);
        _exit(1);
    }
    ~TScratchFolders() { Remove(); }
};

// The scratch root and the packet, made once per benchmark program (KAZ_BENCH_KEEP keeps the root).
// The root lies in TMPDIR (else /tmp); the run directory, which holds Unix sockets of at most 107
// bytes, lies in /tmp itself, as short as /run/user/N.
struct TPacketFixture {
    std::string root, run, packet;
    bool haveCrashmail = false;

    TPacketFixture() {
        TScratchFolders& folders = TScratchFolders::Get();
        const char* tmp = getenv("TMPDIR");
        root = folders.Make(0, tmp && *tmp ? tmp : "/tmp", "kbench");
        run = folders.Make(1, "/tmp", "kbench-run");
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1); // the shared segment of this run stays here
        setenv("KAZORIN_HOME", root.c_str(), 1);
        packet = root + "/in.pkt";
        const std::string script = GeneratorScript();
        if (script.empty()) {
            fprintf(stderr, "no packet generator: set KAZ_GEN_PKT, or put tools/gen-pkt.py in %s or %s\n",
                    KAZ_SHARED_DIR, KAZ_OUTER_SHARED_DIR);
            folders.Fail();
        }
        if (Run({"timeout", "300", "python3", script, std::to_string(Messages()), packet},
                root + "/gen.log") != 0) {
            fprintf(stderr, "cannot write the packet with %s\n", script.c_str());
            folders.Fail();
        }
        haveCrashmail = Run({"sh", "-c", "command -v crashmail"}, "/dev/null") == 0;
    }
    ~TPacketFixture() { TScratchFolders::Get().Remove(); }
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

// A fresh configuration in ini with one area of the format, its base in the folder msg, and the
// area list over it.
struct TOneArea {
    TOneArea(const std::string& ini, const std::string& msg, const char* tag, const char* file, int format)
        : path((Fresh(ini), Fresh(msg), ini.c_str())), areas(log, path), mailer(path), nodes(path),
          list(log, mailer, areas, nodes) {
        TMsgBaseOptions b{};
        szcopy(b.tag, "BASE", sizeof b.tag);
        b.Format = (int16_t)format;
        b.Type = 2;
        szcopy(b.BaseName, msg.c_str(), sizeof b.BaseName);
        areas.WriteData(b);
        TMsgAreaOptions a{};
        szcopy(a.tag, tag, sizeof a.tag);
        szcopy(a.BaseTag, "BASE", sizeof a.BaseTag);
        szcopy(a.FileName, file, sizeof a.FileName);
        areas.WriteData(a);
        list.ReadAreaTags();
    }
    TQuietLog log;
    TProfileFullPath path;
    TJamProfile areas;
    TMailerProfile mailer;
    TNodeProfile nodes;
    TMsgAreaList list;
};

// A fresh crashmail setup in dir with the benchmark packet in its inbound: extra holds settings lines
// put before the areas, echo is the storage of TEST.ECHO ("JAM \"<path>\"") and exports its links.
inline void PrepareCrashmail(const std::string& T, const std::string& extra, const std::string& echo,
                             const std::string& exports) {
    Fresh(T);
    for (const char* d : {"log", "inb", "outb", "tmp", "msg", "jam"})
        std::filesystem::create_directories(T + "/" + d);
    std::ofstream(T + "/crashmail.prefs")
        << "SYSOP \"Crash Tester\"\nLOGFILE \"" << T << "/log/crashmail.log\"\nLOGLEVEL 1\nSTATSFILE \"" << T
        << "/log/stats\"\nDUPEFILE \"" << T << "/log/dupes\" 200\nDUPEMODE BAD\nLOOPMODE LOG\nDEFAULTZONE 2\n"
        << "INBOUND \"" << T << "/inb\"\nOUTBOUND \"" << T << "/outb\"\nPACKETDIR \"" << T
        << "/outb\"\nTEMPDIR \"" << T << "/tmp\"\nCREATEPKTDIR \"" << T
        << "/tmp\"\nNOROUTE\nIMPORTSEENBY\nAKA 2:999/2\nDOMAIN \"fidonet\"\nNODE 2:999/1 \"\" \"SECRET\"\n"
        << extra << "NETMAIL \"NETMAIL\" 2:999/2 MSG \"" << T << "/msg/NETMAIL\"\nAREA \"BAD\" 2:999/2 MSG \""
        << T << "/msg/BAD\"\nAREA \"TEST.ECHO\" 2:999/2 " << echo << "\nEXPORT " << exports << "\n";
    std::filesystem::copy_file(Fixture().packet, T + "/inb/0000abcd.pkt");
}

// Runs crashmail's toss of the setup in dir under a time limit (seconds, as text), adding the time
// it took to seconds; its exit code.
inline int RunCrashmailToss(const std::string& T, const char* limit, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    const int rc =
        Run({"timeout", limit, "crashmail", "SETTINGS", T + "/crashmail.prefs", "TOSS"}, T + "/log/out");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc;
}

// Writes every message of the packet into the area TEST.ECHO of list, created afresh and locked; the
// count written.
inline long long ImportPacket(TMsgAreaList& list, TLogWrite& log, const std::string& packet,
                              benchmark::State& state) {
    long long n = 0;
    TMsgArea area(list, "TEST.ECHO");
    area.Create(1);
    TMsgAreaLock lock(area);
    TFidoPacket pkt(log);
    TFidoMsg m(log);
    if (!pkt.OpenPacket(packet.c_str())) state.SkipWithError("cannot open the packet");
    while (pkt.IsMessage() && pkt.ReadMessage(m)) {
        if (!area.WriteMessage(m)) break;
        n++;
    }
    pkt.ClosePacket();
    return n;
}

// The benchmark of crashmail tossing the packet into a JAM area with extra settings lines and the
// links exports; the messages per second.
inline double CrashmailTossIntoJam(benchmark::State& state, const std::string& extra,
                                   const std::string& exports) {
    TPacketFixture& f = Fixture();
    if (!f.haveCrashmail) {
        state.SkipWithError("crashmail is not installed (Debian package crashmail)");
        return 0;
    }
    const std::string T = f.root + "/cm";
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PrepareCrashmail(T, extra, "JAM \"" + T + "/jam/testecho\"", exports);
        state.ResumeTiming();
        const int rc = RunCrashmailToss(T, "600", seconds);
        if (rc != 0) state.SkipWithError("crashmail failed");
        std::error_code ec;
        const auto size = std::filesystem::file_size(T + "/jam/testecho.jdx", ec);
        if (size != (uintmax_t)Messages() * 8) state.SkipWithError("crashmail did not store every message");
    }
    state.SetItemsProcessed((int64_t)Messages() * state.iterations());
    return (double)Messages() * (double)state.iterations() / seconds;
}

} // namespace kazbench
