// Writes 100,000 echomail messages from one packet into an area of each format we keep (JAM, *.MSG,
// Squish) through the message-area facade and reads every one back; and, in the same run, lets
// crashmail toss the same packet into a *.MSG area of its own. Prints messages per second of each
// and, last, our *.MSG import against crashmail's toss into *.MSG.
// KAZ_BENCH_MESSAGES sets another number of messages (for a quick look).
#include "fido/msgarea.h"
#include "fido/packet.h"
#include "fido/squish.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "util/strings.h"

#include "bench/support/packetbench.h"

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
double gCrashmail = 0;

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
        Fresh(ini);
        Fresh(msg);
        TProfileFullPath path(ini.c_str());
        TJamProfile areas(log, path);
        TMailerProfile mailer(path);
        TNodeProfile nodes(path);
        TMsgBaseOptions b{};
        szcopy(b.tag, "BASE", sizeof b.tag);
        b.Format = (int16_t)format;
        b.Type = 2;
        szcopy(b.BaseName, msg.c_str(), sizeof b.BaseName);
        areas.WriteData(b);
        TMsgAreaOptions a{};
        szcopy(a.tag, "TEST.ECHO", sizeof a.tag);
        szcopy(a.BaseTag, "BASE", sizeof a.BaseTag);
        szcopy(a.FileName, "testecho", sizeof a.FileName);
        areas.WriteData(a);
        TMsgAreaList list(log, mailer, areas, nodes);
        list.ReadAreaTags();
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

void CrashmailTossIntoMsg(benchmark::State& state) {
    TPacketFixture& f = Fixture();
    if (!f.haveCrashmail) {
        state.SkipWithError("crashmail is not installed (Debian package crashmail)");
        return;
    }
    const std::string T = f.root + "/cm";
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PrepareCrashmail(T, "", "MSG \"" + T + "/msg/TESTECHO\"", "2:999/1");
        state.ResumeTiming();
        const int rc = RunCrashmailToss(T, "1800", seconds);
        if (rc != 0) state.SkipWithError("crashmail failed");
        long files = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(T + "/msg/TESTECHO", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            files++;
        if (files < Messages()) state.SkipWithError("crashmail did not store every message");
    }
    state.SetItemsProcessed((int64_t)Messages() * state.iterations());
    gCrashmail = (double)Messages() * (double)state.iterations() / seconds;
}

BENCHMARK(WriteAndRead)->Arg(3)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CrashmailTossIntoMsg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [format, r] : gRates)
        printf("%s: write %.0f messages/s, read back %.0f messages/s\n", FormatName(format), r.write, r.read);
    if (gCrashmail > 0) printf("crashmail toss into *.MSG: %.0f messages/s\n", gCrashmail);
    if (gRates.count(2) && gCrashmail > 0)
        printf("*.MSG import: %.0f messages/s; crashmail toss into *.MSG: %.0f messages/s; ratio %.2f (goal "
               "1)\n",
               gRates[2].write, gCrashmail, gRates[2].write / gCrashmail);
    return 0;
}
