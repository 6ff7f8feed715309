// Xmodem, TeLink and SEAlink between two of our ends (straight, and over virtual modems that corrupt
// line bytes), resuming with RESYNC, and lrzsz's sx and rx as the plain Xmodem peer both ways.
#include "comm/tests/support/sessionkit.h"
#include "comm/xmodem.h"
#include "platform/commport.h"
#include "platform/writefault.h"
#include "util/checksum.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tuple>

using namespace kaztest;

namespace {

struct TXDone : TXmodemCallback {
    void CallbackXmodemCompleted(int c) override { code = c; }
    int code = 0;
};

class XmodemTest : public ::testing::Test, public TCommTestBase {
protected:
    void SetUp() override {
        for (const char* d : {"send", "recv"})
            mkdir((dir / d).c_str(), 0755);
    }
    TScratchDir dir{"kxm"};
    TCaptureLog log, trace, progressA, progressB;
    TCommOwner owner{log};
};

// Two ports joined by a socket pair, or by two virtual modems that dial each other.
struct TLine {
    TLine(TCommOwner& owner, TCaptureLog& log, TCaptureLog& trace)
        : a(owner, log, trace), b(owner, log, trace) {}
    bool Direct() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        return a.Open(("fd:" + std::to_string(sv[0])).c_str()) &&
               b.Open(("fd:" + std::to_string(sv[1])).c_str());
    }
    bool Modems(double corrupt) {
        char spec[80];
        snprintf(spec, sizeof spec, "vmodem:listen=0;corrupt=%g;seed=5", corrupt);
        if (!a.Open(spec)) return false;
        int port = kazplat::CommListenPort(a.GetHandle());
        snprintf(spec, sizeof spec, "vmodem:corrupt=%g;seed=9;dial=1=127.0.0.1:%d", corrupt, port);
        if (!b.Open(spec)) return false;
        TRecordingCallback wa(a), wb(b);
        a.AttachCallback(&wa, 200, 1000);
        b.AttachCallback(&wb, 200, 1000);
        {
            TComm::TLockTx tx(b);
            tx->PutString("ATD1\r");
        }
        bool answered = false;
        bool ok = Pump(
            [&] {
                if (!answered && wa.received.find("RING") != std::string::npos) {
                    answered = true;
                    TComm::TLockTx tx(a);
                    tx->PutString("ATA\r");
                }
                return wa.received.find("CONNECT") != std::string::npos &&
                       wb.received.find("CONNECT") != std::string::npos && a.IsCarrier() && b.IsCarrier();
            },
            30000);
        // What is left of the connect lines.
        Pump([] { return false; }, 200);
        a.DetachCallback(&wa);
        b.DetachCallback(&wb);
        a.PurgeRx();
        b.PurgeRx();
        return ok;
    }
    TComm a, b;
};

// Our SEAlink sender at 33600 bps on one end of a socket pair; the test answers for the receiver on
// the other (far).
struct TSenderRig {
    TSenderRig(TCommOwner& owner, TCaptureLog& log, TCaptureLog& trace, TCaptureLog& progress,
               const std::string& inbound, unsigned chunk)
        : line(owner, log, trace), direct(line.Direct()), door(progress, inbound), tx(done, line.a, door),
          far(line.b) {
        door.speed = 33600;
        line.b.AttachCallback(&far, chunk, chunk);
    }
    ~TSenderRig() { line.b.DetachCallback(&far); }
    TLine line;
    bool direct;
    TTestDoor door;
    TXDone done;
    TXmodem tx;
    TRecordingCallback far;
};

TSendFile SendRecord(const std::string& path, const std::string& remote, uint32_t time = 0) {
    TSendFile f;
    snprintf(f.LocalPath, sizeof f.LocalPath, "%s", path.c_str());
    snprintf(f.RemoteName, sizeof f.RemoteName, "%s", remote.c_str());
    f.Time = time;
    return f;
}

enum THeader { SeaLink, TeLink };

struct TCase {
    const char* name;
    THeader header;
    bool crc;       // the receiver starts with 'C'
    uint32_t speed; // the sender's connect speed: 9600 and more offers SLO
    double corrupt; // per line byte; 0 over a socket pair
    size_t size;
};

// A CRC data block numbered n with the 128 bytes of data at (n - 1) * 128.
std::string DataBlock(long n, const std::string& data) {
    std::string b(1, '\x01');
    b += char(uint8_t(n));
    b += char(uint8_t(~n));
    std::string part = data.substr(size_t(n - 1) * 128, 128);
    part.resize(128, '\x1A');
    b += part;
    TCrc16R c;
    c.Update(part.data(), 128);
    b += char(c.GetCrc() >> 8);
    b += char(c.GetCrc() & 0xFF);
    return b;
}

} // namespace

