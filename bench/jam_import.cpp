// Imports 100,000 echomail messages from one packet into one JAM area through the message-area
// facade, against crashmail tossing the same packet into a JAM area of its own in the same run;
// prints messages per second of both and the ratio.
#include "fido/jam.h"
#include "fido/msgarea.h"
#include "fido/packet.h"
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
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kazbench;

double gOurs = 0, gTheirs = 0;

void ImportThroughFacade(benchmark::State& state) {
    TPacketFixture& f = Fixture();
    const std::string ini = f.root + "/ini", msg = f.root + "/msg";
    TQuietLog log;
    double seconds = 0;
    long long messages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Fresh(ini);
        Fresh(msg);
        TProfileFullPath path(ini.c_str());
        TJamProfile areas(log, path);
        TMailerProfile mailer(path);
        TNodeProfile nodes(path);
        TMsgBaseOptions b{};
        szcopy(b.tag, "JAM", sizeof b.tag);
        b.Format = 3;
        b.Type = 2;
        szcopy(b.BaseName, msg.c_str(), sizeof b.BaseName);
        areas.WriteData(b);
        TMsgAreaOptions a{};
        szcopy(a.tag, "TEST.ECHO", sizeof a.tag);
        szcopy(a.BaseTag, "JAM", sizeof a.BaseTag);
        szcopy(a.FileName, "testecho", sizeof a.FileName);
        areas.WriteData(a);
        TMsgAreaList list(log, mailer, areas, nodes);
        list.ReadAreaTags();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const long long n = ImportPacket(list, log, f.packet, state);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        messages += n;
        if (n != Messages()) state.SkipWithError("not every message was stored");
    }
    state.SetItemsProcessed(messages);
    gOurs = (double)messages / seconds;
}

void CrashmailToss(benchmark::State& state) {
    gTheirs = CrashmailTossIntoJam(state, "JAM_HIGHWATER\n", "2:999/1");
}

BENCHMARK(ImportThroughFacade)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CrashmailToss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gOurs > 0 && gTheirs > 0)
        printf("JAM import: %.0f messages/s; crashmail toss: %.0f messages/s; ratio %.2f (goal 4)\n", gOurs,
               gTheirs, gOurs / gTheirs);
    return 0;
}
