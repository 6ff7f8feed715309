// Benchmark: the outbound rescan as a sysop sees it, against crashlistout listing the same outbound.
// Every node has one file list naming one file that exists (all of them in one folder, as a tosser's
// outbound files are) and one mail packet. The headlines run a real vesk over 10,000 nodes: its start
// to ready (it loads the queue state, scans and counts before it starts its mail events; median of
// three starts), and "[Rescan]" sent with kazdde to the running vesk, timed from the command to the
// line vesk writes when the rescan's file count is done, in pairs in turn with crashlistout VERBOSE as
// a process after a warm-up pair. Before them, as detail, the server's rescan
// (TOutboundEngineQueue::Rescan) in this process at 1,000 and 10,000 nodes (and 100,000 with
// KAZ_BENCH_QUEUE_BIG=1; KAZ_BENCH_QUEUE_ONLY=N runs that one size alone, without vesk).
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

// vesk as a sysop runs it, in a scratch installation over an outbound of that many nodes; its output
// (the log lines it shows) goes to root/vesk.out.
pid_t StartVesk(const std::string& vesk, const std::string& home, const std::string& win,
                const std::string& runDir, const std::string& output) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(out >= 0 ? out : null, 1);
        dup2(out >= 0 ? out : null, 2);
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

std::string BinDir() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = 0;
    return std::filesystem::path(self).parent_path();
}

// Where text first appears in the file at or after offset; npos while it has not.
size_t FindInFile(const std::string& path, const std::string& text, size_t offset) {
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return offset > all.size() ? std::string::npos : all.find(text, offset);
}

uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

// One installation of ours over an outbound of that many nodes, with vesk started and stopped in it.
struct TVeskInstall {
    TVeskInstall(int nodes, std::string runDir) : nodes(nodes), runDir(std::move(runDir)) {
        root = scratch / "Q";
        win = scratch / "win";
        home = scratch / "home";
        output = root + "/vesk.out";
        for (const std::string& d :
             {root + "/ini", root + "/log", root + "/inb", root + "/pktout", root + "/temp", win, home})
            std::filesystem::create_directories(d);
        std::ofstream(win + "/kazorin.ini", std::ios::binary)
            << "[Q]\r\nVersion=1\r\nRoot=" << root << "\r\n";
        std::ofstream(root + "/ini/zaz.ini", std::ios::binary)
            << "[KazorinDirectories]\r\nLogFiles=" << root << "/log\r\nTempFiles=" << root << "/temp\r\n"
            << "[MailPath]\r\nInbound=" << root << "/inb\r\nPacketsOut=" << root << "/pktout\r\n"
            << "[System]\r\nMainAddress=2:999/1\r\n"
            << "[OutboundSet]\r\nScanBinkley=1\r\nBinkleyQueue=" << root << "/outb\r\nDefBinkleyZone=2\r\n";
        MakeOutbound(root, nodes);
        kazplat::SetServerName("Q");
    }
    ~TVeskInstall() { Stop(); }

