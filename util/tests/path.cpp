// Tests of DOS paths and the operations on names: splitting and refusals, searches, free names,
// generated names, copies, renames, directories and file times.
#include "util/path.h"

#include "util/datetime.h"
#include "util/file.h"
#include "util/log.h"
#include "util/strings.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whatever this program maps of the shared segment stays in a run directory of its own, away from
// other test programs running at the same time.
kaztest::TPrivateRunDirectory privateRunDirectory;

class PathTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = kaztest::MakeScratchDir("kazpath");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        TZazTime::SetClockOverride(nullptr);
        kaztest::RemoveTree(dir);
    }
    std::string P(const std::string& rel) const { return dir + "/" + rel; }
    void Put(const std::string& rel, const std::string& text) const {
        std::ofstream(P(rel), std::ios::binary) << text;
    }
    std::string Get(const std::string& rel) const {
        std::ifstream in(P(rel), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Has(const std::string& rel) const { return access(P(rel).c_str(), F_OK) == 0; }
    std::string dir;
};

TEST(Path, SetPathSplitsAndOverrides) {
    const struct {
        const char* dir;
        const char* name;
        int own;
        const char* path;
        const char* drive;
        const char* directory;
        const char* base;
        const char* ext;
    } cases[] = {
        {"C:\\MAIL", "OUT.PKT", 0, "C:\\MAIL\\OUT.PKT", "C:", "\\MAIL\\", "OUT", ".PKT"},
        {"C:\\MAIL", "D:\\X\\Y.Z", 1, "D:\\X\\Y.Z", "D:", "\\X\\", "Y", ".Z"},
        {"C:\\MAIL", "D:\\X\\Y.Z", 0, "C:\\MAIL\\Y.Z", "C:", "\\MAIL\\", "Y", ".Z"},
        {"C:\\MAIL", "SUB\\A.B", 1, "SUB\\A.B", "", "SUB\\", "A", ".B"},
        {"C:\\MAIL\\", "README", 0, "C:\\MAIL\\README", "C:", "\\MAIL\\", "README", ""},
        {"/var/mail", "a.pkt", 0, "/var/mail/a.pkt", "", "/var/mail/", "a", ".pkt"},
        {"", "x.y", 0, "x.y", "", "", "x", ".y"},
        {"out", "", 0, "out/", "", "out/", "", ""}, // a bare relative name gets the system's separator
    };
    for (const auto& c : cases) {
        TPath p;
        ASSERT_EQ(p.SetPath(c.dir, c.name, c.own), 1) << c.dir << " " << c.name;
        EXPECT_STREQ(p.GetPath(), c.path);
        EXPECT_STREQ(p.GetDrive(), c.drive);
        EXPECT_STREQ(p.GetDir(), c.directory);
        EXPECT_STREQ(p.GetName(), c.base);
        EXPECT_STREQ(p.GetExt(), c.ext);
    }
}

TEST(Path, TooLongPartsAreRefusedNotCut) {
    const struct {
        std::string dir, name;
    } cases[] = {
        {"/d", "toolongname.pkt"},              // name above 8
        {"/d", "a.pktx"},                       // extension above a dot and 3
        {"/" + std::string(255, 'd'), "a.pkt"}, // directory above 255
        {"/" + std::string(260, 'd'), "a"},     // above the whole path
        {"/" + std::string(240, 'd') + "/" + std::string(4, 'e'), "abcdefgh.ijk"}, // whole path above 255
    };
    for (const auto& c : cases) {
        TPath p;
        p.SetPath("/ok", "ok.pkt", 0);
        EXPECT_EQ(p.SetPath(c.dir.c_str(), c.name.c_str(), 0), 0) << c.dir << " " << c.name;
        EXPECT_STREQ(p.GetPath(), "");
        EXPECT_FALSE(p.Exist());
    }
    // Up to 255 bytes fit: directories of Linux homes are long.
    const std::string deep = "/" + std::string(239, 'd') + "/e";
    TPath longest;
    ASSERT_EQ(longest.SetPath(deep.c_str(), "abcdefgh.ijk", 0), 1);
    EXPECT_EQ(std::string(longest.GetPath()), deep + "/abcdefgh.ijk");
    EXPECT_EQ(strlen(longest.GetPath()), 255u);
    EXPECT_EQ(std::string(longest.GetDir()), deep + "/");
    TPath p;
    ASSERT_EQ(p.SetPath("/d", "a.pkt", 0), 1);
    EXPECT_EQ(p.SetExt(".long"), 0);
    EXPECT_STREQ(p.GetPath(), "/d/a.pkt");
    EXPECT_EQ(p.SetExt("TIC"), 1);
    EXPECT_STREQ(p.GetPath(), "/d/a.TIC");
    char small[3];
    EXPECT_STREQ(p.GetDirectory(small, sizeof small), ""); // does not fit: nothing, not a piece
    char big[20];
    EXPECT_STREQ(p.GetDirectory(big, sizeof big), "/d/");
}

TEST(Path, NamesAndTexts) {
    const struct {
        const char* name;
        int archive;
    } archives[] = {
        {"0001ab23.mo0", 1}, {"0001AB23.SU1", 1}, {"x.frz", 1},        {"abcd0001.We9", 1},
        {"x.mo", 0},         {"x.ab1", 0},        {"abcd0001.we_", 0}, {"nodot", 0},
    };
    for (const auto& a : archives)
        EXPECT_EQ(IsXmailArchiveName(a.name), a.archive) << a.name;

    TStringCat out(100);
    TFileNames::StripPath(out, "C:\\A\\B.PKT D:\\C.TIC");
    EXPECT_STREQ(out.GetString(), "B.PKT C.TIC");
    TFileNames::StripPath(out, "/x/y.z");
    EXPECT_STREQ(out.GetString(), "B.PKT C.TIC y.z");

    EXPECT_STREQ(XPath("C:\\DIR\\").GetPath(), "c:\\dir");
    EXPECT_STREQ(XPath("C:\\Dir", "File.TXT").GetPath(), "c:\\dir\\file.txt");
    EXPECT_STREQ(XPath("/Var/", "A.PKT").GetPath(), "/var/a.pkt");
    XPath slashes("\\\\\\");
    EXPECT_STREQ(slashes.GetPath(), "");
    XPath kept;
    kept.SetLowerCase(0);
    EXPECT_STREQ(kept.SetPath("D:\\Mail", "X"), "D:\\Mail\\X");
    EXPECT_STREQ(kept.SetPath(std::string(300, 'a').c_str()), ""); // refused, not cut

    TPath digits;
    digits.SetPath("", "00012345.pkt", 0);
    EXPECT_TRUE(digits.IsNameDigits());
    digits.SetPath("", "0001ab.pkt", 0);
    EXPECT_FALSE(digits.IsNameDigits());
}

TEST_F(PathTest, FindFirstIgnoresCaseAndReadsSizeAndTime) {
    Put("a.pkt", "abc");
    Put("B.PKT", "");
    Put("c.txt", "");
    Put("averyverylongname.pkt", ""); // cannot be held in the name fields: passed over
    TPath p;
    ASSERT_EQ(p.SetPath(dir.c_str(), "*.PKT", 0), 1);
    std::vector<std::string> found;
    for (int hit = p.FindFirst(); hit; hit = p.FindNext()) {
        found.push_back(p.GetNameExt());
        EXPECT_TRUE(p.IsValid());
        if (std::string(p.GetNameExt()) == "a.pkt") {
            EXPECT_EQ(p.GetSize(), 3);
            EXPECT_EQ(std::string(p.GetPath()), P("a.pkt"));
        }
    }
    EXPECT_EQ(found, (std::vector<std::string>{"B.PKT", "a.pkt"}));
    EXPECT_FALSE(p.IsSearching());
    EXPECT_EQ(p.FindNext(), 0);
}

TEST_F(PathTest, OpensThroughDifferentlyCasedFolders) {
    ASSERT_EQ(mkdir(P("Mail").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(P("Mail/InBound").c_str(), 0755), 0);
    Put("Mail/InBound/Report.Pkt", "mail");
    TPath p;
    ASSERT_EQ(p.SetPath((dir + "\\MAIL\\inbound").c_str(), "REPORT.PKT", 0), 1);
    EXPECT_TRUE(p.Exist());
    TZazFile f(p.GetPath());
    ASSERT_EQ(f.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0), 1);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 4u);
    EXPECT_STREQ(buf, "mail");
}

