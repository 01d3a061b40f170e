// The desktop as the core sees it: the application object, the one game window with its web
// view, the menu bar, the browser, and the services the core needs from the platform (main loop,
// HTTP, settings). platform/gtk implements it with GTK 3 and WebKitGTK; FakeDesktop
// (tests/fakes) records every call. Everything here runs on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/menu.h"
#include "desktop/size.h"
#include "desktop/web_view_host.h"

namespace kavo {

class BridgeHandler;
class GameSchemeHandler;
class HttpClient;
class MainLoop;
class Settings;
class UpdateDialogs;

// The four readings that decide whether the player can see the game.
struct VisibilityReadings {
  bool active = true;         // the game window has the keyboard focus of the desktop
  bool hidden = false;        // the application is hidden (window withdrawn)
  bool miniaturized = false;  // the window is minimised (iconified)
  bool onScreen = true;       // some part of the window can be seen (not fully obscured)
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
  std::string frameAutosaveName = "KavoDashMainWindow";  // the remembered frame wins
  Size contentSize;
  Size minimumContentSize;
  unsigned backgroundRgb = 0x0D0F1A;  // window and under-page colour
  std::string schemeName = "kavo";
  // The "kavo" message channel: the platform hands each posted body, as compact JSON text (or
  // nothing when the value has none), to BridgeHandler::didReceiveScriptMessage.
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

// What the application reports; the application delegate answers.
class ApplicationDelegate {
 public:
  enum class TerminateReply { kNow, kLater };
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() = 0;
  // Every way of quitting asks this first (menu, window close, game "quit", signals).
  virtual TerminateReply applicationShouldTerminate() = 0;
  // The application ends now; called once, also when nobody asked applicationShouldTerminate.
  virtual void applicationWillTerminate() = 0;
  // The game window is about to lose the focus.
  virtual void applicationWillResignActive() = 0;
  // Activation, hiding, minimising or covering of the game window changed.
  virtual void visibilityNotification() = 0;
  virtual void performMenuAction(MenuAction action) = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The usable area of the main screen (without panels), or nothing without a screen.
  virtual std::optional<Size> screenVisibleArea() = 0;
  // Builds the menu bar from `menus`; choosing an item with a delegate action calls
  // ApplicationDelegate::performMenuAction. `autoUpdatesOn` sets the toggle's check mark.
  virtual void buildMenu(const std::vector<MenuConfig>& menus, bool autoUpdatesOn) = 0;
  virtual void setAutoUpdatesChecked(bool on) = 0;
  // Starts reporting activation, hiding, minimising and covering of the game window to the
  // application delegate (applicationWillResignActive, visibilityNotification).
  virtual void observeVisibility() = 0;
  // Creates and shows the game window and its web view (not yet loading anything).
  virtual GameWindow buildWindow(const GameWindowConfig& config, WebViewDelegate& events) = 0;
  virtual void openInBrowser(const std::string& url) = 0;
  // Asks to quit: the platform asks ApplicationDelegate::applicationShouldTerminate.
  virtual void terminate() = 0;
  // Goes on with a quit that was answered kLater.
  virtual void replyToApplicationShouldTerminate() = 0;
  virtual void activate() = 0;
  virtual void showAbout(const std::string& appName, const std::string& version,
                         const std::string& credits) = 0;
  virtual MainLoop& mainLoop() = 0;
  // The one HTTP client: the store relay, the update feed and the update download.
  virtual HttpClient& http() = 0;
  virtual Settings& settings() = 0;
  // The updater's alerts.
  virtual UpdateDialogs& updateDialogs() = 0;
};

}  // namespace kavo
