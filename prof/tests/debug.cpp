// Tests of the debug profile and of the trace switches that every program shares.
#include "prof/debug.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

// Run as another program by SwitchesWrittenByAnotherProgramAreSeenAtOnce.
TEST(DebugShared, Writer) {
    const char* dirName = getenv("KAZ_DEBUG_WRITER");
    if (!dirName) GTEST_SKIP() << "runs only as the writer of another test";
    TProfileFullPath dir(dirName);
    TDebugProfile p(dir);
    TDebugOptions o{};
    o.MsgRoute = o.ZmData = 1;
    szcopy(o.MailSlotName, "slot", sizeof o.MailSlotName);
    p.WriteData(o);
}

TEST(DebugShared, SwitchesWrittenByAnotherProgramAreSeenAtOnce) {
    if (getenv("KAZ_DEBUG_WRITER")) GTEST_SKIP();
    TProfTempDir temp; // also points this program and its child at one run directory
    const TDebugOptions& shared = TDebugOptions::GetDebugOptions();
    TDebugOptions zero{};
    EXPECT_EQ(0, memcmp(&shared, &zero, sizeof zero)); // nothing read or written yet

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("KAZ_DEBUG_WRITER", temp.dir.c_str(), 1);
        execl("/proc/self/exe", "writer", "--gtest_filter=DebugShared.Writer", (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(shared.MsgRoute, 1);
    EXPECT_EQ(shared.ZmData, 1);
    EXPECT_EQ(shared.MsgRen, 0);
    EXPECT_STREQ(shared.MailSlotName, "slot");
    EXPECT_EQ(temp.Read("debug.ini"), "[Debug]\r\nMsg=MsgRoute\r\nComm=ZmData\r\nMailSlotTrace=\r\n"
                                      "MailSlotName=slot\r\nMailSlotComputer=\r\n");
}

TEST(DebugProfile, ReadsSubstringsAndRewritesTheWholeSection) {
    TProfTempDir temp;
    TProfileFullPath dir(temp.dir.c_str());
    TDebugProfile p(dir);
    temp.Write("debug.ini", "[Debug]\r\nComm=Handshake\r\nMsg=xmailTossx MsgRen\r\nOld=1\r\n");
    TDebugOptions o{};
    p.GetData(o);
    const TDebugOptions want{1, 0, 0, 0, 1, 0, 1, 0, 0, "", "", ""};
    EXPECT_EQ(0, memcmp(&o, &want, sizeof want));
    EXPECT_EQ(0, memcmp(&TDebugOptions::GetDebugOptions(), &want, sizeof want));
    p.WriteData(o);
    ExpectGolden(temp.Read("debug.ini"), "debug.ini");
}
