#include "gtk/display_watch.h"

#include <glib-unix.h>

#include <utility>

#include "gtk/glib_main_loop.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

namespace kavo {

namespace {

// Made once, never freed: the watch lasts as long as the process.
std::function<void()>* lostFn = nullptr;
bool reported = false;

void reportLost() noexcept {
  if (reported || lostFn == nullptr) return;
  reported = true;
  callGuarded("display connection lost", [] { (*lostFn)(); });
}

gboolean onHangUp(gint, GIOCondition, gpointer) noexcept {
  reportLost();
  return G_SOURCE_REMOVE;
}

#ifdef GDK_WINDOWING_X11
XIOErrorHandler gdkIoErrorHandler = nullptr;

int onIoError(Display* display) noexcept {
  reportLost();
  // Reached only when `lost` returned (or a loss was already being handled): GDK's handler ends
  // the process, as it would have without the watch.
  return gdkIoErrorHandler != nullptr ? gdkIoErrorHandler(display) : 0;
}
#endif

int connectionFd(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    // GDK installed its handler while it opened the display; ours runs first and then hands on.
    gdkIoErrorHandler = XSetIOErrorHandler(onIoError);
    return ConnectionNumber(xdisplay);
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    return wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
  }
#endif
  return -1;
}

}  // namespace

void watchDisplayConnection(GdkDisplay* display, std::function<void()> lost) {
  if (display == nullptr || lostFn != nullptr) return;
  lostFn = new std::function<void()>(std::move(lost));
  const int fd = connectionFd(display);
  if (fd < 0) return;
  g_unix_fd_add_full(G_PRIORITY_HIGH, fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), onHangUp,
                     nullptr, nullptr);
}

}  // namespace kavo
