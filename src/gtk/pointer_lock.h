// Pointer lock only where the display can give it.
//
// WebKitGTK asks its view's owner before it locks the pointer (a WebKitPointerLockPermissionRequest
// through "permission-request", allowed when nobody answers). On Wayland it then locks through the
// pointer-constraints protocol on the seat's wl_pointer; GTK 3's seat, though, always has a pointer
// device, also when the compositor's seat has no pointer at all (a machine with only a keyboard,
// a touch screen, a remote session that sent no pointer input), and that device's wl_pointer is
// then NULL. WebKit passes it on as it is, libwayland refuses to send a request with a missing
// object, the connection is marked broken and GTK ends the program ("Error flushing display:
// Invalid argument", exit status 1) from a page's requestPointerLock(). So the request is refused
// there, as a browser refuses it: the page gets "pointerlockerror" and plays on.
//
// Thread rules: main thread only, like GTK.
#pragma once

#include <gtk/gtk.h>

namespace kavo {

// Whether the pointer of `display`'s default seat can be locked: always on X11 (and any display
// that is not Wayland), and on Wayland only while the seat has a wl_pointer.
bool pointerLockPossible(GdkDisplay* display);

// Refuses `view`'s pointer lock requests where pointerLockPossible is false; other requests are
// left to WebKit's defaults. `view` is a WebKitWebView.
void guardPointerLock(GtkWidget* view);

}  // namespace kavo
