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
    // On a new folder, or on the one given.
    explicit TSmallDisk(const char* size, const std::string& on = "")
        : dir(on.empty() ? kaztest::MakeScratchDir("kazfull") : on), own(on.empty()) {
        const std::string opts = std::string("size=") + size;
        mounted =
            !dir.empty() && geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~TSmallDisk() {
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
        if (own) rmdir(dir.c_str());
    }
    bool Resize(const char* size) {
        const std::string opts = std::string("size=") + size;
        return mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT, opts.c_str()) == 0;
    }
    std::string dir;
    bool own;
    bool mounted = false;
};

// A packet of count echomail messages for TEST.ECHO, each with a text of about size bytes.
void MakePacket(TTossSetup& setup, int count, size_t size) {
    TPacketMaker maker(setup.Path("in"));
    const std::string body = "A line of echomail text.\r" + std::string(size, 'x') + "\r";
    for (int i = 0; i < count; i++)
        maker.Echo("TEST.ECHO", ("Message " + std::to_string(i)).c_str(), body.c_str());
    maker.Close();
}

// Each subject of the area, with how often it is there.
std::map<std::string, int> Stored(TTossSetup& setup) {
    std::map<std::string, int> seen;
    for (const std::string& s : setup.Subjects("TEST.ECHO"))
        seen[s]++;
    return seen;
}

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

// The disk fills at a different point of the toss for each size of message.
TEST(FullDisk, TheRetryAfterAFullDiskStoresAndExportsEachMessageOnce) {
    kaztest::TPrivateRunDirectory run;
    for (size_t size : {300, 420, 550, 700}) {
        SCOPED_TRACE(size);
        TSmallDisk disk("2m");
        if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
        auto setup = SetupIn(disk.dir);
        ASSERT_EQ(setup->root.Path().rfind(disk.dir, 0), 0u);
        const int total = 1500;
        MakePacket(*setup, total, size);
        {
            TTossRun r(*setup);
            EXPECT_FALSE(r.Toss()) << "the disk was meant to fill: make the messages larger\n"
                                   << Joined(r.log);
            EXPECT_FALSE(Names(setup->Path("in")).empty()) << "the packet is kept";
        }
        const size_t before = Stored(*setup).size();
        EXPECT_GT(before, 0u);
        EXPECT_LT(before, (size_t)total);
        ASSERT_TRUE(disk.Resize("64m"));
        TTossRun r(*setup);
        EXPECT_TRUE(r.Toss()) << Joined(r.log);
        const auto seen = Stored(*setup);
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
}

// The duplicate table cannot grow: the toss stops after the message it could not record (the
// packet kept) instead of going on without the table, and the retry stores each message once.
TEST(FullDisk, AnUnwritableDuplicateTableStopsTheToss) {
    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
    mkdir(setup.Path("data").c_str(), 0700);
    TSmallDisk disk("12k", setup.Path("data"));
    if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const int total = 600;
    MakePacket(setup, total, 20);
    {
        TTossRun r(setup);
        EXPECT_FALSE(r.Toss());
        EXPECT_TRUE(r.log.Has("Duplicate table cannot be written: toss stopped")) << Joined(r.log);
        EXPECT_EQ(Names(setup.Path("in")).size(), 1u) << "the packet is kept";
    }
    const size_t before = Stored(setup).size();
    EXPECT_GT(before, 0u);
    EXPECT_LT(before, (size_t)total);
    ASSERT_TRUE(disk.Resize("1m"));
    TTossRun r(setup);
    EXPECT_TRUE(r.Toss()) << Joined(r.log);
    const auto seen = Stored(setup);
    EXPECT_EQ(seen.size(), (size_t)total);
    for (auto& [subject, n] : seen)
        EXPECT_EQ(n, 1) << subject;
    EXPECT_TRUE(Names(setup.Path("in")).empty());
}
