// Tests of the injected write failures: the Nth step of a write or a sync fails as a full disk
// does, the flag file fills and empties the disk, and a profile rewrite that fails keeps the old
// file whole.
#include "platform/writefault.h"
#include "platform/dosfile.h"
#include "platform/profile.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace kazplat;

class WriteFault : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kazfault");
        ASSERT_FALSE(dir.empty());
        setenv("KAZORIN_HOME", (dir + "/home").c_str(), 1);
        ClearWriteFailure();
    }
    void TearDown() override {
        ClearWriteFailure();
        kaztest::RemoveTree(dir);
    }
    std::string Text(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Writes the blocks one DosWrite each; the number that went through.
    int WriteBlocks(const std::string& name, int blocks) {
        int fd = -1;
        if (DosOpen(name.c_str(), DosAccess::Write, DosShare::DenyWrite, DosCreate::CreateOrTruncate, fd))
            return -1;
        int done = 0;
        for (int i = 0; i < blocks; ++i)
            if (DosWrite(fd, "abcd", 4) == 4) ++done;
        DosClose(fd);
        return done;
    }

    std::string dir;
};

} // namespace

TEST_F(WriteFault, FailsTheChosenStepsOnly) {
    struct Case {
        uint64_t nth, count;
        int written; // of 5 blocks
    } const cases[] = {{2, 1, 4}, {1, 0, 0}, {4, 0, 3}, {3, 2, 3}, {9, 1, 5}};
    for (const Case& c : cases) {
        SetWriteFailure(c.nth, c.count);
        EXPECT_EQ(WriteBlocks(dir + "/f", 5), c.written) << c.nth << ":" << c.count;
        EXPECT_EQ(WriteStepsTaken(), 5u);
    }
    ClearWriteFailure();
    EXPECT_EQ(WriteBlocks(dir + "/f", 5), 5);
}

TEST_F(WriteFault, FailedWriteAndSyncSayNoSpace) {
    int fd = -1;
    ASSERT_EQ(
        DosOpen((dir + "/g").c_str(), DosAccess::Write, DosShare::DenyNone, DosCreate::CreateOrTruncate, fd),
        0);
    SetWriteFailure(1, 2);
    errno = 0;
    EXPECT_EQ(DosWrite(fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(DosSyncFd(fd), ENOSPC);
    EXPECT_EQ(DosWrite(fd, "x", 1), 1);
    EXPECT_EQ(DosSyncFd(fd), 0);
    // Each step is counted by its kind, failed or not.
    EXPECT_EQ(WriteStepsTaken(WriteStep::Write), 2u);
    EXPECT_EQ(WriteStepsTaken(WriteStep::Sync), 2u);
    EXPECT_EQ(LastWriteStep(), WriteStep::Sync);
    EXPECT_EQ(DosWrite(fd, "x", 1), 1);
    EXPECT_EQ(LastWriteStep(), WriteStep::Write);
    ClearWriteFailure();
    EXPECT_EQ(WriteStepsTaken(WriteStep::Sync), 0u);
    DosClose(fd);
}

TEST_F(WriteFault, FlagFileFillsAndEmptiesTheDisk) {
    const std::string flag = dir + "/full";
    SetDiskFullFlag(flag);
    EXPECT_EQ(WriteBlocks(dir + "/h", 2), 2);
    std::ofstream(flag) << "";
    EXPECT_EQ(WriteBlocks(dir + "/h", 2), 0);
    unlink(flag.c_str());
    EXPECT_EQ(WriteBlocks(dir + "/h", 2), 2);
}

TEST_F(WriteFault, FailedProfileRewriteKeepsTheOldFile) {
    const std::string ini = dir + "/state.ini";
    ASSERT_TRUE(WritePrivateProfileString("Send", "a", "1", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("Send", "b", "2", ini.c_str()));
    const std::string before = Text(ini);
    // The write of the new version, then its sync.
    for (uint64_t nth : {1u, 2u}) {
        SetWriteFailure(nth);
        EXPECT_FALSE(WritePrivateProfileString("Send", "a", nullptr, ini.c_str())) << nth;
        EXPECT_EQ(Text(ini), before) << nth;
    }
    ClearWriteFailure();
    // No temporary is left beside it.
    int others = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(".state.ini.", 0) == 0) ++others;
    EXPECT_EQ(others, 0);
    EXPECT_TRUE(WritePrivateProfileString("Send", "a", nullptr, ini.c_str()));
    EXPECT_EQ(Text(ini).find("a=1"), std::string::npos);
    EXPECT_NE(Text(ini).find("b=2"), std::string::npos);
}