TEST_F(XmodemTest, FilesArriveIdenticalWithEveryHeaderAndOnANoisyLine) {
    std::vector<TCase> cases = {
        {"sealink-slo", SeaLink, true, 33600, 0, 70001},
        {"sealink-2400", SeaLink, true, 2400, 0, 40000},
        {"telink-crc", TeLink, true, 2400, 0, 3000},
        {"telink-sum", TeLink, false, 2400, 0, 1},
        {"empty", SeaLink, true, 2400, 0, 0},
        {"sea-noisy", SeaLink, true, 2400, 0.0002, 30000},
        {"tel-noisy", TeLink, true, 2400, 0.0002, 15000},
        {"sum-noisy", TeLink, false, 2400, 0.0002, 10000},
        {"slo-noisy", SeaLink, true, 33600, 0.0002, 30000},
        {"slo-noisier", SeaLink, true, 33600, 0.001, 30000},
        {"slo-big", SeaLink, true, 19200, 0.0003, 100000},
    };
    uint32_t seed = 1;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TLine line(owner, log, trace);
        ASSERT_TRUE(c.corrupt > 0 ? line.Modems(c.corrupt) : line.Direct());
        std::string data = RandomBytes(c.size, seed++);
        std::string remote = std::string(c.name) + ".bin"; // SEAlink carries at most 16 characters
        WriteFileOf(dir / ("send/" + remote), data);
        TTestDoor doorA(progressA, dir / "recv"), doorB(progressB, dir / "recv");
        doorA.speed = c.speed;
        TXDone doneA, doneB;
        TXmodem tx(doneA, line.a, doorA), rx(doneB, line.b, doorB);
        rx.rxStartCrc = c.crc;
        if (c.header == SeaLink)
            tx.StartXmodemTx(SendRecord(dir / ("send/" + remote), remote, 1600000000), 0);
        else
            tx.StartXmodemTxTeLink(SendRecord(dir / ("send/" + remote), remote, 1600000000));
        rx.StartXmodemRx("default.bin");
        ASSERT_TRUE(Pump([&] { return doneA.code && doneB.code; }, 120000));
        EXPECT_EQ(doneA.code, TXmodem::Success);
        EXPECT_EQ(doneB.code, TXmodem::Success);
        EXPECT_TRUE(ReadFile(dir / ("recv/" + remote)) == data) << ReadFile(dir / ("recv/" + remote)).size();
        EXPECT_EQ(FileTime(dir / ("recv/" + remote)), c.header == SeaLink ? 1600000000 : 1600000000);
        EXPECT_EQ(rx.RemoteProgram(), "Kazorin");
        EXPECT_EQ(tx.GetState(), TXmodem::Idle);
        EXPECT_EQ(rx.GetMode(), TXmodem::ModeIdle);
    }
    EXPECT_TRUE(log.Has("TeLink receive, Kazorin"));
    EXPECT_TRUE(log.Has("SEAlink receive (SLO RESYNC), Kazorin"));
    EXPECT_TRUE(log.Has("SEAlink receive (RESYNC), Kazorin"));
}

// In overdrive the sender runs far ahead: after a RESYNC whole files' worth of earlier blocks can
// arrive before the answer, with block numbers repeating every 256 blocks, ACK-looking bytes and an
// EOT among them. Only the answer is stored, and nothing before it counts as an error.
TEST_F(XmodemTest, SeaLinkOverdriveWaitsForTheAnswerToItsResync) {
    TLine line(owner, log, trace);
    ASSERT_TRUE(line.Direct());
    const long blocks = 514; // the block after the last has the low byte of block 3 too
    std::string data = RandomBytes(size_t(blocks) * 128 - 50, 21);
    TTestDoor doorB(progressB, dir / "recv");
    TXDone doneB;
    TXmodem rx(doneB, line.b, doorB);
    TRecordingCallback far(line.a);
    line.a.AttachCallback(&far, 10, 10);
    rx.StartXmodemRx("default.bin");
    ASSERT_TRUE(Pump([&] { return far.received.find('C') != std::string::npos; }, 30000));
    auto send = [&](const std::string& s) {
        for (size_t at = 0; at < s.size(); at += 2048) {
            ASSERT_TRUE(Pump([&] { return line.a.GetBytesToSend() < 2048; }, 30000));
            TComm::TLockTx tx(line.a);
            tx->PutBlock(s.data() + at, unsigned(std::min<size_t>(2048, s.size() - at)));
        }
    };
    uint8_t header[128];
    TXmodem::BuildSeaLinkHeader(header, uint32_t(data.size()), 1600000000, "slo.bin", "Far", true, true);
    std::string h = std::string("\x01\x00\xFF", 3) + std::string(reinterpret_cast<char*>(header), 128);
    TCrc16R c;
    c.Update(header, 128);
    h += char(c.GetCrc() >> 8);
    h += char(c.GetCrc() & 0xFF);
    std::string damaged = DataBlock(3, data);
    damaged[40] ^= 0x10;
    send(h + DataBlock(1, data) + DataBlock(2, data) + damaged + DataBlock(4, data));
    const std::string request = TXmodem::ResyncPacket(3);
    ASSERT_TRUE(Pump([&] { return far.received.find(request) != std::string::npos; }, 30000));
    std::string stale;
    for (long n = 5; n <= blocks; ++n) {
        if (n == 259) stale += '\x06'; // as if block 258's CRC ended in ACK: 259 is not block 3
        stale += DataBlock(n, data);
    }
    stale += "\x06\x04"; // the end of the earlier run
    std::string answer = "\x06";
    for (long n = 3; n <= blocks; ++n)
        answer += DataBlock(n, data);
    send(stale + answer + "\x04");
    ASSERT_TRUE(Pump([&] { return doneB.code != 0; }, 30000));
    EXPECT_EQ(doneB.code, TXmodem::Success);
    EXPECT_TRUE(ReadFile(dir / "recv/slo.bin") == data);
    EXPECT_EQ(CountOf(far.received, request), 1u) << "stale data made the receiver ask again";
    EXPECT_FALSE(log.Has("Xmodem RX: too many tries"));
    line.a.DetachCallback(&far);
}

