// Benchmark: duplicate checks against full tables of 8000 entries a generation (both generations full).
#include "fido/dupes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int Capacity = 8000;

// The same number gives the same text, so stored entries can be rebuilt later: 1 gives "2:5020/2
// 9e3779b1". The odd multiplier keeps the hex part distinct for distinct 32-bit numbers.
std::string Id(int i) {
    char buf[40];
    snprintf(buf, sizeof buf, "2:5020/%d %08x", 1 + i % 700, unsigned(i) * 2654435761u);
    return buf;
}

struct TTable {
    fs::path Dir;
    TDupeCheck Check{TLogWrite::GetNoLog()};
    TTable() {
        char tmpl[] = "/tmp/kzdupesXXXXXX";
        if (!mkdtemp(tmpl)) abort();
        Dir = tmpl;
        Check.ReadTable(Dir.c_str(), Capacity, 1);
        for (int i = 0; i < 2 * Capacity; ++i)
            Check.AddMessage(Id(i).c_str(), "TEST.ECHO");
    }
    ~TTable() {
        // Written while the directory still exists; the removal follows.
        Check.WriteTable();
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
};

// Built on the first call and shared by both benchmarks, so the 16,000 additions stay outside the
// timed loops.
TTable& Table() {
    static TTable table;
    return table;
}

// Every message seen before: each check reads and compares the stored text.
void BM_DupeCheckHit(benchmark::State& state) {
    TTable& t = Table();
    std::vector<std::string> ids;
    // A step of 7 spreads 2,286 samples over the whole range added, from 0 to 15,995.
    for (int i = 0; i < 2 * Capacity; i += 7)
        ids.push_back(Id(i));
    size_t k = 0;
    for (auto _ : state) {
        bool dupe = t.Check.IsDupe(ids[k].c_str(), "TEST.ECHO");
        if (!dupe) state.SkipWithError("a stored message was not found");
        if (++k == ids.size()) k = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["entries"] = double(t.Check.GetOldCount() + t.Check.GetNewCount());
}

// New messages: the keys alone decide.
void BM_DupeCheckMiss(benchmark::State& state) {
    TTable& t = Table();
    std::vector<std::string> ids;
    // Numbers 80,000 to 84,095 lie above the highest one stored, 15,999, so none of these texts
    // was added.
    for (int i = 0; i < 4096; ++i)
        ids.push_back(Id(10 * Capacity + i));
    size_t k = 0;
    for (auto _ : state) {
        bool dupe = t.Check.IsDupe(ids[k].c_str(), "TEST.ECHO");
        benchmark::DoNotOptimize(dupe);
        if (++k == ids.size()) k = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DupeCheckHit);
BENCHMARK(BM_DupeCheckMiss);

} // namespace

BENCHMARK_MAIN();
