// The script runner, run as the built program on scratch folders: command line defaults, the d and x
// rules, output and log lines, the PATH rule, argument passing, the time limit and a real zip bundle.
#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"
#include "tools/testkit/scratch.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using kaztest::ReadFile;
using kaztest::TScratchDir;
using kaztest::WriteScript;

const std::string kPendrel = std::string(KAZ_BIN_DIR) + "/pendrel";

struct TRun {
    int exitCode = -1;
    std::string console;
};

// Runs pendrel with args in cwd (PATH set to path when given), its console captured.
TRun RunPendrel(const std::vector<std::string>& args, const std::string& cwd, const char* path = nullptr) {
    const std::string console = cwd + "/.console";
    std::vector<std::string> all = {"env"};
    if (path) all.push_back(std::string("PATH=") + path);
    all.push_back(kPendrel);
    all.insert(all.end(), args.begin(), args.end());
    TRun run;
    run.exitCode = kaztest::RunPeer(all, 60, console, cwd);
    run.console = ReadFile(console);
    unlink(console.c_str());
    return run;
}

void Write(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

TEST(Pendrel, DefaultNamesComeFromTheCurrentDirectory) {
    TScratchDir t("pendrel");
    const TRun run = RunPendrel({}, t.Path());
    EXPECT_EQ(run.exitCode, 0);
    const std::string log = ReadFile(t / "pendrel.log");
    EXPECT_NE(log.find("\n---===***===---\n\nKazorin Scripter 0.2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Processing script: " + t / "pendrel.in\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Script output file: " + t / "pendrel.out\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Log file: " + t / "pendrel.log\n"), std::string::npos) << log;
    EXPECT_TRUE(Exists(t / "pendrel.out")); // created empty even without a script
    EXPECT_EQ(ReadFile(t / "pendrel.out"), "");
    EXPECT_NE(run.console.find("\nKazorin Scripter 0.2\nProcessing script: " + t / "pendrel.in"),
              std::string::npos);
}

TEST(Pendrel, LogDefaultsToTheScriptsFolderAndExtraArgumentsAreIgnored) {
    TScratchDir t("pendrel");
    mkdir((t / "tmp").c_str(), 0700);
    Write(t / "tmp/s1", "1 x /bin/true\n");
    TRun run = RunPendrel({"tmp/s1", "out.txt"}, t.Path());
    EXPECT_EQ(ReadFile(t / "out.txt"), "1 0\r\n");
    EXPECT_NE(ReadFile(t / "tmp/pendrel.log").find("Log file: " + t / "tmp/pendrel.log"), std::string::npos);

    run = RunPendrel({"tmp/s1", "o2", "l2", "extra"}, t.Path());
    EXPECT_NE(run.console.find("*** Some command line arguments ignored...\n"), std::string::npos);
    EXPECT_EQ(ReadFile(t / "o2"), "1 0\r\n");
    EXPECT_TRUE(Exists(t / "l2"));
}

// Each case: a script, the output file it gives, and lines its log must hold and must not hold.
struct TScriptCase {
    const char* name;
    std::string script;
    std::string output;
    std::vector<std::string> logHas;
    std::vector<std::string> logLacks;
};

TEST(Pendrel, ScriptRules) {
    TScratchDir t("pendrel");
    const std::string sub = t / "sub";
    mkdir(sub.c_str(), 0700);
    // Records its argument count and arguments, one per line, and the folder it ran in.
    const std::string probe = WriteScript(
        t.Path(), "probe", "printf '%s\\n' \"$#\" \"$@\" > \"$PROBE_OUT\"; pwd >> \"$PROBE_OUT\"");
    setenv("PROBE_OUT", (t / "probe.out").c_str(), 1);
    std::string many = "1 x " + probe;
    for (int i = 1; i <= 25; ++i)
        many += " a" + std::to_string(i);
    // The runner's longest line: a command and two paths of 255 bytes fit.
    constexpr size_t LongestLine = 2047;
    const std::string longFirst = "1 x /bin/true" + std::string(LongestLine - 13, ' ');
    const std::vector<TScriptCase> cases = {
        {"directory then program",
         "1 d " + sub + "\n2 x /bin/true\n",
         "1 0\r\n2 0\r\n",
         {"Set directory: " + sub, "Current directory: " + sub, "Execute: /bin/true", "Return code 0"},
         {"*** "}},
        {"missing directory stops the script",
         "1 d " + t / "nope" + "\n2 x /usr/bin/touch " + t / "ran" + "\n",
         "1 1\r\n",
         {"Set directory: " + t / "nope", "Current directory: \n", "*** Script aborted!"},
         {"Execute:"}},
        {"missing program",
         "7 x " + t / "no-such-program" + "\n8 x /bin/true\n",
         "7 -1\r\n",
         {"*** Spawn error 2: No such file or directory", "*** Script aborted!"},
         {"Return code"}},
        {"non-zero exit stops the script",
         "3 x /bin/false\n4 x /bin/true\n",
         "3 1\r\n",
         {"Return code 1", "*** Script aborted!"},
         {"Execute: /bin/true"}},
        {"upper-case X is unknown, the next line runs",
         "1 X /bin/true\n2 x /bin/true\n",
         "2 0\r\n",
         {"*** Unknown command: 1 X /bin/true"},
         {}},
        {"label alone and empty lines pass silently", "\n   \n5\n\t6 x /bin/true\n", "6 0\r\n", {}, {"*** "}},
        {"d and x need an argument",
         "1 d\n2 x   \n3 x /bin/true\n",
         "3 0\r\n",
         {"*** Wrong number of arguments: 1 d", "*** Wrong number of arguments: 2 x   "},
         {}},
        {"a line over 2047 characters comes in pieces",
         longFirst + "2 x /bin/true\n",
         "1 0\r\n2 0\r\n",
         {},
         {"*** "}},
        {"at most 19 arguments", many + "\n", "1 0\r\n", {}, {}},
        {"programs run in the changed folder", "1 d " + sub + "\n2 x ../probe\n", "1 0\r\n2 0\r\n", {}, {}},
    };
    for (const TScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((t / "log").c_str());
        Write(t / "script", c.script);
        const TRun run = RunPendrel({"script", "out", "log"}, t.Path());
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(ReadFile(t / "out"), c.output);
        const std::string log = ReadFile(t / "log");
        for (const std::string& line : c.logHas)
            EXPECT_NE(log.find(line), std::string::npos) << "missing: " << line << "\n" << log;
        for (const std::string& line : c.logLacks)
            EXPECT_EQ(log.find(line), std::string::npos) << "unexpected: " << line << "\n" << log;
    }
    EXPECT_FALSE(Exists(t / "ran"));
    // The last probe ran in sub with no arguments; the one before it got 19 of 25.
    EXPECT_EQ(ReadFile(t / "probe.out"), "0\n" + sub + "\n");
    Write(t / "script", many + "\n");
    RunPendrel({"script", "out", "log"}, t.Path());
    std::string expected = "19\n";
    for (int i = 1; i <= 19; ++i)
        expected += "a" + std::to_string(i) + "\n";
    EXPECT_EQ(ReadFile(t / "probe.out"), expected + t.Path() + "\n");
    // A line as long as the runner takes reaches the program whole: a command with two long paths.
    const std::string path = "/" + std::string(254, 'p');
    const std::string head = "1 x " + probe + " " + path + " " + path + " ";
    const std::string tail(LongestLine - head.size(), 'w');
    Write(t / "script", head + tail + "\n");
    RunPendrel({"script", "out", "log"}, t.Path());
    EXPECT_EQ(ReadFile(t / "probe.out"), "3\n" + path + "\n" + path + "\n" + tail + "\n" + t.Path() + "\n");
}

// Names from other systems reach the script as tokens: they stay single arguments, never shell text,
// and a leading "-" is only an argument.
TEST(Pendrel, HostileTokensAreOnlyArguments) {
    TScratchDir t("pendrel");
    const std::string probe = WriteScript(t.Path(), "probe", "printf '%s\\n' \"$@\" > \"$PROBE_OUT\"");
    setenv("PROBE_OUT", (t / "probe.out").c_str(), 1);
    Write(t / "script", "1 x " + probe + " -rf $(touch${IFS}pwned) ;touch pwned |x `id` a.zip\n");
    RunPendrel({"script", "out", "log"}, t.Path());
    EXPECT_EQ(ReadFile(t / "out"), "1 0\r\n");
    EXPECT_EQ(ReadFile(t / "probe.out"), "-rf\n$(touch${IFS}pwned)\n;touch\npwned\n|x\n`id`\na.zip\n");
    EXPECT_FALSE(Exists(t / "pwned"));
    // A line break in a name makes a line of its own, read by the ordinary rules: "evil.zip" is its label
    // and "-o" no command, so nothing runs. Callers refuse names with line breaks before writing them.
    Write(t / "script", "1 x " + probe + " a\nevil.zip -o x\n");
    RunPendrel({"script", "out", "log"}, t.Path());
    EXPECT_EQ(ReadFile(t / "out"), "1 0\r\n");
    EXPECT_NE(ReadFile(t / "log").find("*** Unknown command: evil.zip -o x"), std::string::npos);
}

// A bare program name is found only in absolute PATH entries: a program of that name in the current
// folder (say, planted by an unpacked archive) never runs, whatever PATH says.
TEST(Pendrel, BareNamesComeOnlyFromAbsolutePathEntries) {
    TScratchDir t("pendrel");
    const std::string bin = t / "bin", work = t / "work";
    mkdir(bin.c_str(), 0700);
    mkdir(work.c_str(), 0700);
    WriteScript(work, "kazunpack", "touch " + t / "planted-ran");
    WriteScript(bin, "kazunpack", "touch " + t / "path-ran");
    Write(t / "script", "1 d " + work + "\n2 x kazunpack\n");
    const std::string path = std::string(".::work:") + bin + ":/usr/bin:/bin";
    RunPendrel({"script", "out", "log"}, t.Path(), path.c_str());
    EXPECT_EQ(ReadFile(t / "out"), "1 0\r\n2 0\r\n");
    EXPECT_TRUE(Exists(t / "path-ran"));
    EXPECT_FALSE(Exists(t / "planted-ran"));

    unlink((t / "path-ran").c_str());
    RunPendrel({"script", "out", "log"}, t.Path(), ".:/usr/bin:/bin");
    EXPECT_EQ(ReadFile(t / "out"), "1 0\r\n2 -1\r\n");
    EXPECT_NE(ReadFile(t / "log").find("*** Spawn error 2: No such file or directory"), std::string::npos);
    EXPECT_FALSE(Exists(t / "planted-ran"));
}

TEST(Pendrel, TimeLimitStopsTheProgramGroupAndStdinIsEmpty) {
    TScratchDir t("pendrel");
    // cat returns at once because its input is /dev/null; the sleeper's child must die with it.
    const std::string sleeper =
        WriteScript(t.Path(), "sleeper", "sleep 60 & echo $! > " + t / "child" + "; wait");
    Write(t / "script", "1 x /bin/cat\n2 x " + sleeper + "\n");
    const auto start = std::chrono::steady_clock::now();
    const TRun run = RunPendrel({"-T", "1", "script", "out", "log"}, t.Path());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(ReadFile(t / "out"), "1 0\r\n2 -1\r\n");
    EXPECT_NE(ReadFile(t / "log").find("*** Time limit of 1 seconds reached, program stopped"),
              std::string::npos);
    const pid_t child = atoi(ReadFile(t / "child").c_str());
    ASSERT_GT(child, 0);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = kill(child, 0) != 0;
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "the program's own child outlived the time limit";
}

TEST(Pendrel, OverlongPathIsRefusedNotCut) {
    TScratchDir t("pendrel");
    const std::string name(300, 'a');
    const TRun run = RunPendrel({name, "out", "log"}, t.Path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.console.find("Processing script: \n"), std::string::npos) << run.console;
    EXPECT_EQ(ReadFile(t / "out"), "");
}

bool Have(const char* program) {
    return access(program, X_OK) == 0;
}

// The tosser's two scripts with Debian's zip and unzip: pack a bundle in one folder, unpack it in another.
TEST(Pendrel, PacksAndUnpacksARealBundle) {
    if (!Have("/usr/bin/zip") || !Have("/usr/bin/unzip")) GTEST_SKIP() << "zip/unzip not installed";
    TScratchDir t("pendrel");
    const std::string out = t / "out", in = t / "in";
    mkdir(out.c_str(), 0700);
    mkdir(in.c_str(), 0700);
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += char(i * 7);
    Write(out + "/0001abcd.pkt", data);
    Write(out + "/0002abcd.pkt", "second");
    Write(t / "pack",
          "1 d " + out + "\n2 x zip -q -j " + t / "00000001.mo0" + " 0001abcd.pkt 0002abcd.pkt\n");
    RunPendrel({"pack", "o1", "l1"}, t.Path());
    ASSERT_EQ(ReadFile(t / "o1"), "1 0\r\n2 0\r\n") << ReadFile(t / "l1");
    Write(t / "unpack", "1 d " + in + "\n2 x unzip -o -qq " + t / "00000001.mo0\n");
    RunPendrel({"unpack", "o2", "l2"}, t.Path());
    ASSERT_EQ(ReadFile(t / "o2"), "1 0\r\n2 0\r\n") << ReadFile(t / "l2");
    EXPECT_EQ(ReadFile(in + "/0001abcd.pkt"), data);
    EXPECT_EQ(ReadFile(in + "/0002abcd.pkt"), "second");
}

} // namespace
