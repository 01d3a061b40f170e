#include "app/single_instance.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/instance_key.h"
#include "gtk/glib_main_loop.h"
#include "save/save_store.h"
#include "util/log.h"
#include "util/system.h"

namespace kavo::SingleInstance {
namespace {

constexpr const char* kInterface = "org.gtk.Application";
constexpr const char* kIntrospection =
    "<node><interface name='org.gtk.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

// How long a second start keeps looking for the running copy's name: the copy that holds the
// lock may be a moment away from owning it, or about to end and free the lock.
constexpr auto kFindRunningCopy = std::chrono::seconds(3);
// How long the running copy has to answer Activate: a copy that is alive answers at once, so a
// holder of the name that says nothing for this long is reported rather than waited for.
constexpr int kActivateTimeoutMs = 5000;

// The lock files held for the life of the process.
std::vector<int>& heldLocks() {
  static auto* fds = new std::vector<int>();
  return *fds;
}

enum class Locks { kTaken, kBusy, kUnavailable };

struct LockResult {
  Locks outcome = Locks::kUnavailable;
  std::string problem;  // why no lock could be taken (kUnavailable)
};

// Takes the lock in every folder that can hold one. Busy when any is held by another copy (then
// nothing stays held); taken when at least one was taken and none is busy.
LockResult takeLocks(const std::vector<std::string>& folders, const std::string& name) {
  LockResult result;
  auto problem = [&result](const std::string& what, int error) {
    if (!result.problem.empty()) result.problem += "; ";
    result.problem += what + ": " + std::strerror(error);
  };
  std::vector<std::string> made;
  for (const std::string& folder : folders) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
      problem("can't make " + folder, errno);
      continue;
    }
    made.push_back(folder);
  }
  // Lock files this process already holds (one folder reached by two names, or an earlier
  // claim): such a lock is this copy's own, never another copy's.
  auto ownLock = [](int fd, const std::vector<int>& taken) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    for (const std::vector<int>* fds :
         {&taken, static_cast<const std::vector<int>*>(&heldLocks())}) {
      for (int held : *fds) {
        struct stat other {};
        if (::fstat(held, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
          return true;
        }
      }
    }
    return false;
  };
  std::vector<int> taken;
  bool ownAlready = false;
  for (const std::string& folder : Instance::distinctFolders(made)) {
    const std::string path = sys::joinPath(folder, name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      problem("can't open " + path, errno);
      continue;
    }
    if (ownLock(fd, taken)) {
      ::close(fd);
      ownAlready = true;
      continue;
    }
    int status;
    do {
      status = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status == 0) {
      taken.push_back(fd);
      continue;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      for (int held : taken) ::close(held);
      result.outcome = Locks::kBusy;
      return result;
    }
    problem("can't lock " + path, error);
  }
  if (taken.empty() && !ownAlready) return result;
  heldLocks().insert(heldLocks().end(), taken.begin(), taken.end());
  result.outcome = Locks::kTaken;
  return result;
}

// ---- The running copy ----------------------------------------------------------------------

struct Activation {
  std::string startupId;        // X11 startup notification id ("..._TIME<stamp>")
  std::string activationToken;  // Wayland xdg-activation token
  int triesLeft = 100;
};

// The timestamp a startup id carries after "_TIME", or 0 (GDK_CURRENT_TIME) when it has none.
guint32 timeOfStartupId(const std::string& id) {
  const size_t at = id.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(id.c_str() + at + 5, &end, 10);
  if (errno != 0 || end == id.c_str() + at + 5 || *end != '\0') return GDK_CURRENT_TIME;
  return static_cast<guint32>(value);
}

// The game window: the visible ordinary window that belongs to no other.
GtkWindow* gameWindow() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
        gtk_widget_get_visible(GTK_WIDGET(window)) &&
        gtk_window_get_transient_for(window) == nullptr) {
      found = window;
    }
  }
  g_list_free(all);
  return found;
}

void present(GtkWindow* window, const Activation& request) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    const std::string& token =
        request.activationToken.empty() ? request.startupId : request.activationToken;
    if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    // The start's own id ends its launch feedback and carries the time of the player's click;
    // without one, the player started the program just now, which the server's time stands for.
    if (!request.startupId.empty()) {
      gtk_window_set_startup_id(window, request.startupId.c_str());
      time = timeOfStartupId(request.startupId);
    }
    if (time == GDK_CURRENT_TIME && surface != nullptr) time = gdk_x11_get_server_time(surface);
  }
#endif
  gtk_window_present_with_time(window, time);
  // A modal alert over the game comes along, in front of it.
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* other = GTK_WINDOW(l->data);
    if (gtk_window_get_transient_for(other) == window && gtk_window_get_modal(other) &&
        gtk_widget_get_visible(GTK_WIDGET(other))) {
      gtk_window_present_with_time(other, time);
    }
  }
  g_list_free(all);
}

