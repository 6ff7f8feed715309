// A toss whose disk fills in the middle: the packet stays, and once there is room again the retry
// stores every message exactly once. The root lies on a small tmpfs (needs root; skipped elsewhere).
#include "support/tosstest.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sys/mount.h>
#include <unistd.h>

using namespace tosstest;

namespace {

class TSmallDisk {
public:
    explicit TSmallDisk(const char* size) : dir(kaztest::MakeScratchDir("kazfull")) {
        const std::string opts = std::string("size=") + size;
        mounted =
            !dir.empty() && geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~TSmallDisk() {
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
        rmdir(dir.c_str());
    }
    bool Resize(const char* size) {
        const std::string opts = std::string("size=") + size;
        return mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT, opts.c_str()) == 0;
    }
    std::string dir;
    bool mounted = false;
};

// Builds the set-up inside another folder by pointing TMPDIR there for its construction.
std::unique_ptr<TTossSetup> SetupIn(const std::string& dir) {
    const char* old = getenv("TMPDIR");
    const std::string keep = old ? old : "";
    setenv("TMPDIR", dir.c_str(), 1);
    auto setup = std::make_unique<TTossSetup>();
    if (old)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
    return setup;
}

} // namespace

TEST(FullDisk, TheRetryAfterAFullDiskStoresEachMessageOnce) {
    kaztest::TPrivateRunDirectory run;
    TSmallDisk disk("2m");
    if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
    auto setup = SetupIn(disk.dir);
    ASSERT_EQ(setup->root.Path().rfind(disk.dir, 0), 0u);
    const int total = 1500;
    {
        TPacketMaker maker(setup->Path("in"));
        const std::string body =
            "A line of echomail text that takes some room on the disk.\r" + std::string(300, 'x') + "\r";
        for (int i = 0; i < total; i++) {
            maker.Echo("TEST.ECHO", ("Message " + std::to_string(i)).c_str(), body.c_str());
        }
        maker.Close();
    }
    {
        TTossRun r(*setup);
        EXPECT_FALSE(r.Toss()) << "the disk was meant to fill: make the messages larger\n" << Joined(r.log);
        EXPECT_FALSE(Names(setup->Path("in")).empty()) << "the packet is kept";
    }
    const size_t before = setup->Subjects("TEST.ECHO").size();
    EXPECT_GT(before, 0u);
    EXPECT_LT(before, (size_t)total);
    ASSERT_TRUE(disk.Resize("64m"));
    TTossRun r(*setup);
    EXPECT_TRUE(r.Toss()) << Joined(r.log);
    std::map<std::string, int> seen;
    for (const std::string& s : setup->Subjects("TEST.ECHO"))
        seen[s]++;
    EXPECT_EQ(seen.size(), (size_t)total);
    for (auto& [subject, n] : seen)
        EXPECT_EQ(n, 1) << subject;
    for (const std::string& n : Names(setup->Path("in")))
        ADD_FAILURE() << "left in the inbound: " << n;
    // The copies for the other link went out once each as well.
    std::map<std::string, int> sent;
    TCaptureLog quiet;
    TFidoMsg m(quiet);
    for (const std::string& n : Names(setup->Path("pout"))) {
        TFidoPacket pkt(quiet);
        ASSERT_TRUE(pkt.OpenPacket((setup->Path("pout") + "/" + n).c_str())) << n;
        EXPECT_EQ(pkt.Header.Key.To, Downlink);
        while (pkt.IsMessage() && pkt.ReadMessage(m))
            sent[m.Header.subject]++;
        pkt.ClosePacket();
    }
    EXPECT_EQ(sent.size(), (size_t)total) << Joined(r.log);
    for (auto& [subject, n] : sent)
        EXPECT_EQ(n, 1) << subject;
    EXPECT_TRUE(Names(setup->Path("ptmp")).empty());
}
