// Tests of the private profile calls, the Windows directory and the shared file services.
#include "platform/profile.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the private profile calls against real files, from parsing rules to locking between
// processes. The fixture gives each test a fresh scratch directory, and with it a default file
// that does not exist until a test writes it. A typical test lays down exact bytes with Put, goes
// through the profile calls, then compares either the parsed value through Get or the raw bytes
// through Text. The environment variables and the lock wait belong to the whole process, so tests
// that change them set them again before they end. The last two tests fork writers and judge them
// by exit status.
class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kazprof");
        ASSERT_FALSE(dir.empty());
        // Points the Windows directory into the scratch tree, so bare file names cannot reach the
        // user's own settings. The variable outlives TearDown; the next SetUp overwrites it.
        setenv("KAZORIN_HOME", (dir + "/home").c_str(), 1);
        file = dir + "/test.ini";
    }
    void TearDown() override { kaztest::RemoveTree(dir); }
    // Binary mode keeps "\r\n" and "\n" as given. The stream is a temporary, so the bytes are
    // flushed and the file closed before the caller's next statement. It rewrites the file in
    // place, unlike the profile calls, which put a new file under the name.
    void Put(const std::string& text, const std::string& name = "") {
        std::ofstream(name.empty() ? file : name, std::ios::binary) << text;
    }
    // A missing file and an empty one both come back as "".
    std::string Text(const std::string& name = "") {
        std::ifstream in(name.empty() ? file : name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Get(const char* section, const char* key, const char* def = "") {
        char buf[256];
        GetPrivateProfileString(section, key, def, buf, sizeof buf, file.c_str());
        return buf;
    }
    // Walks a list of NUL-ended names, where n is the count the call returned. For "Main", "Other"
    // the index goes 0, 5, 11 and stops once it reaches n. The last name must be NUL-ended, or
    // strlen would run past the list; n = 0 gives an empty vector.
    static std::vector<std::string> Split(const char* buf, int n) {
        std::vector<std::string> v;
        for (int i = 0; i < n; i += int(strlen(buf + i)) + 1)
            v.push_back(buf + i);
        return v;
    }

    std::string dir, file;
};

} // namespace

TEST_F(Profile, ReadsWithWindowsRules) {
    Put("; comment\r\nstray=1\r\n[Main]\r\n  Root =  /srv/kaz  \r\nEmpty=\r\nQuoted=\" a b \"\r\n"
        "dup=first\r\ndup=second\r\n;hidden=1\r\n[ Other ]\r\nx=1\r\n[main]\r\nlater=1\r\n");
    // Each row pins one rule on the text above: names match without regard to case or outer
    // blanks, one pair of quotes is stripped but the blanks inside stay, and the first duplicate
    // wins. An empty value beats the default, while "later" is not found because only the first of
    // the two [Main] sections is searched. Defaults come back trimmed, and a null one reads as "".
    struct Case {
        const char *section, *key, *def, *want;
    } cases[] = {
        {"Main", "Root", "", "/srv/kaz"},
        {"MAIN", "root", "", "/srv/kaz"},
        {" main ", " ROOT ", "", "/srv/kaz"},
        {"Main", "Empty", "d", ""},
        {"Main", "Quoted", "", " a b "},
        {"Main", "dup", "", "first"},
        {"Main", "hidden", "no", "no"},
        {"Main", "stray", "no", "no"},
        {"Other", "x", "", "1"},
        {"Main", "later", "none ", "none"},
        {"Gone", "x", "  dflt ", "dflt"},
        {"Main", "Missing", nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get(c.section, c.key, c.def), c.want) << c.section << "/" << c.key;

    char buf[64];
    // A null key lists the key names of the section. "dup" appears once, and neither the commented
    // key nor the one in the second [main] is listed.
    int n = GetPrivateProfileString("Main", nullptr, "", buf, sizeof buf, file.c_str());
    EXPECT_EQ(Split(buf, n), (std::vector<std::string>{"Root", "Empty", "Quoted", "dup"}));
    n = GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, file.c_str());
    EXPECT_EQ(Split(buf, n), (std::vector<std::string>{"Main", "Other"}));
    // A list cut by the buffer: its last name cut, still NUL-ended, the count size - 2.
    char small[8];
    // The eight bytes are "Root", NUL, "E", NUL, NUL: 4 + 1 + 1 = 6 counted, then two bytes to end
    // the name and the list.
    n = GetPrivateProfileString("Main", nullptr, "", small, sizeof small, file.c_str());
    EXPECT_EQ(n, 6);
    EXPECT_EQ(Split(small, n), (std::vector<std::string>{"Root", "E"}));
    EXPECT_EQ(small[7], 0);
    // A value cut by the buffer.
    char three[4];
    // A single value needs only one ending NUL, so the count here is size - 1 = 3, not size - 2 as
    // for a list.
    EXPECT_EQ(GetPrivateProfileString("Main", "Root", "", three, sizeof three, file.c_str()), 3);
    EXPECT_STREQ(three, "/sr");
}

