// The line dialogs: one communications line with its modem time-outs, one modem with the texts it
// answers with, a line behaviour, and a mail event with the commands run around it.
#pragma once
#include "setup/form.h"

#include "app/combo.h"
#include "prof/line.h"
#include "prof/modem.h"

// The port names COM1 to COM9 and every COMn of [Ports] in kazorin.ini, each shown with what it
// stands for ("COM1 - /dev/ttyUSB0", "COM3 - virtual modem, listens on 45101"); the field holds the
// name alone. Another name may be typed; one
// longer than the field leaves it unchanged.
class TPortComboBox : public TZazComboBox {
public:
    static constexpr unsigned NameSize = sizeof(TLineOptions::ComPort);
    static constexpr unsigned EntrySize = NameSize + 300;
    TPortComboBox(TWindow* parent, int resourceId, TModule* module = nullptr);
    void FillComboBox();
    UINT Transfer(void* buffer, TTransferDirection direction) override;
};

class TDlgLineOptions : public TSetupDialog {
public:
    enum { CmAnswering = 201, CmBehave = 202, CmModem = 203 };
    TDlgLineOptions(TWindow* parent, TLineOptions& options, TLineProfile& line, TModemProfile& modem,
                    TModule* module = nullptr);
    static const TForm& Form();
    TLineOptions& GetOptions() { return options; }
    TLineProfile& GetLineProfile() { return line; }
    TModemProfile& GetModemProfile() { return modem; }

private:
    TLineOptions& options;
    TLineProfile& line;
    TModemProfile& modem;
};

class TDlgModemOptions : public TSetupDialog {
public:
    enum { CmResponse = 801 };
    TDlgModemOptions(TWindow* parent, TModemOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgModemResponseOptions : public TSetupDialog {
public:
    enum { CmSetDefaults = 801 };
    TDlgModemResponseOptions(TWindow* parent, TModemResponseOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgAnswerOptions : public TSetupDialog {
public:
    TDlgAnswerOptions(TWindow* parent, TAnswerOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgBehaveOptions : public TSetupDialog {
public:
    TDlgBehaveOptions(TWindow* parent, TBehaveOptions& options, TLineProfile& line,
                      TModule* module = nullptr);
    static const TForm& Form();

private:
    TLineProfile& line;
};

class TDlgEventOptions : public TSetupDialog {
public:
    enum { CmBehave = 130, CmMore = 801 };
    TDlgEventOptions(TWindow* parent, TEventOptions& options, TLineProfile& line, TModule* module = nullptr);
    static const TForm& Form();
    TEventOptions& GetOptions() { return options; }
    TLineProfile& GetLineProfile() { return line; }

private:
    TEventOptions& options;
    TLineProfile& line;
};

// The commands run before and after an event: the command part of the event's record.
class TDlgEventMore : public TSetupDialog {
public:
    TDlgEventMore(TWindow* parent, TEventOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

int ExecuteLineDialog(HWND owner, TLineOptions& options, TLineProfile& line, TModemProfile& modem);
int ExecuteLineDialog(HWND owner, TLineProfile& profile, TLineProfile& line, TModemProfile& modem,
                      const char* tag);
int ExecuteModemDialog(HWND owner, TModemOptions& options);
int ExecuteModemDialog(HWND owner, TModemProfile& profile, const char* tag);
int ExecuteModemResponseDialog(HWND owner, TModemResponseOptions& options);
int ExecuteBehaveDialog(HWND owner, TBehaveOptions& options, TLineProfile& line);
int ExecuteBehaveDialog(HWND owner, TLineProfile& profile, TLineProfile& line, const char* tag);
int ExecuteEventDialog(HWND owner, TEventOptions& options, TLineProfile& line);
int ExecuteEventDialog(HWND owner, TLineProfile& profile, TLineProfile& line, const char* tag);
