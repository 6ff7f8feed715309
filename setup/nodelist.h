// The nodelist dialogs: where the nodelists and their index live, one nodelist, and one phone
// number translation.
#pragma once
#include "setup/form.h"

#include "prof/nodelist.h"

// Declares three setup dialogs, each built over an options record that the caller passes by
// reference and described by one static form. Each dialog has a pair of entry functions: one takes
// the record itself, the other a nodelist profile, joined by a tag for the nodelist and by a
// prefix for the phone translation.
class TDlgNodelistPathOptions : public TSetupDialog {
public:
    TDlgNodelistPathOptions(TWindow* parent, TNodelistPathOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgNodelistOptions : public TSetupDialog {
public:
    TDlgNodelistOptions(TWindow* parent, TNodelistOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgPhoneTranslationOptions : public TSetupDialog {
public:
    TDlgPhoneTranslationOptions(TWindow* parent, TPhoneTranslationOptions& options,
                                TModule* module = nullptr);
    static const TForm& Form();
};

int ExecuteNodelistPathDialog(HWND owner, TNodelistPathOptions& options);
int ExecuteNodelistPathDialog(HWND owner, TNodelistProfile& profile);
int ExecuteNodelistDialog(HWND owner, TNodelistOptions& options);
int ExecuteNodelistDialog(HWND owner, TNodelistProfile& profile, const char* tag);
int ExecutePhoneTranslationDialog(HWND owner, TPhoneTranslationOptions& options);
int ExecutePhoneTranslationDialog(HWND owner, TNodelistProfile& profile, const char* prefix);
