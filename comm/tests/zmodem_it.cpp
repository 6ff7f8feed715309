// Zmodem against lrzsz over a raw pty (sz sending to us, rz receiving from us, with resume and a
// noisy line), and two of our own ends over a socket pair (hostile names, a file the receiver cannot
// store, a real full disk, a carrier lost mid-file and the next session resuming).
#include "comm/tests/support/sessionkit.h"
#include "comm/zmodem.h"
#include "platform/writefault.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace kaztest;

namespace {

class ZmodemPeerTest : public ::testing::Test, public TCommTestBase {
protected:
    void SetUp() override {
        if (!HaveProgram("sz") || !HaveProgram("rz") || !HaveProgram("socat"))
            GTEST_SKIP() << "lrzsz (sz, rz) and socat are needed: scripts/deps installs them";
        mkdir((dir / "send").c_str(), 0755);
        mkdir((dir / "recv").c_str(), 0755);
    }
    // Runs the loop until the batch has ended and the peer has exited.
    bool RunBatch(TPeer& peer, TTestDoor& door, uint64_t limitMs = 120000) {
        return Pump([&] { return door.done != 0 && peer.Ended(); }, limitMs);
    }
    // Receives what the sz command line sends, over a pty, until sz has exited (only the receive
    // phase matters: sz leaves once it has sent); sz's exit code, or -1 when it could not be run.
    // sz runs in the send folder, so the command names its files there: socat takes addresses of
    // limited length.
    int ReceiveFromSz(const std::string& command, TTestDoor& door) {
        TPeer peer({"socat", "PTY,link=" + (dir / "tty") + ",raw,echo=0", "EXEC:" + command}, dir / "send");
        if (!WaitForPath(dir / "tty")) return -1;
        TComm comm(owner, log, trace);
        if (!comm.Open((dir / "tty").c_str())) return -1;
        TZmodem zm(door, comm, door);
        zm.SetType(TZmodem::ZedZap);
        zm.StartInboundBatch();
        if (!Pump([&] { return door.receivingDone > 0 && peer.Ended(); }, 120000)) return -1;
        return peer.ExitCode();
    }
    TScratchDir dir{"kzm"};
    TCaptureLog log, trace, progress;
    TCommOwner owner{log};
    // A umask that lets others read what is not made owner-only on purpose.
    struct TUmask {
        mode_t was = umask(022);
        ~TUmask() { umask(was); }
    } openUmask;
};

// The test files: empty, one byte, 1 MiB random, every byte value, and "@\r" runs that need the
// CR escape.
std::vector<std::pair<std::string, std::string>> TestFiles() {
    std::string all;
    for (int r = 0; r < 64; ++r)
        for (int i = 0; i < 256; ++i)
            all += char(i);
    std::string at;
    for (int i = 0; i < 2000; ++i)
        at += i % 3 ? "@\r" : "@\r\x8d\x18\x11";
    return {{"empty.bin", ""},
            {"one.bin", "x"},
            {"random.bin", RandomBytes(1 << 20, 7)},
            {"allbytes.bin", all},
            {"atcr.bin", at}};
}

// Copies bytes between two fds, corrupting some on the way, on the event loop. Like a line it holds
// only a little: bytes it could not pass on yet are written as soon as the far fd takes them, and it
// reads no more from a side while it holds much of that side's bytes (the kernel then holds the
// sender), so nothing waits in the relay for the next byte to come along.
class TNoisyRelay {
public:
    TNoisyRelay(int a, int b, double rate) : rate(rate), rng(11) {
        ends[0].fd = a;
        ends[1].fd = b;
        for (int i = 0; i < 2; ++i)
            ends[i].watch = kazplat::WatchFd(ends[i].fd, POLLIN, [this, i](int, short ev) { Ready(i, ev); });
    }
    ~TNoisyRelay() {
        for (TEnd& e : ends)
            kazplat::UnwatchFd(e.watch);
    }
    int corrupted = 0;

private:
    static constexpr size_t kHold = 65536;
    // One side of the relay: its fd and the bytes read from it, not yet written to the other side.
    struct TEnd {
        int fd = -1;
        int watch = 0;
        std::string held;
    };
    void Ready(int i, short ev) {
        TEnd& from = ends[i];
        TEnd& to = ends[1 - i];
        if (ev & POLLOUT) Drain(to, from);
        if ((ev & (POLLIN | POLLHUP | POLLERR)) && from.held.size() < kHold) {
            char buf[8192];
            ssize_t n = read(from.fd, buf, sizeof buf);
            if (n > 0) {
                for (ssize_t k = 0; k < n; ++k)
                    if (uni(rng) < rate) {
                        buf[k] ^= char(1 << (rng() % 8));
                        ++corrupted;
                    }
                from.held.append(buf, size_t(n));
                Drain(from, to);
            }
        }
        Update();
    }
    // Writes what was read from src to dst, as far as dst takes it.
    static void Drain(TEnd& src, TEnd& dst) {
        while (!src.held.empty()) {
            ssize_t w = write(dst.fd, src.held.data(), src.held.size());
            if (w <= 0) break;
            src.held.erase(0, size_t(w));
        }
    }
    // Each fd: readable while its bytes fit, writable while the other side's bytes wait for it.
    void Update() {
        for (int i = 0; i < 2; ++i) {
            short ev = 0;
            if (ends[i].held.size() < kHold) ev |= POLLIN;
            if (!ends[1 - i].held.empty()) ev |= POLLOUT;
            kazplat::ChangeFdEvents(ends[i].watch, ev);
        }
    }
    TEnd ends[2];
    double rate;
    std::mt19937 rng;
    std::uniform_real_distribution<double> uni{0, 1};
};

} // namespace

