// Tests of the in-memory INI engine: the file it writes, keys in memory, outside changes, saving.
#include "util/inifile.h"

#include "platform/profile.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/initemp.h"
#include "util/stringtable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// Both framing texts are comments to the engine: it drops them on reading and writes them anew on
// each save, so a file saved twice still has one of each.
const std::string kHead = "\r\n; *** Kazorin INI File ***\r\n\r\n";
const std::string kTail = "; *** End of File ***\r\n\r\n";

// Member order matters: dir is built from temp and smart from log and dir, and destruction runs
// backwards, so the engine goes before its log and directory.
class SmartIni : public ::testing::Test {
protected:
    SmartIni() : dir(temp.dir.c_str()), smart(log, dir, "s.ini") {}
    std::string Get(const char* section, const char* key) {
        // Tests use values far shorter than 128 bytes. A missing key comes back as an empty
        // string, which is how they check that a key is absent.
        char buf[128];
        smart.GetString(section, key, buf, sizeof buf);
        return buf;
    }
    // Reads the disk directly, past the engine, so changes that are still waiting in memory do not
    // show here.
    std::string File() { return temp.Read("s.ini"); }

    kaztest::TIniTempDir temp;
    TCaptureLog log;
    TProfileFullPath dir;
    TSmartProfile smart;
};

} // namespace

TEST_F(SmartIni, NewFileIsWrittenInItsLayout) {
    {
        TLockProfile lock(smart);
        EXPECT_TRUE(smart.IsLocked());
        EXPECT_EQ(File(), "") << "locking creates the missing file";
        EXPECT_EQ(Get("Zeta", "k"), "");
        EXPECT_TRUE(smart.WriteString("Zeta", "Key", "value"));
        EXPECT_TRUE(smart.WriteString("Alpha", "a", "1"));
        EXPECT_EQ(File(), "") << "nothing is written before the outermost unlock";
    }
    EXPECT_FALSE(smart.IsLocked());
    // Zeta stays before Alpha: sections made in memory keep the order in which they were created
    // until the index is rebuilt.
    EXPECT_EQ(File(), kHead + "[Zeta]\r\nKey=value\r\n\r\n[Alpha]\r\na=1\r\n\r\n" + kTail);
    // Another program's change makes the next lock rebuild the index, which sorts the sections.
    std::string text = File();
    // The new section lands after the closing comment of the file. That comment does not stop the
    // reader, so Mid is found.
    temp.Write("s.ini", text + "[Mid]\r\nm=1\r\n");
    EXPECT_EQ(Get("Mid", "m"), "1");
    // With no outer lock held, one WriteString takes the lock, changes the image and saves before
    // it returns.
    smart.WriteString("Alpha", "b", "2");
    EXPECT_EQ(File(),
              kHead + "[Alpha]\r\na=1\r\nb=2\r\n\r\n[Mid]\r\nm=1\r\n\r\n[Zeta]\r\nKey=value\r\n\r\n" + kTail);
}

TEST_F(SmartIni, RewritingAKeyInOtherCaseKeepsOneLine) {
    temp.Write("s.ini", "[S]\r\nFIRST=1\r\nNAME=x\r\nlast=2\r\nname=dup\r\n");
    // Keys match in any case. Both NAME and its duplicate name are dropped and the new line goes
    // to the end of the section, after last, in the spelling of the call.
    smart.WriteString("S", "Name", "y");
    EXPECT_EQ(Get("S", "NAME"), "y");
    EXPECT_EQ(File(), kHead + "[S]\r\nFIRST=1\r\nlast=2\r\nName=y\r\n\r\n" + kTail);
    // A null value deletes the key; a null key, further down, deletes the whole section with its
    // header.
    smart.WriteString("S", "name", nullptr);
    EXPECT_EQ(Get("S", "Name"), "");
    smart.WriteString("S", nullptr, nullptr);
    EXPECT_EQ(File(), kHead + kTail);
}

