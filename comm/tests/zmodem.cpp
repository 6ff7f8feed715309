// The Zmodem frame layer on its own (what it puts on the line, what it makes of received bytes split
// anywhere), the ZFILE header parser and the safe names, the sender's block sizes, and the receiver
// against a scripted sender that damages one frame.
#include "comm/zmodem.h"
#include "comm/tests/support/sessionkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kaztest;

namespace {

// Records the frame layer's events as text.
class TRecorder : public TZmodemLowCallback {
public:
    void NotifyHeader(const TZmHeader& h) override {
        events.push_back("H" + std::string(1, h.format ? h.format : '-') + std::to_string(h.type) + ":" +
                         std::to_string(TZmodemLow::GetPosition(h)));
    }
    void NotifyBadHeader() override { events.push_back("badheader"); }
    void NotifyData(const char* d, unsigned n) override {
        events.push_back("D" + std::to_string(n));
        data.emplace_back(d, n);
    }
    void NotifyBadData(unsigned n) override { events.push_back("baddata" + std::to_string(n)); }
    void NotifyDataPending(unsigned) override {}
    void NotifyCarrierLost() override { events.push_back("carrier"); }
    void NotifyCancel() override { events.push_back("cancel"); }
    void NotifyRemoteError() override {}
    void NotifyTxEmptying() override {}
    void NotifyTxEmpty() override {}
    std::vector<std::string> events;
    std::vector<std::string> data;
};

class ZmodemFrameTest : public ::testing::Test, public TCommTestBase {
protected:
    // What one sending call puts on the line.
    template <class F> std::string Wire(int mode, F send) {
        TSocketPair line;
        TComm comm(owner, log, trace);
        EXPECT_TRUE(comm.Open(line.Device().c_str()));
        TRecorder rec;
        TZmodemLow low(rec, comm, 0, mode);
        low.Init();
        send(low);
        std::string out;
        Pump([&] {
            ReadAvailable(line.theirs, out);
            return comm.GetBytesToSend() == 0;
        });
        ReadAvailable(line.theirs, out);
        low.Deinit();
        return out;
    }
    // The events of decoding the bytes in chunks of the given size.
    std::vector<std::string> Decoded(const std::string& wire, size_t chunk, int strip = 0,
                                     std::vector<std::string>* data = nullptr) {
        TComm comm(owner, log, trace);
        TRecorder rec;
        TZmodemLow low(rec, comm, strip, 1);
        for (size_t at = 0; at < wire.size(); at += chunk)
            low.Decode(wire.data() + at, unsigned(std::min(chunk, wire.size() - at)));
        if (data) *data = rec.data;
        return rec.events;
    }
    TCaptureLog log, trace;
    TCommOwner owner{log};
};

std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += char(i);
    return s;
}

} // namespace

// Headers of the three formats and subpackets of every frame end survive the trip through the
// encoder and the decoder, whatever the chunks the bytes arrive in (even ZDLE alone at a chunk end).
TEST_F(ZmodemFrameTest, EncodedFramesDecodeInAnyChunking) {
    std::string payload = AllBytes() + "@\r@\x8d" + std::string(300, '\x18') + "OO**";
    std::string wire = Wire(1, [&](TZmodemLow& low) {
        low.SendHeader('B', TZm::ZRINIT, 0x27000000u);
        low.SendHeader('A', TZm::ZDATA, 70000);
        low.SendData(payload.data(), unsigned(payload.size()), TZm::ZCRCG);
        low.SendData("", 0, TZm::ZCRCQ);
        low.SendData(payload.data(), 10, TZm::ZCRCE);
        low.SendHeader('C', TZm::ZDATA, 0xFFFFFFFFu);
        low.SendData(payload.data(), unsigned(payload.size()), TZm::ZCRCW);
        low.SendHeader('C', TZm::ZEOF, 5);
        low.SendOverAndOut();
    });
    const std::vector<std::string> want = {
        "HB1:654311424", "HA10:70000",      "D" + std::to_string(payload.size()), "D0",
        "D10",           "HC10:4294967295", "D" + std::to_string(payload.size()), "HC11:5",
        "H-20:0"};
    for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(200), wire.size()}) {
        std::vector<std::string> data;
        EXPECT_EQ(Decoded(wire, chunk, 0, &data), want) << "chunk " << chunk;
        ASSERT_EQ(data.size(), 4u);
        EXPECT_TRUE(data[0] == payload);
        EXPECT_TRUE(data[3] == payload);
    }
}

