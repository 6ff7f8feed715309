// The server as a program: started headless in a scratch home, it becomes ready, serves kazdde and
// ends cleanly through the engine's shutdown whether "[Exit]", SIGTERM or Ctrl-C closes it (log
// lines on standard output, qstate.x written, no busy flag and no process left); two servers of
// other names run side by side and a second start of one hands over to it; scripts/run makes a
// default configuration in the XDG folders and runs the server until it is closed.
#include "app/application.h"
#include "platform/rundir.h"
#include "programs/tests/support/system.h"
#include "tools/testkit/files.h"
#include "tools/testkit/sanitizerenv.h"
#include "tools/testkit/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

const std::string kBin = KAZ_BIN_DIR;
const std::string kScripts = std::string(KAZ_TEST_SOURCE_DIR) + "/../../../scripts";

bool WaitFor(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A program of the test in its own process group, with only the environment given, its output in
// a file; killed with its group when the test leaves it running.
class TChild {
public:
    TChild(std::vector<std::string> argv, std::vector<std::string> env, const std::string& output)
        : output(output) {
        kaztest::AddSanitizerOptions(env);
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            int in = open("/dev/null", O_RDONLY);
            if (in >= 0) dup2(in, 0);
            std::vector<char*> a, e;
            for (auto& s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            for (auto& s : env)
                e.push_back(s.data());
            e.push_back(nullptr);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
        if (pid > 0) setpgid(pid, pid);
    }
    ~TChild() {
        if (pid > 0 && !exited) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    // The exit status once it ended within the time; -1 when it still runs.
    int Wait(int ms) {
        if (exited) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid && (exited = true); }, ms);
        if (!exited) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Output() const { return kaztest::ReadFile(output); }
    // Whether anything of its process group is left.
    bool GroupGone() const { return kill(-pid, 0) != 0 && errno == ESRCH; }

    pid_t pid = -1;
    std::string output;
    int status = 0;
    bool exited = false;
};

int Kazdde(const std::string& server, const std::string& command) {
    std::string line = kBin + "/kazdde -S " + server + " -t 10000 execute " + server + " Vesk '" + command +
                       "' >/dev/null 2>&1";
    int r = std::system(line.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

bool IsReady(const std::string& server) {
    kazplat::SetServerName(server.c_str());
    return TZazApplication::IsVeskRunning() != 0;
}

bool AnyBusyFlag(const std::string& dir) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string ext = it->path().extension().string();
        if (ext == ".bsy" || ext == ".BSY") return true;
    }
    return false;
}

// No line with the error mark "!".
void ExpectNoErrorLine(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.rfind("!", 0), 0u) << line;
}

// A first start on a fresh home: no error line, no platform noise, and the missing nodelist said
// once with what to do.
void ExpectACalmFirstStart(const std::string& text) {
    ExpectNoErrorLine(text);
    EXPECT_EQ(text.find("This plugin does not support"), std::string::npos) << text;
    const std::string hint = "No nodelist is set up yet: choose its folder and files in Setup | Nodelist";
    size_t at = text.find(hint);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(at, text.rfind(hint)) << text;
}

class VeskProgram : public ::testing::Test {
protected:
    void SetUp() override {
        home = scratch.Path() + "/home";
        for (const char* d : {"home", "win", "A", "B"})
            std::filesystem::create_directories(scratch / d);
    }
    // An installation of the server name with its root, mail folders and a Binkley outbound.
    std::string Install(const std::string& server) {
        const std::string root = scratch / server;
        for (const char* d : {"ini", "log", "inb", "outb", "pktout", "temp"})
            std::filesystem::create_directories(root + "/" + d);
        std::ofstream(scratch / "win/kazorin.ini", std::ios::app | std::ios::binary)
            << "[" << server << "]\r\nVersion=1\r\nRoot=" << root << "\r\n";
        std::ofstream(root + "/ini/zaz.ini", std::ios::binary)
            << "[KazorinDirectories]\r\nLogFiles=" << root << "/log\r\nTempFiles=" << root << "/temp\r\n"
            << "[MailPath]\r\nInbound=" << root << "/inb\r\nPacketsOut=" << root << "/pktout\r\n"
            << "[System]\r\nMainAddress=2:999/1\r\n"
            << "[OutboundSet]\r\nScanBinkley=1\r\nBinkleyQueue=" << root << "/outb\r\nDefBinkleyZone=2\r\n";
        // Mail on hold for a node: the queue scans it at start and when asked.
        std::ofstream(root + "/outb/03e70005.hlo") << root << "/temp/file.txt\n";
        std::ofstream(root + "/temp/file.txt") << "x";
        return root;
    }
    std::vector<std::string> Env(bool kazorinHome = true) const {
        std::vector<std::string> env{
            "PATH=/usr/bin:/bin",
            "QT_QPA_PLATFORM=offscreen",
            "HOME=" + home,
            "XDG_RUNTIME_DIR=" + privateRunDirectory.Path(),
            "XDG_CONFIG_HOME=" + (scratch / "config"),
            "XDG_DATA_HOME=" + (scratch / "data"),
        };
        if (kazorinHome) env.push_back("KAZORIN_HOME=" + (scratch / "win"));
        return env;
    }
    std::unique_ptr<TChild> StartVesk(const std::string& server, const std::string& out) {
        return std::make_unique<TChild>(std::vector<std::string>{kBin + "/vesk", "-S", server}, Env(),
                                        scratch / out);
    }

    kaztest::TScratchDir scratch{"vesk-it"};
    std::string home;
};

TEST_F(VeskProgram, EveryWayOfClosingEndsThroughTheShutdown) {
    const std::string root = Install("A");
    struct {
        const char* how;
        std::function<void(TChild&)> close;
    } ways[] = {
        {"Exit command", [](TChild&) { EXPECT_EQ(Kazdde("A", "[Exit]"), 0); }},
        {"SIGTERM", [](TChild& c) { kill(c.pid, SIGTERM); }},
        {"Ctrl-C", [](TChild& c) { kill(-c.pid, SIGINT); }},
    };
    for (auto& w : ways) {
        SCOPED_TRACE(w.how);
        std::filesystem::remove(root + "/ini/qstate.x");
        auto vesk = StartVesk("A", "out.txt");
        ASSERT_TRUE(WaitFor([] { return IsReady("A"); }, 30000)) << vesk->Output();
        // It answers from outside while it runs, and stays up.
        EXPECT_EQ(Kazdde("A", "[Rescan]"), 0);
        EXPECT_EQ(Kazdde("A", "[Nonsense]"), 1);
        EXPECT_EQ(vesk->Wait(300), -1);
        w.close(*vesk);
        EXPECT_EQ(vesk->Wait(40000), 0) << vesk->Output();
        std::string out = vesk->Output();
        EXPECT_NE(out.find("Vesk launched"), std::string::npos) << out;
        EXPECT_NE(out.find("Shutdown completed"), std::string::npos) << out;
        EXPECT_NE(out.find("The End."), std::string::npos) << out;
        EXPECT_NE(kaztest::ReadFile(root + "/ini/qstate.x").find("2:999/5="), std::string::npos);
        EXPECT_FALSE(AnyBusyFlag(root));
        EXPECT_TRUE(vesk->GroupGone());
        EXPECT_FALSE(IsReady("A"));
    }
}

TEST_F(VeskProgram, TwoServerNamesRunSideBySideAndASecondStartHandsOver) {
    Install("A");
    Install("B");
    auto a = StartVesk("A", "a.txt");
    auto b = StartVesk("B", "b.txt");
    ASSERT_TRUE(WaitFor([] { return IsReady("A") && IsReady("B"); }, 30000)) << a->Output() << b->Output();
    // Another start of A finds A running, hands over with "[Show]" and ends at once.
    auto again = StartVesk("A", "again.txt");
    EXPECT_EQ(again->Wait(20000), 0) << again->Output();
    EXPECT_EQ(again->Output().find("Vesk launched"), std::string::npos);
    EXPECT_EQ(a->Wait(100), -1);
    // Each is closed under its own name only.
    EXPECT_EQ(Kazdde("B", "[Exit]"), 0);
    EXPECT_EQ(b->Wait(40000), 0) << b->Output();
    EXPECT_EQ(a->Wait(300), -1);
    EXPECT_TRUE(IsReady("A"));
    EXPECT_EQ(Kazdde("A", "[Exit]"), 0);
    EXPECT_EQ(a->Wait(40000), 0) << a->Output();
    EXPECT_NE(a->Output().find("Shutdown completed"), std::string::npos);
}

TEST_F(VeskProgram, RunScriptMakesADefaultConfigurationAndServesUntilClosed) {
    const std::string script = kScripts + "/run";
    ASSERT_TRUE(std::filesystem::exists(script)) << script;
    std::vector<std::string> env = Env(false);
    env.push_back("KAZORIN_RUN_NO_BUILD=1");
    env.push_back("KAZORIN_BUILD=" + kBin + "/..");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TChild run({"/bin/bash", script}, env, scratch / "run.txt");
        ASSERT_TRUE(WaitFor([] { return IsReady("Kazorin"); }, 30000)) << run.Output();
        EXPECT_EQ(Kazdde("Kazorin", "[Exit]"), 0);
        EXPECT_EQ(run.Wait(40000), 0) << run.Output();
        EXPECT_NE(run.Output().find("Shutdown completed"), std::string::npos) << run.Output();
        EXPECT_TRUE(run.GroupGone());
        if (round == 0) ExpectACalmFirstStart(run.Output());
    }
    // The configuration went to the XDG folders, made once.
    const std::string ini = kaztest::ReadFile(scratch / "config/kazorin/kazorin.ini");
    const std::string root = scratch / "data/kazorin";
    EXPECT_NE(ini.find("[Kazorin]\r\nVersion=1\r\nRoot=" + root + "\r\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("[Kazorin]"), ini.rfind("[Kazorin]"));
    EXPECT_NE(kaztest::ReadFile(root + "/ini/zaz.ini").find("LogFiles=" + root + "/log"), std::string::npos);
    EXPECT_NE(kaztest::ReadFile(root + "/log/vesk.log").find("Vesk launched"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(root + "/ini/qstate.x"));
    ExpectNoErrorLine(kaztest::ReadFile(root + "/log/vesk.log"));
}

// A blank after the address of a queue execute once ended the server; now each is refused with a
// line and the server goes on serving.
TEST_F(VeskProgram, AMalformedExecuteIsRefusedAndTheServerStaysUp) {
    const std::string root = Install("A");
    auto vesk = StartVesk("A", "out.txt");
    ASSERT_TRUE(WaitFor([] { return IsReady("A"); }, 30000)) << vesk->Output();
    for (const char* command :
         {"[SendFiles(2:5020/2 )]", "[Poll(2:5020/2 )]", "[RequestFiles(2:5020/2 )]", "[Command(-1)]"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Kazdde("A", command), 1);
        EXPECT_EQ(vesk->Wait(100), -1) << vesk->Output();
    }
    EXPECT_EQ(Kazdde("A", "[Poll(2:5020/2)]"), 0);
    EXPECT_EQ(Kazdde("A", "[Exit]"), 0);
    EXPECT_EQ(vesk->Wait(40000), 0) << vesk->Output();
    const std::string log = kaztest::ReadFile(root + "/log/vesk.log");
    for (const char* name : {"SendFiles", "Poll", "RequestFiles"})
        EXPECT_NE(log.find(std::string("Vesk: ") + name + ": blank at an end of \"2:5020/2 \""),
                  std::string::npos)
            << log;
    EXPECT_NE(log.find("Vesk: bad command number \"-1\""), std::string::npos) << log;
}

// Every command that takes an address, through a real DDE execute: a good address is acted on and
// logged, a bad one is refused with its line, and the server goes on to the next.
TEST_F(VeskProgram, EachAddressCommandActsOnAGoodAddressAndRefusesABadOne) {
    const std::string root = Install("A");
    auto vesk = StartVesk("A", "out.txt");
    ASSERT_TRUE(WaitFor([] { return IsReady("A"); }, 30000)) << vesk->Output();
    const std::string file = root + "/temp/file.txt";
    const std::string bad = "2:99999/1";
    struct {
        std::string name, good, goodLine, badLine;
    } const cases[] = {
        // The poll makes the entry the row commands act on; DeleteMail ends with it.
        {"Poll", "2:5020/2", "", "Vesk: bad address \"" + bad + "\""},
        {"Hold", "2:5020/2", "Queue: Hold 2:5020/2, state", "Vesk: Hold needs a node address, not \"" + bad},
        {"Immediate", "2:5020/2", "Queue: Immediate 2:5020/2, state ready",
         "Vesk: Immediate needs a node address"},
        {"Normal", "2:5020/2", "Queue: Normal 2:5020/2, state", "Vesk: Normal needs a node address"},
        {"ResetCounters", "2:5020/2", "Queue: ResetCounters 2:5020/2, state", "Vesk: ResetCounters needs"},
        {"CallNext", "2:5020/2", "Queue: CallNext 2:5020/2, state", "Vesk: CallNext needs a node address"},
        {"RescanMail", "2:5020/2", "Queue: RescanMail 2:5020/2, state",
         "Vesk: RescanMail needs a node address"},
        {"SendFiles", "2:5020/2 " + file, "", "Vesk: bad address \"" + bad + "\""},
        {"RequestFiles", "2:5020/2 FILES secret", "", "Vesk: bad address \"" + bad + "\""},
        {"DeleteMail", "2:5020/2", "Queue: DeleteMail 2:5020/2, state",
         "Vesk: DeleteMail needs a node address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Kazdde("A", "[" + c.name + "(" + c.good + ")]"), 0);
        const std::string badArgument = c.name == "SendFiles" ? bad + " " + file : bad;
        EXPECT_EQ(Kazdde("A", "[" + c.name + "(" + badArgument + ")]"), 1);
        // The lists hold the file and the request until DeleteMail takes them with the entry's mail.
        const std::string lists = kaztest::ReadFile(root + "/ini/send.x");
        if (c.name == "RequestFiles") {
            EXPECT_NE(lists.find(file), std::string::npos) << lists;
            EXPECT_NE(lists.find("FILES"), std::string::npos) << lists;
        }
        if (c.name == "DeleteMail") {
            EXPECT_EQ(lists.find(file), std::string::npos) << lists;
        }
    }
    EXPECT_EQ(Kazdde("A", "[Exit]"), 0);
    EXPECT_EQ(vesk->Wait(40000), 0) << vesk->Output();
    const std::string log = kaztest::ReadFile(root + "/log/vesk.log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.goodLine.empty()) {
            EXPECT_NE(log.find(c.goodLine), std::string::npos) << log;
        }
        EXPECT_NE(log.find(c.badLine), std::string::npos) << log;
    }
}

// Without the [name] section in kazorin.ini and with nobody to answer, the server says why it does
// not run and ends, each line ended.
TEST_F(VeskProgram, WithoutItsSectionAHeadlessStartEndsWithWholeLines) {
    TChild vesk({kBin + "/vesk"}, Env(), scratch / "nosection.txt");
    EXPECT_EQ(vesk.Wait(30000), 0) << vesk.Output();
    std::string out = vesk.Output();
    EXPECT_NE(out.find("Unable to find [Kazorin] section"), std::string::npos) << out;
    EXPECT_NE(out.find("cancelled"), std::string::npos) << out;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n') << out;
    EXPECT_EQ(out.find("This plugin does not support"), std::string::npos) << out;
}

// A nodelist past what the index can address (2 million lines, over 16 MiB) is refused: the
// server's compile says why on an error line of vesk.log and the lookups keep the previous index.
TEST_F(VeskProgram, ANodelistTooLargeForTheIndexKeepsThePreviousIndexAndSaysWhy) {
    const std::string root = Install("A");
    // The index keeps each list's path in a field of 99 characters: the lists lie in a short folder.
    kaztest::TScratchDir shortDir("vesknl", true);
    const std::string nl = shortDir / "nl";
    std::filesystem::create_directories(nl);
    e2etest::WriteNodelistSetup(root + "/ini", nl, "NODELIST.999");
    std::ofstream(nl + "/NODELIST.001", std::ios::binary)
        << "Zone,2,Z,P,S,1-1,300,\r\nHost,999,H,P,S,1-1,300,\r\n,5,Known,P,S,1-1,300,\r\n";
    const std::string index = nl + "/nodelist.idx", log = root + "/log/vesk.log";
    auto vesk = StartVesk("A", "out.txt");
    ASSERT_TRUE(WaitFor([] { return IsReady("A"); }, 30000)) << vesk->Output();
    ASSERT_EQ(Kazdde("A", "[UpdateNodelist]"), 0);
    ASSERT_TRUE(WaitFor([&] { return kaztest::ReadFile(index).find("ZazNL") != std::string::npos; }, 30000))
        << vesk->Output();
    ASSERT_TRUE(WaitFor(
        [&] { return std::filesystem::exists(index) && !std::filesystem::exists(nl + "/nlindex.new"); },
        30000));
    const std::string before = kaztest::ReadFile(index);
    ASSERT_GT(before.size(), 100u);

    {
        std::string big = "Zone,2,Z,P,S,1-1,300,\r\nHost,999,H,P,S,1-1,300,\r\n";
        big.reserve(2000000 * 12 + 100);
        for (int n = 0; n < 2000000; ++n)
            big += ",1,N,P,S,-,\r\n";
        ASSERT_GT(big.size(), size_t(16) << 20);
        std::ofstream(nl + "/NODELIST.002", std::ios::binary) << big;
    }
    // Newer than the first list, so the compile takes it.
    std::filesystem::last_write_time(nl + "/NODELIST.002",
                                     std::filesystem::last_write_time(nl + "/NODELIST.001") +
                                         std::chrono::hours(24));
    ASSERT_EQ(Kazdde("A", "[UpdateNodelist]"), 0);
    const std::string refused =
        "Nodelist index not rebuilt, the previous one is kept: Nodelist file larger than "
        "16777215 bytes: " +
        nl + "/NODELIST.002 not added";
    ASSERT_TRUE(WaitFor([&] { return kaztest::ReadFile(log).find(refused) != std::string::npos; }, 60000))
        << kaztest::ReadFile(log);
    const std::string text = kaztest::ReadFile(log);
    const size_t line = text.rfind('\n', text.find(refused));
    EXPECT_EQ(text[line == std::string::npos ? 0 : line + 1], '!') << "an error line: " << text;
    EXPECT_EQ(kaztest::ReadFile(index), before);
    EXPECT_FALSE(std::filesystem::exists(nl + "/nlindex.new"));
    EXPECT_EQ(Kazdde("A", "[Exit]"), 0);
    EXPECT_EQ(vesk->Wait(40000), 0) << vesk->Output();
}

} // namespace
