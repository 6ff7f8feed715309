// The tosser program run as the server starts it: beside a server hosted by this test it tosses and
// scans, says it closes itself and ends about 3 s later; without a server it refuses to run and
// leaves every file as it was.
#include "app/application.h"
#include "tools/testkit/files.h"
#include "tools/testkit/installdirs.h"
#include "tools/testkit/peer.h"
#include "tools/testkit/scratch.h"
#include "tools/testkit/serverhost.h"
#include "tosser/tests/support/tosstest.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

using kaztest::WriteTestDirectories;

using kaztest::ReadFile;

const std::string kMarrok = std::string(KAZ_BIN_DIR) + "/marrok";
// The tosser's wait between its last job and its close.
constexpr int kSelfCloseMs = 3000;

// Every file under the folders with its size and change time.
std::map<std::string, std::string> Snapshot(const std::vector<std::string>& dirs) {
    std::map<std::string, std::string> files;
    for (const std::string& dir : dirs)
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            std::string what = e.is_directory() ? "dir" : std::to_string(e.file_size());
            what += " " + std::to_string(e.last_write_time().time_since_epoch().count());
            files[e.path().string()] = what;
        }
    return files;
}

class MarrokProgram : public ::testing::Test {
protected:
    MarrokProgram() {
        std::filesystem::create_directories(home);
        setenv("KAZORIN_HOME", home.c_str(), 1);
        std::ofstream(home + "/kazorin.ini", std::ios::binary)
            << "[TolM]\r\nVersion=1\r\nRoot=" << setup.root.Path()
            << "\r\n[TolX]\r\nVersion=1\r\nRoot=" << setup.root.Path() << "\r\n";
        WriteTestDirectories(setup.root.Path());
    }
    pid_t Start(const std::vector<std::string>& args, const std::string& server) {
        std::vector<std::string> argv = {"env", "KAZORIN_SERVER=" + server, kMarrok};
        argv.insert(argv.end(), args.begin(), args.end());
        return kaztest::StartPeer(argv, 90, out, scratch.Path());
    }

    kaztest::TScratchDir scratch{"kaz-marrok"};
    std::string home = scratch / "home";
    std::string out = scratch / "marrok.out";
    tosstest::TTossSetup setup;
};

TEST_F(MarrokProgram, WithoutTheServerItRefusesAndTouchesNothing) {
    const auto before = Snapshot({home, setup.root.Path()});
    EXPECT_EQ(kaztest::WaitPeer(Start({"-T", "-S"}, "TolNone")), 0);
    EXPECT_NE(ReadFile(out).find("Vesk must be running"), std::string::npos) << ReadFile(out);
    EXPECT_EQ(Snapshot({home, setup.root.Path()}), before);
}

TEST_F(MarrokProgram, AReadyFlagWithoutAServerToTalkToStopsItBeforeAnyJob) {
    kazplat::SetServerName("TolX");
    TZazAppReady ready(AppIdServer, 1);
    ready.SayYes();
    ASSERT_TRUE(TZazApplication::IsVeskRunning());
    EXPECT_EQ(kaztest::WaitPeer(Start({"-T", "-S"}, "TolX")), 0);
    const std::string text = ReadFile(out);
    EXPECT_NE(text.find("Unable to connect to Vesk"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Marrok Stop\": Vesk must be running"), std::string::npos) << text;
    EXPECT_EQ(text.find("Tossing incoming mail"), std::string::npos) << text;
}

TEST_F(MarrokProgram, TossesScansAndClosesItselfAboutThreeSecondsLater) {
    kaztest::TServerHost host("TolM");
    pid_t marrok = Start({"-T", "-S"}, "TolM");
    ASSERT_TRUE(host.PumpUntil([&] {
        return ReadFile(out).find("Marrok self-closing: ") != std::string::npos;
    })) << ReadFile(out);
    const auto said = std::chrono::steady_clock::now();
    EXPECT_EQ(host.PumpUntilExit(marrok), 0) << ReadFile(out);
    const auto took = std::chrono::steady_clock::now() - said;
    EXPECT_GE(took, std::chrono::milliseconds(2500));
    EXPECT_LT(took, std::chrono::milliseconds(20000));

    const std::string text = ReadFile(out);
    const size_t connected = text.find("Connected to Vesk"), toss = text.find("Tossing incoming mail"),
                 scan = text.find("Scanning echomail areas"), closing = text.find("Marrok self-closing: ");
    ASSERT_NE(connected, std::string::npos) << text;
    ASSERT_NE(toss, std::string::npos) << text;
    ASSERT_NE(scan, std::string::npos) << text;
    EXPECT_LT(connected, toss);
    EXPECT_LT(toss, scan);
    EXPECT_LT(scan, closing);
    EXPECT_TRUE(host.log.Has("Marrok connected"));
    EXPECT_TRUE(host.log.Has("Marrok disconnected"));
    EXPECT_TRUE(std::filesystem::exists(setup.root / "log/marrok.log")) << "the program's own log";
}

