// External program command lines: each switch's value, the refusals, values that hold blanks staying
// one argument, and a line that does not fit refused whole.
#include "session/external.h"
#include "tools/testkit/capturelog.h"

#include <gtest/gtest.h>

namespace {

using kazdoor::BuildExternalCommand;
using kazdoor::TExternalContext;

// Handle type and item tag keep their defaults here; the tests that need them set them on their
// own copy. The connect text holds blanks and a semicolon on purpose, to show that a value is not
// split or cut at them.
TExternalContext Line() {
    TExternalContext x;
    x.lineTag = "LINEB";
    x.lineLetter = 'B';
    x.portName = "COM2";
    x.portSpeed = 38400;
    x.connectSpeed = 14400;
    x.connectText = "14400/ARQ/V32bis; rm -rf x";
    x.fossilId = 1;
    x.keptHandle = 7;
    x.mailOnlyRemaining = 42;
    return x;
}

// Switches are replaced inside each argument, so "-F%F" becomes "-F1", and a doubled percent gives
// a single one. Runs of blanks produce no empty arguments, and the program itself is argument 0
// even when nothing follows it.
TEST(ExternalCommand, SwitchesGiveTheirValues) {
    struct Case {
        const char* args;
        int handleType;
        std::vector<std::string> argv;
    } cases[] = {
        {"%B %b %C %E %L %n %p %T", 0, {"/t/bbs", "14400", "38400", "2", "MNP", "LINEB", "2", "1", "42"}},
        {"100%% -x%%y", 0, {"/t/bbs", "100%", "-x%y"}},
        {"-F%F", 0, {"/t/bbs", "-F1"}},
        {"-h%h", 1, {"/t/bbs", "-h7"}},
        {"", 0, {"/t/bbs"}},
        {"  a   b  ", 0, {"/t/bbs", "a", "b"}},
    };
    for (const Case& c : cases) {
        TCaptureLog log;
        TExternalContext x = Line();
        // Only the "%h" case has an open handle type. With type 1 and no "%h" in the line the
        // command is refused, so the other cases need type 0.
        x.portHandleType = c.handleType;
        std::vector<std::string> argv;
        EXPECT_TRUE(BuildExternalCommand("/t/bbs", c.args, x, log, argv)) << c.args;
        EXPECT_EQ(argv, c.argv) << c.args;
    }
}

// Splitting follows the blanks of the template, not those of a value: "-c %e -m=%e!" gives the
// program and three arguments. Literal text touching a switch stays joined to its value, as "-m="
// and "!" do in argument 3.
TEST(ExternalCommand, ConnectTextIsOneArgumentWhateverItHolds) {
    TCaptureLog log;
    std::vector<std::string> argv;
    ASSERT_TRUE(BuildExternalCommand("/t/bbs", "-c %e -m=%e!", Line(), log, argv));
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_EQ(argv[2], "14400/ARQ/V32bis; rm -rf x");
    EXPECT_EQ(argv[3], "-m=14400/ARQ/V32bis; rm -rf x!");
}

// The base context is valid, and each row changes only what its refusal needs. Handle type 1 is
// the one that takes the kept handle, so there a handle of -1 is refused, and so is a line that
// never uses "%h".
TEST(ExternalCommand, RefusedLinesNameTheReason) {
    struct Case {
        const char* args;
        int handleType;
        long fossil;
        const char* port;
        int kept;
        const char* line;
    } cases[] = {
        {"%h", 0, 1, "COM2", 7, "Cannot use switch '%h' if port is closed"},
        {"%h", 2, 1, "COM2", 7, "Cannot use 32-bit port handle '%h' in Kazorin/win16"},
        {"%h", 1, 1, "COM2", -1, "TTolvernDoor::TranslateExecute K1"},
        {"%h", 5, 1, "COM2", 7, "Unknown port handle type 5 (handshake ITEM)"},
        {"-x", 1, 1, "COM2", 7, "Port left open and switch '%h' not used"},
        {"%F", 0, -1, "COM2", 7, "Cannot use switch '%F' for this line"},
        {"%p", 0, 1, "/dev/ttyS1", 7, "Cannot use handshake switch '%p' for this line"},
        {"%q", 0, 1, "COM2", 7, "Unknown handshake switch '%q'"},
    };
    for (const Case& c : cases) {
        TCaptureLog log;
        TExternalContext x = Line();
        x.portHandleType = c.handleType;
        x.fossilId = c.fossil;
        x.portName = c.port;
        x.keptHandle = c.kept;
        x.itemTag = "ITEM";
        // The vector starts with an old entry, to prove that a refusal empties it and a caller
        // cannot run a half-built command.
        std::vector<std::string> argv{"stale"};
        EXPECT_FALSE(BuildExternalCommand("/t/bbs", c.args, x, log, argv)) << c.args;
        EXPECT_TRUE(argv.empty()) << c.args;
        EXPECT_TRUE(log.Has(c.line)) << c.args;
    }
}

TEST(ExternalCommand, PercentAtTheEndStopsTheCopyOnly) {
    TCaptureLog log;
    std::vector<std::string> argv;
    // A lone percent as the last character is dropped with a log line, but the text before it
    // stays: "x%" gives "x" and the call still succeeds.
    EXPECT_TRUE(BuildExternalCommand("/t/bbs", "-a x%", Line(), log, argv));
    EXPECT_EQ(argv, (std::vector<std::string>{"/t/bbs", "-a", "x"}));
    EXPECT_TRUE(log.Has("Character '%' found at the end of command line"));
}

TEST(ExternalCommand, ALineThatDoesNotFitIsRefusedNotCut) {
    const std::string program = "/t/bbs"; // 6 characters and a blank
    // Program and blank take 7 characters, so this argument brings the line to exactly
    // ExternalCommandChars, the longest length accepted.
    std::string fits(kazdoor::ExternalCommandChars - 7, 'a');
    TCaptureLog log;
    std::vector<std::string> argv;
    EXPECT_TRUE(BuildExternalCommand(program, fits, Line(), log, argv));
    EXPECT_EQ(argv.back().size(), fits.size());
    // One character more, here coming from a switch's value, refuses the whole line.
    TExternalContext x = Line();
    x.lineTag = "LINEBX";
    // Room is left for the 5 characters of "LINEB", so "%L" fills the line exactly. With the 6 of
    // "LINEBX" it is one too long, which shows that the length is measured after the switches are
    // replaced.
    std::string over(kazdoor::ExternalCommandChars - 7 - 5, 'a');
    EXPECT_TRUE(BuildExternalCommand(program, over + "%L", Line(), log, argv));
    EXPECT_FALSE(BuildExternalCommand(program, over + "%L", x, log, argv));
    EXPECT_TRUE(argv.empty());
    EXPECT_TRUE(log.Has("Command line too long"));
}

TEST(ExternalCommand, ProgramTextSplitsAtTheFirstBlank) {
    std::string p, a;
    kazdoor::SplitProgramText("bbs.exe -p %p -x", p, a);
    EXPECT_EQ(p, "bbs.exe");
    EXPECT_EQ(a, "-p %p -x");
    // A blank in first place ends the program name at once, leaving it empty.
    kazdoor::SplitProgramText(" lead", p, a);
    EXPECT_EQ(p, "");
}

} // namespace
