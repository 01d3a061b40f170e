#include "gtk/idle_inhibitor.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <string>

#include "gtk/glib_main_loop.h"
#include "util/fixed_names.h"
#include "util/log.h"

namespace kavo {

namespace {
constexpr const char* kService = "org.gnome.SessionManager";
constexpr const char* kPath = "/org/gnome/SessionManager";
constexpr const char* kInterface = "org.gnome.SessionManager";
// The id the desktop knows the program by (its desktop entry), as GtkApplication passes its own.
constexpr const char* kAppId = fixed::kDesktopId;
constexpr const char* kReason = "Playing";
// GTK_APPLICATION_INHIBIT_IDLE: the session is not marked idle.
constexpr guint32 kInhibitIdle = 8;
}  // namespace

struct IdleInhibitor::State {
  bool alive = true;
  bool want = false;
  bool pending = false;  // an Inhibit call is waiting for its reply
  bool failed = false;   // the last Inhibit failed: no session manager to ask
  guint32 cookie = 0;    // the inhibitor held, 0 for none
  guint32 xid = 0;
  GDBusConnection* bus = nullptr;  // the shared session bus, once looked up

  // Brings what is held in line with what is wanted; at most one Inhibit in flight.
  void settle(const std::shared_ptr<State>& self) {
    if (!alive || pending || bus == nullptr) return;
    if (want && cookie == 0) {
      pending = true;
      g_dbus_connection_call(bus, kService, kPath, kInterface, "Inhibit",
                             g_variant_new("(susu)", kAppId, xid, kReason, kInhibitIdle),
                             G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                             &State::inhibited, new std::shared_ptr<State>(self));
    } else if (!want && cookie != 0) {
      g_dbus_connection_call(bus, kService, kPath, kInterface, "Uninhibit",
                             g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                             nullptr, nullptr, nullptr);
      cookie = 0;
    }
  }

  static void inhibited(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
    const std::shared_ptr<State>& self = *held;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    self->pending = false;
    if (reply == nullptr) {
      // No session manager on the bus is the usual case outside GNOME, not worth a word.
      const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
      if (!self->failed && self->alive && !absent) {
        logLine(std::string("the screen may blank during play: ") + error->message, true);
      }
      self->failed = true;
      g_clear_error(&error);
      return;
    }
    self->failed = false;
    g_variant_get(reply, "(u)", &self->cookie);
    g_variant_unref(reply);
    callGuarded("idle inhibitor", [&self] { self->settle(self); });
  }
};

IdleInhibitor::IdleInhibitor() : state_(std::make_shared<State>()) {}

IdleInhibitor::~IdleInhibitor() {
  set(false, nullptr);
  state_->alive = false;
  if (state_->bus != nullptr) g_object_unref(state_->bus);
  state_->bus = nullptr;
}

void IdleInhibitor::set(bool on, GdkWindow* window) {
  State& s = *state_;
  if (s.want == on) return;
  s.want = on;
  if (on && s.bus == nullptr) {
    // Only a program that has a session bus address asks: GLib would otherwise try to start
    // a bus of its own.
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
    s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (s.bus == nullptr) return;
  }
  if (window != nullptr && GDK_IS_X11_WINDOW(window)) {
    s.xid = static_cast<guint32>(gdk_x11_window_get_xid(window));
  }
  s.settle(state_);
  // The give-back must leave before a quit ends the process.
  if (!on && s.bus != nullptr) g_dbus_connection_flush_sync(s.bus, nullptr, nullptr);
}

}  // namespace kavo
