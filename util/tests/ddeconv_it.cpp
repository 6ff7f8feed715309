// A DDE server and client in two programs: commands, pokes, requests and advise data; a partner
// that calls back while we wait; a partner that does not answer; a partner that is killed.
#include "util/ddeconv.h"

#include "platform/clock.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The buffer starts out empty, so a failed query gives an empty string. Names have to fit in 255
// characters.
std::string Text(const HSZ__* h) {
    char buf[256] = "";
    DdeQueryString(TDdeInstance::GetTaskInstance()->GetInstId(), h, buf, sizeof buf, CP_WINANSI);
    return buf;
}

// The partner program's server: keeps poked items, answers requests with them, accepts advise loops
// and posts "Exit" to them on "[Post]"; "[Ask(service)]" requests "Deep" from that service's topic
// "Vesk" while it serves; "[Hang]" does not answer for a second; "[Quit]" ends the program.
struct PartnerServer : TDdeServer {
    using TDdeServer::TDdeServer;
    // Shared by pokes, requests and "[Ask(service)]", which leaves its result under "Answer" for
    // the caller to fetch with a request of its own.
    std::map<std::string, std::string> items;
    // Only a flag, read by the partner's dispatch loop: ending the process inside the handler
    // would lose the acknowledgement that the sender of "[Quit]" waits for.
    bool quit = false;

    int DispatchExecute(const HCONV__*, char* name, char* argument) override {
        std::string n = name;
        if (n == "Quit") quit = true;
        if (n == "Hang") sleep(1);
        // A null item posts to the advise loops on every item of the topic; their data then comes
        // from XAdvReq.
        if (n == "Post") return DdePostAdvise(instId, topic, nullptr) ? int(DDE_FACK) : 0;
        if (n == "Ask") {
            // This client is opened inside a handler, while the program that sent the command
            // still waits for its answer. It works only if that program serves incoming
            // transactions during its wait.
            TDdeClient back(argument, "Vesk", CF_TEXT);
            TDdeString deep("Deep");
            if (!back.Connect()) return 0;
            TDdeXDataString got(back.ClientTransaction(XTYP_REQUEST, nullptr, 0, deep));
            if (!got.GetHandle()) return 0;
            items["Answer"] = got.GetText();
        }
        // Any name not handled above is acknowledged, so tests can send commands such as "Show"
        // merely to see that the partner answers.
        return n == "Refuse" ? 0 : int(DDE_FACK);
    }
    int XPoke(unsigned, const HCONV__*, const HSZ__* item, const HDDEDATA__* data) override {
        TDdeXDataString text(data);
        text.Disown();
        items[Text(item)] = text.GetText();
        return DDE_FACK;
    }
    HDDEDATA XRequest(unsigned fmt, const HCONV__*, const HSZ__* item) override {
        auto it = items.find(Text(item));
        // Null tells the client that there is no such item, which differs from an item with empty
        // text.
        if (it == items.end()) return nullptr;
        TDdeCreateData d;
        d.Initialize(nullptr, 0, 0, item, fmt, 1);
        d.AddData(it->second.data(), it->second.size(), 0);
        // The handle may outlive d, which does not own it; the layer takes it as the answer.
        return d.AddNull();
    }
    int XAdvStart(unsigned, const HCONV__*, const HSZ__*) override { return 1; }
    HDDEDATA XAdvReq(unsigned fmt, const HCONV__*, const HSZ__* item, unsigned) override {
        TDdeCreateData d;
        d.Initialize(nullptr, 0, 0, item, fmt, 1);
        d.AddLine("Exit");
        return d.AddNull();
    }
};

struct LineClient : TDdeClient {
    using TDdeClient::TDdeClient;
    std::vector<std::string> advises;
    int disconnects = 0;
    // Called from dispatch, not from the execute that caused the post, so a test has to pump
    // before it reads advises.
    int XAdvData(unsigned, const HSZ__* item, const HDDEDATA__* data) override {
        TDdeXDataString text(data);
        text.Disown();
        advises.push_back(Text(item) + ": " + text.GetText());
        return DDE_FACK;
    }
    void XDisconnect(int same) override {
        ++disconnects;
        TDdeClient::XDisconnect(same);
    }
};

// This process is the client, and a forked child runs the partner. Each test starts its own
// partner, and TearDown removes it even when an assertion ended the test early.
class DdeConvProcesses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = kaztest::MakeShortScratchDir("kazutil-ddeit");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("KAZORIN_SERVER", "UtilDdeIt", 1);
    }
    static void TearDownTestSuite() { kaztest::RemoveTree(dir); }
    static inline std::string dir;

    void TearDown() override {
        kazplat::DisableVirtualClock();
        // The test for a positive pid matters: kill with 0 would signal this whole process group,
        // and with -1, left by a failed fork, every process it may signal.
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }

    // The partner program: its own instance and a server of Kazorin/Vesk until "[Quit]".
    void StartPartner(const char* service) {
        // The pipe makes the start safe to rely on: the child writes one byte once its server is
        // registered, and the parent does not return before it has read it.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            TDdeInstance inst(nullptr);
            PartnerServer server(service, "Vesk");
            if (write(fds[1], "r", 1) != 1) _exit(4);
            // The bound on the rounds lets a forgotten partner end by itself, with exit code 5 in
            // place of 0.
            for (int i = 0; i < 300 && !server.quit; ++i)
                kazplat::DdeDispatch(100);
            // Leaves without running the test program's exit handlers, which the child inherited,
            // or the destructors of server and inst. The client therefore learns of the end from
            // the process going away.
            _exit(server.quit ? 0 : 5);
        }
        // With the parent's write end closed, a child that dies early makes the read return 0 and
        // fail the assertion; otherwise it would block forever.
        close(fds[1]);
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        close(fds[0]);
    }
    // Gives up silently after 300 rounds, so callers must check the condition again afterwards.
    void PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 300 && !done(); ++i)
            kazplat::DdeDispatch(10);
    }
    int PartnerExit() {
        int status = -1;
        waitpid(child, &status, 0);
        // The child has been reaped, and its pid may be reused, so TearDown must not kill it.
        child = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TDdeInstance instance{nullptr};
    pid_t child = 0;
};

