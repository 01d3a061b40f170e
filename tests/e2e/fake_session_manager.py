"""A stand-in for the desktop's session manager on a test's own session bus: owns
org.gnome.SessionManager, answers Inhibit with a new cookie and Uninhibit with nothing, and prints
each call as one JSON line ({"call": "Inhibit", "app": ..., "xid": ..., "reason": ...,
"flags": ..., "cookie": ...} or {"call": "Uninhibit", "cookie": ...}). Prints "ready" once the
name is its own, and runs until it is ended. Run with the system's Python 3 (python3-gi), in the desktop's environment."""

import json

from gi.repository import Gio, GLib

NAME = "org.gnome.SessionManager"
PATH = "/org/gnome/SessionManager"
XML = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="u" name="toplevel_xid" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="u" name="inhibit_cookie" direction="out"/>
    </method>
    <method name="Uninhibit">
      <arg type="u" name="inhibit_cookie" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    cookies = iter(range(1001, 1 << 31))

    def say(record):
        print(json.dumps(record), flush=True)

    def call(connection, sender, path, interface, method, args, invocation):
        if method == "Inhibit":
            app, xid, reason, flags = args.unpack()
            cookie = next(cookies)
            say({"call": "Inhibit", "app": app, "xid": xid, "reason": reason, "flags": flags,
                 "cookie": cookie})
            invocation.return_value(GLib.Variant("(u)", (cookie,)))
        else:
            say({"call": "Uninhibit", "cookie": args.unpack()[0]})
            invocation.return_value(None)

    info = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(PATH, info.interfaces[0], call, None, None)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