TEST_F(PathTest, FindUniqueFileNumbers) {
    Put("report.pkt", "");
    Put("REPORT.PK1", "");
    TPath p;
    ASSERT_EQ(p.SetPath(dir.c_str(), "report.pkt", 0), 1);
    ASSERT_EQ(p.FindUniqueFile(0), 1);
    EXPECT_STREQ(p.GetNameExt(), "report.pk2");
    ASSERT_EQ(p.SetPath(dir.c_str(), "report.pkt", 0), 1);
    ASSERT_EQ(p.FindUniqueFile(1), 1);
    EXPECT_STREQ(p.GetNameExt(), "report1.pkt");
    Put("abcdefgh.pkt", "");
    ASSERT_EQ(p.SetPath(dir.c_str(), "abcdefgh.pkt", 0), 1);
    ASSERT_EQ(p.FindUniqueFile(1), 1);
    EXPECT_STREQ(p.GetNameExt(), "abcdefg1.pkt");
    ASSERT_EQ(p.SetPath(dir.c_str(), "free.pkt", 0), 1);
    ASSERT_EQ(p.FindUniqueFile(0), 1);
    EXPECT_STREQ(p.GetNameExt(), "free.pkt");
    for (int i = 1; i <= 9; ++i)
        Put("noext." + std::to_string(i), "");
    Put("noext", "");
    ASSERT_EQ(p.SetPath(dir.c_str(), "noext", 0), 1);
    ASSERT_EQ(p.FindUniqueFile(0), 1);
    EXPECT_STREQ(p.GetNameExt(), "noext.10");

    // A new extension, numbered when taken; the old file is renamed, never over another.
    Put("m.pkt", "m");
    Put("m.bad", "other");
    ASSERT_EQ(p.SetPath(dir.c_str(), "m.pkt", 0), 1);
    ASSERT_EQ(p.RenameExt(".bad"), 1);
    EXPECT_STREQ(p.GetNameExt(), "m.ba1");
    EXPECT_EQ(Get("m.ba1"), "m");
    EXPECT_EQ(Get("m.bad"), "other");
}

