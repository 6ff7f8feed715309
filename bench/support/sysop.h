// What the benchmarks that run our programs the way a sysop does share: an installation written
// into a scratch folder (kazorin.ini naming its root, the tosser's areas, links and archiver), the
// server vesk as a process, marrok -T beside it timed to the line that ends its work, and the pairs
// of our run and the peer's taken in turn with the median of their ratios.
#pragma once
#include "bench/support/packetbench.h"
#include "prof/compress.h"
#include "prof/msgarea.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "tools/testkit/archivers.h"
#include "util/strings.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kazbench {

using TClock = std::chrono::steady_clock;

inline double Seconds(TClock::time_point from, TClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

inline std::string BinDir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = 0;
    std::string dir = self;
    return dir.substr(0, dir.rfind('/'));
}

// What a run of the tosser is asked to do, the same on both sides.
struct TTossWork {
    bool dupeCheck = true;
    // Links the echo area is exported to besides the sender 2:999/1 (2:999/3, 2:999/4, ...).
    int exportLinks = 2;
    // Bundles (ZIP) and flow files in a Binkley outbound for the links; otherwise bare packets.
    bool bundles = true;
    // The echo area's base format: 3 JAM, 2 *.MSG.
    int format = 3;
};

// One installation of ours under base: home/kazorin.ini, root/ with its folders and ini/.
class TInstallation {
public:
    TInstallation(std::string base, std::string name) : base(std::move(base)), name(std::move(name)) {}

    std::string Home() const { return base + "/home"; }
    std::string Root() const { return base + "/root"; }
    std::string Path(const char* sub) const { return Root() + "/" + sub; }

    void Write(const TTossWork& work) {
        Fresh(base);
        for (const char* d :
             {"home", "root/ini", "root/log", "root/tools", "root/temp", "root/in", "root/out", "root/pin",
              "root/pout", "root/ptmp", "root/msg", "root/bink", "root/data"})
            std::filesystem::create_directories(base + "/" + d);
        std::ofstream(Home() + "/kazorin.ini", std::ios::binary)
            << "[" << name << "]\r\nVersion=1\r\nRoot=" << Root() << "\r\n";
        TProfileFullPath path(Path("ini").c_str());
        TMailerProfile mailer(path);
        TSystemOptions sys{};
        szcopy(sys.Name, "Bench system", sizeof sys.Name);
        szcopy(sys.Sysop, "Bench Sysop", sizeof sys.Sysop);
        szcopy(sys.MainAddress, "2:999/2", sizeof sys.MainAddress);
        mailer.WriteData(sys);
        TKazorinDirectoriesOptions dirs{};
        szcopy(dirs.LogFiles, Path("log").c_str(), sizeof dirs.LogFiles);
        szcopy(dirs.ToolFiles, Path("tools").c_str(), sizeof dirs.ToolFiles);
        szcopy(dirs.TempFiles, Path("temp").c_str(), sizeof dirs.TempFiles);
        mailer.WriteData(dirs);
        TMailPathOptions p{};
        szcopy(p.Inbound, Path("in").c_str(), sizeof p.Inbound);
        szcopy(p.Outbound, Path("out").c_str(), sizeof p.Outbound);
        szcopy(p.PacketsIn, Path("pin").c_str(), sizeof p.PacketsIn);
        szcopy(p.PacketsOut, Path("pout").c_str(), sizeof p.PacketsOut);
        szcopy(p.PacketsTemp, Path("ptmp").c_str(), sizeof p.PacketsTemp);
        mailer.WriteData(p);
        TMarrokOptions o{};
        o.OutXmail = 3;
        o.dupeCheck = work.dupeCheck ? 1 : 0;
        o.DupeTableSize = 8000;
        o.newBad = 1;
        if (work.bundles) {
            szcopy(o.DefaultArchiver, "ZIP", sizeof o.DefaultArchiver);
            TOutboundSetOptions out{};
            out.ScanBinkley = 1;
            szcopy(out.BinkleyQueue, Path("bink").c_str(), sizeof out.BinkleyQueue);
            out.DefBinkleyZone = 2;
            mailer.WriteData(out);
            TCompressProfile compress(path);
            kaztest::WriteZipArchiver(compress);
        }
        mailer.WriteData(o);
        TQuietLog log;
        TJamProfile areas(log, path);
        for (auto [tag, type] : {std::pair{"JAM", 2}, std::pair{"NETJAM", 4}, std::pair{"ECHO", 2}}) {
            TMsgBaseOptions b{};
            szcopy(b.tag, tag, sizeof b.tag);
            szcopy(b.name, tag, sizeof b.name);
            b.Format = (int16_t)(strcmp(tag, "ECHO") ? 3 : work.format);
            b.Type = (int16_t)type;
            b.import = 1;
            szcopy(b.BaseName, Path("msg").c_str(), sizeof b.BaseName);
            areas.WriteData(b);
        }
        std::string links = "2:999/1";
        for (int i = 0; i < work.exportLinks; i++)
            links += " 2:999/" + std::to_string(3 + i);
        const struct {
            const char *tag, *base, *file, *links;
        } list[] = {{"Netmail", "NETJAM", "netmail", ""},
                    {"BADECHO", "JAM", "badecho", ""},
                    {"DUPES", "JAM", "dupes", ""},
                    {"TEST.ECHO", "ECHO", "testecho", links.c_str()}};
        for (const auto& l : list) {
            TMsgAreaOptions a{};
            szcopy(a.tag, l.tag, sizeof a.tag);
            szcopy(a.name, l.tag, sizeof a.name);
            szcopy(a.BaseTag, l.base, sizeof a.BaseTag);
            szcopy(a.FileName, l.file, sizeof a.FileName);
            szcopy(a.ImpExp, l.links, sizeof a.ImpExp);
            areas.WriteData(a);
        }
        TNodeProfile nodes(path);
        for (int i = 0; i <= work.exportLinks; i++) {
            const std::string tag = "2:999/" + std::to_string(i ? 2 + i : 1);
            TNodeOptions n{};
            szcopy(n.tag, tag.c_str(), sizeof n.tag);
            szcopy(n.name, tag.c_str(), sizeof n.name);
            szcopy(n.PacketPassword, i ? "" : "SECRET", sizeof n.PacketPassword);
            n.CheckPassword = 1;
            nodes.WriteData(n);
        }
    }

