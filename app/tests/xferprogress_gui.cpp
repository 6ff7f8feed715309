// The transfer progress lines on the virtual clock: the two information lines and the log lines of
// each report, the speed over the bytes of this session only, and counts past 2 GB.
#include "app/tests/support/testframe.h"
#include "app/xferprogress.h"
#include "platform/clock.h"
#include "tools/testkit/capturelog.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        kazplat::EnableVirtualClock(1000000);
        app = new kaztest::TTestApplication;
        app->InitMainWindow();
        info = std::make_unique<TInfoLog>(*app->GetFrameWindow(), nullptr, log);
    }
    void TearDown() override {
        info.reset();
        delete app;
        kazwin::ProcessEvents();
        kazplat::DisableVirtualClock();
    }
    static void Wait(uint64_t ms) { kazplat::AdvanceVirtualClock(ms); }
    static TSendFile SendFile(const char* local, const char* remote, uint32_t size) {
        TSendFile f;
        f.Clear();
        snprintf(f.LocalPath, sizeof f.LocalPath, "%s", local);
        f.SetRemoteName(remote);
        f.Size = size;
        return f;
    }
    static TReceiveFile ReceiveFile(const char* remote, uint32_t size, const char* local, uint32_t offset) {
        TReceiveFile f(remote, size, 0);
        f.SetLocalName(local, offset);
        return f;
    }

    kaztest::TTestInstall install;
    TCaptureLog log;
    kaztest::TTestApplication* app = nullptr;
    std::unique_ptr<TInfoLog> info;
};

TEST_F(ProgressTest, SendingShowsFileProgressAndLogLines) {
    TLogSendFiles send(*info);
    EXPECT_STREQ(send.GetFileLine().GetTitle(), "Send");
    EXPECT_STREQ(send.GetFileLine().GetText(), "idle");
    EXPECT_STREQ(send.GetProgressLine().GetText(), "");
    send.StartSession();
    EXPECT_STREQ(send.GetFileLine().GetText(), "initiating send");

    send.StartSend(SendFile("/out/0001abcd.pkt", "0001abcd.pkt", 51200));
    EXPECT_STREQ(send.GetFileLine().GetText(), "0001abcd.pkt, 51200 bytes (/out/0001abcd.pkt)");
    EXPECT_EQ(log.lines.back(), "Sending 0001abcd.pkt, 51200 bytes (/out/0001abcd.pkt)");
    // Within the first tenth of a second the speed reads 0.
    Wait(99);
    send.Sending(1024, 1024);
    EXPECT_STREQ(send.GetProgressLine().GetText(), "1024b (1024), 00:00:00, 0 cps");
    Wait(42000 - 99);
    send.Sending(51200, 0); // a block of 0 keeps the last one
    EXPECT_STREQ(send.GetProgressLine().GetText(), "51200b (1024), 00:00:42, 1219 cps");
    std::string before = send.GetProgressLine().GetText();
    send.Resending(0);
    EXPECT_EQ(send.GetProgressLine().GetText(), before);
    send.Sent(51200);
    EXPECT_STREQ(send.GetFileLine().GetText(), "0001abcd.pkt sent");
    EXPECT_EQ(log.lines.back(), "0001abcd.pkt sent, 51200b, 00:00:42, 1219 cps");

    send.FileError();
    EXPECT_EQ(log.lines.back(), "Error reading file: /out/0001abcd.pkt");
    send.FileSkipped();
    EXPECT_STREQ(send.GetFileLine().GetText(), "0001abcd.pkt skipped");
    EXPECT_STREQ(send.GetProgressLine().GetText(), "");
    EXPECT_EQ(log.lines.back(), "0001abcd.pkt skipped");
    send.SessionOk(std::string(60, 'k').c_str());
    EXPECT_EQ(std::string(send.GetFileLine().GetText()), std::string(49, 'k'));
    send.Idle();
    EXPECT_STREQ(send.GetFileLine().GetText(), "idle");
}