TEST_F(Profile, Integers) {
    // Leading digits count and the rest is dropped, so "12abc" gives 12. A key that exists without
    // a number gives 0; the default 5 is only for a missing key or section.
    Put("[N]\na=12\nb=-7\nc=12abc\nd=abc\ne=\n");
    EXPECT_EQ(GetPrivateProfileInt("N", "a", 5, file.c_str()), 12);
    EXPECT_EQ(GetPrivateProfileInt("N", "b", 5, file.c_str()), -7);
    EXPECT_EQ(GetPrivateProfileInt("N", "c", 5, file.c_str()), 12);
    EXPECT_EQ(GetPrivateProfileInt("N", "d", 5, file.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileInt("N", "e", 5, file.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileInt("N", "zz", 5, file.c_str()), 5);
    EXPECT_EQ(GetPrivateProfileInt("Q", "a", 5, file.c_str()), 5);
}

TEST_F(Profile, WritesCreateReplaceAndDelete) {
    const char* f = file.c_str();
    ASSERT_TRUE(WritePrivateProfileString("Kazorin", "Root", "/srv/a", f));
    EXPECT_EQ(Text(), "[Kazorin]\r\nRoot=/srv/a\r\n");
    // Replacing a value also takes over the caller's spelling of the key, while the section header
    // keeps the spelling it was created with.
    ASSERT_TRUE(WritePrivateProfileString("KAZORIN", "ROOT", "/srv/b", f));
    ASSERT_TRUE(WritePrivateProfileString("kazorin", "Date", "today", f));
    ASSERT_TRUE(WritePrivateProfileString("Ports", "COM1", "/dev/ttyS0", f));
    EXPECT_EQ(Text(), "[Kazorin]\r\nROOT=/srv/b\r\nDate=today\r\n\r\n[Ports]\r\nCOM1=/dev/ttyS0\r\n");
    // A null value deletes the key. Deleting a key or section that is not there still counts as
    // success and leaves the text alone.
    ASSERT_TRUE(WritePrivateProfileString("Kazorin", "root", nullptr, f));
    ASSERT_TRUE(WritePrivateProfileString("Kazorin", "NoSuchKey", nullptr, f));
    ASSERT_TRUE(WritePrivateProfileString("NoSuch", nullptr, nullptr, f));
    EXPECT_EQ(Text(), "[Kazorin]\r\nDate=today\r\n\r\n[Ports]\r\nCOM1=/dev/ttyS0\r\n");
    // A null key deletes the whole section, together with the blank line that set it apart from
    // the next one.
    ASSERT_TRUE(WritePrivateProfileString("kazorin", nullptr, nullptr, f));
    EXPECT_EQ(Text(), "[Ports]\r\nCOM1=/dev/ttyS0\r\n");
    EXPECT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, f)) << "a flush";
}

