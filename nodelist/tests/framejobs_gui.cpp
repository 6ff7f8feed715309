// A program's frame and the nodelist: the frame gets its finder from the hooks the nodelist
// installs, opens it at the end of start-up, and runs the compile, check and update jobs on its own
// log, profile, finder and abort button.
#include "nodelist/framejobs.h"

#include "app/tests/support/testframe.h"
#include "nodelist/find.h"
#include "nodelist/tests/support/nltest.h"
#include "prof/nodelist.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace {

const std::string kHead123 = ";A FidoNet Nodelist for Monday, May 3, 2027 -- Day number 123";
const std::string kHead130 = ";A FidoNet Nodelist for Monday, May 10, 2027 -- Day number 130";
const std::vector<std::string> kBody123 = {"Zone,2,Z,P,S,1-1,300,", "Host,250,H,P,S,1-1,300,",
                                           ",1,One,P,S,1-1,300,"};
const std::vector<std::string> kBody130 = {"Zone,2,Z,P,S,1-1,300,", "Host,250,H,P,S,1-1,300,",
                                           ",1,One,P,S,1-1,300,", ",4,Four,P,S,1-1,300,"};

std::string FirstLine(const std::string& head, const std::vector<std::string>& body) {
    return head + " : " + std::to_string(Xmodem(CrLf(body)));
}

struct FrameJobsTest : ::testing::Test {
    kaztest::TTestInstall install{"NlFrame"};
    std::unique_ptr<kaztest::TTestApplication> app;
    TZazFrameWindow* frame = nullptr;
    // Short: the index keeps each nodelist file's full path in a field of 99 characters.
    kaztest::TScratchDir shortNl{"kznl", true};
    std::string nl = shortNl.Path() + "/nl";

    void Start() {
        app = std::make_unique<kaztest::TTestApplication>();
        app->InitInstance();
        frame = app->GetFrameWindow();
        ASSERT_NE(frame, nullptr);
        frame->PutStartupMessage();
    }
    void Stop() {
        delete app->GetFrameWindow();
        app.reset();
        kazwin::ProcessEvents();
        frame = nullptr;
    }
    void TearDown() override {
        if (app) Stop();
    }
    void Configure() {
        std::filesystem::create_directories(nl);
        TNodelistPathOptions paths{};
        szcopy(paths.Files, nl.c_str(), sizeof paths.Files);
        ASSERT_EQ(std::string(paths.Files), nl) << "scratch path too long for the record";
        frame->GetNodelistProfile().WriteData(paths);
        TNodelistOptions n{};
        szcopy(n.Tag, "NL", sizeof n.Tag);
        szcopy(n.Name, "World", sizeof n.Name);
        n.Enabled = 1;
        szcopy(n.MainFile, "NODELIST.999", sizeof n.MainFile);
        szcopy(n.DiffFile, "NODEDIFF.999", sizeof n.DiffFile);
        n.Type = 1;
        frame->GetNodelistProfile().WriteData(n);
    }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(nl + "/" + name, std::ios::binary) << bytes;
    }
};

} // namespace

TEST_F(FrameJobsTest, TheFrameGetsAFinderAndTheJobsRunOnIt) {
    Start();
    TNodelistFind* finder = frame->GetNodelistFind();
    ASSERT_NE(finder, nullptr);
    EXPECT_FALSE(finder->IsOpen()); // no index yet
    Configure();
    Write("NODELIST.123", WithCrc(kHead123, kBody123));

    // Compiling reopens the frame's own finder on the new index.
    ASSERT_EQ(MakeNodelistIndex(*frame), 1);
    EXPECT_TRUE(finder->IsOpen());
    EXPECT_TRUE(finder->Check(TAddress(2, 250, 1)));
    EXPECT_TRUE(std::filesystem::exists(nl + "/nodelist.idx"));

    EXPECT_EQ(CheckNodelistFiles(*frame), 1);

    // The difference file makes NODELIST.130, which the frame's finder then answers from.
    Write("NODEDIFF.130", CrLf({FirstLine(kHead123, kBody123), "D1", "A1", FirstLine(kHead130, kBody130),
                                "C3", "A1", ",4,Four,P,S,1-1,300,"}));
    EXPECT_EQ(UpdateNodelistFiles(*frame), 1);
    EXPECT_TRUE(std::filesystem::exists(nl + "/NODELIST.130"));
    EXPECT_FALSE(std::filesystem::exists(nl + "/NODELIST.123"));
    EXPECT_TRUE(finder->Check(TAddress(2, 250, 4)));

    // The operator's Abort reaches the job through the frame's button.
    frame->GetAbortButton().PressAbort();
    EXPECT_EQ(CheckNodelistFiles(*frame), 0);
    Stop();

    // The next program's frame opens its finder on the index at the end of its start-up.
    Start();
    ASSERT_NE(frame->GetNodelistFind(), nullptr);
    EXPECT_TRUE(frame->GetNodelistFind()->IsOpen());
    EXPECT_TRUE(frame->GetNodelistFind()->Check(TAddress(2, 250, 4)));
}