TEST_F(ZmodemPeerTest, SzSendsToUsAndEveryFileArrivesWithItsTime) {
    std::string cmd = "sz -q -8";
    auto files = TestFiles();
    for (auto& f : files) {
        WriteFileOf(dir / ("send/" + f.first), f.second);
        cmd += " " + f.first; // from the send folder: socat takes addresses of limited length
    }
    // A known time on one file, to see it carried over.
    timeval tv[2] = {{1500000000, 0}, {1500000000, 0}};
    utimes((dir / "send/random.bin").c_str(), tv);
    TTestDoor door(progress, dir / "recv");
    ASSERT_EQ(ReceiveFromSz(cmd, door), 0);
    for (auto& f : files) {
        std::string got = ReadFile(dir / ("recv/" + f.first));
        EXPECT_TRUE(got == f.second) << f.first << ": " << got.size() << " bytes of " << f.second.size();
    }
    EXPECT_EQ(FileTime(dir / "recv/random.bin"), 1500000000);
    // Received mail carries packet passwords: owner only, whatever the umask.
    for (auto& f : files) {
        struct stat st {};
        ASSERT_EQ(stat((dir / ("recv/" + f.first)).c_str(), &st), 0) << f.first;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f.first;
    }
    EXPECT_TRUE(progress.Has("rx Zmodem-rx success"));
    EXPECT_EQ(door.received, int(files.size()));
}

// Offers this end cannot take as they stand: a file past 4 GiB is skipped and sz goes on with the
// next one; a 255-byte name arrives cut to 99 characters with its extension.
TEST_F(ZmodemPeerTest, SzGoesOnPastAFileTooLargeAndALongNameKeepsItsExtension) {
    // A 255-byte name beside a long scratch folder passes what sz and socat take: the files lie in
    // a short folder of their own.
    kaztest::TScratchDir shortDir("kzmlong", true);
    std::filesystem::create_directories(shortDir / "send");
    std::filesystem::create_directories(shortDir / "recv");
    const std::string big = shortDir / "send/big.bin";
    WriteFileOf(big, "");
    ASSERT_EQ(truncate(big.c_str(), 5ll << 30), 0); // sparse: nothing is read of it
    const std::string longName = std::string(251, 'n') + ".txt";
    WriteFileOf(shortDir / ("send/" + longName), "long");
    WriteFileOf(shortDir / "send/small.txt", "small");
    TTestDoor door(progress, shortDir / "recv");
    ASSERT_NE(ReceiveFromSz("sz -q -8 " + big + " " + (shortDir / ("send/" + longName)) + " " +
                                (shortDir / "send/small.txt"),
                            door),
              -1);
    EXPECT_TRUE(log.Has("Z-Receive: big.bin offered with a size past 32 bits: skipped"))
        << ::testing::PrintToString(log.lines);
    const std::string cut = std::string(95, 'n') + ".txt";
    EXPECT_EQ(door.offered, (std::vector<std::string>{cut, "small.txt"}));
    EXPECT_EQ(ReadFile(shortDir / ("recv/" + cut)), "long");
    EXPECT_EQ(ReadFile(shortDir / "recv/small.txt"), "small");
    EXPECT_FALSE(std::filesystem::exists(shortDir / "recv/big.bin"));
    EXPECT_EQ(door.received, 2);
    EXPECT_TRUE(progress.Has("rx Zmodem-rx success"));
}