    // Empties what a toss leaves (bases, outbound, duplicate table, logs) and puts the packet in.
    void Reset(const std::string& packet) {
        for (const char* d : {"in", "out", "pin", "pout", "ptmp", "msg", "bink", "data", "log"})
            Fresh(Path(d));
        std::error_code ec;
        std::filesystem::remove(Path("ini/tossing.x"), ec);
        std::filesystem::copy_file(packet, Path("in/0000abcd.pkt"));
    }

    // The environment of the installation's programs, set in this process for the children.
    void Enter(const std::string& runDir) const {
        setenv("HOME", Home().c_str(), 1);
        setenv("KAZORIN_HOME", Home().c_str(), 1);
        setenv("XDG_CONFIG_HOME", Home().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runDir.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KAZORIN_SERVER", name.c_str(), 1);
    }

    // Starts vesk and waits until its DDE service answers (true) or 30 s have passed.
    bool StartServer(const std::string& runDir) {
        Enter(runDir);
        std::string lower = name;
        for (char& c : lower)
            c = (char)tolower((unsigned char)c);
        const std::string socket = runDir + "/kazorin/" + lower + "/dde/" + lower + "/vesk";
        fflush(nullptr);
        server = fork();
        if (server == 0) {
            if (FILE* f = freopen((base + "/vesk.out").c_str(), "w", stdout)) dup2(fileno(f), 2);
            const std::string vesk = BinDir() + "/vesk";
            execl(vesk.c_str(), vesk.c_str(), "-S", name.c_str(), (char*)nullptr);
            _exit(127);
        }
        const auto until = TClock::now() + std::chrono::seconds(30);
        while (TClock::now() < until) {
            struct stat st;
            if (stat(socket.c_str(), &st) == 0) {
                // The readiness flag follows the service by a moment.
                usleep(300000);
                return true;
            }
            usleep(20000);
        }
        return false;
    }
    void StopServer() {
        if (server <= 0) return;
        kill(server, SIGTERM);
        int status = 0;
        const auto until = TClock::now() + std::chrono::seconds(20);
        while (waitpid(server, &status, WNOHANG) == 0) {
            if (TClock::now() > until) {
                kill(server, SIGKILL);
                waitpid(server, &status, 0);
                break;
            }
            usleep(20000);
        }
        server = -1;
    }
    ~TInstallation() { StopServer(); }

    // Runs marrok -T beside the server: the seconds from its start to the line that ends its work
    // ("Marrok self-closing", after which it idles 3 s by design before it closes); negative when
    // that line did not come. Its whole output stays in root/marrok.out.
    double RunTosser(const char* endLine = "Marrok self-closing") {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        const auto start = TClock::now();
        fflush(nullptr); // a child would write this process's buffered output again
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            const std::string marrok = BinDir() + "/marrok";
            alarm(1800); // the peer's limit too: a tosser that hangs ends the run, not the benchmark
            execl(marrok.c_str(), marrok.c_str(), "-T", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string out, line;
        double seen = -1;
        firstOutput = -1;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
            const auto now = TClock::now();
            if (out.empty()) firstOutput = Seconds(start, now);
            out.append(buf, (size_t)n);
            if (seen < 0 && out.find(endLine) != std::string::npos) seen = Seconds(start, now);
        }
        close(fds[0]);
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        peakKb.push_back(usage.ru_maxrss);
        std::ofstream(Root() + "/marrok.out") << out;
        return seen;
    }

    std::string base, name;
    pid_t server = -1;
    // Seconds from the last run's start to its first output (its "Marrok launched" line).
    double firstOutput = -1;
    // The peak resident memory of each marrok run, in KiB.
    std::vector<long> peakKb;
};

// crashmail set up for the same work in dir T with the packet in its inbound.
inline void PrepareCrashmailWork(const std::string& T, const std::string& packet, const TTossWork& work,
                                 const std::string& echo) {
    Fresh(T);
    for (const char* d : {"log", "inb", "outb", "tmp", "msg", "jam"})
        std::filesystem::create_directories(T + "/" + d);
    std::string exports = "2:999/1", nodes;
    for (int i = 0; i < work.exportLinks; i++) {
        const std::string a = "2:999/" + std::to_string(3 + i);
        exports += " " + a;
        nodes += "NODE " + a + " \"" + (work.bundles ? "ZIP" : "") + "\" \"\"\n";
    }
    std::ofstream(T + "/crashmail.prefs")
        << "SYSOP \"Crash Tester\"\nLOGFILE \"" << T << "/log/crashmail.log\"\nLOGLEVEL 1\nSTATSFILE \"" << T
        << "/log/stats\"\n"
        << (work.dupeCheck ? "DUPEFILE \"" + T + "/log/dupes\" 200\nDUPEMODE BAD\n"
                           : std::string("DUPEMODE IGNORE\n"))
        << "LOOPMODE LOG\nDEFAULTZONE 2\n"
        << "INBOUND \"" << T << "/inb\"\nOUTBOUND \"" << T << "/outb\"\nPACKETDIR \"" << T
        << "/outb\"\nTEMPDIR \"" << T << "/tmp\"\nCREATEPKTDIR \"" << T << "/tmp\"\nNOROUTE\nIMPORTSEENBY\n"
        << "PACKER \"ZIP\" \"/usr/bin/zip -qj %a %f\" \"/usr/bin/unzip -qjo %a\" \"PK\"\n"
        << "AKA 2:999/2\nDOMAIN \"fidonet\"\nNODE 2:999/1 \"\" \"SECRET\"\n"
        << nodes << "JAM_HIGHWATER\nNETMAIL \"NETMAIL\" 2:999/2 MSG \"" << T
        << "/msg/NETMAIL\"\nAREA \"BAD\" 2:999/2 MSG \"" << T << "/msg/BAD\"\nAREA \"TEST.ECHO\" 2:999/2 "
        << echo << "\nEXPORT " << exports << "\n";
    std::filesystem::copy_file(packet, T + "/inb/0000abcd.pkt");
}

// Pairs in turn after a warm-up pair: each pair runs ours, then the peer's; the ratio of a pair is
// the peer's seconds over ours. The median of the ratios, with each side's median seconds.
struct TPairs {
    std::vector<double> ours, theirs, ratios;
    static double Median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    // Each function gives the seconds of one run (negative: it failed, and the pairs stop).
    bool Run(int pairs, const std::function<double()>& ourRun, const std::function<double()>& theirRun) {
        for (int i = 0; i <= pairs; i++) {
            const double a = ourRun();
            const double b = theirRun();
            if (a <= 0 || b <= 0) return false;
            fprintf(stderr, "  pair %d%s: ours %.3f s, peer %.3f s\n", i, i ? "" : " (warm-up)", a, b);
            if (i == 0) continue;
            ours.push_back(a);
            theirs.push_back(b);
            ratios.push_back(b / a);
        }
        return true;
    }
    double Ratio() const { return Median(ratios); }
};

inline uintmax_t FileBytes(const std::string& path) {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

int PairsWanted();

// The pairs of an import: our installation (vesk, then marrok -T) against crashmail whose echo
// area is echo(T); each check says whether its side stored every message. False when a run failed
// or vesk did not start; what to look at is on stderr.
inline bool RunImportPairs(TPacketFixture& f, const TTossWork& work,
                           const std::function<std::string(const std::string&)>& echo,
                           const std::function<bool(TInstallation&)>& oursStored,
                           const std::function<bool(const std::string&)>& theirsStored, TPairs& pairs) {
    if (!f.haveCrashmail) {
        fprintf(stderr, "crashmail is not installed (Debian package crashmail)\n");
        return false;
    }
    TInstallation ours(f.root + "/ours", "KBENCH");
    ours.Write(work);
    if (!ours.StartServer(f.run)) {
        fprintf(stderr, "vesk did not start (%s/vesk.out)\n", ours.base.c_str());
        return false;
    }
    const std::string T = f.root + "/cm";
    const bool ok = pairs.Run(
        PairsWanted(),
        [&] {
            ours.Reset(f.packet);
            const double s = ours.RunTosser();
            return oursStored(ours) ? s : -1;
        },
        [&] {
            PrepareCrashmailWork(T, f.packet, work, echo(T));
            double s = 0;
            return RunCrashmailToss(T, "1800", s) == 0 && theirsStored(T) ? s : -1;
        });
    ours.StopServer();
    if (!ok) fprintf(stderr, "a run failed: see %s/marrok.out and %s/log\n", ours.Root().c_str(), T.c_str());
    return ok;
}

inline int PairsWanted() {
    const char* n = getenv("KAZ_BENCH_PAIRS");
    return n && atoi(n) >= 3 ? atoi(n) : 3;
}

} // namespace kazbench
