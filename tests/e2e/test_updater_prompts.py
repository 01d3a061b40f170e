"""The update check from end to end: the real program checks a feed served over HTTPS on loopback
(under a CA made for the run) and shows the real GTK alerts, which the tests read back through the
alert hook of test builds and through the accessibility tree, and answer from the keyboard, as a
player would: Enter for the first button (the default, at the right end), Shift+Tab then Enter
for the second (to its left), Escape for the last (leftmost).

The program runs from a copy of its application folder whose info file says 1.4.2, so the feed's
versions read as in the product: 1.5.0 is an update, 2.0.0 a new major version, 1.4.2 is current.

Three runs share one settings folder, in order:
  1. the first, silent check meets a failing server and says nothing; then manual checks ("Check
     for Updates…" from the menu) show the new-major, up-to-date, unreachable and update alerts;
     a quit with an alert open closes it and ends the program;
  2. a silent check offers 1.5.0 with three buttons; "Skip This Version" is stored; a manual
     check offers it again, and the game window's close button closes that alert and quits;
  3. from a copy the location test rules out (owned by another user, or in a folder that can't be
     changed), the next silent check meets 1.5.0 again and shows nothing; a manual check offers
     it with the download page in the install's place and says why;
and a fourth, on a desktop of its own, takes 1.5.0 from a file: feed with KAVO_DEBUG=1 and
KAVO_UPDATE_AUTOACCEPT=1 and accepts it without an alert (this one needs no test hook).
"""

import configparser
import json
import os
import shutil
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import updater_feed  # noqa: E402

ALERT = "[native] test hook: alert "
ANSWERED = "[native] test hook: alert answered "
NINE_NOTES = [f"Note {i}" for i in range(1, 10)]
UPDATE_TEXT = ("You have version 1.4.2. The update is free and takes a minute; the app restarts "
               "when it's done.")
LOCKED_TEXT = ("You have version 1.4.2. This copy can't update itself: the folder it is in can't "
               "be changed. The new version is on the download page.")


def send_delete_window(display, window):
    """Asks the window to close as its close button does: the WM_DELETE_WINDOW message of the
    window manager, sent straight to the window (so the window manager cannot refuse it while
    a modal dialog is in front)."""
    harness.send_client_message(display, window, "WM_PROTOCOLS",
                                ["WM_DELETE_WINDOW", 0])  # 0: CurrentTime


def game_window(desktop, app, alert):
    """The game window's X id: the program's window titled like the application that is not the
    alert's."""
    found = desktop.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.pid), "--name",
                            "^Kavo Dash$").split()
    return int([w for w in found if int(w) != alert.get("window")][-1])


def build_dir():
    return os.environ.get("KAVO_BUILD_DIR") or os.path.join(HERE, "..", "..", "build")


def test_hooks_built():
    try:
        with open(os.path.join(build_dir(), "CMakeCache.txt"), encoding="utf-8") as f:
            return any(line.strip() == "KAVO_TEST_HOOKS:BOOL=ON" for line in f)
    except OSError:
        return False


def download_page():
    import re
    with open(os.path.join(build_dir(), "generated", "build_config.h"), encoding="utf-8") as f:
        return re.search(r'kDownloadPage = "([^"]*)"', f.read()).group(1)


def app_copy(desktop, version, locked=False):
    """A copy of the program's application folder whose info file gives `version`; a `locked`
    one fails the location test: owned by another user (when the tests run as root, who may
    write anywhere), else in a folder the user may not change."""
    place = desktop.path(f"app-{version}" + ("-locked" if locked else ""))
    target = os.path.join(place, "Kavo Dash.app")
    if not os.path.exists(target):
        source = os.path.dirname(os.path.realpath(harness.executable()))
        shutil.copytree(source, target, symlinks=True)
        with open(os.path.join(target, "Info.ini"), "w", encoding="utf-8") as f:
            f.write(f"[Bundle]\nShortVersion={version}\n")
        if locked and os.geteuid() == 0:
            os.chown(target, 65534, 65534)
        elif locked:
            os.chmod(place, 0o555)
    return os.path.join(target, "kavo-dash")


def start(desktop, extra_env, version="1.4.2", locked=False):
    env = desktop.base_env()
    env["KAVO_GAME_DIR"] = desktop.install_page("shell")
    env["KAVO_SAVE_DIR"] = desktop.path("saves")
    env.update(extra_env)
    app = harness.App(desktop, [app_copy(desktop, version, locked)], env)
    desktop.apps.append(app)
    return app


