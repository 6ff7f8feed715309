// Zmodem throughput over two raw ptys joined by socat: 20 MB of random files from our sender to our
// receiver, from our sender to rz, from sz to our receiver, sz -8 to rz -y, and the link's limit
// (raw bytes in 64 KB writes, each tty piece read as it lands), all in the same run. Each transfer is timed
// to its sender's exit (a small wrapper notes the monotonic clock when the sender ends, so neither side pays
// socat's linger at the close). After a warm-up round, every round runs each of our three cases in a pair
// with sz to rz, back to back, the one that goes first changing from round to round and the order of the
// pairs drawn anew, and the raw bytes once. Each figure is the median of the per-pair ratios, with the
// range that holds the true median at 95% (the sign test's); the headline, last, is the slowest of
// our three cases against sz to rz.
//
// The ends are programs of their own beside this one. bench_zmodem_link plays the raw-bytes ends
// and the exit stamp on the C library alone, so the link's figure is the link's and no transfer
// pays for a heavy wrapper. Our Zmodem end is bench_zmodem_end: TZmodem, TComm, the event loop and
// the timer server from the same sources as libkazcomm and the libraries under it, linked into one
// program with the C++ library, without the window layer and Qt that libkazcomm loads. The line
// program pays its start once and runs every transfer in the same process; a process per transfer
// pays it every time (on libkazcomm about 20 ms more, up to 4% of a transfer here, which --ab
// measures; on our own shared libraries about 2.5 ms, where sz's whole start is under 3 ms). The
// start of each end is printed first. Our receiver syncs each file
// to the disk before its ZRINIT says the file is stored; rz syncs nothing (see bench/README.md).
//
// The machine is noisy: two runs of the same program back to back differ by a few percent, the
// first of the two usually the faster, so the first of each pair alternates (the summary shows the
// ratio both ways) and 32 rounds are run, an even count so each way is taken equally often; fewer
// leave the headline, the slowest of three ratios, leaning low.
//
// --case N runs only case N (0 raw bytes, 1 sz to rz, 2 ours to ours, 3 ours to rz, 4 sz to ours),
// a warm-up and the rounds, and prints each time; --ab N runs case N with bench_zmodem_end and with
// bench_zmodem_end_shared (the same end on libkazcomm) in turn. KAZ_ZM_WRAP (e.g. "strace -c -o
// /tmp/s") is put before our ends' command lines; KAZ_BENCH_PAIRS asks for more than 32 rounds;
// KAZ_ZM_FILES=N sends the 20 MB as N files instead of 4 (1-10: socat cuts longer command lines),
// to tell what each file costs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBytes = 20 * 1000 * 1000;
size_t kFiles = 4; // KAZ_ZM_FILES asks for another count
size_t kFileSize = kBytes / kFiles;
int kRounds = 32; // KAZ_BENCH_PAIRS asks for more
// socat waits this long after one side's end before it closes the other (0.5 s unless told). Every
// time is taken at the sender's exit, so the wait is in no figure; but half a second of idle before
// each transfer lets the processors fall asleep, and every transfer then starts cold.
constexpr const char* kLinger = "0.05";

std::string gBin, gDir, gWrap, gLink, gEnd;

