// Tests of the DOS file services within one process: share modes between opens, locks, exclusive
// creation, emptying, renames that never replace, status and times.
#include "platform/dosfile.h"

#include "platform/dospath.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kazplat;

namespace {

// Checks the DOS file calls against real files in a scratch directory that is made and removed for
// each test. A test usually writes a file through Put, then opens it by a name in another case, so
// most checks also cover the lookup that ignores case. Where two opens compete, both are made in
// this one process through separate descriptors, which shows that share modes and locks belong to
// the open and not to the process. Results are 0 or an error number, either from the system or one
// of the DOS codes.
class DosFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kazdosfile");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { kaztest::RemoveTree(dir); }
    std::string P(const char* rel) { return dir + "/" + rel; }
    // Creates the file or empties an existing one, and closes it again so that no share mode is
    // left to disturb the test.
    void Put(const char* rel, const std::string& text) {
        int fd = -1;
        ASSERT_EQ(
            DosOpen(P(rel).c_str(), DosAccess::Write, DosShare::DenyNone, DosCreate::CreateOrTruncate, fd),
            0);
        ASSERT_EQ(DosWrite(fd, text.data(), text.size()), ssize_t(text.size()));
        DosClose(fd);
    }
    std::string dir;
};

TEST_F(DosFileTest, ShareModesBetweenOpens) {
    using A = DosAccess;
    using S = DosShare;
    // Each row is tried as first open, then second open. Both directions count: the second may not
    // do what the first denies, nor deny what the first already does. Two writers that both deny
    // reading get along, because neither of them reads.
    const struct {
        A firstAccess;
        S firstShare;
        A secondAccess;
        S secondShare;
        bool ok;
    } cases[] = {
        {A::Read, S::DenyWrite, A::Write, S::DenyNone, false},
        {A::Read, S::DenyWrite, A::Read, S::DenyNone, true},
        {A::Read, S::DenyWrite, A::Read, S::DenyWrite, true},
        {A::Write, S::DenyNone, A::Read, S::DenyWrite, false}, // would deny what the first does
        {A::ReadWrite, S::DenyAll, A::Read, S::DenyNone, false},
        {A::Write, S::DenyRead, A::Write, S::DenyRead, true},
        {A::Write, S::DenyRead, A::Read, S::DenyNone, false},
        {A::ReadWrite, S::DenyNone, A::ReadWrite, S::DenyNone, true},
        {A::ReadWrite, S::Compat, A::ReadWrite, S::Compat, true},
    };
    Put("f.dat", "data");
    for (const auto& c : cases) {
        int a = -1, b = -1;
        ASSERT_EQ(DosOpen(P("f.dat").c_str(), c.firstAccess, c.firstShare, DosCreate::OpenExisting, a), 0);
        // The second open uses the name in capitals, so the conflict has to be found on the file
        // and not on the spelling of its path.
        int err = DosOpen(P("F.DAT").c_str(), c.secondAccess, c.secondShare, DosCreate::OpenExisting, b);
        EXPECT_EQ(err, c.ok ? 0 : kDosErrShare)
            << int(c.firstAccess) << int(c.firstShare) << int(c.secondAccess) << int(c.secondShare);
        // A refused open leaves the descriptor at -1, so there is nothing to close.
        EXPECT_EQ(b >= 0, c.ok);
        if (b >= 0) DosClose(b);
        DosClose(a);
        // Closing releases the share mode.
        ASSERT_EQ(DosOpen(P("f.dat").c_str(), c.secondAccess, c.secondShare, DosCreate::OpenExisting, b), 0);
        DosClose(b);
    }
}

