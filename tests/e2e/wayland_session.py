"""The helper half of the Wayland harness (wayland.py), run with the system's Python 3, which has
the GObject bindings (python3-gi, gir1.2-atspi-2.0, gir1.2-gtk-3.0), in the desktop's environment.

    wayland_session.py keys     holds one remote-desktop session of the compositor open for as
                                long as it runs (mutter ends the session when the D-Bus connection
                                that made it closes); reads lines of keysyms in hex from standard
                                input ("ffe3+71 ffc8": Ctrl+Q, then F11; "+" holds the earlier
                                ones down), sends them and answers "ok" or "error <text>";
                                a line "move DX DY" moves the pointer instead (the compositor's
                                seat has a pointer only from the session's first pointer event;
                                "ok" comes once a client of the compositor sees that pointer).
    wayland_session.py windows  prints, as JSON, every top-level window of every accessible
                                program: its program name, title, role, states and size, and
                                for dialogs their labels and buttons and the focused widget.
    wayland_session.py scale F  sets the scale of the compositor's (first) monitor to F through its
                                display configuration interface (org.gnome.Mutter.DisplayConfig),
                                as the display settings do; --virtual-monitor takes no scale.
    wayland_session.py window T shows a small GTK window titled T, which the compositor focuses
                                as it appears; prints "focused" and "unfocused" as its focus comes
                                and goes, and closes on a line "close" (or at the end of input).
"""

import json
import os
import sys
import time

import gi

REMOTE = "org.gnome.Mutter.RemoteDesktop"
SESSION = REMOTE + ".Session"
BTN_LEFT = 0x110  # the left button's evdev code


def keys():
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def call(path, iface, method, args=None):
        return bus.call_sync(REMOTE, path, iface, method, args, None, 0, 10000, None)

    # The compositor's interface appears a moment after its Wayland socket.
    deadline = time.monotonic() + 30
    while True:
        try:
            session = call("/org/gnome/Mutter/RemoteDesktop", REMOTE, "CreateSession").unpack()[0]
            break
        except GLib.Error:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)
    call(session, SESSION, "Start")

    def key(keysym, down):
        call(session, SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, down)))

    def wait_for_pointer():
        """Waits until the compositor tells its clients that the seat has a pointer: a client
        of its own, on the same display, sees the seat's capabilities change."""
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        display = Gdk.Display.open(os.environ["WAYLAND_DISPLAY"])
        if display is None:
            raise ValueError("cannot open the Wayland display")
        context = GLib.MainContext.default()
        deadline = time.monotonic() + 30
        seat = display.get_default_seat()
        while not seat.get_capabilities() & Gdk.SeatCapabilities.POINTER:
            if time.monotonic() > deadline:
                raise ValueError("the seat has no pointer")
            while context.pending():
                context.iteration(False)
            display.sync()
        display.close()

    print("ready", flush=True)
    for line in sys.stdin:
        try:
            words = line.split()
            if words[:1] == ["move"]:
                call(session, SESSION, "NotifyPointerMotionRelative",
                     GLib.Variant("(dd)", (float(words[1]), float(words[2]))))
                wait_for_pointer()
                words = []
            elif words[:1] == ["click"]:
                # A motion first, so that the window under the pointer has its focus.
                call(session, SESSION, "NotifyPointerMotionRelative",
                     GLib.Variant("(dd)", (float(words[1]), float(words[1]))))
                for down in (True, False):
                    call(session, SESSION, "NotifyPointerButton",
                         GLib.Variant("(ib)", (BTN_LEFT, down)))
                words = []
            for chord in words:
                # Each key is held down for a moment, as a finger holds it: with no hold at
                # all, Alt+H reached the page but opened no menu.
                held = [int(part, 16) for part in chord.split("+")]
                for keysym in held:
                    key(keysym, True)
                    time.sleep(0.05)
                for keysym in reversed(held):
                    key(keysym, False)
                    time.sleep(0.05)
            print("ok", flush=True)
        except (GLib.Error, ValueError) as e:
            print("error " + str(e).replace("\n", " "), flush=True)


def scale(factor):
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    name, path = "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig"

    def call(method, args=None):
        return bus.call_sync(name, path, name, method, args, None, 0, 10000, None).unpack()

    serial, monitors, _, _ = call("GetCurrentState")
    (connector, _, _, _), modes, _ = monitors[0]
    mode = next(m for m in modes if m[6].get("is-current")) if any(
        m[6].get("is-current") for m in modes) else modes[0]
    if factor not in mode[5]:
        sys.exit(f"scale {factor} is not supported by mode {mode[0]} (only {mode[5]})")
    logical = [(0, 0, factor, 0, True, [(connector, mode[0], {})])]
    call("ApplyMonitorsConfig", GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})",
                                             (serial, 1, logical, {})))
    print("scaled", flush=True)


def windows():
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def texts(node, out, depth=0):
        if depth > 40:
            return
        role = node.get_role()
        if role == Atspi.Role.LABEL and node.get_name():
            out.append(node.get_name())
        elif role == Atspi.Role.PUSH_BUTTON:
            out.append("[" + (node.get_name() or "") + "]")
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                texts(child, out, depth + 1)

    def focused(node, depth=0):
        """The focused widget inside `node`, as "role:name"."""
        if depth > 40:
            return None
        if node.get_state_set().contains(Atspi.StateType.FOCUSED):
            return node.get_role_name() + ":" + (node.get_name() or "")
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            found = focused(child, depth + 1) if child is not None else None
            if found:
                return found
        return None

    found = []
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is None:
                continue
            states = window.get_state_set()
            size = window.get_size()
            entry = {
                "app": app.get_name(),
                "title": window.get_name(),
                "role": window.get_role_name(),
                "active": states.contains(Atspi.StateType.ACTIVE),
                "showing": states.contains(Atspi.StateType.SHOWING),
                "modal": states.contains(Atspi.StateType.MODAL),
                "size": [size.x, size.y],
            }
            if window.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
                out = []
                texts(window, out)
                entry["texts"] = out
                entry["focus"] = focused(window)
            found.append(entry)
    print(json.dumps(found), flush=True)


def window(title):
    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk

    win = Gtk.Window(title=title)
    win.set_default_size(320, 200)
    win.add(Gtk.Label(label=title))

    def focus_changed(*_):
        print("focused" if win.is_active() else "unfocused", flush=True)

    win.connect("notify::is-active", focus_changed)
    win.connect("destroy", lambda *_: Gtk.main_quit())

    def on_input(channel, condition):
        line = channel.readline()
        if not line or line.strip() == "close":
            Gtk.main_quit()
            return False
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                      GLib.IO_IN | GLib.IO_HUP, on_input)
    win.show_all()
    print("shown", flush=True)
    Gtk.main()


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "keys":
        keys()
    elif mode == "windows":
        windows()
    elif mode == "scale":
        scale(float(sys.argv[2]))
    elif mode == "window":
        window(sys.argv[2])
    else:
        sys.exit("unknown mode " + mode)