// What goes out escaped: the flow-control bytes and ZDLE always, CR only after '@', nothing but ZDLE
// in DirectZap; the hex header ends CR LF XON, without XON for ZACK.
TEST_F(ZmodemFrameTest, EscapingOnTheWire) {
    struct {
        int mode;
        std::string data;
        std::string escaped; // the subpacket's data as it goes out
    } cases[] = {
        {1, "@\r", "@\x18M"},
        {1, "x\r", "x\r"},
        {1, "@\x8d", "@\x18\xcd"},
        {1, std::string("\x10\x11\x13\x18\x90\x91\x93\x98", 8),
         "\x18P\x18Q\x18S\x18X\x18\xd0\x18\xd1\x18\xd3\x98"},
        {2, std::string("@\r\x11\x13\x18", 5), std::string("@\r\x11\x13\x18X", 6)},
    };
    for (auto& c : cases) {
        std::string wire = Wire(c.mode, [&](TZmodemLow& low) {
            low.SendHeader('A', TZm::ZDATA, 0);
            low.SendData(c.data.data(), unsigned(c.data.size()), TZm::ZCRCG);
        });
        // The binary header here has no byte that needs an escape: 7 bytes after "*" ZDLE "A".
        ASSERT_GE(wire.size(), 10 + c.escaped.size());
        EXPECT_EQ(wire.substr(10, c.escaped.size()), c.escaped) << c.data;
        EXPECT_EQ(wire.substr(10 + c.escaped.size(), 2), "\x18i");
    }
    // Hex: type, the four bytes least significant first, CRC, in lower-case hex digits.
    std::string zrpos = Wire(1, [](TZmodemLow& low) { low.SendHeader('B', TZm::ZRPOS, 0x0A0B0C0D); });
    EXPECT_EQ(zrpos.substr(0, 14), "**\x18"
                                   "B090d0c0b0a");
    EXPECT_EQ(zrpos.size(), 21u);
    std::string zack = Wire(1, [](TZmodemLow& low) { low.SendHeader('B', TZm::ZACK, 0); });
    EXPECT_EQ(zack.substr(zack.size() - 2), "\r\n");
    std::string zrinit = Wire(1, [](TZmodemLow& low) { low.SendHeader('B', TZm::ZRINIT, 0); });
    EXPECT_EQ(zrinit.substr(zrinit.size() - 3), "\r\n\x11");
}

// Received oddities: a ZDLE 'B' without '*' is garbage, a hex header ending CR 0x8A is good and one
// ending CR 'x' is dropped, bad CRCs are reported, an over-long subpacket is bad, and with the strip
// flag 0x91 is an XON and skipped.
TEST_F(ZmodemFrameTest, ReceivedOdditiesAndBadFrames) {
    std::string good = Wire(1, [](TZmodemLow& low) { low.SendHeader('B', TZm::ZRQINIT, 0); });
    std::string body = good.substr(0, good.find('\r'));
    struct {
        std::string wire;
        std::vector<std::string> events;
        int strip;
    } cases[] = {
        {"x\x18"
         "B" +
             body.substr(4),
         {},
         0},
        {body + "\r\x8a", {"HB0:0"}, 0},
        {body + "\rx", {}, 0},
        {"**\x18"
         "B00000000000001\r\n",
         {"badheader"},
         0},
        {"**\x18"
         "B0000000000zz00\r\n",
         {},
         0},
        {std::string("*\x18"
                     "A\x01\x00\x00\x00\x00\x00\x00",
                     10),
         {"badheader"},
         0},
        {std::string("\x91") + body + "\r\n", {"HB0:0"}, 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(Decoded(c.wire, 1, c.strip), c.events) << ::testing::PrintToString(c.wire);

    // A subpacket whose CRC fails, and one longer than the layer takes.
    std::string wire = Wire(1, [](TZmodemLow& low) {
        low.SendHeader('C', TZm::ZDATA, 0);
        low.SendData("hello", 5, TZm::ZCRCW);
    });
    // "*" ZDLE "A" inside a subpacket is the data "*" 0x01, as a peer escaping control characters
    // sends it (the CRC is over the decoded bytes, so it still holds).
    std::string star = Wire(1, [](TZmodemLow& low) {
        low.SendHeader('C', TZm::ZDATA, 0);
        low.SendData("he*\x01lo", 6, TZm::ZCRCW);
    });
    star.replace(star.find("*\x01"), 2,
                 "*\x18"
                 "A");
    std::vector<std::string> got;
    EXPECT_EQ(Decoded(star, 1, 0, &got), (std::vector<std::string>{"HC10:0", "D6"}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "he*\x01lo");
    std::string bad = wire;
    bad[bad.find("hello")] = 'j';
    EXPECT_EQ(Decoded(bad, 5), (std::vector<std::string>{"HC10:0", "baddata5"}));
    std::string big(TZmodemLow::MaxSubpacket + 10, 'a');
    std::string longWire = Wire(1, [&](TZmodemLow& low) {
        low.SendHeader('C', TZm::ZDATA, 0);
        low.SendData(big.data(), unsigned(big.size()), TZm::ZCRCW);
    });
    auto events = Decoded(longWire, 4096);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1], "baddata" + std::to_string(TZmodemLow::MaxSubpacket));
}

// Three CAN bytes in a row from the port end in NotifyCancel.
TEST_F(ZmodemFrameTest, ThreeCansCancel) {
    TSocketPair line;
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open(line.Device().c_str()));
    TRecorder rec;
    TZmodemLow low(rec, comm, 0, 1);
    low.Init();
    ASSERT_TRUE(WriteAllPumping(line.theirs, "\x18\x18x\x18\x18\x18", 6));
    ASSERT_TRUE(Pump([&] { return !rec.events.empty(); }));
    EXPECT_EQ(rec.events.front(), "cancel");
    low.Deinit();
}

