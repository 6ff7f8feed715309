// The system option dialogs: the installation's directories, the system's name and main address,
// one AKA address, one domain, the debug trace switches and the mail directories.
#pragma once
#include "setup/form.h"

#include "prof/aka.h"
#include "prof/debug.h"
#include "prof/zaz.h"

class TProfileFullPath;

class TDlgKazorinDirectoriesOptions : public TSetupDialog {
public:
    TDlgKazorinDirectoriesOptions(TWindow* parent, TKazorinDirectoriesOptions& options,
                                  TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgSystemOptions : public TSetupDialog {
public:
    TDlgSystemOptions(TWindow* parent, TSystemOptions& options, TProfileFullPath& path,
                      TModule* module = nullptr);
    static const TForm& Form();

private:
    TProfileFullPath& path;
};

class TDlgAkaOptions : public TSetupDialog {
public:
    TDlgAkaOptions(TWindow* parent, TAkaOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgDomainOptions : public TSetupDialog {
public:
    TDlgDomainOptions(TWindow* parent, TDomainOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgDebugOptions : public TSetupDialog {
public:
    TDlgDebugOptions(TWindow* parent, TDebugOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgMailPathOptions : public TSetupDialog {
public:
    TDlgMailPathOptions(TWindow* parent, TMailPathOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

int ExecuteKazorinDirectoriesDialog(HWND owner, TKazorinDirectoriesOptions& options);
int ExecuteKazorinDirectoriesDialog(HWND owner, TMailerProfile& profile);
int ExecuteSystemDialog(HWND owner, TSystemOptions& options, TProfileFullPath& path);
int ExecuteSystemDialog(HWND owner, TMailerProfile& profile);
int ExecuteAkaDialog(HWND owner, TAkaOptions& options);
int ExecuteAkaDialog(HWND owner, TMailerProfile& profile, const char* tag);
int ExecuteDomainDialog(HWND owner, TDomainOptions& options);
int ExecuteDomainDialog(HWND owner, TMailerProfile& profile, const char* tag);
int ExecuteDebugDialog(HWND owner, TDebugOptions& options);
int ExecuteDebugDialog(HWND owner, TDebugProfile& profile);
int ExecuteMailPathDialog(HWND owner, TMailPathOptions& options);
int ExecuteMailPathDialog(HWND owner, TMailerProfile& profile);
