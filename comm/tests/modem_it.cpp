// Modem control against the virtual Hayes modem ("vmodem:" ports): the failure table of a dial,
// an initialisation the modem never answers, connect lines, and two of our lines calling each other
// through two virtual modems over the loopback line.
#include "comm/modem.h"

#include "comm/tests/support/portkit.h"
#include "platform/commport.h"
#include "platform/vmodem.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

using namespace kaztest;

namespace {

// One line of ours: port, modem, response log and what the modem reported.
class TLineRig : public TModemCallback {
public:
    TLineRig(TLineProfile& profile, const std::string& device, const char* tag) : comm(owner, log, trace) {
        szcopy(line.Tag, tag, sizeof line.Tag);
        kaztest::SetVirtualModemOptions(options, answer);
        opened = comm.Open(device.c_str());
        modem = std::make_unique<TModem>(log, responses, info, *this, comm, profile, line, options, answer,
                                         behave);
    }
    ~TLineRig() override { modem.reset(); }

    bool Initialise() {
        ready = 0;
        if (modem->GetState() == TModem::StateClosed) modem->OpenModem();
        modem->ModemInitialize();
        return Pump([&] { return ready > 0 || notReady > 0; }, 60000) && ready > 0;
    }

    void ModemReady() override { ++ready; }
    void ModemNotReady() override { ++notReady; }
    void ModemConnect() override { ++connects; }
    void ModemConnectFail() override { ++fails; }
    void ModemRingIn(int n) override {
        rings.push_back(n);
        if (onRing) onRing(n);
    }

