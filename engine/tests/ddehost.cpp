// The engine's DDE hosting driven by scripted line clients in the same program: binding lines by
// their advise item, every execute, request, poke and advise of the link with its answer, the
// re-entrant advise inside an execute, the tosser's loop, refused connections, and a line that
// goes away in the middle of a call.
#include "engine/tests/support/enginetest.h"
#include "engine/trace.h"
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kaztest::TFakeLine;
using kaztest::TRecordingValve;

class EngineDde : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = kaztest::MakeShortScratchDir("kazeng-dde");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    static void TearDownTestSuite() { kaztest::RemoveTree(dir); }
    static inline std::string dir;

    void SetUp() override {
        TAbortButton::SetStartupComplete();
        site.inbound = scratch + "/in";
        engine = std::make_unique<TKazorinEngine>(log, site, nullptr, Service);
        engine->SetValveFactory([this](TKazorinEngine& e, char letter) {
            auto v = std::make_unique<TRecordingValve>(e, letter, record);
            return std::unique_ptr<TLineValve>(std::move(v));
        });
        engine->Initialize();
    }
    void TearDown() override {
        lines.clear();
        engine.reset();
        kaztest::RemoveTree(scratch);
    }
    TFakeLine& Line(const char* letter) {
        lines.push_back(std::make_unique<TFakeLine>(Service, letter));
        return *lines.back();
    }
    TRecordingValve* Valve(const char* tag) {
        return static_cast<TRecordingValve*>(engine->FindLine(tag, 0));
    }

    static constexpr const char* Service = "EngDdeTest";
    TDdeInstance instance{nullptr};
    TCaptureLog log;
    kaztest::TTestSite site{log};
    std::string scratch = kaztest::MakeScratchDir("kazeng-ddefiles");
    std::vector<std::string> record;
    std::unique_ptr<TKazorinEngine> engine;
    std::vector<std::unique_ptr<TFakeLine>> lines;
};

TEST_F(EngineDde, AdviseItemBindsTheLineAndReadyPostsBehaviour) {
    site.mailEvents['B'] = "NIGHT";
    TFakeLine& b = Line("b"); // a lower-case item names line B
    ASSERT_TRUE(b.Start());
    TRecordingValve* v = Valve("B");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetState(), TLineValve::PortClosed);
    EXPECT_EQ(engine->FindLine(b.GetConversation()), nullptr); // our handle is the client's, not the server's
    EXPECT_EQ(engine->IsAnyLineActive(), 1);
    EXPECT_EQ(site.lineStates.back(), "B=1");

    EXPECT_NE(b.Execute("TolvernReady"), 0);
    kaztest::PumpDde();
    ASSERT_FALSE(b.advises.empty());
    EXPECT_EQ(b.advises.back(), "b:Behaviour NIGHT");
    EXPECT_EQ(b.raw.back(), "Behaviour NIGHT\r\n"); // the text, CR LF; the NUL ends the data
    // Re-applied on the next ready even when unchanged.
    EXPECT_NE(b.Execute("TolvernReady"), 0);
    kaztest::PumpDde();
    EXPECT_EQ(b.advises.size(), 2u);

    EXPECT_NE(b.Execute("PortOpened"), 0);
    EXPECT_EQ(v->GetState(), TLineValve::PortOpen);
    EXPECT_EQ(engine->GetOpenLinesN(), 1);
    EXPECT_EQ(engine->IsPortOpen("b"), 1);
    EXPECT_NE(b.Execute("PortClosed"), 0);
    EXPECT_EQ(v->GetState(), TLineValve::PortClosed);

    // A bad item makes no valve, but the loop is accepted.
    TFakeLine& bad = Line("1");
    EXPECT_TRUE(bad.Start());
    EXPECT_TRUE(log.Has("Bad line tag '1'"));
    EXPECT_EQ(engine->GetValveCount(), 1);
}

