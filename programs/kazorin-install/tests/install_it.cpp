// The installer program run unattended and in a terminal on a small distribution: the files, the
// questions' answers, kazorin.ini, the desktop menu entries, and a second install over the first.
#include "support/distribution.h"
#include "tools/testkit/peer.h"
#include "tools/testkit/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using installtest::Listing;
using installtest::TDistribution;
using installtest::Write;
using kaztest::ReadFile;

const std::string kInstaller = std::string(KAZ_BIN_DIR) + "/kazorin-install";

// Each test gets a fixture of its own and with it a fresh distribution. The installer learns the
// scratch folders from the environment variables that TDistribution sets, so nothing has to be
// passed on the command line.
class Installer : public ::testing::Test {
protected:
    // Runs the installer in the distribution folder; its output in Output.
    int Install(std::vector<std::string> args, const std::string& input = "") {
        const std::string out = d.scratch / "output";
        // Runs within a test share this file; without the removal, text of an earlier run could be
        // taken for this one's.
        unlink(out.c_str());
        std::vector<std::string> argv = {kInstaller};
        if (!input.empty()) {
            Write(d.scratch / "input", input);
            // The shell is there only for the redirection. kInstaller becomes $0 and the arguments
            // appended below become "$@", so they need no quoting, and exec makes the exit code
            // the installer's own.
            argv = {"sh", "-c", "exec \"$0\" \"$@\" < " + d.scratch / "input", kInstaller};
        }
        argv.insert(argv.end(), args.begin(), args.end());
        // The distribution is the working folder, which the installer proposes as its source.
        const int code = kaztest::RunPeer(argv, 60, out, d.dist);
        Output = ReadFile(out);
        return code;
    }
    bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    kaztest::TPrivateRunDirectory run;
    TDistribution d;
    std::string Output;
};

