// The in-memory INI engine against the private profile calls on a msgarea.ini of 5000 areas:
// loading, 1000 random lookups and one rewrite. Prints how many times faster the engine is.
#include "util/inifile.h"
#include "platform/profile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kAreas = 5000;
constexpr int kLookups = 1000;

std::string g_dir;
std::vector<std::string> g_tags;

// Writes the list of areas under [a] first, then a section for each area, named "a" plus its tag.
// Area 0 becomes [aFIDO.AREA100000] with aF=A0. The tags are kept for the lookups.
void MakeAreaFile() {
    char tmpl[] = "/tmp/kazbenchXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_dir = tmpl;
    setenv("KAZORIN_HOME", (g_dir + "/home").c_str(), 1);
    std::ofstream out(g_dir + "/msgarea.ini", std::ios::binary);
    out << "[Kazorin Info]\r\nVersion=Kazorin 0.400\r\nDate=2026.01.01 00:00:00\r\n\r\n[a]\r\n";
    for (int i = 0; i < kAreas; i++) {
        g_tags.push_back("FIDO.AREA" + std::to_string(100000 + i));
        out << g_tags.back() << "=Echo area number " << i << "\r\n";
    }
    for (int i = 0; i < kAreas; i++)
        out << "\r\n[a" << g_tags[i] << "]\r\nt=0\r\naB=Jam\r\naF=A" << i << "\r\ng=A\r\nrg=B\r\naIE=2:240/"
            << i << " 2:240/" << (i + 1) << ".1\r\n";
}

// Needs the tags filled in, since the remainder is taken by their count.
std::string RandomSection(std::mt19937& rng) {
    return "a" + g_tags[rng() % g_tags.size()];
}

void BM_SmartProfile(benchmark::State& state) {
    // Both benchmarks seed with 7, so they start on the same sequence of sections.
    std::mt19937 rng(7);
    char value[100];
    int round = 0;
    for (auto _ : state) {
        // Constructed inside the timed loop, so every iteration pays for a fresh profile object
        // and its destruction, not just for the lookups.
        TProfileFullPath dir(g_dir.c_str());
        TSmartProfile areas(dir, "msgarea.ini");
        for (int i = 0; i < kLookups; i++) {
            std::string section = RandomSection(rng);
            areas.GetString(section.c_str(), "aF", value, sizeof value);
            benchmark::DoNotOptimize(value);
        }
        // The counter gives each iteration of a run a value different from the one before.
        areas.WriteString("aFIDO.AREA100000", "aF", std::to_string(round++).c_str());
    }
}

void BM_PrivateProfile(benchmark::State& state) {
    std::mt19937 rng(7);
    char value[100];
    std::string file = g_dir + "/msgarea.ini";
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < kLookups; i++) {
            std::string section = RandomSection(rng);
            GetPrivateProfileString(section.c_str(), "aF", "", value, sizeof value, file.c_str());
            benchmark::DoNotOptimize(value);
        }
        WritePrivateProfileString("aFIDO.AREA100000", "aF", std::to_string(round++).c_str(), file.c_str());
    }
}

BENCHMARK(BM_SmartProfile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// A fixed 3 iterations bound the slow side, while the engine repeats for at least 2 seconds.
BENCHMARK(BM_PrivateProfile)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps the time per iteration of each run to print the ratio at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Aggregate rows are left out. The accumulated time is in seconds whatever unit is displayed,
    // so 1.5 s over 3 iterations is kept as 0.5.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    // Must come before the benchmarks run, as they read the directory and the tags it sets.
    MakeAreaFile();
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double smart = 0, plain = 0;
    for (const auto& [name, s] : reporter.seconds) {
        // The minimum time and iteration settings are appended to the reported names, hence the
        // test for a match at position 0.
        if (name.find("BM_SmartProfile") == 0) smart = s;
        if (name.find("BM_PrivateProfile") == 0) plain = s;
    }
    // Times are compared, not rates, so the slower side is on top: 0.5 s against 0.005 s prints
    // 100. Nothing is printed if either benchmark was filtered out.
    if (smart > 0 && plain > 0)
        printf("In-memory engine is %.0f times faster than the private profile calls (goal: 50)\n",
               plain / smart);
    std::string cmd = "rm -rf '" + g_dir + "'";
    // The exit code reports whether the scratch directory was removed; the speed goal does not
    // affect it.
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
