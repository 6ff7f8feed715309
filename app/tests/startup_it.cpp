// Start-up of a program: the single instance per application id and the hand-over of a second
// start with "[Show]", the lock dying with its process, the server's readiness and its start from
// another program, the root directory check, the redirect to the server after an update, and the
// last save of the profiles at the end. Programs of the test run as children of this test program.
#include "app/startup.h"
#include "app/tests/support/testframe.h"
#include "platform/clock.h"
#include "platform/dde.h"
#include "platform/eventloop.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/win/dialog.h"
#include "tools/testkit/capturelog.h"
#include "util/dde.h"
#include "util/langtrans.h"
#include "util/version.h"
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

const char* Role() {
    return std::getenv("KAZ_APPTEST_ROLE");
}
std::string MarkerDir() {
    const char* d = std::getenv("KAZ_APPTEST_DIR");
    return d ? d : "";
}
// Written under another name and renamed, so a marker that exists holds its whole text.
void Mark(const std::string& name, const std::string& text = "") {
    const std::string path = MarkerDir() + "/" + name;
    std::ofstream(path + ".part") << text;
    std::rename((path + ".part").c_str(), path.c_str());
}
bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Polls until the condition holds or the time is up (real time: the other program runs on its own).
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// This test program again, running one role; under a time limit of its own.
pid_t StartRole(const char* role, const std::string& dir) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("KAZ_APPTEST_ROLE", role, 1);
        setenv("KAZ_APPTEST_DIR", dir.c_str(), 1);
        alarm(60);
        std::string filter = std::string("--gtest_filter=StartupChild.") + role;
        execl("/proc/self/exe", "child", filter.c_str(), (char*)nullptr);
        _exit(127);
    }
    return pid;
}

// The exit code, or -1 when it did not end in time (it is killed then).
int WaitChild(pid_t pid, int ms = 20000) {
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Line program "A": starts minimised, completes its start-up on its first tick, and closes once it
// has been restored.
class TLineFrame : public kaztest::TTestFrame {
public:
    explicit TLineFrame(TZazApplication& app) : TTestFrame(app) {}
    void NoteSetupFrame() override {
        dde = std::make_unique<TZazDdeServer>(*this);
        SetTimer(1, 20);
    }
    void EvTimer(UINT) override {
        if (!started) {
            started = true;
            PutStartupMessage();
            wasIconic = IsIconic();
            Mark("running", wasIconic ? "iconic" : "normal");
            return;
        }
        if (closing) return;
        if (wasIconic && !IsIconic()) {
            Mark("shown");
            closing = true;
            PostMessage(GetHandle(), WM_CLOSE, 0, 0);
        }
    }
    std::unique_ptr<TZazDdeServer> dde;
    bool started = false;
    bool wasIconic = false;
    bool closing = false;
};

class TLineApplication : public kaztest::TTestApplication {
public:
    explicit TLineApplication(int id = 1, const char* letter = "A") : TTestApplication(letter) {
        options.appId = int16_t(id);
        options.showCommand = SW_SHOWMINNOACTIVE;
    }
    TZazFrameWindow* CreateFrameWindow() override { return new TLineFrame(*this); }
};

// A program that completes its start-up and closes at once.
class TQuickFrame : public kaztest::TTestFrame {
public:
    explicit TQuickFrame(TZazApplication& app) : TTestFrame(app) {}
    void NoteSetupFrame() override { SetTimer(1, 10); }
    void EvTimer(UINT) override {
        KillTimer(1);
        PutStartupMessage();
        PostMessage(GetHandle(), WM_CLOSE, 0, 0);
    }
};

class TQuickApplication : public kaztest::TTestApplication {
public:
    TQuickApplication() { options.appId = 0; }
    TZazFrameWindow* CreateFrameWindow() override { return new TQuickFrame(*this); }
};

// A program that completes its start-up and then sees the desktop session end.
class THangupFrame : public kaztest::TTestFrame {
public:
    explicit THangupFrame(TZazApplication& app) : TTestFrame(app) {}
    void NoteSetupFrame() override { SetTimer(1, 10); }
    void EvTimer(UINT) override {
        KillTimer(1);
        PutStartupMessage();
        canClose = 0; // the program would rather stay: the end of the session does not ask twice
        raise(SIGHUP);
    }
    void NoteCleanupFrame() override { Mark("cleaned"); }
};

class THangupApplication : public kaztest::TTestApplication {
public:
    THangupApplication() { options.appId = 0; }
    TZazFrameWindow* CreateFrameWindow() override { return new THangupFrame(*this); }
};

// ---- the roles

TEST(StartupChild, LineA) {
    if (!Role() || std::strcmp(Role(), "LineA") != 0) GTEST_SKIP() << "a program of StartupTest";
    TLineApplication app;
    int rc = app.RunZazApplication();
    std::_Exit(rc == 0 ? 0 : 10 + rc);
}

TEST(StartupChild, Server) {
    if (!Role() || std::strcmp(Role(), "Server") != 0) GTEST_SKIP() << "a program of StartupTest";
    TZazAppReady ready(AppIdServer, 1);
    ready.SayYes();
    Mark("server.pid", std::to_string(getpid()));
    std::this_thread::sleep_for(std::chrono::seconds(50)); // killed by the test long before
    std::_Exit(0);
}

// ---- the tests

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(install.Path().empty()); }
    void TearDown() override {
        kazplat::SetMessageBoxResponder(nullptr);
        kazwin::SetDialogResponder(nullptr);
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, WNOHANG);
            // Not always our child (the process layer started it): wait until its lock is gone.
            EXPECT_TRUE(WaitFor([] { return TZazApplication::IsVeskRunning() == 0; }));
        }
    }
    std::string Marker(const std::string& name) const { return install.Path() + "/" + name; }
    // A stand-in for the server program in a program folder of its own.
    std::string ServerFolder(const std::string& body) {
        std::string dir = install.Path() + "/bin/";
        std::filesystem::create_directories(dir);
        kaztest::WriteScript(dir, TKazorinVersion::GetKazorinVersion().serverProgramFile, body);
        return dir;
    }
    pid_t ServerPid() const { return pid_t(std::atoi(kaztest::ReadFile(Marker("server.pid")).c_str())); }

    kaztest::TTestInstall install;
    pid_t server = 0;
};