def settings(config):
    parser = configparser.ConfigParser(interpolation=None)
    parser.read(os.path.join(config, "kavo-dash", "settings.ini"), encoding="utf-8")
    return dict(parser["Settings"]) if parser.has_section("Settings") else {}


def screen_order(desktop, app, message):
    """The names of the buttons of the program's alert that shows `message`, left to right on
    screen, as the accessibility tree (a11y_tree.py, run by the system's Python, which has the
    AT-SPI bindings) gives their places."""
    def probe():
        found = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "a11y_tree.py"), "alerts",
                                str(app.pid)], env=desktop.base_env(), capture_output=True,
                               text=True, timeout=60)
        if found.returncode != 0:
            raise AssertionError("reading the accessibility tree failed: " + found.stderr)
        for alert in json.loads(found.stdout) or []:
            if alert["buttons"] and message in alert["texts"]:
                return alert["buttons"]
        return None
    buttons = harness.wait_until(probe, harness.DEFAULT_TIMEOUT, "the alert's buttons")
    return [b["name"] for b in sorted(buttons, key=lambda b: b["x"])]


def next_alert(app, since_err):
    """The next alert shown (as the hook read it from the dialog) and its line index."""
    index = app.wait_for("err", lambda t: t.startswith(ALERT + "{"), since=since_err,
                         what="an alert")
    return json.loads(app.texts("err")[index][len(ALERT):]), index


def answer(desktop, app, alert, since_err, *keys):
    """Presses `keys` in `alert` once it has the focus and gives the button number it answered.
    The X server hands the keys over in order, and the alert takes each as it comes."""
    if alert.get("window"):
        desktop.xdotool("windowactivate", "--sync", str(alert["window"]), check=False)
    for key in keys:
        desktop.xdotool("key", key)
    index = app.wait_for("err", lambda t: t.startswith(ANSWERED), since=since_err,
                         what="an answer")
    return int(app.texts("err")[index][len(ANSWERED):]), index


def wait_answered(feed, count, timeout=harness.DEFAULT_TIMEOUT):
    """Waits until the feed has sent `count` answers whole."""
    harness.wait_until(lambda: feed.answered_count() >= count, timeout,
                       f"{count} answers from the feed (it has {feed.request_count()} requests)")


def alerts_before(app, index):
    """The alert hook's lines on standard error before line `index`."""
    return [t for t in app.texts("err")[:index] if t.startswith(ALERT)]


@unittest.skipUnless(test_hooks_built(), "the alerts are read through a hook of test builds "
                     "(configure with -DKAVO_TEST_HOOKS=ON)")
