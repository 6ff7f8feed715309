// The tosser program's frame in this test program, beside a server hosted here: the job runner's
// fixed order and its self-closing, the server's "Exit" while idle and while a job runs, an abort
// that drops the remaining jobs, and the advise texts that mean "Exit". The tosser's jobs are
// recorded, not run: their own tests are the tosser's.
#include "app/tests/support/testframe.h"
#include "platform/eventloop.h"
#include "platform/win/testing.h"
#include "programs/marrok/marrok.h"
#include "tools/testkit/installdirs.h"
#include "tools/testkit/serverhost.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

using kaztest::WriteTestDirectories;

// Records the jobs it is given; a hook runs inside a job while it holds the abort button.
class TRecordingTosser : public TFidoTosser {
public:
    TRecordingTosser(TLogWrite& log, TAbortButton& abort, const char* root, TMarrokCmdOptions* options,
                     std::vector<std::string>& jobs, std::function<void(const std::string&)>& during)
        : TFidoTosser(log, abort, root, options), jobs(jobs), during(during) {}
    bool RunJobs() override {
        TAbortButtonProcess process(Abort);
        if (!process.CanStartProcess()) return false;
        while (const char* job = JobList.GetToken(" ")) {
            jobs.push_back(job);
            if (during) during(job);
        }
        return true;
    }
    std::vector<std::string>& jobs;
    std::function<void(const std::string&)>& during;
};

class TTestMarrokFrame : public TMarrokFrame {
public:
    TTestMarrokFrame(TMarrokApplication& app, std::vector<std::string>& jobs,
                     std::function<void(const std::string&)>& during)
        : TMarrokFrame(app), jobs(jobs), during(during) {
        Attr.W = 720;
        Attr.H = 480;
    }
    std::unique_ptr<TFidoTosser> MakeTosser() override {
        return std::make_unique<TRecordingTosser>(Log, Abort, Root.c_str(), &Options, jobs, during);
    }
    std::vector<std::string>& jobs;
    std::function<void(const std::string&)>& during;
};

class TTestMarrokApplication : public TMarrokApplication {
public:
    TTestMarrokApplication(int argc, char** argv, std::vector<std::string>& jobs,
                           std::function<void(const std::string&)>& during)
        : TMarrokApplication(argc, argv), jobs(jobs), during(during) {}
    TZazFrameWindow* CreateFrameWindow() override { return new TTestMarrokFrame(*this, jobs, during); }
    std::vector<std::string>& jobs;
    std::function<void(const std::string&)>& during;
};

class MarrokFrame : public ::testing::Test {
protected:
    MarrokFrame() : install("MarGui") { WriteTestDirectories(install.Root()); }
    ~MarrokFrame() override {
        if (frame) {
            if (frame->IsWindow()) frame->Destroy(0);
            delete frame;
        }
        host.reset();
        app.reset();
        Drain();
    }

    // Makes the program with these switches beside the server and shows its frame.
    void Start(std::vector<std::string> args) {
        args.insert(args.begin(), "marrok");
        argv.clear();
        for (std::string& a : args)
            argv.push_back(a.data());
        app = std::make_unique<TTestMarrokApplication>(int(argv.size()), argv.data(), jobs, during);
        host = std::make_unique<kaztest::TServerHost>("MarGui", false);
        host->site.pump = [] { kazwin::ProcessEvents(0); };
        app->InitMainWindow();
        frame = static_cast<TMarrokFrame*>(app->GetFrameWindow());
        ASSERT_TRUE(frame->Create());
        frame->Show(SW_SHOWNORMAL);
    }
    bool Closed() { return !frame->IsWindow(); }
    // Serves both ends until done or the time is up.
    bool Until(const std::function<bool()>& done, int ms = 20000) { return host->PumpUntil(done, ms); }
    std::string Log() {
        std::string all;
        TSmartLogData& data = frame->GetMainLog().GetLogData();
        for (long n = data.GetFirstLine(); n <= data.GetLastLine(); ++n) {
            TSmartViewLine line;
            if (data.GetLine(n, line)) all += std::string(line.text, line.length) + "\n";
        }
        return all;
    }
    // What a closed frame leaves in the queue (its quit among it) goes, so the next test starts clean.
    static void Drain() {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
            if (m.message != WM_QUIT) DispatchMessage(&m);
    }

    kaztest::TTestInstall install;
    std::vector<std::string> jobs;
    std::function<void(const std::string&)> during;
    std::vector<char*> argv;
    std::unique_ptr<TTestMarrokApplication> app;
    std::unique_ptr<kaztest::TServerHost> host;
    TMarrokFrame* frame = nullptr;
};

TEST_F(MarrokFrame, SwitchedJobsRunInTheFixedOrderAndTheProgramClosesItself) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> order;
    } cases[] = {
        {{"-S", "-T"}, {"Toss", "Scan"}},
        {{"-G"}, {"VovirEmail", "VovirConf"}},
        {{"-SA"}, {"ScanAll"}},
        {{"-P", "-M", "-N", "-B", "-GC"}, {"TossBad", "ScanNet", "Maint", "PowerEmail", "VovirConf"}},
    };
    for (const Case& c : cases) {
        jobs.clear();
        Start(c.args);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(Until([&] { return Closed(); })) << c.args[0];
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(jobs, c.order) << c.args[0];
        EXPECT_GE(took, std::chrono::milliseconds(TMarrokFrame::SelfCloseMs - 200))
            << "closed before the 3 s";
        const std::string log = Log();
        EXPECT_NE(log.find("Connected to Vesk"), std::string::npos) << log;
        EXPECT_TRUE(std::regex_search(
            log, std::regex("Marrok self-closing: \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d")))
            << log;
        EXPECT_TRUE(host->log.Has("Marrok connected"));
        EXPECT_TRUE(Until([&] { return host->log.Has("Marrok disconnected"); }));
        delete frame;
        frame = nullptr;
        host.reset();
        app.reset();
        Drain();
    }
}

