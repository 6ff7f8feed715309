// Tests of TZazFile and XFile: positions and their failures, creation and emptying, renames, times
// with their own moment's offset, and the language-file reader.
#include "util/file.h"

#include "platform/dospath.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives TZazFile, XFile and TFileBuffer against real files and checks return values, positions,
// failure codes and the bytes left on disk. SetUp gives each test a scratch directory of its own,
// and TearDown removes it with its contents. Put prepares a file and Get reads the outcome, both
// through standard streams, so they do not lean on the classes under test. Bytes may still wait in
// a buffer, so the buffered tests close their file before calling Get.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kazfile");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { kaztest::RemoveTree(dir); }
    std::string P(const char* rel) const { return dir + "/" + rel; }
    // The temporary stream closes at the end of the statement, so the bytes are out before the
    // caller opens the file. Binary mode keeps CR and LF as given.
    void Put(const char* rel, const std::string& text) const {
        std::ofstream(P(rel), std::ios::binary) << text;
    }
    // A file that cannot be opened gives an empty string, just like an empty file.
    std::string Get(const char* rel) const {
        std::ifstream in(P(rel), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
};

TEST_F(FileTest, SeekKeepsPositionOnBadTargets) {
    Put("five", "12345");
    TZazFile f(P("five").c_str());
    ASSERT_EQ(f.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0), 1);
    // A target outside the five bytes is refused and the position stays; further down, -2 from
    // position 1 would be -1 and fails the same way.
    EXPECT_EQ(f.Seek(10, TZazFile::FromStart), 0);
    EXPECT_EQ(f.GetPosition(), 0);
    ASSERT_EQ(f.Seek(1, TZazFile::FromStart), 1);
    EXPECT_EQ(f.Seek(-2, TZazFile::FromPosition), 0);
    EXPECT_EQ(f.GetPosition(), 1);
    EXPECT_EQ(f.Seek(99, TZazFile::ToEnd), 1);
    EXPECT_EQ(f.GetPosition(), 5);
    EXPECT_TRUE(f.Eof());
    ASSERT_EQ(f.Seek(3, TZazFile::FromStart), 1);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 2u);
    EXPECT_STREQ(buf, "45");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
}

TEST_F(FileTest, ClosedFileFailures) {
    TZazFile f(P("none").c_str());
    char buf[4];
    EXPECT_EQ(f.Write(buf, 0), 1u); // nothing to write, even when closed
    EXPECT_FALSE(f.Exist());
    EXPECT_EQ(f.Seek(0, TZazFile::FromStart), 0);
    EXPECT_EQ(f.GetFailure(), TZazFile::NotOpen);
    EXPECT_EQ(f.Read(buf, 4), 0u);
    EXPECT_EQ(f.Write(buf, 4), 0u);
    EXPECT_EQ(f.Lock(0, 1), 0);
    EXPECT_EQ(f.Unlock(0, 1), 0);
    EXPECT_EQ(f.GetFailure(), TZazFile::NotOpen);
    EXPECT_EQ(f.SetEndOfFile(), 0);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(f.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0), 0);
    EXPECT_EQ(f.GetFailure(), TZazFile::OpenFailed);
    EXPECT_EQ(f.GetErrorNumber(), ENOENT);
    // NoAccess reports success without opening anything, and the create argument 1 makes no file,
    // so a return of 1 does not prove that IsOpen holds.
    EXPECT_EQ(f.Open(TZazFile::NoAccess, TZazFile::DenyNone, 1), 1);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.Exist());
    EXPECT_EQ(f.Remove(), 1); // nothing there: gone already
    EXPECT_EQ(f.GetTime(), 0u);
}

TEST_F(FileTest, OverlongAndDriveNamesAreRefused) {
    // The last part alone has NameSize characters, so the path cannot fit. A cut name could create
    // or remove a different file; the empty name makes Open fail instead.
    std::string longName = dir + "/" + std::string(TZazFile::NameSize, 'a');
    TZazFile f(longName.c_str());
    EXPECT_STREQ(f.GetName(), ""); // refused, not cut
    EXPECT_EQ(f.Open(TZazFile::ReadWrite, TZazFile::DenyNone, 1), 0);
    EXPECT_EQ(f.GetErrorNumber(), ENAMETOOLONG);
    f.SetName("C:\\MAIL\\X.PKT");
    EXPECT_EQ(f.Open(TZazFile::ReadWrite, TZazFile::DenyNone, 1), 0);
    EXPECT_EQ(f.GetErrorNumber(), kazplat::kDosErrDrive);
}

