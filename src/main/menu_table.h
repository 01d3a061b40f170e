// The menu bar as data: six menus, their items, shortcuts and actions. The platform layer builds
// its widgets from this table; the delegate answers the actions whose target is the delegate.
// Shortcuts are kept in the desktop-neutral form (a key and a modifier mask, Command being the
// primary modifier) and translated to this desktop's accelerators by linuxAccelerators():
// Command is Ctrl, Option is Alt, full screen is F11 and Help also answers to F1. Pure; any thread.
#pragma once

#include <string>
#include <vector>

namespace kavo {

enum class MenuAction {
  kNone,
  // Answered by the application delegate.
  kShowAbout,
  kMenuSettings,
  kCheckForUpdates,
  kMenuNewGame,
  kMenuOpenMap,
  kMenuTogglePause,
  kMenuHelp,
  kToggleAutoUpdates,
  // Standard commands answered by the window, the web view or the application.
  kHide,
  kTerminate,
  kPerformClose,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kToggleFullScreen,
  kPerformMiniaturize,
  kPerformZoom,
  kArrangeInFront,
};

enum ModifierMask : unsigned {
  kModShift = 0x20000,
  kModControl = 0x40000,
  kModOption = 0x80000,
  kModCommand = 0x100000,
};

struct MenuItemSpec {
  bool separator = false;
  std::string title;
  std::string key;  // one character, or empty for no shortcut
  unsigned modifiers = kModCommand;
  MenuAction action = MenuAction::kNone;
  bool targetIsDelegate = false;
};

struct MenuSpec {
  std::string title;
  std::vector<MenuItemSpec> items;
};

// The whole bar, menus left to right, items top to bottom. Items with no meaning on this desktop
// (Services, Hide Others, Show All) are not in it.
const std::vector<MenuSpec>& menuBar();

// GTK accelerator strings (gtk_accelerator_parse syntax) for an item; empty when it has none.
std::vector<std::string> linuxAccelerators(const MenuItemSpec& item);

// The command word a delegate action sends to the game, or nullptr when it sends none.
const char* commandWordFor(MenuAction action);

}  // namespace kavo