TEST_F(EngineDde, EveryExecuteReachesTheValveWithItsAnswer) {
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    TRecordingValve* v = Valve("A");
    ASSERT_NE(v, nullptr);
    struct Case {
        const char* command;
        int fack;
        const char* recorded;
    } cases[] = {
        {"CanOpenPort", 1, "A:CanOpenPort()"},
        {"CanCall", 1, "A:CanCall()"},
        {"CannotCall", 1, "A:CannotCall()"},
        {"StartCallOut", 1, "A:StartCallOut()"},
        {"StartMailSession", 1, "A:StartMailSession()"},
        {"StartSending", 1, "A:StartSending()"},
        {"KeepSession", 0, "A:KeepSession()"}, // the valve says no
        {"StartSend3", 1, "A:StartSend3()"},
        {"NotifyFileSent(2)", 1, "A:NotifyFileSent(2)"},
        {"SendingDone", 1, "A:SendingDone()"},
        {"StartReceiving", 1, "A:StartReceiving()"},
        {"NotifyFileReceived(1)", 1, "A:NotifyFileReceived(1)"},
        {"ReceivingDone", 1, "A:ReceivingDone()"},
        {"MailSessionCompleted(4)", 1, "A:MailSessionCompleted(4)"},
        {"CallCompleted", 1, "A:CallCompleted()"}, // no argument: the valve reads code 0
        {"StartCallIn", 1, "A:StartCallIn()"},
        {"CallCompleted(3)", 1, "A:CallCompleted(3)"},
        {"callcompleted(3)", 0, nullptr}, // names match exactly
        {"Nonsense", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        record.clear();
        EXPECT_EQ(a.Execute(c.command) != 0, c.fack != 0);
        if (c.recorded) {
            ASSERT_FALSE(record.empty());
            EXPECT_EQ(record.front(), c.recorded);
        } else {
            EXPECT_TRUE(record.empty());
        }
    }
    EXPECT_TRUE(log.Has("XExecute callcompleted"));
    EXPECT_TRUE(log.Has("XExecute Nonsense"));
    EXPECT_FALSE(v->IsInCall());

    // Runs: quotes protect "]", the run stops at the first refusal.
    record.clear();
    EXPECT_NE(a.Execute("NotifyFileSent(1)][NotifyFileReceived(\"x]y\")"), 0);
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[1], "A:NotifyFileReceived(\"x]y\")");
    record.clear();
    EXPECT_EQ(a.Execute("KeepSession][CanCall"), 0);
    EXPECT_EQ(record, std::vector<std::string>{"A:KeepSession()"});

    // A locked line may not open its port; the valve is not asked.
    engine->ExtLockLine("A");
    record.clear();
    EXPECT_EQ(a.Execute("CanOpenPort"), 0);
    EXPECT_TRUE(record.empty());
    engine->ExtUnlockLine("A");
    EXPECT_NE(a.Execute("CanOpenPort"), 0);
}

TEST_F(EngineDde, AdviseInsideAnExecuteReachesTheWaitingLine) {
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    // The valve posts "CallNotPending" to this very line while its "CallCompleted" waits.
    ASSERT_NE(a.Execute("StartCallOut"), 0);
    ASSERT_NE(a.Execute("CallCompleted(4)"), 0);
    kaztest::PumpDde();
    ASSERT_FALSE(a.advises.empty());
    EXPECT_EQ(a.advises.back(), "A:CallNotPending");

    // A line that answers an advise with a request of its own, inside the post.
    a.onAdvise = [&](const std::string& name) {
        if (name == "CallPending") a.advises.push_back("address=" + a.Request("GetCallAddress"));
    };
    Valve("A")->takeCalls = 1;
    Valve("A")->TakeCall(nullptr);
    kaztest::PumpDde();
    EXPECT_NE(std::find(a.advises.begin(), a.advises.end(), "address=2:5020/1.0\r\n7-095-1\r\nATDT1\r\n"),
              a.advises.end());
}

