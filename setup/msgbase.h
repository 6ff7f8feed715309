// The archiver and message base dialogs: a compression program with its identification bytes, a
// message area group, a message base and a message area.
#pragma once
#include "setup/form.h"

#include "app/combo.h"
#include "prof/compress.h"
#include "prof/msgarea.h"

#include <vector>

class TJamProfile;
class TProfileFullPath;

// The message base formats this system has engines for, in the order of the format table, with the
// empty entry first; ended by an entry without text.
const TIntString* MsgBaseFormatsBuilt();

// The formats built; a base stored with another format of the table keeps it (its entry is added).
class TMsgFormatComboBox : public TZazComboBoxIntString {
public:
    TMsgFormatComboBox(TWindow* parent, int resourceId, TModule* module = nullptr);
    UINT Transfer(void* buffer, TTransferDirection direction) override;

private:
    std::vector<TIntString> Entries;
};

class TDlgArchiverOptions : public TSetupDialog {
public:
    enum { CmIdentification = 801 };
    TDlgArchiverOptions(TWindow* parent, TArchiverOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

// The identification part of an archiver's record.
class TDlgArchiverIdent : public TSetupDialog {
public:
    TDlgArchiverIdent(TWindow* parent, TArchiverOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgMsgAreaGroupOptions : public TSetupDialog {
public:
    TDlgMsgAreaGroupOptions(TWindow* parent, TMsgAreaGroupOptions& options, TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgMsgBaseOptions : public TSetupDialog {
public:
    TDlgMsgBaseOptions(TWindow* parent, TMsgBaseOptions& options, TProfileFullPath& path,
                       TModule* module = nullptr);
    static const TForm& Form();
};

class TDlgMsgAreaOptions : public TSetupDialog {
public:
    TDlgMsgAreaOptions(TWindow* parent, TMsgAreaOptions& options, TProfileFullPath& path,
                       TModule* module = nullptr);
    static const TForm& Form();
};

int ExecuteArchiverDialog(HWND owner, TArchiverOptions& options);
int ExecuteArchiverDialog(HWND owner, TCompressProfile& profile, const char* tag);
int ExecuteMsgAreaGroupDialog(HWND owner, TMsgAreaGroupOptions& options);
int ExecuteMsgAreaGroupDialog(HWND owner, TJamProfile& profile, const char* tag);
int ExecuteMsgBaseDialog(HWND owner, TJamProfile& profile, const char* tag);
int ExecuteMsgAreaDialog(HWND owner, TJamProfile& profile, const char* tag);