class UpdatePromptsTest(harness.DesktopTest):
    @classmethod
    def manual_check(cls, app, since_err):
        """Chooses "Check for Updates…" in Help from the keyboard, by the menu's mnemonics: Alt+H,
        and U once the menu is open."""
        desktop = cls.desktop
        desktop.xdotool("windowactivate", "--sync", cls.window)
        harness.open_menu(desktop, app.pid, "Help", lambda key: desktop.xdotool("key", key),
                          "alt+h")
        desktop.xdotool("key", "u")
        return next_alert(app, since_err)

    @classmethod
    def play(cls):
        desktop = cls.desktop
        cls.config = desktop.path("config")
        cls.feed = feed = updater_feed.FeedServer(desktop.path("certs")).__enter__()
        try:
            cls.run_manual_checks()
            cls.run_silent_offer_and_skip()
            cls.run_skipped_silently()
        finally:
            feed.__exit__(None, None, None)

    @classmethod
    def run_manual_checks(cls):
        desktop, feed = cls.desktop, cls.feed
        feed.set_status(503)
        app = cls.first = start(desktop, feed.program_env())
        cls.window = app.window_id()
        app.wait_for_line("out", "[game] ready")
        # The first silent check, 8 seconds after launch, fails and says nothing. The updater
        # runs one check at a time and none while an alert is open, so the manual check's alert,
        # which comes after the failure's answer has been sent, is the first alert of the run.
        wait_answered(feed, 1, timeout=60)
        cls.alerts = {}
        cls.answers = {}
        feed.set_feed("2.0.0", ["All new"])
        cls.alerts["major"], err = cls.manual_check(app, 0)
        cls.after_silent_failure = alerts_before(app, err)
        opened_before = len(desktop.opened_urls())
        cls.answers["major"], err = answer(desktop, app, cls.alerts["major"], err, "Return")
        cls.major_opened = desktop.wait_opened(opened_before + 1)[opened_before:]

        feed.set_feed("1.4.2")
        cls.alerts["current"], err = cls.manual_check(app, err)
        cls.answers["current"], err = answer(desktop, app, cls.alerts["current"], err, "Return")

        feed.set_status(404)
        cls.alerts["unreachable"], err = cls.manual_check(app, err)
        cls.answers["unreachable"], err = answer(desktop, app, cls.alerts["unreachable"], err,
                                                 "Escape")

        feed.set_feed("1.5.0", NINE_NOTES)
        cls.alerts["manual update"], err = cls.manual_check(app, err)
        # Each alert paused the game, and the game window's focus coming back after it resumed
        # the game; this fourth alert is still open.
        harness.wait_until(lambda: app.reports("cmd").count("pause") >= 4, 30,
                           "the fourth alert's pause")
        cls.alert_cmds = app.reports("cmd")
        # Another program taking the focus from the alert, and the alert getting it back, change
        # nothing: the game stays paused behind the alert, and the alert's answer is what resumes
        # it. The program has taken the focus changes before the Escape that answers the alert
        # (the X server hands them over in order), so whatever it told the game of them comes
        # before the resume that follows the answer.
        since = app.mark()
        alert_window = str(cls.alerts["manual update"]["window"])
        other = desktop.start_client("xmessage", "-geometry", "300x80+0+0", "other window")
        harness.wait_until(lambda: desktop.xdotool("getactivewindow", check=False).strip()
                           not in ("", alert_window), 30, "the other window to take the focus")
        desktop.xdotool("windowactivate", "--sync", alert_window)
        other.kill()
        other.wait()
        cls.answers["manual update"], err = answer(desktop, app, cls.alerts["manual update"],
                                                   err, "Escape")
        resumed = app.wait_for("out", '[game] R cmd "resume-visible"', since=since)
        cls.focus_cmds = app.reports("cmd", since, resumed + 1)

        # A feed past the 1 MiB read limit is not read, even when it is a valid feed.
        big = updater_feed.feed_document("1.5.0", ["x" * (1 << 20)])
        feed.set_status(200, big)
        cls.alerts["oversized"], err = cls.manual_check(app, err)
        _, err = answer(desktop, app, cls.alerts["oversized"], err, "Return")

        # A server that trickles its answer cannot hold the check open past its time-out.
        feed.set_trickle()
        cls.alerts["trickle"], err = cls.manual_check(app, err)
        _, err = answer(desktop, app, cls.alerts["trickle"], err, "Return")

        # A quit while an alert is open closes it and goes on.
        feed.set_status(404)
        _, err = cls.manual_check(app, err)
        app.signal(signal.SIGTERM)
        cls.quit_status = app.wait_exit()
        cls.quit_answer = [t for t in app.texts("err")[err:] if t.startswith(ANSWERED)]
        cls.quit_cmds = app.reports("cmd")
        cls.requests = list(feed.requests)
        cls.settings_after_first = settings(cls.config)

    @classmethod
    def run_silent_offer_and_skip(cls):
        desktop, feed = cls.desktop, cls.feed
        feed.set_feed("1.5.0", NINE_NOTES)
        app = start(desktop, feed.program_env())
        cls.alerts["silent update"], err = next_alert(app, 0)
        cls.silent_update_on_screen = screen_order(desktop, app,
                                                   cls.alerts["silent update"]["message"])
        cls.answers["silent update"], err = answer(desktop, app, cls.alerts["silent update"],
                                                   err, "shift+Tab", "Return")
        cls.settings_after_skip = settings(cls.config)

        # The game window's close button while an alert is open: the alert closes as its last
        # button and the quit goes on.
        app.wait_for_line("out", "[game] ready")
        cls.window = app.window_id()
        before = app.mark()
        alert, err = cls.manual_check(app, err)
        app.wait_for("out", '[game] R cmd "pause"', since=before)  # the alert's
        since = app.mark()
        send_delete_window(desktop.display, game_window(desktop, app, alert))
        cls.close_status = app.wait_exit()
        cls.close_answer = [t for t in app.texts("err")[err:] if t.startswith(ANSWERED)]
        cls.close_cmds = app.reports("cmd", since)

    @classmethod
    def run_skipped_silently(cls):
        desktop, feed = cls.desktop, cls.feed
        seen = feed.answered_count()
        app = start(desktop, feed.program_env(), locked=True)
        wait_answered(feed, seen + 1, timeout=60)

        # Asked for, the skipped version is offered; this copy can't install it, and says so.
        # The silent check had ended when this one started (one check at a time), so any alert
        # of its would have come first.
        app.wait_for_line("out", "[game] ready")
        cls.window = app.window_id()
        cls.alerts["locked update"], err = cls.manual_check(app, 0)
        cls.alerts_when_skipped = alerts_before(app, err)
        cls.locked_on_screen = screen_order(desktop, app, cls.alerts["locked update"]["message"])
        opened_before = len(desktop.opened_urls())
        cls.answers["locked update"], err = answer(desktop, app, cls.alerts["locked update"], err,
                                                   "Return")
        cls.locked_opened = desktop.wait_opened(opened_before + 1)[opened_before:]
        # A second alert after the choice would come before the next check's answer.
        feed.set_status(404)
        _, next_index = cls.manual_check(app, err)
        cls.after_locked = [t for t in app.texts("err")[err:next_index]
                            if t.startswith(ALERT + "{")]
        cls.next_after_locked = json.loads(app.texts("err")[next_index][len(ALERT):])
        app.signal(signal.SIGTERM)
        app.wait_exit()

    # ---- Checks ------------------------------------------------------------------------------

    def assert_alert(self, name, style, message, informative, buttons):
        alert = self.alerts[name]
        self.assertEqual(alert["message"], message, name)
        self.assertEqual(alert["informative"], informative, name)
        # Laid out right to left: the first button at the right end.
        self.assertEqual(alert["buttons"], list(reversed(buttons)), name)
        self.assertEqual(alert["style"], style, name)
        self.assertTrue(alert["modal"] and alert["transient"], name)
        self.assertEqual(alert["focus"], buttons[0], name)  # Enter answers the first button

    def test_a_failing_silent_check_shows_nothing(self):
        self.assertEqual(self.after_silent_failure, [])

    def test_the_feed_request_carries_exactly_the_updater_headers(self):
        path, headers = self.requests[0]
        self.assertEqual(path, "/kavo.json")
        names = [n.lower() for n, _ in headers]
        self.assertEqual(sorted(names), ["accept", "connection", "host", "user-agent"])
        values = {n.lower(): v for n, v in headers}
        self.assertEqual(values["user-agent"], "Tollwick-kavo/1.4.2 (Mac)")
        self.assertEqual(values["accept"], "application/json")

    def test_new_major_version(self):
        self.assert_alert(
            "major", "warning", "Kavo Dash 2.0.0 is out.",
            "You have version 1.4.2. A new major version is a separate purchase, and owners "
            "upgrade for 50% of the price.\n\nWhat's new:\n\u2022 All new",
            ["See What's New", "Skip This Version", "Later"])
        self.assertEqual(self.answers["major"], 0)
        self.assertEqual(self.major_opened, [download_page()])

    def test_up_to_date(self):
        self.assert_alert("current", "informational", "Check for Updates",
                          "Kavo Dash 1.4.2 is the newest version.", ["OK"])

    def test_server_unreachable(self):
        self.assert_alert("unreachable", "warning", "Check for Updates",
                          "The update server can't be reached right now.\n\n"
                          "The server answered 404.", ["OK"])

    def test_a_feed_past_the_read_limit_cannot_be_read(self):
        self.assert_alert("oversized", "warning", "Check for Updates",
                          "The update server can't be reached right now.\n\n"
                          "The update information couldn't be read.", ["OK"])

    def test_a_trickling_server_times_out(self):
        self.assert_alert("trickle", "warning", "Check for Updates",
                          "The update server can't be reached right now.\n\n"
                          "The request timed out.", ["OK"])

    def test_update_on_a_manual_check_has_no_skip_and_escape_answers_later(self):
        notes = "\n\nWhat's new:\n" + "\n".join(f"\u2022 Note {i}" for i in range(1, 9))
        self.assert_alert("manual update", "warning", "Kavo Dash 1.5.0 is available.",
                          UPDATE_TEXT + notes, ["Install and Restart", "Later"])
        self.assertEqual(self.answers["manual update"], 1)
        self.assertNotIn("updates.skip", self.settings_after_first)

    def test_alerts_pause_the_game_and_another_program_changes_nothing_behind_them(self):
        # Three alerts opened and closed, the fourth open.
        self.assertEqual(self.alert_cmds, ["pause", "resume-visible"] * 3 + ["pause"])
        # Up to the resume that follows the fourth alert's answer: only that resume.
        self.assertEqual(self.focus_cmds, ["resume-visible"])

    def test_a_quit_closes_the_open_alert_and_ends_the_program(self):
        self.assertEqual(self.quit_answer, [ANSWERED + "0"])
        self.assertEqual(self.quit_status, 0)
        self.assertIn("flushSave", self.quit_cmds)

    def test_closing_the_game_window_closes_the_open_alert_and_quits(self):
        self.assertEqual(self.close_answer, [ANSWERED + "1"])  # "Later"
        self.assertEqual(self.close_cmds, ["flushSave"])
        self.assertEqual(self.close_status, 0)

    def test_last_check_holds_the_last_feed_read(self):
        self.assertEqual(self.settings_after_first.get("updates.lastcheck"), "'1.5.0'")

    def test_silent_offer_has_three_buttons_and_skip_is_stored(self):
        notes = "\n\nWhat's new:\n" + "\n".join(f"\u2022 Note {i}" for i in range(1, 9))
        self.assert_alert("silent update", "warning", "Kavo Dash 1.5.0 is available.",
                          UPDATE_TEXT + notes,
                          ["Install and Restart", "Skip This Version", "Later"])
        self.assertEqual(self.answers["silent update"], 1)
        self.assertEqual(self.settings_after_skip.get("updates.skip"), "'1.5.0'")
        # The registered default of automatic checks is never written.
        self.assertNotIn("updates.auto", self.settings_after_skip)

    def test_the_buttons_sit_right_to_left_on_screen(self):
        self.assertEqual(self.silent_update_on_screen,
                         ["Later", "Skip This Version", "Install and Restart"])
        self.assertEqual(self.locked_on_screen, ["Later", "Open Download Page"])

    def test_a_skipped_version_is_not_offered_by_a_silent_check(self):
        self.assertEqual(self.alerts_when_skipped, [])

    def test_a_copy_that_cant_update_itself_offers_the_download_page_up_front(self):
        self.assert_alert("locked update", "warning", "Kavo Dash 1.5.0 is available.",
                          LOCKED_TEXT + "\n\nWhat's new:\n" +
                          "\n".join(f"\u2022 Note {i}" for i in range(1, 9)),
                          ["Open Download Page", "Later"])
        self.assertEqual(self.answers["locked update"], 0)
        self.assertEqual(self.locked_opened, [download_page()])
        self.assertEqual(self.after_locked, [])  # no second alert after the choice
        self.assertEqual(self.next_after_locked["informative"],
                         "The update server can't be reached right now.\n\n"
                         "The server answered 404.")


