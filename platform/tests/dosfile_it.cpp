// Share modes and byte-range locks between two processes, and their release when the holder dies.
#include "platform/dosfile.h"

#include <gtest/gtest.h>
#include "tools/testkit/scratch.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace kazplat;

namespace {

class DosFileProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kazdosfileit");
        ASSERT_FALSE(dir.empty());
        path = dir + "/Shared.DAT";
        int fd = -1;
        ASSERT_EQ(DosOpen(path.c_str(), DosAccess::Write, DosShare::DenyNone, DosCreate::CreateNew, fd), 0);
        DosWrite(fd, "0123456789", 10);
        DosClose(fd);
    }
    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        kaztest::RemoveTree(dir);
    }
    // Starts a child that opens the file (and locks a range when asked), reports, and sleeps.
    void StartHolder(DosAccess access, DosShare share, bool lock) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int fd = -1;
            char ok = DosOpen(path.c_str(), access, share, DosCreate::OpenExisting, fd) == 0 ? 'y' : 'n';
            if (ok == 'y' && lock && DosLock(fd, 0, 4) != 0) ok = 'n';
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
    void KillHolder() {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        child = -1;
    }
    std::string dir, path;
    pid_t child = -1;
};

TEST_F(DosFileProcesses, DenyWriteInOneProcessRefusesWriteInAnother) {
    StartHolder(DosAccess::Read, DosShare::DenyWrite, false);
    int fd = -1;
    EXPECT_EQ(DosOpen(path.c_str(), DosAccess::Write, DosShare::DenyNone, DosCreate::OpenExisting, fd),
              kDosErrShare);
    EXPECT_EQ(DosOpen(path.c_str(), DosAccess::Read, DosShare::DenyNone, DosCreate::OpenExisting, fd), 0);
    DosClose(fd);
    KillHolder();
    ASSERT_EQ(DosOpen(path.c_str(), DosAccess::Write, DosShare::DenyNone, DosCreate::OpenExisting, fd), 0);
    DosClose(fd);
}

TEST_F(DosFileProcesses, LockInOneProcessExcludesAnother) {
    StartHolder(DosAccess::ReadWrite, DosShare::DenyNone, true);
    int fd = -1;
    ASSERT_EQ(DosOpen(path.c_str(), DosAccess::ReadWrite, DosShare::DenyNone, DosCreate::OpenExisting, fd),
              0);
    EXPECT_EQ(DosLock(fd, 3, 2), kDosErrLock);
    EXPECT_EQ(DosLock(fd, 4, 2), 0);
    KillHolder();
    EXPECT_EQ(DosLock(fd, 0, 4), 0);
    DosClose(fd);
}

} // namespace
