// The file request dialogs: the common request options, a requestable file area, a magic name, a
// service request, and a file echo area.
#pragma once
#include "setup/form.h"

#include "prof/files.h"

// The base class keeps a bare pointer to the record, so the options passed in must outlive the
// dialog. Form() is static because the base constructor takes the form as an argument, before the
// dialog itself exists.
class TDlgCommonRequestOptions : public TSetupDialog {
public:
    TDlgCommonRequestOptions(TWindow* parent, TCommonRequestOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgFileAreaOptions : public TSetupDialog {
public:
    TDlgFileAreaOptions(TWindow* parent, TFileAreaOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgMagicRequestOptions : public TSetupDialog {
public:
    // CmBrowseFiles is IdFiles + 1000 (103 gives 1103), the same distance that TForm::Template()
    // and TSetupDialog::Build() put between a path edit and its browse button. Change the two ids
    // together.
    enum { IdFiles = 103, CmBrowseFiles = 1103 };
    TDlgMagicRequestOptions(TWindow* parent, TMagicRequestOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgServiceRequestOptions : public TSetupDialog {
public:
    TDlgServiceRequestOptions(TWindow* parent, TServiceRequestOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgFileEchoOptions : public TSetupDialog {
public:
    TDlgFileEchoOptions(TWindow* parent, TFileEchoOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

int ExecuteCommonRequestDialog(HWND owner, TCommonRequestOptions& options);
// The common options take no tag. The profile overloads for areas, magic names, services and echo
// areas take one beside the profile.
int ExecuteCommonRequestDialog(HWND owner, TFilesProfile& profile);
int ExecuteFileAreaDialog(HWND owner, TFileAreaOptions& options);
int ExecuteFileAreaDialog(HWND owner, TFilesProfile& profile, const char* tag);
int ExecuteMagicRequestDialog(HWND owner, TMagicRequestOptions& options);
int ExecuteMagicRequestDialog(HWND owner, TFilesProfile& profile, const char* tag);
int ExecuteServiceRequestDialog(HWND owner, TServiceRequestOptions& options);
int ExecuteServiceRequestDialog(HWND owner, TFilesProfile& profile, const char* tag);
int ExecuteFileEchoDialog(HWND owner, TFileEchoOptions& options);
int ExecuteFileEchoDialog(HWND owner, TFileEchoProfile& profile, const char* tag);
