// The handshake dialogs: one handshake entry with the program it starts, the options every line
// shares when it answers, and one external event with the line it closes and reopens.
#pragma once
#include "setup/form.h"

#include "prof/extevent.h"
#include "prof/line.h"

class TProfileFullPath;

class TDlgHandshakeOptions : public TSetupDialog {
public:
    enum { CmProgram = 801 };
    TDlgHandshakeOptions(TWindow* parent, THandshakeOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

// The program part of a handshake entry.
class TDlgHandshakeProgram : public TSetupDialog {
public:
    TDlgHandshakeProgram(TWindow* parent, THandshakeOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

// The handshake entries of the configuration, kept while the dialog lives; nothing is written there.
struct TCommonHandshakeDialogProfiles {
    explicit TCommonHandshakeDialogProfiles(TProfileFullPath& path);
    TLineProfile line;
};

class TDlgCommonHandshakeOptions : private TCommonHandshakeDialogProfiles, public TSetupDialog {
public:
    TDlgCommonHandshakeOptions(TWindow* parent, TCommonHandshakeOptions& options, TProfileFullPath& path,
                               TModule* module = nullptr);
    static const TForm& Form();
    TLineProfile& GetLineProfile() { return line; }
};

class TDlgExternalEventOptions : public TSetupDialog {
public:
    enum { CmMore = 801 };
    TDlgExternalEventOptions(TWindow* parent, TExternalEventOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

// The line part of an external event.
class TDlgExternalEventMore : public TSetupDialog {
public:
    TDlgExternalEventMore(TWindow* parent, TExternalEventOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

int ExecuteHandshakeDialog(HWND owner, THandshakeOptions& options);
int ExecuteHandshakeDialog(HWND owner, TLineProfile& profile, const char* tag);
int ExecuteCommonHandshakeDialog(HWND owner, TCommonHandshakeOptions& options, TProfileFullPath& path);
int ExecuteCommonHandshakeDialog(HWND owner, TLineProfile& profile);
int ExecuteExternalEventDialog(HWND owner, TExternalEventOptions& options);
int ExecuteExternalEventDialog(HWND owner, TExternalEventProfile& profile, const char* tag);
