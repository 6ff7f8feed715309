// The port over a pty pair, a socket pair and a TCP connection: binary data both ways, chunks, the
// caller's receive buffer, the transmit thresholds, carrier, misuse, purges, files, COMn mapping and
// the FOSSIL hold.
#include "comm/tests/support/portkit.h"
#include "platform/commport.h"
#include "platform/profile.h"
#include "prof/profile.h"
#include "util/ini.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <thread>

using namespace kaztest;

namespace {

// Which kind of line a test case runs on.
enum class TLine { Pty, Socket, Tcp };

// One line: the port's device text and the test's end of it.
class TLineEnds {
public:
    explicit TLineEnds(TLine kind) {
        if (kind == TLine::Pty) {
            pty = std::make_unique<TPtyPair>();
            device = pty->path;
            peer = pty->master;
        } else if (kind == TLine::Socket) {
            pair = std::make_unique<TSocketPair>();
            device = pair->Device();
            peer = pair->theirs;
        } else {
            listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = 0;
            bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
            listen(listener, 1);
            socklen_t len = sizeof a;
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
            device = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        }
    }
    // The TCP peer is accepted once the port has connected.
    void AcceptIfTcp() {
        if (listener < 0 || peer >= 0) return;
        peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        accepted = peer;
    }
    void ClosePeer() {
        if (pty) pty->CloseMaster();
        if (pair) pair->CloseTheirs();
        if (accepted >= 0) close(accepted);
        accepted = -1;
        peer = -1;
    }
    ~TLineEnds() {
        if (accepted >= 0) close(accepted);
        if (listener >= 0) close(listener);
    }

    std::string device;
    int peer = -1;

private:
    std::unique_ptr<TPtyPair> pty;
    std::unique_ptr<TSocketPair> pair;
    int listener = -1;
    int accepted = -1;
};

std::string AllBytes(int rounds) {
    std::string s;
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < 256; ++i)
            s.push_back(char(i));
    return s;
}

class CommTest : public ::testing::Test, public TCommTestBase {
protected:
    TCaptureLog log;
    TCaptureLog trace;
    TCommOwner owner{log};
};

using CommPairTest = TPairPortTest<CommTest>;

// A port open on each kind of line, its far end connected.
class CommLineTest : public CommTest, public ::testing::WithParamInterface<TLine> {
protected:
    void SetUp() override {
        ASSERT_TRUE(comm.Open(line.device.c_str())) << line.device;
        line.AcceptIfTcp();
        ASSERT_GE(line.peer, 0);
    }

    TLineEnds line{GetParam()};
    TComm comm{owner, log, trace};
};

// Every byte value passes unchanged both ways, and no receive call sees more than its chunk.
TEST_P(CommLineTest, BinaryDataPassesBothWaysWithinTheChunks) {
    TRecordingCallback cb(comm);
    comm.AttachCallback(&cb, 200, 1000);

    const std::string data = AllBytes(40); // 10240 bytes, more than one chunk of each side
    ASSERT_TRUE(WriteAllPumping(line.peer, data.data(), data.size()));
    ASSERT_TRUE(Pump([&] { return cb.received.size() >= data.size(); }));
    EXPECT_EQ(cb.received, data);
    EXPECT_LE(cb.maxSeen, 200u);

    {
        TComm::TLockTx tx(comm);
        tx->PutBlock(data.data(), data.size());
    }
    std::string back;
    ASSERT_TRUE(ReadPumping(line.peer, back, data.size()));
    EXPECT_EQ(back, data);
    comm.DetachCallback(&cb);
}

