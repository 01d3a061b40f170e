"""The user settings survive a restart: choosing "Check for Updates Automatically" in the Help
menu (through the keyboard, as a player without a mouse would) turns the setting off, writes
it to $XDG_CONFIG_HOME/kavo-dash/settings.ini, and the next run reads it back and turns it on
again.
"""

import configparser
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class SettingsTest(unittest.TestCase):
    def toggle_automatic_updates(self, desktop):
        app = desktop.start(query="s=idle")
        window = app.window_id()
        app.wait_for_line("out", "[game] ready")
        path = desktop.path("config", "kavo-dash", "settings.ini")
        before = os.path.getmtime(path) if os.path.exists(path) else None
        desktop.xdotool("windowactivate", "--sync", window)
        # Alt+H opens Help, T (once the menu is open) chooses "Check for Updates Automatically".
        harness.open_menu(desktop, app.pid, "Help",
                          lambda key: desktop.xdotool("key", "--clearmodifiers", key), "alt+h")
        desktop.xdotool("key", "t")
        harness.wait_until(lambda: os.path.exists(path) and os.path.getmtime(path) != before,
                           harness.DEFAULT_TIMEOUT, "the settings file to be written")
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        settings = configparser.ConfigParser()
        self.assertEqual(settings.read(path), [path], "the settings file was not written")
        return settings.get("Settings", "updates.auto")

    def test_the_automatic_updates_choice_is_stored_and_read_back(self):
        with harness.Desktop() as desktop:
            self.assertEqual(self.toggle_automatic_updates(desktop), "false")
            self.assertEqual(self.toggle_automatic_updates(desktop), "true")
            leftovers = [n for n in os.listdir(desktop.path("config", "kavo-dash"))
                         if n != "settings.ini"]
            self.assertEqual(leftovers, [], "temporary files left beside the settings")


if __name__ == "__main__":
    unittest.main()
