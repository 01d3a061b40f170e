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
// How long the focus may take to pass between the game window and one of the application's own
// dialogs, either way.
constexpr std::chrono::milliseconds kFocusTransitGrace{1000};

constexpr const char* kWatchedKey = "kavo-own-window-watched";
constexpr const char* kHadFocusKey = "kavo-own-window-had-focus";

// The game window as the shell sees it: its readings count the application's own
// windows as the application being active.
class GameWindowWithOwnWindows final : public GameWindowHost {
 public:
  GameWindowWithOwnWindows(std::unique_ptr<GtkGameWindow> window, GtkDesktop& desktop)
      : window_(std::move(window)), desktop_(desktop) {}
  VisibilityReadings readings() const override {
    VisibilityReadings r = window_->readings();
    if (!r.active && desktop_.ownWindowHoldsFocus()) r.active = true;
    return r;
  }
  void toggleFullScreen() override { window_->toggleFullScreen(); }
  void focusWebView() override { window_->focusWebView(); }

 private:
  std::unique_ptr<GtkGameWindow> window_;
  GtkDesktop& desktop_;
};

}  // namespace

GtkDesktop::GtkDesktop()
    : http_(std::make_unique<SoupHttpClient>()),
      settings_(KeyFileSettings::defaultPath()),
      dialogs_([this] { return window_ != nullptr ? window_->gtkWindow() : nullptr; }),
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
  built.window = std::make_unique<GameWindowWithOwnWindows>(std::move(window), *this);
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

void GtkDesktop::activate() {
  if (window_ != nullptr) window_->present();
}

void GtkDesktop::windowCloseRequested() { requestQuit(); }

bool GtkDesktop::ownWindowHoldsFocus() {
  GtkWindow* game = window_ != nullptr ? window_->gtkWindow() : nullptr;
  if (game != nullptr && gtk_window_is_active(game)) focusReturning_ = 0;
  bool holds = focusReturning_ != 0;
  const bool inTransit =
      focusLeftGameAt_ != 0 && g_get_monotonic_time() - focusLeftGameAt_ <
                                   std::chrono::microseconds(kFocusTransitGrace).count();
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    GtkWindow* own = GTK_WINDOW(it->data);
    if (own == game || !gtk_widget_get_visible(GTK_WIDGET(own))) continue;
    // Later focus changes of this window are visibility notices too.
    if (g_object_get_data(G_OBJECT(own), kWatchedKey) == nullptr) {
      g_object_set_data(G_OBJECT(own), kWatchedKey, GINT_TO_POINTER(1));
      g_signal_connect(own, "notify::is-active", G_CALLBACK(onOwnWindowFocus), this);
      g_signal_connect(own, "unmap", G_CALLBACK(onOwnWindowUnmap), this);
    }
    if (gtk_window_is_active(own)) {
      g_object_set_data(G_OBJECT(own), kHadFocusKey, GINT_TO_POINTER(1));
      holds = true;
    } else if (inTransit &&
               (gtk_window_get_modal(own) || gtk_window_get_transient_for(own) == game) &&
               g_object_get_data(G_OBJECT(own), kHadFocusKey) == nullptr) {
      // The game window has just lost the focus, which is on its way to this new dialog (an
      // alert, or the update's progress panel, which is not modal but belongs to the window).
      holds = true;
    }
  }
  g_list_free(toplevels);
  return holds;
}

void GtkDesktop::onOwnWindowUnmap(GtkWidget* window, gpointer data) noexcept {
  auto* self = static_cast<GtkDesktop*>(data);
  // A dialog that is hidden and shown again (About) waits for the focus afresh.
  g_object_set_data(G_OBJECT(window), kHadFocusKey, nullptr);
  if (!gtk_window_is_active(GTK_WINDOW(window))) return;
  // The closing dialog had the focus, which is on its way back to the game window; until it
  // arrives (or the grace time is over) the application stays active.
  const unsigned turn = ++self->focusReturnCount_;
  self->focusReturning_ = turn;
  callGuarded("own window closed", [self, turn] {
    self->loop_.after(kFocusTransitGrace, [self, turn] {
      if (self->focusReturning_ != turn) return;
      self->focusReturning_ = 0;
      self->windowVisibilityChanged();
    });
  });
}

void GtkDesktop::onOwnWindowFocus(GObject* window, GParamSpec*, gpointer data) noexcept {
  auto* self = static_cast<GtkDesktop*>(data);
  if (gtk_window_is_active(GTK_WINDOW(window))) {
    g_object_set_data(window, kHadFocusKey, GINT_TO_POINTER(1));
  }
  callGuarded("own window focus", [self] { self->windowVisibilityChanged(); });
}

void GtkDesktop::windowFocusLost() {
  focusLeftGameAt_ = g_get_monotonic_time();
  // The focus going to one of the application's own windows keeps the application active. Should a
  // new dialog not receive it after all (a window manager that keeps the focus elsewhere), the look
  // taken once the transit time is over finds the application inactive.
  if (ownWindowHoldsFocus()) {
    loop_.after(kFocusTransitGrace, [this] { windowVisibilityChanged(); });
    return;
  }
  visibility_.focusLost();
}

void GtkDesktop::windowVisibilityChanged() { visibility_.visibilityChanged(); }

void GtkDesktop::windowFrameChanged() {
  if (frameRecorder_ && !quit_.ended()) frameRecorder_->frameChanged();
}

}  // namespace kavo
