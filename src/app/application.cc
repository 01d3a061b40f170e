#include "app/application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtk/glib_main_loop.h"
#include "gtk/gtk_desktop.h"
#include "gtk/web_process.h"
#include "shell/shell.h"
#include "util/log.h"
#include "util/system.h"

namespace kavo {

namespace {

// The application's two long-lived objects. They are made once and never destroyed: the process
// ends with everything still alive, so no GTK or WebKit object is torn down while the engine may
// still call back into it. Holding them here also keeps leak checkers from counting them.
struct Application {
  std::unique_ptr<GtkDesktop> desktop;
  std::shared_ptr<Shell> shell;
};

Application& application() {
  static Application* app = new Application();
  return *app;
}

gboolean onQuitSignal(gpointer data) noexcept {
  callGuarded("quit signal", [data] { static_cast<Shell*>(data)->quitSignal(); });
  // Stays installed: a second signal during the quit handshake ends the wait at once.
  return G_SOURCE_CONTINUE;
}

gboolean onLaunch(gpointer data) noexcept {
  auto* app = static_cast<Application*>(data);
  bool launched = false;
  callGuarded("launch", [&] {
    app->shell->launched();
    app->shell->activated();
    launched = true;
  });
  // A shell that failed half-way through its launch cannot run the game; leave rather than
  // show a broken window.
  if (!launched) callGuarded("launch", [app] { app->shell->requestQuit(); });
  return G_SOURCE_REMOVE;
}

// The window's icon comes from the PNG sizes in the application folder (made from the same source
// as the launcher's icon); a copy without them falls back to the icon theme's entry of that name.
constexpr const char* kIconName = "com.tollwick.KavoDash";

void setDefaultIcon() {
  GList* icons = nullptr;
  for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128"}) {
    const std::string path = sys::joinPath(
        sys::resourcesDir(), std::string("icons/hicolor/") + size + "/apps/" + kIconName + ".png");
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), nullptr))
      icons = g_list_append(icons, icon);
  }
  if (icons) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  } else {
    gtk_window_set_default_icon_name(kIconName);
  }
}

// Why GTK found no display: none named, or the ones named that did not answer (GDK tries the
// Wayland display first, then the X display, unless GDK_BACKEND picks one).
std::string noDisplayReason() {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  const char* backend = g_getenv("GDK_BACKEND");
  const auto allowed = [backend](const char* name) {
    return backend == nullptr || *backend == '\0' || std::strstr(backend, name) != nullptr ||
           std::strcmp(backend, "*") == 0;
  };
  std::vector<std::string> tried;
  if (wayland != nullptr && *wayland != '\0' && allowed("wayland")) {
    tried.push_back(std::string("the Wayland display \"") + wayland + "\" (WAYLAND_DISPLAY)");
  }
  if (x11 != nullptr && *x11 != '\0' && allowed("x11")) {
    tried.push_back(std::string("the X display \"") + x11 + "\" (DISPLAY)");
  }
  if (tried.empty()) return "no display (is DISPLAY set?)";
  if (tried.size() == 1) return tried[0] + " does not answer";
  return tried[0] + " and " + tried[1] + " do not answer";
}

}  // namespace

int runGtkApplication(int argc, char** argv) {
  // The window's WM class (both parts) is "kavo-dash" whatever the executable is called through,
  // matching StartupWMClass of the launcher entry so that the launcher groups the window with it.
  g_set_prgname("kavo-dash");
  if (!gtk_init_check(&argc, &argv)) {
    logLine("cannot start: " + noDisplayReason(), true);
    return 1;
  }
  gdk_set_program_class("kavo-dash");  // after GDK's start-up, which sets its own
  // Runs while the window and the first page are prepared; read before the first web process.
  startWebSandboxTrial();
  g_set_application_name("Kavo Dash");
  setDefaultIcon();

  Application& app = application();
  app.desktop = std::make_unique<GtkDesktop>([] { gtk_main_quit(); });
  app.shell = Shell::create();
  app.shell->prepareUserScripts();
  app.shell->attach(*app.desktop);
  app.desktop->setShell(*app.shell);

  // High priority: a quit asked for by a signal goes ahead of the page's queued messages. SIGHUP
  // (the terminal or the session going away, as at a logout) is a quit like the others, so the
  // game's last save is asked for and written rather than lost to the signal's default action.
  for (const int signum : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add_full(G_PRIORITY_HIGH, signum, onQuitSignal, app.shell.get(), nullptr);
  }
  // The launch runs from the loop's first turn, like a launch notification, so that everything
  // it starts (loads, timers, messages) is handled by the loop that is already running.
  g_idle_add_full(G_PRIORITY_DEFAULT, onLaunch, &app, nullptr);

  gtk_main();
  callGuarded("shutdown", [&app] { app.shell->shutdown(); });
  return 0;
}

}  // namespace kavo