// A pty written faster than its tty refills its 4 KB: every byte arrives in order, the loop still
// runs its timers while the stream lasts, and a callback that closes the port in the middle of it
// ends the reading there.
TEST_F(CommTest, FastPtyStreamArrivesWholeServesTimersAndMayBeClosedMidway) {
    std::string data(8u << 20, 0);
    uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    // The far end writes in 64 KB blocks from a thread of its own, so the tty is always full.
    std::atomic<bool> stop{false};
    auto writeAll = [&stop](int fd, const std::string& bytes, size_t upTo) {
        size_t at = 0;
        while (at < upTo && !stop) {
            ssize_t w = write(fd, bytes.data() + at, std::min<size_t>(65536, upTo - at));
            if (w > 0) {
                at += size_t(w);
            } else if (w < 0 && errno == EAGAIN) {
                pollfd pfd = {fd, POLLOUT, 0};
                poll(&pfd, 1, 50);
            } else if (w < 0 && errno != EINTR) {
                return;
            }
        }
    };
    {
        TPtyPair pty;
        TComm comm(owner, log, trace);
        ASSERT_TRUE(comm.Open(pty.path.c_str()));
        TRecordingCallback cb(comm);
        comm.AttachCallback(&cb, 16384, 1000);
        int ticksWhileStreaming = 0;
        UINT_PTR timer = kazplat::SetTimer(nullptr, 0, 10, [&](HWND, UINT_PTR, uint64_t) {
            if (!cb.received.empty() && cb.received.size() < data.size()) ++ticksWhileStreaming;
        });
        std::thread far(writeAll, pty.master, std::cref(data), data.size());
        bool whole = Pump([&] { return cb.received.size() >= data.size(); }, 60000);
        far.join();
        KillTimer(nullptr, timer);
        ASSERT_TRUE(whole) << cb.received.size();
        EXPECT_TRUE(cb.received == data);
        EXPECT_GE(ticksWhileStreaming, 2);
        comm.DetachCallback(&cb);
    }
    {
        TPtyPair pty;
        TComm comm(owner, log, trace);
        ASSERT_TRUE(comm.Open(pty.path.c_str()));
        TRecordingCallback cb(comm);
        cb.onReceive = [&] {
            if (cb.received.size() < 100000) return;
            comm.DetachCallback(&cb);
            comm.Close();
        };
        comm.AttachCallback(&cb, 16384, 1000);
        std::thread far(writeAll, pty.master, std::cref(data), size_t(1) << 20);
        Pump([&] { return !comm.IsOpened(); }, 20000);
        size_t seen = cb.received.size();
        Pump([] { return false; }, 50);
        stop = true;
        far.join();
        EXPECT_FALSE(comm.IsOpened());
        EXPECT_GE(seen, 100000u);
        EXPECT_EQ(cb.received.size(), seen);
        EXPECT_TRUE(data.compare(0, seen, cb.received) == 0);
    }
}

// A carrier present from the start is reported once a callback is attached; the other side going
// away is reported after the data it sent before it went.
TEST_P(CommLineTest, CarrierLossComesAfterTheLastData) {
    TRecordingCallback cb(comm);
    comm.AttachCallback(&cb, 100, 100);
    ASSERT_TRUE(Pump([&] { return cb.Has("carrier1"); }));
    EXPECT_EQ(comm.IsCarrier(), 1);
    EXPECT_TRUE(log.Has("Carrier detected"));

    ASSERT_TRUE(WriteAllPumping(line.peer, "last words", 10));
    // A pty's hang-up flushes what the other side has not read yet: there, wait for it first.
    if (GetParam() == TLine::Pty) ASSERT_TRUE(Pump([&] { return cb.received.size() == 10; }));
    line.ClosePeer();
    ASSERT_TRUE(Pump([&] { return cb.Has("carrier0"); }));
    EXPECT_EQ(cb.received, "last words");
    EXPECT_EQ(cb.events.back(), "carrier0");
    EXPECT_EQ(comm.IsCarrier(), 0);
    EXPECT_TRUE(log.Has("Carrier lost"));
    comm.DetachCallback(&cb);
}

