// The Zmodem frame layer on its own (what it puts on the line, what it makes of received bytes split
// anywhere), the ZFILE header parser and the safe names, the sender's block sizes, and the receiver
// against a scripted sender that damages one frame.
#include "comm/zmodem.h"
#include "comm/tests/support/sessionkit.h"

#include <gtest/gtest.h>

#include <string>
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