TEST_F(Profile, SaveRemovesTemporariesThatAKilledSaveLeft) {
    const char* f = file.c_str();
    ASSERT_TRUE(WritePrivateProfileString("A", "k", "1", f));
    // What saves killed half-way leave, and names that are not theirs.
    for (const char* name : {".test.ini.Ab3xYz", ".test.ini.000000", ".test.ini.abc", ".test.ini.abcdefg",
                             ".other.ini.Ab3xYz", "test.ini.Ab3xYz", ".test.ini.Fresh1"}) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << "partial";
        // Left by saves killed minutes ago; the fresh one may be a save under way.
        struct timeval old[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
        // Age decides as well as the name, so all but the fresh file are dated two minutes back.
        if (strcmp(name, ".test.ini.Fresh1") != 0) utimes(path.c_str(), old);
    }
    ASSERT_TRUE(WritePrivateProfileString("A", "k", "2", f));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before comparing. Only the two old
    // names with a leading dot, this file's name and exactly six characters after the last dot
    // should be gone.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".other.ini.Ab3xYz", ".test.ini.Fresh1", ".test.ini.abc",
                                              ".test.ini.abcdefg", "test.ini", "test.ini.Ab3xYz"}));
    char value[8];
    GetPrivateProfileString("A", "k", "", value, sizeof value, f);
    EXPECT_STREQ(value, "2");
}

TEST_F(Profile, WritesKeepOtherLinesAndTheFilesLineEnds) {
    Put("; keep me\n[A]\nx=1\n\n; about B\n[B]\ny=2");
    // The new key goes right after x=1, before the blank line and the comment that introduces [B].
    // Its line end is "\n", as in the rest of the file.
    ASSERT_TRUE(WritePrivateProfileString("A", "z", "3", file.c_str()));
    // The last line has no line end, so one must be added before w=4, or the value of y would
    // become "2w=4".
    ASSERT_TRUE(WritePrivateProfileString("B", "w", "4", file.c_str()));
    EXPECT_EQ(Text(), "; keep me\n[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\nw=4\n");
}

TEST_F(Profile, KeyAddedAfterALastLineEndedByABareCr) {
    // The new key must not join the line before it, where it could never be read.
    for (const char* text : {"[A]\r", "[A]\r\nx=1\r"}) {
        Put(text);
        ASSERT_TRUE(WritePrivateProfileString("A", "Key", "Value", file.c_str())) << text;
        EXPECT_EQ(Get("A", "Key"), "Value") << text;
        // The bare "\r" stays and a full "\r\n" follows it, since it does not count as a finished
        // line.
        EXPECT_EQ(Text(), std::string(text) + "\r\nKey=Value\r\n");
    }
}

TEST_F(Profile, RefusesWritesThatWouldBreakLines) {
    const char* f = file.c_str();
    EXPECT_FALSE(WritePrivateProfileString("A]\n[B", "k", "v", f));
    EXPECT_FALSE(WritePrivateProfileString("A", "k=x", "v", f));
    EXPECT_FALSE(WritePrivateProfileString("A", "k\n[B]", "v", f));
    EXPECT_FALSE(WritePrivateProfileString(nullptr, "k", "v", f));
    // Unlike a bad name, a value with a line break is accepted but cut at the first break, so it
    // cannot bring in a section of its own.
    ASSERT_TRUE(WritePrivateProfileString("A", "k", "one\r\n[Evil]\r\nx=1", f));
    EXPECT_EQ(Get("A", "k"), "one");
    EXPECT_EQ(Get("Evil", "x", "none"), "none");
}