// The monotonic clock in seconds; the same clock in every process.
double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Seconds of one start and exit of the program (its output to /dev/null): the median of 21 after
// a warm-up, so a reader sees what each end pays before its first byte.
double StartCost(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    std::vector<double> t;
    for (int i = 0; i <= 21; ++i) {
        double start = Now();
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execvp(argv[0], const_cast<char**>(argv.data()));
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        if (i > 0) t.push_back(Now() - start);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Runs socat between the sender and the receiver and returns the seconds from the start to the
// sender's exit (-1 on failure of either).
double Link(const std::string& sender, const std::string& receiver, const std::string& cwd) {
    std::string stamp = gDir + "/stamp";
    unlink(stamp.c_str());
    double start = Now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::string ea = "EXEC:" + gLink + " --stamp " + stamp + " " + sender + ",pty,raw,echo=0";
        std::string eb = "EXEC:" + receiver + ",pty,raw,echo=0";
        execlp("timeout", "timeout", "-k", "5", "300", "socat", "-t", kLinger, "-b", "65536", ea.c_str(),
               eb.c_str(), nullptr);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    double end = 0;
    int code = -1;
    if (FILE* f = fopen(stamp.c_str(), "r")) {
        if (fscanf(f, "%lf %d", &end, &code) != 2) code = -1;
        fclose(f);
    }
    bool ok = WIFEXITED(st) && WEXITSTATUS(st) == 0 && code == 0 && end > start;
    return ok ? end - start : -1;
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

std::string SzFiles() {
    std::string files;
    for (size_t i = 0; i < kFiles; ++i)
        files += " " + gDir + "/send/f" + std::to_string(i) + ".bin";
    return files;
}

// One transfer of a case; seconds, -1 when it failed or the files differ. Our ends run the Zmodem
// end program given (bench_zmodem_end unless --ab asks for the other).
double RunCase(int which, const std::string& end) {
    std::string ours = gDir + "/ours", rz = gDir + "/rzdir";
    std::string self = gWrap + end;
    double secs = -1;
    switch (which) {
    case 0: { // the link's limit
        std::string n = std::to_string(kFiles * kFileSize);
        return Link(gLink + " --role write " + n, gLink + " --role read " + n, "");
    }
    case 1: // sz to rz
        Clean(rz);
        secs = Link("sz -q -8" + SzFiles(), "rz -q -y", rz);
        return secs > 0 && SameFiles(rz) ? secs : -1;
    case 2: // ours to ours
        Clean(ours);
        secs = Link(self + " --role send " + gDir, self + " --role recv " + gDir, "");
        return secs > 0 && SameFiles(ours) ? secs : -1;
    case 3: // our sender to rz
        Clean(rz);
        secs = Link(self + " --role send " + gDir, "rz -q -y", rz);
        return secs > 0 && SameFiles(rz) ? secs : -1;
    default: // sz to our receiver (the files arrive under the names sz gives them)
        Clean(ours);
        secs = Link("sz -q -8" + SzFiles(), self + " --role recv " + gDir, "");
        return secs > 0 && SameFiles(ours) ? secs : -1;
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The order statistics that hold the true median with at least 95% (sign test, exact binomial): on
// this machine a ratio a few points off 1.0 is often noise, and the interval says when it is not.
std::pair<double, double> MedianInterval(std::vector<double> v) {
    if (v.empty()) return {0, 0};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // The ends are the k-th lowest and the k-th highest, k the largest with P(X < k) <= 2.5% for
    // X ~ B(n, 1/2); below six values no k qualifies and the whole range is given.
    size_t k = 0;
    double tail = 0, term = std::pow(0.5, double(n)); // P(X = 0)
    while (k < n / 2 && tail + term <= 0.025) {
        tail += term;
        term *= double(n - k) / double(k + 1);
        ++k;
    }
    k = std::max<size_t>(k, 1);
    return {v[k - 1], v[n - k]};
}

} // namespace

int main(int argc, char** argv) {
    int only = -1, ab = -1;
    if (argc == 3 && std::string(argv[1]) == "--case") only = atoi(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--ab") ab = atoi(argv[2]);
    if (argc != 1 && !(only >= 0 && only <= 4) && !(ab >= 2 && ab <= 4)) {
        fprintf(stderr, "usage: %s [--case 0-4 | --ab 2-4]\n", argv[0]);
        return 2;
    }
    if (const char* w = getenv("KAZ_ZM_WRAP")) gWrap = std::string(w) + " ";
    if (const char* p = getenv("KAZ_BENCH_PAIRS")) kRounds = std::max(kRounds, atoi(p));
    if (const char* f = getenv("KAZ_ZM_FILES")) {
        kFiles = size_t(std::clamp(atoi(f), 1, 10));
        kFileSize = kBytes / kFiles;
    }
    const double total = double(kFiles * kFileSize);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = 0;
    gBin = self;
    gBin.erase(gBin.rfind('/') + 1);
    gLink = gBin + "bench_zmodem_link";
    gEnd = gBin + "bench_zmodem_end";
    std::string shared = gBin + "bench_zmodem_end_shared";
    char tmpl[] = "/tmp/kbench-zm-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    gDir = tmpl;
    mkdir((gDir + "/send").c_str(), 0755);
    // The ends read their settings from here, never from the user's home.
    mkdir((gDir + "/home").c_str(), 0700);
    setenv("KAZORIN_HOME", (gDir + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gDir + "/home").c_str(), 1);
    setenv("HOME", (gDir + "/home").c_str(), 1);
    std::mt19937 g(1);
    std::vector<char> buf(kFileSize);
    for (size_t i = 0; i < kFiles; ++i) {
        for (char& c : buf)
            c = char(g());
        std::ofstream(gDir + "/send/f" + std::to_string(i) + ".bin", std::ios::binary)
            .write(buf.data(), buf.size());
    }
    auto removeDir = [] {
        std::string rm = "rm -rf '" + gDir + "'";
        (void)!system(rm.c_str());
    };
    const char* names[] = {"raw bytes", "sz to rz", "ours to ours", "ours to rz", "sz to ours"};
    constexpr int kCases = 5;
    if (only >= 0 && only < kCases) {
        std::vector<double> t;
        for (int round = 0; round <= kRounds; ++round) {
            double s = RunCase(only, gEnd);
            printf("  %s%s: %.3f s\n", names[only], round == 0 ? " (warm-up)" : "", s);
            if (s <= 0) break;
            if (round > 0) t.push_back(s);
        }
        removeDir();
        printf("%s: median %.3f s, %.1f MB/s\n", names[only], Median(t),
               t.empty() ? 0 : total / Median(t) / 1e6);
        return t.size() == size_t(kRounds) ? 0 : 1;
    }
    printf("Start and exit of each end (median of 21): link ends %.1f ms, our end %.1f ms, our end on "
           "libkazcomm %.1f ms, sz %.1f ms, rz %.1f ms\n",
           StartCost({gLink.c_str(), "--start"}) * 1e3, StartCost({gEnd.c_str(), "--start"}) * 1e3,
           StartCost({shared.c_str(), "--start"}) * 1e3, StartCost({"sz", "--version"}) * 1e3,
           StartCost({"rz", "--version"}) * 1e3);
    if (ab >= 0) {
        // Our end without Qt against the same end on the shipped library, in turn.
        std::vector<double> light, full, ratio;
        for (int round = 0; round <= kRounds; ++round) {
            double a = RunCase(ab, gEnd), b = RunCase(ab, shared);
            printf("  %s%s: our end %.3f s, on libkazcomm %.3f s\n", names[ab],
                   round == 0 ? " (warm-up)" : "", a, b);
            if (a <= 0 || b <= 0) break;
            if (round == 0) continue;
            light.push_back(a);
            full.push_back(b);
            ratio.push_back(b / a);
        }
        removeDir();
        printf("%s: our end %.3f s, on libkazcomm %.3f s; median of the per-round ratios %.3f\n", names[ab],
               Median(light), Median(full), Median(ratio));
        return ratio.size() == size_t(kRounds) ? 0 : 1;
    }
    // The order of the pairs is drawn anew each round, so no case always follows the same one.
    printf("Seconds of each round: %s, then each of our cases against the %s run of its pair (%s, %s, "
           "%s):\n",
           names[0], names[1], names[2], names[3], names[4]);
    std::vector<double> secs[kCases];
    std::vector<double> vsLrzsz[kCases], vsRaw[kCases], lrzszFirst[kCases], oursFirst[kCases];
    bool failed = false;
    std::mt19937 order(7);
    auto run = [&](int c) {
        double s = RunCase(c, gEnd);
        if (s <= 0) {
            printf("%s failed\n", names[c]);
            failed = true;
        }
        return s;
    };
    for (int round = 0; round <= kRounds && !failed; ++round) {
        int cases[] = {0, 2, 3, 4};
        std::shuffle(std::begin(cases), std::end(cases), order);
        double t[kCases] = {}, lz[kCases] = {};
        for (int c : cases) {
            if (failed) break;
            if (c == 0) {
                t[0] = run(0);
            } else if ((round + c) % 2 == 0) {
                lz[c] = run(1);
                if (!failed) t[c] = run(c);
            } else {
                t[c] = run(c);
                if (!failed) lz[c] = run(1);
            }
        }
        if (failed) break;
        printf("  round %d%s: %.3f |", round, round == 0 ? " (warm-up)" : "", t[0]);
        for (int c = 2; c < kCases; ++c)
            printf(" %.3f/%.3f", t[c], lz[c]);
        printf(" s\n");
        if (round == 0) continue;
        secs[0].push_back(t[0]);
        for (int c = 2; c < kCases; ++c) {
            secs[1].push_back(lz[c]);
            secs[c].push_back(t[c]);
            vsLrzsz[c].push_back(lz[c] / t[c]);
            (((round + c) % 2 == 0) ? lrzszFirst : oursFirst)[c].push_back(lz[c] / t[c]);
            vsRaw[c].push_back(t[0] / t[c]);
            vsRaw[1].push_back(t[0] / lz[c]);
        }
    }
    removeDir();
    if (failed) {
        printf("Zmodem, the slowest of ours against sz -8 to rz -y: ratio 0.00 (goal 1.0)\n");
        return 1;
    }
    printf("20 MB in %zu files over two raw ptys joined by socat, to the sender's exit; medians of %d "
           "rounds after a warm-up, each of our cases against sz to rz in pairs taken in turn:\n",
           kFiles, kRounds);
    double worst = 1e9;
    for (int c = 0; c < kCases; ++c) {
        double rate = total / Median(secs[c]) / 1e6;
        if (c == 0) {
            printf("  %-13s %7.1f MB/s\n", names[c], rate);
        } else if (c == 1) {
            printf("  %-13s %7.1f MB/s, %.2f of the link (goal 0.95)\n", names[c], rate, Median(vsRaw[c]));
        } else {
            double r = Median(vsLrzsz[c]);
            auto [lo, hi] = MedianInterval(vsLrzsz[c]);
            worst = std::min(worst, r);
            printf("  %-13s %7.1f MB/s, %.2f of the link (goal 0.95), %.2f of sz to rz (95%% interval "
                   "%.2f-%.2f; goal 1.0; %.2f where sz to rz ran first, %.2f where ours did)\n",
                   names[c], rate, Median(vsRaw[c]), r, lo, hi, Median(lrzszFirst[c]), Median(oursFirst[c]));
        }
    }
    printf("Zmodem, the slowest of ours to ours, ours to rz and sz to ours against sz -8 to rz -y: ratio "
           "%.2f (goal 1.0)\n",
           worst);
    return 0;
}