// A carrier that goes while no protocol is attached (between two of them) reaches the next one that
// attaches, at once: it would otherwise wait its whole time-out for a change that came before it.
TEST_P(CommLineTest, ACarrierLostBetweenTwoCallbacksReachesTheNext) {
    TRecordingCallback first(comm), second(comm);
    comm.AttachCallback(&first, 100, 100);
    ASSERT_TRUE(Pump([&] { return first.Has("carrier1"); }));
    comm.DetachCallback(&first);
    line.ClosePeer();
    ASSERT_TRUE(Pump([&] { return !(GetCommEventMask(comm.GetHandle(), 0) & EV_RLSDS); }));
    EXPECT_EQ(comm.IsCarrier(), 1); // nobody listened
    comm.AttachCallback(&second, 100, 100);
    ASSERT_TRUE(Pump([&] { return second.Has("carrier0"); }));
    EXPECT_EQ(comm.IsCarrier(), 0);
    EXPECT_FALSE(first.Has("carrier0"));
    EXPECT_TRUE(log.Has("Carrier lost"));
    comm.DetachCallback(&second);
}

INSTANTIATE_TEST_SUITE_P(Lines, CommLineTest, ::testing::Values(TLine::Pty, TLine::Socket, TLine::Tcp),
                         [](const auto& info) {
                             return info.param == TLine::Pty      ? "Pty"
                                    : info.param == TLine::Socket ? "Socket"
                                                                  : "Tcp";
                         });

TEST_F(CommPairTest, ReceiveChunkOfOneGivesOneByteAtATime) {
    comm.AttachCallback(&cb, 1, 10);
    ASSERT_TRUE(WriteAllPumping(pair.theirs, "abcdef", 6));
    ASSERT_TRUE(Pump([&] { return cb.received.size() >= 6; }));
    EXPECT_EQ(cb.received, "abcdef");
    EXPECT_EQ(cb.maxSeen, 1u);
    comm.DetachCallback(&cb);
}

// A caller's buffer of 10 and 25 bytes in one pass: filled twice (a new buffer each time), then a
// partial fill with the last 5.
TEST_F(CommPairTest, CallersReceiveBufferFillsAndReportsTheRest) {
    comm.AttachCallback(&cb, 100, 100);
    char a[10], b[10], c[10] = {};
    std::vector<char*> next = {b, c};
    cb.onFilled = [&] {
        if (next.empty()) return;
        comm.CommSetRxBuffer(next.front(), 10);
        next.erase(next.begin());
    };
    comm.CommSetRxBuffer(a, 10);
    const std::string data = "0123456789ABCDEFGHIJvwxyz";
    ASSERT_TRUE(WriteAllPumping(pair.theirs, data.data(), data.size()));
    ASSERT_TRUE(Pump([&] { return cb.Has("partial"); }));
    std::erase(cb.events, "carrier1");
    EXPECT_EQ((std::vector<std::string>{"filled", "filled", "partial"}), cb.events);
    EXPECT_EQ(std::string(a, 10), "0123456789");
    EXPECT_EQ(std::string(b, 10), "ABCDEFGHIJ");
    EXPECT_EQ(std::string(c, 5), "vwxyz");
    comm.DetachCallback(&cb);
}

// The emptying threshold is a third of what was pending; with nothing pending it fires at the next
// pump. Transmit-empty fires once everything has left, and only once.
TEST_F(CommPairTest, TransmitThresholdsFire) {
    comm.AttachCallback(&cb, 100, 100);
    const std::string data(3000, 'x');
    {
        TComm::TLockTx tx(comm);
        tx->PutBlock(data.data(), data.size());
    }
    unsigned pending = comm.GetBytesToSend();
    ASSERT_GT(pending, 2000u); // one chunk of 100 went at once
    comm.NotifyTxEmptying();
    comm.NotifyTxEmpty();
    std::string out;
    ASSERT_TRUE(Pump([&] {
        ReadAvailable(pair.theirs, out);
        return cb.Has("txempty");
    }));
    ReadAvailable(pair.theirs, out);
    EXPECT_EQ(out, data);
    ASSERT_TRUE(cb.Has("emptying"));
    EXPECT_LE(cb.pendingAtEmptying, pending / 3);
    EXPECT_EQ(std::count(cb.events.begin(), cb.events.end(), "txempty"), 1);

    cb.events.clear();
    comm.NotifyTxEmptying();
    ASSERT_TRUE(Pump([&] { return cb.Has("emptying"); }, 2000));
    comm.DetachCallback(&cb);
}

