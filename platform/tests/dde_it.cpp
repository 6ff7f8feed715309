// The DDE layer between two processes: transactions of every kind, calls back into a waiting
// partner, and the end of a partner process seen as a disconnect.
#include "platform/dde.h"

#include "platform/tests/support/ddepeer.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace ddetest;

// Forks a child process with its own DDE instance and tests conversations between it and the test
// process. Each test gives the child a setup function that registers names, connects or installs a
// hook; the child reports through a pipe when that is done, and then serves. The parent keeps
// dispatching whenever it waits, because the child may need an answer from it before it can go on.
// A child ends when told to quit, when killed by the test, or at the latest in the teardown.
HSZ Str(uint32_t inst, const char* s) {
    return DdeCreateStringHandle(inst, s, CP_WINANSI);
}

class DdeProcesses : public ::testing::Test {
protected:
    // Set before any fork, so the child inherits the same runtime directory and both processes
    // look for sockets in the same place.
    static void SetUpTestSuite() {
        dir = kaztest::MakeShortScratchDir("kazdde-it");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("KAZORIN_SERVER", "DdeIt", 1);
    }
    static void TearDownTestSuite() { kaztest::RemoveTree(dir); }
    static inline std::string dir;

    void SetUp() override {
        g_peers[0] = &self;
        ASSERT_EQ(DdeInitialize(&self.inst, Callback<0>, 0, 0), DMLERR_NO_ERROR);
    }
    // Kills and reaps a child that the test did not collect itself. ChildExit sets child to 0, so
    // a process id that was already reaped is not signalled here.
    void TearDown() override {
        DdeUninitialize(self.inst);
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }

    // Forks a process with its own instance; setup runs there, then it serves until told "[Quit]"
    // or 20 s pass. Returns once the child said it is ready.
    void Spawn(const std::function<void(Peer&)>& setup) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            static Peer p;
            // The fork copied the parent's table, which still points at the parent's peer, so the
            // slot is redirected before the child's callback can run.
            g_peers[0] = &p;
            if (DdeInitialize(&p.inst, Callback<0>, 0, 0) != DMLERR_NO_ERROR) _exit(3);
            bool quit = false;
            setup(p);
            // Setup has to run first, because the hook it installed is copied here and then
            // wrapped. The wrapper takes "[Quit]" for itself and passes everything else on.
            auto inner = p.hook;
            p.hook = [&, inner](unsigned t, HCONV c, HSZ h, HDDEDATA d) -> std::optional<HDDEDATA> {
                if (t == XTYP_EXECUTE && Bytes(d).rfind("[Quit]", 0) == 0) {
                    quit = true;
                    return HDDEDATA(uintptr_t(DDE_FACK));
                }
                return inner ? inner(t, c, h, d) : std::nullopt;
            };
            // Written only after setup, so the names the child registers exist by the time Spawn
            // returns in the parent.
            if (write(fds[1], "r", 1) != 1) _exit(4);
            for (int i = 0; i < 200 && !quit; ++i)
                kazplat::DdeDispatch(100);
            DdeUninitialize(p.inst);
            _exit(quit ? 0 : 5);
        }
        // With the parent's copy of the write end closed, a child that dies early ends the pipe.
        // The read then returns 0 and fails the assertion instead of blocking.
        close(fds[1]);
        // The child may be talking to us already: serve while waiting for it.
        pollfd pf{fds[0], POLLIN, 0};
        // Looks at the pipe without waiting and spends the time in dispatch instead, for about 10
        // s at most.
        for (int i = 0; i < 1000 && poll(&pf, 1, 0) == 0; ++i)
            kazplat::DdeDispatch(10);
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        close(fds[0]);
    }
    // Uses one name as both service and topic; ConnectTo does the same, so the two fit together.
    void Serve(const std::string& service) {
        HSZ s = Str(self.inst, service.c_str());
        ASSERT_TRUE(DdeNameService(self.inst, s, s, DNS_REGISTER));
    }
    HCONV ConnectTo(const char* name) {
        HSZ s = Str(self.inst, name);
        HCONV c = DdeConnect(self.inst, s, s, nullptr);
        DdeFreeStringHandle(self.inst, s);
        return c;
    }
    // As in the single-process tests, text goes out with its NUL and empty data as length 0. The
    // item handle is needed only for the call and is freed after it.
    HDDEDATA Transact(HCONV c, unsigned type, const std::string& data, const char* item = nullptr) {
        HSZ it = item ? Str(self.inst, item) : nullptr;
        HDDEDATA r = DdeClientTransaction(data.c_str(), data.empty() ? 0 : data.size() + 1, c, it, CF_TEXT,
                                          type, 5000, nullptr);
        if (it) DdeFreeStringHandle(self.inst, it);
        return r;
    }
    // Gives up after 300 rounds of 10 ms, about 3 s. The condition is tested once more at the end,
    // so an event from the last round still counts.
    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 300 && !done(); ++i)
            kazplat::DdeDispatch(10);
        return done();
    }
    // Waits for the child to end and reaps it. A child ended by a signal has no exit code and
    // gives -1.
    int ChildExit() {
        int status = -1;
        waitpid(child, &status, 0);
        child = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Peer self;
    pid_t child = 0;
};

