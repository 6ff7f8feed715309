// The "Modem response" log of a line program: every line the modem says and the script markers, kept
// for its view, and the control window below it that sends a typed command to the modem.
#pragma once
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

    // The lines the view shows, oldest first, at most ViewTextSize bytes of text in all.
    const std::deque<std::string>& GetViewData() const { return lines; }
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
    std::function<void()> viewChanged;
};

// The client window of the "Modem response" child: the view of the log's lines above, the command
// line (101) and its "OK" button (102, the default) below.
class TModemControlWindow : public TWindow {
public:
    static constexpr int IdView = 100;
    static constexpr int IdCommand = 101;
    static constexpr int IdSend = 102;
    static constexpr int Unit = 2; // pixels of one layout unit

    TModemControlWindow(TWindow* parent, TModemResponseLog& log);
    ~TModemControlWindow() override;

    void SetupWindow() override;
    void EvSize(UINT sizeType, const TSize& size) override;
    // Button 102: sends the command line's text and selects it, so typing replaces it.
    void CmSend();
    // Brings the view up to the log's lines.
    void RefreshView();

    TListBox* GetView() const { return view; }
    TEdit* GetCommandLine() const { return command; }
    TButton* GetSendButton() const { return send; }

private:
    void Layout(int w, int h);
    TModemResponseLog& log;
    TListBox* view;
    TEdit* command;
    TButton* send;
};