TEST_F(StartupTest, SecondStartShowsTheFirstAndEnds) {
    pid_t first = StartRole("LineA", install.Path());
    ASSERT_TRUE(WaitFor([&] { return Exists(Marker("running")); })) << "line A did not start";
    ASSERT_EQ(kaztest::ReadFile(Marker("running")), "iconic");

    TLineApplication second;
    EXPECT_EQ(second.RunZazApplication(), 1);
    EXPECT_EQ(WaitChild(first), 0);
    EXPECT_TRUE(Exists(Marker("shown")));
    EXPECT_EQ(second.GetFrameWindow(), nullptr); // the second start never made a window
}

TEST_F(StartupTest, LockOfAKilledProgramIsFreeAtOnce) {
    {
        TZazAppMutex a(0), b(0); // id 0 is never restricted
        EXPECT_EQ(a.IsOwner(), 1);
        EXPECT_EQ(b.IsOwner(), 1);
    }
    pid_t first = StartRole("LineA", install.Path());
    ASSERT_TRUE(WaitFor([&] { return Exists(Marker("running")); }));
    {
        TZazAppMutex taken(1);
        EXPECT_EQ(taken.IsOwner(), 0);
        TZazAppMutex other(2);
        EXPECT_EQ(other.IsOwner(), 1);
    }
    kill(first, SIGKILL);
    EXPECT_EQ(WaitChild(first), 128 + SIGKILL);
    TZazAppMutex mine(1);
    EXPECT_EQ(mine.IsOwner(), 1);
    TZazAppMutex again(1);
    EXPECT_EQ(again.IsOwner(), 0); // and held by us now
}

