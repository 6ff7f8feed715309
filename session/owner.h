// The line program's commands: what each menu, key and tool bar command does to the door and when it
// is enabled or checked. The frame passes every command it does not handle itself.
#pragma once
#include "session/door.h"

#include <functional>
#include <vector>

namespace kazdoor {

enum TLineCommand : unsigned {
    CmLineOpenClose = 10,
    CmOpenLine = 11,
    CmCloseLine = 12,
    CmLineOptions = 21,
    CmModemOptions = 22,
    CmBehaveOptions = 24,
    CmViewModemControl = 42,
    CmModemReset = 43,
    CmModemAnswer = 44,
    CmModemInitialize = 45,
    CmModemHangup = 46,
    CmQuickDial = 47,
    CmAutoAnswer = 48,
    CmHoldAllMail = 49,
    CmHandshakeInbound = 61,
    CmHandshakeOutbound = 62,
    CmSkipInboundFile = 71,
    CmViewModemResponse = 1041,
};

struct TCommandEnable {
    bool handled = false; // the command is one of the line program's
    bool enabled = false;
    bool checked = false;
};

// One tool bar item: a separator (command 0), a button or a toggle button of a command.
struct TToolItem {
    unsigned command = 0;
    bool toggle = false;
    int separatorSize = 0;
};

class TTolvernOwner {
public:
    // The dialogs the option commands open; each returns true on OK.
    std::function<bool()> lineDialog = [] { return false; };
    std::function<bool()> modemDialog = [] { return false; };
    std::function<bool()> behaveDialog = [] { return false; };
    std::function<void()> showModemResponse = [] {};
    // What the door reloads after a dialog's OK.
    std::function<void()> lineOptionsChanged = [] {};
    std::function<void()> readBehaveOptions = [] {};

    void SetDoor(TTolvernDoor* d) { door = d; }
    // Carries a command out; false for a command that is not the line program's.
    bool Command(unsigned id);
    TCommandEnable Enable(unsigned id) const;
    static std::vector<TToolItem> ToolBar();

private:
    TTolvernDoor* door = nullptr;
};

} // namespace kazdoor
