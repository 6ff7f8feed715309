// Tests of the registry of profiles: one set of objects per program, built in member order on the
// section of the server name, and rebuilt from the same files by another program.
#include "prof/registry.h"

#include "platform/rundir.h"
#include "support/proftemp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

// Checks the one registry object that holds the program's profiles: how it is built, where its
// files go, and that a second process reads the same data. SetUp writes kazorin.ini and names the
// server before a test asks for the registry, because the section and root are settled when it is
// built. The last test but one starts this program again with environ, and RegistryChild does the
// reading there.
extern char** environ;

namespace {

// kazorin.ini names two installations: the default section and the one of this test's server.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // A registry left from an earlier test would keep its old root, so it is deleted before
        // the new kazorin.ini is written.
        TZazData::DeleteZazData();
        TProfilePath::ResetWinIniTried();
        mkdir(temp.Path("home").c_str(), 0700);
        // The default section points to a folder named "wrong", so falling back to it would show
        // in the root and path checks.
        temp.Write("home/kazorin.ini", "[Kazorin]\r\nVersion=1\r\nRoot=" + temp.Path("wrong") +
                                           "\r\n[RegTest]\r\nVersion=1\r\nRoot=" + temp.Path("root") +
                                           "\r\n");
        ASSERT_TRUE(kazplat::SetServerName("RegTest"));
    }
    void TearDown() override {
        TZazData::DeleteZazData();
        kazplat::SetServerName("Kazorin");
    }
    TProfTempDir temp;
};

} // namespace

TEST_F(Registry, OneSetOfProfilesOnTheServersSection) {
    TZazData* reg = TZazData::GetZazData();
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(TZazData::GetZazData(), reg);
    // Calling this with a registry already present must keep the same object.
    TZazData::InitInternals();
    EXPECT_EQ(TZazData::GetZazData(), reg);
    // Comparing addresses shows that these names refer to the objects inside imp and are not
    // copies.
    EXPECT_EQ(&reg->mailer, &reg->imp.mailer);
    EXPECT_EQ(&reg->path, &reg->imp.path);
    EXPECT_EQ(&reg->noLog, &TLogWrite::GetNoLog());
    EXPECT_STREQ(reg->path.GetSection(), "RegTest");
    EXPECT_EQ(std::string(reg->path.GetRoot()), temp.Path("root"));
    EXPECT_EQ(std::string(reg->mailer.GetFullPath()), temp.Path("root/ini/zaz.ini"));

    // Each profile joined the path's chain at its head, so the chain runs newest first.
    const char* newestFirst[] = {"line.ini",     "modem.ini",    "send.x",    "tossing.x",    "door.ini",
                                 "user.ini",     "nodelist.ini", "nodes.ini", "route.ini",    "msgarea.ini",
                                 "compress.ini", "debug.ini",    "vovir.ini", "extevent.ini", "tcpip.ini",
                                 "zaz.ini",      "tic.ini",      "files.ini"};
    std::vector<std::string> chain;
    for (TProfile* p = reg->path.GetFirstChainItem(); p; p = p->GetNextChainItem())
        chain.emplace_back(p->GetFileName());
    // The loop below indexes newestFirst by the chain's length, so a differing count must end the
    // test here.
    ASSERT_EQ(chain.size(), std::size(newestFirst));
    for (size_t i = 0; i < chain.size(); i++)
        EXPECT_EQ(chain[i], newestFirst[i]) << i;

    // The path's initialisation creates every missing file.
    reg->path.InitializeProfiles();
    for (const char* name : newestFirst) {
        struct stat st;
        EXPECT_EQ(stat(temp.Path(std::string("root/ini/") + name).c_str(), &st), 0) << name;
    }
    EXPECT_EQ(temp.Mode("root/ini/nodes.ini"), 0600);

    TZazData::DeleteZazData();
    TZazData::DeleteZazData(); // none left: nothing happens
}

TEST_F(Registry, BuiltBeforeTheRootIsKnownItsProfilesHaveNoFiles) {
    // This replaces the file from SetUp and leaves out [RegTest], so the server's section has no
    // root when the registry is built.
    temp.Write("home/kazorin.ini", "[Kazorin]\r\nVersion=1\r\nRoot=" + temp.Path("wrong") + "\r\n");
    TZazData* reg = TZazData::GetZazData();
    ASSERT_NE(reg, nullptr);
    EXPECT_STREQ(reg->mailer.GetFullPath(), "");
    TSystemOptions s{};
    szcopy(s.Name, "Early", sizeof s.Name);
    // With an empty path these writes must not create a file; Mode gives -1 for a file that does
    // not exist.
    reg->mailer.WriteData(s);
    TNodeOptions n{};
    szcopy(n.tag, "1:2/3", sizeof n.tag);
    reg->node.WriteData(n);
    for (const char* name : {"home/zaz.ini", "home/nodes.ini"})
        EXPECT_EQ(temp.Mode(name), -1) << name << " was written into the Windows directory";

    // Once Create sets the root, the profiles already built get their paths and files without a
    // new registry.
    ASSERT_EQ(reg->path.Create(temp.Path("root").c_str()), 1);
    EXPECT_EQ(std::string(reg->mailer.GetFullPath()), temp.Path("root/ini/zaz.ini"));
    EXPECT_NE(temp.Read("root/ini/zaz.ini").find("[Kazorin Info]"), std::string::npos);
    EXPECT_EQ(temp.Mode("root/ini/nodes.ini"), 0600);
}

TEST_F(Registry, AnotherProgramBuildsItsOwnFromTheSameFiles) {
    TZazData* reg = TZazData::GetZazData();
    reg->path.InitializeProfiles();
    TSystemOptions s{};
    szcopy(s.Name, "Shared System", sizeof s.Name);
    szcopy(s.MainAddress, "2:3/4", sizeof s.MainAddress);
    reg->mailer.WriteData(s);

    // On Linux this path names the running program itself, so the child is the same test binary,
    // limited by the filter to one test.
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=RegistryChild.ReadsTheParentsFiles";
    // The argument list needs writable strings and a null at its end; exe and filter stay alive
    // until the spawn returns.
    std::vector<char*> argv{exe.data(), filter.data(), nullptr};
    // Set before the spawn so that the child inherits it, and removed afterwards so that the
    // child's test is still skipped in this process.
    setenv("KAZ_REGISTRY_CHILD", "1", 1);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    unsetenv("KAZ_REGISTRY_CHILD");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only if the child ended normally. It is 0 when its checks
    // passed, since the test runner returns nonzero after a failure.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs only as the child of the test above, with its environment (server name, folders).
TEST(RegistryChild, ReadsTheParentsFiles) {
    if (!getenv("KAZ_REGISTRY_CHILD")) GTEST_SKIP() << "runs as a child only";
    TZazData* reg = TZazData::GetZazData();
    // Nothing here sets the server name, so "RegTest" can only have come with the inherited
    // environment.
    EXPECT_STREQ(reg->path.GetSection(), "RegTest");
    reg->akaList.ReadAkas();
    EXPECT_STREQ(reg->akaList.GetSystem().Name, "Shared System");
    // The parent stored "2:3/4" without a point, which reads back as point 0.
    EXPECT_EQ(reg->akaList.GetMainAddress(), TAddress(2, 3, 4, 0));
}
