// Benchmark: a scan of a Binkley-style outbound with many nodes (and some points and another zone).
#include "fido/binkley.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// Counts the callbacks of one scan and ignores their arguments, so the handler adds next to
// nothing to the time.
class TCount : public TBinkleyScanFeedback {
public:
    long Files = 0;
    void BinkleyScanFile(const TAddress&, const char*, int) override { ++Files; }
};

// One outbound per size, made once: every node has a file list, every tenth a mail packet, every
// hundredth a point, and a tenth of the nodes live in zone 3.
const fs::path& Outbound(int nodes) {
    static std::map<int, fs::path> made;
    auto it = made.find(nodes);
    if (it != made.end()) return it->second;
    char tmpl[] = "/tmp/kzbenchXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    fs::path root = tmpl;
    fs::create_directories(root / "outb");
    fs::create_directories(root / "outb.003");
    char name[64];
    for (int i = 0; i < nodes; ++i) {
        // Nodes whose number ends in 9 go to zone 3. The packets and points below need i % 10 ==
        // 0, so they all land in the zone 2 directory.
        const char* zone = i % 10 == 9 ? "outb.003" : "outb";
        // Net and node as four hex digits each: i = 1234 gives net 102 and node 234, so the file
        // is outb/006600ea.flo.
        snprintf(name, sizeof name, "%s/%04x%04x.flo", zone, 100 + i / 500, i % 500);
        std::ofstream(root / name) << "/tmp/x.pkt\n";
        if (i % 10 == 0) {
            snprintf(name, sizeof name, "%s/%04x%04x.cut", zone, 100 + i / 500, i % 500);
            std::ofstream(root / name) << "";
        }
        if (i % 100 == 0) {
            snprintf(name, sizeof name, "%s/%04x%04x.pnt/00000001.hlo", zone, 100 + i / 500, i % 500);
            fs::create_directories((root / name).parent_path());
            std::ofstream(root / name) << "/tmp/y.pkt\n";
        }
    }
    return made[nodes] = root;
}

void BM_OutboundScan(benchmark::State& state) {
    int nodes = int(state.range(0));
    const fs::path& root = Outbound(nodes);
    TBinkleyOptions options;
    options.ScanBinkley = 1;
    snprintf(options.BinkleyQueue, sizeof options.BinkleyQueue, "%s/outb", root.c_str());
    // The zone of the directory without an extension; outb.003 carries its own zone in hex.
    options.DefBinkleyZone = 2;
    TBinkleyFLO flo(TLogWrite::GetNoLog(), options);
    if (!flo.Initialize()) {
        state.SkipWithError("outbound not usable");
        return;
    }
    long files = 0;
    for (auto _ : state) {
        // A fresh counter per scan, so files holds the count of one scan and not a sum over the
        // iterations.
        TCount count;
        flo.BinkleyScan(&count);
        files = count.Files;
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = double(files);
    // The rate multiplies the nodes by the number of iterations before dividing by the time.
    state.counters["nodes/s"] =
        benchmark::Counter(double(nodes), benchmark::Counter::kIsIterationInvariantRate);
    state.SetComplexityN(nodes);
}

BENCHMARK(BM_OutboundScan)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must name the same sizes as the Arg calls, or a tree stays behind in /tmp. For a size that
    // was filtered out, Outbound first makes the tree and then it is removed.
    for (int n : {1000, 3000, 10000}) {
        std::error_code ec;
        fs::remove_all(Outbound(n), ec);
    }
    return 0;
}