TEST_F(CommPairTest, AttachAndDetachMisuseIsLogged) {
    TRecordingCallback first(comm), second(comm);
    comm.AttachCallback(&first, 10, 10);
    comm.AttachCallback(&first, 20, 20); // the same one again: only the chunks change
    EXPECT_FALSE(log.Has("AttachCallback"));
    EXPECT_EQ(comm.GetImp()->rxChunk, 20u);

    comm.AttachCallback(&second, 10, 10);
    EXPECT_TRUE(log.Has("TCommImp::AttachCallback() A"));
    EXPECT_FALSE(comm.IsCallback(&first));
    EXPECT_TRUE(comm.IsCallback(&second));

    comm.DetachCallback(&first);
    EXPECT_TRUE(log.Has("TCommImp::DetachCallback() B"));
    EXPECT_TRUE(comm.IsCallback(&second));
    comm.DetachCallback(&second);
    EXPECT_EQ(comm.GetCallback(), nullptr);
    log.Clear();
    comm.DetachCallback(&second); // nothing attached: nothing to say
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(CommPairTest, PurgesEmptyBothSides) {
    cb.consume = false;
    comm.AttachCallback(&cb, 4, 100);
    ASSERT_TRUE(WriteAllPumping(pair.theirs, "0123456789", 10));
    ASSERT_TRUE(Pump([&] { return comm.GetBytesInRx() == 10 && cb.maxSeen == 4; }));
    comm.PurgeRx();
    EXPECT_EQ(comm.GetBytesInRx(), 0u);

    // A full socket keeps the rest in the port.
    int small = 4096;
    setsockopt(pair.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string big(200000, 'y');
    {
        TComm::TLockTx tx(comm);
        tx->PutBlock(big.data(), 60000);
    }
    EXPECT_GT(comm.GetBytesToSend(), 0u);
    comm.PurgeTx();
    EXPECT_EQ(comm.GetBytesToSend(), 0u);
    comm.DetachCallback(&cb);
}

TEST_F(CommPairTest, SpeedCodesAndReceiveThreshold) {
    auto* imp = static_cast<TCommImp16*>(comm.GetImp());
    struct {
        long speed;
        uint16_t code;
        bool known;
    } table[] = {{300, 0xFF11, true},   {2400, 0xFF14, true},   {9600, 0xFF16, true},
                 {57600, 0xFF1F, true}, {115200, 0xFF23, true}, {14400, 0xFF16, false}};
    for (const auto& row : table) {
        log.Clear();
        EXPECT_EQ(imp->SpeedToMask(row.speed), row.code) << row.speed;
        EXPECT_EQ(log.Has("TCommImp16::SpeedToMask() unknown speed 14400"), !row.known) << row.speed;
    }
    EXPECT_EQ(imp->MaskToSpeed(0xFF23), 115200);
    EXPECT_EQ(imp->MaskToSpeed(28800), 28800);
    EXPECT_EQ(imp->MaskToSpeed(0xFF77), 1200);
    EXPECT_TRUE(log.Has("TCommImp16::MaskToSpeed() unknown mask 0xFF77"));

    comm.SetSpeed(2400);
    EXPECT_EQ(imp->ReceiveThreshold(), 100u);
    comm.SetSpeed(115200);
    EXPECT_EQ(imp->ReceiveThreshold(), 2304u);
}

TEST_F(CommPairTest, WriteFileSendsAFileAndNamesNoLocalPathWhenMissing) {
    comm.AttachCallback(&cb, 100, 1000);
    std::string content(1234, 'h');
    content += "\r\nend";
    std::string path = home / "hello.txt";
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_TRUE(comm.WriteFile(path.c_str()));
    std::string out;
    ASSERT_TRUE(ReadPumping(pair.theirs, out, content.size()));
    EXPECT_EQ(out, content);

    std::string missing = home / "secret-dir-name/hello";
    EXPECT_FALSE(comm.WriteFile(missing.c_str()));
    out.clear();
    ASSERT_TRUE(ReadPumping(pair.theirs, out, 10));
    Pump([&] {
        ReadAvailable(pair.theirs, out);
        return out.find("\r\n\n", 3) != std::string::npos;
    });
    EXPECT_EQ(out, "\r\n\nUnable to open file: hello\r\n\n");
    EXPECT_TRUE(log.Has(missing)); // the operator still sees where it was looked for
    comm.DetachCallback(&cb);
}

TEST_F(CommTest, PortWithoutImplementationAnswersQuietly) {
    TComm winsock(owner, log, trace, TComm::PortWinsock);
    EXPECT_TRUE(log.Has("'Winsock' port type not supported"));
    EXPECT_FALSE(winsock.IsOpened());
    EXPECT_FALSE(winsock.Open("COM1"));
    EXPECT_FALSE(winsock.OpenHandle(0));
    EXPECT_EQ(winsock.GetHandle(), -1);
    EXPECT_EQ(winsock.GetBytesToSend(), 0u);
    EXPECT_EQ(winsock.IsCarrier(), 0);
    TComm::TLockTx tx(winsock); // writes go nowhere
    tx->PutString("nothing");
}

TEST_F(CommTest, ComNamesMapThroughPortsSection) {
    TSocketPair pair;
    std::string ini = home / "kazorin.ini";
    WritePrivateProfileString("Ports", "COM3", pair.Device().c_str(), ini.c_str());
    EXPECT_EQ(kazplat::ResolveCommName("COM3"), pair.Device());
    EXPECT_EQ(kazplat::ResolveCommName("com1"), "/dev/ttyS0");
    EXPECT_EQ(kazplat::ResolveCommName("COM12:"), "/dev/ttyS11");
    EXPECT_EQ(kazplat::ResolveCommName("tcp:127.0.0.1:1"), "tcp:127.0.0.1:1");

    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open("COM3"));
    TComm second(owner, log, trace);
    EXPECT_FALSE(second.Open("COM3")); // one port, one owner
    TRecordingCallback cb(comm);
    comm.AttachCallback(&cb, 100, 100);
    ASSERT_TRUE(WriteAllPumping(pair.theirs, "via COM3", 8));
    ASSERT_TRUE(Pump([&] { return cb.received == "via COM3"; }));
    comm.DetachCallback(&cb);

    std::string longName = "/dev/" + std::string(300, 'x');
    EXPECT_EQ(OpenComm(longName.c_str(), 100, 100), IE_BADID);
    TComm refused(owner, log, trace);
    EXPECT_FALSE(refused.Open(longName.c_str()));
    EXPECT_TRUE(log.Has("Comm port device longer than 255 bytes refused"));

    // A setting the driver cannot use says why, not only that the open failed.
    WritePrivateProfileString("Ports", "COM4", "vmodem:listen=0;dial=1002=badhost", ini.c_str());
    TComm unusable(owner, log, trace);
    EXPECT_FALSE(unusable.Open("COM4"));
    EXPECT_TRUE(log.Has("Comm port COM4 refused: "));
}

// Lending the port: the handle is forgotten with DTR up, the device stays open, and a port that
// adopts the handle goes on with it. The FOSSIL hold answers for a port that is open here.
TEST_F(CommTest, LentPortKeepsDeviceOpenWithDtrUp) {
    TSocketPair pair;
    std::string ini = home / "kazorin.ini";
    WritePrivateProfileString("Ports", "COM2", pair.Device().c_str(), ini.c_str());
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open("COM2"));
    int h = comm.GetHandle();
    comm.CloseHandle();
    EXPECT_FALSE(comm.IsOpened());
    EXPECT_EQ(kazplat::CommModemStatus(h) & 1u, 1u);

    TFossil& fossil = owner.GetFossil();
    ASSERT_TRUE(fossil.Initialize(1, 0));
    fossil.DtrOff();
    EXPECT_EQ(kazplat::CommModemStatus(h) & 1u, 0u);
    fossil.DtrOn();
    EXPECT_EQ(kazplat::CommModemStatus(h) & 1u, 1u);
    fossil.Deinitialize();

    TComm again(owner, log, trace);
    ASSERT_TRUE(again.OpenHandle(h));
    EXPECT_FALSE(again.OpenHandle(h));
    EXPECT_TRUE(log.Has("TCommImp::OpenHandle() already opened"));
    TRecordingCallback cb(again);
    again.AttachCallback(&cb, 100, 100);
    ASSERT_TRUE(WriteAllPumping(pair.theirs, "still here", 10));
    ASSERT_TRUE(Pump([&] { return cb.received == "still here"; }));
    again.DetachCallback(&cb);
    again.Close();

    log.Clear();
    EXPECT_FALSE(fossil.Initialize(1, 0));
    EXPECT_TRUE(log.Has("FOSSIL init error - bad signature: 0x0000"));
    fossil.DtrOn(); // not active: nothing happens
    // A closed port is held only on a serial device: a socket, a pseudo-terminal or a missing device
    // has no DTR to hold.
    EXPECT_FALSE(fossil.Initialize(1, TFossil::HoldClosedPort));
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    EXPECT_FALSE(kazplat::HoldDtrOnDevice(ptsname(master)));
    close(master);
    EXPECT_FALSE(kazplat::HoldDtrOnDevice((home / "no-such-device").c_str()));
    EXPECT_FALSE(kazplat::HoldDtrOnDevice("relative/device"));
}