TEST(ZmodemFileHeader, ParsesNameSizeAndTimeWithinBounds) {
    struct {
        std::string packet;
        bool ok;
        const char* name;
        uint32_t size, time;
    } cases[] = {
        {std::string("a.pkt\0"
                     "1234 14000000000 100644 0 1 1234\0",
                     40),
         true, "a.pkt", 1234, 014000000000},
        {std::string("a.pkt\0"
                     "0\0",
                     8),
         true, "a.pkt", 0, 0},
        {std::string("a.pkt\0"
                     "4294967295\0",
                     17),
         true, "a.pkt", 4294967295u, 0},
        {std::string("a.pkt\0"
                     "4294967296\0",
                     17),
         false, "", 0, 0}, // size beyond 32 bits
        {std::string("a.pkt\0"
                     "-1\0",
                     9),
         false, "", 0, 0}, // negative size
        {std::string("a.pkt\0"
                     "12 -5\0",
                     12),
         false, "", 0, 0}, // negative time
        {std::string("a.pkt\0"
                     "12 9\0",
                     11),
         false, "", 0, 0}, // not octal
        {std::string("a.pkt\0"
                     "12 77777777777\0",
                     21),
         false, "", 0, 0},                              // time beyond 32 bits
        {std::string("a.pkt\0\0", 7), false, "", 0, 0}, // no size
        {std::string("a.pkt12", 7), false, "", 0, 0},   // no name end
        {std::string("a\0", 2), false, "", 0, 0},       // too short
    };
    for (auto& c : cases) {
        char name[100] = {};
        uint32_t size = 7, time = 7;
        bool ok = TZmodemReceive::ParseFileHeader(c.packet.data(), unsigned(c.packet.size()), name,
                                                  sizeof name, size, time);
        EXPECT_EQ(ok, c.ok) << ::testing::PrintToString(c.packet);
        if (!ok || !c.ok) continue;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(time, c.time);
    }
    // A size past 32 bits is told apart from a broken one: the file can be skipped.
    for (auto& c : std::vector<std::pair<std::string, bool>>{{std::string("big\0"
                                                                          "5368709120 0\0",
                                                                          17),
                                                              true},
                                                             {std::string("big\0"
                                                                          "99999999999999999999\0",
                                                                          25),
                                                              true},
                                                             {std::string("big\0"
                                                                          "-5368709120\0",
                                                                          16),
                                                              false},
                                                             {std::string("big\0"
                                                                          "536870912x\0",
                                                                          15),
                                                              false},
                                                             {std::string("big\0"
                                                                          "12\0",
                                                                          7),
                                                              false}}) {
        char name[100];
        uint32_t size = 0, time = 0;
        bool tooLarge = !c.second;
        TZmodemReceive::ParseFileHeader(c.first.data(), unsigned(c.first.size()), name, sizeof name, size,
                                        time, &tooLarge);
        EXPECT_EQ(tooLarge, c.second) << ::testing::PrintToString(c.first);
        if (c.second) EXPECT_STREQ(name, "big");
    }
    // A name longer than the field is cut, not overrun.
    std::string longName = std::string(300, 'n') + std::string("\0"
                                                               "5\0",
                                                               3);
    char name[100];
    uint32_t size, time;
    ASSERT_TRUE(TZmodemReceive::ParseFileHeader(longName.data(), unsigned(longName.size()), name, sizeof name,
                                                size, time));
    EXPECT_EQ(strlen(name), 99u);
}

TEST(ZmodemFileHeader, RemoteNamesBecomeSafeFileNames) {
    struct {
        const char* remote;
        const char* safe;
    } cases[] = {{"../../x", "x"},
                 {"a,b\r.pkt", "ab.pkt"},
                 {"C:\\dos\\name.txt", "name.txt"},
                 {"/etc/passwd", "passwd"},
                 {"..", "unnamed"},
                 {"", "unnamed"},
                 {"dir/", "unnamed"},
                 {"ok.pkt", "ok.pkt"},
                 {"a\x01"
                  "b\x7f"
                  "c",
                  "abc"},
                 {"c:", "unnamed"},
                 {"x..y", "x..y"}};
    for (auto& c : cases) {
        char out[100];
        TZmodemReceive::SafeName(c.remote, out, sizeof out);
        EXPECT_STREQ(out, c.safe) << c.remote;
    }
    // Names longer than 99 characters are cut in the stem: the extension stays.
    const struct {
        std::string remote;
        std::string safe;
    } longer[] = {
        {std::string(251, 'a') + ".txt", std::string(95, 'a') + ".txt"},
        {"dir/" + std::string(120, 'b') + ".tar.gz", std::string(96, 'b') + ".gz"},
        {std::string(99, 'c') + ".zip", std::string(95, 'c') + ".zip"},
        {std::string(98, 'd') + ".z", std::string(97, 'd') + ".z"},
        {std::string(200, 'e'), std::string(99, 'e')},
        {"f." + std::string(150, 'g'), "f." + std::string(97, 'g')}, // no extension that short
        {std::string(120, ',') + "x" + std::string(100, 'h') + ".pkt", "x" + std::string(94, 'h') + ".pkt"},
    };
    for (auto& c : longer) {
        char out[100];
        TZmodemReceive::SafeName(c.remote.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.safe) << c.remote;
    }
}

