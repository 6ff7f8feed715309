// Reads 100,000 messages from a set of packets and writes them into new packets, against copying the
// same files with cp in the same run; prints messages per second and the ratio of the byte rates.
// A detail line reads the packets without writing.
#include "fido/packet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The two constants multiply to the 100,000 messages that PacketCopy and PacketRead check for
// after each pass.
constexpr int kPackets = 100;
constexpr int kPerPacket = 1000;

// Swallows each log line, so no log output is timed.
class TQuietLog : public TLogWrite {
public:
    int PutOneLine(const TLogLevel&, const char*, unsigned) override { return 1; }
};

// The input for all three benchmarks: 100 packets of 1000 messages, written once through the
// packet writer and deleted with the rest of the tree at exit.
struct TFixture {
    std::string root, in;
    unsigned long long bytes = 0;

    TFixture() {
        // An unset or empty TMPDIR falls back to /tmp. The file system chosen here carries both
        // our copy and that of cp.
        const char* tmp = getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/kbench-XXXXXX";
        if (!mkdtemp(t.data())) abort();
        root = t;
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1); // the shared segment of this run stays here
        in = root + "/in";
        TQuietLog log;
        TFidoPacketsWrite set(log, nullptr);
        set.SetPktDirectory(in.c_str(), (root + "/qqq").c_str());
        TFidoMsg msg(log);
        const TAddress own(2, 5020, 1, 0), link(2, 5020, 2, 0);
        std::string body;
        for (int line = 0; line < 12; line++)
            body += "This is line " + std::to_string(line) + " of an ordinary echomail message body.\r";
        // Each packet goes to a node of its own, 2:5020/100 to 2:5020/199. PacketCopy takes the
        // destination for its output from the packet header, so it too writes to 100 different
        // addresses.
        for (int p = 0; p < kPackets; p++) {
            TFidoPacketWrite* pkt = set.CreatePacket(TAddress(2, 5020, (uint16_t)(100 + p), 0), own);
            for (int m = 0; m < kPerPacket; m++) {
                msg.CreateMessage(TAddress(2, 5020, (uint16_t)(100 + p), 0), TAddress(2, 5020, 0, 0),
                                  "Some Sender", "All", "A subject of average length", TFidoAttr::Local);
                TFidoSubFields::SetLine(msg.SubFields.AreaLine, m % 2 ? "AREA.ONE" : "AREA.TWO");
                msg.Echomail = 1;
                msg.SubFields.SetTear(nullptr);
                msg.SubFields.SetOrigin("A system somewhere", msg.Orig);
                msg.Text.PutBlock(body.data(), body.size());
                // 25 SEEN-BY entries spread over nets 5000 to 5004: s = 24 gives 5004/168.
                for (int s = 0; s < 25; s++)
                    msg.Imp->SeenByIn.Add(TAddressX(2, (uint16_t)(5000 + s % 5), (uint16_t)(s * 7), 0));
                msg.Imp->PathIn.Add(TAddressX(2, 5030, 1, 0));
                msg.SetSeenPathKludges(TAddress(2, 5020, (uint16_t)(100 + p), 0), own);
                pkt->WriteMessage(msg);
            }
            set.ClosePacket(pkt);
        }
        // Summed only after each packet is closed, so the sizes are final. This total is the byte
        // count behind both rates in the ratio.
        for (const auto& e : std::filesystem::directory_iterator(in))
            bytes += e.file_size();
    }
    ~TFixture() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

TFixture& Fixture() {
    static TFixture f;
    return f;
}

// Set at the end of PacketCopy and CpCopy. A benchmark that was filtered out leaves its rate at 0,
// and main then prints no ratio.
double gPacketBytesPerSecond = 0, gCpBytesPerSecond = 0, gMessagesPerSecond = 0;

// Leaves an empty directory, so each iteration starts without the files of the one before. Errors
// are ignored.
void Fresh(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
}