// A file whose local path would pass 255 bytes is skipped with a line naming the limit, and the
// files before and after it in the batch arrive.
TEST_F(ZmodemPeerTest, SzGoesOnPastAFileWhoseLocalPathWouldBeTooLong) {
    // An inbound of 160 characters: "recv/" and a 99-character name make 260, a short name fits.
    std::string recv = dir / "recv";
    while (recv.size() < 160)
        recv += recv.size() + 1 < 160 ? "/r" : "r";
    ASSERT_LE(recv.size() + 10, 255u) << "the scratch folder leaves no room for a short name";
    std::filesystem::create_directories(recv);
    const std::string longName = std::string(95, 'l') + ".pkt";
    struct Case {
        std::string name, bytes;
        bool arrives;
    } batch[] = {{"first.txt", "first", true}, {longName, "too deep", false}, {"last.txt", "last", true}};
    std::string cmd = "sz -q -8";
    for (const Case& c : batch) {
        WriteFileOf(dir / ("send/" + c.name), c.bytes);
        cmd += " " + c.name;
    }
    TTestDoor door(progress, recv);
    EXPECT_EQ(ReceiveFromSz(cmd, door), 0);
    for (const Case& c : batch) {
        SCOPED_TRACE(c.name);
        const std::string path = recv + "/" + c.name;
        EXPECT_EQ(path.size() > 255, !c.arrives);
        if (c.arrives)
            EXPECT_EQ(ReadFile(path), c.bytes);
        else
            EXPECT_TRUE(log.Has("Z-Receive: " + c.name + " skipped: its local path would pass 255 bytes"))
                << ::testing::PrintToString(log.lines);
    }
    EXPECT_EQ(door.received, 2);
    EXPECT_TRUE(progress.Has("rx Zmodem-rx success")) << ::testing::PrintToString(progress.lines);
}

// sz -e escapes every control character and announces it with ZSINIT, which must get its ZACK.
TEST_F(ZmodemPeerTest, SzWithControlEscapesGetsItsZsinitAcknowledged) {
    std::string data = RandomBytes(100000, 4);
    WriteFileOf(dir / "send/esc.bin", data);
    TPeer peer(
        {"socat", "PTY,link=" + (dir / "tty") + ",raw,echo=0", "EXEC:sz -q -e " + (dir / "send/esc.bin")});
    ASSERT_TRUE(WaitForPath(dir / "tty"));
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open((dir / "tty").c_str()));
    TTestDoor door(progress, dir / "recv");
    TZmodem zm(door, comm, door);
    zm.SetType(TZmodem::ZedZap);
    zm.StartInboundBatch();
    ASSERT_TRUE(Pump([&] { return door.receivingDone > 0 && peer.Ended(); }, 120000));
    EXPECT_EQ(peer.ExitCode(), 0);
    EXPECT_TRUE(ReadFile(dir / "recv/esc.bin") == data);
    EXPECT_TRUE(progress.Has("rx Zmodem-rx success"));
}

// The same over a line that corrupts one byte in ten thousand: ZRPOS repairs it. A quarter of a
// megabyte gives a few dozen repairs; more only adds chances for a busy machine to stall sz's own
// time-outs until it gives up.
TEST_F(ZmodemPeerTest, SzThroughANoisyLineStillArrivesIdentical) {
    std::string data = RandomBytes(1 << 18, 9);
    WriteFileOf(dir / "send/noisy.bin", data);
    // Every repair costs the data in flight, which grows when the machine is busy: generous limits.
    TPeer peer(
        {"socat", "PTY,link=" + (dir / "tty") + ",raw,echo=0", "EXEC:sz -q -8 " + (dir / "send/noisy.bin")},
        std::string(), 240);
    ASSERT_TRUE(WaitForPath(dir / "tty"));
    int far = open((dir / "tty").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    termios tt;
    tcgetattr(far, &tt);
    cfmakeraw(&tt);
    tcsetattr(far, TCSANOW, &tt);
    TPtyPair pty;
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open(pty.path.c_str()));
    pty.CloseSlave();
    {
        TNoisyRelay relay(pty.master, far, 1e-4);
        TTestDoor door(progress, dir / "recv");
        TZmodem zm(door, comm, door);
        zm.SetType(TZmodem::ZedZap);
        zm.StartInboundBatch();
        ASSERT_TRUE(Pump([&] { return door.receivingDone > 0 && peer.Ended(); }, 250000));
        EXPECT_GT(relay.corrupted, 10);
    }
    close(far);
    EXPECT_TRUE(ReadFile(dir / "recv/noisy.bin") == data);
    EXPECT_TRUE(progress.Has("rx Resending from"));
    // The line may eat the sender's closing "OO" too: then the receiver ends with success on its
    // time-out or on the damaged bytes instead.
    EXPECT_TRUE(progress.Has("rx Zmodem-rx success") || progress.Has("rx success (timeout)") ||
                progress.Has("rx success +"));
}

