// Bytes per second through the comm port over a pty pair, both directions at once, against dd
// moving the same bytes through the same kind of pty in the same run; prints the ratio of the rates.
//
// Both runs have the same far side: a thread on the pty master that writes its share and reads the
// other share at the same time. On the near side (the slave) either our port runs on the event loop
// (with the chunks of the Zmodem frame layer: 200 received per call, 1000 in the driver's queue) or
// two dd processes do, one reading, one writing.
#include "comm/comm.h"
#include "platform/eventloop.h"
#include "util/log.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kShare = 8 << 20; // bytes each way per iteration

struct TPty {
    int master = -1;
    int slave = -1;
    std::string path;
    TPty() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        struct termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~TPty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

// The far side: writes n bytes into the master and reads n bytes from it, both at once.
void FarSide(int master, size_t n, std::atomic<bool>& failed) {
    std::vector<char> out(65536, 'x'), in(65536);
    size_t sent = 0, got = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sent < n || got < n) {
        struct pollfd p = {master, short((sent < n ? POLLOUT : 0) | (got < n ? POLLIN : 0)), 0};
        if (poll(&p, 1, 1000) < 0 || std::chrono::steady_clock::now() > deadline) {
            failed = true;
            return;
        }
        if ((p.revents & POLLOUT) && sent < n) {
            ssize_t w = write(master, out.data(), std::min(out.size(), n - sent));
            if (w > 0) sent += size_t(w);
        }
        if (p.revents & POLLIN) {
            ssize_t r = read(master, in.data(), in.size());
            if (r > 0) got += size_t(r);
        }
        if ((p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLIN)) {
            failed = true;
            return;
        }
    }
}

class TSink : public TCommCallback {
public:
    explicit TSink(TComm& c) : comm(c) {}
    void CommReceiveNotify() override {
        TComm::TLockRx rx(comm);
        got += rx->SkipTail(rx->GetUnread());
    }
    void CommNotifyTxEmptying() override { Feed(); }
    void Feed() {
        if (sent >= kShare) return;
        size_t n = std::min(block.size(), kShare - sent);
        {
            TComm::TLockTx tx(comm);
            tx->PutBlock(block.data(), n);
        }
        sent += n;
        if (sent < kShare) comm.NotifyTxEmptying();
    }
    TComm& comm;
    std::vector<char> block = std::vector<char>(30000, 'y');
    size_t got = 0;
    size_t sent = 0;
};

void PortOverPty(benchmark::State& state) {
    kazplat::ResetEventLoop();
    TTimerServer server(nullptr);
    TLogWrite& quiet = TLogWrite::GetNoLog();
    TCommOwner owner(quiet);
    for (auto _ : state) {
        TPty pty;
        TComm comm(owner, quiet, quiet);
        if (!comm.Open(pty.path.c_str())) {
            state.SkipWithError("cannot open the pty");
            return;
        }
        TSink sink(comm);
        comm.AttachCallback(&sink, 200, 1000);
        std::atomic<bool> failed{false};
        std::thread far(FarSide, pty.master, kShare, std::ref(failed));
        sink.Feed();
        kazplat::RunUntil(
            [&] {
                return failed || (sink.got >= kShare && comm.GetBytesToSend() == 0 && sink.sent >= kShare);
            },
            GetTickCount() + 60000);
        far.join();
        comm.DetachCallback(&sink);
        comm.Close();
        if (failed || sink.got < kShare) {
            state.SkipWithError("transfer did not complete");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kShare));
}

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

void DdOverPty(benchmark::State& state) {
    const std::string count = std::to_string(kShare / 65536);
    for (auto _ : state) {
        TPty pty;
        std::atomic<bool> failed{false};
        std::thread far(FarSide, pty.master, kShare, std::ref(failed));
        pid_t reader = Spawn({"timeout", "60", "dd", "if=" + pty.path, "of=/dev/null", "bs=65536",
                              "count=" + count, "iflag=fullblock", "status=none"});
        pid_t writer = Spawn({"timeout", "60", "dd", "if=/dev/zero", "of=" + pty.path, "bs=65536",
                              "count=" + count, "status=none"});
        int st1 = 0, st2 = 0;
        if (reader > 0) waitpid(reader, &st1, 0);
        if (writer > 0) waitpid(writer, &st2, 0);
        far.join();
        if (reader <= 0 || writer <= 0 || failed || !WIFEXITED(st1) || WEXITSTATUS(st1) != 0 ||
            !WIFEXITED(st2) || WEXITSTATUS(st2) != 0) {
            state.SkipWithError("dd did not complete");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kShare));
}

BENCHMARK(DdOverPty)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PortOverPty)->UseRealTime()->Unit(benchmark::kMillisecond);

class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rates[r.benchmark_name()] = it->second;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double dd = 0, port = 0;
    for (auto& [name, rate] : reporter.rates) {
        if (name.rfind("DdOverPty", 0) == 0) dd = rate;
        if (name.rfind("PortOverPty", 0) == 0) port = rate;
    }
    benchmark::Shutdown();
    if (dd > 0 && port > 0) {
        double ratio = port / dd;
        printf("Comm port over a pty, both directions at once: port %.1f MB/s, dd %.1f MB/s, ratio %.2f "
               "(goal 0.50)\n",
               port / 1e6, dd / 1e6, ratio);
        return ratio >= 0.5 ? 0 : 1;
    }
    return 0;
}