// A receiver that acknowledges every block, far behind a sender in overdrive: its acknowledgements
// come long after the last block, and their 8-bit numbers repeat. Each is read as the block after
// the last one acknowledged, the EOT waits for them, and only the EOT's own ACK ends the send.
TEST_F(XmodemTest, SeaLinkOverdriveTakesLateAcknowledgementsInOrder) {
    const long blocks = 600; // the EOT is block 601, low byte 0x59, as block 89's
    std::string data = RandomBytes(size_t(blocks) * 128, 23);
    WriteFileOf(dir / "send/late.bin", data);
    TSenderRig rig(owner, log, trace, progressA, dir / "recv", 5000);
    ASSERT_TRUE(rig.direct);
    auto [far, tx, doneA] = std::tie(rig.far, rig.tx, rig.done);
    auto ack = [](long n) { return std::string{'\x06', char(uint8_t(n)), char(uint8_t(~n))}; };
    tx.StartXmodemTx(SendRecord(dir / "send/late.bin", "late.bin"), 'C');
    ASSERT_TRUE(Pump([&] { return far.received.size() >= 133; }, 30000));
    far.Send(ack(0));
    const size_t all = 133 * size_t(blocks + 1);
    ASSERT_TRUE(Pump([&] { return far.received.size() >= all; }, 30000));
    std::string late;
    for (long n = 1; n <= blocks; ++n)
        late += ack(n);
    far.Send(late);
    ASSERT_TRUE(Pump([&] { return far.received.size() > all; }, 30000));
    EXPECT_EQ(far.received.substr(all), "\x04") << "blocks sent again, or more than the EOT";
    // Every acknowledgement is in: none of them ends the send.
    EXPECT_FALSE(Pump([&] { return doneA.code != 0; }, 500)) << "an earlier block's ACK taken for the EOT's";
    far.Send(ack(blocks + 1));
    ASSERT_TRUE(Pump([&] { return doneA.code != 0; }, 30000));
    EXPECT_EQ(doneA.code, TXmodem::Success);
    EXPECT_EQ(far.received.size(), all + 1);
}

// A windowed SEAlink sender has all its blocks out before their acknowledgements: its EOT waits
// for them (or for a quiet line), so no acknowledgement still on its way is read as the EOT's.
TEST_F(XmodemTest, SeaLinkEotWaitsForTheAcknowledgementsOfTheBlocksBeforeIt) {
    TLine line(owner, log, trace);
    ASSERT_TRUE(line.Direct());
    const long blocks = 3; // fewer than the window: all go out at once
    std::string data = RandomBytes(size_t(blocks) * 128, 24);
    WriteFileOf(dir / "send/w.bin", data);
    TTestDoor doorA(progressA, dir / "recv");
    doorA.speed = 2400; // no overdrive
    TXDone doneA;
    TXmodem tx(doneA, line.a, doorA);
    TRecordingCallback far(line.b);
    line.b.AttachCallback(&far, 5000, 5000);
    auto ack = [](long n) { return std::string{'\x06', char(uint8_t(n)), char(uint8_t(~n))}; };
    tx.StartXmodemTx(SendRecord(dir / "send/w.bin", "w.bin"), 'C');
    ASSERT_TRUE(Pump([&] { return far.received.size() >= 133; }, 30000));
    far.Send(ack(0));
    const size_t all = 133 * size_t(blocks + 1);
    ASSERT_TRUE(Pump([&] { return far.received.size() >= all; }, 30000));
    // Less than the quiet time the sender gives a silent receiver.
    EXPECT_FALSE(Pump([&] { return far.received.size() > all; }, 500)) << "the EOT went before the ACKs";
    EXPECT_EQ(far.received.size(), all);
    far.Send(ack(1) + ack(2));
    EXPECT_FALSE(Pump([&] { return far.received.size() > all; }, 300)) << "the EOT went before the last ACK";
    far.Send(ack(3));
    ASSERT_TRUE(Pump([&] { return far.received.size() > all; }, 30000));
    EXPECT_EQ(far.received.substr(all), "\x04");
    far.Send(ack(blocks + 1));
    ASSERT_TRUE(Pump([&] { return doneA.code != 0; }, 30000));
    EXPECT_EQ(doneA.code, TXmodem::Success);
    line.b.DetachCallback(&far);
}