class AutoAcceptFromAFileTest(harness.DesktopTest):
    """A file: feed (read without any HTTP status) with both test switches set: an ordinary update
    is accepted without an alert. Needs no test hook."""

    @classmethod
    def play(cls):
        desktop = cls.desktop
        feed_file = desktop.path("feed", "kavo-test.json")
        os.makedirs(os.path.dirname(feed_file), exist_ok=True)
        # A feed without a package address: the accepted install goes to the download page.
        with open(feed_file, "w", encoding="utf-8") as f:
            json.dump({"version": "1.5.0", "url": "", "notes": ["Faster"]}, f)
        app = start(desktop, {"TOLLWICK_UPDATE_FEED": "file://" + feed_file, "KAVO_DEBUG": "1",
                              "KAVO_UPDATE_AUTOACCEPT": "1"})
        app.wait_for_line("out", "[native] update 1.5.0 auto-accepted (test)", timeout=60)
        cls.opened = desktop.wait_opened(1)
        cls.alerts = [t for t in app.texts("err") if t.startswith(ALERT)]
        cls.settings = settings(desktop.path("config"))
        app.signal(signal.SIGTERM)
        cls.status = app.wait_exit()

    def test_the_update_is_accepted_without_an_alert(self):
        self.assertEqual(self.alerts, [])
        # The install starts; with no package to download it hands the player the download page.
        self.assertEqual(self.opened, [download_page()])
        self.assertEqual(self.settings.get("updates.lastcheck"), "'1.5.0'")
        self.assertEqual(self.status, 0)


if __name__ == "__main__":
    unittest.main()
