// Zmodem throughput over two raw ptys joined by socat: 20 MB of random files from our sender to our
// receiver, from our sender to rz, from sz to our receiver, sz -8 to rz -y, and the link's limit
// (raw bytes in 64 KB writes), all in the same run. Each transfer is timed to its sender's exit (a
// small wrapper notes the monotonic clock when the sender ends, so neither side pays socat's linger
// at the close); a warm-up round, then rounds of all five in turn; each figure is the median over
// the rounds of the per-round ratios. The headline, last, is the slowest of our three cases against
// sz to rz.
//
// The program plays the ends itself: with --role send|recv DIR or --role write|read BYTES it is one
// end of the link, on its standard input and output (the pty socat gave it); with --stamp FILE CMD...
// it runs CMD and writes the clock at its exit and its exit status into FILE. For profiling,
// --case N runs only case N (0 raw bytes, 1 sz to rz, 2 ours to ours, 3 ours to rz, 4 sz to ours),
// a warm-up and the rounds, and prints each time; KAZ_ZM_WRAP (e.g. "strace -c -o /tmp/s") is put
// before our ends' command lines. KAZ_BENCH_PAIRS asks for more than 5 rounds.
#include "comm/zmodem.h"
#include "comm/comm.h"
#include "platform/eventloop.h"
#include "util/door.h"
#include "util/timer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFiles = 4;
constexpr size_t kFileSize = 5 * 1000 * 1000;
int kRounds = 5; // KAZ_BENCH_PAIRS asks for more
constexpr double kTotal = double(kFiles * kFileSize);

std::string gSelf, gDir, gWrap;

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

// The monotonic clock in seconds; the same clock in every process.
double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs the command and notes the clock at its exit and its status in the file.
int RunStamped(const char* file, char** argv) {
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    double end = Now();
    int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    if (FILE* f = fopen(file, "w")) {
        fprintf(f, "%.9f %d\n", end, code);
        fclose(f);
    }
    return code;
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
        std::string ea = "EXEC:" + gSelf + " --stamp " + stamp + " " + sender + ",pty,raw,echo=0";
        std::string eb = "EXEC:" + receiver + ",pty,raw,echo=0";
        execlp("timeout", "timeout", "-k", "5", "300", "socat", "-b", "65536", ea.c_str(), eb.c_str(),
               nullptr);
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

// One transfer of a case; seconds, -1 when it failed or the files differ.
double RunCase(int which) {
    std::string ours = gDir + "/ours", rz = gDir + "/rzdir";
    std::string self = gWrap + gSelf;
    double secs = -1;
    switch (which) {
    case 0: { // the link's limit
        std::string n = std::to_string(size_t(kTotal));
        return Link(gSelf + " --role write " + n, gSelf + " --role read " + n, "");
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

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--stamp") return RunStamped(argv[2], argv + 3);
    if (argc == 4 && std::string(argv[1]) == "--role") {
        std::string role = argv[2];
        if (role == "send" || role == "recv") return RunZmodemEnd(role == "send", argv[3]);
        if (role == "write" || role == "read")
            return RunRawEnd(role == "write", strtoull(argv[3], nullptr, 10));
        return 2;
    }
    int only = -1;
    if (argc == 3 && std::string(argv[1]) == "--case") only = atoi(argv[2]);
    if (const char* w = getenv("KAZ_ZM_WRAP")) gWrap = std::string(w) + " ";
    if (const char* p = getenv("KAZ_BENCH_PAIRS")) kRounds = std::max(kRounds, atoi(p));
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = 0;
    gSelf = self;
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
    const char* names[] = {"raw bytes", "sz to rz", "ours to ours", "ours to rz", "sz to ours"};
    constexpr int kCases = 5;
    if (only >= 0 && only < kCases) {
        std::vector<double> t;
        for (int round = 0; round <= kRounds; ++round) {
            double s = RunCase(only);
            printf("  %s%s: %.3f s\n", names[only], round == 0 ? " (warm-up)" : "", s);
            if (s <= 0) break;
            if (round > 0) t.push_back(s);
        }
        std::string rm = "rm -rf '" + gDir + "'";
        (void)!system(rm.c_str());
        printf("%s: median %.3f s, %.1f MB/s\n", names[only], Median(t),
               t.empty() ? 0 : kTotal / Median(t) / 1e6);
        return t.size() == size_t(kRounds) ? 0 : 1;
    }
    std::vector<double> secs[kCases];
    std::vector<double> vsLrzsz[kCases], vsRaw[kCases];
    bool failed = false;
    for (int round = 0; round <= kRounds && !failed; ++round) {
        double t[kCases];
        for (int c = 0; c < kCases; ++c) {
            t[c] = RunCase(c);
            if (t[c] <= 0) {
                printf("%s failed\n", names[c]);
                failed = true;
                break;
            }
        }
        if (failed || round == 0) continue; // the warm-up round
        for (int c = 0; c < kCases; ++c) {
            secs[c].push_back(t[c]);
            vsLrzsz[c].push_back(t[1] / t[c]);
            vsRaw[c].push_back(t[0] / t[c]);
        }
    }
    std::string cmd = "rm -rf '" + gDir + "'";
    (void)!system(cmd.c_str());
    if (failed) {
        printf("Zmodem, the slowest of ours against sz -8 to rz -y: ratio 0.00 (goal 1.0)\n");
        return 1;
    }
    printf("20 MB over two raw ptys joined by socat, to the sender's exit; medians of %d rounds after a "
           "warm-up:\n",
           kRounds);
    double worst = 1e9;
    for (int c = 0; c < kCases; ++c) {
        double rate = kTotal / Median(secs[c]) / 1e6;
        if (c == 0) {
            printf("  %-13s %7.1f MB/s\n", names[c], rate);
        } else if (c == 1) {
            printf("  %-13s %7.1f MB/s, %.2f of the link (goal 0.95)\n", names[c], rate, Median(vsRaw[c]));
        } else {
            double r = Median(vsLrzsz[c]);
            worst = std::min(worst, r);
            printf("  %-13s %7.1f MB/s, %.2f of the link (goal 0.95), %.2f of sz to rz (goal 1.0)\n",
                   names[c], rate, Median(vsRaw[c]), r);
        }
    }
    printf("Zmodem, the slowest of ours to ours, ours to rz and sz to ours against sz -8 to rz -y: ratio "
           "%.2f (goal 1.0)\n",
           worst);
    return 0;
}
