// The dialogs of other systems: a remote node with its passwords and outbound details, the
// forwarding of AreaFix requests to an uplink, and a netmail route.
#pragma once
#include "setup/form.h"

#include "prof/nodes.h"
#include "prof/route.h"

class TProfileFullPath;

class TDlgNodeOptions : public TSetupDialog {
public:
    enum { CmPasswords = 801, CmMore = 802 };
    TDlgNodeOptions(TWindow* parent, TNodeOptions& options, TProfileFullPath& path,
                    TModule* module = nullptr);
    static const TForm& Form();
};

// The password part of a node's record: masked edits, the text moved as typed.
class TDlgNodePasswords : public TSetupDialog {
public:
    TDlgNodePasswords(TWindow* parent, TNodeOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

// The outbound part of a node's record.
class TDlgNodeMore : public TSetupDialog {
public:
    TDlgNodeMore(TWindow* parent, TNodeOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgFixForwardOptions : public TSetupDialog {
public:
    TDlgFixForwardOptions(TWindow* parent, TFixForwardOptions& options, TProfileFullPath& path,
                          TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgRouteOptions : public TSetupDialog {
public:
    TDlgRouteOptions(TWindow* parent, TRouteOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

int ExecuteNodeDialog(HWND owner, TNodeProfile& profile, const char* tag);
int ExecuteFixForwardDialog(HWND owner, TNodeProfile& profile, const char* tag);
int ExecuteRouteDialog(HWND owner, TRouteOptions& options);
int ExecuteRouteDialog(HWND owner, TRouteProfile& profile, const char* tag);
