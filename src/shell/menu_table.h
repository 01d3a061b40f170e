// The menu bar as data: six menus, their items, shortcuts and actions. The platform layer builds
// its widgets from this table; the delegate answers the actions whose target is the delegate.
// Shortcuts are kept in the desktop-neutral form (a key and a modifier mask, Command being the
// primary modifier) and translated to this desktop's accelerators by linuxAccelerators():
// Command is Ctrl, Option is Alt, full screen is F11 and Help also answers to F1. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "desktop/menu.h"

namespace kavo {

// The whole bar, menus left to right, items top to bottom. Items with no meaning on this desktop
// (Services, Hide Others, Show All) are not in it.
const std::vector<MenuConfig>& menuBar();

// GTK accelerator strings (gtk_accelerator_parse syntax) for an item; empty when it has none.
std::vector<std::string> linuxAccelerators(const MenuItemConfig& item);

// The command word a delegate action sends to the game, or nullptr when it sends none.
const char* commandWordFor(MenuAction action);

}  // namespace kavo
