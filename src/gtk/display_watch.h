// Notices the loss of the display connection: the X server or the Wayland compositor ending, as
// it does when the session logs out. GTK 3 ends the process with _exit(1) at its next use of a
// lost connection (X11: its Xlib IO error handler; Wayland: its event source, on a hang-up or a
// failed read or flush), which gives the application no chance to write what it keeps. The watch
// gets there first where it can: a high-priority watch on the connection's socket for a hang-up
// or an error, which GLib dispatches ahead of GDK's own event source (whose check step it skips
// in that turn), and on X11 also an IO error handler that runs before GDK's, for a loss that an
// Xlib call meets first. Either calls `lost`, once; `lost` must not return to the caller: it
// ends the process without using the display again (on X11, if it returns, GDK's handler runs
// and ends the process).
//
// Thread rules: main thread only; one watch for the process's life, started after
// gtk_init_check succeeded.
#pragma once

#include <gdk/gdk.h>

#include <functional>

namespace kavo {

void watchDisplayConnection(GdkDisplay* display, std::function<void()> lost);

}  // namespace kavo
