// A program of the framework for window tests: an application with command-line options of its own
// and a frame with hooks that tests can watch, run offscreen.
#pragma once
#include "app/application.h"
#include "app/frame.h"
#include "platform/win/testing.h"
#include "util/cmdline.h"
#include <cstring>
#include <functional>

namespace kaztest {

class TTestFrame;

class TTestApplication : public TZazApplication {
public:
    explicit TTestApplication(const char* title = "Test") {
        std::strcpy(options.title, title);
        std::strcpy(options.name, title);
    }
    TKazorinCmdOptions& GetCmdOptions() override { return options; }
    TZazFrameWindow* CreateFrameWindow() override;
    TKazorinCmdOptions options;
};

class TTestFrame : public TZazFrameWindow {
public:
    explicit TTestFrame(TZazApplication& app) : TZazFrameWindow(app, 0, 0) {
        Attr.W = 640;
        Attr.H = 420;
    }
};

inline TZazFrameWindow* TTestApplication::CreateFrameWindow() {
    return new TTestFrame(*this);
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

    class TClient : public TWindow {
    public:
        explicit TClient(TTestOwner& owner) : TWindow(nullptr), owner(owner) {}
        bool CanClose() override { return !owner.refuseClose; }
        TTestOwner& owner;
    };

    const char* title;
    int id;
    bool refuseClose = false;
    int setups = 0;
    int cleanups = 0;
};

} // namespace kaztest
