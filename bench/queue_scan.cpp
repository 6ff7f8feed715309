// Benchmark: the server's whole rescan of a Binkley outbound (TOutboundEngineQueue::Rescan: the scan
// of every layout and the file count of every entry) against crashlistout listing the same outbound
// in the same run. Every node has one file list naming one file that exists (all of them in one
// folder, as a tosser's outbound files are) and one mail packet. At 1,000 and 10,000 nodes (and
// 100,000 with KAZ_BENCH_QUEUE_BIG=1): the start-up scan, then a warm-up pair and pairs in turn of
// our rescan and crashlistout VERBOSE; each figure is the median of the pairs. The headline, last, is
// crashlistout's time over ours at 10,000 nodes.
#include "engine/enginequeue.h"
#include "engine/tests/support/queuetest.h"
#include "tools/testkit/scratch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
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
    std::vector<double> ours, peer, ratios;
    for (int pair = 0; pair <= kPairs && r.ok; ++pair) {
        start = std::chrono::steady_clock::now();
        engineQueue.Rescan();
        double a = Seconds(start);
        double b = CrashListOut(fx.root + "/outb");
        if (b <= 0 || !counted()) {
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
    printf("rescan time per node at 10,000 against 1,000: %.2f (linear 1.00)\n",
           (got[10000].ours / 10000) / (got[1000].ours / 1000));
    printf("outbound rescan at 10,000 nodes, crashlistout's time over ours: ratio %.2f (goal 1)\n",
           got[10000].ratio);
    return 0;
}