// Copies by parsing each message into one reused TFidoMsg and writing it out again. The rate in
// the ratio comes from the local clock, which stops before the packet objects are destroyed.
void PacketCopy(benchmark::State& state) {
    TFixture& f = Fixture();
    const std::string out = f.root + "/out";
    TQuietLog log;
    double seconds = 0;
    long long messages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Fresh(out);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        TFidoPackets in(log, nullptr);
        in.SetReadDirectory(f.in.c_str());
        TFidoPacketsWrite set(log, nullptr);
        set.SetPktDirectory(out.c_str(), nullptr);
        TFidoPacket pkt(log);
        TFidoMsg msg(log);
        long long n = 0;
        for (bool ok = in.OpenFirstPacket(pkt); ok; ok = in.OpenNextPacket(pkt)) {
            // One output packet per input packet, to the same destination but from another sender
            // address.
            TFidoPacketWrite* w = set.CreatePacket(pkt.Header.Key.To, TAddress(2, 5020, 3, 0));
            // A message that cannot be read ends its packet early; the count check after the loop
            // then reports it.
            while (pkt.IsMessage() && pkt.ReadMessage(msg)) {
                w->WriteMessage(msg);
                n++;
            }
            pkt.ClosePacket();
            set.ClosePacket(w);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        messages += n;
        if (n != (long long)kPackets * kPerPacket) state.SkipWithError("not every message was copied");
    }
    state.SetItemsProcessed(messages);
    // Counts the bytes of the input packets, as CpCopy does, so the two rates share the same basis
    // even if the written packets differ in size.
    state.SetBytesProcessed((int64_t)(f.bytes * state.iterations()));
    gMessagesPerSecond = (double)messages / seconds;
    gPacketBytesPerSecond = (double)f.bytes * (double)state.iterations() / seconds;
}

// The reading half alone: every message parsed into the model, nothing written.
void PacketRead(benchmark::State& state) {
    // Sets none of the globals, so this benchmark shows only in the library's own report and does
    // not touch the ratio.
    TFixture& f = Fixture();
    TQuietLog log;
    long long messages = 0;
    for (auto _ : state) {
        TFidoPackets in(log, nullptr);
        in.SetReadDirectory(f.in.c_str());
        TFidoPacket pkt(log);
        TFidoMsg msg(log);
        long long n = 0;
        for (bool ok = in.OpenFirstPacket(pkt); ok; ok = in.OpenNextPacket(pkt)) {
            while (pkt.IsMessage() && pkt.ReadMessage(msg))
                n++;
            pkt.ClosePacket();
        }
        messages += n;
        if (n != (long long)kPackets * kPerPacket) state.SkipWithError("not every message was read");
    }
    state.SetItemsProcessed(messages);
    state.SetBytesProcessed((int64_t)(f.bytes * state.iterations()));
}

void CpCopy(benchmark::State& state) {
    TFixture& f = Fixture();
    const std::string out = f.root + "/cp";
    // The argument list is built once, outside the timing. argv points into these strings, so args
    // must not change after the pointers are taken.
    std::vector<std::string> args = {"cp"};
    for (const auto& e : std::filesystem::directory_iterator(f.in))
        args.push_back(e.path().string());
    // With many sources cp needs an existing directory as its last argument, which is why Fresh
    // recreates it before each run.
    args.push_back(out);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Fresh(out);
        state.ResumeTiming();
        // The time covers starting the process as well as the copying, since the clock runs from
        // before fork until waitpid returns.
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            execvp("cp", argv.data());
            // Reached only if cp could not be started. _exit keeps the child from running the
            // static fixture's destructor, which would delete the input packets under the parent.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed((int64_t)(f.bytes * state.iterations()));
    gCpBytesPerSecond = (double)f.bytes * (double)state.iterations() / seconds;
}

BENCHMARK(PacketCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PacketRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Wall time matters most here: the copying happens in a child, and this process only waits.
BENCHMARK(CpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Makes the packets now, so that their generation is not part of the first benchmark's run.
    Fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gPacketBytesPerSecond > 0 && gCpBytesPerSecond > 0) {
        // Bytes per second of our copy over those of cp, so higher is better: 200 MB/s against 800
        // MB/s gives 0.25, just the goal.
        const double ratio = gPacketBytesPerSecond / gCpBytesPerSecond;
        printf("packet copy: %.0f messages/s, %.1f MB/s; cp: %.1f MB/s; ratio %.3f (goal 0.25)\n",
               gMessagesPerSecond, gPacketBytesPerSecond / 1e6, gCpBytesPerSecond / 1e6, ratio);
    }
    return 0;
}
