// Service request programs really run: their arguments, their result files, the time limit.
#include "engine/services.h"

#include "platform/clock.h"
#include "platform/eventloop.h"

#include "tools/testkit/capturelog.h"
#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"
#include "util/strings.h"
#include "util/timer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs real shell scripts as service programs and checks the answer they produce. A test writes
// its script into a scratch folder, fills the options that name it, starts the request with a time
// limit and waits until nothing runs any more. The outcome comes back through the done callback,
// which stores the text and counts the calls in members of the fixture, so a test that reuses a
// request sets the counter back to zero first. The timer server has to exist before a request
// starts.
class ServiceRequest : public ::testing::Test {
protected:
    // The task's timers: a program's time limit runs on them.
    void SetUp() override { timers = std::make_unique<TTimerServer>(nullptr); }
    // The request lists are locals of the test bodies, so they are already destroyed when the
    // timers they use are dropped here.
    void TearDown() override {
        timers.reset();
        kaztest::RemoveTree(dir);
    }
    std::unique_ptr<TTimerServer> timers;
    // The unnamed stream closes at the end of its statement, so the script is complete and no
    // longer open for writing when it is run; a file still open for writing could not be executed.
    // The mode is set separately because a stream creates the file without execute rights.
    std::string Script(const char* name, const std::string& body) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    TServiceRequestOptions Options(const std::string& program) {
        TServiceRequestOptions o{};
        szcopy(o.Tag, "LISTS", sizeof o.Tag);
        szcopy(o.Name, "List service", sizeof o.Name);
        szcopy(o.ServiceProgram, program.c_str(), sizeof o.ServiceProgram);
        o.ServiceEnabled = 1;
        return o;
    }
    // The remote system of the session that sent the request.
    const TSystemInfo& Remote(const char* sysop) {
        // Both calls in a test fill the same object and return a reference to it. The first test
        // relies on this: its second call overwrites the data that the running request was started
        // with.
        remote.ClearInfo();
        remote.PrimaryAddress = TAddress(2, 999, 1, 0);
        szcopy(remote.System.Name, "Far Away BBS", sizeof remote.System.Name);
        szcopy(remote.System.Sysop, sysop, sizeof remote.System.Sysop);
        return remote;
    }
    // Polls until the request is idle, at most 20 s.
    bool WaitIdle(TServiceRequests& list) {
        // 400 rounds of 50,000 microseconds make the 20 s. The loop dispatches no events itself,
        // unlike the RunUntil wait in the second test.
        for (int i = 0; i < 400 && list.IsAnyRunning(); ++i)
            usleep(50000);
        return !list.IsAnyRunning();
    }

    // The blank in the scratch name is there on purpose for the scripts: a path that is not quoted
    // on its way would split into two words.
    std::string dir = kaztest::MakeScratchDir("kaz svc");
    TCaptureLog log;
    TSystemInfo remote{log, 1};
    std::string reply;
    std::vector<std::string> files;
    int replies = 0;
};

TEST_F(ServiceRequest, TheProgramGetsItsWordsAndItsResultsGoBack) {
    std::ofstream(dir + "/req file", std::ios::binary) << "x";
    // The request path holds a blank and a semicolon: it must arrive as one plain word.
    std::string program = Script("svc.sh", "echo \"$#|$1\" > \"$(dirname \"$2\")/args\"\n"
                                           "cat \"$3\" > \"$(dirname \"$2\")/info\"\n"
                                           "echo result > \"" +
                                               dir +
                                               "/result.txt\"\n"
                                               "printf '%s\\n%s\\n' \"" +
                                               dir + "/result.txt\" \"" + dir + "/missing.txt\" > \"$2\"\n");
    // The script gets three words: the request file, the file in which it lists its results, and a
    // file with facts about the remote.
    TServiceRequests list(log);
    TServiceRequest& r = list.Next();
    r.done = [&](const std::string& text, const std::vector<std::string>& f) {
        reply = text;
        files = f;
        ++replies;
    };
    std::string request = dir + "/req file";
    ASSERT_TRUE(r.Start(Options(program), request, dir, Remote("Remote Sysop"), "/in", "Local Sysop", 20000));
    // The session's data may change while the program runs: the request answers from its own copy.
    Remote("Next Caller");
    // So short a script may be over before this line runs, hence a reply already received is
    // accepted too.
    EXPECT_TRUE(list.IsAnyRunning() || replies == 1);
    ASSERT_TRUE(WaitIdle(list));
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(kaztest::ReadFile(dir + "/args"), "3|" + request + "\n");
    // The sysop is still the one given to Start, not "Next Caller". Point 0 of the address is not
    // printed.
    EXPECT_EQ(kaztest::ReadFile(dir + "/info"), "2:999/1\nFar Away BBS\nRemote Sysop\n/in\n");
    // The script lists two files but creates one; the name without a file is dropped here and from
    // the reply text.
    EXPECT_EQ(files, (std::vector<std::string>{dir + "/result.txt"}));
    EXPECT_NE(reply.find("Hello Remote Sysop,\r\ryour service request <LISTS> completed successfully"),
              std::string::npos);
    EXPECT_NE(reply.find("The following files attached:\r\r    result.txt\r"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("missing.txt"), std::string::npos);
    // Its temporary files are gone; the request is reused.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().rfind("svc", 0) == 0 && e.path().extension() != ".sh", false)
            << e.path();
    // An idle request is handed out again instead of a new one being made.
    EXPECT_EQ(&list.Next(), &r);
}

TEST_F(ServiceRequest, OverTimeIsKilledAndAnUnstartableProgramFails) {
    // With exec the sleep takes the place of the shell, so stopping the process stops the sleep
    // and leaves no child behind. Its 30 s outlast the 20 s of WaitIdle, so the test passes only
    // when the limit ends the program.
    std::string program = Script("slow.sh", "exec sleep 30\n");
    TServiceRequests list(log);
    TServiceRequest& r = list.Next();
    r.done = [&](const std::string& text, const std::vector<std::string>&) {
        reply = text;
        ++replies;
    };
    ASSERT_TRUE(r.Start(Options(program), dir + "/req", dir, Remote("Remote"), "/in", "Local", 300));
    ASSERT_TRUE(WaitIdle(list));
    EXPECT_EQ(replies, 1);
    EXPECT_NE(reply.find("Remote,\r\ryour service request <LISTS> has failed!\r"), std::string::npos)
        << reply;
    EXPECT_TRUE(log.Has("Service request <LISTS> over its time: stopped"));

    // With nobody asking (its session is over) the limit holds all the same.
    replies = 0;
    ASSERT_TRUE(r.Start(Options(program), dir + "/req", dir, Remote("Remote"), "/in", "Local", 300));
    EXPECT_TRUE(kazplat::RunUntil([&] { return r.IsIdle() != 0; }, GetTickCount() + 20000));
    EXPECT_EQ(replies, 1);

    replies = 0;
    // Start returns false but has by then called done with the failure text, so a caller that
    // reported the failure itself would do so twice.
    EXPECT_FALSE(r.Start(Options(dir + "/no-such-program"), dir + "/req", dir, Remote("Remote"), "/in",
                         "Local", 1000));
    EXPECT_EQ(replies, 1);
    EXPECT_NE(reply.find("has failed!"), std::string::npos);
}

} // namespace
