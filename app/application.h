// The application object every windowed program of the system derives from, and the whole life of
// such a program: its language, the single-instance lock and the hand-over of a second start to the
// running one, the redirect of a start to the server after an update, the check of the root
// directory, the start delay, the message loop, and the start of the server from another program.
#pragma once
#include "platform/win/application.h"
#include <cstdint>
#include <memory>

class TDdeInstance;
class TKazorinCmdOptions;
class TTimerServer;
class TZazFrameWindow;
class XLogBase;

class TZazApplication : public TApplication {
public:
    static constexpr unsigned long ServerWaitMs = 30000;
    static constexpr unsigned ServerPollMs = 100;

    explicit TZazApplication(TModule*& module);
    TZazApplication();
    ~TZazApplication() override;

    void InitMainWindow() override;
    virtual TKazorinCmdOptions& GetCmdOptions() = 0;
    virtual TZazFrameWindow* CreateFrameWindow() = 0;

    int EnableMailSlotTracing();
    // The whole life of the program: 0 after the message loop ran, 1 when the program did not run.
    int RunZazApplication();
    int CheckRunning();
    int ShouldStartVesk();
    int StartVesk(XLogBase& log, unsigned short show);
    int StartVeskAndWait(XLogBase& log, unsigned short show);
    static int IsVeskRunning();
    int CheckKazorinSection();
    // Waits dispatching every message; 0 as soon as a quit or end-of-session message is taken.
    static int SleepPeekAll(unsigned int ms);
    int SetMessageQueue();

    TZazFrameWindow* GetFrameWindow() const { return frameWindow; }
    void ForgetFrameWindow(TZazFrameWindow* frame) {
        if (frameWindow == frame) frameWindow = nullptr;
    }
    TTimerServer* GetTimerServer() const { return timerServer.get(); }

    bool tracing = false;
    int closing = 0;
    bool endingSession = false;

protected:
    void LoadLanguage();
    void RegisterResources();

    std::unique_ptr<TTimerServer> timerServer;
    TZazFrameWindow* frameWindow = nullptr;
};