TEST_F(SmartIni, LinesAsStored) {
    // Section T ends its lines with a bare LF, which is read like CR LF; the save at the end turns
    // them into CR LF.
    temp.Write("s.ini", "; a comment\r\n\r\n[S]\r\nk = v   \r\nplain\r\n;x=1\r\nq==eq\r\n\r\n[T]\n  t=1\n");
    EXPECT_EQ(Get("S", "k"), "") << "the blank before = belongs to the key";
    EXPECT_EQ(Get("S", "k "), " v") << "trailing blanks go, the blank after = stays";
    EXPECT_EQ(Get("S", "x"), "");
    EXPECT_EQ(Get("S", ";x"), "");
    EXPECT_EQ(Get("S", "q"), "=eq");
    EXPECT_EQ(Get("T", "  t"), "1");
    char keys[64];
    // The last argument joins the keys with a blank instead of a NUL. "k " keeps its own blank, so
    // the list is "k", two blanks and "q", 4 characters. The commented and plain lines give no
    // key.
    int n = smart.GetTagList("S", keys, sizeof keys, 1);
    EXPECT_STREQ(keys, "k  q");
    EXPECT_EQ(n, 4);
    EXPECT_EQ(File().substr(0, 13), "; a comment\r\n") << "reading does not rewrite";
    smart.WriteString("T", "new", "1");
    EXPECT_EQ(File(), kHead + "[S]\r\nk = v\r\nq==eq\r\n\r\n[T]\r\n  t=1\r\nnew=1\r\n\r\n" + kTail)
        << "comments, blank lines and lines without = are gone";
}

// Lookups in any order find every key, and where a key repeats (in any case) its first copy wins
// whatever was read before it.
TEST_F(SmartIni, LookupsInAnyOrderAndRepeatedKeys) {
    temp.Write("s.ini", "[U]\r\na=1\r\nb=2\r\nc=3\r\nd=4\r\n[R]\r\nx=1\r\nY=2\r\nz=3\r\ny=4\r\n");
    // The order steps forward, skips ahead, goes back and asks for a missing key. In R, z is read
    // before y: a search that simply went on from z would meet y=4, while the first copy, Y=2,
    // must win.
    struct {
        const char* section;
        const char* key;
        const char* value;
    } reads[] = {{"U", "a", "1"}, {"U", "b", "2"}, {"U", "d", "4"}, {"U", "c", "3"}, {"U", "a", "1"},
                 {"U", "e", ""},  {"U", "d", "4"}, {"R", "z", "3"}, {"R", "y", "2"}, {"R", "x", "1"},
                 {"R", "Y", "2"}, {"R", "z", "3"}, {"R", "y", "2"}};
    for (auto& r : reads)
        EXPECT_EQ(Get(r.section, r.key), r.value) << r.section << " " << r.key;
    // The write changes the stored lines, so a key after b, b itself and a key before it are
    // looked up again to catch a stale position.
    smart.WriteString("U", "b", "22");
    EXPECT_EQ(Get("U", "c"), "3");
    EXPECT_EQ(Get("U", "b"), "22");
    EXPECT_EQ(Get("U", "a"), "1");
}

TEST_F(SmartIni, IndentedHeaderEndsTheSectionBeforeIt) {
    // Blanks around a header are ignored. Were the line not taken as a header, b=2 would be found
    // in A.
    temp.Write("s.ini", "[A]\r\na=1\r\n   [B]   \r\nb=2\r\n");
    EXPECT_EQ(Get("A", "b"), "");
    EXPECT_EQ(Get("B", "b"), "2");
    EXPECT_EQ(Get("A", "a"), "1");
}

TEST_F(SmartIni, KeyListCutToTheBuffer) {
    temp.Write("s.ini", "[S]\r\nalpha=1\r\nbeta=2\r\ngamma=3\r\n");
    // Ten bytes hold "alpha" and its NUL (6), "be" and its NUL (3), and the NUL that ends the
    // list. The returned 9 leaves out that last one.
    char buf[10];
    int n = smart.GetTagList("S", buf, sizeof buf);
    EXPECT_EQ(n, 9);
    EXPECT_STREQ(buf, "alpha");
    EXPECT_STREQ(buf + 6, "be") << "a cut key still ends with a NUL";
    EXPECT_EQ(buf[9], 0);
    // The overload that fills a string list returns 1 or 0 for found or not, so the number of keys
    // has to come from the list itself.
    TStringList list(200, 200);
    EXPECT_EQ(smart.GetTagList("S", list), 1);
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(smart.GetTagList("None", list), 0);
}

