// Zmodem throughput: 50 MB of random files from our sender to our receiver over two raw ptys joined
// by socat, sz -8 to rz -y over the same kind of link, and raw bytes from a writer to a reader over
// it, all in the same run. Prints the three rates and the ratios of ours to raw bytes and to lrzsz.
//
// The program plays the ends itself: run with --role send|recv DIR or --role write|read BYTES it is
// one end of the link, on its standard input and output (the pty socat gave it).
#include "comm/zmodem.h"
#include "comm/comm.h"
#include "platform/eventloop.h"
#include "util/door.h"
#include "util/timer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFiles = 5;
constexpr size_t kFileSize = 10 * 1000 * 1000;
constexpr double kTotal = double(kFiles * kFileSize);

std::string gSelf, gDir;

class TQuietLog : public TLogSendFilesBase, public TLogReceiveFilesBase {
public:
    void Idle() override {}
    void StartSession() override {}
    void StartSend(const TSendFile&) override {}
    void Resuming(long) override {}
    void Sending(long, unsigned long) override {}
    void Resending(long) override {}
    void Sent(long) override {}
    void FileError() override {}
    void FileSkipped() override {}
    void SessionOk(const char* t) override { ok = strstr(t, "success") != nullptr; }
    void StartReceive(const TReceiveFile&) override {}
    void Receiving(long, unsigned long) override {}
    void Received(long) override {}
    void Error(const char*) override {}
    bool ok = false;
};

class TBenchDoor : public TMailSessionDoor, public TZmodemCallback {
public:
    TLogSendFilesBase& GetLogSendFiles() override { return logs; }
    TLogReceiveFilesBase& GetLogReceiveFiles() override { return logs; }
    uint32_t GetConnectSpeed() override { return 115200; }
    int SessionPickupMail() override { return 1; }
    int SessionAllowPickup() override { return 1; }
    int GetSendFile(TSendFile& f) override {
        if (next >= files.size()) return 0;
        snprintf(f.LocalPath, sizeof f.LocalPath, "%s", files[next].c_str());
        snprintf(f.RemoteName, sizeof f.RemoteName, "f%zu.bin", next);
        ++next;
        return 1;
    }
    int QueryFile(TReceiveFile& f) override {
        return f.SetLocalName((inbound + "/" + f.RemoteName).c_str(), 0);
    }
    void ReceivingDone() override { received = true; }
    void MailSessionCompleted(TSessionCode) override {}
    void NotifyZmodemSuccess() override { done = 1; }
    void NotifyZmodemFailure() override { done = -1; }
    TQuietLog logs;
    std::vector<std::string> files;
    size_t next = 0;
    std::string inbound;
    bool received = false;
    int done = 0;
};

// One end of our own transfer, on the pty of standard input.
int RunZmodemEnd(bool send, const std::string& dir) {
    TLogWrite& quiet = TLogWrite::GetNoLog();
    TTimerServer server(nullptr);
    TCommOwner owner(quiet);
    TComm comm(owner, quiet, quiet);
    const char* tty = ttyname(0);
    if (!tty || !comm.Open(tty)) return 3;
    TBenchDoor door;
    door.inbound = dir + "/ours";
    for (size_t i = 0; i < kFiles; ++i)
        door.files.push_back(dir + "/send/f" + std::to_string(i) + ".bin");
    TZmodem zm(door, comm, door);
    zm.SetType(TZmodem::ZedZap);
    if (send) {
        zm.StartZmodemSend();
    } else {
        zm.StartInboundBatch();
    }
    kazplat::RunUntil([&] { return send ? door.done != 0 : door.received; }, GetTickCount() + 300000);
    return send ? (door.done == 1 ? 0 : 1) : (door.logs.ok ? 0 : 1);
}

int RunRawEnd(bool write, size_t bytes) {
    std::vector<char> buf(65536);
    std::mt19937 g(5);
    for (char& c : buf)
        c = char(g());
    size_t done = 0;
    while (done < bytes) {
        size_t n = std::min(buf.size(), bytes - done);
        ssize_t r = write ? ::write(1, buf.data(), n) : ::read(0, buf.data(), n);
        if (r <= 0) return 1;
        done += size_t(r);
    }
    if (write) {
        // Wait for the reader's word that everything arrived, so that closing drops nothing.
        char c;
        (void)!::read(0, &c, 1);
    } else {
        (void)!::write(1, "k", 1);
    }
    return 0;
}

