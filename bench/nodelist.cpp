// The nodelist compile as a sysop runs it, against crashmail's crashlist: both as processes on the
// same lists (a nodelist in 6 zones and a 20,000-point boss pointlist), in pairs taken in turn after a
// warm-up pair, at about 30,000 and about 150,000 nodes; the median of the per-pair ratios is the
// headline. No program of ours compiles headless on its own (the server compiles on its Update
// command), so ours is bench_nlcompile_run: the server's compile over the same configuration, in a
// process that loads only the nodelist code and the profile and utility libraries. In-process
// details: the compile alone, 100,000 random lookups, and ifcico's ifindex.
#include "bench/support/sysop.h"
#include "nodelist/compile.h"
#include "nodelist/find.h"
#include "prof/nodes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Accepts each log line and writes nothing, so the in-process timings hold no log output.
class TQuietLog : public TLogWrite {
public:
    int PutOneLine(const TLogLevel&, const char*, unsigned) override { return 1; }
};

const char kCrashlist[] = "/usr/bin/crashlist";
const char kIfindex[] = "/usr/lib/ifmail/ifindex";

// One generated set of lists with its configuration, in a temporary directory of its own. The
// in-process benchmarks use the profile objects, while the child processes are handed the paths
// and read the same files from disk.
struct TFixture {
    std::string root, nl, ini;
    // Each address written into the two lists, nodes first and then points, with no duplicates.
    // Lookups draws from it, so it must hold nothing that Generate did not also write.
    std::vector<TAddress> listed;
    // The size of NODELIST.001 alone; the pointlist is not counted.
    size_t nodelistBytes = 0;
    TQuietLog log;
    TProfileFullPath* iniPath = nullptr;
    TNodelistProfile* profile = nullptr;
    TNodeProfile* nodes = nullptr;

    // Must be at least 25, because Generate gives its point bosses node numbers 1 to 25 and each
    // boss should also be a node of the nodelist.
    unsigned nodesPerNet;
    size_t nodeCount = 0;