TEST(ZmodemBlockSize, TableAndGrowthAfterARepeatRequest) {
    struct {
        int variant;
        long speed;
        unsigned first, largest;
    } cases[] = {{0, 33600, 1024, 1024}, {1, 1200, 512, 512},    {1, 2400, 1024, 1024}, {1, 9600, 2048, 2048},
                 {1, 28800, 8192, 8192}, {2, 33600, 8192, 8192}, {1, 28799, 2048, 2048}};
    TCaptureLog trace;
    for (auto& c : cases) {
        ZmBlockSize b(trace);
        b.Init(c.variant, c.speed);
        EXPECT_EQ(b.NextBlockSize(), c.first) << c.variant << " " << c.speed;
        EXPECT_EQ(b.LargestBlockSize(), c.largest);
    }
    ZmBlockSize b(trace);
    b.Init(1, 9600);
    b.BlockNaked();
    std::vector<unsigned> seen;
    for (int i = 0; i < 16; ++i) {
        seen.push_back(b.NextBlockSize());
        b.BlockSent();
    }
    EXPECT_EQ(seen, (std::vector<unsigned>{256, 256, 256, 256, 512, 512, 512, 512, 1024, 1024, 1024, 1024,
                                           2048, 2048, 2048, 2048}));
    EXPECT_EQ(b.NextBlockSize(), 2048u);
}

// The receiver against a scripted sender on the virtual clock. The file's first subpacket ends with
// ZCRCW and is acknowledged; then one frame of the rest is damaged on the line, or the sender says it
// could not read the ZACK. The sender now waits for the receiver, so the receiver must ask for the data again
// at once, not when its step timer (20 s) runs out; the file then arrives whole.
class ZmodemReceiverScript : public ::testing::Test, public TVirtualTime, public TCommTestBase {
protected:
    // The bytes our frame layer puts on the line for the frames that send() makes.
    template <class F> std::string Frames(F send) {
        TSocketPair line;
        TComm comm(owner, log, trace);
        EXPECT_TRUE(comm.Open(line.Device().c_str()));
        TRecorder rec;
        TZmodemLow low(rec, comm, 0, 1);
        low.Init();
        send(low);
        std::string out;
        Pump([&] {
            ReadAvailable(line.theirs, out);
            return comm.GetBytesToSend() == 0;
        });
        ReadAvailable(line.theirs, out);
        low.Deinit();
        return out;
    }
    // Pumps until the receiver has answered with one more header; gives it as the recorder writes it.
    std::string Answer(TSocketPair& line, TZmodemLow& decoder, TRecorder& rec) {
        size_t before = rec.events.size();
        Pump(
            [&] {
                std::string got;
                ReadAvailable(line.theirs, got);
                if (!got.empty()) decoder.Decode(got.data(), unsigned(got.size()));
                return rec.events.size() > before;
            },
            120000);
        return rec.events.size() > before ? rec.events[before] : "none";
    }
    TScratchDir dir{"kzr"};
    TCaptureLog log, trace, progress;
    TCommOwner owner{log};
};

