#include "gtk/pointer_lock.h"

#include <gdk/gdkwayland.h>
#include <webkit2/webkit2.h>

namespace kavo {

namespace {

gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                             gpointer) noexcept {
  if (!WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return FALSE;
  if (pointerLockPossible(gtk_widget_get_display(GTK_WIDGET(view)))) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

bool pointerLockPossible(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return true;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  // The seat's capabilities always include a pointer under GTK 3; the wl_pointer is what WebKit
  // locks, and it exists only while the compositor's seat has a pointer.
  return pointer != nullptr && GDK_IS_WAYLAND_DEVICE(pointer) &&
         gdk_wayland_device_get_wl_pointer(pointer) != nullptr;
}

void guardPointerLock(GtkWidget* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);
}

}  // namespace kavo