// We send to rz: ZedZap at 33600 uses 8K blocks; every file arrives identical.
TEST_F(ZmodemPeerTest, WeSendToRzWithEightKilobyteBlocks) {
    TDebugComm::ZmBlockSizeSwitch().enabled = true;
    TDebugComm::TraceZmData().enabled = true;
    TPeer peer({"socat", "PTY,link=" + (dir / "tty") + ",raw,echo=0", "EXEC:rz -q -y"}, dir / "recv");
    ASSERT_TRUE(WaitForPath(dir / "tty"));
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open((dir / "tty").c_str()));
    TTestDoor door(progress, dir / "inbound");
    auto files = TestFiles();
    for (auto& f : files) {
        WriteFileOf(dir / ("send/" + f.first), f.second);
        door.Add(dir / ("send/" + f.first), f.first);
    }
    TZmodem zm(door, comm, door);
    zm.SetType(TZmodem::ZedZap);
    zm.StartZmodemSend();
    ASSERT_TRUE(Pump([&] { return door.done != 0 && peer.Ended(); }, 120000));
    TDebugComm::ZmBlockSizeSwitch().enabled = false;
    TDebugComm::TraceZmData().enabled = false;
    EXPECT_EQ(door.done, 1);
    EXPECT_EQ(peer.ExitCode(), 0);
    for (auto& f : files)
        EXPECT_TRUE(ReadFile(dir / ("recv/" + f.first)) == f.second) << f.first;
    EXPECT_TRUE(trace.Has("ZmBlockSize: ZmodemType=1 ConnectSpeed=33600 blocks=512 1024 2048 4096 8192"));
    EXPECT_TRUE(trace.Has("send data 8192 bytes"));
    EXPECT_TRUE(progress.Has("tx Zmodem-tx success"));
    EXPECT_EQ(door.sentCodes, std::vector<int>(files.size(), TMailSessionDoor::FileSent));
}

// rz -r finds part of the file and asks for the rest: we log the resume and the result is whole.
TEST_F(ZmodemPeerTest, RzResumesAPartialFile) {
    std::string data = RandomBytes(700000, 3);
    WriteFileOf(dir / "send/big.bin", data);
    WriteFileOf(dir / "recv/big.bin", data.substr(0, 300000));
    TPeer peer({"socat", "PTY,link=" + (dir / "tty") + ",raw,echo=0", "EXEC:rz -q -r"}, dir / "recv");
    ASSERT_TRUE(WaitForPath(dir / "tty"));
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open((dir / "tty").c_str()));
    TTestDoor door(progress, dir / "inbound");
    door.Add(dir / "send/big.bin", "big.bin");
    TZmodem zm(door, comm, door);
    zm.SetType(TZmodem::ZedZap);
    zm.StartZmodemSend();
    ASSERT_TRUE(Pump([&] { return door.done != 0 && peer.Ended(); }, 120000));
    EXPECT_EQ(door.done, 1);
    // rz asks from the last whole kilobyte it holds.
    EXPECT_TRUE(progress.Has("tx Resuming at 299008")) << ::testing::PrintToString(progress.lines);
    EXPECT_TRUE(ReadFile(dir / "recv/big.bin") == data);
}

