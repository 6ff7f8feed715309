// The nodelist browser: a modal dialog that walks the index (zones, the regions or nets of a zone,
// the boss nodes of a net on the left; the nodes of the net or the points of the boss on the right),
// shows the nodelist data of the current address and lets the user pick or type an address.
#pragma once
#include "app/dialog.h"
#include "util/address.h"

#include <cstdint>
#include <string>
#include <vector>

class TNodelistDialog;
class TNodelistFind;
class TMailerProfile;

// An edit that moves an address: shown in its printed form, read back with the parts left out
// taken from the address held before.
class TEditAddress : public TEdit {
public:
    static constexpr unsigned TextSize = 33;
    TEditAddress(TWindow* parent, int resourceId, TModule* module = nullptr);
    UINT Transfer(void* buffer, TTransferDirection direction) override; // TAddressX
};

// The left list: Backspace goes one level up.
class TNlListBox : public TListBox {
public:
    TNlListBox(TNodelistDialog& dialog, int resourceId);
    void EvKeyDown(UINT key, UINT repeatCount, UINT flags) override;

private:
    TNodelistDialog& dialog;
};

struct TBossItem {
    uint16_t Zone = 0, Net = 0, Node = 0;
    bool operator<(const TBossItem& b) const;
    bool operator==(const TBossItem& b) const = default;
};

class TNodelistDialog : public TZazDialog {
public:
    enum {
        ResId = 1225,
        IdAddress = 130,
        IdPlace = 131,
        IdKeyword = 132,
        IdName = 133,
        IdRight = 134,
        IdLeft = 135,
        IdRightTitle = 140,
        IdLeftTitle = 141,
        IdUserFlags = 142,
        IdZones = 150,
        IdRegions = 151,
        IdNets = 152,
        IdBosses = 153,
    };
    enum TMode : uint16_t { ModeNone = 0, ModeZones = 1, ModeNets = 2, ModeBosses = 3 };

    TNodelistDialog(TWindow* parent, TNodelistFind& finder, const TAddressX& address);

    void SetupWindow() override;
    LRESULT EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) override;
    void CmOk() override;

    void ShowInfo();
    void ReadAddress();
    void ShowZones();
    void ShowNets(bool regionsOnly);
    void ShowBosses();
    void DrillDown();
    void GoUp();
    void CmListButton(unsigned id);

    const TAddressX& GetAddress() const { return current; }
    uint16_t GetMode() const { return mode; }
    bool IsRegionsOnly() const { return regionsOnly; }
    bool IsAllBosses() const { return allBosses; }

    // The dialog's template, used when the program's resources hold none of their own.
    static const TDialogRes& DefaultTemplate();

private:
    void SetMode(TMode m);
    void SetStatic(int id, const char* text);
    std::string ItemText(const TAddressX& a, const char* form);
    void AddLeft(const TAddressX& a, uint16_t value);
    void AddRight(const TAddressX& a, uint16_t value);
    void SelectLeft(int index);
    void FillNodes();
    void FillPoints();
    void SelectRight();
    void SyncFromLeft();
    void EvLeftList(UINT code);
    void EvRightList(UINT code);
    void EvAddressKillFocus();
    bool NetHasBosses();

    TNodelistFind& finder;
    TAddressX current;
    TEditAddress* edit;
    TStatic* leftTitle;
    TNlListBox* left;
    TStatic* rightTitle;
    TListBox* right;
    uint16_t mode = ModeNone;
    bool regionsOnly = false;
    bool allBosses = false;
    std::vector<TBossItem> bosses;
    // The 16-bit value of each list item, in the lists' order.
    std::vector<uint16_t> leftValues, rightValues;
    // Set while the dialog itself changes a list, whose selection notifications it then ignores.
    int filling = 0;
};

// Where the browser starts when the configuration holds no last address: key "DefaultBrowseAddress"
// of section "Nodelist" of the main file, else the system's main address.
TAddressX DefaultBrowseAddress(TMailerProfile& mailer);
