"""A launcher on the Wayland harness's compositor, run with the system's Python 3 (python3-gi,
gir1.2-gtk-3.0) in the desktop's environment: a full-screen GTK window that, once the player has
clicked it, asks the compositor for an activation token the way a launcher does before it starts
a program (GDK's launch context, xdg_activation_v1 with the click's serial and the focused
surface). Lines on standard input:

    click    answers "clicked" once the window has seen a button press after it (the test clicks
             through the harness's own remote-desktop session)
    token    answers "token <text>"

It prints "focused" once its window has the focus, and ends at the end of its input.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

def main():
    win = Gtk.Window(title="Launcher")
    win.add(Gtk.Label(label="Launcher"))
    win.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
    state = {"focused": False, "fullscreen": False, "waiting_click": False}

    # "focused" once the window is both active and full screen: before the compositor has made it
    # cover the monitor, a click may land on the game's window beside it.
    def focus_changed(*_):
        if win.is_active() and state["fullscreen"] and not state["focused"]:
            state["focused"] = True
            print("focused", flush=True)

    def state_changed(_, event):
        state["fullscreen"] = bool(event.new_window_state & Gdk.WindowState.FULLSCREEN)
        focus_changed()
        return False

    def pressed(*_):
        if state["waiting_click"]:
            state["waiting_click"] = False
            print("clicked", flush=True)
        return False

    win.connect("notify::is-active", focus_changed)
    win.connect("window-state-event", state_changed)
    win.connect("button-press-event", pressed)

    def on_input(channel, condition):
        line = channel.readline()
        word = line.strip()
        if not line:
            Gtk.main_quit()
            return False
        if word == "click":
            state["waiting_click"] = True
        elif word == "token":
            context = win.get_display().get_app_launch_context()
            info = Gio.AppInfo.create_from_commandline("kavo-dash", "Kavo Dash",
                                                       Gio.AppInfoCreateFlags.NONE)
            print("token " + (context.get_startup_notify_id(info, []) or ""), flush=True)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                      GLib.IO_IN | GLib.IO_HUP, on_input)
    win.fullscreen()
    win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
