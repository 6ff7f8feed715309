// FTS-0001 sessions between two of our ends: the caller's packet and files, the pickup of the
// answering side's packet, and the ends of a session without work.
#include "comm/fts0001.h"
#include "comm/tests/support/portkit.h"
#include "comm/tests/support/sessionkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace kaztest;

namespace {

// Hands out the packet, the files and the pickup packet by what the session asks for.
class TFtsDoor : public TTestDoor, public TFts0001Callback {
public:
    using TTestDoor::TTestDoor;
    int GetSendFile(TSendFile& f) override {
        uint16_t kind = f.Kind;
        std::vector<TSendFile>& from = kind == TSendFile::MailPacket     ? packet
                                       : kind == TSendFile::PickupPacket ? pickup
                                                                         : files;
        asked.push_back(kind);
        if (from.empty()) return 0;
        f = from.front();
        f.Kind = kind;
        from.erase(from.begin());
        return 1;
    }
    void CallbackFts0001Completed(TSessionCode code) override { result = code; }
    static TSendFile Record(const std::string& path, const std::string& remote) {
        TSendFile f;
        snprintf(f.LocalPath, sizeof f.LocalPath, "%s", path.c_str());
        snprintf(f.RemoteName, sizeof f.RemoteName, "%s", remote.c_str());
        return f;
    }
    std::vector<TSendFile> packet, pickup;
    std::vector<uint16_t> asked;
    int result = 0;
};

class Fts0001Test : public ::testing::Test, public TCommTestBase {
protected:
    Fts0001Test() : a(owner, log, trace), b(owner, log, trace) {
        for (const char* d : {"a", "b", "send"})
            mkdir((dir / d).c_str(), 0755);
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        a.Open(("fd:" + std::to_string(sv[0])).c_str());
        b.Open(("fd:" + std::to_string(sv[1])).c_str());
    }
    TScratchDir dir{"kft"};
    TCaptureLog log, trace, progressA, progressB;
    TCommOwner owner{log};
    TComm a, b;
};

} // namespace

TEST_F(Fts0001Test, CallerSendsPacketAndFilesThenPicksUp) {
    std::string pkt = RandomBytes(3000, 1), f1 = RandomBytes(20000, 2), f2 = RandomBytes(129, 3),
                back = RandomBytes(5000, 4);
    WriteFileOf(dir / "send/out.pkt", pkt);
    WriteFileOf(dir / "send/file1.zip", f1);
    WriteFileOf(dir / "send/f2.txt", f2);
    WriteFileOf(dir / "send/back.pkt", back);
    TFtsDoor doorA(progressA, dir / "a"), doorB(progressB, dir / "b");
    doorA.packet.push_back(TFtsDoor::Record(dir / "send/out.pkt", "out.pkt"));
    doorA.files.push_back(TFtsDoor::Record(dir / "send/file1.zip", "file1.zip"));
    doorA.files.push_back(TFtsDoor::Record(dir / "send/f2.txt", "f2.txt"));
    doorB.pickup.push_back(TFtsDoor::Record(dir / "send/back.pkt", "back.pkt"));
    TFts0001 sa(doorA, a, doorA), sb(doorB, b, doorB);
    sb.StartFts0001Session(0);
    sa.StartFts0001Session(1);
    ASSERT_TRUE(Pump([&] { return doorA.result && doorB.result; }, 120000));
    EXPECT_EQ(doorA.result, 4);
    EXPECT_EQ(doorB.result, 4);
    // Everything goes with SEAlink headers between us, so under its own name.
    EXPECT_TRUE(ReadFile(dir / "b/out.pkt") == pkt);
    EXPECT_TRUE(ReadFile(dir / "b/file1.zip") == f1);
    EXPECT_TRUE(ReadFile(dir / "b/f2.txt") == f2);
    EXPECT_TRUE(ReadFile(dir / "a/back.pkt") == back);
    EXPECT_EQ(doorA.sentCodes, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(doorB.sentCodes, (std::vector<int>{1}));
    EXPECT_EQ(doorA.asked, (std::vector<uint16_t>{2, 0, 0, 0}));
    EXPECT_EQ(doorB.asked, (std::vector<uint16_t>{1, 0}));
    EXPECT_EQ(doorB.received, 3);
    EXPECT_EQ(doorA.received, 1);
    EXPECT_TRUE(log.Has("FTS-0001 pickup mail / files"));
    EXPECT_TRUE(log.Has("FTS-0001 have pickup for caller"));
    EXPECT_FALSE(log.Has("FTS-0001 timeout: not Fido (R2.2)"));
    EXPECT_EQ(sa.GetState(), TFts0001::Idle);
    EXPECT_FALSE(a.IsCallback(&sa));
}

namespace {
class Fts0001ClockTest : public TVirtualTime, public Fts0001Test {};
} // namespace

TEST_F(Fts0001ClockTest, SessionsWithoutWorkEndAsTheyShould) {
    {
        // No TSYNC for the answering side: R2.2.
        TFtsDoor door(progressB, dir / "b");
        TFts0001 s(door, b, door);
        s.StartFts0001Session(0);
        ASSERT_TRUE(Pump([&] { return door.result != 0; }, 100000));
        EXPECT_EQ(door.result, 3);
        EXPECT_TRUE(log.Has("FTS-0001 timeout: not Fido (R2.2)"));
    }
    {
        // No packet to send: at once, code 3.
        TFtsDoor door(progressA, dir / "a");
        TFts0001 s(door, a, door);
        s.StartFts0001Session(1);
        EXPECT_EQ(door.result, 3);
        EXPECT_EQ(door.sendingDone, 1);
    }
    {
        // Nobody answers TSYNC: 30 s, then S3.2.
        WriteFileOf(dir / "send/p.pkt", "x");
        TFtsDoor door(progressA, dir / "a");
        door.packet.push_back(TFtsDoor::Record(dir / "send/p.pkt", "p.pkt"));
        TFts0001 s(door, a, door);
        s.StartFts0001Session(1);
        ASSERT_TRUE(Pump([&] { return door.result != 0; }, 100000));
        EXPECT_EQ(door.result, 3);
        EXPECT_TRUE(log.Has("FTS-0001 timeout: line not clear (S3.2)"));
        EXPECT_TRUE(progressA.Has("tx Failure"));
    }
}

// The caller hangs up instead of waiting for the answering side to end: once the pickup batch is
// out, that is the end of a complete session for the answering side; before it, a failed one.
TEST_F(Fts0001Test, TheCallerHangingUpEndsTheAnsweringSideByHowFarItsPickupGot) {
    struct Case {
        const char* when;
        bool afterPickup; // hang up once the caller has the whole pickup batch, else once it is offered
        int answering;
    } cases[] = {{"after the pickup", true, 4}, {"during the pickup", false, 3}};
    WriteFileOf(dir / "send/out.pkt", RandomBytes(2000, 5));
    const std::string back = RandomBytes(60000, 6);
    WriteFileOf(dir / "send/back.pkt", back);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        TComm ca(owner, log, trace), cb(owner, log, trace);
        ASSERT_TRUE(ca.Open(("fd:" + std::to_string(sv[0])).c_str()));
        ASSERT_TRUE(cb.Open(("fd:" + std::to_string(sv[1])).c_str()));
        TFtsDoor doorA(progressA, dir / "a"), doorB(progressB, dir / "b");
        doorA.packet.push_back(TFtsDoor::Record(dir / "send/out.pkt", "out.pkt"));
        doorB.pickup.push_back(TFtsDoor::Record(dir / "send/back.pkt", "back.pkt"));
        auto sa = std::make_unique<TFts0001>(doorA, ca, doorA);
        TFts0001 sb(doorB, cb, doorB);
        sb.StartFts0001Session(0);
        sa->StartFts0001Session(1);
        const auto offered = [&] {
            return std::find(doorB.asked.begin(), doorB.asked.end(), TSendFile::PickupPacket) !=
                   doorB.asked.end();
        };
        ASSERT_TRUE(Pump([&] { return c.afterPickup ? doorA.receivingDone > 0 : offered(); }, 120000));
        ASSERT_EQ(doorB.result, 0) << "the answering side still waits";
        // The caller's session goes with its port.
        const int caller = doorA.result;
        sa.reset();
        ca.Close();
        close(sv[0]);
        ASSERT_TRUE(Pump([&] { return doorB.result != 0; }, 60000));
        EXPECT_EQ(doorB.result, c.answering);
        if (c.afterPickup) {
            EXPECT_NE(caller, 3);
            EXPECT_TRUE(ReadFile(dir / "a/back.pkt") == back);
            EXPECT_EQ(doorB.sentCodes, (std::vector<int>{1}));
        }
        cb.Close();
        close(sv[1]);
        std::filesystem::remove(dir / "a/back.pkt");
    }
}