    // The order matters: the directories and lists come first, then the profile objects over ini,
    // then the entries written through them. Both environment variables are overwritten, so a
    // second fixture moves the later child processes to its own root.
    explicit TFixture(unsigned nodesPerNet) : nodesPerNet(nodesPerNet) {
        std::string t = "/tmp/kbench-nl-XXXXXX";
        // mkdtemp replaces the six X characters in place, which is why it gets the string's own
        // writable buffer.
        if (!mkdtemp(t.data())) abort();
        root = t;
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        setenv("KAZORIN_HOME", root.c_str(), 1); // our runs never read the user's kazorin.ini
        nl = root + "/nl";
        ini = root + "/ini";
        std::filesystem::create_directories(nl);
        std::filesystem::create_directories(ini);
        Generate();
        iniPath = new TProfileFullPath(ini.c_str());
        profile = new TNodelistProfile(*iniPath);
        nodes = new TNodeProfile(*iniPath);
        TNodelistPathOptions o{};
        snprintf(o.Files, sizeof o.Files, "%s", nl.c_str());
        snprintf(o.IndexName, sizeof o.IndexName, "nodelist.idx");
        profile->WriteData(o);
        AddList("WORLD", 1, "NODELIST.999");
        AddList("POINTS", 3, "POINTS.LST");
    }
    // The two profiles were built from iniPath, so they go before it. The error_code form keeps a
    // failed removal from throwing out of a destructor.
    ~TFixture() {
        delete nodes;
        delete profile;
        delete iniPath;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Stores one list entry, with the tag serving as its name too. The structure starts zeroed, so
    // options not set here are zero, and snprintf cuts a text that is too long for its field.
    void AddList(const char* tag, int type, const char* file) {
        TNodelistOptions n{};
        snprintf(n.Tag, sizeof n.Tag, "%s", tag);
        snprintf(n.Name, sizeof n.Name, "%s", tag);
        n.Enabled = 1;
        snprintf(n.MainFile, sizeof n.MainFile, "%s", file);
        n.Type = int16_t(type);
        profile->WriteData(n);
    }

    // One nodelist line without its line end. An empty kw gives a line that starts with a comma,
    // the form of an ordinary node. The running number i varies the text: i = 7 gives phone
    // 8-107-555-0007 and, being a multiple of 7, the extra ",U,XYZ" at the end.
    static std::string Fields(const char* kw, unsigned number, const char* name, unsigned i) {
        char line[200];
        snprintf(line, sizeof line,
                 "%s,%u,%s_%u,Some_City_%u,Sysop_Name_%u,%u-%u-555-%04u,9600,CM,XA,V34,V42b,IBN%s", kw,
                 number, name, i, i % 97, i, 1 + i % 9, 100 + i % 800, i % 10000, i % 7 == 0 ? ",U,XYZ" : "");
        return line;
    }

    // Writes each line and records its address in the same step, which keeps listed and the files
    // in agreement. count is both the running number for Fields and the node total, so it must go
    // up exactly once per line.
    void Generate() {
        std::string out = ";A FidoNet Nodelist for Friday, January 1, 2027 -- Day number 001 : 00000\r\n";
        out += ";S generated for the benchmark\r\n";
        unsigned count = 0;
        for (unsigned z = 1; z <= 6; ++z) {
            out += Fields("Zone", z, "Zone", count++) + "\r\n";
            listed.push_back(TAddress(uint16_t(z), uint16_t(z), 0));
            for (unsigned r = 0; r < 8; ++r) {
                unsigned region = z * 10 + r;
                out += Fields("Region", region, "Region", count++) + "\r\n";
                listed.push_back(TAddress(uint16_t(z), uint16_t(region), 0));
                for (unsigned n = 0; n < 5; ++n)
                    out += Fields("", n + 1, "Region_Node", count++) + "\r\n",
                        listed.push_back(TAddress(uint16_t(z), uint16_t(region), uint16_t(n + 1)));
                for (unsigned h = 0; h < 24; ++h) {
                    // Zone 2, region index 3, host 5 gives net 2305. h stays below 100, so the
                    // nets of two regions cannot overlap, and the largest, 6723, fits in 16 bits.
                    unsigned net = z * 1000 + r * 100 + h;
                    out += Fields("Host", net, "Net", count++) + "\r\n";
                    listed.push_back(TAddress(uint16_t(z), uint16_t(net), 0));
                    for (unsigned n = 1; n <= nodesPerNet; ++n) {
                        // The first match wins: node 130 divides by both 10 and 13 and becomes a
                        // Hub, 26 a Pvt, 34 a Down. The last two kinds are in listed as well, so
                        // Lookups expects to find them.
                        const char* kw = n % 10 == 0   ? "Hub"
                                         : n % 13 == 0 ? "Pvt"
                                         : n % 17 == 0 ? "Down"
                                                       : "";
                        out += Fields(kw, n, "Node", count++) + "\r\n";
                        listed.push_back(TAddress(uint16_t(z), uint16_t(net), uint16_t(n)));
                    }
                }
            }
        }
        // The DOS end-of-file character closes the list.
        out += "\x1a";
        nodeCount = count;
        nodelistBytes = out.size();
        std::ofstream(nl + "/NODELIST.001", std::ios::binary) << out;
        // 2000 bosses of zone 2 with 10 points each.
        std::string points = ";Boss pointlist\r\n";
        for (unsigned b = 0; b < 2000; ++b) {
            // Boss 1234 becomes 2:2106/10: 1234 / 25 = 49 and 49 % 8 = 1 adds 100, 1234 / 200 = 6
            // adds 6, and 1 + 1234 % 25 = 10. Each group of 25 bosses gets a net of its own, and
            // Generate has already listed these nets in zone 2.
            unsigned net = 2000 + (b / 25) % 8 * 100 + b / 200, node = 1 + b % 25;
            points += "Boss,2:" + std::to_string(net) + "/" + std::to_string(node) + "\r\n";
            for (unsigned p = 1; p <= 10; ++p) {
                points += Fields("", p, "Point", b * 10 + p) + "\r\n";
                listed.push_back(TAddress(2, uint16_t(net), uint16_t(node), uint16_t(p)));
            }
        }
        std::ofstream(nl + "/POINTS.LST", std::ios::binary) << points;
        // The peers' configurations.
        std::ofstream(nl + "/cmnodelist.prefs") << "NODELIST\nPOINTS.LST\n";
        for (const char* sub : {"/if/inb", "/if/outb", "/if/pub"})
            std::filesystem::create_directories(root + sub);
        // This names only NODELIST.001, so ifindex does not index the 20,000 points that our
        // compile takes in. Keep that in mind when reading their ratio.
        std::ofstream(root + "/if/config")
            << "logfile " << root << "/if/iflog\nerrfile " << root << "/if/iferr\ndebugfile " << root
            << "/if/ifdebug\naddress 2:2000/1\ninbound " << root << "/if/inb\nlistinbound " << root
            << "/if/inb\nprotinbound " << root << "/if/inb\noutbound " << root << "/if/outb\npublic " << root
            << "/if/pub\noptions NoTcp NoHydra NoJanus\nnodelist " << nl << "/NODELIST.001\n";
    }
};

// Built on the first call and shared by the three benchmarks and the first size in main. With 25
// nodes per net it holds 6 * (1 + 8 * (6 + 24 * 26)) = 30,246 nodes.
TFixture& Fixture() {
    static TFixture f(25);
    return f;
}

// Filled by the benchmarks and printed by main: mean seconds per run for the first two, lookups
// per second for the third. One that was filtered out or could not start leaves its value at 0,
// which main tests.
double gCompile = 0, gIfindex = 0, gLookups = 0;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program in dir with its output to /dev/null and 60 s to live (an alarm, so no second
// process is timed with it); its seconds, or -1 when it failed.
double RunPeer(const std::vector<std::string>& args, const std::string& dir) {
    // execv wants writable char pointers, so the arguments are copied. The pointers stay valid
    // only while the copied vector is left unchanged.
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Without this flush the child would inherit any buffered output and write it a second time
    // when freopen closes its stdout.
    fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        // A pending alarm survives execv. A program that runs past 60 s is killed by the signal,
        // does not count as a normal exit, and gives -1.
        alarm(60);
        execv(argv[0], argv.data());
        // _exit skips the parent's exit handlers. A plain exit would destroy the static fixture in
        // the child and delete the directory the parent still uses.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double s = Seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// Only the call itself is timed, not the setup of the host. The index it leaves behind is the one
// Lookups opens, so this benchmark is registered first.
void Compile(benchmark::State& state) {
    TFixture& f = Fixture();
    double seconds = 0;
    for (auto _ : state) {
        TNodelistHost host{f.log, *f.profile, nullptr, TNodelistAbort::None()};
        const auto start = std::chrono::steady_clock::now();
        if (MakeNodelistIndex(host) != 1) state.SkipWithError("compile failed");
        seconds += Seconds(start);
    }
    gCompile = seconds / double(state.iterations());
    state.SetBytesProcessed(int64_t(f.nodelistBytes) * state.iterations());
}

void Lookups(benchmark::State& state) {
    TFixture& f = Fixture();
    TNodelistFind finder(f.log, *f.nodes, *f.profile, 1000);
    if (!finder.InitNodelist()) {
        state.SkipWithError("no index");
        return;
    }
    // The fixed seed gives the same order of addresses on each run, and drawing them before the
    // loop keeps the random numbers out of the timing.
    std::mt19937 rng(42);
    std::uniform_int_distribution<size_t> pick(0, f.listed.size() - 1);
    std::vector<TAddress> order(100000);
    for (TAddress& a : order)
        a = f.listed[pick(rng)];
    char line[300];
    double seconds = 0;
    long long n = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const TAddress& a : order)
            if (!finder.GetLine(a, line, sizeof line)) {
                state.SkipWithError("an address was not found");
                break;
            }
        seconds += Seconds(start);
        n += long(order.size());
    }
    state.SetItemsProcessed(n);
    gLookups = double(n) / seconds;
}

void Ifindex(benchmark::State& state) {
    TFixture& f = Fixture();
    // Returning here leaves gIfindex at 0, so main leaves out the comparison line.
    if (access(kIfindex, X_OK) != 0) {
        state.SkipWithError("ifindex is not installed (Debian package ifcico)");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        double s = RunPeer({kIfindex, "-I", f.root + "/if/config"}, f.root + "/if");
        if (s < 0) state.SkipWithError("ifindex failed");
        seconds += s;
    }
    gIfindex = seconds / double(state.iterations());
}

BENCHMARK(Compile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(Lookups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Wall time is needed here, since the work is done in a child process and would not show in this
// process's CPU time.
BENCHMARK(Ifindex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The pairs of one list size: ours, then crashlist, each checked for its index.
bool ComparePairs(TFixture& f, kazbench::TPairs& pairs) {
    const std::string ours = kazbench::BinDir() + "/bench_nlcompile_run";
    const std::string index = f.nl + "/nodelist.idx", theirIndex = f.nl + "/cmnodelist.index";
    // Removing the old index first means the size check after the run can only pass on an index
    // made by that run. The error code absorbs the case of no file yet, and the removal falls
    // outside RunPeer's clock.
    auto fresh = [](const std::string& file) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    };
    return pairs.Run(
        kazbench::PairsWanted(),
        [&] {
            fresh(index);
            const double s = RunPeer({ours, f.ini}, f.nl);
            return kazbench::FileBytes(index) > 0 ? s : -1;
        },
        [&] {
            fresh(theirIndex);
            const double s = RunPeer({kCrashlist, f.nl}, f.nl);
            return kazbench::FileBytes(theirIndex) > 0 ? s : -1;
        });
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TFixture& f = Fixture();
    printf("nodelist: %zu bytes, %zu addresses with the points\n", f.nodelistBytes, f.listed.size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("lookups: %.0f per second (%.2f us each)\n", gLookups, gLookups > 0 ? 1e6 / gLookups : 0.0);
    if (gIfindex > 0 && gCompile > 0)
        printf("in-process compile %.3f s, ifindex %.3f s as a process: ratio %.2f\n", gCompile, gIfindex,
               gIfindex / gCompile);
    // Tested only after the in-process details are printed, so those appear even without
    // crashlist.
    if (access(kCrashlist, X_OK) != 0) {
        printf("crashlist is not installed (Debian package crashmail): no headline\n");
        return 1;
    }
    // Held back until both sizes are done: a failure at the second size prints no headline for the
    // first.
    std::vector<std::string> lines;
    for (unsigned perNet : {25u, 130u}) {
        std::unique_ptr<TFixture> own;
        // The small size reuses the shared fixture. The large one, 6 * (1 + 8 * (6 + 24 * 131)) =
        // 151,206 nodes, lives for one turn of the loop and then removes its files.
        if (perNet != 25) own = std::make_unique<TFixture>(perNet);
        TFixture& g = own ? *own : f;
        kazbench::TPairs pairs;
        if (!ComparePairs(g, pairs)) {
            printf("a compile failed (%zu nodes)\n", g.nodeCount);
            return 1;
        }
        char line[300];
        snprintf(line, sizeof line,
                 "compile of %zu nodes and %zu points as processes (bench_nlcompile_run, crashlist), %zu "
                 "pairs in turn: ours %.3f s, crashlist %.3f s, ratio %.2f (goal 1.5)",
                 g.nodeCount, g.listed.size() - g.nodeCount, pairs.ratios.size(),
                 kazbench::TPairs::Median(pairs.ours), kazbench::TPairs::Median(pairs.theirs), pairs.Ratio());
        lines.push_back(line);
    }
    for (const std::string& l : lines)
        printf("%s\n", l.c_str());
    return 0;
}