TEST_F(MarrokFrame, WithoutSwitchesItStaysOpenUntilTheServersExit) {
    Start({});
    ASSERT_TRUE(Until([&] { return host->engine->GetTosserConversation() != nullptr; }));
    host->PumpUntil([] { return false; }, 1000);
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(jobs.empty());
    // The server's shutdown advises "Exit" and waits for the tosser to go: an idle one goes at once.
    const auto begin = std::chrono::steady_clock::now();
    host->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(TMarrokFrame::SelfCloseMs));
    EXPECT_TRUE(host->log.Has("Marrok disconnected"));
    ASSERT_TRUE(Until([&] { return Closed(); }, 5000));
    EXPECT_EQ(Log().find("Marrok self-closing"), std::string::npos);
}

TEST_F(MarrokFrame, ExitDuringAJobLetsTheRemainingJobsRunFirst) {
    during = [this](const std::string& job) {
        if (job != "Toss") return;
        frame->ServerExit();
        // The close request comes while the job still runs, and is refused.
        frame->GetAbortButton().PumpDelay(300);
        EXPECT_TRUE(frame->IsWindow());
    };
    Start({"-T", "-S"});
    ASSERT_TRUE(Until([&] { return Closed(); }));
    EXPECT_EQ(jobs, (std::vector<std::string>{"Toss", "Scan"}));
    EXPECT_NE(Log().find("Marrok self-closing"), std::string::npos);
}

TEST_F(MarrokFrame, ExitBeforeTheFirstJobStillRunsTheSwitchedJobs) {
    // The server's nodelist update advises every loop, the tosser's too, and may come as the tosser
    // connects, before its runner has started a job: no process runs, yet jobs remain.
    Start({"-T", "-S"});
    // Queued behind the first step, which connects and asks for the next: the Exit comes between
    // the connection and the first job.
    bool exitSent = false;
    kazplat::PostCallback([&] {
        EXPECT_TRUE(frame->IsConnected());
        EXPECT_TRUE(jobs.empty());
        frame->ServerExit();
        exitSent = true;
    });
    ASSERT_TRUE(Until([&] { return Closed(); }));
    EXPECT_TRUE(exitSent);
    EXPECT_EQ(jobs, (std::vector<std::string>{"Toss", "Scan"}));
    EXPECT_NE(Log().find("Marrok self-closing"), std::string::npos);
}

TEST_F(MarrokFrame, AbortDropsTheRemainingJobsAndKeepsTheProgramOpen) {
    during = [this](const std::string& job) {
        if (job == "Toss") frame->SendCommand(CmAbortButton);
    };
    Start({"-T", "-S"});
    ASSERT_TRUE(Until([&] { return !jobs.empty(); }));
    host->PumpUntil([] { return false; }, TMarrokFrame::SelfCloseMs + 1000);
    EXPECT_EQ(jobs, std::vector<std::string>{"Toss"});
    EXPECT_FALSE(Closed());
    EXPECT_EQ(Log().find("Marrok self-closing"), std::string::npos);
    EXPECT_FALSE(frame->GetOptions().scan);

    // Its window as it then stands.
    const std::filesystem::path shots = std::filesystem::path(KAZ_BIN_DIR).parent_path() / "screenshots";
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(kazwin::GrabPng(frame, (shots / "marrok.png").c_str()));
}

TEST_F(MarrokFrame, MenuJobsRunWhileTheServerIsThereAndCloseTheProgramOnceItIsGone) {
    Start({});
    ASSERT_TRUE(Until([&] { return frame->IsConnected(); }));
    kazwin::SendKey(frame, VK_F8);
    kazwin::SendKey(frame, VK_F7);
    EXPECT_EQ(jobs, (std::vector<std::string>{"Toss", "Scan"}));
    host->PumpUntil([] { return false; }, 500);
    EXPECT_FALSE(Closed()) << "jobs of the menu do not close the program";

    // The server goes without a word: the program learns it at its next command, which it refuses.
    host->engine.reset();
    ASSERT_TRUE(Until([&] { return !frame->IsConnected(); }));
    EXPECT_FALSE(Closed());
    frame->SendCommand(TTosserOwner::CmToss);
    ASSERT_TRUE(Until([&] { return Closed(); }, 5000));
    EXPECT_EQ(jobs.size(), 2u);
}

TEST(MarrokAdvise, OnlyTheWordExitFirstIsAnExit) {
    struct Case {
        const char* text;
        bool exit;
    } cases[] = {
        {"Exit\r\n", true},
        {"Exit", true},
        {"Exit now, please\r\n", true},
        {"Exit\r\nmore lines", true},
        {"   Exit", true},
        {"\r\n\r\n  Exit\r\n", true},
        {"Exits\r\n", false},
        {"exit\r\n", false},
        {"None\r\nExit", false},
        {"", false},
        {"\r\n", false},
        {"DeinitNodelist\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsExitAdvise(c.text), c.exit) << '"' << c.text << '"';
    EXPECT_FALSE(IsExitAdvise(nullptr));
}

} // namespace