TEST_F(DdeProcesses, ExchangeExecutesRequestsPokesAndAdvises) {
    Spawn([](Peer& p) {
        HSZ s = Str(p.inst, "Kazorin"), t = Str(p.inst, "B");
        DdeNameService(p.inst, s, t, DNS_REGISTER);
        p.hook = [&p, t](unsigned type, HCONV, HSZ, HDDEDATA d) -> std::optional<HDDEDATA> {
            // The text arrives with its NUL, so the command is compared as a prefix and not as a
            // whole.
            if (type == XTYP_EXECUTE && Bytes(d).rfind("[Post]", 0) == 0) {
                DdePostAdvise(p.inst, t, nullptr);
                return HDDEDATA(uintptr_t(DDE_FACK));
            }
            return std::nullopt;
        };
    });
    // The child registered the topic as "B". Connecting with "b" shows that names match in any
    // case across processes too.
    HSZ s = Str(self.inst, "Kazorin"), t = Str(self.inst, "b");
    HCONV c = DdeConnect(self.inst, s, t, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Transact(c, XTYP_EXECUTE, "[TolvernReady]"));
    EXPECT_FALSE(Transact(c, XTYP_EXECUTE, "[NoSuchCommand]"));
    EXPECT_TRUE(Transact(c, XTYP_POKE, "System 2:280/1", "SysInfo"));
    HDDEDATA d = Transact(c, XTYP_REQUEST, "", "SysInfo");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(Bytes(d).c_str(), "System 2:280/1");
    DdeFreeDataHandle(d);
    EXPECT_TRUE(Transact(c, XTYP_ADVSTART, "", "B"));
    EXPECT_TRUE(Transact(c, XTYP_EXECUTE, "[Post]"));
    // The post was made during the execute, and its data may come after the answer, so it has to
    // be waited for.
    EXPECT_TRUE(PumpUntil([&] { return !self.seen.empty(); }));
    ASSERT_EQ(self.seen.size(), 1u);
    // The first name is this process's spelling: "b" was created first, so the later "B" shares
    // its handle. The second is text that the child wrote with its own spelling.
    EXPECT_EQ(self.seen[0], "advdata b: adv B 0"); // our handle for the item is the topic's "b"
    EXPECT_TRUE(Transact(c, XTYP_EXECUTE, "[Quit]"));
    // The child acknowledges "[Quit]" before it leaves its loop. The disconnect comes later, when
    // it uninitializes its instance.
    EXPECT_TRUE(PumpUntil([&] { return self.seen.size() == 2; }));
    EXPECT_EQ(self.seen.back(), "disconnect");
    EXPECT_EQ(ChildExit(), 0);
}