TEST_F(ProgressTest, SpeedCountsOnlyTheBytesOfThisSession) {
    TLogSendFiles send(*info);
    send.StartSend(SendFile("/out/big.zip", "big.zip", 100000));
    send.Resuming(40000);
    EXPECT_EQ(log.lines.back(), "Resuming from 40000");
    EXPECT_STREQ(send.GetProgressLine().GetText(), "40000b (0), 00:00:00, 0 cps");
    Wait(10000);
    send.Sending(51200, 2048);
    EXPECT_STREQ(send.GetProgressLine().GetText(), "51200b (2048), 00:00:10, 1120 cps");

    TLogReceiveFiles receive(*info);
    EXPECT_STREQ(receive.GetFileLine().GetTitle(), "Receive");
    EXPECT_STREQ(receive.GetFileLine().GetText(), "idle");
    log.Clear();
    receive.StartReceive(ReceiveFile("NODELIST.Z21", 5000, "/in/nodelist.z21", 1000));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Receiving NODELIST.Z21, 5000 bytes (/in/nodelist.z21)",
                                                   "Resuming from 1000"}));
    EXPECT_STREQ(receive.GetFileLine().GetText(), "NODELIST.Z21, 5000 bytes (/in/nodelist.z21)");
    Wait(2000);
    receive.Receiving(3000, 512);
    EXPECT_STREQ(receive.GetProgressLine().GetText(), "3000b (512), 00:00:02, 1000 cps");
    receive.Received(5000);
    EXPECT_STREQ(receive.GetFileLine().GetText(), "NODELIST.Z21 received");
    EXPECT_EQ(log.lines.back(), "NODELIST.Z21 received, 5000b, 00:00:02, 2000 cps");

    // A file already whole here logs no resumption.
    log.Clear();
    receive.StartReceive(ReceiveFile("DONE.PKT", 700, "/in/done.pkt", 700));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Receiving DONE.PKT, 700 bytes (/in/done.pkt)"}));
    receive.FileSkipped();
    EXPECT_EQ(log.lines.back(), "Skipping DONE.PKT (/in/done.pkt)");
    EXPECT_STREQ(receive.GetFileLine().GetText(), "DONE.PKT skipped");
    receive.Error("CRC error in %s%n block");
    EXPECT_EQ(log.lines.back(), "CRC error in %s%n block");
    receive.StartSession();
    EXPECT_STREQ(receive.GetFileLine().GetText(), "initiating receive");
}

TEST_F(ProgressTest, LargeFilesAndLongTransfersDoNotWrap) {
    TLogSendFiles send(*info);
    send.StartSend(SendFile("/out/huge.iso", "huge.iso", 3000000000u));
    EXPECT_STREQ(send.GetFileLine().GetText(), "huge.iso, 3000000000 bytes (/out/huge.iso)");
    // 3 GB in 1000 s: 32-bit arithmetic would overflow bytes x 10.
    Wait(1000000);
    send.Sending(3000000000L, 65536);
    EXPECT_STREQ(send.GetProgressLine().GetText(), "3000000000b (65536), 00:16:40, 3000000 cps");
    send.Sent(3000000000L);
    EXPECT_EQ(log.lines.back(), "huge.iso sent, 3000000000b, 00:16:40, 3000000 cps");
    EXPECT_EQ(send.GetCps(), 3000000);

    TLogReceiveFiles receive(*info);
    receive.StartReceive(ReceiveFile("huge.iso", 4000000000u, "/in/huge.iso", 2500000000u));
    EXPECT_EQ(log.lines.back(), "Resuming from 2500000000");
    Wait(500000);
    receive.Receiving(3500000000L, 8192);
    EXPECT_STREQ(receive.GetProgressLine().GetText(), "3500000000b (8192), 00:08:20, 2000000 cps");
}

} // namespace
