// Benchmark: the server's whole rescan of a Binkley outbound (TOutboundEngineQueue::Rescan: the scan
// of every layout and the file count of every entry) against crashlistout listing the same outbound
// in the same run. Every node has one file list naming one file that exists (all of them in one
// folder, as a tosser's outbound files are) and one mail packet. First the time a real vesk takes
// from its start to ready over 10,000 nodes (it loads the queue state, scans and counts before it
// says it is ready; median of three starts, goal 1 s). Then at 1,000 and 10,000 nodes (and 100,000
// with KAZ_BENCH_QUEUE_BIG=1): the start-up scan, a warm-up pair and pairs in turn of our rescan and
// crashlistout VERBOSE; each figure is the median of the pairs. The headline, last, is
// crashlistout's time over ours at 10,000 nodes; ours runs in this process, as a running server's
// rescan does, while crashlistout also pays its start and exit, and the headline says so.
#include "app/application.h"
#include "engine/enginequeue.h"
#include "engine/tests/support/queuetest.h"
#include "platform/rundir.h"
#include "tools/testkit/scratch.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPairs = 5;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// crashlistout over the outbound, its output thrown away; seconds to its exit, -1 on failure.
double CrashListOut(const std::string& outbound) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("crashlistout", "crashlistout", outbound.c_str(), "2", "VERBOSE", nullptr);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    double s = Seconds(start);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? s : -1;
}

// Every node: a file list naming one file that exists (all in one folder) and a mail packet.
void MakeOutbound(const std::string& root, int nodes) {
    std::filesystem::create_directories(root + "/outb");
    std::filesystem::create_directories(root + "/files");
    char name[64];
    for (int i = 0; i < nodes; ++i) {
        int net = 100 + i / 500, node = i % 500;
        std::string file = root + "/files/f" + std::to_string(i) + ".dat";
        std::ofstream(file, std::ios::binary) << "file of node " << i << "\n";
        snprintf(name, sizeof name, "/outb/%04x%04x.flo", net, node);
        std::ofstream(root + name, std::ios::binary) << file << "\n";
        snprintf(name, sizeof name, "/outb/%04x%04x.out", net, node);
        std::ofstream(root + name, std::ios::binary) << std::string(60, '\0');
    }
}

// A real vesk over an outbound of that many nodes, in a scratch installation: its start to ready
// (it loads the queue state, scans and counts before it says it is ready), the median of three.
pid_t StartVesk(const std::string& vesk, const std::string& home, const std::string& win,
                const std::string& runDir) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",        "QT_QPA_PLATFORM=offscreen", "HOME=" + home,
            "XDG_RUNTIME_DIR=" + runDir, "XDG_CONFIG_HOME=" + home,   "XDG_DATA_HOME=" + home,
            "KAZORIN_HOME=" + win};
        std::vector<char*> e;
        for (auto& x : env)
            e.push_back(x.data());
        e.push_back(nullptr);
        std::string self = vesk;
        char* argv[] = {self.data(), const_cast<char*>("-S"), const_cast<char*>("Q"), nullptr};
        execve(argv[0], argv, e.data());
        _exit(127);
    }
    return pid;
}