// rz -p skips a file it already has: we report that file skipped and go on with the next.
TEST_F(ZmodemPeerTest, RzSkipsAFileItHasAndWeGoOn) {
    std::string data = RandomBytes(200000, 13);
    WriteFileOf(dir / "send/have.bin", data);
    WriteFileOf(dir / "send/new.bin", data.substr(1000));
    WriteFileOf(dir / "recv/have.bin", "already here");
    TPeer peer({"socat", "PTY,link=" + (dir / "tty") + ",raw,echo=0", "EXEC:rz -q -p"}, dir / "recv");
    ASSERT_TRUE(WaitForPath(dir / "tty"));
    TComm comm(owner, log, trace);
    ASSERT_TRUE(comm.Open((dir / "tty").c_str()));
    TTestDoor door(progress, dir / "inbound");
    door.Add(dir / "send/have.bin", "have.bin");
    door.Add(dir / "send/new.bin", "new.bin");
    TZmodem zm(door, comm, door);
    zm.SetType(TZmodem::ZedZap);
    zm.StartZmodemSend();
    ASSERT_TRUE(Pump([&] { return door.done != 0 && peer.Ended(); }, 120000));
    EXPECT_EQ(door.done, 1);
    EXPECT_EQ(door.sentCodes, (std::vector<int>{TMailSessionDoor::FileSkipped, TMailSessionDoor::FileSent}));
    EXPECT_TRUE(progress.Has("tx skipped"));
    EXPECT_EQ(ReadFile(dir / "recv/have.bin"), "already here");
    EXPECT_TRUE(ReadFile(dir / "recv/new.bin") == data.substr(1000));
}

namespace {

// Two of our ends, calling and answering, over a relay of two socket pairs that can cut the line.
class ZmodemPairTest : public ::testing::Test, public TCommTestBase {
protected:
    void SetUp() override {
        mkdir((dir / "a").c_str(), 0755);
        mkdir((dir / "b").c_str(), 0755);
        mkdir((dir / "send").c_str(), 0755);
    }
    TScratchDir dir{"kzp"};
    TCaptureLog log, trace, progressA, progressB;
    TCommOwner owner{log};
};

// Passes bytes between the two far ends until cutAt bytes went from a to b, then hangs up both.
class TCuttingRelay {
public:
    TCuttingRelay(int a, int b, long cutAt) : a(a), b(b), left(cutAt) {
        wa = kazplat::WatchFd(a, POLLIN, [this](int, short) { Move(this->a, this->b, true); });
        wb = kazplat::WatchFd(b, POLLIN, [this](int, short) { Move(this->b, this->a, false); });
    }
    ~TCuttingRelay() { Cut(); }
    void Move(int from, int to, bool counted) {
        char buf[8192];
        size_t want = sizeof buf;
        if (counted && left >= 0) want = std::min<size_t>(want, size_t(left));
        ssize_t n = want ? read(from, buf, want) : 0;
        if (n <= 0) {
            Cut();
            return;
        }
        if (counted && left >= 0) left -= n;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(to, buf + off, size_t(n - off));
            if (w > 0)
                off += w;
            else
                poll(nullptr, 0, 1);
        }
        if (counted && left == 0) Cut();
    }
    void Cut() {
        if (wa) kazplat::UnwatchFd(wa);
        if (wb) kazplat::UnwatchFd(wb);
        wa = wb = 0;
        if (a >= 0) close(a);
        if (b >= 0) close(b);
        a = b = -1;
    }
    int a, b, wa = 0, wb = 0;
    long left;
};

// One session between the two ends; cutAt < 0 never cuts.
struct TPairSession {
    TSocketPair lineA, lineB;
    TComm commA, commB;
    TCuttingRelay relay;
    TTestDoor doorA, doorB;
    TZmodem zmA, zmB;
    TPairSession(TCommOwner& owner, TCaptureLog& log, TCaptureLog& trace, TCaptureLog& pa, TCaptureLog& pb,
                 const std::string& dirA, const std::string& dirB, long cutAt)
        : commA(owner, log, trace), commB(owner, log, trace), relay(Detach(lineA), Detach(lineB), cutAt),
          doorA(pa, dirA), doorB(pb, dirB), zmA(doorA, commA, doorA), zmB(doorB, commB, doorB) {
        commA.Open(lineA.Device().c_str());
        commB.Open(lineB.Device().c_str());
        zmA.SetType(TZmodem::ZedZap);
        zmB.SetType(TZmodem::ZedZap);
    }
    static int Detach(TSocketPair& p) {
        int fd = p.theirs;
        p.theirs = -1;
        return fd;
    }
    void Start() {
        zmA.StartOutboundBatch();
        zmB.StartInboundBatch();
    }
};

} // namespace

