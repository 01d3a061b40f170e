// The menu bar as the desktop builds it: menus of items, each with a title, an optional shortcut
// and the action it stands for. Shortcuts are kept in the desktop-neutral form (a key and a
// modifier mask, Command being the primary modifier); main/menu_table.h holds the shell's bar and
// its translation to this desktop's accelerators. Plain values; any thread.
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

struct MenuItemConfig {
  bool separator = false;
  std::string title;
  std::string key;  // one character, or empty for no shortcut
  unsigned modifiers = kModCommand;
  MenuAction action = MenuAction::kNone;
  bool targetIsDelegate = false;
};

struct MenuConfig {
  std::string title;
  std::vector<MenuItemConfig> items;
};

}  // namespace kavo
