// A human caller at a real terminal: a tmux pane runs socat on the pty of the stand-alone virtual
// modem, dials our line, and the test types into the pane and reads its screen. Our line answers on
// a virtual modem of its own, runs the answering handshake, and the terminal answers its ANSI probe.
#include "comm/answer.h"
#include "comm/modem.h"

#include "comm/tests/support/portkit.h"
#include "platform/commport.h"
#include "util/path.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace kaztest;

namespace {

// Children start with no signal blocked and default handlers: the event loop's own settings would
// leave a tmux client or socat deaf to the signals it waits for.
struct TSpawnAttr {
    posix_spawnattr_t attr;
    TSpawnAttr() {
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~TSpawnAttr() { posix_spawnattr_destroy(&attr); }
};

bool OnPath(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Runs a short command without a shell, standard input from /dev/null, and returns its standard
// output; a command that takes more than 10 s is killed.
std::string RunCommand(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    pid_t pid = -1;
    TSpawnAttr spawnAttr;
    int rc = posix_spawnp(&pid, argv[0], &fa, &spawnAttr.attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    std::string out;
    if (rc == 0) {
        // Done when the program has exited: a tmux client's output fd is also held by its server.
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        uint64_t end = GetTickCount() + 10000;
        int st = 0;
        bool exited = false;
        while (!exited) {
            struct pollfd pfd = {p[0], POLLIN, 0};
            poll(&pfd, 1, 20);
            ReadAvailable(p[0], out);
            exited = waitpid(pid, &st, WNOHANG) == pid;
            if (!exited && GetTickCount() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                break;
            }
        }
        ReadAvailable(p[0], out);
    }
    close(p[0]);
    return out;
}

// Starts a program that leaves a server behind (tmux new-session -d): standard output to /dev/null,
// no time limit on what it leaves (the test kills that server), a bounded wait for the program itself.
bool RunStarter(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    TSpawnAttr spawnAttr;
    int rc = posix_spawnp(&pid, argv[0], &fa, &spawnAttr.attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int st = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) && WEXITSTATUS(st) == 0;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return false;
}

class HumanCaller : public ::testing::Test,
                    public TCommTestBase,
                    public TModemCallback,
                    public THandshakeCallback {
protected:
    HumanCaller()
        : tools("kazhuman"), path(home.Path().c_str()), profile(log, path), comm(owner, log, trace) {
        szcopy(line.Tag, "A", sizeof line.Tag);
        modemOptions.Response.SetDefaultValues();
        szcopy(modemOptions.Init, "ATZ^r^wATE0&C1&D2^r^w", sizeof modemOptions.Init);
        szcopy(modemOptions.Answer, "ATA^r", sizeof modemOptions.Answer);
        szcopy(modemOptions.Hangup, "^d^p^u", sizeof modemOptions.Hangup);
        answerOptions.AnswerTimeout = 60;
        common.FastType = 1;
        common.Emsi = 1;
        szcopy(common.TextEscTwice, "Press ESC twice for the BBS", sizeof common.TextEscTwice);
        profile.WriteData(common);
        std::ofstream(tools / "hello", std::ios::binary) << "Welcome, human caller!\r\n";
        tmuxSocket = socketDir / "tmux.sock";
    }
    ~HumanCaller() override {
        if (!tmuxSocket.empty() && started) RunCommand({"tmux", "-S", tmuxSocket, "kill-server"});
        if (vmodemPid > 0) {
            kill(vmodemPid, SIGTERM);
            int st = 0;
            waitpid(vmodemPid, &st, 0);
        }
        if (vmodemOut >= 0) close(vmodemOut);
        hs.reset();
        modem.reset();
    }

    // The stand-alone modem of the caller; its pty path.
    std::string StartCallerModem(int ourPort) {
        std::string spec = "dial=777=127.0.0.1:" + std::to_string(ourPort);
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return "";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        std::string bin = KAZ_BIN_DIR "/vmodem";
        std::vector<std::string> args = {"timeout", "120", bin, spec};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        TSpawnAttr spawnAttr;
        int rc = posix_spawnp(&vmodemPid, "timeout", &fa, &spawnAttr.attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        vmodemOut = p[0];
        if (rc != 0) return "";
        fcntl(vmodemOut, F_SETFL, O_NONBLOCK);
        std::string out;
        if (!ReadPumping(vmodemOut, out, 1, 10000)) return "";
        Pump([&] {
            ReadAvailable(vmodemOut, out);
            return out.find('\n') != std::string::npos;
        });
        size_t at = out.find("pty ");
        if (at == std::string::npos) return "";
        size_t end = out.find('\n', at);
        return out.substr(at + 4, end - at - 4);
    }
    std::string Screen() {
        return RunCommand({"tmux", "-S", tmuxSocket, "capture-pane", "-p", "-t", "human"});
    }
    bool ScreenShows(const std::string& text, uint64_t ms = 30000) {
        uint64_t next = 0;
        return Pump(
            [&] {
                if (GetTickCount() < next) return false;
                next = GetTickCount() + 200;
                return Screen().find(text) != std::string::npos;
            },
            ms);
    }
    void Keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"tmux", "-S", tmuxSocket, "send-keys", "-t", "human"});
        RunCommand(keys);
    }

    void ModemReady() override { ++ready; }
    void ModemNotReady() override {}
    void ModemConnect() override {
        hs = std::make_unique<THandshake>(*this, comm, profile, line, info);
        hs->StartHandshake();
    }
    void ModemConnectFail() override {}
    void ModemRingIn(int) override { modem->ModemAnswer(); }
    const TBehaveOptions& GetBehaveOptions() override { return behave; }
    void GetToolFile(TPath& p, const char* name) override { p.SetPath(tools.Path().c_str(), name, 0); }
    void HandshakeSuccess() override { ++ended; }
    void HandshakeFailure() override { ++ended; }

    struct TInfo : TCommInfoLine {
        void SetText(const char*) override {}
    } info;
    TScratchDir tools;
    TCaptureLog log;
    TCaptureLog trace;
    TCommOwner owner{log};
    TProfileFullPath path;
    TLineProfile profile;
    TComm comm;
    TLineOptions line{};
    TModemOptions modemOptions{};
    TAnswerOptions answerOptions{};
    TBehaveOptions behave{};
    TCommonHandshakeOptions common{};
    TModemResponseLog responses;
    std::unique_ptr<TModem> modem;
    std::unique_ptr<THandshake> hs;
    // A Unix socket's path holds at most 107 bytes.
    TScratchDir socketDir{"kztmux", true};
    std::string tmuxSocket;
    bool started = false;
    pid_t vmodemPid = -1;
    int vmodemOut = -1;
    int ready = 0, ended = 0;
};

TEST_F(HumanCaller, TerminalDialsInAndGetsTheGreeting) {
    if (!OnPath("tmux") || !OnPath("socat"))
        GTEST_SKIP() << "tmux and socat are needed (scripts/deps installs them)";
    if (access(KAZ_BIN_DIR "/vmodem", X_OK) != 0) GTEST_SKIP() << "the vmodem program is not built";

    ASSERT_TRUE(comm.Open("vmodem:listen=0;ring=500"));
    modem = std::make_unique<TModem>(log, responses, info, *this, comm, profile, line, modemOptions,
                                     answerOptions, behave);
    modem->OpenModem();
    modem->ModemInitialize();
    ASSERT_TRUE(Pump([&] { return ready > 0; }));
    int port = kazplat::CommListenPort(comm.GetHandle());
    ASSERT_GT(port, 0);

    std::string pty = StartCallerModem(port);
    ASSERT_FALSE(pty.empty());
    // Under a time limit: the session, and with it the tmux server, ends even if this test does not.
    std::string terminal = "timeout 120 socat STDIO,raw,echo=0 OPEN:" + pty + ",raw,echo=0";
    ASSERT_TRUE(RunStarter({"tmux", "-S", tmuxSocket, "-f", "/dev/null", "new-session", "-d", "-s", "human",
                            "-x", "100", "-y", "30", terminal}));
    started = true;
    Pump([] { return false; }, 500);
    Keys({"ATE1V1", "C-m"});
    ASSERT_TRUE(ScreenShows("OK")) << Screen();
    Keys({"ATDT777", "C-m"});
    ASSERT_TRUE(ScreenShows("CONNECT 33600")) << Screen();
    ASSERT_TRUE(ScreenShows("Press ESC twice for the BBS")) << Screen();
    EXPECT_TRUE(log.Has("Modems connected at 33600 (ARQ/V34)"));
    EXPECT_TRUE(log.Has("ANSI detected")); // the terminal answered the status request
    EXPECT_TRUE(hs->IsAnsiDetected());

    Keys({"Escape", "Escape"});
    ASSERT_TRUE(ScreenShows("Welcome, human caller!")) << Screen();
    EXPECT_EQ(hs->GetState(), THandshake::Human);
    EXPECT_TRUE(log.Has("Sending greetings file: "));
}

} // namespace