// Closing with a callback still attached is misuse: the box is shown and the callback dropped.
TEST_F(CommPairTest, CloseWithAttachedCallbackDetachesIt) {
    comm.AttachCallback(&cb, 10, 10);
    comm.Close();
    EXPECT_FALSE(comm.IsOpened());
    EXPECT_EQ(comm.GetCallback(), nullptr);
    EXPECT_TRUE(comm.Open(pair.Device().c_str())); // an adopted fd stays the caller's
}

} // namespace

namespace {

// On the virtual clock: a carrier change is handed over at the timer's next tick, not from inside
// the event that noticed it; with carrier-always-on nothing is said at all.
class CommClockTest : public ::testing::Test, public TVirtualTime, public TCommTestBase {
protected:
    TCaptureLog log;
    TCaptureLog trace;
    TCommOwner owner{log};
};

using CommClockPairTest = TPairPortTest<CommClockTest>;

TEST_F(CommClockPairTest, CarrierChangeWaitsForTheNextTick) {
    comm.AttachCallback(&cb, 100, 100);
    ASSERT_TRUE(Pump([&] { return cb.Has("carrier1"); }));
    pair.CloseTheirs();
    // Everything the loop has now, without the clock moving: the hang-up is noticed, not reported.
    for (int i = 0; i < 5; ++i) {
        struct pollfd pfd = {pair.ours, POLLIN, 0};
        poll(&pfd, 1, 100);
        kazplat::DispatchPending();
    }
    EXPECT_FALSE(cb.Has("carrier0"));
    ASSERT_TRUE(Pump([&] { return cb.Has("carrier0"); }, 1000));
    comm.DetachCallback(&cb);
}

TEST_F(CommClockPairTest, CarrierAlwaysOnSaysNothing) {
    comm.SetCarrierAlwaysOn(1);
    comm.AttachCallback(&cb, 100, 100);
    pair.CloseTheirs();
    Pump([] { return false; }, 2000);
    EXPECT_FALSE(cb.Has("carrier1"));
    EXPECT_FALSE(cb.Has("carrier0"));
    EXPECT_FALSE(log.Has("Carrier"));
    comm.DetachCallback(&cb);
}

// A trace line is written exactly when its switch is on: the "Comm" group from kazorin.ini, the
// debug-profile group from debug.ini.
TEST_F(CommTest, TraceSwitchesDecideWhatIsTraced) {
    TSocketPair pair;
    std::string ini = home / "kazorin.ini";
    struct {
        const char* commTrace; // null: no "Comm" group at all (a switch on before goes off)
        const char* debugComm; // debug.ini's Comm flags
        bool emptyingTraced;
        bool bytesTraced;
    } rows[] = {{"0", "", false, false},
                {"1", "", true, false},
                {nullptr, "", false, false},
                {"0", "CommTxRx", false, true}};
    for (const auto& r : rows) {
        if (r.commTrace) {
            WritePrivateProfileString("Comm", "CommTrace", r.commTrace, ini.c_str());
        } else {
            WritePrivateProfileString("Comm", nullptr, nullptr, ini.c_str());
        }
        std::string debugIni = home / "debug.ini";
        std::ofstream(debugIni) << "[Debug]\r\nComm=" << r.debugComm << "\r\n";
        TProfileFullPath iniDir(home.Path().c_str());
        ReadDebugCommSwitches(iniDir);
        trace.Clear();
        TComm comm(owner, log, trace);
        ASSERT_TRUE(comm.Open(pair.Device().c_str()));
        TRecordingCallback cb(comm);
        comm.AttachCallback(&cb, 100, 100);
        {
            TComm::TLockTx tx(comm);
            tx->PutString("traced?");
        }
        comm.NotifyTxEmptying();
        EXPECT_EQ(trace.Has("TCommImp::NotifyTxEmptying() nNotifyTxEmptying="), r.emptyingTraced)
            << (r.commTrace ? r.commTrace : "no group");
        EXPECT_EQ(trace.Has("Comm: 7 bytes written (WriteComm)"), r.bytesTraced) << r.debugComm;
        EXPECT_EQ(trace.Has("traced?"), r.bytesTraced) << r.debugComm;
        comm.DetachCallback(&cb);
        comm.Close();
        std::string drained;
        ReadAvailable(pair.theirs, drained);
    }
    std::ofstream(home / "debug.ini") << "[Debug]\r\n";
    TProfileFullPath iniDir(home.Path().c_str());
    ReadDebugCommSwitches(iniDir); // the switches are process-wide: off again for the tests after
}

} // namespace

