// Message bases. As detail, in this process: 100,000 echomail messages from one packet written into
// an area of each format we keep (JAM, *.MSG, Squish) through the message-area facade and read back,
// and the time to open, count and read the last message of a JAM area of 1,000,000 messages. Then two
// headlines, each our program run as a sysop does: the open of that area as a process (marrok -T beside a
// running vesk tossing one message into it; goal 0.005 s), and marrok -T tossing the packet into a *.MSG
// area (no duplicate check, no export) against crashmail's TOSS into a *.MSG area of its own, pairs in
// turn after a warm-up pair, ours timed to its "Marrok self-closing" line.
// KAZ_BENCH_MESSAGES sets another number of messages (for a quick look).
#include "fido/msgarea.h"
#include "fido/packet.h"
#include "fido/squish.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "util/strings.h"

#include "bench/support/sysop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kazbench;

struct TRates {
    double write = 0, read = 0;
};
std::map<int, TRates> gRates;

const char* FormatName(int format) {
    return format == 2 ? "*.MSG" : format == 3 ? "JAM" : "Squish";
}

// Writes the packet's messages into a fresh area of the format, then reads them all back.
void WriteAndRead(benchmark::State& state) {
    const int format = (int)state.range(0);
    const long want = Messages();
    TPacketFixture& f = Fixture();
    const std::string ini = f.root + "/ini", msg = f.root + "/msg";
    TQuietLog log;
    double writing = 0, reading = 0;
    long long written = 0, read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TOneArea setup(ini, msg, "TEST.ECHO", "testecho", format);
        TMsgAreaList& list = setup.list;
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        const long long n = ImportPacket(list, log, f.packet, state);
        writing += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        written += n;
        if (n != want) state.SkipWithError("not every message was stored");

        start = std::chrono::steady_clock::now();
        long long r = 0;
        {
            TMsgArea area(list, "TEST.ECHO");
            TMsgAreaLock lock(area);
            TFidoMsg m(log);
            const int count = area.GetNumMessages();
            for (int i = 0; i < count; i++)
                if (area.ReadMessage(m, i)) r++;
        }
        reading += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        read += r;
        if (r != want) state.SkipWithError("not every message was read back");
    }
    state.SetItemsProcessed(written + read);
    gRates[format] = {(double)written / writing, (double)read / reading};
}

// A JAM area of a million messages (the packet's, written again and again under one lock), then
// the median of five rounds of: open a fresh facade, count, read the last message.
double OpenCountReadLast(const TPacketFixture& f) {
    TOneArea setup(f.root + "/big/ini", f.root + "/big/msg", "BIG.ECHO", "big", 3);
    TQuietLog& log = setup.log;
    TMsgAreaList& list = setup.list;
    const long want = 1000000;
    {
        TMsgArea area(list, "BIG.ECHO");
        area.Create(1);
        TMsgAreaLock lock(area);
        area.SetBatching(true);
        TFidoMsg m(log);
        for (long n = 0; n < want;) {
            TFidoPacket pkt(log);
            if (!pkt.OpenPacket(f.packet.c_str())) return -1;
            while (n < want && pkt.IsMessage() && pkt.ReadMessage(m) && area.WriteMessage(m))
                n++;
            pkt.ClosePacket();
        }
    }
    std::vector<double> rounds;
    for (int r = 0; r < 5; r++) {
        const auto start = TClock::now();
        TMsgArea area(list, "BIG.ECHO");
        TFidoMsg last(log);
        const bool ok = area.Open() && area.GetNumMessages() == want && area.ReadMessage(last, (int)want - 1);
        rounds.push_back(Seconds(start, TClock::now()));
        if (!ok) return -1;
    }
    return TPairs::Median(rounds);
}

// uptime's one-minute average, for the figures' record.
double Load() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// The open as a process: marrok -T beside a running vesk tosses a packet of one message into TEST.ECHO,
// whose JAM base is the area of a million messages made above (no program of ours opens one area and
// stops: the toss opens the area, reads its count and appends one message). In each round, after a
// warm-up round, the same run with an empty inbound (the start and a job with nothing to do) and the
// toss of the one message into a fresh, empty area, in turn. The medians, in seconds to the end line.
struct TProcessOpen {
    double big = -1, empty = -1, idle = -1, launched = -1, loadFrom = -1, loadTo = -1;
};

