// The line program run as the server starts it: connected to a server hosted by this test, it opens
// its port, takes the server's behaviour and ends when the server shuts down; started alone it starts
// the server itself and waits for it; a second start of the same line hands over to the first, and
// lines of two server names run side by side.
#include "programs/tolvern/tests/support/lineinstall.h"
#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"
#include "tools/testkit/scratch.h"
#include "tools/testkit/serverhost.h"
#include "util/ddeconv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

using kaztest::ReadFile;
using kaztest::StartPeer;

const std::string kTolvern = std::string(KAZ_BIN_DIR) + "/tolvern";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The server a line program starts: this test program again, hosting the engine under the server
// name of its command line ("-S name"), with the behaviour "DAY" for line A. It shuts down once
// line A has opened its port and taken the behaviour, and notes its command line.
TEST(TolvernServerRole, Serve) {
    const char* args = std::getenv("KAZ_TOLVERN_ROLE_ARGS");
    if (!args) GTEST_SKIP() << "runs only as the server started by a line program";
    std::ofstream(std::getenv("KAZ_TOLVERN_ROLE_NOTE")) << args;
    std::string a = args;
    const size_t s = a.find("-S ");
    ASSERT_NE(s, std::string::npos) << a;
    std::string name = a.substr(s + 3);
    name = name.substr(0, name.find(' '));
    kaztest::TServerHost host(name.c_str());
    host.site.mailEvents['A'] = "DAY";
    ASSERT_TRUE(host.PumpUntil([&] { return host.Recorded("A:PortOpened()"); }, 60000));
    // The behaviour goes with the answer to "TolvernReady"; a moment for the line to show it.
    host.PumpUntil([] { return false; }, 1000);
    host.Shutdown();
    EXPECT_TRUE(host.log.Has("Shutdown completed"));
}

class TolvernProgram : public ::testing::Test {
protected:
    // The line program with its output in a file of the scratch folder; env sets variables of its own.
    pid_t Start(const std::vector<std::string>& args, const std::string& out,
                const std::vector<std::string>& env = {}, const std::string& program = kTolvern) {
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        return StartPeer(argv, 90, scratch / out, scratch.Path());
    }
    std::string Output(const std::string& out) { return ReadFile(scratch / out); }

    kaztest::TScratchDir scratch{"kaz-tolvern"};
};

TEST_F(TolvernProgram, ConnectsTakesTheBehaviourAndEndsWithTheServer) {
    tolverntest::TLineInstall install({"TolA"});
    kaztest::TServerHost host("TolA");
    host.site.mailEvents['A'] = "NIGHT";
    // A lower-case letter is the same line.
    pid_t line = Start({"-L", "a", "-RM"}, "a.out");
    ASSERT_TRUE(host.PumpUntil([&] { return host.Recorded("A:PortOpened()"); })) << Output("a.out");
    EXPECT_TRUE(host.Recorded("A:TolvernReady()"));
    EXPECT_TRUE(host.Recorded("A:CanOpenPort()"));
    ASSERT_TRUE(host.PumpUntil([&] { return Contains(Output("a.out"), "Behaviour: NIGHT"); }))
        << Output("a.out");
    host.Shutdown();
    EXPECT_TRUE(host.log.Has("Shutdown completed"));
    EXPECT_EQ(host.PumpUntilExit(line), 0) << Output("a.out");
    const std::string out = Output("a.out");
    EXPECT_TRUE(Contains(out, "Connected to Vesk")) << out;
    EXPECT_TRUE(Contains(out, "Line closed")) << out;
    EXPECT_TRUE(host.Recorded("A:PortClosed()"));
}

