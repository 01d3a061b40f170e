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
// through the core's FirstFocusGate (no notices before the window's first focus). The showing and
// hiding of the application's own dialogs (the updater's alerts and progress panel, the About
// dialog) go to the shell as they happen, which pauses the game behind them.
//
// The screen is kept on while the shell asks it (inhibitIdle), through the session manager
// (IdleInhibitor).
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
#include "gtk/idle_inhibitor.h"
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
  void inhibitIdle(bool on) override;
  void showAbout(const std::string& appName, const std::string& version,
                 const std::string& credits) override;
  void showMessage(WindowMessage which, const std::string& text) override;
  void hideMessage(WindowMessage which) override;
  MainLoop& mainLoop() override { return loop_; }
  HttpClient& http() override { return *http_; }
  Settings& settings() override { return settings_; }
  UpdateDialogs& updateDialogs() override { return dialogs_; }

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
  // Reports the showing and hiding of one of the application's own dialogs to the shell from
  // now on; a dialog already shown counts as shown now. Once per dialog, however often called.
  void watchDialog(GtkWidget* dialog);
  static void onDialogMapped(GtkWidget* dialog, gpointer self) noexcept;
  static void onDialogUnmapped(GtkWidget* dialog, gpointer self) noexcept;

  // Menu items (gtk_menu.cc): the shell's actions and Quit go to the shell; the standard
  // commands are carried out here, on the window or the web view.
  static void onMenuItem(GtkMenuItem* item, gpointer self) noexcept;
  void performStandardAction(MenuAction action);
  // The About dialog's logo at the dialog's present scale.
  void setAboutLogo();
  static void onAboutScaleChanged(GObject* about, GParamSpec* property, gpointer self) noexcept;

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
  GtkWidget* about_ = nullptr;            // the About dialog, once shown; GTK owns it
  QuitSequence quit_{[this] { finishQuit(); }};
  bool displayLost_ = false;
  FirstFocusGate visibility_;
  // Quit's and full screen's keys, which act before the page sees them.
  std::vector<GtkGameWindow::Shortcut> menuFirstShortcuts_;
  IdleInhibitor idle_;
};

}  // namespace kavo