TEST_F(FileTest, WriteReadEndOfFileAndTruncate) {
    TZazFile f(P("w.dat").c_str());
    ASSERT_EQ(f.Open(TZazFile::ReadWrite, TZazFile::DenyWrite, 1), 1);
    EXPECT_EQ(f.Write("hello world", 11), 11u);
    EXPECT_EQ(f.GetSize(), 11);
    ASSERT_EQ(f.Seek(5, TZazFile::FromStart), 1);
    char c;
    EXPECT_EQ(f.Read(&c, 1), 1u); // the handle now stands at 6
    EXPECT_EQ(f.SetEndOfFile(), 1);
    EXPECT_EQ(f.GetSize(), 6);
    // Truncate also returns the position to 0. Left at 6, the next write would start there, behind
    // a gap of zero bytes.
    EXPECT_EQ(f.Truncate(), 1);
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_EQ(f.GetPosition(), 0);
    EXPECT_EQ(f.Write("ab", 2), 2u);
    EXPECT_EQ(f.Close(), 1);
    EXPECT_EQ(Get("w.dat"), "ab");
    // A closed file is emptied by opening it and closed again.
    EXPECT_EQ(f.Truncate(), 1);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(Get("w.dat"), "");
    // Creating empties an existing file.
    Put("w.dat", "old");
    ASSERT_EQ(f.Open(TZazFile::WriteOnly, TZazFile::DenyNone, TZazFile::CreateOrEmpty), 1);
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_EQ(f.Open(TZazFile::WriteOnly, TZazFile::DenyNone, TZazFile::CreateNew), 0);
    EXPECT_EQ(f.GetErrorNumber(), EEXIST);
}

TEST_F(FileTest, RenameAndRemove) {
    Put("a.pkt", "a");
    Put("b.pkt", "b");
    // The file on disk is a.pkt, so the lookup must ignore case for the rename to find it.
    TZazFile f(P("A.PKT").c_str());
    EXPECT_EQ(f.Rename(P("b.pkt").c_str()), 0); // never replaces
    EXPECT_EQ(Get("b.pkt"), "b");
    EXPECT_EQ(f.Rename(P("c.pkt").c_str()), 1);
    EXPECT_EQ(std::string(f.GetName()), P("c.pkt"));
    EXPECT_EQ(Get("c.pkt"), "a");
    TZazFile missing(P("nothing").c_str());
    EXPECT_EQ(missing.Rename(P("x").c_str()), 0);
    EXPECT_EQ(f.Remove(), 1);
    EXPECT_FALSE(f.Exist());
}

TEST_F(FileTest, LocksBetweenTwoOpens) {
    Put("l.dat", "0123456789");
    TZazFile a(P("l.dat").c_str()), b(P("l.dat").c_str());
    ASSERT_EQ(a.Open(TZazFile::ReadWrite, TZazFile::DenyNone, 0), 1);
    ASSERT_EQ(b.Open(TZazFile::ReadWrite, TZazFile::DenyNone, 0), 1);
    // The arguments are offset and length: a holds bytes 0 to 3, b asks for 2 to 5, and they
    // collide on 2 and 3. Classic POSIX record locks would not conflict within one process, so the
    // lock must belong to the open file.
    EXPECT_EQ(a.Lock(0, 4), 1);
    EXPECT_EQ(b.Lock(2, 4), 0);
    EXPECT_EQ(b.GetFailure(), TZazFile::LockFailed);
    EXPECT_EQ(a.Unlock(0, 4), 1);
    EXPECT_EQ(b.Lock(2, 4), 1);
    EXPECT_EQ(b.Unlock(0, 0), 0);
    EXPECT_EQ(b.GetFailure(), TZazFile::UnlockFailed);
}

TEST_F(FileTest, TimeOfAFileOthersHoldOrThatIsReadOnly) {
    Put("t.dat", "x");
    TZazFile holder(P("t.dat").c_str());
    ASSERT_EQ(holder.Open(TZazFile::ReadOnly, TZazFile::DenyWrite, 0), 1);
    chmod(P("t.dat").c_str(), 0444);
    TZazFile f(P("t.dat").c_str());
    EXPECT_NE(f.GetTime(), 0u); // needs no write access
}

