// The mail-flow dialogs: how the outbound queue is found, which tosser runs after mail came in and
// with which jobs, and how the tosser treats what it tosses.
#pragma once
#include "setup/form.h"

#include "prof/compress.h"
#include "prof/zaz.h"

class TProfileFullPath;

class TDlgOutboundSetOptions : public TSetupDialog {
public:
    TDlgOutboundSetOptions(TWindow* parent, TOutboundSetOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgMailProcessOptions : public TSetupDialog {
public:
    enum { CmMarrokOptions = 401 };
    TDlgMailProcessOptions(TWindow* parent, TMailProcessOptions& options, TMailerProfile& profile,
                           TModule* module = nullptr);
    static const TForm& Form();
    TMailerProfile& GetProfile() const { return profile; }

private:
    TMailerProfile& profile;
};

// The compression programs of the configuration, kept while the tosser dialog lives.
struct TMarrokDialogProfiles {
    explicit TMarrokDialogProfiles(TProfileFullPath& path) : compress(path) {}
    TCompressProfile compress;
};

class TDlgMarrokOptions : private TMarrokDialogProfiles, public TSetupDialog {
public:
    TDlgMarrokOptions(TWindow* parent, TMarrokOptions& options, TProfileFullPath& path,
                      TModule* module = nullptr);
    static const TForm& Form();
    TCompressProfile& GetCompressProfile() { return compress; }
};

int ExecuteOutboundSetDialog(HWND owner, TOutboundSetOptions& options);
int ExecuteOutboundSetDialog(HWND owner, TMailerProfile& profile);
int ExecuteMailProcessDialog(HWND owner, TMailProcessOptions& options, TMailerProfile& profile);
int ExecuteMailProcessDialog(HWND owner, TMailerProfile& profile);
int ExecuteMarrokDialog(HWND owner, TMarrokOptions& options, TProfileFullPath& path);
int ExecuteMarrokDialog(HWND owner, TMailerProfile& profile);