TEST_F(StartupTest, ReadinessOfARunningServerAndOfADeadOne) {
    kaztest::TTestApplication line("B");
    std::strcpy(line.options.programDirectory, (install.Path() + "/nowhere/").c_str());
    EXPECT_EQ(TZazApplication::IsVeskRunning(), 0);
    server = StartRole("Server", install.Path());
    ASSERT_TRUE(WaitFor([&] { return Exists(Marker("server.pid")); }));
    EXPECT_EQ(TZazApplication::IsVeskRunning(), 1);
    TCaptureLog log;
    // Ready already: nothing is started (there is no server program in that folder).
    EXPECT_EQ(line.StartVeskAndWait(log, SW_SHOWMINNOACTIVE), 1);
    EXPECT_TRUE(log.lines.empty());
    kill(server, SIGKILL);
    WaitChild(server);
    server = 0;
    EXPECT_EQ(TZazApplication::IsVeskRunning(), 0); // a dead server is never taken for ready
}

TEST_F(StartupTest, WaitingForTheServerStartsItThroughTheProcessLayer) {
    kaztest::TTestApplication line("B");
    std::string self = SelfPath();
    std::string dir = ServerFolder("KAZ_APPTEST_ROLE=Server KAZ_APPTEST_DIR='" + install.Path() + "' exec '" +
                                   self + "' --gtest_filter=StartupChild.Server");
    std::strcpy(line.options.programDirectory, dir.c_str());
    TCaptureLog log;
    EXPECT_EQ(line.StartVeskAndWait(log, SW_SHOWMINNOACTIVE), 1);
    ASSERT_TRUE(WaitFor([&] { return Exists(Marker("server.pid")); }));
    server = ServerPid();
    EXPECT_GT(server, 0);
    EXPECT_TRUE(log.Has("Starting Vesk")) << (log.lines.empty() ? "" : log.lines[0]);
}

TEST_F(StartupTest, WaitingForAServerThatNeverGetsReadyEndsAfterThirtySeconds) {
    kaztest::TTestApplication line("B");
    std::strcpy(line.options.programDirectory, ServerFolder("exit 0").c_str());
    kazplat::EnableVirtualClock();
    uint64_t start = GetTickCount();
    TCaptureLog log;
    EXPECT_EQ(line.StartVeskAndWait(log, SW_SHOWMINNOACTIVE), 0);
    uint64_t waited = GetTickCount() - start;
    kazplat::DisableVirtualClock();
    EXPECT_GE(waited, 30000u);
    EXPECT_LT(waited, 31000u);

    // A server program that cannot be started: 0 at once.
    std::strcpy(line.options.programDirectory, (install.Path() + "/nowhere/").c_str());
    EXPECT_EQ(line.StartVeskAndWait(log, SW_SHOWMINNOACTIVE), 0);
}

TEST_F(StartupTest, MissingRootIsAskedForAndDecliningEndsTheProgram) {
    // Another installation on the machine has its root; ours has none.
    install.WriteIni("[Kazorin]\r\nVersion=1\r\nRoot=" + install.Root() + "\r\n");
    TZazData::DeleteZazData();
    std::vector<std::string> boxes;
    int answer = IDNO;
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        boxes.push_back(r.text);
        return answer;
    });
    TQuickApplication app;
    EXPECT_EQ(app.RunZazApplication(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Unable to find [" + install.server + "] section in kazorin.ini"),
              std::string::npos);

    // Yes, then a root that is no root, then a good one: asked until it is good.
    answer = IDYES;
    std::vector<std::string> answers = {"relative/root", "/tmp/" + std::string(260, 'r'), install.Root()};
    std::vector<std::string> proposals;
    kazwin::SetDialogResponder([&](TDialog& d) {
        auto* input = dynamic_cast<TInputDialog*>(&d);
        if (!input || answers.empty()) return int(IDCANCEL);
        proposals.push_back(input->GetBuffer());
        kazwin::SetControlText(input->GetEdit(), answers.front().c_str());
        answers.erase(answers.begin());
        return int(IDOK);
    });
    EXPECT_EQ(app.CheckKazorinSection(), 1);
    EXPECT_TRUE(answers.empty());
    std::string ini = kaztest::ReadFile(install.Path() + "/home/kazorin.ini");
    EXPECT_NE(ini.find("Root=" + install.Root()), std::string::npos) << ini;

    // Cancel ends it.
    install.WriteIni("");
    EXPECT_EQ(app.CheckKazorinSection(), 0);
}

