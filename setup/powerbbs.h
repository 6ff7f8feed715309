// The PowerBBS gateway dialog with its two boxes read from outside data while the dialog opens:
// the forums of the PowerBBS forum file named in the stored settings, and the message areas that
// live in a PowerBBS netmail base.
#pragma once
#include "setup/form.h"

#include "app/combo.h"
#include "prof/zaz.h"

class TJamProfile;
class TProfileFullPath;

// The forums of the forum file as "n - name"; transfers the 16-bit forum number (0: none).
class TPowerForumComboBox : public TZazComboBox {
public:
    TPowerForumComboBox(TWindow* parent, int resourceId, TMailerProfile& profile, TModule* module = nullptr);
    void FillComboBox();
    UINT Transfer(void* buffer, TTransferDirection direction) override;

private:
    TMailerProfile& profile;
};

// The netmail areas in PowerBBS bases as "tag - name", sorted by tag; transfers the area's tag.
class TPowerEmailComboBox : public TZazComboBox {
public:
    static constexpr unsigned TagSize = 80;
    TPowerEmailComboBox(TWindow* parent, int resourceId, TJamProfile& profile, TModule* module = nullptr);
    void FillComboBox();
    UINT Transfer(void* buffer, TTransferDirection direction) override;

private:
    TJamProfile& profile;
};

class TDlgPowerBBSOptions : public TSetupDialog {
public:
    enum { IdConfPath = 102, CmBrowseConfPath = 1102 };
    TDlgPowerBBSOptions(TWindow* parent, TPowerBBSOptions& options, TProfileFullPath& path,
                        TModule* module = nullptr);
    static const TForm& Form();
};

int ExecutePowerBBSDialog(HWND owner, TPowerBBSOptions& options, TProfileFullPath& path);
int ExecutePowerBBSDialog(HWND owner, TMailerProfile& profile);
