#include "platform/gtk/gtk_desktop.h"

#include <gio/gio.h>

#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/soup_http_client.h"

namespace kavo {

namespace {
// A drag or resize arrives as a stream of configure notices; the frame is written at most this
// often while it lasts, and once more when it ends.
constexpr std::chrono::milliseconds kFrameAutosaveWait{500};
}  // namespace

GtkDesktop::GtkDesktop()
    : http_(std::make_unique<SoupHttpClient>()),
      settings_(KeyFileSettings::defaultPath()),
      visibility_(loop_, [this] { return window_ != nullptr && window_->readings().active; }) {}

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

void GtkDesktop::setDelegate(ApplicationDelegate& delegate) {
  delegate_ = &delegate;
  quit_.setDelegate(delegate);
  visibility_.setDelegate(delegate);
}

void GtkDesktop::observeVisibility() { visibility_.observe(); }

GameWindow GtkDesktop::buildWindow(const GameWindowConfig& setup, WebViewDelegate& events) {
  auto webView = std::make_unique<GtkWebView>(setup, events);
  auto window =
      std::make_unique<GtkGameWindow>(setup, webView->widget(), menuBar_.get(), accelGroup_.get(),
                                      static_cast<GtkGameWindow::Events&>(*this));
  window->setMenuFirstShortcuts(menuFirstShortcuts_);
  webView_ = webView.get();
  window_ = window.get();
  GtkGameWindow* shown = window_;
  frameAutosave_ =
      std::make_unique<FrameAutosave>(settings_, loop_, setup.frameAutosaveName, kFrameAutosaveWait,
                                      [shown] { return shown->ordinaryFrame(); });
  window->show(frameAutosave_->remembered());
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

void GtkDesktop::terminate() { quit_.terminate(); }

void GtkDesktop::replyToApplicationShouldTerminate() { quit_.reply(); }

void GtkDesktop::finishTermination() {
  if (frameAutosave_) frameAutosave_->flush();
  gtk_main_quit();
}

void GtkDesktop::activate() {
  if (window_ != nullptr) window_->present();
}

void GtkDesktop::windowCloseRequested() { terminate(); }

void GtkDesktop::windowWillResignActive() { visibility_.willResignActive(); }

void GtkDesktop::windowVisibilityChanged() { visibility_.visibilityChanged(); }

void GtkDesktop::windowFrameChanged() {
  if (frameAutosave_ && !quit_.ended()) frameAutosave_->frameChanged();
}

}  // namespace kavo