void StopVesk(pid_t pid) {
    kill(pid, SIGTERM);
    int st = 0;
    for (int i = 0; i < 3000 && waitpid(pid, &st, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &st, WNOHANG) == 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
}

double VeskToReady(int nodes, const std::string& runDir) {
    kaztest::TScratchDir scratch("kbench-vesk");
    const std::string root = scratch / "Q", win = scratch / "win", home = scratch / "home";
    for (const std::string& d :
         {root + "/ini", root + "/log", root + "/inb", root + "/pktout", root + "/temp", win, home})
        std::filesystem::create_directories(d);
    std::ofstream(win + "/kazorin.ini", std::ios::binary) << "[Q]\r\nVersion=1\r\nRoot=" << root << "\r\n";
    std::ofstream(root + "/ini/zaz.ini", std::ios::binary)
        << "[KazorinDirectories]\r\nLogFiles=" << root << "/log\r\nTempFiles=" << root << "/temp\r\n"
        << "[MailPath]\r\nInbound=" << root << "/inb\r\nPacketsOut=" << root << "/pktout\r\n"
        << "[System]\r\nMainAddress=2:999/1\r\n"
        << "[OutboundSet]\r\nScanBinkley=1\r\nBinkleyQueue=" << root << "/outb\r\nDefBinkleyZone=2\r\n";
    MakeOutbound(root, nodes);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = 0;
    const std::string vesk = std::filesystem::path(self).parent_path() / "vesk";
    kazplat::SetServerName("Q");
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        pid_t pid = StartVesk(vesk, home, win, runDir);
        bool ready = false;
        while (!ready && Seconds(start) < 120) {
            ready = TZazApplication::IsVeskRunning() != 0;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double s = Seconds(start);
        StopVesk(pid);
        if (!ready) return -1;
        times.push_back(s);
    }
    return Median(times);
}

struct TFigures {
    double startup = 0, ours = 0, peer = 0, ratio = 0;
    bool ok = false;
};

TFigures Measure(int nodes) {
    TFigures r;
    kaztest::TQueueFixture fx;
    std::string files = fx.root + "/files/";
    char name[64];
    for (int i = 0; i < nodes; ++i) {
        int net = 100 + i / 500, node = i % 500;
        std::string file = files + "f" + std::to_string(i) + ".dat";
        kaztest::WriteText(file, "file of node " + std::to_string(i) + "\n");
        fx.Control(uint16_t(net), uint16_t(node), "flo", file + "\n");
        snprintf(name, sizeof name, "%04x%04x.out", net, node);
        kaztest::WriteText(fx.root + "/outb/" + name, std::string(58, '\0') + std::string(2, '\0'));
    }
    TOutbound& queue = fx.Start();
    TOutboundEngineQueue engineQueue(queue);
    auto start = std::chrono::steady_clock::now();
    engineQueue.Rescan();
    r.startup = Seconds(start);
    // Every entry counted with its file and its packet: a scan that skipped work would flatter us.
    auto counted = [&] {
        if (queue.GetEntryCount() != unsigned(nodes)) return false;
        for (unsigned i = 0; i < queue.GetEntryCount(); ++i)
            if (queue.GetEntry(i)->FileCount != 2) return false;
        return true;
    };
    r.ok = counted();
    if (!r.ok)
        printf("%d nodes: the queue holds %u entries after the first scan\n", nodes, queue.GetEntryCount());
    std::vector<double> ours, peer, ratios;
    for (int pair = 0; pair <= kPairs && r.ok; ++pair) {
        start = std::chrono::steady_clock::now();
        engineQueue.Rescan();
        double a = Seconds(start);
        double b = CrashListOut(fx.root + "/outb");
        if (b <= 0 || !counted()) {
            printf("%d nodes: %s\n", nodes,
                   b <= 0 ? "crashlistout failed" : "the rescan lost entries or files");
            r.ok = false;
            break;
        }
        if (pair == 0) continue; // the warm-up pair
        ours.push_back(a);
        peer.push_back(b);
        ratios.push_back(b / a);
    }
    r.ours = Median(ours);
    r.peer = Median(peer);
    r.ratio = Median(ratios);
    return r;
}

} // namespace

int main() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    kaztest::TPrivateRunDirectory run;
    std::vector<int> sizes = {1000, 10000};
    if (const char* big = getenv("KAZ_BENCH_QUEUE_BIG"); big && *big == '1') sizes.push_back(100000);
    if (const char* only = getenv("KAZ_BENCH_QUEUE_ONLY")) sizes = {atoi(only)};
    const double vesk = getenv("KAZ_BENCH_QUEUE_ONLY") ? 0 : VeskToReady(10000, run.Path());
    if (vesk > 0)
        printf("vesk from its start to ready over 10,000 nodes: %.3f s (goal 1 s; median of 3 starts)\n",
               vesk);
    else if (!getenv("KAZ_BENCH_QUEUE_ONLY"))
        printf("vesk did not become ready over 10,000 nodes\n");
    std::map<int, TFigures> got;
    for (int n : sizes) {
        TFigures f = Measure(n);
        if (!f.ok) {
            printf("%d nodes: the rescan or crashlistout failed\n", n);
            printf("outbound rescan at 10,000 nodes against crashlistout: ratio 0.00 (goal 1)\n");
            return 1;
        }
        got[n] = f;
        printf("%6d nodes: start-up scan %8.1f ms; rescan %8.1f ms, crashlistout %8.1f ms (medians of %d "
               "pairs), ratio %.2f\n",
               n, f.startup * 1000, f.ours * 1000, f.peer * 1000, kPairs, f.ratio);
    }
    if (getenv("KAZ_BENCH_QUEUE_ONLY")) return 0; // one size, no headline
    printf("rescan time per node at 10,000 against 1,000: %.2f (linear 1.00)\n",
           (got[10000].ours / 10000) / (got[1000].ours / 1000));
    // A running vesk answers DDE while its rescan pumps events, so no answer marks the rescan's
    // end from outside: the headline times the server's own rescan in this process.
    printf("outbound rescan at 10,000 nodes (ours in-process, crashlistout as a process), crashlistout's "
           "time over ours: ratio %.2f (goal 1)\n",
           got[10000].ratio);
    return 0;
}