TEST_F(FileTest, TimeUsesTheOffsetOfItsOwnMoment) {
    // setenv may invalidate what getenv returned, so the text is copied; later the pointer only
    // tells whether TZ was set.
    const char* old = getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    Put("z.dat", "x");
    const struct {
        time_t utc;
        long offset;
    } cases[] = {
        {1719835200, 7200}, // 2024-07-01 12:00 UTC, summer time
        {1704110400, 3600}, // 2024-01-01 12:00 UTC, standard time
    };
    // The result is UTC plus the offset in force at the file's own time: 1719835200 + 7200 =
    // 1719842400 in July, 1704110400 + 3600 = 1704114000 in January. One offset for both would
    // fail one of the cases, whatever the season of the run.
    for (const auto& c : cases) {
        struct timespec ts[2] = {{c.utc, 0}, {c.utc, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, P("z.dat").c_str(), ts, 0), 0);
        TZazFile f(P("z.dat").c_str());
        EXPECT_EQ(long(f.GetTime()), long(c.utc) + c.offset);
    }
    // An empty TZ is not the same as none, so a variable that was absent is removed again. The
    // tzset after it makes the C library take up the old zone for later tests.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(FileTest, XFileReadsLinesAndBlocks) {
    Put("lines", "a\rb\r\r\nc\n");
    XFile x(P("lines").c_str());
    ASSERT_EQ(x.Open(2, 1, 1), 1);
    char buf[16];
    std::vector<std::string> lines;
    // CR, LF or the pair ends a line: one CR ends a, one ends b, the CR LF after it makes the
    // empty line, and the last LF adds nothing after c.
    while (x.ReadLine(buf, sizeof buf))
        lines.push_back(buf);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
    // A line longer than the buffer comes in pieces.
    Put("long", "abcdef");
    XFile y(P("long").c_str());
    ASSERT_EQ(y.Open(2, 1, 3), 1);
    // Four bytes hold three characters and the NUL. A size of 1 has room for the NUL alone, so
    // that call returns 0 but still terminates the buffer.
    ASSERT_EQ(y.ReadLine(buf, 4), 1);
    EXPECT_STREQ(buf, "abc");
    ASSERT_EQ(y.ReadLine(buf, 4), 1);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(y.ReadLine(buf, 4), 0);
    EXPECT_EQ(y.ReadLine(buf, 1), 0);
    EXPECT_STREQ(buf, "");

    std::string big;
    for (int i = 0; i < 3000; ++i)
        big += char('a' + i % 26);
    Put("big", big);
    XFile z(P("big").c_str());
    ASSERT_EQ(z.Open(2, 1, 3), 1);
    std::string got(3000, '\0');
    EXPECT_EQ(z.Read(&got[0], 10), 10u);
    EXPECT_EQ(z.Tell(), 10);
    EXPECT_EQ(z.Read(&got[10], 2000), 2000u); // 1014 buffered, the rest straight from the file
    EXPECT_EQ(z.Read(&got[2010], 500), 500u);
    // 10 + 2000 + 500 = 2510 bytes are read, so 490 of the 3000 remain.
    EXPECT_EQ(z.Read(&got[2510], 1000), 490u);
    EXPECT_EQ(got, big);
    EXPECT_EQ(z.GetByte(), -1);
    ASSERT_EQ(z.Seek(26), 1);
    EXPECT_EQ(z.GetByte(), 'a');
    z.UngetByte('Q');
    EXPECT_EQ(z.GetByte(), 'Q');
    EXPECT_EQ(z.GetSize(), 3000);
}

TEST_F(FileTest, XFileOpenModesAndWriting) {
    Put("e", "keep");
    XFile x(P("e").c_str());
    EXPECT_EQ(x.Open(0, 3, 3), 0); // creation 0 wants a new file
    ASSERT_EQ(x.Open(3, 3, 3), 1);
    EXPECT_EQ(x.GetSize(), 4);
    EXPECT_EQ(x.Open(9, 3, 3), 0);
    EXPECT_EQ(x.Open(2, 0, 3), 0);
    XFile w(P("new").c_str());
    ASSERT_EQ(w.Open(0, 3, 0), 1);
    // PutText turns LF into CR LF, PutLine and Printf add a line end of their own, and PutByte
    // writes its byte unchanged.
    EXPECT_EQ(w.PutText("a\nb"), 1);
    EXPECT_EQ(w.PutLine(""), 1);
    EXPECT_EQ(w.Printf("%d-%s", 7, "x"), 1);
    EXPECT_EQ(w.PutByte('z'), 'z');
    w.Close();
    EXPECT_EQ(Get("new"), "a\r\nb\r\n7-x\r\nz");
    // A write after a read goes where the reader stands, not after the read-ahead.
    ASSERT_EQ(w.Open(2, 3, 3), 1);
    EXPECT_EQ(w.GetByte(), 'a');
    // One byte was read, so A lands at offset 1 and replaces the CR.
    EXPECT_EQ(w.Write("A", 1), 1);
    w.Close();
    EXPECT_EQ(Get("new"), "aA\nb\r\n7-x\r\nz");
    EXPECT_EQ(w.Close(), 0);
    EXPECT_EQ(w.Remove(), 1);
    EXPECT_FALSE(w.Exist());
    EXPECT_EQ(w.Remove(), 1);
}

