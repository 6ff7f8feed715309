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
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shared packet generator: KAZ_GEN_PKT, else tools/gen-pkt.py of the shared folder beside the
// repository (or beside the folder of worktrees).
inline std::string GeneratorScript() {
    const char* gen = getenv("KAZ_GEN_PKT");
    if (gen && *gen) return gen;
    const std::string beside = KAZ_SHARED_DIR "/tools/gen-pkt.py";
    if (access(beside.c_str(), R_OK) == 0) return beside;
    return KAZ_OUTER_SHARED_DIR "/tools/gen-pkt.py";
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
        const std::string script = GeneratorScript();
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
