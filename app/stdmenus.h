// The menu popups and keys that the programs' main frames share.
#pragma once
#include "platform/win/module.h"

#include <vector>

// A virtual-key accelerator; flags adds FSHIFT, FCONTROL or FALT.
TAccel VirtualKey(unsigned char flags, unsigned short key, unsigned short cmd);

// "&Window": first, then the arrangement of the children.
TMenuItemRes WindowMenu(std::vector<TMenuItemRes> first = {});

// "&Help": contents, the context topic and the about box.
TMenuItemRes HelpMenu();