TProcessOpen OpenAsProcess(const TPacketFixture& f) {
    TProcessOpen r;
    r.loadFrom = Load();
    const std::string one = f.root + "/one.pkt";
    if (Run({"python3", GeneratorScript(), "1", one}, f.root + "/gen1.log") != 0) return r;
    TTossWork work;
    work.dupeCheck = false;
    work.exportLinks = 0;
    work.bundles = false;
    TInstallation in(f.root + "/open", "KBENCH");
    in.Write(work);
    if (!in.StartServer(f.run)) {
        fprintf(stderr, "vesk did not start (%s/vesk.out)\n", in.base.c_str());
        return r;
    }
    const std::string area = in.Path("msg/testecho"), kept = f.root + "/big/msg/big";
    // The big area under the installation's name; each toss into it adds one message.
    const auto putBig = [&] {
        std::error_code ec;
        for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
            std::filesystem::remove(area + ext, ec);
            if (std::filesystem::exists(kept + ext)) std::filesystem::copy_file(kept + ext, area + ext, ec);
            if (ec) return false;
        }
        return true;
    };
    const auto inbound = [&](bool withPacket) {
        Fresh(in.Path("in"));
        if (withPacket) std::filesystem::copy_file(one, in.Path("in/0000abcd.pkt"));
    };
    in.Reset(one);
    if (!putBig()) return r;
    std::vector<double> big, empty, idle, launched;
    uintmax_t want = 1000000;
    for (int round = 0; round <= PairsWanted() + 2; round++) {
        inbound(false);
        const double a = in.RunTosser();
        const double first = in.firstOutput;
        inbound(true);
        const double b = in.RunTosser();
        const bool grew = FileBytes(area + ".jdx") == ++want * 8;
        // The empty area, then the big one back for the next round.
        std::error_code ec;
        std::filesystem::rename(area + ".jdx", area + ".big.jdx", ec);
        for (const char* ext : {".jhr", ".jdt", ".jlr"})
            std::filesystem::rename(area + ext, area + ".big" + ext, ec);
        inbound(true);
        const double c = in.RunTosser();
        const bool stored = FileBytes(area + ".jdx") == 8;
        for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
            std::filesystem::remove(area + ext, ec);
            std::filesystem::rename(area + ".big" + ext, area + ext, ec);
        }
        if (a < 0 || b < 0 || c < 0 || !grew || !stored) {
            fprintf(stderr, "a run failed or stored nothing: see %s/marrok.out\n", in.Root().c_str());
            return r;
        }
        fprintf(stderr,
                "  round %d%s: nothing to do %.3f s, one message into 1M %.3f s, into an empty area %.3f s\n",
                round, round ? "" : " (warm-up)", a, b, c);
        if (round == 0) continue;
        idle.push_back(a);
        launched.push_back(first);
        big.push_back(b);
        empty.push_back(c);
    }
    in.StopServer();
    r.big = TPairs::Median(big);
    r.empty = TPairs::Median(empty);
    r.idle = TPairs::Median(idle);
    r.launched = TPairs::Median(launched);
    r.loadTo = Load();
    return r;
}

long MsgFiles(const std::string& dir) {
    long files = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        files += it->path().extension() == ".msg";
    return files;
}

BENCHMARK(WriteAndRead)->Arg(3)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TPacketFixture& f = Fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [format, r] : gRates)
        printf("Detail, in this process: %s: write %.0f messages/s, read back %.0f messages/s\n",
               FormatName(format), r.write, r.read);
    printf("Detail, in this process: open, count and read the last message of a JAM area of 1,000,000 "
           "messages: %.4f s (goal 0.005 s as a process)\n",
           OpenCountReadLast(f));
    const TProcessOpen open = OpenAsProcess(f);
    if (open.big < 0) return 1;
    printf("Detail, as processes: marrok -T beside vesk with nothing to do %.3f s (its first log line, the "
           "start, at %.3f s), tossing one message into an empty JAM area %.3f s (load %.1f-%.1f)\n",
           open.idle, open.launched, open.empty, open.loadFrom, open.loadTo);
    printf("Opening a JAM area of 1,000,000 messages as a process (marrok -T tossing one message into it, to "
           "its end line): %.3f s (goal 0.005 s)\n",
           open.big);
    TTossWork work;
    work.dupeCheck = false;
    work.exportLinks = 0;
    work.bundles = false;
    work.format = 2;
    const long n = Messages();
    TPairs pairs;
    if (!RunImportPairs(
            f, work, [](const std::string& T) { return "MSG \"" + T + "/msg/TESTECHO\""; },
            [&](TInstallation& in) { return MsgFiles(in.Path("msg/testecho")) >= n; },
            [&](const std::string& T) { return MsgFiles(T + "/msg/TESTECHO") >= n; }, pairs))
        return 1;
    printf(
        "*.MSG import of %ld messages (no duplicate check, no export), marrok -T against crashmail TOSS as "
        "processes: ours %.2f s, crashmail %.2f s, %d pairs in turn; ratio %.2f (goal 1)\n",
        n, TPairs::Median(pairs.ours), TPairs::Median(pairs.theirs), (int)pairs.ratios.size(), pairs.Ratio());
    return 0;
}