// Runs socat between the two commands and returns the seconds it took (-1 on failure).
double Link(const std::string& a, const std::string& b, const std::string& cwd) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::string ea = "EXEC:" + a + ",pty,raw,echo=0", eb = "EXEC:" + b + ",pty,raw,echo=0";
        execlp("timeout", "timeout", "-k", "5", "300", "socat", "-b", "65536", ea.c_str(), eb.c_str(),
               nullptr);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? secs : -1;
}

bool SameFiles(const std::string& dir) {
    for (size_t i = 0; i < kFiles; ++i) {
        std::string name = "/f" + std::to_string(i) + ".bin";
        std::ifstream a(gDir + "/send" + name, std::ios::binary), b(dir + name, std::ios::binary);
        std::string x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
        if (x.size() != kFileSize || x != y) return false;
    }
    return true;
}

void Clean(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    (void)!system(cmd.c_str());
}

void Report(benchmark::State& state, double secs) {
    if (secs <= 0) {
        state.SkipWithError("the transfer failed");
        return;
    }
    state.SetIterationTime(secs);
    state.SetBytesProcessed(int64_t(kTotal));
}

void OurZmodem(benchmark::State& state) {
    for (auto _ : state) {
        Clean(gDir + "/ours");
        double secs = Link(gSelf + " --role send " + gDir, gSelf + " --role recv " + gDir, "");
        if (secs > 0 && !SameFiles(gDir + "/ours")) secs = -1;
        Report(state, secs);
    }
}

void LrzszZmodem(benchmark::State& state) {
    for (auto _ : state) {
        Clean(gDir + "/lrzsz");
        std::string files;
        for (size_t i = 0; i < kFiles; ++i)
            files += " " + gDir + "/send/f" + std::to_string(i) + ".bin";
        double secs = Link("sz -q -8" + files, "rz -q -y", gDir + "/lrzsz");
        if (secs > 0 && !SameFiles(gDir + "/lrzsz")) secs = -1;
        Report(state, secs);
    }
}

void RawBytes(benchmark::State& state) {
    for (auto _ : state) {
        std::string n = std::to_string(size_t(kTotal));
        Report(state, Link(gSelf + " --role write " + n, gSelf + " --role read " + n, ""));
    }
}

BENCHMARK(RawBytes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LrzszZmodem)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OurZmodem)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end() && r.error_message.empty()) rates[r.benchmark_name()] = it->second;
        }
    }
};

double RateOf(const std::map<std::string, double>& rates, const char* name) {
    for (auto& [n, r] : rates)
        if (n.rfind(name, 0) == 0) return r;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--role") {
        std::string role = argv[2];
        if (role == "send" || role == "recv") return RunZmodemEnd(role == "send", argv[3]);
        if (role == "write" || role == "read")
            return RunRawEnd(role == "write", strtoull(argv[3], nullptr, 10));
        return 2;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = 0;
    gSelf = self;
    char tmpl[] = "/tmp/kbench-zm-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    gDir = tmpl;
    mkdir((gDir + "/send").c_str(), 0755);
    std::mt19937 g(1);
    std::vector<char> buf(kFileSize);
    for (size_t i = 0; i < kFiles; ++i) {
        for (char& c : buf)
            c = char(g());
        std::ofstream(gDir + "/send/f" + std::to_string(i) + ".bin", std::ios::binary)
            .write(buf.data(), buf.size());
    }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double raw = RateOf(reporter.rates, "RawBytes"), lrzsz = RateOf(reporter.rates, "LrzszZmodem"),
           ours = RateOf(reporter.rates, "OurZmodem");
    std::string cmd = "rm -rf '" + gDir + "'";
    (void)!system(cmd.c_str());
    const double mb = 1e6;
    printf("raw bytes %.1f MB/s, sz -8 to rz %.1f MB/s, ours %.1f MB/s\n", raw / mb, lrzsz / mb, ours / mb);
    if (raw > 0 && ours > 0) printf("ours against raw bytes: ratio %.2f (goal 0.75)\n", ours / raw);
    if (lrzsz > 0 && ours > 0) {
        printf("Zmodem ours against lrzsz over raw ptys: ratio %.2f (goal 1.50)\n", ours / lrzsz);
        return 0;
    }
    printf("Zmodem ours against lrzsz over raw ptys: ratio 0.00 (goal 1.50)\n");
    return 1;
}
