// The menu bar as data: four menus, their items, mnemonics, shortcuts and actions. The desktop
// layer builds its widgets from this table; the shell answers the actions marked answeredByShell.
// Titles mark their mnemonic with "_" before the letter (Alt+letter on a menu, the letter alone
// on an item of an open menu). Shortcuts are this desktop's accelerators: Ctrl for the everyday
// commands, F11 for full screen, and Help also answers to F1. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "desktop/menu.h"

namespace kavo {

// The whole bar, menus left to right, items top to bottom. Commands with no meaning on this
// desktop (Hide, Zoom, Bring All to Front, Services) are not in it.
const std::vector<MenuConfig>& menuBar();

// The command word a shell action sends to the game, or nullptr when it sends none.
const char* commandWordFor(MenuAction action);

// The mnemonic letter of a title, lower case: the character after the first "_", or '\0' when
// there is none.
char mnemonicOf(const std::string& title);

}  // namespace kavo