// The Modem menu's three toggles as executes from outside (a headless line has no menu): each is
// written into the line's section of line.ini, and hold tells the server at once that the line
// cannot call.
TEST_F(TolvernProgram, TheModemTogglesAreExecutesOfTheLine) {
    tolverntest::TLineInstall install({"TolA"});
    kaztest::TServerHost host("TolA");
    pid_t line = Start({"-L", "A"}, "toggles.out");
    ASSERT_TRUE(host.PumpUntil([&] { return host.Recorded("A:PortOpened()"); })) << Output("toggles.out");
    auto kazdde = [&](const std::string& command) {
        pid_t p = StartPeer({std::string(KAZ_BIN_DIR) + "/kazdde", "-S", "TolA", "-t", "10000", "execute",
                             "TolA", "A", command},
                            30, scratch / "kazdde.out", scratch.Path());
        return host.PumpUntilExit(p);
    };
    // line.ini holds line A alone: the key's value wherever it stands.
    auto key = [&](const char* name) {
        const std::string ini = ReadFile(install.Root() + "/ini/line.ini");
        const std::string want = std::string("\n") + name + "=";
        size_t at = ini.find(want);
        if (at == std::string::npos) return std::string("(none)");
        at += want.size();
        return ini.substr(at, ini.find_first_of("\r\n", at) - at);
    };
    struct Case {
        const char* command;
        int exit;
        const char* key;
        const char* value;
        const char* logLine;
    } cases[] = {
        {"[AutoAnswer(0)]", 0, "LineAutoAnswer", "0", "Auto answer mode off"},
        {"[AutoAnswer(0)]", 0, "LineAutoAnswer", "0", "Auto answer mode off"}, // set, not toggled
        {"[AutoAnswer]", 0, "LineAutoAnswer", "1", "Auto answer mode on"},
        {"[QuickDial(1)]", 0, "QuickDial", "1", "Quick dial mode on"},
        {"[HoldAllMail(1)]", 0, "HoldAllMail", "1", "Hold outgoing calls on"},
        {"[AutoAnswer(yes)]", 1, "LineAutoAnswer", "1", "AutoAnswer: the argument is 0 or 1, not \"yes\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kazdde(c.command), c.exit) << c.command << ": " << ReadFile(scratch / "kazdde.out");
        EXPECT_EQ(key(c.key), c.value) << c.command;
        EXPECT_TRUE(host.PumpUntil([&] { return Contains(Output("toggles.out"), c.logLine); }, 5000))
            << c.command << Output("toggles.out");
    }
    EXPECT_TRUE(host.Recorded("A:CannotCall()"));
    host.Shutdown();
    EXPECT_EQ(host.PumpUntilExit(line), 0) << Output("toggles.out");
}

TEST_F(TolvernProgram, AServerThatGoesAwayEndsTheLine) {
    tolverntest::TLineInstall install({"TolA"});
    auto host = std::make_unique<kaztest::TServerHost>("TolA");
    pid_t line = Start({"-L", "A"}, "gone.out");
    ASSERT_TRUE(host->PumpUntil([&] { return host->Recorded("A:PortOpened()"); })) << Output("gone.out");
    // No "Exit" first: the server's end of the conversation just goes.
    host.reset();
    EXPECT_EQ(kaztest::WaitPeer(line), 0) << Output("gone.out");
    EXPECT_TRUE(Contains(Output("gone.out"), "Vesk closed")) << Output("gone.out");
    EXPECT_TRUE(Contains(Output("gone.out"), "Line closed")) << Output("gone.out");
}

TEST_F(TolvernProgram, DoNotOpenKeepsThePortClosedUntilTheServerEndsIt) {
    tolverntest::TLineInstall install({"TolA"});
    kaztest::TServerHost host("TolA");
    pid_t line = Start({"-L", "A", "-DO"}, "do.out");
    ASSERT_TRUE(host.PumpUntil([&] { return host.Recorded("A:TolvernReady()"); })) << Output("do.out");
    host.PumpUntil([] { return false; }, 1500);
    EXPECT_FALSE(host.Recorded("A:CanOpenPort()")) << "-DO opens no port";
    // Closing the server ends a line program whose port is closed at once.
    host.Shutdown();
    EXPECT_EQ(host.PumpUntilExit(line), 0) << Output("do.out");
}

// A port name longer than a path may be is refused when line.ini is read, never cut into another
// device: the line says so and does not open.
TEST_F(TolvernProgram, APortNameLongerThanAPathKeepsTheLineClosed) {
    tolverntest::TLineInstall install({"TolA"});
    const std::string ini = install.Root() + "/ini/line.ini";
    std::string text = ReadFile(ini);
    const size_t at = text.find("ComPort=COM1");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 12, "ComPort=/dev/" + std::string(251, 'x'));
    std::ofstream(ini, std::ios::binary) << text;
    kaztest::TServerHost host("TolA");
    pid_t line = Start({"-L", "A"}, "long.out");
    ASSERT_TRUE(host.PumpUntil([&] { return Contains(Output("long.out"), "Bad Line options!"); }))
        << Output("long.out");
    EXPECT_TRUE(Contains(Output("long.out"), "Path longer than 255 bytes refused: [LineA] ComPort"))
        << Output("long.out");
    EXPECT_FALSE(host.Recorded("A:PortOpened()"));
    host.Shutdown();
    EXPECT_EQ(host.PumpUntilExit(line), 0) << Output("long.out");
}

