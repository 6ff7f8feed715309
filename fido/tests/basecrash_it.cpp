// A writer killed at random moments, in a *.MSG area and in a Squish base: every message the area
// then lists reads whole, in the order written, no file is left that other software would take for
// a broken message, and the area takes new messages after it.
#include "fido/sdm.h"
#include "fido/squish.h"
#include "support/areatest.h"

#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Body(const TFidoMsg& m) {
    return std::string(m.GetTextStart(), m.GetTextLength());
}

void MakeArea(TAreaSetup& s, int format) {
    s.AddBase("BASE", format, 2, s.dir / "msg");
    s.AddArea("TEST.ECHO", "BASE", "testecho");
    s.list.ReadAreaTags();
}

// Writes 1,000 messages, telling the pipe after each one.
[[noreturn]] void WriteAll(TAreaSetup& s, int progress) {
    TMsgArea area(s.list, "TEST.ECHO");
    TFidoMsg msg(s.log);
    for (int i = 0; i < 1000; i++) {
        const std::string subject = "Number " + std::to_string(i);
        std::string body;
        for (int k = 0; k < 1 + i % 7; k++)
            body += "Line " + std::to_string(k) + " of message " + std::to_string(i) + "\r";
        body += "END " + std::to_string(i) + "\r";
        MakeEcho(msg, subject.c_str(), body.c_str());
        if (!area.WriteMessage(msg)) _exit(2);
        if (progress >= 0 && write(progress, "x", 1) != 1) _exit(3);
    }
    _exit(0);
}

class KilledWriter : public ::testing::TestWithParam<int> {};

TEST_P(KilledWriter, LeavesOnlyWholeMessages) {
    const int format = GetParam();
    TSquishMsgArea::LockWait() = 2000;
    std::mt19937 random(std::random_device{}());
    int torn = 0;
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        TAreaSetup s;
        MakeArea(s, format);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            WriteAll(s, fds[1]);
        }
        ASSERT_GT(child, 0);
        close(fds[1]);
        // Killed once it has written a random number of messages, in the middle of the next ones.
        const int after = std::uniform_int_distribution<int>(0, 900)(random);
        char c;
        for (int n = 0; n < after && read(fds[0], &c, 1) == 1; n++) {
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(fds[0]);

        if (format == 2) {
            // Every *.msg file is a whole stored message.
            for (const std::string& name : ListDir(s.dir / "msg/testecho")) {
                if (!TSdmMsgArea::NumberOfName(name.c_str())) continue;
                const std::string bytes = ReadFile(s.dir / ("msg/testecho/" + name));
                ASSERT_GT(bytes.size(), 190u) << name;
                ASSERT_EQ(bytes.back(), '\0') << name;
            }
        }
        TMsgArea area(s.list, "TEST.ECHO");
        if (format == 4 && ReadFile(s.dir / "msg/testecho.sqd").size() < 256) {
            // Killed before the base was made, or while it was: the next write makes it.
            TFidoMsg m(s.log);
            MakeEcho(m, "First", "After the crash\r");
            ASSERT_TRUE(area.WriteMessage(m));
            continue;
        }
        TMsgAreaLock lock(area);
        ASSERT_TRUE(area.IsLocked()) << "the lock died with the writer";
        const int count = area.GetNumMessages();
        if (count > 0 && count < 1000) torn++;
        TFidoMsg m(s.log);
        for (int i = 0; i < count; i++) {
            ASSERT_TRUE(area.ReadMessage(m, i)) << i;
            EXPECT_EQ(std::string(m.Header.subject), "Number " + std::to_string(i));
            EXPECT_NE(Body(m).find("END " + std::to_string(i) + "\r"), std::string::npos) << i;
        }
        MakeEcho(m, "After", "After the crash\r");
        ASSERT_TRUE(area.WriteMessage(m));
        area.ScanMsgNumbers();
        ASSERT_EQ(area.GetNumMessages(), count + 1);
        ASSERT_TRUE(area.ReadMessage(m, count));
        EXPECT_STREQ(m.Header.subject, "After");
    }
    EXPECT_GT(torn, 0) << "no kill fell inside a write run";
}

INSTANTIATE_TEST_SUITE_P(Formats, KilledWriter, ::testing::Values(2, 4),
                         [](const auto& info) { return info.param == 2 ? "Msg" : "Squish"; });

} // namespace
