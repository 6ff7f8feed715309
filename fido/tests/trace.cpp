// Trace levels of the message library: the table, the nested basic levels, and levels shared by
// every program of one server.
#include "fido/trace.h"

#include "support/fidotest.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class TProbe : public TLogOwnerFido {
public:
    using TLogOwnerFido::TLogOwnerFido;
    using TLogOwnerFido::Trace;
};

TEST(FidoTrace, LevelsAndDefaults) {
    struct {
        int n;
        const char* name;
        int on;
    } table[] = {
        {10, "First fido level", 1},
        {11, "Open file or message base", 0},
        {12, "Close file", 0},
        {13, "Create", 1},
        {14, "Remove", 0},
        {15, "Rename", 0},
        {16, "RenameToBad", 0},
        {17, "RenameQQQ", 0},
        {18, "Header", 0},
        {19, "HeaderFull", 0},
        {20, "Lock", 0},
        {21, "Read", 0},
        {22, "Write", 0},
        {23, "RouteTable", 0},
        {1, "Error messages", 1},
        {2, "Program trace information", 0},
    };
    TCaptureLog log;
    TProbe probe(log);
    for (auto& t : table) {
        EXPECT_STREQ(probe.GetLogLevel(t.n).name, t.name) << t.n;
        EXPECT_EQ(probe.GetLogLevel(t.n).enabled != 0, t.on != 0) << t.n;
    }
}

TEST(FidoTrace, LineOnlyWhenLevelIsOnInEveryProgram) {
    TCaptureLog log;
    TProbe probe(log);
    probe.Trace(FidoRemove, "Packet removed: %s", "a");
    EXPECT_TRUE(log.lines.empty());
    // Another program switches the level on; this one sees it.
    const pid_t pid = fork();
    if (pid == 0) {
        TDebugFido::GetFidoTable().entries[FidoRemove - FidoFirst].enabled = 1;
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    probe.Trace(FidoRemove, "Packet removed: %s", "b");
    EXPECT_TRUE(log.Has("Packet removed: b"));
    TDebugFido::GetFidoTable().entries[FidoRemove - FidoFirst].enabled = 0;
}

} // namespace
