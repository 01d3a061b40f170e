"""A launcher on the Wayland harness's compositor, run with the system's Python 3 (python3-gi,
gir1.2-gtk-3.0) in the desktop's environment: a full-screen GTK window that, once the player has
clicked it, asks the compositor for an activation token the way a launcher does before it starts
a program (GDK's launch context, xdg_activation_v1 with the click's serial and the focused
surface). Lines on standard input:

    click    clicks the window through a remote-desktop session of the compositor of its own and
             answers "clicked" once the window has seen the button press
    token    answers "token <text>"

It prints "focused" once its window has the focus, and ends at the end of its input.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

REMOTE = "org.gnome.Mutter.RemoteDesktop"
SESSION = REMOTE + ".Session"
BTN_LEFT = 0x110


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def call(path, iface, method, args=None):
        return bus.call_sync(REMOTE, path, iface, method, args, None, 0, 10000, None)

    session = call("/org/gnome/Mutter/RemoteDesktop", REMOTE, "CreateSession").unpack()[0]
    call(session, SESSION, "Start")

    win = Gtk.Window(title="Launcher")
    win.add(Gtk.Label(label="Launcher"))
    win.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
    state = {"focused": False, "waiting_click": False}

    def focus_changed(*_):
        if win.is_active() and not state["focused"]:
            state["focused"] = True
            print("focused", flush=True)

    def pressed(*_):
        if state["waiting_click"]:
            state["waiting_click"] = False
            print("clicked", flush=True)
        return False

    win.connect("notify::is-active", focus_changed)
    win.connect("button-press-event", pressed)

    def click(tries):
        # The window covers the monitor, so wherever the pointer is, it is over the window. The
        # seat gets its pointer with the session's first pointer event, and the window the
        # pointer's focus with a motion over it: the click is made again until the window has
        # seen it.
        if not state["waiting_click"] or tries > 60:
            return False
        step = 1.0 if tries % 2 == 0 else -1.0
        call(session, SESSION, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (step, step)))
        call(session, SESSION, "NotifyPointerButton", GLib.Variant("(ib)", (BTN_LEFT, True)))
        call(session, SESSION, "NotifyPointerButton", GLib.Variant("(ib)", (BTN_LEFT, False)))
        GLib.timeout_add(500, click, tries + 1)
        return False

    def on_input(channel, condition):
        line = channel.readline()
        word = line.strip()
        if not line:
            Gtk.main_quit()
            return False
        if word == "click":
            state["waiting_click"] = True
            click(0)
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