TEST_F(StartupTest, UpdateValueRedirectsTheStartToTheServer) {
    install.WriteIni("[" + install.server + "]\r\nVersion=1\r\nRoot=" + install.Root() + "\r\nUpdate=1\r\n");
    std::string dir = ServerFolder("echo started > '" + install.Path() + "/redirected'");
    TQuickApplication line;
    std::strcpy(line.options.programDirectory, dir.c_str());
    EXPECT_EQ(line.RunZazApplication(), 1);
    EXPECT_TRUE(WaitFor([&] { return Exists(Marker("redirected")); }));
    // The server itself runs normally.
    TQuickApplication vesk;
    vesk.options.isServer = 1;
    std::strcpy(vesk.options.programDirectory, dir.c_str());
    EXPECT_EQ(vesk.ShouldStartVesk(), 0);
}

TEST_F(StartupTest, PendingProfileChangeReachesTheFileAtTheEnd) {
    TZazData* reg = TZazData::GetZazData();
    std::string file = reg->ip.GetFullPath();
    std::ofstream(file) << "[Test]\r\n";
    kazplat::SetProfileLockWait(50);
    {
        kazplat::ProfileWriteLock busy; // another program holds the file's lock meanwhile
        ASSERT_EQ(busy.Acquire(file), 0);
        reg->ip.Lock();
        reg->ip.WriteString("Test", "Key", "kept");
        reg->ip.Unlock();
        ASSERT_TRUE(reg->ip.HasPendingChanges());
    }
    kazplat::SetProfileLockWait(10000);
    TQuickApplication app;
    EXPECT_EQ(app.RunZazApplication(), 0);
    EXPECT_NE(kaztest::ReadFile(file).find("Key=kept"), std::string::npos);
}

