// The menu popups and keys that the programs' main frames share.
#include "app/stdmenus.h"

#include "app/frame.h"
#include "platform/win/wintypes.h"

TAccel VirtualKey(unsigned char flags, unsigned short key, unsigned short cmd) {
    return TAccel{static_cast<unsigned char>(FVIRTKEY | flags), key, cmd};
}

TMenuItemRes WindowMenu(std::vector<TMenuItemRes> first) {
    std::vector<TMenuItemRes> items = std::move(first);
    items.insert(items.end(), {{"&Tile vertically", CM_TILECHILDRENHORIZ},
                               {"Tile &horizontally", CM_TILECHILDREN},
                               {"&Cascade", CM_CASCADECHILDREN},
                               {"Close &all", CM_CLOSECHILDREN}});
    return {"&Window", std::move(items)};
}

TMenuItemRes HelpMenu() {
    return {"&Help",
            {{"Help &contents", CmKazorinHelp},
             {"Conte&xt sensitive help topic\tF1", CmKazorinHelpF1},
             {"&About the program...\tShift + F1", CmKazorinAbout}}};
}