TEST_F(SmartIni, DeletesInMissingSectionsCreateNothing) {
    temp.Write("s.ini", "[S]\r\nk=1\r\n");
    kazplat::FileStamp before = kazplat::GetFileStamp(temp.Path("s.ini"));
    // Deleting what does not exist counts as success, for a key and for a whole section. A null
    // section or a name that would break the line format is a failure.
    EXPECT_TRUE(smart.WriteString("Gone", "k", nullptr));
    EXPECT_TRUE(smart.WriteString("Gone", nullptr, nullptr));
    EXPECT_FALSE(smart.WriteString(nullptr, "k", "v"));
    EXPECT_FALSE(smart.WriteString("Bad]", "k", "v"));
    EXPECT_FALSE(smart.WriteString("S", "k=1", "v"));
    EXPECT_EQ(Get("S", "k"), "1");
    EXPECT_TRUE(kazplat::GetFileStamp(temp.Path("s.ini")) == before) << "nothing of ours changed: no rewrite";
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines.front().find("TSmartProfileImp::BaseWriteEntry() !SECTION"), std::string::npos);
    // The value is cut at its first line break, so the rest cannot turn into a section and key of
    // their own.
    smart.WriteString("S", "v", "line\r\n[Evil]\r\nx=1");
    EXPECT_EQ(Get("S", "v"), "line");
    EXPECT_EQ(Get("Evil", "x"), "");
    // Names whose line would read back as a header, a comment or another key are refused.
    const char* bad[][2] = {{"A]\r\n[B", "k"}, {"S", "k=x"}, {"S", "[k"},
                            {"S", "  [k"},     {"S", ";k"},  {"S", ""}};
    // The value ends in a bracket on purpose: with the key "[k" the stored line would be "[k=v]",
    // which reads as a complete header.
    for (auto& b : bad)
        EXPECT_FALSE(smart.WriteString(b[0], b[1], "v]")) << b[0] << " / " << b[1];
    smart.WriteString("S", "w", "1");
    EXPECT_EQ(Get("S", "w"), "1");
    EXPECT_EQ(File(), kHead + "[S]\r\nk=1\r\nv=line\r\nw=1\r\n\r\n" + kTail);
}

TEST_F(SmartIni, SavesThroughARenamedFileOnlyAfterOwnWrites) {
    temp.Write("s.ini", "[S]\r\nk=1\r\n");
    kazplat::FileStamp original = kazplat::GetFileStamp(temp.Path("s.ini"));
    // The open descriptor keeps the old inode in existence. Its contents can be read after the
    // save, and its number cannot be given to the new file, which would spoil the comparison
    // below.
    int oldVersion = open(temp.Path("s.ini").c_str(), O_RDONLY);
    smart.WriteString("S", "k", "2");
    kazplat::FileStamp saved = kazplat::GetFileStamp(temp.Path("s.ini"));
    EXPECT_NE(saved.inode, original.inode);
    // The array is zeroed and the read leaves its last byte alone, so the 10 bytes of the old file
    // end with a NUL for the string comparison.
    char old[16] = {};
    ASSERT_GT(read(oldVersion, old, sizeof old - 1), 0);
    close(oldVersion);
    EXPECT_STREQ(old, "[S]\r\nk=1\r\n") << "the old file is never emptied in place";
    // The engine must know its own save from an outside change; these reads should neither reload
    // nor save again.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Get("S", "k"), "2");
    EXPECT_TRUE(kazplat::GetFileStamp(temp.Path("s.ini")) == saved) << "reads after a save do not rewrite";
}

