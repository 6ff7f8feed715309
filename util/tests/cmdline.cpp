// Command lines of the three programs: parsed values, limits, and the command line rebuilt from them.
#include "util/cmdline.h"

#include "platform/rundir.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class CmdLine : public ::testing::Test {
protected:
    // Every case starts under the default server, whatever an earlier "-S" chose.
    void SetUp() override { ASSERT_TRUE(kazplat::SetServerName("Kazorin")); }

    template <class T> void Parse(T& options, std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        options.ParseCommandLine(int(args.size()), argv.data());
    }
    // The rebuilt switches, without the program path.
    static std::string Switches(const TKazorinCmdOptions& o) {
        return std::string(o.ownCommandLine).substr(strlen(o.programPath));
    }
};

TEST_F(CmdLine, LineProgramDefaultsAndLetter) {
    TTolvernCmdOptions o;
    Parse(o, {"/opt/kazorin/bin/tolvern"});
    EXPECT_STREQ(o.lineLetter, "A");
    EXPECT_EQ(o.appId, 1);
    EXPECT_EQ(o.openAtStart, 1);
    EXPECT_EQ(o.portHandle, -1);
    EXPECT_STREQ(o.logFileName, "line-A.log");
    EXPECT_STREQ(o.name, "A");
    EXPECT_STREQ(o.title, "A");
    EXPECT_STREQ(o.programPath, "/opt/kazorin/bin/tolvern");
    EXPECT_STREQ(o.programDirectory, "/opt/kazorin/bin/");
    EXPECT_STREQ(o.ownCommandLine, "/opt/kazorin/bin/tolvern");
    EXPECT_EQ(o.showCommand, TKazorinCmdOptions::ShowNormal);

    struct Case {
        const char* letter;
        const char* want;
        int appId;
    } cases[] = {{"c", "C", 3}, {"Zulu", "Z", 26}, {"7", "A", 1}, {"-", "A", 1}};
    for (const Case& c : cases) {
        TTolvernCmdOptions l;
        Parse(l, {"tolvern", "-l", c.letter});
        EXPECT_STREQ(l.lineLetter, c.want) << c.letter;
        EXPECT_EQ(l.appId, c.appId) << c.letter;
        EXPECT_EQ(std::string(l.logFileName), std::string("line-") + c.want + ".log");
    }
}

