// Two programs on one file: a deny-write open and a byte-range lock in one process bar the other at
// once, and both are gone when the holding process dies.
#include "util/file.h"

#include <gtest/gtest.h>
#include "tools/testkit/scratch.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class FileProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kazfileit");
        ASSERT_FALSE(dir.empty());
        name = dir + "/QSTATE.X";
        TZazFile f(name.c_str());
        ASSERT_EQ(f.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateNew), 1);
        f.Write("0123456789", 10);
    }
    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        kaztest::RemoveTree(dir);
    }
    // A second program holding the file (deny write, and a lock on bytes 0..3), until it is killed.
    void StartHolder() {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TZazFile f((dir + "/qstate.x").c_str());
            char ok = f.Open(TZazFile::ReadWrite, TZazFile::DenyWrite, 0) && f.Lock(0, 4) ? 'y' : 'n';
            (void)!write(p[1], &ok, 1);
            for (;;)
                pause();
        }
        close(p[1]);
        char ok = 0;
        ASSERT_EQ(read(p[0], &ok, 1), 1);
        close(p[0]);
        ASSERT_EQ(ok, 'y');
    }
    std::string dir, name;
    pid_t child = -1;
};

TEST_F(FileProcesses, DenyWriteAndLockBarTheOtherProgramUntilItDies) {
    StartHolder();
    TZazFile writer(name.c_str());
    EXPECT_EQ(writer.Open(TZazFile::WriteOnly, TZazFile::DenyNone, 0), 0);
    EXPECT_EQ(writer.GetFailure(), TZazFile::OpenFailed);
    // Emptying is refused as well, and leaves the data alone.
    EXPECT_EQ(writer.Open(TZazFile::WriteOnly, TZazFile::DenyNone, TZazFile::CreateOrEmpty), 0);
    TZazFile reader(name.c_str());
    ASSERT_EQ(reader.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0), 1);
    EXPECT_EQ(reader.GetSize(), 10);
    EXPECT_EQ(reader.Lock(2, 2), 0);
    EXPECT_EQ(reader.GetFailure(), TZazFile::LockFailed);
    EXPECT_EQ(reader.Lock(4, 2), 1);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    child = -1;
    EXPECT_EQ(reader.Lock(0, 4), 1);
    EXPECT_EQ(writer.Open(TZazFile::WriteOnly, TZazFile::DenyNone, 0), 1);
}

} // namespace
