// The tosser program. It runs only beside the server: it keeps a conversation with it whose advise
// loop on "Marrok" carries the server's "Exit", runs the jobs its switches name one at a time in a
// fixed order, and closes itself 3 s after the last one. The tosser and its jobs are the command
// owner's; the frame only sequences them.
#pragma once
#include "app/application.h"
#include "app/frame.h"
#include "app/startup.h"
#include "tosser/owner.h"
#include "util/cmdline.h"
#include "util/ddeconv.h"
#include "util/timer.h"

#include <memory>

class TMarrokFrame;

// Whether the server's advise data says "Exit": the first word of its first line, past leading
// line breaks and blanks.
bool IsExitAdvise(const char* text);

// The job commands in the order the runner takes them, each with its switch.
struct TMarrokJob {
    unsigned command;
    int16_t TMarrokCmdOptions::*flag;
};
extern const TMarrokJob MarrokJobs[9];

class TMarrokApplication : public TZazApplication {
public:
    TMarrokApplication(int argc, char** argv);
    TKazorinCmdOptions& GetCmdOptions() override { return options; }
    TZazFrameWindow* CreateFrameWindow() override;
    TMarrokCmdOptions& GetMarrokOptions() { return options; }

private:
    void RegisterTosserResources();
    TMarrokCmdOptions options;
};

class TMarrokDdeServer : public TZazDdeServer {
public:
    explicit TMarrokDdeServer(TMarrokFrame& frame);

private:
    TMarrokFrame& owner;
};

class TMarrokDdeClient : public TDdeClient {
public:
    explicit TMarrokDdeClient(TMarrokFrame& frame);
    int XAdvData(unsigned format, const HSZ__* item, const HDDEDATA__* data) override;

private:
    TMarrokFrame& frame;
};

class TMarrokFrame : public TZazFrameWindow, public TTosserOwner, public TTimerCallback {
public:
    static constexpr unsigned SelfCloseMs = 3000;

    explicit TMarrokFrame(TMarrokApplication& app);
    ~TMarrokFrame() override;

    void OpenDefaultWindows() override;
    void InsertToolButtons(TControlBar& bar) override;
    void NoteSetupFrame() override;
    void NoteCleanupFrame() override;
    int CanCloseFrame() override { return 1; }

    bool CanRunUserCommand() override;
    void UserCommandDone() override;
    // The job runner: one step per notification.
    void TimerNotifyNow() override;

    int ConnectToServer();
    void DisconnectFromServer();
    void PostClose();
    // The server's "Exit": close when idle, else after the remaining switched jobs.
    void ServerExit();
    bool IsConnected() const { return client && client->IsConnected(); }
    bool IsClosing() const { return closing; }
    TMarrokCmdOptions& GetOptions() const { return options; }

private:
    bool AnyJobSwitch() const;

    TMarrokApplication& app;
    TMarrokCmdOptions& options;
    bool firstTick = false;
    bool closing = false;
    void StepSoon();
    bool stepPosted = false;
    std::shared_ptr<bool> frameAlive = std::make_shared<bool>(true);
    TTimerClient timer;
    std::unique_ptr<TZazAppData> appData;
    std::unique_ptr<TMarrokDdeServer> ddeServer;
    std::unique_ptr<TMarrokDdeClient> client;
};
