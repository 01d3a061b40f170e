#include "shell/menu_table.h"

namespace kavo {

namespace {

MenuItemConfig item(std::string title, std::string key, unsigned modifiers, MenuAction action,
                    bool delegate = false) {
  return MenuItemConfig{false, std::move(title), std::move(key), modifiers, action, delegate};
}
MenuItemConfig separator() { return MenuItemConfig{true, "", "", 0, MenuAction::kNone, false}; }

std::vector<MenuConfig> makeMenuBar() {
  using A = MenuAction;
  constexpr unsigned cmd = kModCommand;
  return {
      {"Kavo Dash",
       {
           item("About Kavo Dash", "", cmd, A::kShowAbout, true),
           item("Settings\u2026", ",", cmd, A::kMenuSettings, true),
           item("Check for Updates\u2026", "", cmd, A::kCheckForUpdates, true),
           separator(),
           item("Hide Kavo Dash", "h", cmd, A::kHide),
           separator(),
           item("Quit Kavo Dash", "q", cmd, A::kTerminate),
       }},
      {"Game",
       {
           item("New Game", "n", cmd, A::kMenuNewGame, true),
           item("Open World Map", "o", cmd, A::kMenuOpenMap, true),
           item("Pause / Resume", "p", cmd, A::kMenuTogglePause, true),
           separator(),
           item("Close Window", "w", cmd, A::kPerformClose),
       }},
      {"Edit",
       {
           item("Undo", "z", cmd, A::kUndo),
           item("Redo", "z", kModShift | cmd, A::kRedo),
           separator(),
           item("Cut", "x", cmd, A::kCut),
           item("Copy", "c", cmd, A::kCopy),
           item("Paste", "v", cmd, A::kPaste),
           item("Select All", "a", cmd, A::kSelectAll),
       }},
      {"View",
       {
           item("Enter Full Screen", "f", kModControl | cmd, A::kToggleFullScreen),
       }},
      {"Window",
       {
           item("Minimize", "m", cmd, A::kPerformMiniaturize),
           item("Zoom", "", cmd, A::kPerformZoom),
           separator(),
           item("Bring All to Front", "", cmd, A::kArrangeInFront),
       }},
      {"Help",
       {
           item("Kavo Dash Help", "?", cmd, A::kMenuHelp, true),
           separator(),
           item("Check for Updates\u2026", "", cmd, A::kCheckForUpdates, true),
           item("Check for Updates Automatically", "", cmd, A::kToggleAutoUpdates, true),
       }},
  };
}

// GTK names the keys that are not letters or digits.
std::string gtkKeyName(const std::string& key) {
  if (key == ",") return "comma";
  if (key == "?") return "question";
  return key;
}

}  // namespace

const std::vector<MenuConfig>& menuBar() {
  static const std::vector<MenuConfig> bar = makeMenuBar();
  return bar;
}

std::vector<std::string> linuxAccelerators(const MenuItemConfig& item) {
  // Full screen is F11 on this desktop, and Help also answers to F1.
  if (item.action == MenuAction::kToggleFullScreen) return {"F11"};
  if (item.key.empty()) return {};
  std::string accel;
  if (item.modifiers & kModCommand) accel += "<Control>";
  if (item.modifiers & kModOption) accel += "<Alt>";
  // "?" is typed with Shift, which GTK matches through the keyval itself.
  if ((item.modifiers & kModShift) && item.key != "?") accel += "<Shift>";
  accel += gtkKeyName(item.key);
  if (item.action == MenuAction::kMenuHelp) return {accel, "F1"};
  return {accel};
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
