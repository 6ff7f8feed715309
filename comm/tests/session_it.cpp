// A whole mail session between two of our lines, as a minimal session door runs it: port on a virtual
// modem, modem dial and answer, the answering handshake recognising the mailer, EMSI both ways, the Zmodem
// batch in its phases with our transfer-file records, and the hang-up seen on both sides.
#include "comm/answer.h"
#include "comm/emsi.h"
#include "comm/modem.h"
#include "comm/tests/support/sessionkit.h"
#include "comm/zmodem.h"
#include "platform/commport.h"
#include "util/path.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kaztest;

namespace {

// One line and its door: modem, then EMSI, then the Zmodem batch, then hang up.
class TSessionSide : public TModemCallback, public THandshakeCallback, public TEmsiCallback {
public:
    // Members are initialised in the order they are declared, not in the order of this list: the
    // logs and owner come before comm, and progress before door, so each reference handed on here
    // names a finished object. A constructor cannot return the result of opening the port, so it
    // is kept in opened and the test checks it before going on.
    TSessionSide(TLineProfile& profile, const std::string& device, const char* tag, bool calling,
                 const std::string& inbound, const char* addresses, const char* name)
        : calling(calling), profile(profile), comm(owner, log, trace), door(progress, inbound), local(log, 0),
          remote(log, 1) {
        szcopy(line.Tag, tag, sizeof line.Tag);
        kaztest::SetVirtualModemOptions(options, answer);
        opened = comm.Open(device.c_str());
        modem = std::make_unique<TModem>(log, responses, info, *this, comm, profile, line, options, answer,
                                         behave);
        local.SetAddresses(addresses, "");
        szcopy(local.System.Name, name, sizeof local.System.Name);
        szcopy(local.System.Sysop, "Tester", sizeof local.System.Sysop);
        szcopy(local.Mailer.Name, "Kazorin", sizeof local.Mailer.Name);
        local.DataBits = 8;
        local.StopBits = 1;
        local.Protocols = TSystemInfo::ProtocolZap;
        emsi = std::make_unique<TEmsi>(log, info, *this, comm);
        zmodem = std::make_unique<TZmodem>(door, comm, door);
        zmodem->SetType(TZmodem::ZedZap);
    }
    // The protocol objects go in the destructor's body, while the port, door, logs and system
    // records they were given still exist and a callback to this object would still reach its
    // overrides.
    ~TSessionSide() override {
        handshake.reset();
        zmodem.reset();
        emsi.reset();
        modem.reset();
    }
    // Serves both to set up the modem and, at the end of the test, to drop the call. The count of
    // ready notices starts again from zero, or the second use would succeed at once on the notice
    // of the first.
    bool Initialise() {
        ready = 0;
        if (modem->GetState() == TModem::StateClosed) modem->OpenModem();
        modem->ModemInitialize();
        // Either answer ends the wait; the second test of ready turns a refusal into false.
        return Pump([&] { return ready > 0 || notReady > 0; }, 60000) && ready > 0;
    }

    // Modem.
    void ModemReady() override { ++ready; }
    void ModemNotReady() override { ++notReady; }
    void ModemConnect() override {
        door.speed = uint32_t(modem->GetConnectSpeed());
        if (calling) {
            emsi->OpenEmsi();
            emsi->StartOutbound();
            return;
        }
        // The answering side finds out first who called.
        TCommonHandshakeOptions common{};
        // The options are written to the profile before the handshake is created on it. All other
        // fields of common are zero.
        common.FastType = 1;
        common.Emsi = 1;
        profile.WriteData(common);
        handshake = std::make_unique<THandshake>(*this, comm, profile, line, info);
        handshake->StartHandshake();
    }
    // Answering handshake.
    const TBehaveOptions& GetBehaveOptions() override { return behave; }
    void GetToolFile(TPath& p, const char* name) override { p.SetPath("/nonexistent", name, 0); }
    void HandshakeSuccess() override {
        matched = handshake->GetMatched().Tag;
        // With any other match neither EMSI nor a batch starts on this side; matched keeps the tag
        // for the test to compare.
        if (matched != "EMSI") return;
        emsi->OpenEmsi();
        emsi->StartInbound(1);
    }
    void HandshakeFailure() override { matched = "failure"; }
    void ModemConnectFail() override { failed = true; }
    void ModemRingIn(int n) override {
        // Only the first ring is answered, so later rings of the same call cannot send a second
        // answer command.
        if (!calling && n == 1) modem->ModemAnswer();
    }
    // EMSI.
    TSystemInfo& GetLocalSystemInfo() override { return local; }
    TSystemInfo& GetRemoteSystemInfo() override { return remote; }
    void RemoteSystemInfoReceived() override {}
    // EMSI is closed before Zmodem starts, since both work on the same port. The two sides must
    // take opposite roles: the caller begins by sending, the answering side by receiving.
    void EmsiNotifySuccess() override {
        emsiDone = 1;
        emsi->CloseEmsi();
        if (calling) {
            zmodem->StartOutboundBatch();
        } else {
            zmodem->StartInboundBatch();
        }
    }
    void EmsiNotifyFailure() override { emsiDone = -1; }