TEST_F(EngineDde, RequestsAndPokes) {
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    TRecordingValve* v = Valve("A");
    EXPECT_EQ(a.Request("GetCallAddress"), "<none>"); // no pending entry
    v->pending = 1;
    EXPECT_EQ(a.Request("GetCallAddress"), "2:5020/1.0\r\n7-095-1\r\nATDT1\r\n");
    v->sendFiles = {kazlink::SendFileReply("2:5020/1.0", (scratch + "/out/a,b.pkt").c_str(), "a,b.pkt")};
    EXPECT_EQ(a.Request("GetSendFile"), "2:5020/1.0," + scratch + "/out/a,b.pkt,a_b.pkt");
    EXPECT_EQ(a.Request("GetSendFile"), "<none>"); // the batch is over
    EXPECT_EQ(a.Request("MailOnlyEventRemaining"), "999");

    // Placement of a received file, a name with commas kept whole.
    EXPECT_EQ(a.Request("QueryFile odd,name.zip, 10, 900000000"),
              kazlink::QueryFileReply((scratch + "/in/restart/odd,name.zip").c_str(), 0));
    record.clear();
    EXPECT_EQ(a.Request("QueryFile odd.zip, 10"), "<none>"); // the third field is missing
    EXPECT_TRUE(record.empty());

    EXPECT_EQ(a.Request("WhoAreYou"), "<none>");
    EXPECT_TRUE(log.Has("XRequest() line=A item=WhoAreYou"));

    // The system information carries the session password: it reaches the valve, never the log.
    engine->ForceTrace(1);
    const std::string info = "2:5020/1.0\nSECRETPW\nKazorin BBS\n";
    EXPECT_NE(a.Poke("RemoteSystemInfo", info), 0);
    EXPECT_NE(a.Poke("LocalSystemInfo", info), 0);
    EXPECT_EQ(v->pokes["RemoteSystemInfo"], info);
    EXPECT_EQ(v->busy, 1);
    EXPECT_EQ(a.Poke("Other", "SECRETPW"), 0);
    EXPECT_TRUE(log.Has("XPoke() line=A item=Other"));
    for (const std::string& l : log.lines)
        EXPECT_EQ(l.find("SECRETPW"), std::string::npos) << l;
}

TEST_F(EngineDde, OtherProgramsOnlyCloseExternalsAndShow) {
    TFakeLine& b = Line("B");
    ASSERT_TRUE(b.Start());
    TFakeLine other(Service, "");
    ASSERT_TRUE(other.Connect());
    engine->frameExecute = [](const char* name, const char*) {
        return std::string(name) == "Show" ? int(DDE_FACK) : 0;
    };

    EXPECT_NE(other.Execute("ExternalClosed(B)"), 0);
    kaztest::PumpDde();
    ASSERT_FALSE(b.advises.empty());
    EXPECT_EQ(b.advises.back(), "B:ExternalClosed");
    EXPECT_EQ(record.back(), "B:ExternalClosed()");

    EXPECT_EQ(other.Execute("ExternalClosed"), 0);
    EXPECT_EQ(other.Execute("ExternalClosed(Q)"), 0); // no such line
    EXPECT_TRUE(log.Has("ExternalClosed: bad DDE command syntax"));
    EXPECT_NE(other.Execute("Show"), 0);
    EXPECT_EQ(other.Execute("CanCall"), 0);
    EXPECT_EQ(other.Request("GetCallAddress"), "<none>");
    EXPECT_EQ(other.Poke("RemoteSystemInfo", "x"), 0);
}