TEST_F(Profile, BatchWritesGoInOneRewriteOrNotAtAll) {
    Put("[PktOut]\r\n/p/a.pkt=1\r\n[Scripter]\r\n3=x\r\n");
    const kazplat::FileStamp before = kazplat::GetFileStamp(file);
    // Later changes see the earlier ones: a key added and then deleted leaves nothing.
    const ProfileEntryWrite writes[] = {{"XmailOut", "/o/a.su1", "2:1/2,2:1/3"},
                                        {"PktOut", "/p/a.pkt", nullptr},
                                        {"Scripter", "3", nullptr},
                                        {"Tmp", "k", "v"},
                                        {"Tmp", nullptr, nullptr}};
    // A second file with the same start text takes the changes one at a time and serves as the
    // expected result for the batch.
    const std::string single = dir + "/single.ini";
    Put(Text(), single);
    for (const ProfileEntryWrite& w : writes)
        ASSERT_TRUE(WritePrivateProfileString(w.section, w.key, w.value, single.c_str()));
    ASSERT_TRUE(WritePrivateProfileStrings(writes, std::size(writes), file.c_str()));
    EXPECT_EQ(Text(), Text(single)) << "the same text as the writes one by one";
    EXPECT_EQ(Get("XmailOut", "/o/a.su1"), "2:1/2,2:1/3");
    EXPECT_EQ(Get("PktOut", "/p/a.pkt", "gone"), "gone");
    EXPECT_EQ(Get("Scripter", "3", "gone"), "gone");
    // A new inode shows that the file was replaced and not edited in place.
    EXPECT_NE(kazplat::GetFileStamp(file).inode, before.inode);

    // One refused name refuses the whole batch: nothing of it reaches the file.
    const std::string kept = Text();
    // The valid entry comes first on purpose: it must not be written before the bad one is
    // noticed.
    const ProfileEntryWrite bad[] = {{"XmailOut", "/o/b.su1", "x"}, {"A", "k=x", "v"}};
    EXPECT_FALSE(WritePrivateProfileStrings(bad, std::size(bad), file.c_str()));
    EXPECT_EQ(Text(), kept);

    // Nothing to change: no rewrite.
    const kazplat::FileStamp same = kazplat::GetFileStamp(file);
    const ProfileEntryWrite none[] = {{"PktOut", "/p/gone.pkt", nullptr}};
    EXPECT_TRUE(WritePrivateProfileStrings(none, std::size(none), file.c_str()));
    EXPECT_EQ(kazplat::GetFileStamp(file), same);
}

TEST_F(Profile, NoCacheEachCallSeesTheFile) {
    Put("[S]\nk=1\n");
    EXPECT_EQ(Get("S", "k"), "1");
    // Same length and written moments later, so a cache that trusted size or a coarse time would
    // still answer 1.
    Put("[S]\nk=2\n");
    EXPECT_EQ(Get("S", "k"), "2");
    unlink(file.c_str());
    EXPECT_EQ(Get("S", "k", "gone"), "gone");
}

TEST_F(Profile, RewriteGoesThroughARenamedFile) {
    Put("[S]\nk=1\n");
    kazplat::FileStamp before = kazplat::GetFileStamp(file);
    // Must be opened before the write: the descriptor holds on to the old inode, whose content can
    // then be read after the name points to the new file.
    int reader = open(file.c_str(), O_RDONLY);
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "2", file.c_str()));
    kazplat::FileStamp after = kazplat::GetFileStamp(file);
    EXPECT_NE(before.inode, after.inode);
    char old[16] = {};
    ASSERT_GT(read(reader, old, sizeof old - 1), 0);
    EXPECT_STREQ(old, "[S]\nk=1\n") << "a reader of the old version never sees a half-written file";
    close(reader);
    std::string leftovers = "ls -A '" + dir + "' | grep -c '^\\.test' > /dev/null";
    // grep exits non-zero when nothing matches, so a non-zero result is the good case. The file
    // itself does not match, as its name has no leading dot.
    EXPECT_NE(system(leftovers.c_str()), 0) << "no temporary file stays behind";
}

