#include "gtk/gtk_desktop.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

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

}  // namespace

GtkDesktop::GtkDesktop()
    : http_(std::make_unique<SoupHttpClient>()),
      settings_(KeyFileSettings::defaultPath()),
      dialogs_([this] { return window_ != nullptr ? window_->gtkWindow() : nullptr; },
               [this](GtkWidget* dialog) { watchDialog(dialog); }),
      visibility_(loop_, [this] { return window_ != nullptr && window_->readings().active; }) {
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

std::optional<Size> GtkDesktop::screenVisibleArea() {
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

void GtkDesktop::setShell(DesktopEvents& shell) {
  shell_ = &shell;
  quit_.setShell(shell);
  visibility_.setShell(shell);
}

void GtkDesktop::observeVisibility() { visibility_.observe(); }

GameWindow GtkDesktop::buildWindow(const GameWindowConfig& setup, WebViewEvents& events) {
  auto webView = std::make_unique<GtkWebView>(setup, events);
  auto window =
      std::make_unique<GtkGameWindow>(setup, webView->widget(), menuBar_.get(), accelGroup_.get(),
                                      static_cast<GtkGameWindow::Events&>(*this));
  window->setMenuFirstShortcuts(menuFirstShortcuts_);
  webView_ = webView.get();
  window_ = window.get();
  GtkGameWindow* shown = window_;
  frameRecorder_ =
      std::make_unique<FrameRecorder>(settings_, loop_, setup.savedFrameName, kFrameWriteWait,
                                      [shown] { return shown->ordinaryFrame(); });
  window->show(frameRecorder_->remembered());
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

void GtkDesktop::requestQuit() {
  if (quit_.ended()) return;
  // An open alert is answered as its last button ("OK", "Later"), which never starts anything,
  // and the quit goes on.
  dialogs_.closeAll();
  quit_.request();
}

void GtkDesktop::continueQuit() { quit_.proceed(); }

void GtkDesktop::finishQuit() {
  if (displayLost_) return;  // the frame is not read from a display that is gone
  if (frameRecorder_) frameRecorder_->flush();
  // With debug on, the line marks the handshake's end: what follows is only the loop's end.
  if (sys::envFlag(fixed::kDebugEnv)) logLine("quit handshake done");
  // The save is on disk already (the shell wrote it in quitting()); only the loop's end waits
  // for a turn at default priority, so that it never comes from the urgent dispatch that ended
  // the handshake (which would leave a Wayland display's prepared read unfinished).
  loop_.endSoon([] { gtk_main_quit(); });
}

void GtkDesktop::displayLost() {
  displayLost_ = true;
  logLine("the display connection was lost; ending", true);
  // No alert is closed and no window touched: each would be a call on the lost connection.
  callGuarded("quit on a lost display", [this] { quit_.endNow(); });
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

void GtkDesktop::activate() {
  if (window_ != nullptr) window_->present();
}

void GtkDesktop::windowCloseRequested() { requestQuit(); }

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

void GtkDesktop::windowFocusLost() { visibility_.focusLost(); }

void GtkDesktop::windowVisibilityChanged() { visibility_.visibilityChanged(); }

void GtkDesktop::windowFrameChanged() {
  if (frameRecorder_ && !quit_.ended()) frameRecorder_->frameChanged();
}

}  // namespace kavo