TEST_F(EngineDde, MalformedExecutesFromOutsideRunNothingAndSayWhy) {
    TFakeLine other(Service, "");
    ASSERT_TRUE(other.Connect());
    std::vector<std::string> ran;
    engine->frameExecute = [&](const char* name, const char* argument) {
        ran.push_back(std::string(name) + "(" + argument + ")");
        return int(DDE_FACK);
    };
    const struct {
        std::string text, reason;
    } cases[] = {
        {"[Poll([Poll(2:999/1)])]", "nested command"},
        {"[Poll(", "no closing bracket"},
        {"[Rescan]][Rescan]", "unbalanced brackets"},
        {"[Poll(2:999/1)][Rescan", "no closing bracket"},
        {"[Poll(" + std::string(100 * 1024, '1') + ")]", "too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        log.Clear();
        std::string text = c.text;
        EXPECT_EQ(other.ClientTransaction(XTYP_EXECUTE, text.data(), text.size() + 1, nullptr), nullptr);
        EXPECT_TRUE(ran.empty());
        size_t refusals = 0;
        for (const std::string& l : log.lines)
            refusals += l.find("DDE execute refused (" + c.reason) != std::string::npos;
        EXPECT_EQ(refusals, 1u) << ::testing::PrintToString(log.lines);
    }
    std::string good = "[Poll(2:999/1)] [Rescan]";
    EXPECT_NE(other.ClientTransaction(XTYP_EXECUTE, good.data(), good.size() + 1, nullptr), nullptr);
    EXPECT_EQ(ran, (std::vector<std::string>{"Poll(2:999/1)", "Rescan()"}));
}

TEST_F(EngineDde, ValveLinesFollowTheSysopsSwitchAndExternalClosedNeedsAProgram) {
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    ASSERT_NE(engine->FindLine("C", 1), nullptr); // known to the engine, no program runs on it
    TFakeLine other(Service, "");
    ASSERT_TRUE(other.Connect());
    record.clear();
    EXPECT_EQ(other.Execute("ExternalClosed(C)"), 0);
    EXPECT_TRUE(log.Has("ExternalClosed: no line program runs on line C"));
    EXPECT_TRUE(record.empty());

    // The switch is the sysop's, in kazorin.ini; the lines it guards appear only while it is on.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "KazorinValve on" : "KazorinValve off");
        WritePrivateProfileString(InoutSection, "KazorinValve", on ? "1" : "0", "kazorin.ini");
        ReadInoutSwitches();
        EXPECT_EQ(GetInoutSwitches().KazorinValve.enabled != 0, on);
        log.Clear();
        ASSERT_NE(a.Execute("PortOpened"), 0);
        ASSERT_NE(a.Execute("ExternalClosed"), 0);
        EXPECT_NE(other.Execute("ExternalClosed(A)"), 0);
        ASSERT_NE(a.Execute("PortClosed"), 0);
        for (const char* line : {"Port A opened", "External application closed: line A", "Port A closed"})
            EXPECT_EQ(log.Has(line), on) << line;
    }
    // What the valve tells its line is logged whatever the switches.
    ASSERT_NE(a.Execute("PortOpened"), 0);
    log.Clear();
    engine->CloseZazLine("A");
    kaztest::PumpDde();
    EXPECT_TRUE(log.Has("Closing port A"));
}

TEST_F(EngineDde, TosserLoopGetsExitOnEveryPost) {
    TFakeLine marrok(Service, "Marrok");
    ASSERT_TRUE(marrok.Start());
    EXPECT_TRUE(log.Has("Marrok connected"));
    EXPECT_NE(log.MarkOf("Marrok connected"), '!'); // a milestone, not an error
    TFakeLine second(Service, "Marrok");
    ASSERT_TRUE(second.Start()); // accepted, not kept
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    EXPECT_EQ(engine->IsAnyModuleActive(), 1);

    // A nodelist update posts to every loop: the lines read it, the tosser reads "Exit".
    engine->CmNodelistUpdate();
    engine->TimerNotifyNow();
    kaztest::PumpDde();
    EXPECT_EQ(site.nodelistUpdates, 1);
    EXPECT_EQ(a.advises, (std::vector<std::string>{"A:DeinitNodelist", "A:InitNodelist"}));
    ASSERT_EQ(marrok.advises.size(), 2u);
    EXPECT_EQ(marrok.advises[0], "Marrok:Exit");

    marrok.Disconnect();
    kaztest::PumpDde();
    EXPECT_TRUE(log.Has("Marrok disconnected"));
    EXPECT_NE(log.MarkOf("Marrok disconnected"), '!');
    EXPECT_EQ(engine->GetTosserConversation(), nullptr);
}

