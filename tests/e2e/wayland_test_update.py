"""The update alert, the progress panel and one whole self-update, on Wayland (wayland.py), with the
machinery of test_self_update.py: version 0.1.0 is a copy of this build's application folder,
0.2.0 is published and signed at test time and served over HTTPS on loopback, and the program
trusts the test key and CA through the hooks of test builds.

One run of 0.1.0 on the "shell" page, answered from the keyboard through the compositor:
  1. the launch's silent check offers 0.2.0 (whose image trickles in slowly): the alert appears in
     front of the game window, focused and modal, and Enter answers "Install and Restart";
  2. the progress panel appears, focused; Escape (Cancel) closes it and nothing else happens;
  3. "Check for Updates…" from the Help menu (by its mnemonics) offers 0.2.0 again, now with the whole image;
     Enter installs it: the program flushes the save, quits, and 0.2.0 starts from the same path.
"""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import test_self_update as update  # noqa: E402
import test_updater_prompts as prompts  # noqa: E402
import update_server  # noqa: E402
import wayland  # noqa: E402

OFFER = "Kavo Dash 0.2.0 is available."


def dialog(desktop, **want):
    """The program's dialog in the accessibility tree once it matches `want`."""
    return desktop.wait_window(
        lambda w: w["role"] in ("dialog", "alert") and all(w[k] == v for k, v in want.items()),
        f"a dialog with {want}")


@unittest.skipUnless(prompts.test_hooks_built(), "the alerts and the panel are read through hooks "
                     "of test builds (configure with -DKAVO_TEST_HOOKS=ON)")