TEST_F(TolvernProgram, AloneStartsTheServerAndRunsBesideAnotherServerName) {
    tolverntest::TLineInstall install({"TolA", "TolC"});
    // This test hosts TolA; TolC is started by its line program, from the line program's folder.
    kaztest::TServerHost host("TolA");
    const std::string bin = scratch / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(kTolvern, bin + "/tolvern");
    const std::string note = scratch / "server.args";
    kaztest::WriteScript(bin, "vesk",
                         "#!/bin/sh\nKAZ_TOLVERN_ROLE_ARGS=\"$*\" KAZ_TOLVERN_ROLE_NOTE='" + note +
                             "' exec '" + SelfPath() + "' --gtest_filter=TolvernServerRole.Serve\n");

    pid_t lineA = Start({"-L", "A"}, "tola.out");
    ASSERT_TRUE(host.PumpUntil([&] { return host.Recorded("A:PortOpened()"); })) << Output("tola.out");

    // Line A of the other server name: no server runs for it, so the line starts it.
    pid_t lineC = Start({"-L", "A"}, "tolc.out", {"KAZORIN_SERVER=TolC"}, bin + "/tolvern");
    // A second line A of the first server hands over to the running one and ends.
    pid_t second = Start({"-L", "A"}, "second.out");
    EXPECT_EQ(host.PumpUntilExit(second), 1) << Output("second.out");

    EXPECT_EQ(host.PumpUntilExit(lineC, 90000), 0) << Output("tolc.out");
    const std::string c = Output("tolc.out");
    EXPECT_TRUE(Contains(c, "Starting Vesk")) << c;
    EXPECT_TRUE(Contains(c, "Connected to Vesk")) << c;
    EXPECT_TRUE(Contains(c, "Behaviour: DAY")) << c;
    EXPECT_TRUE(Contains(ReadFile(note), "-S TolC")) << ReadFile(note);

    // The first line never saw any of it.
    EXPECT_FALSE(Contains(Output("tola.out"), "Vesk closed"));
    host.Shutdown();
    EXPECT_EQ(host.PumpUntilExit(lineA), 0) << Output("tola.out");
}

TEST_F(TolvernProgram, StartsTheRealServer) {
    const std::string vesk = std::string(KAZ_BIN_DIR) + "/vesk";
    if (!kaztest::HaveProgram(vesk) || Contains(ReadFile(vesk), "is not built yet"))
        GTEST_SKIP() << "bin/vesk is still the stub that says it is not built yet";
    tolverntest::TLineInstall install({"TolR"});
    kazplat::SetServerName("TolR");
    pid_t line = Start({"-L", "A", "-DO"}, "real.out");
    // The line starts the server and connects; then the server is asked to close, which ends both.
    bool connected = false;
    for (int i = 0; i < 600 && !connected; ++i) {
        connected = Contains(Output("real.out"), "Connected to Vesk");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(connected) << Output("real.out");
    {
        TDdeInstance dde(nullptr);
        TDdeClient server("TolR", "Vesk", CF_TEXT);
        ASSERT_TRUE(server.Connect());
        server.ExecuteInfo("Exit");
        server.Disconnect();
    }
    int code = -1;
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        if (waitpid(line, &status, WNOHANG) == line) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (code == -1) {
        kill(line, SIGKILL);
        waitpid(line, nullptr, 0);
    }
    // The server ends after its lines; one that does not is this test's (it runs in this test's
    // private run directory) and is ended here.
    for (int i = 0; i < 300 && !tolverntest::ProgramsOfThisTest(vesk, privateRunDirectory.Path()).empty();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (pid_t pid : tolverntest::ProgramsOfThisTest(vesk, privateRunDirectory.Path())) {
        ADD_FAILURE() << "the server did not end";
        kill(pid, SIGKILL);
    }
    EXPECT_EQ(code, 0) << Output("real.out");
    EXPECT_TRUE(Contains(Output("real.out"), "Vesk closed") ||
                Contains(Output("real.out"), "Disconnected from Vesk"))
        << Output("real.out");
}

} // namespace
