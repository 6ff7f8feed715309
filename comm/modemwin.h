// The "Modem response" log of a line program: every line the modem says and the script markers, kept
// for its view; the MDI child of the frame that shows it, and the control window in that child that
// sends a typed command to the modem.
//
// The log itself needs no frame, so a line runs (and is tested) without windows; the child window
// owner is the framework's, over the log.
#pragma once
#include "app/childwin.h"
#include "app/lineview.h"
#include "platform/win/control.h"
#include "platform/win/window.h"
#include "util/log.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

class TModem;

class TModemResponseLog : public TLogWrite {
public:
    static constexpr unsigned long ViewTextSize = 10000;
    static constexpr unsigned CommandSize = 101;
    static constexpr int WindowId = 1041;

    TModemResponseLog();
    ~TModemResponseLog() override;
    TModemResponseLog(const TModemResponseLog&) = delete;
    TModemResponseLog& operator=(const TModemResponseLog&) = delete;

    const char* GetWindowTitle() const { return "Modem response"; }
    int GetWindowId() const { return WindowId; }

    int PutOneLine(const TLogLevel& level, const char* text, unsigned len) override;

    // The lines the view shows, oldest first, at most ViewTextSize bytes of text in all; the number
    // of the first (it grows as old lines go).
    const std::deque<std::string>& GetViewData() const { return lines; }
    long GetFirstLine() const { return firstLine; }
    // Called after each line added (the view redraws).
    void SetViewChanged(std::function<void()> cb) { viewChanged = std::move(cb); }

    // A modem registers itself while it lives.
    void SetModem(TModem* m) { modem = m; }
    TModem* GetModem() const { return modem; }

    // The control window's command: restarts the modem's script with a marker naming the text and
    // sends the text as a script. Nothing without a registered modem.
    void SendCommand(const char* text);

private:
    TModem* modem = nullptr;
    std::deque<std::string> lines;
    unsigned long textSize = 0;
    long firstLine = 0;
    std::function<void()> viewChanged;
};

// The response log's lines as the framework's view reads them.
class TModemResponseData : public TSmartViewData {
public:
    TModemResponseData(TSmartViewOwner& owner, TModemResponseLog& log);
    long GetFirstLine() override { return log.GetFirstLine(); }
    long GetNumLines() override { return long(log.GetViewData().size()); }
    int GetLine(long n, TSmartViewLine& line) override;

private:
    TModemResponseLog& log;
};

class TModemControlWindow;

// The "Modem response" child window of the line program's frame (id 1041), over a response log.
class TModemResponseWindow : public TZazChildWindowOwner, public TSmartViewOwner {
public:
    TModemResponseWindow(TZazFrameWindow& frame, TZazTabItemOwner* tabOwner, TModemResponseLog& log);
    ~TModemResponseWindow() override;

    const char* GetWindowTitle() override { return log.GetWindowTitle(); }
    int GetWindowId() override { return log.GetWindowId(); }
    TWindow* CreateClientWindow() override;
    void NoteSetupWindow() override;
    void NoteCleanupWindow() override { control = nullptr; }
    int GetNumberOfCells() override { return 1; }
    TSmartViewData& GetViewData() override { return data; }

    TModemResponseLog& GetLog() const { return log; }
    TModemControlWindow* GetControlWindow() const { return control; }

private:
    TModemResponseLog& log;
    TModemResponseData data;
    TModemControlWindow* control = nullptr;
};

// The client window of the "Modem response" child: the view of the log's lines above, the command
// line (101) and its "OK" button (102, the default) below.
class TModemControlWindow : public TWindow {
public:
    static constexpr int IdView = 100;
    static constexpr int IdCommand = 101;
    static constexpr int IdSend = 102;
    static constexpr int Unit = 2; // pixels of one layout unit

    TModemControlWindow(TWindow* parent, TModemResponseLog& log, TSmartViewOwner& viewOwner);
    ~TModemControlWindow() override;

    void SetupWindow() override;
    void EvSize(UINT sizeType, const TSize& size) override;
    // Button 102: sends the command line's text and selects it, so typing replaces it.
    void CmSend();
    TSmartView* GetView() const { return view; }
    TEdit* GetCommandLine() const { return command; }
    TButton* GetSendButton() const { return send; }

private:
    void Layout(int w, int h);
    TModemResponseLog& log;
    TSmartView* view;
    TEdit* command;
    TButton* send;
};
