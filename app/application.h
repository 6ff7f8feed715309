// The application object every windowed program of the system derives from: its timer service, its
// frame window and the closing and ending-session state the frame and the abort button consult.
#pragma once
#include "platform/win/application.h"
#include <memory>

class TKazorinCmdOptions;
class TTimerServer;
class TZazFrameWindow;

class TZazApplication : public TApplication {
public:
    explicit TZazApplication(TModule*& module);
    TZazApplication();
    ~TZazApplication() override;

    void InitMainWindow() override;
    virtual TKazorinCmdOptions& GetCmdOptions() = 0;
    virtual TZazFrameWindow* CreateFrameWindow() = 0;

    TZazFrameWindow* GetFrameWindow() const { return frameWindow; }
    void ForgetFrameWindow(TZazFrameWindow* frame) {
        if (frameWindow == frame) frameWindow = nullptr;
    }
    TTimerServer* GetTimerServer() const { return timerServer.get(); }

    int16_t tracing = 0;
    int16_t closing = 0;
    int16_t endingSession = 0;

protected:
    std::unique_ptr<TTimerServer> timerServer;
    TZazFrameWindow* frameWindow = nullptr;
};