// Calling and answering: both directions, and hostile remote names landing only in the inbound
// folder under safe names.
TEST_F(ZmodemPairTest, BatchBothWaysWithHostileNames) {
    TPairSession s(owner, log, trace, progressA, progressB, dir / "a", dir / "b", -1);
    std::string data = RandomBytes(200000, 5);
    struct {
        const char* remote;
        const char* arrives;
    } cases[] = {{"../../x", "x"},
                 {"a,b\r.pkt", "ab.pkt"},
                 {"C:\\dos\\name.txt", "name.txt"},
                 {"..", "unnamed"},
                 {"ok.bin", "ok.bin"}};
    int i = 0;
    for (auto& c : cases) {
        ++i;
        std::string local = dir / ("send/f" + std::to_string(i));
        WriteFileOf(local, data.substr(0, size_t(1000 * i)));
        s.doorA.Add(local, c.remote);
    }
    WriteFileOf(dir / "send/back.bin", data);
    s.doorB.Add(dir / "send/back.bin", "back.bin");
    s.Start();
    ASSERT_TRUE(Pump([&] { return s.doorA.done != 0 && s.doorB.done != 0; }, 60000));
    EXPECT_EQ(s.doorA.done, 1) << ::testing::PrintToString(progressA.lines)
                               << ::testing::PrintToString(log.lines);
    EXPECT_EQ(s.doorB.done, 1) << ::testing::PrintToString(progressB.lines);
    i = 0;
    for (auto& c : cases) {
        ++i;
        EXPECT_TRUE(ReadFile(dir / ("b/" + std::string(c.arrives))) == data.substr(0, 1000 * i)) << c.remote;
    }
    EXPECT_EQ(access((dir / "x").c_str(), F_OK), -1);
    EXPECT_EQ(s.doorB.offered, (std::vector<std::string>{"x", "ab.pkt", "name.txt", "unnamed", "ok.bin"}));
    EXPECT_EQ(s.doorA.sentCodes, (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_TRUE(ReadFile(dir / "a/back.bin") == data);
    EXPECT_TRUE(progressB.Has("rx Zmodem-rx success"));
    EXPECT_TRUE(progressA.Has("rx Zmodem-rx success"));
}

// A receiver that cannot store a file (no place for it, a write or the final sync failing as on a
// full disk) ends the batch with a file error: the sender never counts it sent or skipped, and
// the next session with room again brings it whole.
TEST_F(ZmodemPairTest, AFileTheReceiverCannotStoreIsKeptByTheSender) {
    std::string data = RandomBytes(300000, 21);
    WriteFileOf(dir / "send/first.bin", data.substr(0, 5000));
    WriteFileOf(dir / "send/mail.pkt", data);
    uint64_t taken = 0, syncs = 0; // write steps of the last session, and syncs among them
    kazplat::WriteStep last = kazplat::WriteStep::Write;
    auto session = [&](const std::function<void(TPairSession&)>& fail) {
        TPairSession s(owner, log, trace, progressA, progressB, dir / "a", dir / "b", -1);
        s.doorA.Add(dir / "send/first.bin", "first.bin");
        s.doorA.Add(dir / "send/mail.pkt", "mail.pkt");
        fail(s);
        s.Start();
        EXPECT_TRUE(Pump([&] { return s.doorA.done != 0 && s.doorB.done != 0; }, 60000));
        taken = kazplat::WriteStepsTaken();
        syncs = kazplat::WriteStepsTaken(kazplat::WriteStep::Sync);
        last = kazplat::LastWriteStep();
        kazplat::ClearWriteFailure();
        return std::make_pair(s.doorA.sentCodes, s.doorB.received);
    };
    // The steps a clean receive takes: the last one is the sync before our ZRINIT.
    auto clean = session([](TPairSession&) { kazplat::SetWriteFailure(0); });
    ASSERT_EQ(clean.first, (std::vector<int>{1, 1}));
    const uint64_t steps = taken;
    ASSERT_GT(steps, 4u);
    // Each file is synced before the ZRINIT that says it is stored, so the last step is a sync.
    EXPECT_EQ(syncs, 2u);
    EXPECT_EQ(last, kazplat::WriteStep::Sync);
    struct {
        const char* what;
        std::function<void(TPairSession&)> fail;
    } const cases[] = {
        {"refused", [](TPairSession& s) { s.doorB.refuse.insert("mail.pkt"); }},
        {"write", [&](TPairSession&) { kazplat::SetWriteFailure(steps / 2, 0); }},
        {"sync", [&](TPairSession&) { kazplat::SetWriteFailure(steps); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir / "b/mail.pkt").c_str());
        unlink((dir / "b/first.bin").c_str());
        log.Clear();
        auto [sent, received] = session(c.fail);
        EXPECT_EQ(sent, (std::vector<int>{1})) << "only the first file counts as delivered";
        EXPECT_EQ(received, 1);
        EXPECT_TRUE(log.Has(std::string(c.what) == "refused" ? "no place for mail.pkt" : "error in file"))
            << ::testing::PrintToString(log.lines);
        // With room again the file arrives whole (the first one is there already).
        auto again = session([](TPairSession&) {});
        EXPECT_EQ(again.first, (std::vector<int>{2, 1}));
        EXPECT_TRUE(ReadFile(dir / "b/mail.pkt") == data);
    }
}

// The same with a real full disk: the receiver's folder is a 64 KB tmpfs (where the test may mount
// one), then grown to room for the file.
TEST_F(ZmodemPairTest, ARealFullDiskEndsTheFileAndTheNextSessionWithRoomResumesIt) {
    const std::string small = dir / "small";
    mkdir(small.c_str(), 0755);
    if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (it needs root)";
    struct TUnmount {
        std::string path;
        ~TUnmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    const std::string data = RandomBytes(300000, 23);
    WriteFileOf(dir / "send/mail.pkt", data);
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "room");
        if (!full) ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0);
        log.Clear();
        TPairSession s(owner, log, trace, progressA, progressB, dir / "a", small, -1);
        s.doorA.Add(dir / "send/mail.pkt", "mail.pkt");
        s.Start();
        ASSERT_TRUE(Pump([&] { return s.doorA.done != 0 && s.doorB.done != 0; }, 60000));
        if (full) {
            EXPECT_TRUE(s.doorA.sentCodes.empty()) << "the sender keeps it";
            EXPECT_EQ(s.doorB.received, 0);
            EXPECT_TRUE(log.Has("Write error in file")) << ::testing::PrintToString(log.lines);
        } else {
            EXPECT_EQ(s.doorA.sentCodes, (std::vector<int>{1}));
            EXPECT_TRUE(ReadFile(small + "/mail.pkt") == data);
        }
    }
}

