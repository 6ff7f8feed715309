// ShellExecute and WinHelp hand their requests to the launcher; missing files and refusals are
// results, and nothing is opened for real.
#include "platform/win/application.h"
#include "platform/win/shell.h"
#include "tools/testkit/scratch.h"
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        App = new TApplication("Shell");
        Dir = kaztest::MakeScratchDir("kaz-shell");
        ASSERT_FALSE(Dir.empty());
        std::ofstream(Dir + "/info.htm") << "<html></html>";
        std::ofstream(Dir + "/kazorin.hlp") << "help";
        kazwin::SetShellLauncher([this](const kazwin::TShellRequest& r) {
            Requests.push_back(r);
            return Accept;
        });
    }
    void TearDown() override {
        kazwin::SetShellLauncher(nullptr);
        delete App;
        kaztest::RemoveTree(Dir);
    }
    TApplication* App = nullptr;
    std::string Dir;
    std::vector<kazwin::TShellRequest> Requests;
    bool Accept = true;
};

TEST_F(ShellTest, OpensAddressesAndExistingFilesOnly) {
    EXPECT_GT(ShellExecute(nullptr, "open", "http://www.example.org/", nullptr, nullptr, SW_SHOWNORMAL), 32);
    EXPECT_GT(ShellExecute(nullptr, "open", (Dir + "/info.htm").c_str(), nullptr, nullptr, SW_SHOWNORMAL),
              32);
    EXPECT_GT(ShellExecute(nullptr, nullptr, "info.htm", nullptr, Dir.c_str(), SW_SHOWNORMAL), 32);
    ASSERT_EQ(Requests.size(), 3u);
    EXPECT_EQ(Requests[0].Target, "http://www.example.org/");
    EXPECT_EQ(Requests[2].Target, Dir + "/info.htm");
    EXPECT_EQ(Requests[2].Verb, "open");

    EXPECT_EQ(ShellExecute(nullptr, "open", (Dir + "/history.htm").c_str(), nullptr, nullptr, 1), SE_ERR_FNF);
    EXPECT_EQ(ShellExecute(nullptr, "open", "", nullptr, nullptr, 1), SE_ERR_FNF);
    EXPECT_EQ(Requests.size(), 3u);
    Accept = false;
    EXPECT_LE(ShellExecute(nullptr, "open", "http://www.example.org/", nullptr, nullptr, 1), 32);
}

TEST_F(ShellTest, HelpShowsContentsOrATopicOfAnExistingFile) {
    std::string hlp = Dir + "/kazorin.hlp";
    EXPECT_TRUE(WinHelp(nullptr, hlp.c_str(), HELP_CONTEXT, 1031));
    EXPECT_TRUE(WinHelp(nullptr, hlp.c_str(), HELP_CONTENTS, 0));
    ASSERT_EQ(Requests.size(), 2u);
    EXPECT_EQ(Requests[0].HelpCommand, unsigned(HELP_CONTEXT));
    EXPECT_EQ(Requests[0].HelpData, 1031ul);
    EXPECT_EQ(Requests[1].HelpCommand, unsigned(HELP_CONTENTS));
    EXPECT_FALSE(WinHelp(nullptr, (Dir + "/zaz_lt.hlp").c_str(), HELP_CONTENTS, 0));
    EXPECT_EQ(Requests.size(), 2u);
}

// What the desktop's opener gets as its one argument: a help topic as the page's anchor, and a file
// name whose characters would mean something to a shell only encoded in a file: URL.
TEST_F(ShellTest, OpenerArgumentIsOneUrl) {
    struct {
        const char* verb;
        const char* target;
        unsigned command;
        unsigned long topic;
        const char* url;
    } cases[] = {
        {"help", "/opt/kaz/doc/kazorin.html", HELP_CONTEXT, 2230, "file:///opt/kaz/doc/kazorin.html#2230"},
        {"help", "/opt/kaz/doc/kazorin.html", HELP_CONTENTS, 0, "file:///opt/kaz/doc/kazorin.html"},
        {"open", "https://kazorin.example.org/files/", 0, 0, "https://kazorin.example.org/files/"},
        {"open", "/tmp/a b;$(rm x).htm", 0, 0, "file:///tmp/a%20b;$(rm%20x).htm"},
    };
    for (auto& c : cases) {
        kazwin::TShellRequest r;
        r.Verb = c.verb;
        r.Target = c.target;
        r.HelpCommand = c.command;
        r.HelpData = c.topic;
        EXPECT_EQ(kazwin::ShellUrl(r), c.url) << c.target;
    }
}

TEST(ShellWithoutLauncher, NothingOpensWithoutADisplay) {
    TApplication app("Shell");
    if (kazwin::HasDisplay()) GTEST_SKIP() << "a display is there";
    EXPECT_EQ(ShellExecute(nullptr, "open", "http://www.example.org/", nullptr, nullptr, 1), SE_ERR_NOASSOC);
}

} // namespace
