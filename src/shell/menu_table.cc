#include "shell/menu_table.h"

namespace kavo {

namespace {

MenuItemConfig item(std::string title, std::vector<std::string> shortcuts, MenuAction action,
                    bool answeredByShell = false) {
  return MenuItemConfig{false, std::move(title), std::move(shortcuts), action, answeredByShell};
}
MenuItemConfig separator() { return MenuItemConfig{true, "", {}, MenuAction::kNone, false}; }

std::vector<MenuConfig> makeMenuBar() {
  using A = MenuAction;
  // The layout of a GNOME program with a menu bar: the program's own first menu ends with Quit,
  // Edit ends with the preferences (here the game's settings), View holds how the window is
  // shown (there is no Window menu in a program with one window), and Help holds the manual,
  // the update items and About. "?" is typed with Shift, which GTK matches through the key itself:
  // no <Shift> in its accelerator.
  return {
      {"_Game",
       {
           item("_New Game", {"<Control>n"}, A::kMenuNewGame, true),
           item("_Open World Map", {"<Control>o"}, A::kMenuOpenMap, true),
           item("_Pause / Resume", {"<Control>p"}, A::kMenuTogglePause, true),
           separator(),
           item("_Close Window", {"<Control>w"}, A::kCloseWindow),
           item("_Quit", {"<Control>q"}, A::kQuit),
       }},
      {"_Edit",
       {
           item("_Undo", {"<Control>z"}, A::kUndo),
           item("_Redo", {"<Control><Shift>z"}, A::kRedo),
           separator(),
           item("Cu_t", {"<Control>x"}, A::kCut),
           item("_Copy", {"<Control>c"}, A::kCopy),
           item("_Paste", {"<Control>v"}, A::kPaste),
           item("Select _All", {"<Control>a"}, A::kSelectAll),
           separator(),
           item("_Settings\u2026", {"<Control>comma"}, A::kMenuSettings, true),
       }},
      {"_View",
       {
           item("_Full Screen", {"F11"}, A::kToggleFullScreen),
           item("_Minimize", {"<Control>m"}, A::kIconify),
       }},
      {"_Help",
       {
           item("Kavo Dash _Help", {"<Control>question", "F1"}, A::kMenuHelp, true),
           separator(),
           item("Check for _Updates\u2026", {}, A::kCheckForUpdates, true),
           item("Check for Updates Au_tomatically", {}, A::kToggleAutoUpdates, true),
           separator(),
           item("_About Kavo Dash", {}, A::kShowAbout, true),
       }},
  };
}

}  // namespace

const std::vector<MenuConfig>& menuBar() {
  static const std::vector<MenuConfig> bar = makeMenuBar();
  return bar;
}

const char* commandWordFor(MenuAction action) {
  switch (action) {
    case MenuAction::kMenuSettings:
      return "openSettings";
    case MenuAction::kMenuNewGame:
      return "newGame";
    case MenuAction::kMenuOpenMap:
      return "openMap";
    case MenuAction::kMenuTogglePause:
      return "togglePause";
    case MenuAction::kMenuHelp:
      return "help";
    default:
      return nullptr;
  }
}

char mnemonicOf(const std::string& title) {
  const size_t mark = title.find('_');
  if (mark == std::string::npos || mark + 1 >= title.size()) return '\0';
  const char c = title[mark + 1];
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace kavo
