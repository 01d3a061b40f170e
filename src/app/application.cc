#include "app/application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/single_instance.h"
#include "gtk/glib_main_loop.h"
#include "gtk/gtk_desktop.h"
#include "gtk/web_process.h"
#include "save/save_store.h"
#include "shell/shell.h"
#include "util/fixed_names.h"
#include "util/log.h"
#include "util/system.h"

namespace kavo {

namespace {

// The application's long-lived objects. They are made once and never destroyed: the process
// ends with everything still alive, so no GTK or WebKit object is torn down while the engine may
// still call back into it. Holding them here also keeps leak checkers from counting them.
struct Application {
  GtkApplication* gtk = nullptr;
  std::unique_ptr<GtkDesktop> desktop;
  std::shared_ptr<Shell> shell;
};

Application& application() {
  static Application* app = new Application();
  return *app;
}

// ---- The GtkApplication ---------------------------------------------------------------------
//
// GtkApplication with the activation token in the platform data both ways: a later start (the
// remote) adds its XDG_ACTIVATION_TOKEN beside GTK's desktop-startup-id, and the running copy
// keeps both for the present that the activation asks for. GTK 3 reads the startup id only.

struct KavoApplication {
  GtkApplication parent;
};
struct KavoApplicationClass {
  GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(KavoApplication, kavo_application, GTK_TYPE_APPLICATION)

void kavo_application_add_platform_data(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(kavo_application_parent_class)->add_platform_data(app, builder);
  const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
  if (token != nullptr && *token != '\0' && g_utf8_validate(token, -1, nullptr)) {
    g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token));
  }
}

void kavo_application_before_emit(GApplication* app, GVariant* platformData) {
  G_APPLICATION_CLASS(kavo_application_parent_class)->before_emit(app, platformData);
  // What the activation being emitted brought, for the present that it asks for.
  GtkDesktop::Activation activation;
  const char* text = nullptr;
  if (g_variant_lookup(platformData, "desktop-startup-id", "&s", &text)) {
    activation.startupId = text;
  }
  if (g_variant_lookup(platformData, "activation-token", "&s", &text)) {
    activation.activationToken = text;
  }
  application().desktop->setActivation(std::move(activation));
}

void kavo_application_class_init(KavoApplicationClass* klass) {
  GApplicationClass* base = G_APPLICATION_CLASS(klass);
  base->add_platform_data = kavo_application_add_platform_data;
  base->before_emit = kavo_application_before_emit;
}

void kavo_application_init(KavoApplication*) {}

GtkApplication* newApplication(const std::string& id, GApplicationFlags flags) {
  return GTK_APPLICATION(g_object_new(kavo_application_get_type(), "application-id", id.c_str(),
                                      "flags", flags, nullptr));
}

// ---- Its signals ----------------------------------------------------------------------------

gboolean onQuitSignal(gpointer data) noexcept {
  callGuarded("quit signal", [data] { static_cast<Shell*>(data)->quitSignal(); });
  // Stays installed: a second signal during the quit handshake ends the wait at once.
  return G_SOURCE_CONTINUE;
}

void onStartup(GApplication* gapp, gpointer data) noexcept {
  auto* app = static_cast<Application*>(data);
  // The application runs until the shell ends it, with or without windows of GtkApplication's.
  g_application_hold(gapp);
  bool launched = false;
  callGuarded("launch", [&] {
    app->shell->launched();
    launched = true;
  });
  // A shell that failed half-way through its launch cannot run the game; leave rather than
  // show a broken window.
  if (!launched) callGuarded("launch", [app] { app->shell->requestQuit(); });
}

void onActivate(GApplication*, gpointer data) noexcept {
  auto* app = static_cast<Application*>(data);
  callGuarded("activate", [app] { app->shell->activated(); });
}

void onShutdown(GApplication*, gpointer data) noexcept {
  auto* app = static_cast<Application*>(data);
  callGuarded("shutdown", [app] { app->shell->shutdown(); });
}

void connectSignals(GtkApplication* gtk, Application& app) {
  g_signal_connect(gtk, "startup", G_CALLBACK(onStartup), &app);
  g_signal_connect(gtk, "activate", G_CALLBACK(onActivate), &app);
  g_signal_connect(gtk, "shutdown", G_CALLBACK(onShutdown), &app);
}

// Registers `app` on the session bus as the folder's copy (which starts it up). When the name
// can't be had (another program holds it, or the bus refuses) the game plays all the same, as a
// copy of its own that later starts can't reach: the locks alone keep a second copy off the save
// folder.
GtkApplication* registered(GtkApplication* app, Application& owner) {
  GError* error = nullptr;
  const std::string id = g_application_get_application_id(G_APPLICATION(app));
  connectSignals(app, owner);
  if (g_application_register(G_APPLICATION(app), nullptr, &error) &&
      !g_application_get_is_remote(G_APPLICATION(app))) {
    return app;
  }
  if (error != nullptr) {
    logLine("couldn't take the name " + id + " on the session bus: " + error->message, true);
    g_clear_error(&error);
  } else {
    logLine("another program holds " + id +
                " on the session bus; a second start can't bring this window forward",
            true);
  }
  // The refused application stays as it is: one registered as another program's remote may not be
  // destroyed before it unregisters, which only the end of a run does.
  GtkApplication* own = newApplication(id, G_APPLICATION_NON_UNIQUE);
  connectSignals(own, owner);
  g_application_register(G_APPLICATION(own), nullptr, nullptr);
  return own;
}

// The window's icon comes from the PNG sizes in the application folder (made from the same source
// as the launcher's icon); a copy without them falls back to the icon theme's entry of that name.
constexpr const char* kIconName = fixed::kDesktopId;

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
  // The program's name in GLib's own messages and the accessibility tree. The game window's
  // Wayland app id and X11 class are the desktop's id for the program (GameWindowConfig), whatever
  // the save folder, and so the application id on the bus, is.
  g_set_prgname("kavo-dash");
  const std::string saves = SaveStore::defaultDirectory();
  const SingleInstance::Claim claimed = SingleInstance::claim(saves, kavo_application_get_type());
  if (claimed.status) return *claimed.status;

  if (!gtk_init_check(&argc, &argv)) {
    logLine("cannot start: " + noDisplayReason(), true);
    return 1;
  }
  gdk_set_program_class(fixed::kDesktopId);  // after GDK's start-up, which sets its own
  // Runs while the window and the first page are prepared; read before the first web process.
  startWebSandboxTrial();
  g_set_application_name("Kavo Dash");
  setDefaultIcon();

  Application& app = application();
  app.desktop =
      std::make_unique<GtkDesktop>([] { g_application_quit(G_APPLICATION(application().gtk)); });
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
  app.gtk = registered(newApplication(claimed.busName, G_APPLICATION_DEFAULT_FLAGS), app);
  // GTK has read its own options already; the rest of the command line is not the
  // application's, so it runs on the program's name alone.
  char* programOnly[] = {argv[0], nullptr};
  return g_application_run(G_APPLICATION(app.gtk), 1, programOnly);
}

}  // namespace kavo