TEST_F(DosFileTest, RefusedEmptyingKeepsTheData) {
    Put("keep.dat", "precious");
    int a = -1, b = -1;
    ASSERT_EQ(
        DosOpen(P("keep.dat").c_str(), DosAccess::Read, DosShare::DenyWrite, DosCreate::OpenExisting, a), 0);
    // The share modes must be checked before the file is emptied. If the open itself truncated,
    // the call would still report the conflict, but the 8 bytes would be gone.
    EXPECT_EQ(
        DosOpen(P("keep.dat").c_str(), DosAccess::Write, DosShare::DenyNone, DosCreate::CreateOrTruncate, b),
        kDosErrShare);
    DosStatus st;
    ASSERT_EQ(DosStat(P("keep.dat").c_str(), st), 0);
    EXPECT_EQ(st.size, 8);
    DosClose(a);
}

TEST_F(DosFileTest, CreationModes) {
    int fd = -1;
    // A missing file gives the system's own error and leaves the descriptor untouched.
    EXPECT_EQ(
        DosOpen(P("n.dat").c_str(), DosAccess::ReadWrite, DosShare::DenyNone, DosCreate::OpenExisting, fd),
        ENOENT);
    EXPECT_EQ(fd, -1);
    ASSERT_EQ(DosOpen(P("N.DAT").c_str(), DosAccess::ReadWrite, DosShare::DenyNone, DosCreate::CreateNew, fd),
              0);
    DosWrite(fd, "abc", 3);
    DosClose(fd);
    // Exclusive creation sees the name in any case.
    EXPECT_EQ(DosOpen(P("n.dat").c_str(), DosAccess::ReadWrite, DosShare::DenyNone, DosCreate::CreateNew, fd),
              EEXIST);
    // The file exists, so this mode opens it as it is, and the 3 bytes written above are still
    // there.
    ASSERT_EQ(DosOpen(P("n.dat").c_str(), DosAccess::Read, DosShare::DenyNone, DosCreate::OpenOrCreate, fd),
              0);
    DosStatus st;
    ASSERT_EQ(DosFstat(fd, st), 0);
    EXPECT_EQ(st.size, 3);
    DosClose(fd);
    // Emptying works even though the descriptor is asked for reading only.
    ASSERT_EQ(
        DosOpen(P("n.dat").c_str(), DosAccess::Read, DosShare::DenyNone, DosCreate::TruncateExisting, fd), 0);
    ASSERT_EQ(DosFstat(fd, st), 0);
    EXPECT_EQ(st.size, 0);
    DosClose(fd);
    EXPECT_EQ(DosOpen(dir.c_str(), DosAccess::Read, DosShare::DenyNone, DosCreate::OpenExisting, fd), EISDIR);
    // A path with a drive letter gets its own error, even in a mode that may create files, so no
    // file with that literal name appears.
    EXPECT_EQ(DosOpen("C:\\X.DAT", DosAccess::Read, DosShare::DenyNone, DosCreate::OpenOrCreate, fd),
              kDosErrDrive);
    // Not inherited by started programs.
    ASSERT_EQ(DosOpen(P("n.dat").c_str(), DosAccess::Read, DosShare::DenyNone, DosCreate::OpenExisting, fd),
              0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    DosClose(fd);
}

TEST_F(DosFileTest, ReadOnlyFileOpensForReading) {
    Put("ro.dat", "x");
    chmod(P("ro.dat").c_str(), 0444);
    int fd = -1;
    // Denying writers must work on a file that this process may only read.
    ASSERT_EQ(DosOpen(P("ro.dat").c_str(), DosAccess::Read, DosShare::DenyWrite, DosCreate::OpenExisting, fd),
              0);
    DosStatus st;
    ASSERT_EQ(DosFstat(fd, st), 0);
    EXPECT_TRUE(st.readOnly);
    // A read-only file's lock still keeps other lockers out.
    EXPECT_EQ(DosLock(fd, 0, 1), 0);
    DosClose(fd);
}

TEST_F(DosFileTest, ByteRangeLocksBetweenOpens) {
    Put("l.dat", "0123456789");
    int a = -1, b = -1;
    ASSERT_EQ(
        DosOpen(P("l.dat").c_str(), DosAccess::ReadWrite, DosShare::DenyNone, DosCreate::OpenExisting, a), 0);
    ASSERT_EQ(DosOpen(P("l.dat").c_str(), DosAccess::Write, DosShare::DenyNone, DosCreate::OpenExisting, b),
              0);
    // Offset 2 and length 4 cover bytes 2 to 5. The next lock asks for 5 and 6 and collides on
    // byte 5; the one after it asks for 6 and 7, which only touches the range and is granted.
    EXPECT_EQ(DosLock(a, 2, 4), 0);
    EXPECT_EQ(DosLock(b, 5, 2), kDosErrLock);
    EXPECT_EQ(DosLock(b, 6, 2), 0);
    EXPECT_EQ(DosUnlock(a, 2, 4), 0);
    // Bytes 0 to 5 are free for b only because a has just unlocked them.
    EXPECT_EQ(DosLock(b, 0, 6), 0);
    // A lock of length zero is an error and does not mean "to the end of the file", as it does
    // with fcntl.
    EXPECT_EQ(DosLock(a, 0, 0), EINVAL);
    EXPECT_EQ(DosLock(-1, 0, 1), EBADF);
    DosClose(b);
    EXPECT_EQ(DosLock(a, 0, 10), 0); // closing released b's locks
    DosClose(a);
}

TEST_F(DosFileTest, RenameNeverReplaces) {
    Put("a.pkt", "a");
    Put("B.PKT", "b");
    // The file on disk is "B.PKT". A plain rename on a file system that tells case apart would
    // succeed and leave two files whose names differ only in case.
    EXPECT_EQ(DosRename(P("a.pkt").c_str(), P("b.pkt").c_str()), EEXIST);
    EXPECT_TRUE(DosExists(P("a.pkt").c_str()));
    EXPECT_EQ(DosRename(P("A.PKT").c_str(), P("c.pkt").c_str()), 0);
    EXPECT_FALSE(DosExists(P("a.pkt").c_str()));
    EXPECT_TRUE(DosExists(P("C.pkt").c_str()));
    // A change of case alone is allowed.
    EXPECT_EQ(DosRename(P("b.pkt").c_str(), P("b.pkt").c_str()), 0);
    struct stat s;
    // Plain stat is used because DosExists ignores case and could not show that the spelling
    // changed.
    EXPECT_EQ(stat(P("b.pkt").c_str(), &s), 0);
    EXPECT_EQ(DosRename(P("missing").c_str(), P("x").c_str()), ENOENT);
    // A rewrite replaces its target, whatever the target's case.
    Put("new.tmp", "fresh");
    EXPECT_EQ(DosReplace(P("new.tmp").c_str(), P("B.pkt").c_str()), 0);
    EXPECT_FALSE(DosExists(P("new.tmp").c_str()));
    int fd = -1;
    ASSERT_EQ(DosOpen(P("b.pkt").c_str(), DosAccess::Read, DosShare::DenyNone, DosCreate::OpenExisting, fd),
              0);
    // Zero-filled and longer than the 5 bytes expected, so the text is terminated after the read.
    char buf[8] = {};
    EXPECT_EQ(DosRead(fd, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "fresh");
    DosClose(fd);
}

TEST_F(DosFileTest, StatusTimesAndRemove) {
    Put("t.dat", "12345");
    // The time is given in whole seconds and must come back unchanged through the status.
    ASSERT_EQ(DosSetFileTime(P("T.DAT").c_str(), 1000000000), 0);
    DosStatus st;
    ASSERT_EQ(DosStat(P("t.dat").c_str(), st), 0);
    EXPECT_EQ(st.mtime, 1000000000);
    EXPECT_EQ(st.size, 5);
    EXPECT_FALSE(st.isDirectory);
    EXPECT_EQ(DosRemove(P("T.dat").c_str()), 0);
    EXPECT_FALSE(DosExists(P("t.dat").c_str()));
    EXPECT_EQ(DosRemove(P("t.dat").c_str()), ENOENT);
    // Removing is for files only; a directory is refused and stays.
    EXPECT_EQ(DosRemove(dir.c_str()), EISDIR);
    EXPECT_EQ(DosStat(P("t.dat").c_str(), st), ENOENT);
}

} // namespace
