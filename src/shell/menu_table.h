// The menu bar as data: six menus, their items, shortcuts and actions. The desktop layer builds
// its widgets from this table; the shell answers the actions marked answeredByShell. Shortcuts are
// this desktop's accelerators: Ctrl for the everyday commands, F11 for full screen, and Help also
// answers to F1. Pure; any thread.
#pragma once

#include <vector>

#include "desktop/menu.h"

namespace kavo {

// The whole bar, menus left to right, items top to bottom. Items with no meaning on this desktop
// (Services, Hide Others, Show All) are not in it.
const std::vector<MenuConfig>& menuBar();

// The command word a shell action sends to the game, or nullptr when it sends none.
const char* commandWordFor(MenuAction action);

}  // namespace kavo
