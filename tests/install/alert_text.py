"""Prints, as JSON, the texts of every alert (dialog) the desktop's programs show, read through
the accessibility tree (AT-SPI). Run with the system's Python, which has the GObject bindings:
/usr/bin/python3 alert_text.py (in the desktop's environment)."""

import json

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DIALOGS = (Atspi.Role.ALERT, Atspi.Role.DIALOG)


def texts(node, out, depth=0):
    if depth > 40:
        return
    role = node.get_role()
    if role == Atspi.Role.LABEL:
        name = node.get_name()
        if name:
            out.append(name)
    elif role == Atspi.Role.PUSH_BUTTON:
        out.append("[" + (node.get_name() or "") + "]")
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            texts(child, out, depth + 1)


def main():
    found = []
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is not None and window.get_role() in DIALOGS:
                out = []
                texts(window, out)
                found.append({"title": window.get_name(), "texts": out})
    print(json.dumps(found))


main()
