// The three programs together: the server opens line A by starting the line program, the tosser
// joins it, and the server's "Exit" ends the line program and the tosser before the server itself.
#include "app/application.h"
#include "platform/rundir.h"
#include "programs/tolvern/tests/support/lineinstall.h"
#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"
#include "tools/testkit/scratch.h"
#include "util/dde.h"
#include "util/ddeconv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

using kaztest::ReadFile;

const std::string kBin = KAZ_BIN_DIR;

bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ProgramsTogether, TheServersExitEndsItsLineAndTheTosserFirst) {
    if (Contains(ReadFile(kBin + "/vesk"), "is not built yet")) GTEST_SKIP() << "bin/vesk is still the stub";
    tolverntest::TLineInstall install({"TolE"});
    kazplat::SetServerName("TolE");
    kaztest::TScratchDir scratch("kaz-together");
    const std::string vout = scratch / "vesk.out", mout = scratch / "marrok.out";
    pid_t vesk = kaztest::StartPeer({kBin + "/vesk", "-S", "TolE", "-L", "A"}, 120, vout, scratch.Path());
    ASSERT_TRUE(WaitFor([] { return TZazApplication::IsVeskRunning() != 0; }, 30000)) << ReadFile(vout);
    // The line program writes to the server's output, which it inherited.
    EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(vout), "Connected to Vesk"); }, 40000))
        << ReadFile(vout);
    // A tosser that joins while the server still starts is told "Exit" by the start-up's nodelist
    // update (every advise on its item is one): it is started again until it stays.
    pid_t marrok = -1;
    for (int tries = 0; tries < 10; ++tries) {
        marrok = kaztest::StartPeer({kBin + "/marrok"}, 120, mout, scratch.Path());
        EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(mout), "Connected to Vesk"); }, 30000))
            << ReadFile(mout);
        int status = 0;
        if (!WaitFor([&] { return waitpid(marrok, &status, WNOHANG) == marrok; }, 2000)) break;
        unlink(mout.c_str());
        marrok = -1;
    }
    ASSERT_GT(marrok, 0) << "the tosser never stayed";

    // A close is refused while the server still starts: "Exit" is sent until the server goes.
    TDdeInstance dde(nullptr);
    int status = 0;
    bool ended = false;
    for (int tries = 0; tries < 20 && !ended; ++tries) {
        TDdeClient server("TolE", "Vesk", CF_TEXT);
        if (server.Connect()) {
            server.ExecuteInfo("Exit");
            server.Disconnect();
        }
        ended = WaitFor([&] { return waitpid(vesk, &status, WNOHANG) == vesk; }, 3000);
    }
    ASSERT_TRUE(ended) << ReadFile(vout);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(vout);
    EXPECT_EQ(kaztest::WaitPeer(marrok), 0) << ReadFile(mout);
    const std::string out = ReadFile(vout);
    EXPECT_TRUE(Contains(out, "Closing Marrok")) << out;
    EXPECT_TRUE(Contains(out, "Line closed")) << out;
    EXPECT_TRUE(Contains(out, "Shutdown completed")) << out;
    EXPECT_LT(out.find("Line closed"), out.find("Shutdown completed")) << out;
    EXPECT_EQ(ReadFile(mout).find("Marrok self-closing"), std::string::npos) << "ended at once, being idle";
    // Nothing of the three is left.
    for (const char* program : {"vesk", "tolvern", "marrok"}) {
        const std::string path = kBin + "/" + program;
        EXPECT_TRUE(WaitFor(
            [&] { return tolverntest::ProgramsOfThisTest(path, privateRunDirectory.Path()).empty(); }, 30000))
            << program;
        for (pid_t pid : tolverntest::ProgramsOfThisTest(path, privateRunDirectory.Path()))
            kill(pid, SIGKILL);
    }
}

} // namespace
