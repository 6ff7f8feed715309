// A program of the framework for window tests: an application with command-line options of its own
// and a frame with hooks that tests can watch, run offscreen.
#pragma once
#include "app/application.h"
#include "app/frame.h"
#include "platform/rundir.h"
#include "platform/win/testing.h"
#include "prof/registry.h"
#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"
#include "util/cmdline.h"
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace kaztest {

// An installation in a scratch folder: the Windows directory (KAZORIN_HOME) with a kazorin.ini
// whose section of the server name names the root; the registry is rebuilt on it.
class TTestInstall {
public:
    // shortPath: in /tmp itself, for what keeps paths in short fields.
    explicit TTestInstall(const char* server = "AppTest", bool shortPath = false)
        : dir("kaz-app", shortPath), server(server) {
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "root");
        setenv("KAZORIN_HOME", (dir / "home").c_str(), 1);
        WriteIni("[" + this->server + "]\r\nVersion=1\r\nRoot=" + Root() + "\r\n");
        kazplat::SetServerName(server);
        TZazData::DeleteZazData();
        TProfilePath::ResetWinIniTried();
    }
    ~TTestInstall() { TZazData::DeleteZazData(); }
    void WriteIni(const std::string& text) {
        std::ofstream(dir / "home/kazorin.ini", std::ios::binary) << text;
    }
    std::string Root() const { return dir / "root"; }
    std::string Ini(const std::string& name) const { return ReadFile(dir / ("root/ini/" + name)); }
    const std::string& Path() const { return dir.Path(); }

    TScratchDir dir;
    std::string server;
};

class TTestFrame;

class TTestApplication : public TZazApplication {
public:
    explicit TTestApplication(const char* title = "Test") {
        std::strcpy(options.title, title);
        std::strcpy(options.name, title);
        std::strcpy(options.logFileName, "test.log");
    }
    TKazorinCmdOptions& GetCmdOptions() override { return options; }
    TZazFrameWindow* CreateFrameWindow() override;
    TKazorinCmdOptions options;
};

class TTestFrame : public TZazFrameWindow {
public:
    explicit TTestFrame(TZazApplication& app, TResId menu = 0) : TZazFrameWindow(app, menu, 0) {
        Attr.W = 640;
        Attr.H = 420;
    }
    int CanCloseFrame() override { return canClose; }
    void NoteStartup() override { ++startups; }
    void NoteCleanupFrame() override { ++cleanups; }
    int canClose = 1;
    int startups = 0;
    int cleanups = 0;
};

inline TZazFrameWindow* TTestApplication::CreateFrameWindow() {
    return new TTestFrame(*this);
}

// Makes the application's frame, creates and shows it; null when it could not be made.
template <class TFrame = TZazFrameWindow> TFrame* ShowTestFrame(TZazApplication& app) {
    app.InitMainWindow();
    auto* frame = static_cast<TFrame*>(app.GetFrameWindow());
    if (!frame || !frame->Create()) return nullptr;
    frame->Show(SW_SHOWNORMAL);
    kazwin::ProcessEvents();
    return frame;
}

// An owner with a title, an id and a client that may refuse to close.
class TTestOwner : public TZazChildWindowOwner {
public:
    TTestOwner(TZazFrameWindow& frame, const char* title, int id)
        : TZazChildWindowOwner(frame, nullptr), title(title), id(id) {}
    const char* GetWindowTitle() override { return title; }
    int GetWindowId() override { return id; }
    TWindow* CreateClientWindow() override { return new TClient(*this); }
    void NoteSetupWindow() override { ++setups; }
    void NoteCleanupWindow() override { ++cleanups; }

    // The owner's base asks the client again when the owner is already half gone: the client keeps
    // its own hold on the answer.
    class TClient : public TWindow {
    public:
        explicit TClient(TTestOwner& owner) : TWindow(nullptr), refuse(owner.refuse) {}
        bool CanClose() override { return !*refuse; }
        std::shared_ptr<bool> refuse;
    };
    void RefuseClose(bool on) { *refuse = on; }

    const char* title;
    int id;
    std::shared_ptr<bool> refuse = std::make_shared<bool>(false);
    int setups = 0;
    int cleanups = 0;
};

} // namespace kaztest