class WaylandUpdateTest(wayland.WaylandTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        cls.games = desktop.path("games")
        os.makedirs(cls.games)
        cls.app = update.make_app(cls.games, "0.1.0")
        release = update.make_app(desktop.path("release"), "0.2.0")
        public = update.keygen(desktop.path("maker.pem"))
        server = update_server.UpdateServer(desktop.path("certs")).__enter__()
        try:
            feed, good = update.publish(desktop.path("maker.pem"), release, server.base,
                                        desktop.path("published"))
            server.put_folder(desktop.path("published"))
            with open(good, "rb") as f:
                server.put("/slow.tar.xz", f.read(), mode="slow")
            slow = update.feed_for(server.base, feed, good)
            slow["url"] = server.base + "/slow.tar.xz"
            server.put("/kavo.json", json.dumps(slow).encode())

            env = update.game_env(desktop, "shell", "tag=saved-by-0.1.0")
            env.update(server.program_env())
            env.update({"KAVO_DEBUG": "1", "KAVO_TEST_UPDATE_PUBLIC_KEY": public})
            desktop.key("shift")  # the player's launching input (see wayland.py)
            app = cls.first = harness.App(desktop, [os.path.join(cls.app, "kavo-dash")], env)
            desktop.apps.append(app)
            app.wait_for_line("out", "[game] ready")

            # 1. The silent check's offer.
            cls.offer, err = prompts.next_alert(app, 0)
            cls.offer_window = dialog(desktop, active=True)
            # The alert in front pauses the game.
            app.wait_for("out", '[game] R cmd "pause"')
            cls.offer_cmds = app.reports("cmd")
            desktop.key("Return")
            cls.offer_answer = app.wait_for("err", lambda t: t.startswith(prompts.ANSWERED),
                                            since=err)
            cls.offer_answer = app.texts("err")[cls.offer_answer]

            # 2. The progress panel, cancelled.
            index = app.wait_for("err", lambda t: t.startswith(update.PROGRESS_SHOWN), since=err,
                                 what="the progress panel")
            cls.progress_line = app.texts("err")[index]
            cls.panel_window = dialog(desktop, active=True, title="Update")
            harness.wait_until(lambda: server.requests_for("/slow.tar.xz"), 30,
                               "the download to start")
            desktop.key("Escape")
            app.wait_for_line("err", update.PROGRESS_CLOSED, since=index)
            cls.cancel_cmds = app.reports("cmd")

            # 3. A manual check and the whole update.
            server.put("/kavo.json", json.dumps(update.feed_for(server.base, feed, good)).encode())
            err = len(app.texts("err"))
            harness.wait_until(lambda: not [w for w in desktop.windows("kavo-dash")
                                            if w["role"] != "frame"], 30, "the panel to go")
            desktop.wait_window(lambda w: w["role"] == "frame" and w["active"],
                                "the game window focused again")
            harness.wait_until(
                lambda: [w for w in app.reports("cmd")
                         if w in ("pause", "resume-visible")][-1:] == ["resume-visible"],
                30, "the game to resume")
            cls.resumed_cmds = app.reports("cmd")
            # "Check for Updates…" in Help, by the menus' mnemonics: U once the menu is open.
            harness.open_menu(desktop, app.pid, "Help", desktop.key, "alt+h")
            desktop.key("u")
            cls.manual, err = prompts.next_alert(app, err)
            desktop.key("Return")
            cls.status = app.wait_exit(timeout=120)
            cls.out = app.texts("out")
            cls.err = app.texts("err")
            cls.save = desktop.save_text()
            harness.wait_until(lambda: "Tollwick-kavo/0.2.0 (Mac)" in
                               server.user_agents("/kavo.json"), 120,
                               "a feed request from version 0.2.0")
            with open(os.path.join(cls.app, "Info.ini"), encoding="utf-8") as f:
                cls.info = f.read()
            cls.relaunched = update.pids_running(os.path.join(cls.app, "kavo-dash"))
            update.finish_update(cls)
        finally:
            update.stop_update(cls, server)

    def test_the_silent_offer_appears_focused_in_front_of_the_game_and_answers(self):
        self.assertEqual(self.offer["message"], OFFER)
        self.assertTrue(self.offer["modal"] and self.offer["transient"], self.offer)
        # The default button sits at the right end, and has the focus.
        self.assertEqual(self.offer["buttons"][-1], "Install and Restart")
        self.assertEqual(self.offer["focus"], "Install and Restart")
        self.assertTrue(self.offer_window["modal"], self.offer_window)
        self.assertIn(OFFER, self.offer_window["texts"])
        self.assertEqual(self.offer_answer, prompts.ANSWERED + "0")

    def test_the_progress_panel_appears_focused_and_cancel_closes_it(self):
        self.assertTrue(self.progress_line.startswith(
            update.PROGRESS_SHOWN + "Downloading Kavo Dash 0.2.0\u2026"), self.progress_line)
        self.assertIn("[Cancel]", self.panel_window["texts"])
        # The game is paused behind the alert and the panel, and running again once the panel
        # has gone and the game window has the focus back. (Between the alert and the panel the
        # game window may have the focus for a moment, which resumes and pauses it once more.)
        self.assertEqual([w for w in self.offer_cmds if w in ("pause", "resume-visible")],
                         ["pause"], self.offer_cmds)
        words = [w for w in self.resumed_cmds if w in ("pause", "resume-visible")]
        self.assertEqual(words, ["pause", "resume-visible"] * (len(words) // 2), self.resumed_cmds)
        self.assertTrue(words, self.resumed_cmds)

    def test_the_whole_update_completes(self):
        self.assertEqual(self.manual["message"], OFFER)
        self.assertEqual(self.status, 0, "\n".join(self.out[-20:] + self.err[-20:]))
        self.assertIn("[native] \u2192 flushSave", self.out)
        self.assertEqual(json.loads(self.save), {"tag": "saved-by-0.1.0"})
        self.assertIn("ShortVersion=0.2.0", self.info)
        self.assertEqual(len(self.relaunched), 1)
        self.assertEqual(self.left, [])


if __name__ == "__main__":
    unittest.main()