TEST_F(FileTest, BufferedTextWindowsReachTheDiskWithCrLf) {
    std::string text, expected;
    for (int i = 0; i < 25; ++i) {
        text += "line " + std::to_string(i % 10) + "...\n"; // 10 bytes a line
        expected += "line " + std::to_string(i % 10) + "...\r\n";
    }
    ASSERT_EQ(text.size(), 250u);
    TFileBuffer f(P("t.txt").c_str(), 100, TMemBuffer::TextCrLf);
    ASSERT_EQ(f.Open(TZazFile::ReadWrite, TZazFile::DenyWrite, 1), 1);
    EXPECT_EQ(f.PutBlock(text.data(), text.size()), 1);
    // The position counts bytes as they lie on disk: 250 were passed in, and 25 added CRs make
    // 275.
    EXPECT_EQ(f.GetPosition(), long(expected.size()));
    EXPECT_EQ(f.Close(), 1);
    EXPECT_EQ(Get("t.txt"), expected);

    // Read back line by line through a window smaller than the file.
    TFileBuffer r(P("t.txt").c_str(), 16, TMemBuffer::TextCrLf);
    ASSERT_EQ(r.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0), 1);
    char line[40];
    int n = 0;
    // A line takes 11 bytes on disk, so lines cross the edges of a 16-byte window. The third has
    // its CR at offset 31 and its LF at 32, a pair that two windows may split.
    while (r.GetLine(line, sizeof line)) {
        EXPECT_EQ(std::string(line), "line " + std::to_string(n % 10) + "...");
        ++n;
    }
    EXPECT_EQ(n, 25);
}

TEST_F(FileTest, BufferedReadsSeeTheUnwrittenWindow) {
    TFileBuffer f(P("w.dat").c_str(), 0, TMemBuffer::Binary);
    char c = 0;
    EXPECT_EQ(f.PutBlock("x", 1), 0); // closed
    EXPECT_EQ(f.GetFailure(), TZazFile::NotOpen);
    ASSERT_EQ(f.Open(TZazFile::ReadWrite, TZazFile::DenyNone, 1), 1);
    ASSERT_EQ(f.PutString("abc"), 1);
    // The caller has not flushed yet, so the size and the read below must take in the three bytes
    // just put.
    EXPECT_EQ(f.GetSize(), 3);
    ASSERT_EQ(f.Seek(1, TZazFile::FromStart), 1);
    ASSERT_TRUE(f.GetBlock(&c, 1));
    EXPECT_EQ(c, 'b');
    EXPECT_EQ(f.GetPosition(), 2);
    EXPECT_EQ(f.Flush(), 1);
    EXPECT_EQ(f.GetSize(), 3);
    // Overwrite in the middle, append after the end, and read it all back.
    ASSERT_EQ(f.Seek(1, TZazFile::FromStart), 1);
    ASSERT_EQ(f.PutString("B"), 1);
    ASSERT_EQ(f.Seek(0, TZazFile::ToEnd), 1);
    ASSERT_EQ(f.PutString("de"), 1);
    ASSERT_EQ(f.Seek(0, TZazFile::FromStart), 1);
    char all[8] = {};
    ASSERT_TRUE(f.GetBlock(all, 7));
    EXPECT_STREQ(all, "aBcde");
    EXPECT_EQ(f.Close(), 1);
    EXPECT_EQ(Get("w.dat"), "aBcde");

    // Emptying an open buffered file drops what was not written yet.
    ASSERT_EQ(f.Open(TZazFile::ReadWrite, TZazFile::DenyNone, 0), 1);
    // If these seven bytes outlived Truncate, Close would write them and the file would not end up
    // empty.
    ASSERT_EQ(f.PutString("pending"), 1);
    EXPECT_EQ(f.Truncate(), 1);
    EXPECT_EQ(f.Close(), 1);
    EXPECT_EQ(Get("w.dat"), "");
}

TEST_F(FileTest, FailedWindowWriteIsReported) {
    // The Linux device /dev/full can be opened but fails writes with ENOSPC, which gives a full
    // disk on demand.
    TFileBuffer f("/dev/full", 16, TMemBuffer::Binary);
    ASSERT_EQ(f.Open(TZazFile::WriteOnly, TZazFile::DenyNone, 0), 1);
    ASSERT_EQ(f.PutString("0123456789"), 1); // still in the window
    EXPECT_EQ(f.Flush(), 0);
    EXPECT_EQ(f.GetErrorNumber(), ENOSPC);
    // The failed Flush keeps its ten bytes in the window; ten more make 20 against 16, so another
    // write is needed and fails too.
    EXPECT_EQ(f.PutString("0123456789"), 0); // needs room the full window cannot give
    // Close reports the failed write with 0 but gives up the handle all the same, so the caller
    // cannot try again on it.
    EXPECT_EQ(f.Close(), 0);
    EXPECT_FALSE(f.IsOpen());
}

} // namespace