TEST_F(EngineDde, ConnectionsRefusedBeforeStartAndAfterShutdown) {
    site.started = 0;
    TFakeLine& early = Line("A");
    EXPECT_FALSE(early.Start());
    site.started = 1;
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    bool exitSeen = false;
    a.onAdvise = [&](const std::string& name) { exitSeen = exitSeen || name == "Exit"; };
    // The line program leaves once told, from its own loop.
    site.pump = [&] {
        if (exitSeen && a.IsConnected()) a.Disconnect();
    };
    engine->CheckNextAction(); // nothing pending: start-up is over
    ASSERT_EQ(engine->IsStartingUp(), 0);
    engine->ShutdownKazorin();
    EXPECT_TRUE(log.Has("Kazorin shutdown"));
    EXPECT_TRUE(log.Has("Shutdown completed"));
    EXPECT_EQ(site.quits, std::vector<int>{1});
    EXPECT_EQ(engine->IsAnyLineActive(), 0); // the line left when told "Exit"
    TFakeLine& late = Line("B");
    EXPECT_FALSE(late.Start());
}

TEST_F(EngineDde, ConversationOfAnotherUserNeverReachesTheEngine) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to knock as another user";
    char path[300];
    ASSERT_TRUE(kazplat::DdeSocketPath(Service, kazlink::Topic, path, sizeof path));
    // Open every folder and the socket to all, so that only the server's own check stands.
    for (std::filesystem::path p = path; p.string().size() >= dir.size(); p = p.parent_path())
        chmod(p.c_str(), 0777);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        signal(SIGPIPE, SIG_IGN);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
        char verdict = 'n'; // not connected at all
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            verdict = 'c';
            if (write(s, "\x10\0\0\0garbage-garbage", 20) < 0) verdict = 'w';
            char buf[16];
            alarm(20);
            if (read(s, buf, sizeof buf) <= 0) verdict = 'x'; // the server hung up on us
        }
        if (write(fds[1], &verdict, 1) != 1) _exit(4);
        _exit(0);
    }
    close(fds[1]);
    char verdict = 0;
    for (int i = 0; i < 2000; ++i) {
        kazplat::DdeDispatch(10);
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 0) > 0) break;
    }
    ASSERT_EQ(read(fds[0], &verdict, 1), 1);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(verdict, 'x'); // connected, then hung up on by the server
    for (std::filesystem::path p = path; p.string().size() >= dir.size(); p = p.parent_path())
        chmod(p.c_str(), 0700);
    EXPECT_EQ(engine->GetConversationCount(), 0);
    EXPECT_EQ(engine->GetValveCount(), 0);
    // Said in the program's log, not only on standard error.
    EXPECT_TRUE(log.Has("refused a connection of another user"));
}

TEST_F(EngineDde, LineGoneMidCallCompletesItsCallAsFailed) {
    TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    TRecordingValve* v = Valve("A");
    v->pending = 1;
    ASSERT_NE(a.Execute("StartCallOut"), 0);
    ASSERT_NE(a.Poke("RemoteSystemInfo", "2:5020/1.0"), 0);
    ASSERT_NE(a.Execute("StartMailSession"), 0);
    ASSERT_EQ(v->busy, 1);
    record.clear();
    a.Disconnect();
    kaztest::PumpDde();
    EXPECT_EQ(record, (std::vector<std::string>{"A:MailSessionCompleted(3)", "A:CallCompleted(3)"}));
    EXPECT_EQ(v->busy, 0);
    EXPECT_EQ(v->pending, 0);
    EXPECT_EQ(v->GetState(), TLineValve::Inactive);
    EXPECT_FALSE(v->IsInCall());
    EXPECT_EQ(site.lineStates.back(), "A=0");

    // A line that leaves between calls completes nothing; the valve lives on for its return.
    TFakeLine& again = Line("A");
    ASSERT_TRUE(again.Start());
    EXPECT_EQ(Valve("A"), v);
    record.clear();
    again.Disconnect();
    kaztest::PumpDde();
    EXPECT_TRUE(record.empty());
}

} // namespace