// A RESYNC request cut short by a new one (a stray SYN, or a request sent again) is read from the
// new SYN on instead of being refused, so the two sides cannot refuse each other for ever.
TEST_F(XmodemTest, SeaLinkSenderRestartsAResyncRequestAtEachSyn) {
    std::string data = RandomBytes(10 * 128, 22);
    WriteFileOf(dir / "send/r.bin", data);
    TSenderRig rig(owner, log, trace, progressA, dir / "recv", 10);
    ASSERT_TRUE(rig.direct);
    auto [far, tx, doneA] = std::tie(rig.far, rig.tx, rig.done);
    tx.StartXmodemTx(SendRecord(dir / "send/r.bin", "r.bin"), 'C');
    ASSERT_TRUE(Pump([&] { return far.received.size() >= 133; }, 30000));
    far.Send(std::string("\x06\x00\xFF", 3)); // block 0 taken: overdrive to the end
    ASSERT_TRUE(
        Pump([&] { return far.received.size() >= 133 * 11 + 1 && far.received.back() == '\x04'; }, 30000));
    far.Send("\x16"
             "2" +
             TXmodem::ResyncPacket(5));
    ASSERT_TRUE(Pump([&] { return log.Has("SEAlink tx: RESYNC to block 5 (pos 512)"); }, 30000));
    EXPECT_FALSE(log.Has("SEAlink Send: RESYNC bad byte '16'"));
    // The sender's ACK of the request, blocks 5 to 10 again and, once the line is quiet, the EOT.
    const size_t again = 133 * 11 + 1 + 1 + 133 * 6 + 1;
    ASSERT_TRUE(Pump([&] { return far.received.size() >= again && far.received.back() == '\x04'; }, 30000));
    far.Send(std::string("\x06\x0B\xF4", 3)); // the EOT (block 11) taken
    ASSERT_TRUE(Pump([&] { return doneA.code != 0; }, 30000));
    EXPECT_EQ(doneA.code, TXmodem::Success);
}

// A receiver that holds the whole file already asks to resume at or past its end: the sender takes
// that as the file delivered (ACK, then the EOT) and the transfer ends as a success, so the batch goes
// on; before, a request past the last block was refused again and again until the call broke.
TEST_F(XmodemTest, SeaLinkResyncAtOrPastTheEndCountsTheFileAsSent) {
    for (long asked : {23l, 25l}) { // 2744 bytes are 22 blocks: 23 is the block after the last
        SCOPED_TRACE(asked);
        WriteFileOf(dir / "send/dup.bin", RandomBytes(2744, 23));
        TSenderRig rig(owner, log, trace, progressA, dir / "recv", 10);
        ASSERT_TRUE(rig.direct);
        auto [far, tx, doneA] = std::tie(rig.far, rig.tx, rig.done);
        tx.StartXmodemTx(SendRecord(dir / "send/dup.bin", "dup.bin"), 'C');
        ASSERT_TRUE(Pump([&] { return far.received.size() >= 133; }, 30000)); // the header
        far.Send(TXmodem::ResyncPacket(asked));
        ASSERT_TRUE(Pump([&] { return far.received.size() >= 135; }, 30000));
        EXPECT_EQ(far.received.substr(133), "\x06\x04") << "the request's ACK, then the EOT";
        EXPECT_TRUE(log.Has("SEAlink tx: RESYNC to block " + std::to_string(asked)));
        EXPECT_EQ(log.Has("SEAlink tx: the receiver has all of dup.bin already, counted as sent"),
                  asked > 23);
        far.Send(std::string("\x06\x17\xE8", 3)); // the EOT (block 23) taken
        ASSERT_TRUE(Pump([&] { return doneA.code != 0; }, 30000));
        EXPECT_EQ(doneA.code, TXmodem::Success);
        log.Clear();
    }
}

