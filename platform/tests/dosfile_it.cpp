// Share modes and byte-range locks between two processes, and their release when the holder dies.
#include "platform/dosfile.h"

#include "tools/testkit/holder.h"
#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace kazplat;

namespace {

// Each test gets a fresh ten-byte file and a child process that can hold it open while the test's
// own process tries conflicting opens and locks. StartHolder has to precede the attempts that must
// be refused, and KillHolder those that must then succeed. Repeating a refused request after the
// kill shows that the conflict ended with the holder.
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
        holder.Kill();
        kaztest::RemoveTree(dir);
    }
    // Starts a child that opens the file (and locks a range when asked), reports, and sleeps.
    void StartHolder(DosAccess access, DosShare share, bool lock) {
        // The copy is needed because [=] would reach the member path through this, while a local
        // string is copied into the closure.
        std::string file = path;
        ASSERT_TRUE(holder.Start([=] {
            int fd = -1;
            // The descriptor is left open on purpose, since closing it would drop the share mode
            // and the lock under test.
            return DosOpen(file.c_str(), access, share, DosCreate::OpenExisting, fd) == 0 &&
                   (!lock || DosLock(fd, 0, 4) == 0);
        }));
    }
    void KillHolder() { holder.Kill(); }
    std::string dir, path;
    kaztest::THolderProcess holder;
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
    // The holder has bytes 0 to 3. Offset 3, length 2 overlaps at byte 3, while offset 4 starts
    // just past the range.
    EXPECT_EQ(DosLock(fd, 3, 2), kDosErrLock);
    EXPECT_EQ(DosLock(fd, 4, 2), 0);
    KillHolder();
    EXPECT_EQ(DosLock(fd, 0, 4), 0);
    DosClose(fd);
}

} // namespace