TEST_F(DdeProcesses, PartnerCallsBackWhileWeWait) {
    // We wait on B's execute; B meanwhile connects to us and requests an item, then answers.
    Serve("A");
    self.items["Deep"] = "from A";
    Spawn([](Peer& p) {
        HSZ b = Str(p.inst, "B");
        DdeNameService(p.inst, b, b, DNS_REGISTER);
        p.hook = [&p](unsigned type, HCONV, HSZ, HDDEDATA d) -> std::optional<HDDEDATA> {
            if (type != XTYP_EXECUTE || Bytes(d).rfind("[Ask]", 0) != 0) return std::nullopt;
            HSZ a = Str(p.inst, "A"), deep = Str(p.inst, "Deep");
            HCONV c = DdeConnect(p.inst, a, a, nullptr);
            HDDEDATA got =
                c ? DdeClientTransaction(nullptr, 0, c, deep, CF_TEXT, XTYP_REQUEST, 5000, nullptr) : nullptr;
            // Kept in the child's items, so that the parent can fetch it with an ordinary request
            // and see what the nested one returned.
            if (got) p.items["Answer"] = Bytes(got);
            DdeFreeDataHandle(got);
            DdeDisconnect(c);
            return HDDEDATA(uintptr_t(got ? DDE_FACK : DDE_FNOTPROCESSED));
        };
    });
    HCONV c = ConnectTo("B");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Transact(c, XTYP_EXECUTE, "[Ask]"));
    HDDEDATA d = Transact(c, XTYP_REQUEST, "", "Answer");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(Bytes(d).c_str(), "from A");
    DdeFreeDataHandle(d);
    EXPECT_TRUE(Transact(c, XTYP_EXECUTE, "[Quit]"));
    EXPECT_EQ(ChildExit(), 0);
}

TEST_F(DdeProcesses, KilledServerIsADisconnect) {
    Spawn([](Peer& p) {
        HSZ b = Str(p.inst, "B");
        DdeNameService(p.inst, b, b, DNS_REGISTER);
    });
    HCONV c = ConnectTo("B");
    ASSERT_NE(c, nullptr);
    kill(child, SIGKILL);
    // The killed child sends no farewell. The system closes its sockets, and the layer must turn
    // that into a disconnect.
    EXPECT_TRUE(PumpUntil([&] { return !self.seen.empty(); }));
    EXPECT_EQ(self.seen.back(), "disconnect");
    EXPECT_EQ(Transact(c, XTYP_EXECUTE, "[Show]"), nullptr);
    // Its socket is left behind; once it has ended a new server takes the name over.
    EXPECT_EQ(ChildExit(), -1);
    // This process now takes over the name and then connects to itself.
    Serve("B");
    EXPECT_NE(ConnectTo("B"), nullptr);
}

TEST_F(DdeProcesses, KilledClientIsADisconnect) {
    Serve("A");
    Spawn([](Peer& p) {
        HSZ a = Str(p.inst, "A");
        // Connects during setup, before the child reports ready. This works only because Spawn
        // dispatches while it waits; otherwise each process would wait for the other. Exit code 6
        // marks a failed connect.
        if (!DdeConnect(p.inst, a, a, nullptr)) _exit(6);
    });
    // The child's connect was served while it waited; its confirm is here already.
    EXPECT_TRUE(PumpUntil([&] { return self.seen.size() >= 2; }));
    EXPECT_EQ(self.seen[1], "confirm");
    kill(child, SIGKILL);
    // The third entry follows the connect and its confirm. The child is not collected here, so the
    // teardown reaps it.
    EXPECT_TRUE(PumpUntil([&] { return self.seen.size() == 3; }));
    EXPECT_EQ(self.seen.back(), "disconnect");
}

} // namespace
