// MODEM7 names: the wire form of a path, the readable form read back, and whole exchanges between two
// of our ends over a socket pair, with a receiver that refuses bad names.
#include "comm/modem7.h"
#include "comm/tests/support/portkit.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace kaztest;

namespace {
struct TM7Done : TModem7Callback {
    void CallbackModem7Completed(int c) override { codes.push_back(c); }
    std::vector<int> codes;
};

class Modem7Test : public ::testing::Test, public TCommTestBase {
protected:
    Modem7Test() : a(owner, log, trace), b(owner, log, trace) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        far = sv[1];
        fcntl(far, F_SETFL, fcntl(far, F_GETFL) | O_NONBLOCK);
        a.Open(("fd:" + std::to_string(sv[0])).c_str());
    }
    ~Modem7Test() override { close(far); }
    TCaptureLog log, trace;
    TCommOwner owner{log};
    TComm a, b;
    int far = -1;
};
} // namespace

TEST_F(Modem7Test, WireFormAndReadableForm) {
    struct {
        const char* path;
        const char* wire; // 11 characters
        const char* readable;
    } cases[] = {
        {"readme.txt", "README  TXT", "README.TXT"},
        {"c:\\out\\mail.pkt", "MAIL    PKT", "MAIL.PKT"},
        {"/var/spool/Long-File-Name.tar.gz", "LONG-FILGZ ", "LONG-FIL.GZ"},
        {"noext", "NOEXT      ", "NOEXT."},
        {"/dir/", "X          ", "X."},
    };
    for (auto& c : cases) {
        char w[TModem7::NameSize];
        TModem7::WireName(c.path, w);
        EXPECT_EQ(std::string(w, 11), c.wire) << c.path;
        EXPECT_EQ(w[11], '\x1a');
        TM7Done done;
        TModem7 m(done, a);
        m.SetFileName(c.path);
        char readable[TModem7::ReadableSize];
        m.GetFileName(readable);
        EXPECT_STREQ(readable, c.readable) << c.path;
    }
}

// Our sender against our receiver, the name going through untouched.
TEST_F(Modem7Test, SenderAndReceiverExchangeTheName) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    TComm s(owner, log, trace), r(owner, log, trace);
    ASSERT_TRUE(s.Open(("fd:" + std::to_string(sv[0])).c_str()));
    ASSERT_TRUE(r.Open(("fd:" + std::to_string(sv[1])).c_str()));
    TM7Done ds, dr;
    TModem7 sender(ds, s), receiver(dr, r);
    sender.SetFileName("/out/readme.txt");
    sender.StartSend(true);
    receiver.StartReceive();
    ASSERT_TRUE(Pump([&] { return !ds.codes.empty() && !dr.codes.empty(); }));
    EXPECT_EQ(ds.codes, std::vector<int>{TModem7::NameExchanged});
    EXPECT_EQ(dr.codes, std::vector<int>{TModem7::NameExchanged});
    char name[TModem7::ReadableSize];
    receiver.GetFileName(name);
    EXPECT_STREQ(name, "README.TXT");
    EXPECT_EQ(sender.GetState(), TModem7::Idle);
    EXPECT_FALSE(s.IsCallback(&sender));
}

