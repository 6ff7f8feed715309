// The whole toss as a sysop runs it: marrok -T beside a running vesk tosses the benchmark packet
// (100,000 echomail messages, KAZ_BENCH_MESSAGES) into a JAM area with the duplicate check on and
// every message exported to two links as ZIP bundles with flow files in a Binkley outbound, against
// crashmail's TOSS of the same packet with the same area, duplicate check, links, bundles and flow
// files; then the same toss with bare packets for the links on both sides. Pairs in turn after a
// warm-up pair; ours is timed to its "Marrok self-closing" line (it idles 3 s after it by design),
// crashmail to its exit. Also the fixed cost of a run: tossing a packet of one message the same way.
#include "bench/support/sysop.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace kazbench;

// Our run: the packet in the inbound, marrok -T; checks that every message was stored and that
// bundles with flow files were made for the links.
double Ours(TInstallation& in, const std::string& packet, long messages, const TTossWork& work) {
    in.Reset(packet);
    const double s = in.RunTosser();
    if (s < 0) {
        fprintf(stderr, "marrok did not finish; its output is in %s/marrok.out\n", in.Root().c_str());
        return -1;
    }
    if (FileBytes(in.Path("msg/testecho.jdx")) != (uintmax_t)messages * 8) {
        fprintf(stderr, "marrok did not store every message (%s/marrok.out)\n", in.Root().c_str());
        return -1;
    }
    if (work.bundles && work.exportLinks > 0 && !FileBytes(in.Path("bink/03e70003.flo"))) {
        fprintf(stderr, "marrok left no flow file for 2:999/3 (%s/marrok.out)\n", in.Root().c_str());
        return -1;
    }
    if (!work.bundles && work.exportLinks > 0) {
        int packets = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(in.Path("pout"), ec))
            packets += e.path().extension() == ".pkt";
        if (packets < work.exportLinks) {
            fprintf(stderr, "marrok left %d packets for %d links (%s/marrok.out)\n", packets,
                    work.exportLinks, in.Root().c_str());
            return -1;
        }
    }
    return s;
}

double Theirs(const std::string& T, const std::string& packet, long messages, const TTossWork& work) {
    PrepareCrashmailWork(T, packet, work, "JAM \"" + T + "/jam/testecho\"");
    double s = 0;
    if (RunCrashmailToss(T, "900", s) != 0 || FileBytes(T + "/jam/testecho.jdx") != (uintmax_t)messages * 8) {
        fprintf(stderr, "crashmail failed or did not store every message (%s)\n", T.c_str());
        return -1;
    }
    return s;
}

} // namespace

int main() {
    TPacketFixture& f = Fixture();
    if (!f.haveCrashmail) {
        fprintf(stderr, "crashmail is not installed (Debian package crashmail)\n");
        return 1;
    }
    const TTossWork work; // dupe check, two export links, ZIP bundles and flow files
    const std::string one = f.root + "/one.pkt";
    if (Run({"python3", GeneratorScript(), "1", one}, f.root + "/gen.log") != 0) return 1;
    TInstallation ours(f.root + "/ours", "KBENCH");
    ours.Write(work);
    if (!ours.StartServer(f.run)) {
        fprintf(stderr, "vesk did not start (%s/vesk.out)\n", ours.base.c_str());
        return 1;
    }
    const int pairs = PairsWanted();
    const std::string T = f.root + "/cm";

    fprintf(stderr, "Tossing one message:\n");
    TPairs fixed;
    if (!fixed.Run(
            pairs, [&] { return Ours(ours, one, 1, work); }, [&] { return Theirs(T, one, 1, work); }))
        return 1;

    const long n = Messages();
    fprintf(stderr, "Tossing %ld messages, bundles:\n", n);
    ours.peakKb.clear();
    TPairs toss;
    if (!toss.Run(
            pairs, [&] { return Ours(ours, f.packet, n, work); },
            [&] { return Theirs(T, f.packet, n, work); }))
        return 1;
    ours.StopServer();
    std::vector<double> peaks(ours.peakKb.begin(), ours.peakKb.end());

    // The same toss with bare packets for the links: the toss alone, without the archiver's runs.
    TTossWork bare = work;
    bare.bundles = false;
    TInstallation plain(f.root + "/plain", "KBENCH");
    plain.Write(bare);
    if (!plain.StartServer(f.run)) {
        fprintf(stderr, "vesk did not start (%s/vesk.out)\n", plain.base.c_str());
        return 1;
    }
    fprintf(stderr, "Tossing %ld messages, packets:\n", n);
    TPairs packets;
    if (!packets.Run(
            pairs, [&] { return Ours(plain, f.packet, n, bare); },
            [&] { return Theirs(T, f.packet, n, bare); }))
        return 1;
    plain.StopServer();

    printf(
        "Tossing one message as a process (to the end line): ours %.3f s, crashmail %.3f s (goal 0.05 s)\n",
        TPairs::Median(fixed.ours), TPairs::Median(fixed.theirs));
    printf("Peak memory of marrok tossing %ld messages: %.0f MiB (goal 10 MiB)\n", n,
           TPairs::Median(peaks) / 1024);
    printf("Full toss of %ld messages (duplicate check, export to two links as packets): ours %.2f s, "
           "crashmail %.2f s, %d pairs in turn; ratio %.2f (goal 4)\n",
           n, TPairs::Median(packets.ours), TPairs::Median(packets.theirs), (int)packets.ratios.size(),
           packets.Ratio());
    printf("Full toss of %ld messages (duplicate check, export to two links as ZIP bundles with flow files): "
           "ours %.2f s, crashmail %.2f s, %d pairs in turn; ratio %.2f (goal 4)\n",
           n, TPairs::Median(toss.ours), TPairs::Median(toss.theirs), (int)toss.ratios.size(), toss.Ratio());
    return 0;
}
