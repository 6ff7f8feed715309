// The queue's windows: the row text and commands of a queue entry, the node mail window that lists
// everything queued for one node down to each file, request and netmail message, and the dialog
// that deletes a node's mail by kind.
#pragma once
#include "engine/outbound.h"
#include "setup/form.h"

class TModule;

// The queue windows' menus and icons.
TModule& QueueResources();

// Commands of a queue row.
enum : unsigned {
    CM_QFORCEIMMEDIATE = 761,
    CM_QFORCEHOLD = 762,
    CM_QRESETFORCED = 763,
    CM_QRESETCOUNTERS = 764,
    CM_QCALLNEXT = 765,
    CM_QRESCANMAIL = 766,
    CM_QPOLL = 770,
    CM_QSENDFILES = 771,
    CM_QREQUESTFILES = 772,
    CM_QNODEOPTIONS = 773,
};

class TOutFilesWindow;

// One row of the node mail window.
class TOutFilesItem : public TSmartListBoxItem {
public:
    enum TKind : int16_t { HeaderRow, QueuedRow, FileRow, MissingRow, RequestRow, MessageRow };

    TOutFilesItem(TOutFilesWindow* window, TKind kind, const TAddress& address, uint32_t attr);

    int CompareItem(const TItem& other) const override;
    const char* GetListBoxItemKey() override { return File.RemoteName; }
    void GetListBoxItemString(TStringCat& text) override;
    int CeSelectedItemCommand(unsigned id, TCommandEnabler& ce) override;
    void ViewListBoxItem() override;
    int AskDeleteItem() override;

    TOutFilesWindow* Window;
    int16_t Header;
    TOutFilesItem* Parent = nullptr;
    uint32_t FirstKey = 0;
    uint32_t SecondKey = 0;
    TAddress Address;
    TQueAttr Attr;
    TSendFile File;
    TKind Kind;

private:
    int CompareQueued(const TOutFilesItem& o) const;
};

// Everything queued for one node. The queue owns it.
class TOutFilesWindow : public TLogOwner, public TZazMDIListBox {
public:
    static constexpr unsigned ResId = 2502;

    explicit TOutFilesWindow(TOutbound& queue);
    ~TOutFilesWindow() override;

    void ShowEntry(TQueueAddress& entry);

    const char* GetWindowTitle() override { return "Outbound Files"; }
    int GetWindowId() override { return int(ResId); }
    void AddListBoxItem() override {}
    void CopyListBoxItem(TSmartListBoxItem*) override {}

    unsigned GetRowCount() { return GetListBoxData().GetListBoxItemCount(); }
    TOutFilesItem* GetRow(unsigned i) {
        return static_cast<TOutFilesItem*>(GetListBoxData().GetListBoxItem(i));
    }

    TOutbound* Queue;

private:
    TOutFilesItem* Add(TOutFilesItem* row);
    void AddMessageRows(TQueueFile& file, TOutFilesItem* queued);
};

// What the delete dialog removes, one flag per check box in the dialog's order.
struct TDeleteQueueOptions {
    int16_t Netmail = 1;
    int16_t Binkley = 1;
    int16_t Poll = 1;
    int16_t Send = 1;
    int16_t Requests = 1;
    int16_t FileBox = 1;
    int16_t Keep = 0;
};

class TDeleteQueueDialog : public TSetupDialog {
public:
    static constexpr int ResId = 2101;
    TDeleteQueueDialog(TWindow* parent, TDeleteQueueOptions& options);
    static const TForm& Form();
};

// Whether a queued file's attributes match a mask: for the kind bits and for the source bits, the
// mask names none of the group or shares one with the file.
int MatchesQueueMask(uint32_t attr, uint32_t mask);
// Deletes what the options name from the entry and rescans it; the entry may be gone afterwards.
void DeleteNodeMail(TOutbound& queue, TQueueAddress& entry, const TDeleteQueueOptions& options);