// The line drops in the middle of a file: the receiver keeps what it has, and the next session
// resumes at its length.
TEST_F(ZmodemPairTest, CarrierLostMidFileThenTheNextSessionResumes) {
    std::string data = RandomBytes(600000, 8);
    WriteFileOf(dir / "send/big.bin", data);
    long kept = 0;
    {
        TPairSession s(owner, log, trace, progressA, progressB, dir / "a", dir / "b", 250000);
        s.doorA.Add(dir / "send/big.bin", "big.bin");
        s.Start();
        ASSERT_TRUE(Pump([&] { return s.doorA.done != 0 && s.doorB.done != 0; }, 60000));
        EXPECT_EQ(s.doorB.done, -1);
        EXPECT_EQ(s.zmB.result, TZm::ZmCarrierDrop);
        kept = long(ReadFile(dir / "b/big.bin").size());
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, long(data.size()));
        EXPECT_TRUE(ReadFile(dir / "b/big.bin") == data.substr(0, size_t(kept)));
    }
    TPairSession s(owner, log, trace, progressA, progressB, dir / "a", dir / "b", -1);
    s.doorA.Add(dir / "send/big.bin", "big.bin");
    s.Start();
    ASSERT_TRUE(Pump([&] { return s.doorA.done != 0 && s.doorB.done != 0; }, 60000));
    EXPECT_EQ(s.doorA.done, 1);
    EXPECT_TRUE(progressA.Has("tx Resuming at " + std::to_string(kept)));
    EXPECT_TRUE(ReadFile(dir / "b/big.bin") == data);
}

// A resume offset that does not match the file: the receiver goes by what is really there, so no
// hole is left and no old tail survives.
TEST_F(ZmodemPairTest, ResumeOffsetsAreHeldToTheFile) {
    std::string data = RandomBytes(300000, 12);
    WriteFileOf(dir / "send/r.bin", data);
    struct {
        std::string present;
        long claimed;
        const char* resumedAt;
    } cases[] = {{data.substr(0, 100000) + std::string(350000, 'x'), 100000, "tx Resuming at 100000"},
                 {data.substr(0, 50000), 200000, "tx Resuming at 50000"}};
    for (auto& c : cases) {
        WriteFileOf(dir / "b/r.bin", c.present);
        progressA.Clear();
        TPairSession s(owner, log, trace, progressA, progressB, dir / "a", dir / "b", -1);
        s.doorA.Add(dir / "send/r.bin", "r.bin");
        s.doorB.forceOffset = c.claimed;
        s.Start();
        ASSERT_TRUE(Pump([&] { return s.doorA.done != 0 && s.doorB.done != 0; }, 60000));
        EXPECT_EQ(s.doorA.done, 1);
        EXPECT_TRUE(progressA.Has(c.resumedAt)) << ::testing::PrintToString(progressA.lines);
        EXPECT_TRUE(ReadFile(dir / "b/r.bin") == data) << c.claimed;
    }
}