gboolean bringForward(gpointer data) noexcept {
  auto* request = static_cast<Activation*>(data);
  bool done = true;
  callGuarded("bring forward", [&] {
    if (GtkWindow* window = gameWindow()) {
      present(window, *request);
    } else if (--request->triesLeft > 0) {
      // A start that came while this copy was still building its window: the window shows
      // in a moment.
      done = false;
    }
  });
  if (!done) return G_SOURCE_CONTINUE;
  delete request;
  return G_SOURCE_REMOVE;
}

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) noexcept {
  if (std::strcmp(method, "Activate") != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "only Activate is answered");
    return;
  }
  auto* request = new Activation();
  GVariant* data = g_variant_get_child_value(parameters, 0);
  const gchar* text = nullptr;
  if (g_variant_lookup(data, "desktop-startup-id", "&s", &text)) request->startupId = text;
  if (g_variant_lookup(data, "activation-token", "&s", &text)) request->activationToken = text;
  g_variant_unref(data);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (bringForward(request) == G_SOURCE_CONTINUE) {
    g_timeout_add(200, bringForward, request);
  }
}

// Makes this copy reachable on the session bus under `name`. Without a bus the copy plays all
// the same: the locks alone keep a second copy off the save folder.
void serve(const std::string& name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return;
  }
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
  if (g_dbus_connection_register_object(bus, std::string(Instance::kObjectPath).c_str(),
                                        info->interfaces[0], &vtable, nullptr, nullptr,
                                        &error) == 0) {
    logLine(std::string("couldn't answer on the session bus: ") + error->message, true);
    g_clear_error(&error);
    return;
  }
  // Synchronous, so that the name is ours before the window is built; 4 = do not queue.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (reply == nullptr) {
    logLine("couldn't take the name " + name + " on the session bus: " + error->message, true);
    g_clear_error(&error);
    return;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // 1: now the owner; 4: already was. 3: a program this copy's locks don't know holds it.
  if (answer != 1 && answer != 4) {
    logLine("another program holds " + name +
                " on the session bus; a second start can't bring this window forward",
            true);
  }
}

// ---- A second start ------------------------------------------------------------------------

enum class Handover { kDone, kNoOwner, kFailed };

Handover activate(GDBusConnection* bus, const std::string& name, std::string* problem) {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [variable, key] : {std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"},
                                      std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"}}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr)) {
      g_variant_builder_add(&data, "{sv}", key, g_variant_new_string(value));
    }
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name.c_str(), std::string(Instance::kObjectPath).c_str(), kInterface, "Activate",
      g_variant_new("(a{sv})", &data), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kActivateTimeoutMs,
      nullptr, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return Handover::kDone;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    *problem = "it didn't answer within " + std::to_string(kActivateTimeoutMs / 1000) + " seconds";
    g_clear_error(&error);
    return Handover::kFailed;
  }
  const bool noOwner = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                       g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  *problem = noOwner ? "it isn't on this session bus" : error->message;
  g_clear_error(&error);
  return noOwner ? Handover::kNoOwner : Handover::kFailed;
}

}  // namespace

std::optional<int> claim(const std::string& saveFolder) {
  const std::string folder = Instance::canonicalFolder(saveFolder);
  const std::string name =
      Instance::busName(folder, Instance::canonicalFolder(SaveStore::standardDirectory()));
  const std::string lockName = Instance::lockFileName(Instance::key(folder));
  const auto folders =
      Instance::lockFolders(sys::getEnv("XDG_RUNTIME_DIR"), g_get_user_cache_dir());

  GDBusConnection* bus = nullptr;
  std::string problem;
  const auto deadline = std::chrono::steady_clock::now() + kFindRunningCopy;
  for (;;) {
    const LockResult locks = takeLocks(folders, lockName);
    if (locks.outcome == Locks::kTaken) {
      if (bus != nullptr) g_object_unref(bus);
      serve(name);
      return std::nullopt;
    }
    if (locks.outcome == Locks::kUnavailable) {
      logLine("can't make sure that only one copy plays " + folder + ": " + locks.problem, true);
      return 1;
    }
    if (bus == nullptr) {
      GError* error = nullptr;
      bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (bus == nullptr) {
        problem = std::string("no session bus: ") + error->message;
        g_clear_error(&error);
        break;
      }
    }
    const Handover handover = activate(bus, name, &problem);
    if (handover == Handover::kDone) {
      g_object_unref(bus);
      return 0;
    }
    if (handover == Handover::kFailed || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (bus != nullptr) g_object_unref(bus);
  logLine("already running for this save folder (" + folder +
              "), and the running copy can't be reached to bring it forward: " + problem,
          true);
  return 1;
}

}  // namespace kavo::SingleInstance
