"""Prints, as JSON, what the accessibility tree (AT-SPI) holds of the program's windows, as a
screen reader reads it. Run with the system's Python, which has the GObject bindings:
/usr/bin/python3 a11y_tree.py menus|alerts|about PID (in the desktop's environment).

  menus   the menu bar: each menu's name and key binding, and its items (name, role, key binding,
          whether it is showing); separators are left out
  alerts  every dialog: its name, the texts of its labels and its push buttons with their screen
          position and width
  about   the About dialog: its name and the images in it (size, description)
  bars    the message bars in the windows (GtkInfoBar): whether each is showing, and its texts

A key binding is what GTK gives a menu item: "mnemonic;full path of mnemonics;accelerator"."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 40


def application(pid):
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > MAX_DEPTH:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def key_binding(node):
    try:
        if node.get_n_actions() > 0:
            return node.get_key_binding(0)
    except Exception:  # noqa: BLE001 - an object without actions has no key binding
        pass
    return ""


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def menus(app):
    found = []
    for node in walk(app):
        if node.get_role() != Atspi.Role.MENU_BAR:
            continue
        for i in range(node.get_child_count()):
            menu = node.get_child_at_index(i)
            items = []
            for j in range(menu.get_child_count()):
                item = menu.get_child_at_index(j)
                role = item.get_role()
                if role == Atspi.Role.SEPARATOR:
                    continue
                items.append({"name": item.get_name(), "role": item.get_role_name(),
                              "keys": key_binding(item), "showing": showing(item)})
            found.append({"name": menu.get_name(), "keys": key_binding(menu),
                          "showing": showing(menu), "items": items})
    return found


def dialogs(app):
    for w in range(app.get_child_count()):
        window = app.get_child_at_index(w)
        if window is not None and window.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
            yield window


def alerts(app):
    found = []
    for window in dialogs(app):
        texts, buttons = [], []
        for node in walk(window):
            role = node.get_role()
            if role == Atspi.Role.LABEL and node.get_name():
                texts.append(node.get_name())
            elif role == Atspi.Role.PUSH_BUTTON and showing(node):
                box = node.get_extents(Atspi.CoordType.SCREEN)
                buttons.append({"name": node.get_name(), "x": box.x, "y": box.y,
                                "width": box.width})
        found.append({"name": window.get_name(), "texts": texts, "buttons": buttons})
    return found


def about(app):
    found = []
    for window in dialogs(app):
        images = []
        for node in walk(window):
            if node.get_role() in (Atspi.Role.ICON, Atspi.Role.IMAGE):
                try:
                    size = node.get_image_size()
                    description = node.get_image_description() or ""
                except Exception:  # noqa: BLE001 - not an image after all
                    continue
                images.append({"width": size.x, "height": size.y, "description": description})
        found.append({"name": window.get_name(), "images": images})
    return found


def bars(app):
    found = []
    for node in walk(app):
        if node.get_role() != Atspi.Role.INFO_BAR:
            continue
        texts = [n.get_name() for n in walk(node)
                 if n.get_role() == Atspi.Role.LABEL and n.get_name()]
        found.append({"showing": showing(node), "texts": texts})
    return found


def main():
    what, pid = sys.argv[1], int(sys.argv[2])
    app = application(pid)
    if app is None:
        print("null")
        return
    print(json.dumps({"menus": menus, "alerts": alerts, "about": about, "bars": bars}[what](app)))


main()