// The operator skips the file being received: it is dropped here, the sender hears ZSKIP, and the
// next file comes.
TEST_F(ZmodemPairTest, OperatorSkipsTheFileBeingReceived) {
    std::string big = RandomBytes(4 << 20, 14), small = RandomBytes(5000, 15);
    WriteFileOf(dir / "send/big.bin", big);
    WriteFileOf(dir / "send/small.bin", small);
    TPairSession s(owner, log, trace, progressA, progressB, dir / "a", dir / "b", -1);
    s.doorA.Add(dir / "send/big.bin", "big.bin");
    s.doorA.Add(dir / "send/small.bin", "small.bin");
    s.Start();
    ASSERT_TRUE(Pump([&] { return progressB.Has("rx receiving big.bin"); }));
    s.zmB.SkipFile();
    ASSERT_TRUE(Pump([&] { return s.doorA.done != 0 && s.doorB.done != 0; }, 60000));
    EXPECT_EQ(s.doorA.done, 1);
    EXPECT_EQ(s.doorB.done, 1);
    EXPECT_TRUE(progressB.Has("rx skipped"));
    EXPECT_EQ(access((dir / "b/big.bin").c_str(), F_OK), -1);
    EXPECT_TRUE(ReadFile(dir / "b/small.bin") == small);
    EXPECT_EQ(s.doorA.sentCodes,
              (std::vector<int>{TMailSessionDoor::FileSkipped, TMailSessionDoor::FileSent}));
}

// The batch's phases follow the driver's table: the calling side sends, receives and, when the door
// wants a third phase, sends again; the answering side receives, sends and then receives again; each
// file of both sides arrives.
TEST_F(ZmodemPairTest, BatchPhasesFollowTheTable) {
    using P = TZmPhase;
    struct {
        int send3;
        std::vector<P> caller, answerer;
    } cases[] = {
        {0, {P::CallSend, P::CallReceive, P::Idle}, {P::AnswerReceive, P::AnswerSend, P::Idle}},
        {1,
         {P::CallSend, P::CallReceive, P::CallSendAgain, P::Idle},
         {P::AnswerReceive, P::AnswerSend, P::AnswerReceiveAgain, P::Idle}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.send3);
        TScratchDir a{"kpa"}, b{"kpb"};
        TPairSession s(owner, log, trace, progressA, progressB, a.Path(), b.Path(), -1);
        s.doorA.send3 = s.doorB.send3 = c.send3;
        WriteFileOf(dir / "send/up.bin", RandomBytes(30000, 1));
        WriteFileOf(dir / "send/down.bin", RandomBytes(30000, 2));
        s.doorA.Add(dir / "send/up.bin", "up.bin");
        s.doorB.Add(dir / "send/down.bin", "down.bin");
        std::vector<P> seenA, seenB;
        auto note = [](std::vector<P>& seen, P p) {
            if (seen.empty() || seen.back() != p) seen.push_back(p);
        };
        s.Start();
        ASSERT_TRUE(Pump(
            [&] {
                note(seenA, s.zmA.GetPhase());
                note(seenB, s.zmB.GetPhase());
                return s.doorA.done != 0 && s.doorB.done != 0;
            },
            60000));
        // The first phase is taken at the next tick after the start.
        if (!seenA.empty() && seenA.front() == P::Idle) seenA.erase(seenA.begin());
        if (!seenB.empty() && seenB.front() == P::Idle) seenB.erase(seenB.begin());
        EXPECT_EQ(seenA, c.caller);
        EXPECT_EQ(seenB, c.answerer);
        EXPECT_EQ(s.doorA.done, 1);
        EXPECT_EQ(s.doorB.done, 1);
        EXPECT_TRUE(ReadFile(b / "up.bin") == ReadFile(dir / "send/up.bin"));
        EXPECT_TRUE(ReadFile(a / "down.bin") == ReadFile(dir / "send/down.bin"));
    }
}