TEST_F(Profile, WindowsDirectoryAndWinIni) {
    setenv("KAZORIN_HOME", (dir + "/kh").c_str(), 1);
    EXPECT_EQ(kazplat::WindowsDirectory(), dir + "/kh");
    // KAZORIN_HOME takes precedence, so it has to go before XDG_CONFIG_HOME can show its effect.
    unsetenv("KAZORIN_HOME");
    setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
    EXPECT_EQ(kazplat::WindowsDirectory(), dir + "/xdg/kazorin");
    // Bare names go to the Windows directory, which is made on the first write.
    ASSERT_TRUE(WriteProfileString("Kazorin", "Root", "/srv/k"));
    EXPECT_EQ(Text(dir + "/xdg/kazorin/win.ini"), "[Kazorin]\r\nRoot=/srv/k\r\n");
    char buf[32];
    EXPECT_EQ(GetProfileString("kazorin", "root", "", buf, sizeof buf), 6);
    ASSERT_TRUE(WritePrivateProfileString("Kazorin", "Version", "Kazorin 0.400", "kazorin.ini"));
    EXPECT_EQ(GetPrivateProfileInt("Kazorin", "Missing", 9, "KAZORIN.INI"), 9);
    // The file was written as "kazorin.ini", so getting the 13 characters of "Kazorin 0.400"
    // proves that the case of a bare file name does not matter.
    EXPECT_EQ(GetPrivateProfileString("KAZORIN", "version", "", buf, sizeof buf, "Kazorin.Ini"), 13);
    char tiny[8];
    EXPECT_EQ(GetWindowsDirectory(tiny, sizeof tiny), 0) << "does not fit";
    char wide[512];
    EXPECT_EQ(GetWindowsDirectory(wide, sizeof wide), int((dir + "/xdg/kazorin").size()));
    unsetenv("XDG_CONFIG_HOME");
    setenv("KAZORIN_HOME", (dir + "/home").c_str(), 1);
}

TEST_F(Profile, WriteLockWaitIsBoundedAndFollowsRenames) {
    Put("[S]\nk=1\n");
    int holder = open(file.c_str(), O_RDONLY);
    // flock locks belong to the open file, not the process, so this descriptor shuts out the write
    // below even though both run in the same process.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    kazplat::SetProfileLockWait(100);
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "2", file.c_str())) << "reported, not lost silently";
    EXPECT_EQ(Get("S", "k"), "1");
    close(holder);
    // Raised again before the fork, so that the child inherits a wait long enough to outlast the
    // parent's hold on the lock.
    kazplat::SetProfileLockWait(10000);
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "2", file.c_str()));

    // A writer waiting on a version that is replaced meanwhile locks the new one.
    kazplat::ProfileWriteLock first;
    ASSERT_EQ(first.Acquire(file), 0);
    pid_t child = fork();
    if (child == 0) {
        int ok = WritePrivateProfileString("S", "child", "yes", file.c_str());
        // _exit keeps the child from returning into the test runner and from flushing output
        // buffers copied from the parent.
        _exit(ok ? 0 : 1);
    }
    // Gives the child time to start waiting on the old version. If it is slower, the results below
    // still hold, but the wait across a replacement is not exercised.
    usleep(50000);
    std::string text;
    ASSERT_EQ(first.Read(text, nullptr), 0);
    // [S] is the last section, so the appended line belongs to it. Had the child gone on from the
    // version it first waited on, its own save would drop this key.
    ASSERT_EQ(first.Replace(text + "parent=yes\n", nullptr), 0);
    first.Release();
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Get("S", "parent"), "yes");
    EXPECT_EQ(Get("S", "child"), "yes");
}

TEST_F(Profile, ConcurrentWritersOfDifferentKeysAllSurvive) {
    // No file exists yet, so the writers also race to create it. Key names differ between
    // children, so a lost update shows up as fewer than 4 * 25 = 100 names.
    const int kids = 4, keys = 25;
    std::vector<pid_t> pids;
    for (int k = 0; k < kids; k++) {
        pid_t p = fork();
        if (p == 0) {
            for (int i = 0; i < keys; i++) {
                std::string key = "p" + std::to_string(k) + "k" + std::to_string(i);
                // A failed expectation in a child would not reach the parent's results, so failure
                // travels as the exit status.
                if (!WritePrivateProfileString("Shared", key.c_str(), "v", file.c_str())) _exit(1);
            }
            _exit(0);
        }
        pids.push_back(p);
    }
    for (pid_t p : pids) {
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Ample for the list: 40 names of 4 characters and 60 of 5 take 560 bytes with their NULs, so
    // a low count cannot come from a cut list.
    char buf[8192];
    int n = GetPrivateProfileString("Shared", nullptr, "", buf, sizeof buf, file.c_str());
    EXPECT_EQ(Split(buf, n).size(), size_t(kids * keys));
}
