// The desktop on GTK 3 and WebKitGTK: the core's Desktop for the one game window and its web view.
// It owns the services the core borrows (main loop, HTTP client, settings), reports what happens
// to the shell as it happens (the window's close button, its focus and state, the application's
// own dialogs shown and hidden, the display connection lost) and carries out the shell's commands.
// The rules (when and how to quit, whether the game can be seen) are the shell's.
//
// The menu bar, its check mark and the About dialog are built in gtk_menu.cc.
//
// endLoop(), the quit's last step, writes the remembered geometry and ends the main loop on a
// later turn at default priority (GLibMainLoop::endSoon says why), through the function given at
// construction (the GtkApplication's quit).
//
// The screen is kept on while the shell asks it (inhibitIdle), through the session manager
// (IdleInhibitor).
//
// When the display connection is lost (the X server or the compositor ending, a logout), the shell
// hears of it and writes the game's latest save without the loop turning again, and the process
// ends at once with status 1, using the display no more.
//
// The game window's close button closes the updater's open alerts before it reaches the shell:
// GTK would otherwise ignore it while a modal alert is in front.
//
// The game window's geometry is remembered in the settings key file under the window's geometry
// group: the window opens with the remembered geometry, every move or resize is written a moment
// later, and a change still waiting is written when the application ends.
//
// Thread rules: main thread only, constructed after gtk_init_check succeeded. The desktop must
// outlive everything it handed out (the window and web view hosts, the services).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "desktop/desktop.h"
#include "gtk/glib_main_loop.h"
#include "gtk/gobject_ptr.h"
#include "gtk/gtk_game_window.h"
#include "gtk/gtk_update_dialogs.h"
#include "gtk/idle_inhibitor.h"
#include "gtk/key_file_settings.h"
#include "gtk/window_frame.h"

namespace kavo {

class GtkWebView;

class GtkDesktop final : public Desktop, private GtkGameWindow::Events {
 public:
  // `quitLoop` ends the main loop that runs the application (called from a turn at default
  // priority).
  explicit GtkDesktop(std::function<void()> quitLoop);
  ~GtkDesktop() override;
  GtkDesktop(const GtkDesktop&) = delete;
  GtkDesktop& operator=(const GtkDesktop&) = delete;

  // Whom the desktop reports to; set once, before the main loop runs.
  void setShell(DesktopEvents& shell) { shell_ = &shell; }

  // What a start that activates the application brings: the launcher's X11 startup id
  // ("..._TIME<stamp>") and its Wayland activation token, either may be empty.
  struct Activation {
    std::string startupId;
    std::string activationToken;
  };
  // The next present() honours `activation` (once).
  void setActivation(Activation activation) { activation_ = std::move(activation); }

  // Desktop
  std::optional<Size> workArea() override;
  void buildMenu(const std::vector<MenuConfig>& menus, bool autoUpdatesOn) override;
  void setAutoUpdatesChecked(bool on) override;
  GameWindow buildWindow(const GameWindowConfig& setup, WebViewEvents& events) override;
  void openInBrowser(const std::string& url) override;
  void present() override;
  void closeDialogs() override;
  void endLoop() override;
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

  // The display connection is gone: the shell is told (it writes the game's latest save without
  // the loop) and the process ends with status 1, as GTK would end it.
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
  std::function<void()> quitLoop_;
  GLibMainLoop loop_;
  std::unique_ptr<HttpClient> http_;
  KeyFileSettings settings_;
  GtkUpdateDialogs dialogs_;
  // Owned by the shell, which keeps them for the whole run.
  GtkGameWindow* window_ = nullptr;
  GtkWebView* webView_ = nullptr;
  std::unique_ptr<GeometryRecorder> geometry_;
  // Built by buildMenu (gtk_menu.cc) before the window, which packs and attaches them.
  GObjectPtr<GtkWidget> menuBar_;
  GObjectPtr<GtkAccelGroup> accelGroup_;
  GtkWidget* autoUpdatesItem_ = nullptr;  // inside menuBar_
  GtkWidget* about_ = nullptr;            // the About dialog, once shown; GTK owns it
  Activation activation_;
  bool presented_ = false;   // present() was called before
  bool loopEnding_ = false;  // endLoop() was called
  // Quit's and full screen's keys, which act before the page sees them.
  std::vector<GtkGameWindow::Shortcut> menuFirstShortcuts_;
  IdleInhibitor idle_;
};

}  // namespace kavo