    struct TInfo : TCommInfoLine {
        void SetText(const char*) override {}
    } info;
    bool calling;
    TLineProfile& profile;
    // These must stay declared ahead of owner, comm and door, which are built on them.
    TCaptureLog log, trace, progress;
    TCommOwner owner{log};
    TComm comm;
    TLineOptions line{};
    TModemOptions options{};
    TAnswerOptions answer{};
    TBehaveOptions behave{};
    TModemResponseLog responses;
    std::unique_ptr<TModem> modem;
    TTestDoor door;
    TSystemInfo local, remote;
    std::unique_ptr<TEmsi> emsi;
    std::unique_ptr<TZmodem> zmodem;
    std::unique_ptr<THandshake> handshake;
    std::string matched;
    bool opened = false, failed = false;
    // emsiDone is 0 while pending, 1 on success and -1 on failure, so the test's wait can tell a
    // failure from a session still running.
    int ready = 0, notReady = 0, emsiDone = 0;
};

class SessionTest : public ::testing::Test, public TCommTestBase {
protected:
    // home belongs to the base class, so it exists before path is made from it; profile in turn
    // needs log and path, which are declared before it.
    SessionTest() : path(home.Path().c_str()), profile(log, path) {
        for (const char* d : {"a", "b", "send"})
            mkdir((scratch / d).c_str(), 0755);
    }
    TCaptureLog log;
    TProfileFullPath path;
    TLineProfile profile;
    TScratchDir scratch{"kss"};
};

} // namespace

TEST_F(SessionTest, CallAnswerEmsiZmodemBatchAndHangUp) {
    // The answering side comes first because the caller's dial entry needs its port: listen=0
    // takes a free one, which CommListenPort then reports.
    TSessionSide b(profile, "vmodem:listen=0;ring=500", "B", false, scratch / "b", "2:999/2", "System B");
    ASSERT_TRUE(b.opened);
    int port = kazplat::CommListenPort(b.comm.GetHandle());
    ASSERT_GT(port, 0);
    TSessionSide a(profile, "vmodem:dial=2001234=127.0.0.1:" + std::to_string(port), "A", true, scratch / "a",
                   "2:999/1 2:999/1.1", "System A");
    ASSERT_TRUE(a.opened);
    std::string toB = RandomBytes(300000, 1), toA = RandomBytes(70000, 2);
    WriteFileOf(scratch / "send/ab.pkt", toB);
    WriteFileOf(scratch / "send/empty.pkt", "");
    WriteFileOf(scratch / "send/ba.pkt", toA);
    a.door.Add(scratch / "send/ab.pkt", "ab.pkt");
    a.door.Add(scratch / "send/empty.pkt", "empty.pkt");
    b.door.Add(scratch / "send/ba.pkt", "ba.pkt");
    ASSERT_TRUE(b.Initialise());
    ASSERT_TRUE(a.Initialise());

    a.modem->ModemDial("200-1234", 0);
    // The wait also ends on a failure, so its success says nothing about the outcome; the checks
    // below decide that.
    ASSERT_TRUE(Pump(
        [&] {
            return (a.door.done != 0 && b.door.done != 0) || a.failed || a.emsiDone < 0 || b.emsiDone < 0;
        },
        120000));
    EXPECT_EQ(b.matched, "EMSI");
    EXPECT_TRUE(b.log.Has("Handshake successful (EMSI)"));
    EXPECT_EQ(a.emsiDone, 1);
    EXPECT_EQ(b.emsiDone, 1);
    EXPECT_TRUE(b.log.Has("Incoming ring (1)"));
    EXPECT_TRUE(a.log.Has("Modems connected at 33600 (ARQ/V34)"));
    EXPECT_TRUE(b.log.Has("Modems connected at 33600 (ARQ/V34)"));
    EXPECT_TRUE(a.log.Has("Connected to: System B"));
    EXPECT_TRUE(b.log.Has("Connected to: System A"));
    EXPECT_TRUE(b.log.Has("Aka's: 2:999/1.1"));
    EXPECT_EQ(a.door.done, 1);
    EXPECT_EQ(b.door.done, 1);
    // Compared inside EXPECT_TRUE, so a mismatch does not print 300000 random bytes.
    EXPECT_TRUE(ReadFile(scratch / "b/ab.pkt") == toB);
    EXPECT_EQ(ReadFile(scratch / "b/empty.pkt"), "");
    // Checks that the file exists, which an empty content alone would not show.
    EXPECT_EQ(access((scratch / "b/empty.pkt").c_str(), F_OK), 0);
    EXPECT_TRUE(ReadFile(scratch / "a/ba.pkt") == toA);
    // The calling side's phases: send, then receive; the answering side's: receive, then send.
    EXPECT_EQ(a.door.sendingDone, 1);
    EXPECT_EQ(a.door.receivingDone, 1);
    EXPECT_EQ(b.door.sendingDone, 1);
    EXPECT_EQ(b.door.receivingDone, 1);
    // The caller hangs up; the answering side sees the carrier go.
    TRecordingCallback watch(b.comm);
    // Attached before the caller hangs up, so the loss of carrier cannot pass unrecorded.
    b.comm.AttachCallback(&watch, 200, 1000);
    ASSERT_TRUE(a.Initialise());
    ASSERT_TRUE(Pump([&] { return watch.Has("carrier0"); }));
    EXPECT_TRUE(b.log.Has("Carrier lost"));
    // The recorder consumes whatever the port receives, so it must be gone before b's modem waits
    // for replies to its initialisation.
    b.comm.DetachCallback(&watch);
    ASSERT_TRUE(b.Initialise());
    EXPECT_EQ(a.modem->GetState(), TModem::StateReady);
    EXPECT_EQ(b.modem->GetState(), TModem::StateReady);
}