TEST_F(ZmodemReceiverScript, OneDamagedFrameWhileDataRunsIsAskedForAgainAtOnce) {
    const std::string data = RandomBytes(2048, 5);
    const std::string info = std::string("data.bin") + '\0' + "2048 0" + '\0';
    const std::string fileHeader = Frames([&](TZmodemLow& z) {
        z.SendHeader('C', TZm::ZFILE, 0);
        z.SendData(info.data(), unsigned(info.size()), TZm::ZCRCW);
    });
    const std::string first = Frames([&](TZmodemLow& z) {
        z.SendHeader('C', TZm::ZDATA, 0);
        z.SendData(data.data(), 1024, TZm::ZCRCW);
    });
    // The rest of the file from a position, with its ZEOF.
    auto rest = [&](uint32_t from) {
        return Frames([&](TZmodemLow& z) {
            z.SendHeader('C', TZm::ZDATA, from);
            z.SendData(data.data() + from, unsigned(data.size() - from), TZm::ZCRCE);
            z.SendHeader('C', TZm::ZEOF, uint32_t(data.size()));
        });
    };
    const std::string second = rest(1024);
    const size_t eofAt = second.rfind(std::string("*\x18") + 'C');
    auto damage = [&](size_t at) {
        std::string d = second;
        d[at] = char(d[at] ^ 0x04);
        return d;
    };
    struct {
        const char* what;
        std::string wire; // what reaches the receiver after its ZACK
        const char* asked;
    } cases[] = {
        {"the ZDATA header's CRC fails", damage(5), "HB9:1024"},
        {"the ZDATA header is not seen at all", damage(1), "HB9:1024"},
        {"the ZEOF header's CRC fails", damage(eofAt + 4), "HB9:2048"},
        // The sender could not read our ZACK.
        {"the sender answers ZNAK", Frames([](TZmodemLow& z) { z.SendHeader('C', TZm::ZNAK, 0); }),
         "HB9:1024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TScratchDir inbound{"kzi"};
        progress.Clear();
        TSocketPair line;
        TComm comm(owner, log, trace);
        ASSERT_TRUE(comm.Open(line.Device().c_str()));
        TTestDoor door(progress, inbound.Path());
        TZmodem zm(door, comm, door);
        zm.SetType(TZmodem::ZedZap);
        TComm unused(owner, log, trace);
        TRecorder rec;
        TZmodemLow decoder(rec, unused, 0, 1);
        zm.StartInboundBatch();
        EXPECT_EQ(Answer(line, decoder, rec), "HB1:654311424"); // ZRINIT
        ASSERT_TRUE(WriteAllPumping(line.theirs, fileHeader.data(), fileHeader.size()));
        EXPECT_EQ(Answer(line, decoder, rec), "HB9:0");
        ASSERT_TRUE(WriteAllPumping(line.theirs, first.data(), first.size()));
        EXPECT_EQ(Answer(line, decoder, rec), "HB3:1024"); // ZACK

        uint64_t sent = GetTickCount();
        ASSERT_TRUE(WriteAllPumping(line.theirs, c.wire.data(), c.wire.size()));
        EXPECT_EQ(Answer(line, decoder, rec), c.asked);
        EXPECT_LT(GetTickCount() - sent, 2000u) << "asked again only by the step timer";

        uint32_t from = c.asked == std::string("HB9:2048") ? 2048 : 1024;
        const std::string again = rest(from);
        ASSERT_TRUE(WriteAllPumping(line.theirs, again.data(), again.size()));
        EXPECT_EQ(Answer(line, decoder, rec), "HB1:654311424"); // ZRINIT: the file is complete
        const std::string fin = Frames([](TZmodemLow& z) { z.SendHeader('C', TZm::ZFIN, 0); });
        ASSERT_TRUE(WriteAllPumping(line.theirs, fin.data(), fin.size()));
        EXPECT_EQ(Answer(line, decoder, rec), "HB8:0");
        ASSERT_TRUE(WriteAllPumping(line.theirs, "OO", 2));
        ASSERT_TRUE(Pump([&] { return door.receivingDone > 0; }, 60000));
        EXPECT_TRUE(ReadFile(inbound.Path() + "/data.bin") == data);
        EXPECT_TRUE(progress.Has("rx Resending from " + std::to_string(from)));
        EXPECT_TRUE(progress.Has("rx Zmodem-rx success"));
    }
}

// A phase asked for starts outside the call that asked for it, on the loop's next pass rather than at
// the timer server's next tick (which is up to 100 ms away, for every phase of a session); a driver
// destroyed before that pass starts nothing.
TEST_F(ZmodemReceiverScript, APhaseStartsOnTheLoopsNextPassAndNotAfterItsDriverIsGone) {
    TSocketPair line;
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open(line.Device().c_str()));
    TTestDoor door(progress, dir.Path());
    TComm unused(owner, log, trace);
    TRecorder rec;
    TZmodemLow decoder(rec, unused, 0, 1);
    {
        TZmodem gone(door, comm, door);
        gone.StartInboundBatch();
    }
    std::string stray;
    Pump(
        [&] {
            ReadAvailable(line.theirs, stray);
            return false;
        },
        500);
    EXPECT_EQ(stray, "") << "a destroyed driver started its phase";
    {
        TZmodem zm(door, comm, door);
        zm.SetType(TZmodem::ZedZap);
        // Ask right after a tick of the timer server, so that its next one is a whole period away.
        struct TTick : TTimerCallback {
            bool hit = false;
            void TimerNotifyNow() override { hit = true; }
        } tick;
        TTimerClient client(tick, 0);
        client.TimerNotifyNow();
        ASSERT_TRUE(Pump([&] { return tick.hit; }, 1000));
        uint64_t asked = GetTickCount();
        zm.StartInboundBatch();
        EXPECT_EQ(zm.GetPhase(), TZmPhase::Idle) << "started inside the call";
        EXPECT_EQ(Answer(line, decoder, rec), "HB1:654311424"); // ZRINIT
        EXPECT_LT(GetTickCount() - asked, uint64_t(TTimerServer::TimerMs) / 2) << "waited for a timer tick";
        EXPECT_EQ(zm.GetPhase(), TZmPhase::AnswerReceive);
        zm.Abort();
        Pump([&] { return comm.GetBytesToSend() == 0; }, 10000);
    }
}