// A SEAlink receiver's acknowledgements (ACK or NAK, block number, complement) can still arrive when a
// transfer has ended; a block number can read as 'C', NAK or TSYNC. The steps after the transfer
// act on none of them: the EOT waits for a lone 'C', the pickup for a real TSYNC.
TEST_F(Fts0001ClockTest, StepsAfterATransferSkipAcknowledgementFrames) {
    WriteFileOf(dir / "send/p.pkt", RandomBytes(100, 5));
    TFtsDoor door(progressA, dir / "a");
    door.packet.push_back(TFtsDoor::Record(dir / "send/p.pkt", "p.pkt"));
    TFts0001 s(door, a, door);
    TRecordingCallback far(b);
    b.AttachCallback(&far, 500, 500);
    auto send = [&](const std::string& text) {
        TComm::TLockTx t(b);
        t->PutBlock(text.data(), unsigned(text.size()));
    };
    auto wait = [&](size_t size) { return Pump([&] { return far.received.size() >= size; }, 60000); };
    s.StartFts0001Session(1);
    ASSERT_TRUE(Pump([&] { return far.received.find('\xAE') != std::string::npos; }, 60000));
    far.received.clear();
    send("C");
    ASSERT_TRUE(wait(133)); // the SEAlink header
    send(std::string("\x06\x00\xFF", 3));
    ASSERT_TRUE(wait(133 * 2)); // the packet's one block
    send(std::string("\x06\x01\xFE", 3));
    ASSERT_TRUE(wait(133 * 2 + 1)); // the EOT
    send(std::string("\x06\x02\xFD", 3));
    ASSERT_TRUE(Pump([&] { return s.GetState() == TFts0001::TxWaitEot; }, 60000));
    far.received.clear();
    send(std::string("\x06\x43\xBC\x15\x15\xEA", 6));
    EXPECT_FALSE(Pump([&] { return !far.received.empty(); }, 1000)) << "acted on a frame's byte";
    send("C");
    ASSERT_TRUE(wait(1));
    EXPECT_EQ(far.received, "\x04");
    ASSERT_EQ(s.GetState(), TFts0001::RxTsync); // the caller picks up
    far.received.clear();
    send(std::string("\x06\xAE\x51", 3));
    ASSERT_TRUE(Pump([&] { return door.result != 0; }, 60000));
    EXPECT_EQ(door.result, 4); // nothing to pick up: no TSYNC came
    EXPECT_EQ(far.received, "") << "a receive was started";
    EXPECT_EQ(door.received, 0);
    b.DetachCallback(&far);
}
