// Keeps the screen on while the game is played: an idle inhibitor held with the desktop's session
// manager, as gtk_application_inhibit() does for GtkApplication programs
// (org.gnome.SessionManager.Inhibit with the idle flag, Uninhibit with its cookie, on the session
// bus). The screen saver and the blanking of the screen then wait, also while the player uses only
// a gamepad, which the desktop does not count as input.
//
// gtk_application_inhibit() itself is not used: GTK 3 makes that call synchronously on the main
// thread with no time limit, at every pause and resume, and names the application by its id on
// the bus, which here is the save folder's, not the desktop's id for the program.
//
// The calls go out without waiting: set(true) asks for an inhibitor and set(false) gives it back
// once its cookie has come, so a quick pause and resume cost at most one call each way and never
// leave an inhibitor behind. Without a session bus or a session manager the inhibitor does
// nothing (a session manager that refuses is named once on standard error). The session manager
// also drops whatever a program held when its bus connection closes, so an inhibitor never outlives
// the process.
//
// Thread rules: main thread only. Replies arriving after the inhibitor is gone do nothing.
#pragma once

#include <gdk/gdk.h>

#include <memory>

namespace kavo {

class IdleInhibitor {
 public:
  IdleInhibitor();
  ~IdleInhibitor();
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  // Holds the inhibitor while `on`, for `window` (the game window, which an X11 session manager
  // shows as the reason's owner; may be null). Gives it back when not, the call written out to
  // the bus before this returns.
  void set(bool on, GdkWindow* window);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kavo
