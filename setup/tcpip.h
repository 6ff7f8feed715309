// The gateway and TCP/IP dialogs: the Vovir database gateway and one of its conferences, the common
// TCP/IP server settings and the TCP/IP line.
#pragma once
#include "setup/form.h"

#include "prof/nodes.h"
#include "prof/route.h"
#include "prof/tcpip.h"

class TLineProfile;
class TProfileFullPath;

// The nodes of the configuration, kept while the Vovir dialog lives; nothing is written there.
struct TVovirDialogProfiles {
    explicit TVovirDialogProfiles(TProfileFullPath& path) : node(path) {}
    TNodeProfile node;
};

class TDlgVovirOptions : private TVovirDialogProfiles, public TSetupDialog {
public:
    TDlgVovirOptions(TWindow* parent, TVovirOptions& options, TProfileFullPath& path,
                     TModule* module = nullptr);
    static const TForm& Form();
    TNodeProfile& GetNodeProfile() { return node; }
};

class TDlgVovirConferenceOptions : public TSetupDialog {
public:
    TDlgVovirConferenceOptions(TWindow* parent, TVovirConferenceOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgIpCommonOptions : public TSetupDialog {
public:
    TDlgIpCommonOptions(TWindow* parent, TIpCommonOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgIpLineOptions : public TSetupDialog {
public:
    enum { CmBehave = 201 };
    TDlgIpLineOptions(TWindow* parent, TIpLineOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

int ExecuteVovirDialog(HWND owner, TVovirProfile& profile);
int ExecuteVovirConferenceDialog(HWND owner, TVovirConferenceOptions& options);
int ExecuteVovirConferenceDialog(HWND owner, TVovirProfile& profile, const char* key);
int ExecuteIpCommonDialog(HWND owner, TIpCommonOptions& options);
int ExecuteIpCommonDialog(HWND owner, TIpProfile& profile);
int ExecuteIpLineDialog(HWND owner, TIpLineOptions& options);
int ExecuteIpLineDialog(HWND owner, TIpProfile& profile);
