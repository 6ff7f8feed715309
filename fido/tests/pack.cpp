// Packing an area by copying: which messages survive the limits, how last-read pointers follow
// them, and that a pack that cannot finish (a full disk) or that finds an earlier pack's files
// leaves the original base as it was.
#include "support/areatest.h"

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Pack : public ::testing::Test {
protected:
    // Messages numbered 1.. with the given ages in days (negative: in the future).
    void Fill(const std::vector<int>& ages, int bodyBytes = 20) {
        TMsgArea area(S().list, "TEST.ECHO");
        TFidoMsg msg(S().log);
        const unsigned long now = TZazTime::GetCurrentUnixTime();
        for (size_t i = 0; i < ages.size(); i++) {
            const std::string subject = "M" + std::to_string(i + 1);
            MakeEcho(msg, subject.c_str(), (std::string((size_t)bodyBytes, 'x') + "\r").c_str());
            TZazTime t;
            t.SetUnixTime(now - (long)ages[i] * 86400 - 60);
            msg.Header.SetDateWritten(t);
            ASSERT_TRUE(area.WriteMessage(msg));
        }
    }
    void PackIt() {
        TMsgArea area(S().list, "TEST.ECHO"), temporary(S().list, nullptr);
        area.PackMessages(temporary);
    }
    std::vector<std::string> Subjects() {
        TMsgArea area(S().list, "TEST.ECHO");
        TMsgAreaLock lock(area);
        std::vector<std::string> out;
        TFidoMsg m(S().log);
        for (int i = 0; i < area.GetNumMessages(); i++)
            if (area.ReadMessage(m, i)) out.push_back(std::to_string(m.MsgNum) + ":" + m.Header.subject);
        return out;
    }
    void WriteLastRead(const std::vector<TJamLRead>& records) {
        TMsgArea area(S().list, "TEST.ECHO");
        TMsgAreaLock lock(area);
        for (const TJamLRead& r : records)
            ASSERT_TRUE(area.WriteLastRead(r));
    }
    bool TemporaryLeft() const {
        for (const std::string& n : ListDir(S().dir / "msg"))
            if (n.rfind("!@mrok@!", 0) == 0) return true;
        return false;
    }
    TAreaSetup& S() const { return *owner; }
    std::unique_ptr<TAreaSetup> owner = std::make_unique<TAreaSetup>();
};

TEST_F(Pack, KeepsTheFirstAndTheNewestAndMovesLastReadPointers) {
    S().StandardJam(5, 2, 0);
    // Ages of messages 1..10: the newest of 3..10 are 4, 7 and 9.
    Fill({50, 40, 30, 2, 31, 32, 1, 33, 3, 34});
    WriteLastRead({{1, 100, 4, 4}, {2, 200, 5, 6}, {3, 300, 10, 10}, {4, 400, 0, 0}});
    S().log.Clear();
    PackIt();
    EXPECT_TRUE(S().log.Has("Packed TEST.ECHO: 10 -> 5"));
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"1:M1", "2:M2", "3:M4", "4:M7", "5:M9"}));
    EXPECT_FALSE(TemporaryLeft());
    TMsgArea area(S().list, "TEST.ECHO");
    TMsgAreaLock lock(area);
    struct {
        uint32_t user, last, high;
    } want[] = {{100, 3, 3}, {200, 4, 4}, {300, 0, 0}, {400, 1, 1}};
    for (auto& w : want) {
        TJamLRead r;
        ASSERT_TRUE(area.ReadLastRead(r, w.user)) << w.user;
        EXPECT_EQ(r.LastRead, w.last) << w.user;
        EXPECT_EQ(r.HighRead, w.high) << w.user;
    }
}

TEST_F(Pack, Limits) {
    struct Case {
        int max, keep, days;
        std::vector<int> ages;
        std::vector<std::string> left;
        bool packedLine;
    } cases[] = {
        // No age limit and room for all: nothing removed, no line.
        {10, 0, 0, {400, 300, 200}, {"1:M1", "2:M2", "3:M3"}, false},
        // An age limit of 30 days; a message from the future always stays; keep shields the first.
        {10, 1, 30, {90, 60, 5, -3}, {"1:M1", "2:M3", "3:M4"}, true},
        // Keep above the maximum is lowered to it.
        {2, 5, 0, {4, 3, 2, 1}, {"1:M1", "2:M2"}, true},
        // A maximum of 0 keeps nothing.
        {0, 3, 0, {4, 3}, {}, true},
    };
    for (Case& c : cases) {
        owner = std::make_unique<TAreaSetup>(); // each case its own folder
        S().StandardJam(c.max, c.keep, c.days);
        Fill(c.ages);
        S().log.Clear();
        PackIt();
        EXPECT_EQ(Subjects(), c.left) << c.max << " " << c.keep << " " << c.days;
        EXPECT_EQ(S().log.Has("Packed TEST.ECHO"), c.packedLine) << c.max;
    }
}

TEST_F(Pack, AFailedCopyKeepsTheOriginal) {
    S().StandardJam(5, 0, 0);
    Fill({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 3000);
    const std::vector<std::string> before = Subjects();
    WriteLastRead({{1, 100, 7, 9}});
    const std::string idx = ReadFile(S().dir / "msg/testecho.jdx");
    // The packing child may not write files beyond 8 KB: the new base's text runs out of room.
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        PackIt();
        _exit(S().log.Has("Pack TEST.ECHO: not packed, the messages are kept") ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Subjects(), before);
    EXPECT_EQ(ReadFile(S().dir / "msg/testecho.jdx"), idx);
    EXPECT_FALSE(TemporaryLeft());
    TMsgArea area(S().list, "TEST.ECHO");
    TMsgAreaLock lock(area);
    TJamLRead r;
    ASSERT_TRUE(area.ReadLastRead(r, 100));
    EXPECT_EQ(r.LastRead, 7u);
}

TEST_F(Pack, RefusesWhileAnEarlierPacksFilesExist) {
    S().StandardJam(2, 0, 0);
    Fill({3, 2, 1});
    WriteFileBytes(S().dir / "msg/!@mrok@!.jhr", "left over");
    S().log.Clear();
    PackIt();
    EXPECT_TRUE(S().log.Has("Pack TEST.ECHO: temporary files of an earlier pack exist"));
    EXPECT_EQ(Subjects().size(), 3u);
    EXPECT_EQ(ReadFile(S().dir / "msg/!@mrok@!.jhr"), "left over");
}

} // namespace