// A part of the file is here already: RESYNC asks for the rest, and the sender goes on from there.
TEST_F(XmodemTest, SeaLinkResumesAPartialFileWithResync) {
    TLine line(owner, log, trace);
    ASSERT_TRUE(line.Direct());
    std::string data = RandomBytes(50000, 3);
    WriteFileOf(dir / "send/part.bin", data);
    WriteFileOf(dir / "recv/part.bin", data.substr(0, 20000));
    TTestDoor doorA(progressA, dir / "recv"), doorB(progressB, dir / "recv");
    doorA.speed = 2400;
    TXDone doneA, doneB;
    TXmodem tx(doneA, line.a, doorA), rx(doneB, line.b, doorB);
    tx.StartXmodemTx(SendRecord(dir / "send/part.bin", "part.bin"), 0);
    rx.StartXmodemRx("default.bin");
    ASSERT_TRUE(Pump([&] { return doneA.code && doneB.code; }, 60000));
    EXPECT_EQ(doneA.code, TXmodem::Success);
    EXPECT_EQ(doneB.code, TXmodem::Success);
    EXPECT_TRUE(ReadFile(dir / "recv/part.bin") == data);
    // 20000 bytes are 156 whole blocks: the sender restarts at block 157.
    EXPECT_TRUE(log.Has("SEAlink tx: RESYNC to block 157 (pos 19968)"));
}

// Hostile names in headers, a refused file, and an EOT before any block.
TEST_F(XmodemTest, HeaderNamesAreMadeSafeAndRefusalsEndAsFileFailures) {
    struct {
        std::string remote;
        std::string stored;
    } names[] = {{"../../etc/passwd", "passwd"}, {"c:\\dos\\x.exe", "x.exe"}, {"..", "unnamed"}};
    for (auto& n : names) {
        SCOPED_TRACE(n.remote);
        TLine line(owner, log, trace);
        ASSERT_TRUE(line.Direct());
        std::string data = RandomBytes(500, 8);
        WriteFileOf(dir / "send/h.bin", data);
        TTestDoor doorA(progressA, dir / "recv"), doorB(progressB, dir / "recv");
        TXDone doneA, doneB;
        TXmodem tx(doneA, line.a, doorA), rx(doneB, line.b, doorB);
        tx.StartXmodemTx(SendRecord(dir / "send/h.bin", n.remote), 0);
        rx.StartXmodemRx("default.bin");
        ASSERT_TRUE(Pump([&] { return doneA.code && doneB.code; }, 30000));
        ASSERT_EQ(doorB.offered.size(), 1u);
        EXPECT_EQ(doorB.offered[0], n.stored);
        EXPECT_TRUE(ReadFile(dir / ("recv/" + n.stored)) == data);
    }
    {
        TLine line(owner, log, trace);
        ASSERT_TRUE(line.Direct());
        WriteFileOf(dir / "send/no.bin", "refused");
        TTestDoor doorA(progressA, dir / "recv"), doorB(progressB, dir / "recv");
        doorB.refuse.insert("no.bin");
        TXDone doneA, doneB;
        TXmodem tx(doneA, line.a, doorA), rx(doneB, line.b, doorB);
        tx.StartXmodemTx(SendRecord(dir / "send/no.bin", "no.bin"), 0);
        rx.StartXmodemRx("default.bin");
        ASSERT_TRUE(Pump([&] { return doneB.code != 0; }, 30000));
        EXPECT_EQ(doneB.code, TXmodem::FileFailure);
        EXPECT_TRUE(log.Has("Xmodem RX: file open error (no.bin)"));
        EXPECT_NE(access((dir / "recv/no.bin").c_str(), F_OK), 0);
    }
    {
        // An inbound of 250 characters: no path of a header's name fits below it. Xmodem has no
        // skip, so the refusal names the limit and ends the transfer.
        std::string deep = dir / "recv";
        while (deep.size() < 250)
            deep += deep.size() + 1 < 250 ? "/d" : "d";
        std::filesystem::create_directories(deep);
        TLine line(owner, log, trace);
        ASSERT_TRUE(line.Direct());
        WriteFileOf(dir / "send/deep.bin", "too deep");
        TTestDoor doorA(progressA, dir / "recv"), doorB(progressB, deep);
        TXDone doneA, doneB;
        TXmodem tx(doneA, line.a, doorA), rx(doneB, line.b, doorB);
        tx.StartXmodemTx(SendRecord(dir / "send/deep.bin", "deep.bin"), 0);
        rx.StartXmodemRx("default.bin");
        ASSERT_TRUE(Pump([&] { return doneB.code != 0; }, 30000));
        EXPECT_EQ(doneB.code, TXmodem::FileFailure);
        EXPECT_TRUE(log.Has("Xmodem RX: deep.bin refused: its local path would pass 255 bytes"))
            << ::testing::PrintToString(log.lines);
    }
    {
        TLine line(owner, log, trace);
        ASSERT_TRUE(line.Direct());
        TTestDoor doorB(progressB, dir / "recv");
        TXDone doneB;
        TXmodem rx(doneB, line.b, doorB);
        TRecordingCallback far(line.a);
        line.a.AttachCallback(&far, 10, 10);
        rx.StartXmodemRx("nothing.bin");
        {
            TComm::TLockTx tx(line.a);
            tx->PutString("\x04");
        }
        ASSERT_TRUE(Pump([&] { return doneB.code != 0; }, 30000));
        EXPECT_EQ(doneB.code, TXmodem::Success);
        EXPECT_NE(access((dir / "recv/nothing.bin").c_str(), F_OK), 0);
        line.a.DetachCallback(&far);
    }
}