TEST_F(CmdLine, ParsedAndRebuilt) {
    struct Case {
        char program; // V server, T line program, M tosser
        std::vector<std::string> args;
        const char* rebuilt;
    } cases[] = {
        {'T', {"-DO", "-OS"}, " -OS"}, // force open wins over "do not open"
        {'T', {"-DO", "-L", "b", "-H", "3"}, " -L B -DO -H 3"},
        {'T', {"-H", "0"}, " -H 0"},
        {'T', {"-RM", "-ST", "500", "-WT", "-5"}, " -RM -ST 200 -WT 200"},
        {'T', {"-ST", "70000"}, " -ST 200"},              // never wraps below the limit
        {'T', {"-ST", "12abc", "-WT", "x"}, " -ST 12"},   // the leading number; none is 0
        {'V', {"-L", "abc", "-S", "KAZORIN"}, " -L ABC"}, // the product word in any case
        {'V', {"-Q", "-RM"}, " -RM"},                     // an unknown switch does not eat the next one
        {'V', {"-RM", "-S"}, " -RM"},                     // a last "-S" without its name
        {'M', {"-G"}, " -G"},
        {'M', {"-GE"}, " -GE"},
        {'M', {"-GC", "-T", "-s", "-sa", "-b", "-n", "-m", "-p"}, " -T -S -SA -B -N -M -P -GC"},
        {'M', {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"prog"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string label = std::string(1, c.program);
        for (auto& a : c.args)
            label += " " + a;
        SCOPED_TRACE(label);
        if (c.program == 'T') {
            TTolvernCmdOptions o;
            Parse(o, args);
            EXPECT_EQ(Switches(o), c.rebuilt);
        } else if (c.program == 'V') {
            TVeskCmdOptions o;
            Parse(o, args);
            EXPECT_EQ(Switches(o), c.rebuilt);
        } else {
            TMarrokCmdOptions o;
            Parse(o, args);
            EXPECT_EQ(Switches(o), c.rebuilt);
        }
    }
}

TEST_F(CmdLine, ProgramValues) {
    TVeskCmdOptions v;
    Parse(v, {"vesk", "-L", "ab"});
    EXPECT_EQ(v.appId, 31);
    EXPECT_EQ(v.isServer, 1);
    EXPECT_STREQ(v.name, "Vesk");
    EXPECT_STREQ(v.logFileName, "vesk.log");
    EXPECT_STREQ(v.lines, "AB");
    EXPECT_STREQ(v.serverName, "Kazorin");

    TMarrokCmdOptions m;
    Parse(m, {"marrok"});
    EXPECT_EQ(m.appId, 32);
    EXPECT_EQ(m.anyJob, 0);
    EXPECT_STREQ(m.title, "Marrok");
    EXPECT_STREQ(m.logFileName, "marrok.log");
    TMarrokCmdOptions jobs;
    Parse(jobs, {"marrok", "-T"});
    EXPECT_EQ(jobs.anyJob, 1);
    jobs.ClearAutoFlags();
    EXPECT_EQ(jobs.toss, 0);
    EXPECT_EQ(jobs.anyJob, 0);

    TKazorinCmdOptions base;
    EXPECT_STREQ(base.name, "no name");
    EXPECT_STREQ(base.title, "no title");
    EXPECT_EQ(base.appId, 0);
}

TEST_F(CmdLine, ServerNameIsPassedOnThroughTheEnvironment) {
    TVeskCmdOptions v;
    Parse(v, {"vesk", "-S", "NordServerLongName"});
    EXPECT_STREQ(v.serverName, "NordServerLong") << "cut to 14 characters";
    EXPECT_EQ(std::string(v.ownCommandLine), "vesk -S NordServerLong");
    EXPECT_STREQ(getenv("KAZORIN_SERVER"), "NordServerLong");

    // A tosser started by it takes "-S" as its scan job, and its server from the environment;
    // rebuilding its command line never turns the server name into a scan job.
    TMarrokCmdOptions m;
    Parse(m, {"marrok", "-S"});
    EXPECT_EQ(m.scan, 1);
    EXPECT_STREQ(m.serverName, "NordServerLong");
    EXPECT_EQ(Switches(m), " -S");
    TMarrokCmdOptions toss;
    Parse(toss, {"marrok", "-T"});
    EXPECT_EQ(Switches(toss), " -T");
    EXPECT_EQ(toss.scan, 0);

    // A line program started the same way rebuilds the inherited name.
    TTolvernCmdOptions t;
    Parse(t, {"tolvern", "-L", "B"});
    EXPECT_EQ(Switches(t), " -S NordServerLong -L B");

    char buf[40];
    TStringCat cat(buf, sizeof buf);
    m.CatServer(cat);
    EXPECT_STREQ(cat.GetString(), " -S NordServerLong");
}

TEST_F(CmdLine, UnsafeServerNameIsRefused) {
    TVeskCmdOptions v;
    Parse(v, {"vesk", "-S", "../x", "-RM"});
    EXPECT_STREQ(v.serverName, "Kazorin");
    EXPECT_EQ(kazplat::ServerName(), "Kazorin");
    EXPECT_EQ(v.showCommand, TKazorinCmdOptions::ShowMinNoActive);
}

TEST_F(CmdLine, OverlongProgramPathIsNotCut) {
    std::string longPath = "/" + std::string(TKazorinCmdOptions::PathSize + 10, 'p');
    TTolvernCmdOptions o;
    Parse(o, {longPath, "-DO"});
    EXPECT_STREQ(o.programPath, "");
    EXPECT_EQ(o.openAtStart, 0);
    // Without a directory in the path the program directory is the current one.
    TTolvernCmdOptions here;
    Parse(here, {"tolvern"});
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(here.programDirectory), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/"));
}

} // namespace