TEST_F(MarrokProgram, TheServersExitEndsAnIdleTosserAtOnce) {
    kaztest::TServerHost host("TolM");
    pid_t marrok = Start({}, "TolM");
    ASSERT_TRUE(host.PumpUntil([&] { return host.engine->GetTosserConversation() != nullptr; }))
        << ReadFile(out);
    const auto begin = std::chrono::steady_clock::now();
    host.Shutdown();
    EXPECT_TRUE(host.log.Has("Closing Marrok"));
    EXPECT_TRUE(host.log.Has("Marrok disconnected"));
    EXPECT_EQ(host.PumpUntilExit(marrok), 0) << ReadFile(out);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kSelfCloseMs));
    EXPECT_EQ(ReadFile(out).find("Marrok self-closing"), std::string::npos) << ReadFile(out);
}

// Echomail of tags that cannot name an area, and of more new areas than one run may configure,
// goes to BADECHO and the toss goes on: no tag reaches msgarea.ini without its record, and the
// next run tosses what comes after.
TEST_F(MarrokProgram, TagsThatCannotBeAreasGoToBadEchoAndTheTossGoesOn) {
    setup.ConfigureNewAreas();
    const std::vector<std::string> badTags = {"X]", "[Area]", "NEW]X", "A=B", "TWO WORDS"};
    constexpr int kLimit = TFidoTosser::MaxNewAreasPerJob;
    {
        tosstest::TPacketMaker maker(setup.Path("in"));
        for (const std::string& tag : badTags)
            maker.Echo(tag.c_str(), ("Bad " + tag).c_str());
        // One more new area than a run may make, and two past it.
        for (int i = 0; i < kLimit + 2; i++)
            maker.Echo(("AUTO." + std::to_string(i)).c_str(), ("Auto " + std::to_string(i)).c_str());
        maker.Echo("TEST.ECHO", "After them");
        maker.Close();
    }
    kaztest::TServerHost host("TolM");
    auto run = [&] {
        pid_t marrok = Start({"-T"}, "TolM");
        EXPECT_EQ(host.PumpUntilExit(marrok, 120000), 0) << ReadFile(out);
        return ReadFile(setup.root / "log/marrok.log");
    };
    std::string log = run();
    EXPECT_EQ(log.find("Toss aborted"), std::string::npos) << log;
    EXPECT_EQ(log.find("Message area not defined"), std::string::npos) << log;
    for (const std::string& tag : badTags)
        EXPECT_NE(log.find("Unable to configure new message area: " + tag), std::string::npos) << tag;
    EXPECT_NE(log.find("Limit of " + std::to_string(kLimit) + " new message areas in one run reached: AUTO." +
                       std::to_string(kLimit)),
              std::string::npos)
        << log;
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"After them"});
    std::vector<std::string> bad = setup.Subjects("BADECHO");
    std::vector<std::string> wantBad;
    for (const std::string& tag : badTags)
        wantBad.push_back("Bad " + tag);
    wantBad.push_back("Auto " + std::to_string(kLimit));
    wantBad.push_back("Auto " + std::to_string(kLimit + 1));
    EXPECT_EQ(bad, wantBad);
    EXPECT_EQ(setup.Subjects(("AUTO." + std::to_string(kLimit - 1)).c_str()),
              std::vector<std::string>{"Auto " + std::to_string(kLimit - 1)});
    const std::string ini = ReadFile(setup.root / "ini/msgarea.ini");
    for (const std::string& tag : badTags)
        EXPECT_EQ(ini.find(tag), std::string::npos) << tag;
    EXPECT_EQ(ini.find("AUTO." + std::to_string(kLimit)), std::string::npos);
    EXPECT_TRUE(tosstest::Names(setup.Path("in")).empty());

    // The next run takes the bad tag again, and the mail after it.
    {
        tosstest::TPacketMaker maker(setup.Path("in"));
        maker.Echo("X]", "Bad again");
        maker.Echo("TEST.ECHO", "Later mail");
        maker.Close();
    }
    log = run();
    EXPECT_EQ(log.find("Toss aborted"), std::string::npos) << log;
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), (std::vector<std::string>{"After them", "Later mail"}));
    EXPECT_EQ(setup.Subjects("BADECHO").size(), wantBad.size() + 1);
}

} // namespace
