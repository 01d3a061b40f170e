// The desktop on GTK 3 and WebKitGTK: the core's Desktop for the one game window, its web view
// and the application's life. It owns the services the core borrows (main loop, HTTP client,
// settings) and routes every way of quitting through the core's QuitSequence, which asks the shell
// first:
//   - the window's close button (the last window closing quits the application);
//   - the game's "quit" command and the menu's Quit item (the core calls requestQuit());
//   - SIGTERM, SIGINT and SIGHUP (installed by runGtkApplication).
// When the sequence ends, the remembered frame is written and the GTK main loop ends on its next
// turn at default priority (GLibMainLoop::endSoon says why).
//
// The menu bar, its check mark and the About dialog are built in gtk_menu.cc.
//
// Visibility notices of the window go to the shell from observeVisibility() on,
// through the core's FirstFocusGate (no notices before the window's first focus). The
// application's own windows (the updater's alerts and progress panel, the About dialog) count as
// the application being active: the focus moving from the game window to one of them does not
// pause the game, while the focus leaving them for another program does.
//
// When the display connection is lost (the X server or the compositor ending, a logout), the quit
// goes as far as it can without turning the loop again: the shell is asked and writes the game's
// latest save, and the process ends at once with status 1, using the display no more.
//
// A quit closes the updater's open alerts first, each answered as its last button; so does the
// game window's close button, which GTK would otherwise ignore while a modal alert is in front.
//
// The game window's frame is remembered in the settings key file under the window's saved-frame
// name: the window opens at the remembered frame, every move or resize is written a moment later,
// and a change still waiting is written when the application ends.
//
// Thread rules: main thread only, constructed after gtk_init_check succeeded. The desktop must
// outlive everything it handed out (the window and web view hosts, the services).
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "desktop/desktop.h"
#include "gtk/glib_main_loop.h"
#include "gtk/gobject_ptr.h"
#include "gtk/gtk_game_window.h"
#include "gtk/gtk_update_dialogs.h"
#include "gtk/key_file_settings.h"
#include "shell/first_focus_gate.h"
#include "shell/quit_sequence.h"
#include "shell/window_frame.h"

namespace kavo {

class GtkWebView;

class GtkDesktop final : public Desktop, private GtkGameWindow::Events {
 public:
  GtkDesktop();
  ~GtkDesktop() override;
  GtkDesktop(const GtkDesktop&) = delete;
  GtkDesktop& operator=(const GtkDesktop&) = delete;

  // Whom the desktop reports to; set once, before the main loop runs.
  void setShell(DesktopEvents& shell);
  // True once the quit has gone through and the main loop was told to end.
  bool ended() const { return quit_.ended(); }

  // Desktop
  std::optional<Size> screenVisibleArea() override;
  void buildMenu(const std::vector<MenuConfig>& menus, bool autoUpdatesOn) override;
  void setAutoUpdatesChecked(bool on) override;
  void observeVisibility() override;
  GameWindow buildWindow(const GameWindowConfig& setup, WebViewEvents& events) override;
  void openInBrowser(const std::string& url) override;
  void requestQuit() override;
  void continueQuit() override;
  void activate() override;
  void showAbout(const std::string& appName, const std::string& version,
                 const std::string& credits) override;
  MainLoop& mainLoop() override { return loop_; }
  HttpClient& http() override { return *http_; }
  Settings& settings() override { return settings_; }
  UpdateDialogs& updateDialogs() override { return dialogs_; }

  // True while one of the application's own windows other than the game window has the focus,
  // or the focus is on its way between the game window and one of the application's dialogs
  // (for at most a second).
  bool ownWindowHoldsFocus();

 private:
  // GtkGameWindow::Events
  void windowCloseRequested() override;
  void windowFocusLost() override;
  void windowVisibilityChanged() override;
  void windowFrameChanged() override;

  // The quit's last step, after quitting: the frame, then the end of the loop.
  void finishQuit();
  // The display connection is gone: the quit goes as far as it can without the loop (the shell
  // writes the game's latest save) and the process ends with status 1, as GTK would end it.
  void displayLost();
  static void onOwnWindowFocus(GObject* window, GParamSpec* property, gpointer self) noexcept;
  static void onOwnWindowUnmap(GtkWidget* window, gpointer self) noexcept;

  // Menu items (gtk_menu.cc): the shell's actions and Quit go to the shell; the standard
  // commands are carried out here, on the window or the web view.
  static void onMenuItem(GtkMenuItem* item, gpointer self) noexcept;
  void performStandardAction(MenuAction action);

  DesktopEvents* shell_ = nullptr;
  GLibMainLoop loop_;
  std::unique_ptr<HttpClient> http_;
  KeyFileSettings settings_;
  GtkUpdateDialogs dialogs_;
  // Owned by the shell, which keeps them for the whole run.
  GtkGameWindow* window_ = nullptr;
  GtkWebView* webView_ = nullptr;
  std::unique_ptr<FrameRecorder> frameRecorder_;
  // Built by buildMenu (gtk_menu.cc) before the window, which packs and attaches them.
  GObjectPtr<GtkWidget> menuBar_;
  GObjectPtr<GtkAccelGroup> accelGroup_;
  GtkWidget* autoUpdatesItem_ = nullptr;  // inside menuBar_
  QuitSequence quit_{[this] { finishQuit(); }};
  bool displayLost_ = false;
  FirstFocusGate visibility_;
  // Quit's and full screen's keys, which act before the page sees them.
  std::vector<GtkGameWindow::Shortcut> menuFirstShortcuts_;
  // Not 0 while the focus is on its way back from a closed dialog: the number of that closing.
  unsigned focusReturning_ = 0;
  unsigned focusReturnCount_ = 0;
  // When the game window last lost the focus (g_get_monotonic_time), 0 before that.
  gint64 focusLeftGameAt_ = 0;
};

}  // namespace kavo
