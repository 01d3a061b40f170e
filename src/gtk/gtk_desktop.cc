#include "gtk/gtk_desktop.h"

#include <gio/gio.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "gtk/display_watch.h"
#include "gtk/gtk_web_view.h"
#include "gtk/soup_http_client.h"
#include "util/fixed_names.h"
#include "util/log.h"
#include "util/system.h"

namespace kavo {

namespace {
// A drag or resize arrives as a stream of configure notices; the frame is written at most this
// often while it lasts, and once more when it ends.
constexpr std::chrono::milliseconds kFrameWriteWait{500};
// Marks a dialog whose showing and hiding already reach the shell.
constexpr const char* kWatchedKey = "kavo-own-dialog-watched";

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

}  // namespace

GtkDesktop::GtkDesktop(std::function<void()> quitLoop)
    : quitLoop_(std::move(quitLoop)),
      http_(std::make_unique<SoupHttpClient>()),
      settings_(KeyFileSettings::defaultPath()),
      dialogs_([this] { return window_ != nullptr ? window_->gtkWindow() : nullptr; },
               [this](GtkWidget* dialog) { watchDialog(dialog); }) {
  // GTK drops a close request for a window that a modal dialog blocks. The game window's close
  // button is a quit, which no alert may hold up: such a request first closes the updater's
  // alerts (as their last button) and then reaches the window as usual.
  gdk_event_handler_set(
      +[](GdkEvent* event, gpointer data) noexcept {
        auto* self = static_cast<GtkDesktop*>(data);
        if (event->type == GDK_DELETE && self->window_ != nullptr && self->dialogs_.anyOpen() &&
            event->any.window == gtk_widget_get_window(GTK_WIDGET(self->window_->gtkWindow()))) {
          callGuarded("close with an alert open", [self] { self->dialogs_.closeAll(); });
        }
        gtk_main_do_event(event);
      },
      this, nullptr);
  watchDisplayConnection(gdk_display_get_default(), [this] { displayLost(); });
}

GtkDesktop::~GtkDesktop() = default;

std::optional<Size> GtkDesktop::workArea() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  // X servers without a designated primary output (Xvfb, many single-screen setups) still have
  // a first monitor, which is the one the window opens on.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return Size{static_cast<double>(area.width), static_cast<double>(area.height)};
}

GameWindow GtkDesktop::buildWindow(const GameWindowConfig& setup, WebViewEvents& events) {
  auto webView = std::make_unique<GtkWebView>(setup, events);
  auto window =
      std::make_unique<GtkGameWindow>(setup, webView->widget(), menuBar_.get(), accelGroup_.get(),
                                      static_cast<GtkGameWindow::Events&>(*this));
  window->setMenuFirstShortcuts(menuFirstShortcuts_);
  webView_ = webView.get();
  window_ = window.get();
  GtkGameWindow* shown = window_;
  geometry_ =
      std::make_unique<GeometryRecorder>(settings_, loop_, setup.geometryGroup, kFrameWriteWait,
                                         [shown] { return shown->ordinaryFrame(); });
  window->show(geometry_->remembered());
  GameWindow built;
  built.window = std::move(window);
  built.webView = std::move(webView);
  return built;
}

void GtkDesktop::openInBrowser(const std::string& url) {
  // The desktop's handler for the URL's scheme (the default browser for https), launched
  // without waiting for it; the result is not looked at, as the player sees the browser or not.
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  g_app_info_launch_default_for_uri_async(url.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr,
                                          nullptr, nullptr);
  g_object_unref(launch);
}

void GtkDesktop::closeDialogs() { dialogs_.closeAll(); }

void GtkDesktop::endLoop() {
  if (loopEnding_) return;
  loopEnding_ = true;
  if (geometry_) geometry_->flush();
  // With debug on, the line marks the handshake's end: what follows is only the loop's end.
  if (sys::envFlag(fixed::kDebugEnv)) logLine("quit handshake done");
  // The save is on disk already; only the loop's end waits for a turn at default priority, so
  // that it never comes from the urgent dispatch that ended the handshake (which would leave a
  // Wayland display's prepared read unfinished).
  std::function<void()> quit = quitLoop_;
  loop_.endSoon([quit] {
    if (quit) quit();
  });
}

void GtkDesktop::displayLost() {
  logLine("the display connection was lost; ending", true);
  // No alert is closed and no window touched: each would be a call on the lost connection.
  if (shell_ != nullptr) callGuarded("quit on a lost display", [this] { shell_->displayLost(); });
  std::fflush(nullptr);
  // Nothing more may run: the exit handlers of GTK and WebKit would use the display.
  std::_Exit(1);
}

void GtkDesktop::showMessage(WindowMessage which, const std::string& text) {
  if (window_ != nullptr) window_->showMessage(which, text);
}

void GtkDesktop::hideMessage(WindowMessage which) {
  if (window_ != nullptr) window_->hideMessage(which);
}

void GtkDesktop::present() {
  const Activation request = std::exchange(activation_, Activation{});
  if (window_ == nullptr) return;
  if (!std::exchange(presented_, true)) {
    // The start's own activation: the window was just shown, with the start's own startup id
    // (GTK took it from the environment).
    window_->present();
    return;
  }
  GtkWindow* window = window_->gtkWindow();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // The compositor raises and focuses the window for the launcher's token; without one it may
    // only mark the window as wanting attention.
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

void GtkDesktop::windowCloseRequested() {
  if (shell_ != nullptr) shell_->closeRequested();
}

void GtkDesktop::inhibitIdle(bool on) {
  GtkWindow* game = window_ != nullptr ? window_->gtkWindow() : nullptr;
  idle_.set(on, game != nullptr ? gtk_widget_get_window(GTK_WIDGET(game)) : nullptr);
}

void GtkDesktop::watchDialog(GtkWidget* dialog) {
  if (g_object_get_data(G_OBJECT(dialog), kWatchedKey) != nullptr) return;
  g_object_set_data(G_OBJECT(dialog), kWatchedKey, GINT_TO_POINTER(1));
  // Mapping is the dialog coming on screen, unmapping its leaving (hidden, closed or destroyed
  // while shown), one for one.
  g_signal_connect(dialog, "map", G_CALLBACK(onDialogMapped), this);
  g_signal_connect(dialog, "unmap", G_CALLBACK(onDialogUnmapped), this);
  if (gtk_widget_get_mapped(dialog)) onDialogMapped(dialog, this);
}

void GtkDesktop::onDialogMapped(GtkWidget*, gpointer data) noexcept {
  auto* self = static_cast<GtkDesktop*>(data);
  if (self->shell_ == nullptr) return;
  callGuarded("dialog shown", [self] { self->shell_->dialogShown(); });
}

void GtkDesktop::onDialogUnmapped(GtkWidget*, gpointer data) noexcept {
  auto* self = static_cast<GtkDesktop*>(data);
  if (self->shell_ == nullptr) return;
  callGuarded("dialog hidden", [self] { self->shell_->dialogHidden(); });
}

void GtkDesktop::windowFocusLost() {
  if (shell_ != nullptr) shell_->focusLost();
}

void GtkDesktop::windowVisibilityChanged() {
  if (shell_ != nullptr) shell_->visibilityChanged();
}

void GtkDesktop::windowFrameChanged() {
  if (geometry_ && !loopEnding_) geometry_->frameChanged();
}

}  // namespace kavo
