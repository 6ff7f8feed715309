// Benchmark: the outbound queue over a Binkley outbound of N nodes with three control files each
// (normal mail, a file list, held files) and a send.x of N / 10 lists: the first scan that builds
// the queue, the full rescan that merges into it, and one NextReadyEntry pass over every row. The
// headline is the rescan's time per node at 10,000 nodes against 1,000, with N log N growth as the
// goal.
#include "engine/tests/support/queuetest.h"
#include "tools/testkit/scratch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

std::map<int, double> gRescan; // seconds per rescan, by node count

struct TQueueBench {
    explicit TQueueBench(int nodes) {
        std::string out = fx.root + "/outb/";
        std::string send = "[Send]\r\n";
        std::string lists;
        char name[64];
        for (int i = 0; i < nodes; ++i) {
            int net = 100 + i / 500, node = i % 500;
            for (const char* ext : {"out", "flo", "hlo"}) {
                snprintf(name, sizeof name, "%04x%04x.%s", net, node, ext);
                kaztest::WriteText(out + name, ext[1] == 'l' ? "/tmp/kzq-none\n" : "");
            }
            if (i % 10 == 0) {
                snprintf(name, sizeof name, "2:%d/%d", net, node);
                send += std::string(name) + "=x\r\n";
                lists += "[Send" + std::string(name) + "]\r\n/tmp/kzq-file" + std::to_string(i) + "=\r\n";
            }
        }
        kaztest::WriteText(fx.root + "/ini/send.x", send + lists);
        queue = &fx.Start();
    }
    kaztest::TQueueFixture fx;
    TOutbound* queue;
};

void BM_FirstScan(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto b = std::make_unique<TQueueBench>(int(state.range(0)));
        state.ResumeTiming();
        b->queue->ScanOutbound();
        state.PauseTiming();
        if (b->queue->GetEntryCount() != unsigned(state.range(0))) state.SkipWithError("entries missing");
        b.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

void BM_Rescan(benchmark::State& state) {
    TQueueBench b(int(state.range(0)));
    b.queue->ScanOutbound();
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        b.queue->ScanOutbound();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (b.queue->GetEntryCount() != unsigned(state.range(0))) state.SkipWithError("entries missing");
    gRescan[int(state.range(0))] = seconds / double(state.iterations());
    state.counters["nodes/s"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
    state.SetComplexityN(state.range(0));
}

void BM_NextReadyPass(benchmark::State& state) {
    TQueueBench b(int(state.range(0)));
    b.queue->ScanOutbound();
    for (auto _ : state) {
        // Nothing is ready (normal and hold mail only), so the search goes round every row.
        benchmark::DoNotOptimize(b.queue->NextReadyEntry(nullptr));
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_FirstScan)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Rescan)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NextReadyPass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    kaztest::TPrivateRunDirectory run;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gRescan.count(1000) && gRescan.count(10000)) {
        double ratio = (gRescan[10000] / 10000) / (gRescan[1000] / 1000);
        double goal = std::log(10000.0) / std::log(1000.0);
        printf(
            "queue rescan: %.1f ms at 1,000 nodes, %.1f ms at 10,000; time per node at 10,000 against 1,000, "
            "ratio %.2f (goal %.2f)\n",
            gRescan[1000] * 1000, gRescan[10000] * 1000, ratio, goal);
    }
    return 0;
}