namespace {
class XmodemClockTest : public TVirtualTime, public XmodemTest {};
} // namespace

// Each state's row holds its time and tries as the protocol is defined, and both ends keep them on
// the clock against a far end that says nothing, or only noise.
TEST_F(XmodemClockTest, EveryStateKeepsItsTimeAndTries) {
    using S = TXmodem::TState;
    struct TWant {
        S state;
        int seconds;
        int tries;
    };
    for (const TWant& w : {TWant{S::TxSending, 5, 11}, TWant{S::TxDrain, 2, 0}, TWant{S::TxResync, 0, 0},
                           TWant{S::RxFirst, 5, 11}, TWant{S::RxData, 5, 11}, TWant{S::RxResyncSent, 10, 0},
                           TWant{S::RxEot, 1, 0}}) {
        EXPECT_EQ(TXmodem::Row(w.state).seconds, w.seconds) << int(w.state);
        EXPECT_EQ(TXmodem::Row(w.state).tries, w.tries) << int(w.state);
    }
    EXPECT_EQ(TXmodem::ProgressSec, 30u);
    EXPECT_EQ(TXmodem::ChecksumTry, 6);

    TLine line(owner, log, trace);
    ASSERT_TRUE(line.Direct());
    TRecordingCallback far(line.a);
    line.a.AttachCallback(&far, 5000, 5000);
    auto heard = [&](size_t n) { return Pump([&] { return far.received.size() >= n; }, 120000); };
    {
        // The receiver's first block: a try every 5 s; noise counts as a try too, and from the
        // sixth it asks for checksum blocks; the eleventh ends it.
        TTestDoor door(progressB, dir / "recv");
        TXDone done;
        TXmodem rx(done, line.b, door);
        rx.StartXmodemRx("first.bin");
        ASSERT_TRUE(heard(1));
        uint64_t first = GetTickCount();
        ASSERT_TRUE(heard(2));
        EXPECT_GE(GetTickCount() - first, 5000u);
        EXPECT_LT(GetTickCount() - first, 5200u);
        while (done.code == 0) {
            size_t n = far.received.size();
            far.Send("x");
            ASSERT_TRUE(Pump([&] { return far.received.size() > n || done.code != 0; }, 120000));
        }
        EXPECT_EQ(far.received, "CCCCCC\x15\x15\x15\x15\x15");
        EXPECT_EQ(done.code, TXmodem::LinkFailure);
        EXPECT_TRUE(log.Has("Xmodem RX: trying checksum mode"));
        EXPECT_TRUE(log.Has("Xmodem RX: too many tries (XR2.1)"));
    }
    {
        // After a block: a NAK 5 s later; after the EOT, the last ACK 1 s later.
        far.received.clear();
        std::string data = RandomBytes(200, 31);
        TTestDoor door(progressB, dir / "recv");
        TXDone done;
        TXmodem rx(done, line.b, door);
        rx.StartXmodemRx("data.bin");
        ASSERT_TRUE(heard(1));
        far.Send(DataBlock(1, data));
        ASSERT_TRUE(heard(2)); // its ACK
        uint64_t acked = GetTickCount();
        ASSERT_TRUE(heard(3));
        EXPECT_EQ(far.received.substr(1), "\x06\x15");
        EXPECT_GE(GetTickCount() - acked, 5000u);
        EXPECT_LT(GetTickCount() - acked, 5200u);
        far.Send(DataBlock(2, data));
        ASSERT_TRUE(heard(4));
        far.Send("\x04");
        uint64_t eot = GetTickCount();
        ASSERT_TRUE(Pump([&] { return done.code != 0; }, 120000));
        EXPECT_EQ(done.code, TXmodem::Success);
        ASSERT_TRUE(heard(5));
        EXPECT_EQ(far.received.back(), '\x06');
        EXPECT_GE(GetTickCount() - eot, 1000u);
        EXPECT_LT(GetTickCount() - eot, 1200u);
    }
    {
        // The sender: a silent receiver in overdrive gets the EOT 2 s after the last block, and
        // 30 s without an acknowledgement end the send.
        far.received.clear();
        WriteFileOf(dir / "send/t.bin", RandomBytes(300, 32));
        TTestDoor door(progressA, dir / "recv");
        TXDone done;
        TXmodem tx(done, line.b, door);
        tx.StartXmodemTx(SendRecord(dir / "send/t.bin", "t.bin"), 'C');
        ASSERT_TRUE(heard(133));
        far.Send(std::string("\x06\x00\xFF", 3));
        uint64_t acked = GetTickCount();
        ASSERT_TRUE(heard(133 * 4));
        uint64_t blocks = GetTickCount();
        ASSERT_TRUE(heard(133 * 4 + 1));
        EXPECT_EQ(far.received.size(), 133u * 4 + 1);
        EXPECT_EQ(far.received.back(), '\x04');
        EXPECT_GE(GetTickCount() - blocks, 2000u);
        EXPECT_LT(GetTickCount() - blocks, 2200u);
        ASSERT_TRUE(Pump([&] { return done.code != 0; }, 120000));
        EXPECT_EQ(done.code, TXmodem::LinkFailure);
        EXPECT_TRUE(log.Has("Xmodem fatal timeout (XS2.3)"));
        EXPECT_GE(GetTickCount() - acked, 30000u);
        EXPECT_LT(GetTickCount() - acked, 32300u);
    }
    line.a.DetachCallback(&far);
}