namespace {

// A TCP line opens without waiting for its peer; a peer that is not there never raises the carrier.
TEST_F(CommTest, TcpPeerThatIsNotThereGivesNoCarrier) {
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    close(probe); // nobody listens there now
    std::string device = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    TComm comm(owner, log, trace);
    if (!comm.Open(device.c_str())) return; // refused at once: nothing more to see
    TRecordingCallback cb(comm);
    comm.AttachCallback(&cb, 100, 100);
    {
        TComm::TLockTx tx(comm);
        tx->PutString("into the void");
    }
    Pump([] { return false; }, 500);
    EXPECT_FALSE(cb.Has("carrier1"));
    EXPECT_EQ(comm.IsCarrier(), 0);
    comm.DetachCallback(&cb);
}

} // namespace

namespace {

// A device that reports an error on every look: one pass reads and clears it once and goes on, so
// the one thread never spins on it for its second.
TEST_F(CommPairTest, DeviceThatKeepsFailingDoesNotStallThePass) {
    comm.AttachCallback(&cb, 100, 100);
    TDebugComm::DebugCommTxRx().enabled = 1;
    kazplat::InjectCommError(comm.GetHandle(), CE_FRAME, true);
    static_cast<TCommImp16*>(comm.GetImp())->ClearCommError();
    EXPECT_EQ(std::count_if(trace.lines.begin(), trace.lines.end(),
                            [](const std::string& l) {
                                return l.find("ClearCommError() error=0x0008") != std::string::npos;
                            }),
              1);
    // The port goes on working meanwhile.
    ASSERT_TRUE(WriteAllPumping(pair.theirs, "still", 5));
    ASSERT_TRUE(Pump([&] { return cb.received == "still"; }, 2000));
    TDebugComm::DebugCommTxRx().enabled = 0;
    kazplat::InjectCommError(comm.GetHandle(), 0, false);
    comm.DetachCallback(&cb);
}

} // namespace
