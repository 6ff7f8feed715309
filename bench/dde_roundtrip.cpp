// Execute round trips per second between two processes through the DDE layer, against a bare
// Unix-socket ping-pong of the same size in the same run; prints the ratio of the two rates.
#include "platform/dde.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An array rather than a pointer, so sizeof counts the closing NUL: 14 characters plus 1 make the
// 15 bytes that both benchmarks send.
const char kCommand[] = "[TolvernReady]";

// Serves as the callback on both sides. A nonzero result accepts the connection, and DDE_FACK,
// passed as a handle value, acknowledges the execute; other transaction types get null.
HDDEDATA Ack(unsigned type, unsigned, HCONV, HSZ, HSZ, HDDEDATA, unsigned long, unsigned long) {
    if (type == XTYP_CONNECT) return reinterpret_cast<HDDEDATA>(1);
    if (type == XTYP_EXECUTE) return reinterpret_cast<HDDEDATA>(uintptr_t(DDE_FACK));
    return nullptr;
}

void BareSocketPingPong(benchmark::State& state) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t pid = fork();
    if (pid == 0) {
        // The child must drop its copy of the parent's end. While it held one, its read would not
        // return 0 after the parent closed, and the waitpid below would wait forever.
        close(sv[0]);
        char buf[64];
        ssize_t n;
        while ((n = read(sv[1], buf, sizeof buf)) > 0)
            if (write(sv[1], buf, size_t(n)) != n) break;
        _exit(0);
    }
    close(sv[1]);
    char buf[64];
    for (auto _ : state) {
        if (write(sv[0], kCommand, sizeof kCommand) != ssize_t(sizeof kCommand)) state.SkipWithError("write");
        size_t got = 0;
        // A stream socket may deliver the echo in pieces, so reads are added up until all 15 bytes
        // are back.
        while (got < sizeof kCommand) {
            ssize_t n = read(sv[0], buf, sizeof buf);
            if (n <= 0) break;
            got += size_t(n);
        }
    }
    // Closing comes before waiting: it ends the child's read loop, which lets the child exit.
    close(sv[0]);
    waitpid(pid, nullptr, 0);
    state.SetItemsProcessed(state.iterations());
}

void DdeExecuteRoundTrip(benchmark::State& state) {
    char tmpl[] = "/tmp/kazdde-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // Set before the fork, so that server and client inherit the same runtime directory.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    int ready[2];
    if (pipe(ready) != 0) return state.SkipWithError("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        uint32_t inst = 0;
        DdeInitialize(&inst, Ack, 0, 0);
        HSZ name = DdeCreateStringHandle(inst, "Bench", CP_WINANSI);
        DdeNameService(inst, name, name, DNS_REGISTER);
        // Sent only after the name is registered. The parent blocks on this byte, so it does not
        // try to connect too early.
        if (write(ready[1], "r", 1) != 1) _exit(1);
        for (;;)
            kazplat::DdeDispatch(1000); // ended by SIGTERM
    }
    char c;
    if (read(ready[0], &c, 1) != 1) return state.SkipWithError("server did not start");
    uint32_t inst = 0;
    DdeInitialize(&inst, Ack, 0, 0);
    HSZ name = DdeCreateStringHandle(inst, "Bench", CP_WINANSI);
    HCONV conv = DdeConnect(inst, name, name, nullptr);
    if (!conv) state.SkipWithError("no conversation");
    for (auto _ : state) {
        if (!DdeClientTransaction(kCommand, sizeof kCommand, conv, nullptr, CF_TEXT, XTYP_EXECUTE, 5000,
                                  nullptr))
            state.SkipWithError("execute failed");
    }
    DdeUninitialize(inst);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations());
}

// Wall time is used because half of each round trip runs in the other process, whose CPU time
// would not be counted here.
BENCHMARK(BareSocketPingPong)->UseRealTime();
BENCHMARK(DdeExecuteRoundTrip)->UseRealTime();

// Prints as usual and keeps each benchmark's rate for the ratio.
class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rates[r.benchmark_name()] = it->second;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double bare = 0, dde = 0;
    for (auto& [name, rate] : reporter.rates) {
        // UseRealTime adds a suffix to the reported name, so the match is on the prefix.
        if (name.rfind("BareSocketPingPong", 0) == 0) bare = rate;
        if (name.rfind("DdeExecuteRoundTrip", 0) == 0) dde = rate;
    }
    benchmark::Shutdown();
    // If a filter left one benchmark out, its rate stays 0 and the exit code is 0. With both,
    // 40,000 against 100,000 per second gives 0.40 and exit code 1.
    if (bare > 0 && dde > 0) {
        double ratio = dde / bare;
        printf(
            "DDE execute round trips / bare ping-pong: %.0f / %.0f per second = %.2f (goal: at least 0.50)\n",
            dde, bare, ratio);
        return ratio >= 0.5 ? 0 : 1;
    }
    return 0;
}
