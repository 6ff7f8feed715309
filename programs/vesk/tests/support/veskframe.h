// The server frame under test, in this process: a scratch installation with its folders and
// addresses, the frame made from a command line, shown and run until the server is ready, its log,
// and pictures of it.
#pragma once
#include "programs/vesk/frame.h"

#include "app/tests/support/testframe.h"
#include "nodelist/find.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/msgbox.h"
#include "platform/win/dialog.h"
#include "platform/win/testing.h"
#include "prof/registry.h"
#include "tools/testkit/files.h"
#include "util/dde.h"
#include "util/strings.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kaztest {

inline constexpr char kNoNodelist[] =
    "No nodelist is set up yet: choose its folder and files in Setup | Nodelist";

inline int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class TVeskFrameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        kazplat::SetMessageBoxResponder([this](const kazplat::TMessageBoxRequest& r) {
            boxes.push_back(r.text);
            return IDOK;
        });
        root = install.Root();
        for (const char* d : {"inb", "outbound", "pktout", "temp"})
            std::filesystem::create_directories(root + "/" + d);
        TZazData* z = TZazData::GetZazData();
        TSystemOptions sys{};
        szcopy(sys.MainAddress, "2:999/2", sizeof sys.MainAddress);
        z->mailer.WriteData(sys);
        TMailPathOptions paths{};
        szcopy(paths.Inbound, (root + "/inb").c_str(), sizeof paths.Inbound);
        szcopy(paths.Outbound, (root + "/outbound").c_str(), sizeof paths.Outbound);
        szcopy(paths.PacketsOut, (root + "/pktout").c_str(), sizeof paths.PacketsOut);
        z->mailer.WriteData(paths);
        TKazorinDirectoriesOptions dirs{};
        szcopy(dirs.LogFiles, (root + "/log").c_str(), sizeof dirs.LogFiles);
        szcopy(dirs.TempFiles, (root + "/temp").c_str(), sizeof dirs.TempFiles);
        z->mailer.WriteData(dirs);
        // A nodelist folder with no index compiled yet.
        TNodelistPathOptions nodelist{};
        szcopy(nodelist.Files, (root + "/nodelist").c_str(), sizeof nodelist.Files);
        z->nodelist.WriteData(nodelist);
    }
    void TearDown() override {
        Close();
        kazwin::SetDialogResponder(nullptr);
        kazplat::SetMessageBoxResponder(nullptr);
    }

    TVeskFrame& Make(std::vector<std::string> args = {}) {
        // The program folder holds no line program: opening a line fails at once.
        args.insert(args.begin(), root + "/bin/vesk");
        argvText = args;
        argv.clear();
        for (std::string& a : argvText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        app = std::make_unique<TVeskApplication>(int(argvText.size()), argv.data());
        app->InitMainWindow();
        frame = static_cast<TVeskFrame*>(app->GetFrameWindow());
        return *frame;
    }
    // Shown, and run until the first tick's start-up has made the server ready; w and h: the
    // frame's size at the screen's corner (0: its own).
    TVeskFrame& Start(std::vector<std::string> args = {}, int w = 0, int h = 0) {
        Make(std::move(args));
        if (w && h) {
            frame->Attr.X = frame->Attr.Y = 0;
            frame->Attr.W = w;
            frame->Attr.H = h;
        }
        EXPECT_TRUE(frame->Create());
        frame->Show(SW_SHOWNORMAL);
        EXPECT_TRUE(kazplat::RunUntil([this] { return TZazApplication::IsVeskRunning() != 0; },
                                      GetTickCount() + 30000));
        // Without an index the next tick's nodelist update builds one and opens it again; with no
        // nodelist folder there is nothing to update.
        EXPECT_TRUE(kazplat::RunUntil(
            [this] {
                std::string log = Log();
                return Count(log, "Can't open nodelist index") >= 2 || frame->GetNodelistFind()->IsOpen() ||
                       Count(log, kNoNodelist) > 0;
            },
            GetTickCount() + 30000));
        kazwin::ProcessEvents(50);
        return *frame;
    }
    void Close() {
        if (frame) delete frame;
        frame = nullptr;
        kazwin::ProcessEvents();
        DrainQuit();
        app.reset();
    }
    // A quit message that no message loop took would end the next test's modal loops at once.
    void DrainQuit() {
        if (!app || !kazwin::QuitPending()) return;
        PostQuitMessage(0);
        app->MessageLoop();
    }
    std::string Log() {
        if (frame) frame->GetMainLog().GetLogFile().WriteBuffer();
        return kaztest::ReadFile(root + "/log/vesk.log");
    }
    // The frame as it is drawn now, kept under build/screenshots.
    void Screenshot(const char* name) {
        kazwin::ProcessEvents(100);
        const std::string dir = std::string(KAZ_BIN_DIR) + "/../screenshots";
        std::filesystem::create_directories(dir);
        const std::string png = dir + "/" + name;
        std::filesystem::remove(png);
        ASSERT_TRUE(kazwin::GrabPng(frame, png.c_str()));
        EXPECT_GT(std::filesystem::file_size(png), 1000u);
    }
    // Runs the loop until the log holds the text.
    bool WaitForLog(const std::string& text, int ms = 20000) {
        return kazplat::RunUntil([&] { return Log().find(text) != std::string::npos; }, GetTickCount() + ms);
    }

    kaztest::TTestInstall install{"VeskTest"};
    TDdeInstance dde{nullptr};
    std::string root;
    std::vector<std::string> argvText;
    std::vector<char*> argv;
    std::unique_ptr<TVeskApplication> app;
    TVeskFrame* frame = nullptr;
    std::vector<std::string> boxes;
};

} // namespace kaztest
