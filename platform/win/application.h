// TApplication: the program's module and message loop. Qt drives the process's event loop (platform/
// eventloop.h): its posted messages, timers and fd watches are served in the Qt loop, in modal loops
// and in every pump, and the loop's blocking waits keep the windows alive.
#pragma once
#include "platform/win/module.h"
#include "platform/win/wintypes.h"
#include <functional>

class TFrameWindow;
class TWindow;

class TApplication : public TModule {
public:
    explicit TApplication(const char* name = nullptr);
    TApplication(const char* name, TModule*& gModule);
    ~TApplication() override;

    virtual void InitApplication() {}
    virtual void InitInstance();
    virtual void InitMainWindow(); // the program's hook: SetMainWindow(new ...)
    // Creates and shows the main window and runs the message loop; the exit code of PostQuitMessage.
    virtual int Run();
    virtual int MessageLoop();
    // Runs what is waiting (Qt events, the loop's messages, timers and fds); true when anything ran.
    bool PumpWaitingMessages();
    // Called when the loop runs dry; the main window refreshes its command enablers here.
    virtual bool IdleAction(long idleCount);
    virtual bool CanClose();

    void SetMainWindow(TFrameWindow* window);
    TFrameWindow* GetMainWindow() const { return MainWindow; }
    void ForgetMainWindow() { MainWindow = nullptr; }
    // Ends the innermost running MessageLoop with the code (the main window's destruction does this).
    void PostQuit(int exitCode);

    int nCmdShow = SW_SHOWNORMAL;
    static TApplication* GetApplicationObject();

private:
    TFrameWindow* MainWindow = nullptr;
    int ExitCode = 0;
    bool InIdle = false;
};

// The message queue grows as needed; the Windows call always succeeds.
inline bool SetMessageQueue(int) {
    return true;
}

namespace kazwin {
// Makes sure the Qt application exists (offscreen when there is no display) and Qt drives the loop.
void EnsureQt();
// Whether windows can be seen by a person (a display is there and Qt is not offscreen).
bool HasDisplay();
// Runs a nested loop until done() holds; timers, fds and posted messages of the loop keep being served.
void RunModalLoop(const std::function<bool()>& done);
// A WM_QUIT was dispatched and the message loop has not ended yet (modal loops end on it).
bool QuitPending();
// Makes MessageBox show a real box (done with the Qt application when a display is there).
void InstallMessageBoxes();
} // namespace kazwin