TEST_F(SmartIni, OutsideChangesAreSeenAndKeptOnSave) {
    temp.Write("s.ini", "[S]\r\nk=1\r\n");
    EXPECT_EQ(Get("S", "k"), "1");
    // Same size, rewritten in place within the same second: the nanosecond time still tells (the
    // pause only outlasts the kernel's coarse clock tick).
    usleep(20000);
    temp.Write("s.ini", "[S]\r\nk=2\r\n");
    EXPECT_EQ(Get("S", "k"), "2");
    {
        // The engine's lock covers its image and does not keep others from the file, so the two
        // outside writes below succeed while it is held.
        TLockProfile lock(smart);
        EXPECT_EQ(Get("S", "k"), "2");
        // Another program writes while we hold our image.
        ASSERT_TRUE(WritePrivateProfileString("S", "theirs", "t", temp.Path("s.ini").c_str()));
        ASSERT_TRUE(WritePrivateProfileString("Other", "x", "y", temp.Path("s.ini").c_str()));
        smart.WriteString("S", "ours", "o");
        smart.WriteString("S", "k", nullptr);
    }
    // On unlock our two changes are applied to the file as it now stands: k goes, theirs stays and
    // ours follows it. The index was rebuilt from the changed file, so Other sorts before S.
    EXPECT_EQ(File(), kHead + "[Other]\r\nx=y\r\n\r\n[S]\r\ntheirs=t\r\nours=o\r\n\r\n" + kTail);
}

TEST_F(SmartIni, BusyWriteLockIsReportedAndTheChangeKept) {
    temp.Write("s.ini", "[S]\r\nk=1\r\n");
    // flock belongs to the open file description, so this second open in the same process blocks
    // the engine just as another program would.
    int holder = open(temp.Path("s.ini").c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    kazplat::SetProfileLockWait(100);
    // Success here means that the image took the change. Whether it reached the disk is told by
    // HasPendingChanges.
    EXPECT_TRUE(smart.WriteString("S", "k", "2"));
    EXPECT_TRUE(smart.HasPendingChanges());
    EXPECT_EQ(File(), "[S]\r\nk=1\r\n");
    bool reported = false;
    for (const std::string& l : log.lines)
        reported |= l.find("cannot lock") != std::string::npos;
    EXPECT_TRUE(reported);
    EXPECT_EQ(Get("S", "k"), "2") << "our change stays in the image";
    close(holder);
    kazplat::SetProfileLockWait(10000);
    // A save writes what is still pending along with the new change, so k=2 reaches the file
    // together with other=3.
    smart.WriteString("S", "other", "3");
    EXPECT_FALSE(smart.HasPendingChanges());
    EXPECT_EQ(File(), kHead + "[S]\r\nk=2\r\nother=3\r\n\r\n" + kTail);
}

TEST_F(SmartIni, UnreadableFileFailsTheLock) {
    // A missing file is created on locking, but missing directories are not, so this lock has to
    // fail.
    TProfileFullPath nowhere((temp.dir + "/missing/dir").c_str());
    TSmartProfile p(log, nowhere, "x.ini");
    EXPECT_EQ(p.Lock(), 0);
    EXPECT_FALSE(p.IsLocked());
    EXPECT_EQ(p.Unlock(), 0);
    // The old contents show that a failed read still empties the buffer, so callers do not mistake
    // leftovers for a value.
    char buf[8] = "junk";
    EXPECT_EQ(p.GetString("S", "k", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(p.WriteString("S", "k", "v"));
    EXPECT_FALSE(log.lines.empty());
}

TEST_F(SmartIni, FlushWhileLockedSavesAndReopens) {
    TLockProfile lock(smart);
    smart.WriteString("S", "k", "1");
    // Flush saves at once instead of waiting for the outermost unlock, and the lock count stays 1,
    // so the TLockProfile above still has its own unlock to do.
    smart.Flush();
    EXPECT_EQ(File(), kHead + "[S]\r\nk=1\r\n\r\n" + kTail);
    EXPECT_EQ(smart.GetLockCount(), 1);
    EXPECT_EQ(Get("S", "k"), "1");
}

TEST_F(SmartIni, HeaderThroughTheEngine) {
    EXPECT_EQ(smart.Create(), 1);
    EXPECT_STREQ(smart.GetHeaderVersion(), "Kazorin 0.400");
    std::string text = File();
    // The 16 extra characters are "[Kazorin Info]" (14) and its CR LF; the lines that follow are
    // not compared.
    EXPECT_EQ(text.substr(0, kHead.size() + 16), kHead + "[Kazorin Info]\r\n");
}