TEST_F(StartupTest, ShowCommandOverDdeAndOthersRefused) {
    kaztest::TTestApplication app("A");
    app.InitInstance();
    TZazFrameWindow* frame = app.GetFrameWindow();
    frame->PutStartupMessage();
    TZazDdeServer dde(*frame);
    frame->Show(SW_MINIMIZE);
    kazwin::ProcessEvents();
    ASSERT_TRUE(frame->IsIconic());
    char show[] = "show", none[] = "";
    EXPECT_EQ(dde.DispatchExecute(nullptr, show, none), int(DDE_FACK));
    kazwin::ProcessEvents();
    EXPECT_FALSE(frame->IsIconic());
    char other[] = "Hide";
    EXPECT_EQ(dde.DispatchExecute(nullptr, other, none), 0);
    frame->GetMainLog().GetLogFile().WriteBuffer();
    EXPECT_NE(install.Ini("../log/test.log").find("TZazDdeServer::DispatchExecute: Hide"), std::string::npos);
    EXPECT_EQ(dde.XRequest(CF_TEXT, nullptr, nullptr), nullptr);
    EXPECT_EQ(dde.XPoke(CF_TEXT, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dde.XAdvStart(CF_TEXT, nullptr, nullptr), 0);
    delete frame;
}

TEST_F(StartupTest, EndOfTheSessionEndsTheProgram) {
    setenv("KAZ_APPTEST_DIR", install.Path().c_str(), 1);
    THangupApplication app;
    EXPECT_EQ(app.RunZazApplication(), 0);
    EXPECT_TRUE(Exists(Marker("cleaned")));
    EXPECT_EQ(app.GetFrameWindow(), nullptr);
    unsetenv("KAZ_APPTEST_DIR");
}

TEST_F(StartupTest, LanguageOfTheUserIsLoadedAndABadOneForgotten) {
    std::filesystem::create_directories(install.Root() + "/doc");
    std::filesystem::create_directories(install.Root() + "/data");
    std::filesystem::create_directories(install.Root() + "/ini");
    std::ofstream(install.Root() + "/doc/lang_de.txt")
        << "# Language: de\n# English name: German\n# Native name: Deutsch\n# Translators: Someone\n\n"
           "\"The End.\"\nde: \"Das Ende.\"\n\n";
    std::ofstream(install.Root() + "/ini/language.ini") << "[Language]\r\nCurrent=de\r\n";
    {
        TQuickApplication app;
        EXPECT_EQ(app.RunZazApplication(), 0);
        EXPECT_EQ(TLanguageTranslation::IsTranslation(), 1);
        EXPECT_NE(kaztest::ReadFile(install.Root() + "/log/test.log").find("Das Ende."), std::string::npos);
        TLanguageTranslation::SetNoTranslation();
    }
    std::ofstream(install.Root() + "/ini/language.ini") << "[Language]\r\nCurrent=xx\r\n";
    {
        TQuickApplication app;
        EXPECT_EQ(app.RunZazApplication(), 0);
        EXPECT_EQ(TLanguageTranslation::IsTranslation(), 0);
        EXPECT_EQ(kaztest::ReadFile(install.Root() + "/ini/language.ini").find("Current"), std::string::npos);
    }
}

// The operator's Abort arrives over DDE from another program while a long operation waits.
class TAbortDdeServer : public TZazDdeServer {
public:
    explicit TAbortDdeServer(TZazFrameWindow& frame) : TZazDdeServer(frame) {}
    int DispatchExecute(const HCONV__* conv, char* command, char* argument) override {
        if (command && std::strcmp(command, "Abort") == 0) {
            frame->SendCommand(CmAbortButton);
            return int(DDE_FACK);
        }
        return TZazDdeServer::DispatchExecute(conv, command, argument);
    }
};

TEST_F(StartupTest, AbortOverDdeEndsAPumpedWaitWhileTimersRun) {
    std::string kazdde = std::string(KAZ_BIN_DIR) + "/kazdde";
    if (!Exists(kazdde)) GTEST_SKIP() << "kazdde is not built";
    TDdeInstance instance(nullptr);
    kaztest::TTestApplication app("A");
    app.InitInstance();
    TZazFrameWindow* frame = app.GetFrameWindow();
    frame->PutStartupMessage();
    // The DDE server and the admitted operation point into the frame: they end before it.
    {
        TAbortDdeServer dde(*frame);
        // The timer keeps running during the wait; its fifth tick sends the Abort from another program.
        int ticks = 0;
        pid_t client = 0;
        UINT_PTR timer = kazplat::SetTimer(nullptr, 0, 20, [&](HWND, UINT_PTR, uint64_t) {
            if (++ticks != 5) return;
            client = fork();
            if (client == 0) {
                alarm(30);
                execl(kazdde.c_str(), "kazdde", "-t", "10000", "execute", install.server.c_str(), "A",
                      "[Abort]", (char*)nullptr);
                _exit(127);
            }
        });
        TAbortButtonProcess op(frame->GetAbortButton());
        ASSERT_EQ(op.CanStartProcess(), 1);
        auto start = std::chrono::steady_clock::now();
        frame->GetAbortButton().WaitDelay(20000);
        auto waited = std::chrono::steady_clock::now() - start;
        KillTimer(nullptr, timer);
        EXPECT_EQ(frame->GetAbortButton().CheckAborted(), 1);
        EXPECT_LT(waited, std::chrono::seconds(15));
        EXPECT_GE(ticks, 5);
        ASSERT_GT(client, 0);
        EXPECT_EQ(WaitChild(client), 0); // acknowledged
    }
    delete frame;
}

TEST_F(StartupTest, SleepPeekAllEndsOnQuitAndAfterItsTime) {
    kazplat::EnableVirtualClock();
    uint64_t start = GetTickCount();
    EXPECT_EQ(TZazApplication::SleepPeekAll(0), 1);
    EXPECT_EQ(TZazApplication::SleepPeekAll(1500), 1);
    EXPECT_GE(GetTickCount() - start, 1500u);
    PostQuitMessage(0);
    EXPECT_EQ(TZazApplication::SleepPeekAll(120000), 0);
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)); // it was taken
    kazplat::DisableVirtualClock();
}

} // namespace
