// JAM import as a sysop runs it: marrok -T beside a running vesk tosses the benchmark packet
// (100,000 echomail messages, KAZ_BENCH_MESSAGES) into a JAM area with no duplicate check and no
// link to export to, against crashmail's TOSS of the same packet into a JAM area of its own with
// the same settings. Pairs in turn after a warm-up pair; ours is timed to its "Marrok self-closing"
// line (it idles 3 s after it by design), crashmail to its exit. The in-process write loop through
// the message-area facade follows as detail.
#include "bench/support/sysop.h"

#include "fido/msgarea.h"
#include "prof/msgarea.h"

#include <cstdio>
#include <string>

namespace {

using namespace kazbench;

// The facade's write loop alone, in this process: messages per second.
double FacadeRate(const TPacketFixture& f) {
    TOneArea setup(f.root + "/facade/ini", f.root + "/facade/msg", "TEST.ECHO", "testecho", 3);
    TQuietLog& log = setup.log;
    TMsgAreaList& list = setup.list;
    const auto start = TClock::now();
    long n = 0;
    {
        TMsgArea area(list, "TEST.ECHO");
        area.Create(1);
        TMsgAreaLock lock(area);
        area.SetBatching(true);
        TFidoPacket pkt(log);
        TFidoMsg m(log);
        if (!pkt.OpenPacket(f.packet.c_str())) return 0;
        while (pkt.IsMessage() && pkt.ReadMessage(m) && area.WriteMessage(m))
            n++;
        pkt.ClosePacket();
    }
    return (double)n / Seconds(start, TClock::now());
}

} // namespace

int main() {
    TPacketFixture& f = Fixture();
    TTossWork work;
    work.dupeCheck = false;
    work.exportLinks = 0;
    work.bundles = false;
    const uintmax_t n = (uintmax_t)Messages();
    TPairs pairs;
    if (!RunImportPairs(
            f, work, [](const std::string& T) { return "JAM \"" + T + "/jam/testecho\""; },
            [&](TInstallation& in) { return FileBytes(in.Path("msg/testecho.jdx")) == n * 8; },
            [&](const std::string& T) { return FileBytes(T + "/jam/testecho.jdx") == n * 8; }, pairs))
        return 1;
    printf("Detail, in this process: the facade's JAM write loop stores %.0f messages/s\n", FacadeRate(f));
    printf("JAM import of %ld messages (no duplicate check, no export), marrok -T against crashmail TOSS as "
           "processes: ours %.2f s, crashmail %.2f s, %d pairs in turn; ratio %.2f (goal 5)\n",
           (long)n, TPairs::Median(pairs.ours), TPairs::Median(pairs.theirs), (int)pairs.ratios.size(),
           pairs.Ratio());
    return 0;
}
