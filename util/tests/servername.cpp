// Shared data of the log levels and of the unique-name counter belongs to the server name in force
// when it is used, also when the name changes after the first use.
#include "platform/rundir.h"
#include "tools/testkit/scratch.h"
#include "util/log.h"
#include "util/path.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

unsigned long NameNumber(const TPath& path) {
    return std::strtoul(path.GetName(), nullptr, 16);
}

class ServerNameSwitch : public ::testing::Test {
protected:
    void TearDown() override { kazplat::SetServerName("Kazorin"); }
};

TEST_F(ServerNameSwitch, LogLevelsFollowTheServerName) {
    ASSERT_TRUE(kazplat::SetServerName("LevelsOne"));
    TLogWrite::SetBasicLogLevel(7);
    TDebugBasic basic;
    basic.GetLogLevel(2);
    LogSharedData().trace[2].enabled = 1;
    EXPECT_EQ(TLogWrite::GetBasicLogLevel(), 7);

    ASSERT_TRUE(kazplat::SetServerName("LevelsTwo"));
    EXPECT_EQ(TLogWrite::GetBasicLogLevel(), 4); // the defaults of another installation
    EXPECT_EQ(basic.GetLogLevel(2).enabled, 0);
    EXPECT_EQ(TLogLevels::GetNormalLevel().enabled, 1);

    ASSERT_TRUE(kazplat::SetServerName("LevelsOne"));
    EXPECT_EQ(TLogWrite::GetBasicLogLevel(), 7);
    EXPECT_EQ(basic.GetLogLevel(2).enabled, 1);
}

TEST_F(ServerNameSwitch, UniqueNamesCountPerServerName) {
    kaztest::TScratchDir one("kaz-uniq1"), two("kaz-uniq2");
    ASSERT_TRUE(kazplat::SetServerName("CountOne"));
    TUniqueFileName namesOne(".tmp", one.Path().c_str());
    TPath path;
    unsigned long last = 0;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(namesOne.GetFileName(path, nullptr), 1);
        last = NameNumber(path);
    }
    // The counter of the first server now runs 50 ahead of the clock; another server's does not.
    ASSERT_TRUE(kazplat::SetServerName("CountTwo"));
    TUniqueFileName namesTwo(".tmp", two.Path().c_str());
    ASSERT_EQ(namesTwo.GetFileName(path, nullptr), 1);
    EXPECT_LT(NameNumber(path) + 30, last);

    ASSERT_TRUE(kazplat::SetServerName("CountOne"));
    ASSERT_EQ(namesOne.GetFileName(path, nullptr), 1);
    EXPECT_GT(NameNumber(path), last);
}

} // namespace