    // Starts vesk; true when it says it is ready (its mail events started) within two minutes.
    bool Start() {
        Stop();
        start = std::chrono::steady_clock::now();
        pid = StartVesk(BinDir() + "/vesk", home, win, runDir, output);
        while (Seconds(start) < 120) {
            if (TZazApplication::IsVeskRunning()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void Stop() {
        if (pid > 0) StopVesk(pid);
        pid = -1;
    }

    // "[Rescan]" sent the way a sysop sends it (kazdde, a process) to the running vesk: seconds from
    // the command to the line that ends the rescan, once its file count is done; -1 when that line
    // did not come within a minute or did not name every node.
    double Rescan() {
        const size_t from = size_t(FileSize(output));
        const std::string done = "Outbound queue rescanned: ";
        auto begin = std::chrono::steady_clock::now();
        pid_t client = fork();
        if (client == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            const std::string kazdde = BinDir() + "/kazdde";
            execl(kazdde.c_str(), kazdde.c_str(), "-S", "Q", "-t", "60000", "execute", "Q", "Vesk",
                  "[Rescan]", (char*)nullptr);
            _exit(127);
        }
        size_t at = std::string::npos;
        double s = -1;
        while (Seconds(begin) < 60) {
            if (FileSize(output) > from && (at = FindInFile(output, done, from)) != std::string::npos) {
                s = Seconds(begin);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        int st = 0;
        waitpid(client, &st, 0);
        if (s < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
        // The whole line, so that a count cut off by a half-written line is read again.
        std::string line;
        while (Seconds(begin) < 60) {
            std::ifstream in(output, std::ios::binary);
            in.seekg(std::streamoff(at + done.size()));
            if (std::getline(in, line) && !in.eof()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return atoi(line.c_str()) == nodes ? s : -1;
    }

    kaztest::TScratchDir scratch{"kbench-vesk"};
    int nodes;
    std::string runDir, root, win, home, output;
    pid_t pid = -1;
    std::chrono::steady_clock::time_point start;
};

// vesk's start to ready over that many nodes (it loads the queue state, scans and counts before it
// says it is ready), the median of three starts; -1 when it did not become ready.
double VeskToReady(TVeskInstall& install) {
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        if (!install.Start()) return -1;
        times.push_back(Seconds(install.start));
        install.Stop();
    }
    return Median(times);
}

// The rescan through a running vesk against crashlistout as a process, pairs in turn after a
// warm-up pair: each side's median and the median of crashlistout's time over ours.
struct TThroughVesk {
    double ours = 0, peer = 0, ratio = 0;
    bool ok = false;
};

TThroughVesk RescanThroughVesk(TVeskInstall& install) {
    TThroughVesk r;
    if (!install.Start()) {
        printf("vesk did not become ready (%s)\n", install.output.c_str());
        return r;
    }
    std::vector<double> ours, peer, ratios;
    for (int pair = 0; pair <= kPairs; ++pair) {
        const double a = install.Rescan();
        const double b = CrashListOut(install.root + "/outb");
        if (a <= 0 || b <= 0) {
            printf("%s\n", a <= 0 ? "the rescan through vesk did not end with every node queued"
                                  : "crashlistout failed");
            install.Stop();
            return r;
        }
        fprintf(stderr, "  pair %d%s: [Rescan] %.3f s, crashlistout %.3f s\n", pair, pair ? "" : " (warm-up)",
                a, b);
        if (pair == 0) continue;
        ours.push_back(a);
        peer.push_back(b);
        ratios.push_back(b / a);
    }
    install.Stop();
    r.ours = Median(ours);
    r.peer = Median(peer);
    r.ratio = Median(ratios);
    r.ok = true;
    return r;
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
    const bool one = getenv("KAZ_BENCH_QUEUE_ONLY") != nullptr;
    if (one) sizes = {atoi(getenv("KAZ_BENCH_QUEUE_ONLY"))};
    std::map<int, TFigures> got;
    for (int n : sizes) {
        TFigures f = Measure(n);
        if (!f.ok) {
            printf("%d nodes: the rescan or crashlistout failed\n", n);
            return 1;
        }
        got[n] = f;
        printf(
            "Detail, in this process: %6d nodes: start-up scan %8.1f ms; rescan %8.1f ms, crashlistout %8.1f "
            "ms (medians of %d pairs), ratio %.2f\n",
            n, f.startup * 1000, f.ours * 1000, f.peer * 1000, kPairs, f.ratio);
    }
    if (one) return 0; // one size, no headline
    printf("Detail: rescan time per node at 10,000 against 1,000: %.2f (linear 1.00)\n",
           (got[10000].ours / 10000) / (got[1000].ours / 1000));
    TVeskInstall install(10000, run.Path());
    const double ready = VeskToReady(install);
    const TThroughVesk through = ready > 0 ? RescanThroughVesk(install) : TThroughVesk();
    if (ready > 0)
        printf("vesk from its start to ready over 10,000 nodes (median of 3 starts): %.3f s (goal 1 s)\n",
               ready);
    else
        printf("vesk did not become ready over 10,000 nodes (%s)\n", install.output.c_str());
    if (!through.ok) {
        printf("outbound rescan through vesk at 10,000 nodes against crashlistout: ratio 0.00 (goal 1)\n");
        return 1;
    }
    printf("outbound rescan at 10,000 nodes, [Rescan] sent with kazdde to a running vesk until its "
           "\"Outbound queue rescanned\" line, against crashlistout as a process: ours %.3f s, crashlistout "
           "%.3f s, %d pairs in turn; ratio %.2f (goal 1)\n",
           through.ours, through.peer, kPairs, through.ratio);
    return 0;
}
