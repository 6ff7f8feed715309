// Tosses a 100,000-message packet through the whole tosser into a JAM area, with the duplicate
// check on and every message exported to a second link, against crashmail's TOSS of the same
// packet with the same area, JAM base, duplicate check and export in the same run; prints messages
// per second of both and the ratio.
#include "app/abort.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "tosser/tosser.h"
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

void Configure(const std::string& root, TLogWrite& log) {
    TProfileFullPath path((root + "/ini").c_str());
    TMailerProfile mailer(path);
    TSystemOptions sys{};
    szcopy(sys.Sysop, "Bench Sysop", sizeof sys.Sysop);
    szcopy(sys.MainAddress, "2:999/2", sizeof sys.MainAddress);
    mailer.WriteData(sys);
    TMailPathOptions p{};
    szcopy(p.Inbound, (root + "/in").c_str(), 80);
    szcopy(p.Outbound, (root + "/out").c_str(), 80);
    szcopy(p.PacketsIn, (root + "/pin").c_str(), 80);
    szcopy(p.PacketsOut, (root + "/pout").c_str(), 80);
    szcopy(p.PacketsTemp, (root + "/ptmp").c_str(), 80);
    mailer.WriteData(p);
    TMarrokOptions o{};
    o.OutXmail = 3;
    o.dupeCheck = 1;
    o.DupeTableSize = 8000;
    o.newBad = 1;
    mailer.WriteData(o);
    TJamProfile areas(log, path);
    struct {
        const char* tag;
        int type;
    } bases[] = {{"JAM", 2}, {"NETJAM", 4}};
    for (auto& base : bases) {
        TMsgBaseOptions b{};
        szcopy(b.tag, base.tag, sizeof b.tag);
        b.Format = 3;
        b.Type = (int16_t)base.type;
        b.import = 1;
        szcopy(b.BaseName, (root + "/msg").c_str(), sizeof b.BaseName);
        areas.WriteData(b);
    }
    struct {
        const char* tag;
        const char* base;
        const char* file;
        const char* links;
    } list[] = {{"Netmail", "NETJAM", "netmail", ""},
                {"BADECHO", "JAM", "badecho", ""},
                {"TEST.ECHO", "JAM", "testecho", "2:999/1 2:999/3"}};
    for (auto& l : list) {
        TMsgAreaOptions a{};
        szcopy(a.tag, l.tag, sizeof a.tag);
        szcopy(a.BaseTag, l.base, sizeof a.BaseTag);
        szcopy(a.FileName, l.file, sizeof a.FileName);
        szcopy(a.ImpExp, l.links, sizeof a.ImpExp);
        areas.WriteData(a);
    }
    TNodeProfile nodes(path);
    for (const char* tag : {"2:999/1", "2:999/3"}) {
        TNodeOptions n{};
        szcopy(n.tag, tag, sizeof n.tag);
        szcopy(n.PacketPassword, !strcmp(tag, "2:999/1") ? "SECRET" : "", sizeof n.PacketPassword);
        n.CheckPassword = 1;
        nodes.WriteData(n);
    }
}

void TossThroughTosser(benchmark::State& state) {
    TPacketFixture& f = Fixture();
    const std::string root = f.root + "/ours";
    TQuietLog log;
    TAbortButton::SetStartupComplete();
    double seconds = 0;
    long long messages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Fresh(root);
        for (const char* d : {"ini", "in", "out", "pin", "pout", "ptmp", "msg"})
            std::filesystem::create_directories(root + "/" + d);
        Configure(root, log);
        std::filesystem::copy_file(f.packet, root + "/in/0000abcd.pkt");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        unsigned long stored = 0, exported = 0;
        {
            TAbortButton button(log);
            TFidoTosser tosser(log, button, root.c_str());
            tosser.SetJobs("Toss");
            if (!tosser.RunJobs()) state.SkipWithError("the toss failed");
            stored = tosser.Count.EchoIn;
            exported = tosser.Count.EchoWritten;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        messages += (long long)stored;
        if (stored != (unsigned long)Messages() || exported != (unsigned long)Messages())
            state.SkipWithError("not every message was stored and exported");
    }
    state.SetItemsProcessed(messages);
    gOurs = (double)messages / seconds;
}

void CrashmailToss(benchmark::State& state) {
    gTheirs = CrashmailTossIntoJam(state, "NODE 2:999/3 \"\" \"\"\nJAM_HIGHWATER\n", "2:999/1 2:999/3");
}

BENCHMARK(TossThroughTosser)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CrashmailToss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gOurs > 0 && gTheirs > 0)
        printf("Toss with duplicate check and export to one link: %.0f messages/s; crashmail toss: %.0f "
               "messages/s; ratio %.2f (goal 3)\n",
               gOurs, gTheirs, gOurs / gTheirs);
    return 0;
}
