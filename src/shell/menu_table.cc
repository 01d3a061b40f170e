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
  // "?" is typed with Shift, which GTK matches through the key itself: no <Shift> in its
  // accelerator.
  return {
      {"Kavo Dash",
       {
           item("About Kavo Dash", {}, A::kShowAbout, true),
           item("Settings\u2026", {"<Control>comma"}, A::kMenuSettings, true),
           item("Check for Updates\u2026", {}, A::kCheckForUpdates, true),
           separator(),
           item("Hide Kavo Dash", {"<Control>h"}, A::kHide),
           separator(),
           item("Quit Kavo Dash", {"<Control>q"}, A::kQuit),
       }},
      {"Game",
       {
           item("New Game", {"<Control>n"}, A::kMenuNewGame, true),
           item("Open World Map", {"<Control>o"}, A::kMenuOpenMap, true),
           item("Pause / Resume", {"<Control>p"}, A::kMenuTogglePause, true),
           separator(),
           item("Close Window", {"<Control>w"}, A::kCloseWindow),
       }},
      {"Edit",
       {
           item("Undo", {"<Control>z"}, A::kUndo),
           item("Redo", {"<Control><Shift>z"}, A::kRedo),
           separator(),
           item("Cut", {"<Control>x"}, A::kCut),
           item("Copy", {"<Control>c"}, A::kCopy),
           item("Paste", {"<Control>v"}, A::kPaste),
           item("Select All", {"<Control>a"}, A::kSelectAll),
       }},
      {"View",
       {
           item("Enter Full Screen", {"F11"}, A::kToggleFullScreen),
       }},
      {"Window",
       {
           item("Minimize", {"<Control>m"}, A::kIconify),
           item("Zoom", {}, A::kToggleMaximized),
           separator(),
           item("Bring All to Front", {}, A::kBringToFront),
       }},
      {"Help",
       {
           item("Kavo Dash Help", {"<Control>question", "F1"}, A::kMenuHelp, true),
           separator(),
           item("Check for Updates\u2026", {}, A::kCheckForUpdates, true),
           item("Check for Updates Automatically", {}, A::kToggleAutoUpdates, true),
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

}  // namespace kavo