TEST_F(Installer, InstallsTheListedFilesAndPreparesTheFirstStart) {
    ASSERT_EQ(Install({"--batch"}), 0) << Output;
    EXPECT_EQ(ReadFile(d.root + "/bin/vesk"), ReadFile(d.dist + "/vesk"));
    struct stat st;
    ASSERT_EQ(stat((d.root + "/bin/vesk").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "the program lost its execute bit";
    // The key in install.ini is "doc\areafix.txt"; the backslash has to become a folder separator.
    EXPECT_EQ(ReadFile(d.root + "/doc/areafix.txt"), "AreaFix help.\n");
    EXPECT_EQ(ReadFile(d.root + "/ini/example/zaz.ini"), "[System]\n");
    EXPECT_FALSE(Exists(d.root + "/install.exe")) << "the running installer is never installed";
    // This key's value holds only blanks, so it names no source file and must be passed over
    // without stopping the install.
    EXPECT_FALSE(Exists(d.root + "/nothing"));
    EXPECT_EQ(ReadFile(d.home + "/system.dat"), "system file\n")
        << "a system file goes to the Windows directory";
    EXPECT_FALSE(Exists(d.root + "/system.dat"));

    const std::string ini = d.KazorinIni();
    EXPECT_NE(ini.find("[Kazorin]"), std::string::npos) << ini;
    // The line end in the searched text pins the whole value: a root with something appended would
    // not match.
    EXPECT_NE(ini.find("Root=" + d.root + "\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Update=" + d.root + "/ini/example\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("FirstTime=1\r\n"), std::string::npos) << ini;

    const auto apps = Listing(d.data + "/applications");
    EXPECT_EQ(apps.size(), 7u) << "one entry per item, the guide's second send replacing its first";
    const std::string vesk = ReadFile(d.data + "/applications/kazorin-kazorin-16-vesk.desktop");
    // The newline right after the path shows that a plain command gets neither quotes nor
    // arguments.
    EXPECT_NE(vesk.find("Exec=" + d.root + "/bin/vesk\n"), std::string::npos) << vesk;
    EXPECT_NE(vesk.find("Path=" + d.root + "/bin\n"), std::string::npos) << vesk;
    EXPECT_NE(vesk.find("Terminal=false\n"), std::string::npos);
    const std::string lineB = ReadFile(d.data + "/applications/kazorin-kazorin-16-line-b.desktop");
    EXPECT_NE(lineB.find("/bin/tolvern -L B -DO\n"), std::string::npos) << lineB;
    EXPECT_TRUE(Exists(d.data + "/desktop-directories/kazorin-kazorin.directory"));
    EXPECT_TRUE(Exists(d.config + "/menus/applications-merged/kazorin-kazorin.menu"));
    // Where the validator is not installed, this part is left out and the test can still pass.
    if (kaztest::HaveProgram("desktop-file-validate")) {
        for (const std::string& f : apps) {
            const std::string log = d.scratch / "validate";
            EXPECT_EQ(kaztest::RunPeer({"desktop-file-validate", d.data + "/applications/" + f}, 30, log), 0)
                << f << ": " << ReadFile(log);
        }
    }

    // A second install leaves the same files, menu entries included.
    const auto rootFiles = Listing(d.root), menuFiles = Listing(d.data), configFiles = Listing(d.config);
    // These listings compare names, not contents: they would reveal a leftover temporary file or a
    // menu entry added under a second name.
    ASSERT_EQ(Install({"--batch", "--replace"}), 0) << Output;
    EXPECT_EQ(Listing(d.root), rootFiles);
    EXPECT_EQ(Listing(d.data), menuFiles);
    EXPECT_EQ(Listing(d.config), configFiles);
}

TEST_F(Installer, TheRootComesFromKazorinIniAndTheSourceIsTheStartFolder) {
    const std::string old = d.scratch / "old";
    // install.ini proposes d.root, so this Root value has to win over it; the check that d.root
    // does not exist confirms that.
    Write(d.home + "/kazorin.ini", "[Kazorin]\r\nRoot=" + old + "\r\n");
    ASSERT_EQ(Install({"--batch", "--no-group"}), 0) << Output;
    EXPECT_NE(Output.find("Kazorin source directory: " + d.dist + "\n"), std::string::npos) << Output;
    EXPECT_NE(Output.find("Kazorin root directory: " + old + "\n"), std::string::npos) << Output;
    EXPECT_TRUE(Exists(old + "/bin/vesk"));
    EXPECT_FALSE(Exists(d.root));
    EXPECT_TRUE(Listing(d.data).empty()) << "the group was skipped";
}

TEST_F(Installer, AnExistingConfigurationIsKeptUnlessAskedOtherwise) {
    // A zaz.ini already in the root marks a configured system: FirstTime must then stay out of
    // kazorin.ini, while Update is written all the same.
    Write(d.root + "/ini/zaz.ini", "[System]\r\nName=Mine\r\n");
    ASSERT_EQ(Install({"--batch", "--no-group"}), 0) << Output;
    EXPECT_EQ(d.KazorinIni().find("FirstTime"), std::string::npos) << d.KazorinIni();
    EXPECT_NE(d.KazorinIni().find("Update="), std::string::npos);
    // The same zaz.ini is still there, so only --new-config can bring FirstTime back.
    ASSERT_EQ(Install({"--batch", "--no-group", "--new-config"}), 0) << Output;
    EXPECT_NE(d.KazorinIni().find("FirstTime=1"), std::string::npos);
}

TEST_F(Installer, QuestionsStopOrSkipAsAnswered) {
    // A wrong CRC stops an unattended install before the file is copied.
    d.sections["Crc32"] = {{"bin/vesk", "12345"}};
    // Changes to sections reach the installer only when install.ini is written again.
    d.WriteIni();
    EXPECT_EQ(Install({"--batch", "--no-group"}), 1) << Output;
    EXPECT_NE(Output.find("Bad file CRC (" + d.dist + "/vesk). Abort install? Yes"), std::string::npos)
        << Output;
    EXPECT_FALSE(Exists(d.root + "/bin/vesk"));
    EXPECT_EQ(d.KazorinIni().find("Root="), std::string::npos) << "no configuration after a stopped copy";
    // Answering No installs it anyway.
    EXPECT_EQ(Install({"--batch", "--no-group", "--ignore-crc"}), 0) << Output;
    EXPECT_TRUE(Exists(d.root + "/bin/vesk"));

    // An existing file that asks before replacing is kept unless replacing was asked for.
    Write(d.root + "/readme.txt", "my notes\n");
    // Batch mode answers the question from [AskReplace] by keeping the file, and the run still
    // ends with 0.
    EXPECT_EQ(Install({"--batch", "--no-group", "--ignore-crc"}), 0) << Output;
    EXPECT_EQ(ReadFile(d.root + "/readme.txt"), "my notes\n");
    EXPECT_EQ(Install({"--batch", "--no-group", "--ignore-crc", "--replace"}), 0) << Output;
    EXPECT_EQ(ReadFile(d.root + "/readme.txt"), "Read me.\n");

    // A missing source file stops.
    unlink((d.dist + "/areafix.txt").c_str());
    // --ignore-crc covers only the CRC question; the one about a missing file is still answered
    // Yes and gives exit code 1.
    EXPECT_EQ(Install({"--batch", "--no-group", "--ignore-crc"}), 1) << Output;
    EXPECT_NE(Output.find("File " + d.dist + "/areafix.txt does not exist. Abort install? Yes"),
              std::string::npos);
}

// A [File] key names a path below the root: one that leads out of it is refused, never written.
TEST_F(Installer, KeysThatLeaveTheRootAreRefused) {
    // The root is scratch/root, so "bin/../../escaped.txt" goes down one level and up two and
    // would land in scratch/escaped.txt. The others try the same with backslashes, an absolute
    // path and a drive letter.
    for (const char* key : {"../escaped.txt", "bin/../../escaped.txt", "bin\\..\\..\\escaped.txt",
                            "/tmp/kazinst-absolute.txt", "C:\\escaped.txt"}) {
        SCOPED_TRACE(key);
        // readme.txt exists in the distribution, so the refusal can come only from the key.
        d.sections["File"] = {{key, "readme.txt"}};
        d.WriteIni();
        EXPECT_EQ(Install({"--batch", "--no-group"}), 1) << Output;
        EXPECT_NE(Output.find("leaves the root directory"), std::string::npos) << Output;
        EXPECT_FALSE(Exists(d.scratch / "escaped.txt"));
        EXPECT_FALSE(Exists("/tmp/kazinst-absolute.txt"));
    }
}

TEST_F(Installer, AsksInATerminal) {
    const std::string other = d.scratch / "typed";
    // Install? yes; source: keep; root: back to the source, keep it, then a typed root; install;
    // group: skip; start: no.
    const std::string answers = "y\n\n-\n\n" + other + "\ny\n-\nn\n";
    // The answers are consumed one line per question, and an empty line accepts the proposal. A
    // question added or dropped shifts all later answers. Skipping the group and not starting the
    // server still count as success.
    ASSERT_EQ(Install({"--terminal"}, answers), 0) << Output;
    EXPECT_TRUE(Exists(other + "/bin/vesk")) << Output;
    // This has to be checked before the next Install, which overwrites Output.
    EXPECT_NE(Output.find("Kazorin root directory [" + d.root + "] (- to go back): "), std::string::npos)
        << Output;
    EXPECT_TRUE(Listing(d.data).empty());
    // Quitting at the welcome question installs nothing and says so by the exit code.
    EXPECT_EQ(Install({"--terminal", "--root", d.scratch / "never"}, "n\n"), 1);
    EXPECT_FALSE(Exists(d.scratch / "never"));
}

} // namespace
