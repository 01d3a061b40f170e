// The menu bar as the desktop builds it: menus of items, each with a title, its shortcuts and the
// action it stands for. Shortcuts are GTK accelerators, written as gtk_accelerator_parse reads
// them ("<Control>q", "<Control><Shift>z", "F11"), and titles mark their mnemonic with "_" as
// gtk_menu_item_new_with_mnemonic reads them; shell/menu_table.h holds the shell's bar. Plain
// values; any thread.
#pragma once

#include <string>
#include <vector>

namespace kavo {

enum class MenuAction {
  kNone,
  // Answered by the shell.
  kShowAbout,
  kMenuSettings,
  kCheckForUpdates,
  kMenuNewGame,
  kMenuOpenMap,
  kMenuTogglePause,
  kMenuHelp,
  kToggleAutoUpdates,
  // Standard commands answered by the window, the web view or the application.
  kQuit,
  kCloseWindow,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kToggleFullScreen,
  kIconify,
};

struct MenuItemConfig {
  bool separator = false;
  std::string title;
  // The item's accelerators in gtk_accelerator_parse syntax, the first one shown in the menu;
  // empty for none.
  std::vector<std::string> shortcuts;
  MenuAction action = MenuAction::kNone;
  bool answeredByShell = false;
};

struct MenuConfig {
  std::string title;
  std::vector<MenuItemConfig> items;
};

}  // namespace kavo