// A receiver whose disk fills (a block's write, or the sync before the last ACK) ends with a file
// failure and keeps no partial file, and never gives the sender the ACK that completes it, with
// acknowledged blocks or in overdrive.
TEST_F(XmodemTest, AReceiverThatCannotStoreTheFileNeverCompletesTheSender) {
    std::string data = RandomBytes(20000, 31);
    WriteFileOf(dir / "send/m.pkt", data);
    uint64_t steps = 0, syncs = 0; // of the last transfer, and the syncs among them
    kazplat::WriteStep last = kazplat::WriteStep::Write;
    auto transfer = [&](uint32_t speed, TXDone& doneA, TXDone& doneB) {
        TLine line(owner, log, trace);
        if (!line.Direct()) return false;
        TTestDoor doorA(progressA, dir / "recv"), doorB(progressB, dir / "recv");
        doorA.speed = speed;
        doorB.resume = false;
        TXmodem tx(doneA, line.a, doorA), rx(doneB, line.b, doorB);
        tx.StartXmodemTx(SendRecord(dir / "send/m.pkt", "m.pkt"), 0);
        rx.StartXmodemRx("default.bin");
        bool ended =
            Pump([&] { return doneB.code != 0 && (doneB.code != TXmodem::Success || doneA.code); }, 30000);
        // What the sender makes of it right after.
        Pump([] { return false; }, 300);
        steps = kazplat::WriteStepsTaken();
        syncs = kazplat::WriteStepsTaken(kazplat::WriteStep::Sync);
        last = kazplat::LastWriteStep();
        kazplat::ClearWriteFailure();
        return ended;
    };
    for (uint32_t speed : {2400u, 33600u}) {
        SCOPED_TRACE(speed);
        TXDone cleanA, cleanB;
        kazplat::SetWriteFailure(0);
        ASSERT_TRUE(transfer(speed, cleanA, cleanB));
        ASSERT_EQ(cleanA.code, TXmodem::Success);
        const uint64_t clean = steps;
        ASSERT_GT(clean, 3u);
        // The file is synced before the final ACK, so the last step (failed below) is that sync.
        EXPECT_EQ(syncs, 1u);
        EXPECT_EQ(last, kazplat::WriteStep::Sync);
        for (uint64_t nth : {uint64_t(2), clean}) {
            SCOPED_TRACE(nth);
            unlink((dir / "recv/m.pkt").c_str());
            TXDone doneA, doneB;
            kazplat::SetWriteFailure(nth);
            ASSERT_TRUE(transfer(speed, doneA, doneB));
            EXPECT_EQ(doneB.code, TXmodem::FileFailure);
            EXPECT_NE(doneA.code, TXmodem::Success);
            EXPECT_TRUE(log.Has("Xmodem RX: file write error"));
            EXPECT_NE(access((dir / "recv/m.pkt").c_str(), F_OK), 0) << "no partial file is kept";
        }
    }
}

TEST(XmodemFormats, HeadersRoundTripAndLongFieldsStayBounded) {
    uint8_t h[128];
    TXmodem::BuildSeaLinkHeader(h, 123456, 1600000000, "a-very-long-file-name.extension",
                                "a-long-program-name", true, false);
    TXmodem::THeaderInfo info;
    TXmodem::ParseSeaLinkHeader(h, info);
    EXPECT_EQ(info.size, 123456u);
    EXPECT_EQ(info.time, 1600000000u);
    EXPECT_STREQ(info.name, "a-very-long-file");
    EXPECT_STREQ(info.program, "a-long-program");
    EXPECT_TRUE(info.slo);
    EXPECT_FALSE(info.resync);
    // Fields filled to their end without a NUL: the copies stop at the field's width.
    memset(h, 'A', sizeof h);
    TXmodem::ParseSeaLinkHeader(h, info);
    EXPECT_EQ(strlen(info.name), 17u);
    EXPECT_EQ(strlen(info.program), 15u);
    TXmodem::ParseTeLinkHeader(h, info);
    EXPECT_EQ(strlen(info.name), 16u);
    EXPECT_EQ(strlen(info.program), 16u);
    TXmodem::BuildTeLinkHeader(h, 77, 1600000000, "mail.pkt", "Kazorin", true);
    TXmodem::ParseTeLinkHeader(h, info);
    EXPECT_EQ(info.size, 77u);
    EXPECT_STREQ(info.name, "mail.pkt");
    EXPECT_EQ(h[24], 0);
    EXPECT_EQ(h[41], 1);
    EXPECT_LE(std::abs(long(info.time) - 1600000000l), 2 * 86400l); // DOS time is local, to 2 s
    // RESYNC request: SYN, digits, ETX, CRC-16/XMODEM of the digits low byte first.
    EXPECT_EQ(TXmodem::ResyncPacket(157), std::string("\x16"
                                                      "157\x03",
                                                      5) +
                                              std::string(1, char(0x41)) + std::string(1, char(0x4E)));
}