// ---- the state tables, walked on the virtual clock

namespace {

// A rig of one of our machines on a socket pair, with the far end played by the test: what it
// writes is our frame layer's encoding, what it reads goes through a decoder into a recorder.
class ZmodemStateRows : public ZmodemReceiverScript {
protected:
    ZmodemStateRows() : zm(door, comm, door) {
        EXPECT_TRUE(comm.Open(line.Device().c_str()));
        zm.SetType(TZmodem::ZedZap);
    }
    // Pumps until pred() holds (feeding what we send to the decoder); the virtual milliseconds it
    // took, or -1 when the limit passed first.
    long Until(const std::function<bool()>& pred, uint64_t limitMs) {
        uint64_t start = GetTickCount();
        bool ok = Pump(
            [&] {
                std::string got;
                if (reading) ReadAvailable(line.theirs, got);
                if (!got.empty()) decoder.Decode(got.data(), unsigned(got.size()));
                return pred();
            },
            limitMs);
        return ok ? long(GetTickCount() - start) : -1;
    }
    // The next header we send and the milliseconds from since until it came ("none", -1 past the
    // limit).
    std::pair<std::string, long> NextHeader(uint64_t limitMs, uint64_t since = 0) {
        if (!since) since = GetTickCount();
        size_t before = rec.events.size();
        if (Until([&] { return rec.events.size() > before; }, limitMs) < 0) return {"none", -1};
        return {rec.events[before], long(GetTickCount() - since)};
    }
    void Send(const std::string& bytes) {
        ASSERT_TRUE(WriteAllPumping(line.theirs, bytes.data(), bytes.size()));
    }
    // The far end stops reading: our side's kernel buffer fills, and nothing we queue drains.
    void StopReading() {
        reading = false;
        fcntl(line.ours, F_SETFL, fcntl(line.ours, F_GETFL) | O_NONBLOCK);
        std::string junk(65536, 'j');
        while (write(line.ours, junk.data(), junk.size()) > 0) {
        }
    }
    // A time-out comes when the table says, and not before it.
    static void Near(long ms, long want, const char* what) {
        // The port's own timer ticks every 100 ms: an end is reported within a few ticks.
        EXPECT_GE(ms, want - 150) << what;
        EXPECT_LE(ms, want + 350) << what;
    }
    TSocketPair line;
    bool reading = true;
    TComm comm{owner, log, trace};
    TScratchDir inbound{"kzs"};
    TTestDoor door{progress, inbound.Path()};
    TZmodem zm;
    TComm unused{owner, log, trace};
    TRecorder rec;
    TZmodemLow decoder{rec, unused, 0, 1};
};

const char* const kZrinit = "HB1:654311424";

} // namespace