// A scripted sender: each case is what the far side sends after our first NAK, and what we make of it.
TEST_F(Modem7Test, ReceiverEndsBatchesAndRetriesBadNames) {
    struct {
        const char* name;
        std::string sent;
        int code;
        const char* logLine;
    } cases[] = {
        {"eot", "\x04", TModem7::EndOfBatch, nullptr},
        {"early SUB", std::string("\x06") + "AB\x1a", 0, "Modem7 retry (unexpected SUB)"},
        {"too long", std::string("\x06") + "ABCDEFGHIJKL", 0, "Modem7 retry (file name too long)"},
        {"separator", std::string("\x06") + "A/", 0, "Modem7 retry (bad character 2f in file name)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TM7Done done;
        TModem7 receiver(done, a);
        receiver.StartReceive();
        std::string got;
        ASSERT_TRUE(ReadPumping(far, got, 1));
        EXPECT_EQ(got[0], '\x15');
        ASSERT_TRUE(WriteAllPumping(far, c.sent.data(), c.sent.size()));
        if (c.code) {
            ASSERT_TRUE(Pump([&] { return !done.codes.empty(); }));
            EXPECT_EQ(done.codes[0], c.code);
        } else {
            ASSERT_TRUE(Pump([&] { return log.Has(c.logLine); }));
            // Asked again with NAK.
            got.clear();
            ASSERT_TRUE(Pump([&] {
                ReadAvailable(far, got);
                return got.find('\x15') != std::string::npos;
            }));
            receiver.Deinit();
        }
    }
}

namespace {
class Modem7ClockTest : public TVirtualTime, public Modem7Test {};
} // namespace

// Each state's row holds its time as the exchange is defined, and both ends keep it against a silent
// far end: the sender answers each silence with 'u', the receiver with NAK, and the fatal timer
// ends the exchange after 60 s.
TEST_F(Modem7ClockTest, EveryStateKeepsItsTime) {
    using S = TModem7::TState;
    struct TWant {
        S state;
        int seconds;
    };
    for (const TWant& w : {TWant{S::TxWaitNak, 0}, TWant{S::TxWaitAck, 2}, TWant{S::TxWaitSum, 2},
                           TWant{S::RxWaitStart, 5}, TWant{S::RxChars, 2}, TWant{S::RxWaitAck, 2}})
        EXPECT_EQ(TModem7::Row(w.state).seconds, w.seconds) << int(w.state);
    EXPECT_EQ(TModem7::Retries, 20);
    EXPECT_EQ(TModem7::FatalSeconds, 60u);
    std::string heard;
    auto hear = [&](size_t n) {
        return Pump(
            [&] {
                ReadAvailable(far, heard);
                return heard.size() >= n;
            },
            120000);
    };
    {
        // The receiver: NAK at once and every 5 s; after 60 s the fatal timer.
        TM7Done done;
        TModem7 rx(done, a);
        uint64_t start = GetTickCount();
        rx.StartReceive();
        ASSERT_TRUE(hear(2));
        EXPECT_GE(GetTickCount() - start, 5000u);
        EXPECT_LT(GetTickCount() - start, 5200u);
        // A start, then silence in the middle of the name: NAK 2 s later.
        ASSERT_TRUE(WriteAllPumping(far, "\x06", 1));
        uint64_t started = GetTickCount();
        ASSERT_TRUE(hear(3));
        EXPECT_EQ(heard, "\x15\x15\x15");
        EXPECT_GE(GetTickCount() - started, 2000u);
        EXPECT_LT(GetTickCount() - started, 2200u);
        ASSERT_TRUE(Pump([&] { return !done.codes.empty(); }, 120000));
        EXPECT_EQ(done.codes, std::vector<int>{TModem7::Failure});
        EXPECT_TRUE(log.Has("Modem7 TX failure (fatal timeout)"));
        EXPECT_GE(GetTickCount() - start, 60000u);
        EXPECT_LT(GetTickCount() - start, 60200u);
    }
    {
        // The sender, its NAK already seen: ACK and the first character, then 'u' 2 s later.
        heard.clear();
        ReadAvailable(far, heard);
        heard.clear();
        TM7Done done;
        TModem7 tx(done, a);
        tx.SetFileName("mail.pkt");
        tx.StartSend(false);
        ASSERT_TRUE(hear(2));
        uint64_t sent = GetTickCount();
        EXPECT_EQ(heard, "\x06M");
        ASSERT_TRUE(hear(3));
        EXPECT_EQ(heard.back(), 'u');
        EXPECT_GE(GetTickCount() - sent, 2000u);
        EXPECT_LT(GetTickCount() - sent, 2200u);
        EXPECT_EQ(tx.GetState(), S::TxWaitNak);
    }
}