TEST_F(DdeConvProcesses, CommandsPokesRequestsAndAdvises) {
    StartPartner("Kazorin");
    LineClient line("Kazorin", "Vesk", CF_TEXT);
    ASSERT_EQ(line.Connect(), 1);
    EXPECT_NE(line.ExecuteInfo("TolvernReady"), 0);
    EXPECT_EQ(line.ExecuteInfo("Refuse"), 0);

    TDdeString info("LocalSystemInfo");
    char text[] = "2:280/1 Kazorin";
    EXPECT_NE(line.ClientTransaction(XTYP_POKE, text, sizeof text, info), nullptr);
    EXPECT_EQ(line.GetResult() & DDE_FACK, DDE_FACK);
    TDdeXDataString back(line.ClientTransaction(XTYP_REQUEST, nullptr, 0, info));
    EXPECT_STREQ(back.GetText(), "2:280/1 Kazorin");

    TDdeString letter("B");
    EXPECT_NE(line.ClientTransaction(XTYP_ADVSTART, nullptr, 0, letter), nullptr);
    // The post makes the partner build its data in XAdvReq for the loop on "B"; the result reaches
    // XAdvData here during the pump.
    EXPECT_NE(line.ExecuteInfo("Post"), 0);
    PumpUntil([&] { return !line.advises.empty(); });
    ASSERT_EQ(line.advises.size(), 1u);
    EXPECT_EQ(line.advises[0], "B: Exit\r\n");

    EXPECT_NE(line.ExecuteInfo("Quit"), 0);
    PumpUntil([&] { return line.disconnects > 0; });
    EXPECT_EQ(line.disconnects, 1);
    EXPECT_EQ(PartnerExit(), 0);
}

TEST_F(DdeConvProcesses, PartnerCallsBackWhileWeWait) {
    PartnerServer ours("Ours", "Vesk");
    ours.items["Deep"] = "our answer";
    StartPartner("Theirs");
    TDdeClient client("Theirs", "Vesk", CF_TEXT);
    ASSERT_EQ(client.Connect(), 1);
    // Our wait for the acknowledgement has to serve the partner's connect and its request for
    // "Deep". If it did not, both programs would wait for each other until a timeout.
    EXPECT_NE(client.ExecuteInfo("Ask(Ours)"), 0); // they ask us before they answer
    TDdeString answer("Answer");
    TDdeXDataString got(client.ClientTransaction(XTYP_REQUEST, nullptr, 0, answer));
    EXPECT_STREQ(got.GetText(), "our answer");
    EXPECT_NE(client.ExecuteInfo("Quit"), 0);
    EXPECT_EQ(PartnerExit(), 0);
}

TEST_F(DdeConvProcesses, UnansweredTransactionTimesOutAfterFiveSeconds) {
    StartPartner("Kazorin");
    TDdeClient client("Kazorin", "Vesk", CF_TEXT);
    ASSERT_EQ(client.Connect(), 1);
    // Turned on after the fork, in this process. The partner really sleeps for one second, which a
    // real wait of five seconds would outlast, so the command would succeed; virtual time reaches
    // 5000 before the answer comes.
    kazplat::EnableVirtualClock();
    uint64_t start = GetTickCount();
    EXPECT_EQ(client.ExecuteInfo("Hang"), 0);
    EXPECT_EQ(GetTickCount() - start, 5000u);
    // The partner may still be asleep, so the next command needs real time to wait for it.
    kazplat::DisableVirtualClock();
    // The late answer is dropped; the conversation goes on.
    EXPECT_NE(client.ExecuteInfo("Show"), 0);
}

TEST_F(DdeConvProcesses, KilledPartnerIsADisconnect) {
    StartPartner("Kazorin");
    LineClient line("Kazorin", "Vesk", CF_TEXT);
    ASSERT_EQ(line.Connect(), 1);
    // No goodbye is sent in this case, so the layer must notice the broken connection by itself.
    // The child stays set, and TearDown reaps it.
    kill(child, SIGKILL);
    PumpUntil([&] { return line.disconnects > 0; });
    EXPECT_EQ(line.disconnects, 1);
    EXPECT_FALSE(line.IsConnected());
    EXPECT_EQ(line.ExecuteInfo("Show"), 0);
}

} // namespace