// The receiver's rows in the order a file goes through them: each state's time-out comes after the
// time the table gives and does what its row says (ZRINIT again every 4 s while waiting for a file;
// ZRPOS at the position every 20 s around the data; success 2 s after the ZFIN exchange).
TEST_F(ZmodemStateRows, ReceiverRowsTimeOutAsTheTableSays) {
    const std::string data = RandomBytes(2048, 9);
    const std::string info = std::string("rows.bin") + '\0' + "2048 0" + '\0';
    TZmodemReceive rx(zm, comm, door, door.receiveLog);
    using R = TZmRxState;
    struct {
        R state;
        unsigned ms;
        const char* timeout;               // the header the time-out sends, or "" when it ends the phase
        std::function<std::string()> into; // the far end's bytes that bring the receiver there
        const char* answer;                // our header that answers them ("" for none)
    } rows[] = {
        {R::WaitFile, 4000, kZrinit,
         [&] {
             rx.Start();
             return std::string();
         },
         kZrinit},
        {R::WaitData, 20000, "HB9:0",
         [&] {
             return Frames([&](TZmodemLow& z) {
                 z.SendHeader('C', TZm::ZFILE, 0);
                 z.SendData(info.data(), unsigned(info.size()), TZm::ZCRCW);
             });
         },
         "HB9:0"},
        {R::Data, 20000, "HB9:1024",
         [&] {
             return Frames([&](TZmodemLow& z) {
                 z.SendHeader('C', TZm::ZDATA, 0);
                 z.SendData(data.data(), 1024, TZm::ZCRCG);
             });
         },
         ""},
        {R::WaitEof, 20000, "HB9:2048",
         [&] {
             return Frames([&](TZmodemLow& z) {
                 z.SendHeader('C', TZm::ZDATA, 1024);
                 z.SendData(data.data() + 1024, 1024, TZm::ZCRCE);
             });
         },
         ""},
        {R::WaitOO, 2000, "",
         [&] {
             return Frames([&](TZmodemLow& z) { z.SendHeader('C', TZm::ZEOF, 2048); }) +
                    Frames([&](TZmodemLow& z) { z.SendHeader('C', TZm::ZFIN, 0); });
         },
         "HB8:0"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(ZmRow(row.state).name);
        size_t before = rec.events.size();
        uint64_t since = GetTickCount();
        std::string bytes = row.into();
        if (!bytes.empty()) Send(bytes);
        if (*row.answer) {
            ASSERT_GE(Until(
                          [&] {
                              for (size_t i = before; i < rec.events.size(); ++i)
                                  if (rec.events[i] == row.answer) return true;
                              return false;
                          },
                          5000),
                      0);
        } else {
            Until([] { return false; }, 300); // let the subpacket in
        }
        ASSERT_EQ(rx.GetState(), row.state);
        EXPECT_EQ(ZmRow(row.state).timeoutMs, row.ms);
        if (*row.timeout) {
            auto [header, ms] = NextHeader(row.ms + 5000, since);
            EXPECT_EQ(header, row.timeout);
            Near(ms, long(row.ms), "time-out");
            // A stream cut after ZCRCG leaves the frame layer inside a subpacket: the noise of the cut
            // ends it, and the next row's ZDATA at 1024 resumes. After ZCRCE the sender resumes at
            // 2048 with an empty subpacket ending the file again.
            if (row.state == R::Data) {
                Send(std::string("\x18\x00", 2));
            } else if (row.state == R::WaitEof) {
                Send(Frames([&](TZmodemLow& z) {
                    z.SendHeader('C', TZm::ZDATA, 2048);
                    z.SendData("", 0, TZm::ZCRCE);
                }));
                Until([] { return false; }, 300);
                ASSERT_EQ(rx.GetState(), R::WaitEof);
            }
        } else {
            Until([&] { return door.receivingDone > 0; }, row.ms + 5000);
            Near(long(GetTickCount() - since), long(row.ms), "end");
            EXPECT_TRUE(progress.Has("rx success (timeout)"));
            EXPECT_EQ(rx.GetResult(), 0);
        }
    }
    EXPECT_TRUE(ReadFile(inbound.Path() + "/rows.bin") == data);
}

// Waiting for a file and hearing nothing: ZRINIT every 4 s until the fatal timer ends the phase
// 60 s after the start; and a line that takes nothing at the end (a frozen peer) ends the phase
// 5 s after it ended, as failed, instead of keeping it for good.
TEST_F(ZmodemStateRows, ReceiverFatalTimerAndTheBoundedEnd) {
    {
        TZmodemReceive rx(zm, comm, door, door.receiveLog);
        rx.Start();
        ASSERT_EQ(NextHeader(1000).first, kZrinit);
        long ms = Until([&] { return door.receivingDone > 0; }, 70000);
        Near(ms, 60000, "fatal timer");
        EXPECT_EQ(rx.GetResult(), TZm::ZmFatalTimeout);
        int zrinits = 0;
        for (const std::string& e : rec.events)
            zrinits += e == kZrinit;
        // Every 4 s: 14 repeats, and one more when the step timer's turn at 60 s comes first.
        EXPECT_GE(zrinits, 1 + 14);
        EXPECT_LE(zrinits, 1 + 15);
    }
    TZmodemReceive rx(zm, comm, door, door.receiveLog);
    door.receivingDone = 0;
    rx.Start();
    ASSERT_EQ(NextHeader(1000).first, kZrinit);
    StopReading();
    rx.AbortByOperator();
    ASSERT_EQ(rx.GetState(), TZmRxState::Ending);
    EXPECT_EQ(ZmRow(TZmRxState::Ending).timeoutMs, 5000u);
    long ms = Until([&] { return door.receivingDone > 0; }, 30000);
    Near(ms, 5000, "end drain");
    EXPECT_EQ(rx.GetState(), TZmRxState::Reported);
    EXPECT_EQ(rx.GetResult(), TZm::ZmAborted);
    EXPECT_TRUE(log.Has("Zmodem receive: the line took nothing for 5 s at the end"));
}

// The sender's rows: ZRQINIT 2 s after the start and then every 4 s; the ZFILE again every 10 s;
// waiting for a ZACK is bounded by the fatal timer (60 s without the position growing); ZFIN again
// every 4 s; and the end waits for the line at most 5 s, then the phase is reported as failed.
TEST_F(ZmodemStateRows, SenderRowsTimeOutAsTheTableSays) {
    using S = TZmTxState;
    const std::string zrinit = Frames([](TZmodemLow& z) { z.SendHeader('B', TZm::ZRINIT, 0x27000000u); });
    WriteFileOf(inbound.Path() + "/out.bin", RandomBytes(20000, 3));
    door.Add(inbound.Path() + "/out.bin", "out.bin");
    {
        TZmodemSend tx(zm, door, comm, door.sendLog);
        tx.StartZmodemSend();
        ASSERT_EQ(tx.GetState(), S::WaitZrinit);
        EXPECT_EQ(ZmRow(S::WaitZrinit).timeoutMs, 4000u);
        auto first = NextHeader(10000);
        EXPECT_EQ(first.first, "HB0:0");
        Near(first.second, 2000, "first ZRQINIT");
        auto again = NextHeader(10000);
        EXPECT_EQ(again.first, "HB0:0");
        Near(again.second, 4000, "ZRQINIT repeat");

        Send(zrinit);
        ASSERT_EQ(NextHeader(2000).first, "HC4:0");
        ASSERT_EQ(tx.GetState(), S::WaitZrpos);
        EXPECT_EQ(ZmRow(S::WaitZrpos).timeoutMs, 10000u);
        auto zfile = NextHeader(20000);
        EXPECT_EQ(zfile.first, "HC4:0");
        Near(zfile.second, 10000, "ZFILE again");
        EXPECT_TRUE(log.Has("Z-send: resend ZFILE (no NACK)"));

        // The first block after ZRPOS ends with ZCRCW; its ZACK never comes.
        Send(Frames([](TZmodemLow& z) { z.SendHeader('B', TZm::ZRPOS, 0); }));
        Until([&] { return tx.GetState() == S::WaitZack; }, 2000);
        ASSERT_EQ(tx.GetState(), S::WaitZack);
        EXPECT_EQ(ZmRow(S::WaitZack).timeoutMs, 0u);
        EXPECT_TRUE(ZmRow(S::WaitZack).fatalTimer);
        long ms = Until([&] { return door.sendingDone > 0; }, 70000);
        Near(ms, 60000, "fatal timer");
        EXPECT_EQ(tx.GetResult(), TZm::ZmFatalTimeout);
    }
    door.files.clear();
    door.next = 0;
    door.sendingDone = 0;
    TZmodemSend tx(zm, door, comm, door.sendLog);
    tx.StartZmodemSend();
    ASSERT_EQ(NextHeader(3000).first, "HB0:0");
    Send(zrinit);
    ASSERT_EQ(NextHeader(2000).first, "HA8:0"); // nothing to send: ZFIN
    ASSERT_EQ(tx.GetState(), S::WaitZfin);
    EXPECT_EQ(ZmRow(S::WaitZfin).timeoutMs, 4000u);
    auto fin = NextHeader(10000);
    EXPECT_EQ(fin.first, "HA8:0");
    Near(fin.second, 4000, "ZFIN again");

    // The far end answers ZFIN and then stops reading: our "OO" never leaves.
    StopReading();
    Send(Frames([](TZmodemLow& z) { z.SendHeader('B', TZm::ZFIN, 0); }));
    Until([&] { return tx.GetState() == S::Ending; }, 2000);
    ASSERT_EQ(tx.GetState(), S::Ending);
    EXPECT_EQ(ZmRow(S::Ending).timeoutMs, 5000u);
    long ms = Until([&] { return door.sendingDone > 0; }, 30000);
    Near(ms, 5000, "end drain");
    EXPECT_EQ(tx.GetResult(), TZm::ZmFatalTimeout);
    EXPECT_EQ(tx.GetState(), S::Ready);
    EXPECT_TRUE(log.Has("Zmodem send: the line took nothing for 5 s at the end"));
}

// The frame layer's rows: the bytes that lead into each state, and the rule of its row that inside
// a header or a subpacket ZDLE 'A' is the data byte 0x01, while elsewhere it starts a header only
// after '*' and is garbage otherwise.
TEST_F(ZmodemFrameTest, FrameStatesAndTheirRows) {
    std::string hex = Wire(1, [](TZmodemLow& low) { low.SendHeader('B', TZm::ZRQINIT, 0); });
    std::string data = Wire(1, [](TZmodemLow& low) {
        low.SendHeader('A', TZm::ZDATA, 0);
        low.SendData("abc", 3, TZm::ZCRCG);
    });
    const size_t h = data.find("abc");
    using F = TZmFrameState;
    struct {
        std::string bytes;
        F state;
        bool inside;
    } cases[] = {
        {"", F::Hunt, false},
        {"*\x18"
         "A",
         F::HeaderBytes, true},
        {hex.substr(0, hex.find('\r')), F::AfterHexHeader, false},
        {hex.substr(0, hex.find('\r') + 1), F::ExpectLf, false},
        {data.substr(0, h), F::Data, true},
        {data.substr(0, h) + "abc\x18i", F::CrcBytes, true},
    };
    for (auto& c : cases) {
        TComm comm(owner, log, trace);
        TRecorder rec;
        TZmodemLow low(rec, comm, 0, 1);
        low.Decode(c.bytes.data(), unsigned(c.bytes.size()));
        EXPECT_EQ(low.FrameState(), c.state) << ZmName(c.state);
        low.Decode("\x18"
                   "A",
                   2);
        EXPECT_EQ(low.FrameState(), c.inside ? c.state : F::Hunt) << ZmName(c.state);
    }
}
