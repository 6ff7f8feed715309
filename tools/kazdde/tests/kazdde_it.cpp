// kazdde against a server in this process: what it sends, what it prints and its exit codes.
#include "platform/dde.h"
#include "platform/tests/support/ddepeer.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the real kazdde program as a child process against a DDE server living in the test process,
// and checks its exit code, its output and what the server received. Both sides find each other
// through the environment that the suite sets once and the child inherits. Since the server
// answers only while this process dispatches DDE, Run keeps serving until the child ends and then
// reads its output.
extern char** environ;

namespace {

using namespace ddetest;

class KazDde : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = kaztest::MakeShortScratchDir("kazdde-tool");
        // Must be set before the server starts and before a child is spawned, so that both use the
        // same run directory.
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("KAZORIN_SERVER", "ToolTest", 1);
    }
    static void TearDownTestSuite() { kaztest::RemoveTree(dir); }
    static inline std::string dir;

    void SetUp() override {
        g_peers[0] = &server;
        ASSERT_EQ(DdeInitialize(&server.inst, Callback<0>, 0, 0), DMLERR_NO_ERROR);
        HSZ s = DdeCreateStringHandle(server.inst, "Kazorin", CP_WINANSI);
        HSZ t = DdeCreateStringHandle(server.inst, "Vesk", CP_WINANSI);
        ASSERT_TRUE(DdeNameService(server.inst, s, t, DNS_REGISTER));
    }
    void TearDown() override { DdeUninitialize(server.inst); }

    // Runs kazdde, serving DDE until it ends; returns its exit code and fills *out with its output.
    int Run(std::vector<std::string> args, std::string* out = nullptr) {
        std::string exe = std::string(KAZ_BIN_DIR) + "/kazdde";
        // By convention the first argument is the program itself. The pointers collected below
        // point into these strings, so args must not change after this.
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        // Close-on-exec keeps the child from inheriting the pipe's own descriptors; the copy made
        // as descriptor 1 is not affected and stays open.
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        // While this process holds a write end, the read loop below would never see the end of the
        // output.
        close(fds[1]);
        int status = 0;
        // Waits without blocking, because a blocking wait would leave the child's requests
        // unanswered.
        for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            kazplat::DdeDispatch(10);
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        close(fds[0]);
        if (out) *out = text;
        // A child ended by a signal gives -1, which matches none of the tool's exit codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The client's disconnect can arrive after its exit is seen: serve a little longer for it.
    void ServeUntilSeen(size_t count) {
        // Returns as soon as count is reached and gives up after 200 rounds; the caller checks the
        // count itself.
        for (int i = 0; i < 200 && server.seen.size() < count; ++i)
            kazplat::DdeDispatch(10);
    }

    // Each test gets a new fixture object, so what was seen or poked in one test does not carry
    // into another.
    Peer server;
};

TEST_F(KazDde, SendsAndReports) {
    EXPECT_EQ(Run({"execute", "Kazorin", "Vesk", "[ExternalClosed(B)]"}), 0);
    ServeUntilSeen(4);
    ASSERT_EQ(server.seen.size(), 4u);
    EXPECT_EQ(server.seen[2], "execute [ExternalClosed(B)]");
    EXPECT_EQ(server.seen[3], "disconnect");
    // Exit code 1, not 3, shows that the conversation was made although both names differ in case;
    // only the command was refused.
    EXPECT_EQ(Run({"execute", "kazorin", "VESK", "[NotKnown]"}), 1);
    EXPECT_EQ(Run({"-t", "2000", "poke", "Kazorin", "Vesk", "A", "CallPending"}), 0);
    EXPECT_EQ(server.items["A"], std::string("CallPending", 12)); // with its NUL
    std::string out;
    EXPECT_EQ(Run({"request", "Kazorin", "Vesk", "A"}, &out), 0);
    EXPECT_EQ(out, "CallPending");
    // This item was never poked, so the server has no data for it.
    EXPECT_EQ(Run({"request", "Kazorin", "Vesk", "Nothing"}), 1);
}

TEST_F(KazDde, RefusesBadCalls) {
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"execute", "Kazorin", "Marrok", "[Show]"}, 3},              // nobody serves that topic
        {{"-S", "Other", "execute", "Kazorin", "Vesk", "[Show]"}, 3}, // another server's run directory
        {{"execute", "Kazorin", "../x", "[Show]"}, 3},
        {{"execute", "Kazorin", "Vesk"}, 2},
        {{"poke", "Kazorin", "Vesk", "A"}, 2},
        {{"-t", "0", "execute", "Kazorin", "Vesk", "[Show]"}, 2},
        {{"-S", "a/b", "execute", "Kazorin", "Vesk", "[Show]"}, 2},
        {{"shout", "Kazorin", "Vesk", "x"}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0] + " " + k.args[1] + " " + k.args[2]);
        EXPECT_EQ(Run(k.args), k.code);
    }
    // None of the bad calls may have delivered a command, whatever exit code it gave.
    for (const std::string& s : server.seen)
        EXPECT_NE(s.rfind("execute", 0), 0u) << s;
}

} // namespace