// ---- lrzsz

namespace {
class XmodemPeerTest : public XmodemTest {
protected:
    void SetUp() override {
        if (!HaveProgram("sx") || !HaveProgram("rx") || !HaveProgram("socat"))
            GTEST_SKIP() << "lrzsz (sx, rx) and socat are needed: scripts/deps installs them";
        XmodemTest::SetUp();
    }
};

// What plain Xmodem delivers: the data padded with SUB to whole blocks.
std::string Padded(const std::string& data) {
    std::string p = data;
    while (p.size() % 128)
        p += '\x1a';
    return p;
}
} // namespace

TEST_F(XmodemPeerTest, SxSendsToUsWithCrcAndChecksum) {
    for (bool crc : {true, false}) {
        SCOPED_TRACE(crc ? "crc" : "checksum");
        std::string data = RandomBytes(30000 + (crc ? 5 : 77), crc ? 21 : 22);
        WriteFileOf(dir / "send/sx.bin", data);
        unlink((dir / "tty").c_str());
        TPeer peer(
            {"socat", "PTY,link=" + (dir / "tty") + ",raw,echo=0", "EXEC:sx -q " + (dir / "send/sx.bin")});
        ASSERT_TRUE(WaitForPath(dir / "tty"));
        TComm comm(owner, log, trace);
        ASSERT_TRUE(comm.Open((dir / "tty").c_str()));
        TTestDoor door(progressB, dir / "recv");
        TXDone done;
        TXmodem rx(done, comm, door);
        rx.rxStartCrc = crc;
        std::string name = crc ? "fromsx-crc.bin" : "fromsx-sum.bin";
        const mode_t umaskWas = umask(022);
        rx.StartXmodemRx(name.c_str());
        ASSERT_TRUE(Pump([&] { return done.code != 0 && peer.Ended(); }, 90000));
        umask(umaskWas);
        struct stat st {};
        ASSERT_EQ(stat((dir / ("recv/" + name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "received files are their owner's only";
        EXPECT_EQ(done.code, TXmodem::Success);
        EXPECT_EQ(peer.ExitCode(), 0);
        EXPECT_TRUE(ReadFile(dir / ("recv/" + name)) == Padded(data));
        EXPECT_EQ(rx.RemoteProgram(), "Unknown");
    }
}

TEST_F(XmodemPeerTest, RxReceivesFromUsWithCrcAndChecksum) {
    for (bool crc : {true, false}) {
        SCOPED_TRACE(crc ? "crc" : "checksum");
        std::string data = RandomBytes(25000 + (crc ? 1 : 100), crc ? 31 : 32);
        WriteFileOf(dir / "send/tor.bin", data);
        std::string out = dir / (crc ? "recv/rx-crc.bin" : "recv/rx-sum.bin");
        unlink((dir / "tty").c_str());
        // rx refuses absolute names: it runs in the inbound folder.
        TPeer peer({"socat", "PTY,link=" + (dir / "tty") + ",raw,echo=0",
                    std::string("EXEC:rx -q ") + (crc ? "-c " : "") + out.substr(out.rfind('/') + 1)},
                   dir / "recv");
        ASSERT_TRUE(WaitForPath(dir / "tty"));
        TComm comm(owner, log, trace);
        ASSERT_TRUE(comm.Open((dir / "tty").c_str()));
        TTestDoor door(progressA, dir / "recv");
        door.speed = 2400;
        TXDone done;
        TXmodem tx(done, comm, door);
        // A plain receiver: the SEAlink header, then the TeLink header, are refused and dropped.
        tx.StartXmodemTx(SendRecord(dir / "send/tor.bin", "tor.bin"), 0);
        ASSERT_TRUE(Pump([&] { return done.code != 0 && peer.Ended(); }, 120000));
        EXPECT_EQ(done.code, TXmodem::Success);
        EXPECT_EQ(peer.ExitCode(), 0);
        EXPECT_TRUE(ReadFile(out) == Padded(data)) << ReadFile(out).size();
    }
}
