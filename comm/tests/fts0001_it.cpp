// FTS-0001 sessions between two of our ends: the caller's packet and files, the pickup of the
// answering side's packet, and the ends of a session without work.
#include "comm/fts0001.h"
#include "comm/tests/support/portkit.h"
#include "comm/tests/support/sessionkit.h"
#include "util/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace kaztest;

namespace {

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

// The caller's request list goes as Bark requests when the answering side asks for them after its
// pickup.
TEST_F(Fts0001Test, CallerSendsPacketAndFilesAndRequestsThenPicksUp) {
    std::string pkt = RandomBytes(3000, 1), f1 = RandomBytes(20000, 2), f2 = RandomBytes(129, 3),
                back = RandomBytes(5000, 4), wanted = RandomBytes(9000, 5);
    WriteFileOf(dir / "send/out.pkt", pkt);
    WriteFileOf(dir / "send/file1.zip", f1);
    WriteFileOf(dir / "send/f2.txt", f2);
    WriteFileOf(dir / "send/back.pkt", back);
    WriteFileOf(dir / "send/wanted.zip", wanted);
    WriteFileOf(dir / "send/00010002.REQ", "wanted.zip !PW\r\n");
    TFtsDoor doorA(progressA, dir / "a"), doorB(progressB, dir / "b");
    doorA.packet.push_back(TFtsDoor::Record(dir / "send/out.pkt", "out.pkt"));
    doorA.files.push_back(TFtsDoor::Record(dir / "send/file1.zip", "file1.zip"));
    doorA.files.push_back(TFtsDoor::Record(dir / "send/f2.txt", "f2.txt"));
    doorA.files.push_back(TFtsDoor::Record(dir / "send/00010002.REQ", "00010002.REQ"));
    doorB.pickup.push_back(TFtsDoor::Record(dir / "send/back.pkt", "back.pkt"));
    doorB.requestName = "00010002.req";
    doorB.serve["wanted.zip"] = dir / "send/wanted.zip";
    // The answering side's own list is not asked for: it stays for a call of its own.
    WriteFileOf(dir / "send/00010001.req", "theirs.zip\r\n");
    doorB.files.push_back(TFtsDoor::Record(dir / "send/00010001.req", "00010001.req"));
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
    EXPECT_TRUE(ReadFile(dir / "a/wanted.zip") == wanted);
    EXPECT_FALSE(std::filesystem::exists(dir / "b/00010002.REQ")) << "the list went as a file";
    EXPECT_EQ(doorB.requests, (std::vector<std::string>{"wanted.zip !PW\r"}));
    // The request list last, once its request was made.
    EXPECT_EQ(doorA.sentCodes, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(doorA.sendingDone, 1);
    EXPECT_EQ(doorB.sentCodes, (std::vector<int>{1, 3, 1}));
    EXPECT_FALSE(std::filesystem::exists(dir / "a/00010001.req"));
    EXPECT_TRUE(log.Has("FTS-0001 request list kept for a call of ours: " + (dir / "send/00010001.req")));
    EXPECT_EQ(doorA.asked, (std::vector<uint16_t>{2, 0, 0, 0}));
    EXPECT_EQ(doorB.asked, (std::vector<uint16_t>{1, 0, 0, 0, 0}));
    // The packet, two files and the request; the pickup, then the answer.
    EXPECT_EQ(doorB.received, 4);
    EXPECT_EQ(doorA.received, 2);
    EXPECT_TRUE(log.Has("FTS-0001 pickup mail / files"));
    EXPECT_TRUE(log.Has("FTS-0001 have pickup for caller"));
    EXPECT_FALSE(log.Has("FTS-0001 timeout: not Fido (R2.2)"));
    EXPECT_EQ(sa.GetState(), TFts0001::Idle);
    EXPECT_FALSE(a.IsCallback(&sa));
}

namespace {
class Fts0001ClockTest : public TVirtualTime, public Fts0001Test {
protected:
    // Plays the far side's steps, 300 ms apart, then waits for the session's end or the given time.
    void PlayUntil(TRecordingCallback& far, TFtsDoor& door, const std::vector<std::string>& script,
                   uint64_t ms, uint64_t limitMs) {
        for (const std::string& step : script) {
            far.Send(step);
            Pump([&] { return false; }, 300);
        }
        const uint64_t start = GetTickCount();
        Pump([&] { return door.result != 0 || GetTickCount() - start >= ms; }, limitMs);
        Pump([&] { return false; }, 200); // what is on its way
    }
};

// A plain Xmodem packet of one 128-byte block with its CRC.
std::string PacketBlock() {
    std::string block("\x01\x01\xFE", 3), data(128, 'p');
    block += data;
    TCrc16R c;
    c.Update(data.data(), 128);
    block += char(c.GetCrc() >> 8);
    block += char(c.GetCrc() & 0xFF);
    return block;
}

// A Bark request as it travels: ACK, the text, ETX, its XMODEM CRC low byte first.
std::string Bark(const std::string& text) {
    TCrc16R c;
    c.Update(text.data(), unsigned(text.size()));
    return "\x06" + text + "\x03" + char(c.GetCrc() & 0xFF) + char(c.GetCrc() >> 8);
}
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
    auto wait = [&](size_t size) { return Pump([&] { return far.received.size() >= size; }, 60000); };
    s.StartFts0001Session(1);
    ASSERT_TRUE(Pump([&] { return far.received.find('\xAE') != std::string::npos; }, 60000));
    far.received.clear();
    far.Send("C");
    ASSERT_TRUE(wait(133)); // the SEAlink header
    far.Send(std::string("\x06\x00\xFF", 3));
    ASSERT_TRUE(wait(133 * 2)); // the packet's one block
    far.Send(std::string("\x06\x01\xFE", 3));
    ASSERT_TRUE(wait(133 * 2 + 1)); // the EOT
    far.Send(std::string("\x06\x02\xFD", 3));
    ASSERT_TRUE(Pump([&] { return s.GetState() == TFts0001::TxWaitEot; }, 60000));
    far.received.clear();
    far.Send(std::string("\x06\x43\xBC\x15\x15\xEA", 6));
    EXPECT_FALSE(Pump([&] { return !far.received.empty(); }, 1000)) << "acted on a frame's byte";
    far.Send("C");
    ASSERT_TRUE(wait(1));
    EXPECT_EQ(far.received, "\x04");
    ASSERT_EQ(s.GetState(), TFts0001::RxTsync); // the caller picks up
    far.received.clear();
    far.Send(std::string("\x06\xAE\x51", 3));
    ASSERT_TRUE(Pump([&] { return door.result != 0; }, 60000));
    EXPECT_EQ(door.result, 4); // nothing to pick up: no TSYNC came
    EXPECT_EQ(far.received, "") << "a receive was started";
    EXPECT_EQ(door.received, 0);
    b.DetachCallback(&far);
}

// Each state's row holds its times as the session is defined, and both sides keep them against a far
// end that falls silent: the caller's TSYNC every 4 s after a quiet second and S3.2 at 30 s; its EOT
// 10 s after the last file without a NAK, then 7 s for a pickup; the answering side's batch request
// every 2 s and MODEM7 names after 10 s.
TEST_F(Fts0001ClockTest, EveryStateKeepsItsTimes) {
    using S = TFts0001::TState;
    struct TWant {
        S state;
        int step, phase;
    };
    for (const TWant& w : {TWant{S::TxQuiet, 1, 30}, TWant{S::TxTsync, 4, 30}, TWant{S::TxWaitFile, 0, 20},
                           TWant{S::TxWaitEot, 0, 10}, TWant{S::TxDone, 5, 0}, TWant{S::RxTsync, 0, 30},
                           TWant{S::RxPause, 1, 0}, TWant{S::RxAsk, 2, 10}, TWant{S::RxDone, 2, 0},
                           TWant{S::BarkSent, 10, 0}, TWant{S::BarkNext, 5, 45}, TWant{S::BarkAsk, 2, 20},
                           TWant{S::BarkRead, 0, 10}, TWant{S::BarkStart, 3, 15}}) {
        EXPECT_EQ(TFts0001::Row(w.state).stepSec, w.step) << int(w.state);
        EXPECT_EQ(TFts0001::Row(w.state).phaseSec, w.phase) << int(w.state);
    }
    EXPECT_EQ(TFts0001::PickupSec, 7);
    EXPECT_EQ(TFts0001::BatchSec, 120);
    EXPECT_EQ(TFts0001::NulSec, 20);

    TRecordingCallback far(b);
    b.AttachCallback(&far, 500, 500);
    // The tick at which the far end has heard n bytes.
    auto heard = [&](size_t n) -> uint64_t {
        return Pump([&] { return far.received.size() >= n; }, 200000) ? GetTickCount() : 0;
    };
    WriteFileOf(dir / "send/p.pkt", RandomBytes(100, 6));
    {
        TFtsDoor door(progressA, dir / "a");
        door.packet.push_back(TFtsDoor::Record(dir / "send/p.pkt", "p.pkt"));
        TFts0001 s(door, a, door);
        uint64_t start = GetTickCount();
        s.StartFts0001Session(1);
        uint64_t first = heard(1), second = heard(2);
        EXPECT_EQ(far.received, "\xAE\xAE");
        EXPECT_GE(first - start, 1000u);
        EXPECT_LT(first - start, 1200u);
        EXPECT_GE(second - first, 4000u);
        EXPECT_LT(second - first, 4200u);
        ASSERT_TRUE(Pump([&] { return door.result != 0; }, 200000));
        EXPECT_EQ(door.result, 3);
        EXPECT_TRUE(log.Has("FTS-0001 timeout: line not clear (S3.2)"));
        EXPECT_GE(GetTickCount() - start, 30000u);
        EXPECT_LT(GetTickCount() - start, 30200u);
    }
    {
        far.received.clear();
        TFtsDoor door(progressA, dir / "a");
        door.packet.push_back(TFtsDoor::Record(dir / "send/p.pkt", "p.pkt"));
        TFts0001 s(door, a, door);
        s.StartFts0001Session(1);
        ASSERT_NE(heard(1), 0u);
        far.received.clear();
        far.Send("C");
        ASSERT_NE(heard(133), 0u);
        far.Send(std::string("\x06\x00\xFF", 3));
        ASSERT_NE(heard(266), 0u);
        far.Send(std::string("\x06\x01\xFE", 3));
        ASSERT_NE(heard(267), 0u);
        far.Send(std::string("\x06\x02\xFD", 3));
        ASSERT_TRUE(Pump([&] { return s.GetState() == S::TxWaitEot; }));
        uint64_t waiting = GetTickCount();
        uint64_t eot = heard(268);
        EXPECT_EQ(far.received.back(), '\x04');
        EXPECT_TRUE(log.Has("Batch File Sender: No NAK (BS4.2)"));
        EXPECT_GE(eot - waiting, 10000u);
        EXPECT_LT(eot - waiting, 10200u);
        ASSERT_TRUE(Pump([&] { return door.result != 0; }, 200000));
        EXPECT_EQ(door.result, 4);
        EXPECT_GE(GetTickCount() - eot, 7000u);
        EXPECT_LT(GetTickCount() - eot, 7200u);
    }
    {
        // The answering side: TSYNC, then a plain Xmodem packet of one block.
        far.received.clear();
        TFtsDoor door(progressB, dir / "b");
        TFts0001 s(door, a, door);
        s.StartFts0001Session(0);
        far.Send("\xAE");
        ASSERT_NE(heard(1), 0u); // 'C' for the packet
        far.Send(PacketBlock());
        ASSERT_NE(heard(2), 0u); // its ACK
        far.Send("\x04");
        uint64_t last = heard(3); // the final ACK
        std::vector<uint64_t> at;
        for (size_t n = 4; n <= 10; ++n)
            at.push_back(heard(n));
        // A request every 2 s; at 10 s, with the last of them, MODEM7 names are asked for.
        EXPECT_EQ(far.received.substr(3), "CCCCCC\x15");
        EXPECT_GE(at[0] - last, 1000u);
        EXPECT_LT(at[0] - last, 1200u);
        for (size_t i = 1; i < 6; ++i) {
            EXPECT_GE(at[i] - at[i - 1], 1900u) << i;
            EXPECT_LT(at[i] - at[i - 1], 2200u) << i;
        }
        EXPECT_GE(at[6] - at[0], 10000u);
        EXPECT_LT(at[6] - at[0], 10200u);
        ASSERT_TRUE(Pump([&] { return door.result != 0; }, 200000));
        EXPECT_EQ(door.result, 3);
    }
    b.DetachCallback(&far);
}

// Asked for its requests after the caller's batch and the pickup, the far side may send a good one, a bad
// one, or none; each answer and each time-out is what the session defines, and only a good request reaches
// the door, as our request file.
TEST_F(Fts0001ClockTest, BarkRequestsWeAnswer) {
    struct TCase {
        const char* what;
        std::vector<std::string> script;   // after our ENQ, each after what came before
        std::string heard;                 // what we send after it, within the time
        int afterMs;                       // over which time
        const char* line;                  // logged
        std::vector<std::string> requests; // handed to the door
        int result;                        // 0: the session goes on
    };
    const std::string longName(200, 'x');
    std::string badCrc = Bark("wanted.zip 0");
    badCrc.back() = char(badCrc.back() ^ 1);
    std::vector<std::string> many;
    std::string manyHeard;
    for (int i = 0; i < 20; ++i) {
        many.push_back(Bark("a.zip 0"));
        many.push_back("C");
        manyHeard += i < 19 ? "\x06\x04\x05" : "\x06\x04";
    }
    const std::string got = "FTS-0001 file request received: wanted.zip",
                      errors = "FTS-0001 file requests: too many errors";
    const TCase cases[] = {
        {"a good request, nothing found",
         {Bark("wanted.zip 0 "), "C"},
         "\x06\x04\x05",
         1000,
         got.c_str(),
         {"wanted.zip\r"},
         0},
        {"with a password",
         {Bark("wanted.zip 0 SECRET"), "C"},
         "\x06\x04\x05",
         1000,
         got.c_str(),
         {"wanted.zip !SECRET\r"},
         0},
        {"a bad CRC: NAK, then ENQ every 2 s",
         {badCrc},
         std::string("\x15\x05\x05", 3),
         4500,
         "FTS-0001 file request: bad CRC",
         {},
         0},
        {"bad again and again: the end",
         std::vector<std::string>(6, badCrc),
         std::string(5, '\x15'),
         1000,
         errors.c_str(),
         {},
         3},
        {"a requester starting again and again: the end",
         std::vector<std::string>(6, "\x06x\x1A"),
         std::string(5, '\x05'),
         1000,
         errors.c_str(),
         {},
         3},
        {"too long: refused, not cut",
         {Bark(longName + " 0"), "C"},
         "\x06\x04\x05",
         1000,
         "FTS-0001 file request longer than 120 bytes: refused",
         {},
         0},
        {"a bad name: refused",
         {Bark("a\x01"
               "b 0"),
          "C"},
         "\x06\x04\x05",
         1000,
         "FTS-0001 file request with a bad name: refused",
         {},
         0},
        {"no ETX: NAK after 10 s",
         {"\x06wanted.zip 0"},
         "\x15",
         10100,
         "FTS-0001 file request: no end",
         {},
         0},
        {"no 'C' after our ACK: ACK every 3 s, at 15 s the end",
         {Bark("wanted.zip 0")},
         std::string(6, '\x06'),
         15100,
         "FTS-0001 file request: the batch was not asked for",
         {"wanted.zip\r"},
         3},
        {"ETB at once: the end", {"\x17"}, "", 6000, nullptr, {}, 4},
        {"no answer: the end after 20 s, ENQ every 2 s",
         {},
         std::string(10, '\x05'),
         20100,
         "FTS-0001 file requests: no answer to ENQ",
         {},
         4},
        {"after an answer, ENQ: ETB, and asked again",
         {Bark("wanted.zip 0"), "C", "\x05"},
         "\x06\x04\x05\x17\x05\x05",
         2500,
         nullptr,
         {"wanted.zip\r"},
         0},
        {"twenty requests at most", many, manyHeard, 6000,
         "FTS-0001 file requests: 20 answered, no more asked for", std::vector<std::string>(20, "a.zip\r"),
         4},
    };
    TRecordingCallback far(b);
    b.AttachCallback(&far, 500, 500);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        far.received.clear();
        TFtsDoor door(progressA, dir / "a");
        door.requestName = "03e70001.req";
        TFts0001 s(door, a, door);
        s.StartFts0001Session(0);
        auto heard = [&](size_t n) { return Pump([&] { return far.received.size() >= n; }, 60000); };
        far.Send("\xAE");
        ASSERT_TRUE(heard(1)); // 'C' for the packet
        far.Send(PacketBlock());
        ASSERT_TRUE(heard(2));
        far.Send("\x04");
        ASSERT_TRUE(heard(4)); // the packet's last ACK, then 'C' for the batch
        far.Send("\x04");      // no files
        ASSERT_TRUE(heard(5));
        ASSERT_EQ(far.received.substr(4), "\x05") << ::testing::PrintToString(far.received);
        far.received.clear();
        PlayUntil(far, door, c.script, uint64_t(c.afterMs), 60000);
        EXPECT_EQ(far.received, c.heard);
        if (c.line) EXPECT_TRUE(log.Has(c.line)) << ::testing::PrintToString(log.lines);
        EXPECT_EQ(door.requests, c.requests);
        EXPECT_EQ(door.result, c.result);
        log.lines.clear();
    }
    b.DetachCallback(&far);
}

// Our request list, given in the batch, is no file there: its names are asked for when the far side
// asks (ENQ), each tried a few times, and its entry is reported sent only once its requests were
// made; otherwise it stays for the next call.
TEST_F(Fts0001ClockTest, BarkRequestsWeMake) {
    struct TCase {
        const char* what;
        std::vector<std::string> script; // sent after we sent what came before
        std::string heard;               // all we send after our EOT
        int code;                        // the request list's report
        int result;
        const char* line;
    };
    const std::string ask = Bark("wanted.zip 0"), ask2 = Bark("two.zip 0 PW");
    const TCase cases[] = {
        {"made, nothing found",
         {"\x05", "\x06", "\x04", "\x05", "\x06", "\x04", "\x05"},
         ask + "C" + ask2 + "C\x17",
         1,
         4,
         "FTS-0001 file request: two.zip"},
        {"the peer never asks: kept",
         {},
         "",
         3,
         4,
         "FTS-0001 file requests not made: kept for the next call"},
        {"no ACK: again every 10 s, after 5 ETB",
         {"\x05"},
         ask + ask + ask + ask + ask + ask + "\x17",
         3,
         4,
         "FTS-0001 file request failed: wanted.zip"},
        {"a NAK: again at once",
         {"\x05", "\x15", "\x06", "\x04", "\x05", "\x06", "\x04", "\x05"},
         ask + ask + "C" + ask2 + "C\x17",
         1,
         4,
         nullptr},
        {"no ENQ after the batch: SUB every 5 s, at 45 s the end",
         {"\x05", "\x06", "\x04"},
         ask + "C" + std::string(9, '\x1A'),
         3,
         3,
         "FTS-0001 file requests: no ENQ after the batch"},
    };
    WriteFileOf(dir / "send/p.pkt", RandomBytes(100, 8));
    WriteFileOf(dir / "send/03e70002.req", "wanted.zip\r\n\r\n two.zip !PW\r\n");
    TRecordingCallback far(b);
    b.AttachCallback(&far, 500, 500);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        far.received.clear();
        TFtsDoor door(progressA, dir / "a");
        door.packet.push_back(TFtsDoor::Record(dir / "send/p.pkt", "p.pkt"));
        door.files.push_back(TFtsDoor::Record(dir / "send/03e70002.req", "03e70002.req"));
        TFts0001 s(door, a, door);
        auto heard = [&](size_t n) { return Pump([&] { return far.received.size() >= n; }, 60000); };
        s.StartFts0001Session(1);
        ASSERT_TRUE(heard(1));
        far.received.clear();
        far.Send("C");
        ASSERT_TRUE(heard(133));
        far.Send(std::string("\x06\x00\xFF", 3));
        ASSERT_TRUE(heard(266));
        far.Send(std::string("\x06\x01\xFE", 3));
        ASSERT_TRUE(heard(267));
        far.Send(std::string("\x06\x02\xFD", 3));
        ASSERT_TRUE(Pump([&] { return s.GetState() == TFts0001::TxWaitEot; }));
        far.Send("C");
        ASSERT_TRUE(heard(268));
        ASSERT_EQ(far.received.back(), '\x04');
        far.received.clear();
        PlayUntil(far, door, c.script, 70000, 200000);
        EXPECT_EQ(far.received, c.heard);
        // The packet, then the request list once.
        ASSERT_EQ(door.sentCodes.size(), 2u);
        EXPECT_EQ(door.sentCodes[1], c.code);
        EXPECT_EQ(door.sendingDone, 1);
        EXPECT_EQ(door.result, c.result);
        if (c.line) EXPECT_TRUE(log.Has(c.line)) << ::testing::PrintToString(log.lines);
        log.lines.clear();
    }
    b.DetachCallback(&far);
}
