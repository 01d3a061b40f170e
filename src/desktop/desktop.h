// The desktop as the core sees it: the application's life, the one game window with its web
// view, the menu bar, the browser, and the services the core needs from the desktop (main loop,
// HTTP, settings). src/gtk implements it with GTK 3 and WebKitGTK; FakeDesktop (tests/fakes)
// records every call. DesktopEvents is what the desktop reports back, raw: the shell owns the
// rules (when to quit and how, whether the player can see the game) and the desktop carries out
// its commands.
// Everything here runs on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/menu.h"
#include "desktop/size.h"
#include "desktop/web_view_host.h"
#include "util/fixed_names.h"

namespace kavo {

class BridgeHandler;
class GameSchemeHandler;
class HttpClient;
class MainLoop;
class Settings;
class UpdateDialogs;

// The four readings that decide whether the player can see the game.
struct VisibilityReadings {
  bool active = true;      // the game window has the keyboard focus of the desktop
  bool hidden = false;     // the application is hidden (window withdrawn)
  bool iconified = false;  // the window is minimised
  bool onScreen = true;    // some part of the window can be seen (not fully obscured)
};

class GameWindowHost {
 public:
  virtual ~GameWindowHost() = default;
  virtual VisibilityReadings readings() const = 0;
  virtual void toggleFullScreen() = 0;
  // Gives the web view the keyboard focus, so keystrokes reach the game.
  virtual void focusWebView() = 0;
};

// Everything the window and its web view are built from. The scheme handler, the message
// channel and the user scripts are in place before the view exists.
struct GameWindowConfig {
  std::string title = "Kavo Dash";
  // The id the desktop knows the program by (its launcher entry): the window's Wayland app id and
  // both parts of its X11 class, so that the desktop shows the game's icon and groups the window
  // with its launcher.
  std::string desktopId = fixed::kDesktopId;
  // The settings group of the remembered geometry, which wins over the computed one.
  std::string geometryGroup = fixed::kWindowFrameName;
  Size contentSize;
  Size minimumContentSize;
  unsigned backgroundRgb = 0x0D0F1A;  // window and under-page colour
  std::string schemeName = fixed::kGameScheme;
  // The "kavo" message channel: the desktop hands each posted body, as compact JSON text (or
  // nothing when the value has none), to BridgeHandler::messageReceived.
  BridgeHandler* bridge = nullptr;
  std::shared_ptr<const GameSchemeHandler> schemeHandler;  // answers "kavo" requests
  std::string documentStartScript;
  std::string documentEndScript;
  bool debug = false;  // inspector and the view's own context menu
};

struct GameWindow {
  std::unique_ptr<GameWindowHost> window;
  std::unique_ptr<WebViewHost> webView;
};

// What the desktop reports about the application's life and the game window, as it happens; the
// shell decides what each means (the quit, the visibility rules) and answers with commands.
class DesktopEvents {
 public:
  virtual ~DesktopEvents() = default;
  // The application has started and its main loop is about to run: build the menu and the window.
  virtual void launched() = 0;
  // The application was activated: its own start, or a later start (from the launcher, a terminal)
  // for the same save folder that handed over to it.
  virtual void activated() = 0;
  // The player or the window manager asks to close the game window (its close button, the
  // compositor, the menu's Close Window).
  virtual void closeRequested() = 0;
  // SIGTERM, SIGINT or SIGHUP arrived.
  virtual void quitSignal() = 0;
  // The display connection is gone: the desktop's loop turns no more, and the process ends as
  // soon as this returns; whatever must reach the disk is written in this call.
  virtual void displayLost() = 0;
  // The application's loop has ended; called once. Also when the loop ended without a quit the
  // shell ran (then the shell's last steps run now).
  virtual void shutdown() = 0;
  // The game window lost the keyboard focus.
  virtual void focusLost() = 0;
  // The focus, hiding, iconifying or covering of the game window changed.
  virtual void visibilityChanged() = 0;
  // One of the application's own dialogs (an alert, the update's progress panel, About) was
  // shown, or hidden again. Each dialog reports one hide for each show.
  virtual void dialogShown() = 0;
  virtual void dialogHidden() = 0;
  virtual void performMenuAction(MenuAction action) = 0;
};

// The messages the shell shows in the game window, one of each at most, each until the shell
// hides it: what the player must know while playing, without an alert that stops the game.
enum class WindowMessage {
  kSaveFailed,   // progress can't be saved; hidden after the next successful save
  kGameStopped,  // the game's web content kept ending and is not started again
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The workarea of the main monitor (the monitor without the desktop's panels), or nothing
  // without a monitor.
  virtual std::optional<Size> workArea() = 0;
  // Builds the menu bar from `menus`; choosing an item answered by the shell (or Quit) calls
  // DesktopEvents::performMenuAction. `autoUpdatesOn` sets the toggle's check mark.
  virtual void buildMenu(const std::vector<MenuConfig>& menus, bool autoUpdatesOn) = 0;
  virtual void setAutoUpdatesChecked(bool on) = 0;
  // Creates and shows the game window and its web view (not yet loading anything).
  virtual GameWindow buildWindow(const GameWindowConfig& config, WebViewEvents& events) = 0;
  virtual void openInBrowser(const std::string& url) = 0;
  // Brings the game window to the front with the keyboard focus, honouring the startup id or
  // activation token of the start that activated the application, when there was one.
  virtual void present() = 0;
  // Closes the updater's open alerts, each answered as its last button ("OK", "Later"), which
  // never starts anything: the first step of every quit.
  virtual void closeDialogs() = 0;
  // Ends the application's main loop: writes what the desktop keeps (the window's geometry) and
  // ends the loop on a later turn of its own. The shell calls it once, as the quit's last step.
  virtual void endLoop() = 0;
  // Asks the desktop to keep the screen on (no screen saver, no blanking) while `on`, and lets it
  // go when not; a desktop that can't is silent about it.
  virtual void inhibitIdle(bool on) = 0;
  virtual void showAbout(const std::string& appName, const std::string& version,
                         const std::string& credits) = 0;
  // Shows `text` as the window's message of this kind (a bar above the game), or replaces the
  // text of the one shown. Nothing happens without a window.
  virtual void showMessage(WindowMessage which, const std::string& text) = 0;
  // Takes the message of this kind away; nothing when none is shown.
  virtual void hideMessage(WindowMessage which) = 0;
  virtual MainLoop& mainLoop() = 0;
  // The one HTTP client: the store relay, the update feed and the update download.
  virtual HttpClient& http() = 0;
  virtual Settings& settings() = 0;
  // The updater's alerts.
  virtual UpdateDialogs& updateDialogs() = 0;
};

}  // namespace kavo