    struct TInfo : TCommInfoLine {
        void SetText(const char*) override {}
    } info;
    TCaptureLog log;
    TCaptureLog trace;
    TCommOwner owner{log};
    TComm comm;
    TLineOptions line{};
    TModemOptions options{};
    TAnswerOptions answer{};
    TBehaveOptions behave{};
    TModemResponseLog responses;
    std::unique_ptr<TModem> modem;
    bool opened = false;
    int ready = 0, notReady = 0, connects = 0, fails = 0;
    std::vector<int> rings;
    std::function<void(int)> onRing;
};

// A loopback listener that takes the modem's call (the far end of the line for connect rows).
class TFarEnd {
public:
    TFarEnd() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~TFarEnd() { close(fd); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    int fd = -1;
    int port = 0;
};

class VModemDial : public ::testing::Test, public TVirtualTime, public TCommTestBase {
protected:
    VModemDial() : path(home.Path().c_str()), profile(log, path) {}
    TCaptureLog log;
    TProfileFullPath path;
    TLineProfile profile;
};

struct TFailCase {
    const char* number;
    TModem::TCode code;
    const char* logLine;
};

TEST_F(VModemDial, FailuresOfTheVirtualModemGiveTheirCodes) {
    TFarEnd never; // its calls wait unanswered
    TLineRig rig(profile,
                 "vmodem:ring=1000;dial=100=BUSY;dial=101=RINGING*6,NO ANSWER;dial=102=SILENCE;"
                 "dial=103=NO DIAL TONE;dial=104=NO CARRIER;dial=105=VOICE;dial=106=" +
                     never.Address(),
                 "A");
    ASSERT_TRUE(rig.opened);
    rig.answer.DialRings = 3;
    rig.answer.DialTimeout = 30;
    szcopy(rig.options.Init, "ATZ^r^wATE0&C1&D2S7=10^r^w", sizeof rig.options.Init);
    ASSERT_TRUE(rig.Initialise());
    const TFailCase cases[] = {
        {"100", TModem::CodeBusy, "Modem reports 'busy'"},
        {"101", TModem::CodeTimeout, "Dial aborted - too many rings (4)"},
        {"102", TModem::CodeTimeout, "No connect within 30 seconds of dialing"},
        {"103", TModem::CodeNoConnect, "Modem reports 'NO DIAL TONE'"},
        {"104", TModem::CodeNoConnect, "Modem reports 'NO CARRIER'"},
        {"105", TModem::CodeNoConnect, "Modem reports 'VOICE'"},
        {"106", TModem::CodeNoConnect, "Modem reports 'NO ANSWER'"}, // after S7, 10 s
    };
    for (const auto& c : cases) {
        rig.log.Clear();
        rig.fails = 0;
        uint64_t start = GetTickCount();
        rig.modem->ModemDial(c.number, 0);
        ASSERT_TRUE(Pump([&] { return rig.fails > 0; }, 120000)) << c.number;
        EXPECT_EQ(rig.modem->GetCode(), c.code) << c.number;
        if (*c.logLine) EXPECT_TRUE(rig.log.Has(c.logLine)) << c.number;
        if (std::string(c.number) == "102") EXPECT_GE(GetTickCount() - start, 30000u);
        if (std::string(c.number) == "106") {
            EXPECT_GE(GetTickCount() - start, 10000u);
            EXPECT_LT(GetTickCount() - start, 30000u);
            EXPECT_FALSE(rig.log.Has("Modems connected")) << "a call nobody answers never connects";
        }
        ASSERT_TRUE(rig.Initialise()) << c.number;
    }
}

// A connect line that comes without carrier (here the modem's own echo of one, with &C1) is no call:
// the dial fails as a no-connect at once. A modem whose carrier is always on (&C0), or a line whose
// modem options say so, connects on it.
TEST_F(VModemDial, AConnectWithoutCarrierFailsTheDial) {
    struct {
        const char* init;
        int carrierOn;
        bool connects;
    } rows[] = {{"ATZ^r^wATE1&C1&D2^r^w", 0, false},
                {"ATZ^r^wATE1&C0&D2^r^w", 0, true},
                {"ATZ^r^wATE1&C1&D2^r^w", 1, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.init) + " CarrierOn=" + std::to_string(r.carrierOn));
        TLineRig rig(profile, "vmodem:", "A");
        ASSERT_TRUE(rig.opened);
        szcopy(rig.options.Init, r.init, sizeof rig.options.Init);
        rig.options.DialPrefix[0] = 0;
        rig.options.CarrierOn = int16_t(r.carrierOn);
        rig.comm.SetCarrierAlwaysOn(r.carrierOn); // as the line's door does
        ASSERT_TRUE(rig.Initialise());
        rig.modem->ModemDial("CONNECT 33600/ARQ", 0);
        ASSERT_TRUE(Pump([&] { return rig.connects > 0 || rig.fails > 0; }, 10000));
        EXPECT_EQ(rig.connects, r.connects ? 1 : 0);
        if (!r.connects) {
            EXPECT_EQ(rig.modem->GetCode(), TModem::CodeNoConnect);
            EXPECT_TRUE(rig.log.Has("Modem reports 'CONNECT 33600/ARQ' without carrier"));
            EXPECT_FALSE(rig.log.Has("Modems connected"));
        }
    }
}

// A modem that never says OK (quiet mode): one hang-up and retry, then "not ready".
TEST_F(VModemDial, QuietModemIsNotReadyAfterOneRetry) {
    TLineRig rig(profile, "vmodem:", "A");
    ASSERT_TRUE(rig.opened);
    szcopy(rig.options.Init, "ATQ1^r^w", sizeof rig.options.Init);
    EXPECT_FALSE(rig.Initialise());
    EXPECT_EQ(rig.notReady, 1);
    EXPECT_EQ(rig.modem->GetState(), TModem::StateNotReady);
    int disconnecting = 0;
    for (const auto& l : rig.responses.GetViewData())
        if (l.find("--- Disconnecting ---") != std::string::npos) ++disconnecting;
    EXPECT_EQ(disconnecting, 1);
}

class VModemLine : public ::testing::Test, public TCommTestBase {
protected:
    VModemLine() : path(home.Path().c_str()), profile(log, path) {}
    TCaptureLog log;
    TProfileFullPath path;
    TLineProfile profile;
};

TEST_F(VModemLine, ConnectLinesOfTheVirtualModem) {
    TFarEnd far;
    std::string spec =
        "vmodem:dial=1=CONNECT," + far.Address() + ";dial=2=CONNECT 28800/ARQ/V34," + far.Address();
    TLineRig rig(profile, spec, "A");
    ASSERT_TRUE(rig.opened);
    ASSERT_TRUE(rig.Initialise());
    struct {
        const char* number;
        long speed;
        const char* details;
    } rows[] = {{"1", 0, ""}, {"2", 28800, "ARQ/V34"}};
    for (const auto& r : rows) {
        rig.connects = 0;
        rig.modem->ModemDial(r.number, 0);
        int peer = -1; // the far end answers the call
        ASSERT_TRUE(Pump([&] {
            pollfd p{far.fd, POLLIN, 0};
            if (peer < 0 && poll(&p, 1, 0) > 0 && (peer = accept(far.fd, nullptr, nullptr)) >= 0)
                kazplat::AnswerVModemCall(peer);
            return rig.connects > 0 || rig.fails > 0;
        })) << r.number;
        ASSERT_EQ(rig.connects, 1) << r.number;
        EXPECT_EQ(rig.modem->GetConnectSpeed(), r.speed);
        EXPECT_STREQ(rig.modem->GetConnectDetails(), r.details);
        ASSERT_TRUE(rig.Initialise()) << r.number; // hangs up, then ready again
        if (peer >= 0) close(peer);
    }
}

// Two of our lines through two virtual modems: one dials, the other rings, answers; both connect
// at 33600, data passes, the hang-up is seen on both sides and both modems are ready again.
TEST_F(VModemLine, TwoLinesCallEachOther) {
    TLineRig answering(profile, "vmodem:listen=0;ring=1000", "B");
    ASSERT_TRUE(answering.opened);
    int port = kazplat::CommListenPort(answering.comm.GetHandle());
    ASSERT_GT(port, 0);
    TLineRig calling(profile, "vmodem:dial=2001234=127.0.0.1:" + std::to_string(port), "A");
    ASSERT_TRUE(calling.opened);
    ASSERT_TRUE(answering.Initialise());
    ASSERT_TRUE(calling.Initialise());

    answering.onRing = [&](int n) {
        if (n == 2) answering.modem->ModemAnswer();
    };
    calling.modem->ModemDial("200-1234", 0);
    ASSERT_TRUE(Pump([&] { return calling.connects > 0 && answering.connects > 0; }, 60000));
    EXPECT_EQ(answering.rings, (std::vector<int>{1, 2}));
    EXPECT_TRUE(answering.log.Has("Incoming ring (1)"));
    EXPECT_TRUE(answering.log.Has("Incoming ring (2)"));
    EXPECT_TRUE(calling.log.Has("Modems connected at 33600 (ARQ/V34)"));
    EXPECT_TRUE(answering.log.Has("Modems connected at 33600 (ARQ/V34)"));

    TRecordingCallback a(calling.comm), b(answering.comm);
    calling.comm.AttachCallback(&a, 200, 1000);
    answering.comm.AttachCallback(&b, 200, 1000);
    {
        TComm::TLockTx tx(calling.comm);
        tx->PutString("hello from A");
    }
    ASSERT_TRUE(Pump([&] { return b.received.find("hello from A") != std::string::npos; }));

    calling.comm.DetachCallback(&a);
    ASSERT_TRUE(calling.Initialise()); // hangs up (DTR drop), then initialises
    ASSERT_TRUE(Pump([&] { return b.Has("carrier0"); }));
    EXPECT_TRUE(answering.log.Has("Carrier lost"));
    answering.comm.DetachCallback(&b);
    ASSERT_TRUE(answering.Initialise());
    EXPECT_EQ(calling.modem->GetState(), TModem::StateReady);
    EXPECT_EQ(answering.modem->GetState(), TModem::StateReady);
}

} // namespace