TEST_F(PathTest, CreatePathAndRemovePath) {
    TPath p;
    ASSERT_EQ(p.SetPath((dir + "/A/B").c_str(), "C.TXT", 0), 1);
    ASSERT_EQ(p.CreatePath(), 1);
    EXPECT_TRUE(Has("A/B"));
    EXPECT_FALSE(Has("A/B/C.TXT"));
    Put("F", "");
    ASSERT_EQ(p.SetPath((dir + "\\F\\G").c_str(), "x", 0), 1);
    EXPECT_EQ(p.CreatePath(), 0);                    // F is a file
    ASSERT_EQ(p.SetPath(dir.c_str(), "a\\b", 1), 1); // names the directory A/B in another case
    ASSERT_EQ(p.SetPath((dir + "/a/b").c_str(), "", 0), 1);
    EXPECT_EQ(p.RemovePath(), 1);
    EXPECT_FALSE(Has("A/B"));
    EXPECT_EQ(p.RemovePath(), 0);
}

TEST_F(PathTest, CopyKeepsDataAndTimeAndFailsSafely) {
    std::string data(20000, 'x');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 23);
    Put("src.dat", data);
    TPath src;
    ASSERT_EQ(src.SetPath(dir.c_str(), "src.dat", 0), 1);
    ASSERT_EQ(src.GetFileTime(), 1);
    src.SetTime(src.GetTime() - 86400);
    ASSERT_EQ(src.SetFileTime(), 1);
    // The source is held by another program that denies writing, and is read-only.
    TZazFile holder(src.GetPath());
    ASSERT_EQ(holder.Open(TZazFile::ReadOnly, TZazFile::DenyWrite, 0), 1);
    chmod(P("src.dat").c_str(), 0444);
    ASSERT_EQ(src.CopyFile("dst.dat"), 1);
    EXPECT_EQ(Get("dst.dat"), data);
    TPath dst;
    dst.SetPath(dir.c_str(), "DST.DAT", 0);
    ASSERT_EQ(dst.GetFileTime(), 1);
    EXPECT_EQ(dst.GetTime(), src.GetTime());
    EXPECT_EQ(src.CheckFileTime(long(src.GetTime())), 1);
    EXPECT_EQ(src.CheckFileTime(long(src.GetTime()) + 1), 0);
    // A copy onto itself would empty the source.
    EXPECT_EQ(src.CopyFile("SRC.DAT"), 0);
    EXPECT_EQ(Get("src.dat"), data);
    EXPECT_EQ(src.CopyFile(P("nodir/x.dat").c_str()), 0);
    TPath none;
    none.SetPath(dir.c_str(), "none.dat", 0);
    EXPECT_EQ(none.CopyFile("x.dat"), 0);
    EXPECT_FALSE(Has("x.dat"));
    // A source readable by its owner only gives a copy readable by its owner only.
    const mode_t umaskWas = umask(022);
    chmod(P("src.dat").c_str(), 0600);
    ASSERT_EQ(src.CopyFile("private.dat"), 1);
    umask(umaskWas);
    struct stat st {};
    ASSERT_EQ(stat(P("private.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PathTest, ShortCopyFails) {
    // A kernel attribute file states a size of a page but holds a few bytes: the copy comes up short.
    const char* attr = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st;
    if (stat(attr, &st) != 0 || st.st_size <= 100) GTEST_SKIP() << "no sysfs attribute to read from";
    TPath src;
    ASSERT_EQ(src.SetPath("/sys/kernel/mm/transparent_hugepage", "enabled", 0), 1);
    EXPECT_EQ(src.CopyFile(P("copy.dat").c_str()), 0);
    EXPECT_FALSE(Has("copy.dat")); // the short target is removed
}

// Makes a folder the current directory for a scope and goes back to where it was.
class TInDirectory {
public:
    explicit TInDirectory(const std::string& to) : back(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~TInDirectory() {
        std::error_code ec;
        std::filesystem::current_path(back, ec);
    }

private:
    std::filesystem::path back;
};

TEST_F(PathTest, RenameCreatesDirectoriesAndNeverReplaces) {
    Put("a.pkt", "a");
    Put("b.pkt", "b");
    TPath p;
    ASSERT_EQ(p.SetPath(dir.c_str(), "a.pkt", 0), 1);
    EXPECT_EQ(p.Rename("B.PKT"), 0);
    EXPECT_EQ(Get("b.pkt"), "b");
    {
        // A name with a relative directory of its own stands for the current directory, as on
        // DOS: run from the scratch folder, so nothing lands where the test program was started.
        TInDirectory here(dir);
        ASSERT_EQ(p.Rename("sub\\c.pkt"), 1);
        EXPECT_STREQ(p.GetNameExt(), "c.pkt");
        EXPECT_EQ(Get("sub/c.pkt"), "a");
        ASSERT_EQ(p.Rename(P("x/y/d.pkt").c_str()), 1); // a full one wins; missing directories are made
    }
    EXPECT_EQ(Get("x/y/d.pkt"), "a");
    EXPECT_EQ(p.Remove(), 1);
    EXPECT_EQ(p.Remove(), 1);
    EXPECT_FALSE(Has("x/y/d.pkt"));

    Put("r1.tmp", "");
    Put("R2.TMP", "");
    Put("keep.txt", "");
    ASSERT_EQ(p.SetPath(dir.c_str(), "*.tmp", 0), 1);
    EXPECT_EQ(p.RemoveAllFiles(), 1);
    EXPECT_FALSE(Has("r1.tmp"));
    EXPECT_FALSE(Has("R2.TMP"));
    EXPECT_TRUE(Has("keep.txt"));
    ASSERT_EQ(p.SetPath(dir.c_str(), "keep.txt", 0), 1);
    Put("keep.txt", "data");
    EXPECT_EQ(p.Truncate(), 1);
    EXPECT_EQ(Get("keep.txt"), "");
}

unsigned long FixedNow() {
    return 1700000000UL;
}

TEST_F(PathTest, UniqueMailNamesFollowTheClockAndSkipTakenNames) {
    // The counter lives in the shared segment: give this program a run directory of its own.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    TZazTime::SetClockOverride(FixedNow);
    TUniqueFileName u(".PKT", P("out/new").c_str());
    EXPECT_TRUE(Has("out/new")); // made at once
    unsigned long first = 1700000000UL + 0x50000000UL;
    char name[20];
    // The name after the first is already there (another program, an older run): passed over, untouched.
    snprintf(name, sizeof name, "%08lx.pkt", first + 1);
    Put(std::string("out/new/") + name, "taken");
    TPath p;
    ASSERT_EQ(u.GetFileName(p, nullptr), 1);
    snprintf(name, sizeof name, "%08lx.pkt", first);
    EXPECT_STREQ(p.GetNameExt(), name); // written in lower case
    EXPECT_TRUE(p.Exist());
    ASSERT_EQ(u.GetFileName(p, nullptr), 1);
    snprintf(name, sizeof name, "%08lx.pkt", first + 2);
    EXPECT_STREQ(p.GetNameExt(), name);
    snprintf(name, sizeof name, "%08lx.pkt", first + 1);
    EXPECT_EQ(Get(std::string("out/new/") + name), "taken");

    // A directory that went missing is made again.
    kaztest::RemoveTree(P("out"));
    ASSERT_EQ(u.GetFileName(p, nullptr), 1);
    EXPECT_TRUE(p.Exist());
    EXPECT_EQ(u.SetExt(".toolong"), 0);
}

// Keeps the lines written to it.
class TLinesLog : public XLogBase {
public:
    void Printf(const char* fmt, ...) override {
        char buf[300];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        lines += std::string(buf) + "\n";
    }
    std::string lines;
};

TEST_F(PathTest, FinishedFilesTakeTheNextUniqueNameInOneStep) {
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    TZazTime::SetClockOverride(FixedNow);
    TUniqueFileName u(".pkt", P("out").c_str());
    // Draws the first name so the next ones are known, then frees it again.
    TPath first;
    ASSERT_EQ(u.GetFileName(first, nullptr), 1);
    ASSERT_EQ(first.Remove(), 1);
    unsigned long n = strtoul(first.GetName(), nullptr, 16);
    auto nameOf = [](unsigned long k, const char* ext) {
        char b[20];
        snprintf(b, sizeof b, "%08lx%s", k, ext);
        return std::string(b);
    };
    // The next name is held by another program, in another case: passed over, untouched.
    std::string taken = nameOf(n + 1, ".PKT");
    for (char& c : taken)
        c = char(toupper((unsigned char)c));
    Put("out/" + taken, "taken");
    Put("done.qqq", "finished");
    TPath f;
    ASSERT_EQ(f.SetPath(dir.c_str(), "done.qqq", 0), 1);
    ASSERT_EQ(u.RenameFile(f, nullptr), 1);
    EXPECT_EQ(f.GetNameExt(), nameOf(n + 2, ".pkt"));
    EXPECT_EQ(Get("out/" + nameOf(n + 2, ".pkt")), "finished");
    EXPECT_EQ(Get("out/" + taken), "taken");
    EXPECT_FALSE(Has("done.qqq"));

    // A directory that went missing is made again.
    kaztest::RemoveTree(P("out"));
    Put("again.qqq", "again");
    ASSERT_EQ(f.SetPath(dir.c_str(), "again.qqq", 0), 1);
    ASSERT_EQ(u.RenameFile(f, nullptr), 1);
    EXPECT_EQ(std::string(f.GetDir()), dir + "/out/");
    EXPECT_EQ(Get(std::string("out/") + f.GetNameExt()), "again");

    // A file that is not there: refused with a line in the log, the path left as it was.
    TLinesLog log;
    ASSERT_EQ(f.SetPath(dir.c_str(), "missing.qqq", 0), 1);
    EXPECT_EQ(u.RenameFile(f, &log), 0);
    EXPECT_EQ(std::string(f.GetNameExt()), "missing.qqq");
    EXPECT_NE(log.lines.find("uniquefile: cannot rename"), std::string::npos) << log.lines;

    // Created and left open under the next free name, passing over one that is taken.
    TUniqueFileName q(".qqq", P("out").c_str());
    ASSERT_EQ(q.GetFileName(first, nullptr), 1);
    ASSERT_EQ(first.Remove(), 1);
    n = strtoul(first.GetName(), nullptr, 16);
    Put("out/" + nameOf(n + 1, ".qqq"), "taken");
    TZazFile file;
    ASSERT_EQ(q.CreateFile(file, TZazFile::ReadWrite, TZazFile::DenyReadWrite, nullptr), 1);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(std::string(file.GetName()), P("out/" + nameOf(n + 2, ".qqq")));
    EXPECT_EQ(file.Write("new", 3), 3u);
    file.Close();
    EXPECT_EQ(Get("out/" + nameOf(n + 2, ".qqq")), "new");
    EXPECT_EQ(Get("out/" + nameOf(n + 1, ".qqq")), "taken");
}

TEST_F(PathTest, TemporaryFilesAreClaimedInTurn) {
    TTempFiles t;
    ASSERT_EQ(t.SetDir(P("tmp").c_str()), 1);
    Put("kazo0002.$$$", "someone else's"); // taken in another case
    TPath p;
    ASSERT_EQ(t.GetPath(p), 1); // makes the missing directory
    EXPECT_STREQ(p.GetNameExt(), "KAZO0001.TMP");
    EXPECT_TRUE(p.Exist());
    ASSERT_EQ(t.SetDir(dir.c_str()), 1);
    ASSERT_EQ(t.GetPath(p), 1);
    EXPECT_STREQ(p.GetNameExt(), "KAZO0001.TMP");
    ASSERT_EQ(t.GetPath(p, "\x24$$x"), 1);
    EXPECT_STREQ(p.GetNameExt(), "KAZO0003.$$$");
    EXPECT_EQ(Get("kazo0002.$$$"), "someone else's");
}

TEST_F(PathTest, ShortNamesAvoidEveryExtension) {
    TLogWrite& log = TLogWrite::GetNoLog();
    TMakeShortName none(log, nullptr);
    char buf[9];
    EXPECT_EQ(none.MakeName("x", buf, sizeof buf), 0);
    TMakeShortName m(log, P("in").c_str());
    ASSERT_EQ(m.MakeName("Long File-Name.txt", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "LongFile");
    Put("in/LONGFILE.ZIP", "");
    ASSERT_EQ(m.MakeName("Long File-Name.txt", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "LongFil");
    Put("in/longfil", "");
    ASSERT_EQ(m.MakeName("Long File-Name.txt", buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf).substr(0, 6), "LongFi");
    EXPECT_LE(strlen(buf), 8u);
    EXPECT_NE(std::string(buf), "LongFil");
    ASSERT_EQ(m.MakeName("!!!", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "x");
    EXPECT_EQ(m.MakeName("abc", buf, 1), 0);
}

TEST_F(PathTest, CurrentDirectory) {
    ASSERT_EQ(mkdir(P("Work").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(P("Work/Bin").c_str(), 0755), 0);
    TCurrentDirectory before;
    ASSERT_EQ(before.GetCurrent(), 1);
    {
        TOriginalDirectory guard(1);
        TCurrentDirectory c;
        ASSERT_EQ(c.SetCurrent(P("WORK").c_str()), 1);
        EXPECT_EQ(std::string(c.GetDirectory()), P("Work"));
        EXPECT_EQ(c.SetCurrent("D:\\"), 0);
        EXPECT_EQ(c.SetCurrent(P("missing").c_str()), 0);
        EXPECT_EQ(ChangeToProgramDirectory(("  " + P("work/bin/prog") + " -x arg").c_str()), 1);
        ASSERT_EQ(c.GetCurrent(), 1);
        EXPECT_EQ(std::string(c.GetDirectory()), P("Work/Bin"));
        EXPECT_EQ(ChangeToProgramDirectory(" \t "), 0);
    }
    TCurrentDirectory after;
    ASSERT_EQ(after.GetCurrent(), 1);
    EXPECT_STREQ(after.GetDirectory(), before.GetDirectory());
}

} // namespace
