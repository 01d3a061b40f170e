"""The self-update from end to end, with real files, real tools and the real program under Xvfb.

Version A is a copy of this build's application folder whose info file says 0.1.0, in a folder
the test may write. The release tool makes a key at test time and publishes a signed 0.2.0 (the
feed and the .tar.xz image), which a loopback server serves over HTTPS. The program trusts the
test key through KAVO_TEST_UPDATE_PUBLIC_KEY, a hook of test builds only, and the test CA through
KAVO_TEST_UPDATE_CA_FILE.

  1. A full update: A, started with KAVO_DEBUG=1 and KAVO_UPDATE_AUTOACCEPT=1 on a page that
     posts a log line every 50 ms, checks, downloads, verifies, flushes the save through the
     ordinary quit path and quits; 0.2.0 then runs
     from the same path (its feed request carries its version), with the same save, and nothing
     is left: no ".old", no staging folder, image or script.
  2. Through the real dialogs: "Install and Restart", the progress panel, Escape (Cancel) during a
     slow download; then every failure row, each ending in the install failure alert with its
     reason and nothing changed or left behind.
     Quitting during a download removes its file.
  3. A copy the running user may not replace (run as an unprivileged user) gets the "can't update
     itself" alert and then the download page.
  4. With KAVO_RELEASE_BUILD_DIR naming a build configured like a release (default options and
     -DKAVO_UPDATE_PUBLIC_KEY=$(cat tests/e2e/keys/test-only-update-key.pub)), that build updates
     itself from a plain http server, trusting the image through its signature alone.
"""

import base64
import glob
import hashlib
import json
import lzma
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import test_updater_prompts as prompts  # noqa: E402
import update_server  # noqa: E402

# The release tool of this build (scripts/publish-release.sh builds and runs the same program).
TOOL = os.path.join(os.environ.get("KAVO_BUILD_DIR") or os.path.join(HERE, "..", "..", "build"),
                    "kavo-release")
APP = "Kavo Dash.app"
ALERT = prompts.ALERT
PROGRESS_SHOWN = "[native] test hook: progress shown "
PROGRESS_CLOSED = "[native] test hook: progress closed"


def build_app_folder():
    return os.path.dirname(os.path.realpath(harness.executable()))


def make_app(folder, version):
    """A copy of the build's application folder in `folder`, with `version` in its info file."""
    target = os.path.join(folder, APP)
    shutil.copytree(build_app_folder(), target, symlinks=True)
    with open(os.path.join(target, "Info.ini"), "w", encoding="utf-8") as f:
        f.write(f"[Bundle]\nShortVersion={version}\n")
    return target


def keygen(keyfile):
    out = subprocess.run([TOOL, "keygen", keyfile], check=True, capture_output=True, text=True)
    return out.stdout.strip().splitlines()[-1]


def publish(key, app, url_base, out):
    subprocess.run([TOOL, "publish", "--key", key, "--app", app, "--url-base", url_base,
                    "--out", out, "--note", "Test release"], check=True, capture_output=True)
    with open(os.path.join(out, "kavo.json"), encoding="utf-8") as f:
        feed = json.load(f)
    image = os.path.join(out, os.path.basename(feed["url"]))
    return feed, image


def tree_digest(folder):
    """What the folder holds: every entry's relative path, mode and content digest."""
    entries = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(root, name)
            st = os.lstat(path)
            digest = ""
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            entries.append((os.path.relpath(path, folder), st.st_mode, digest))
    return entries


def pids_running(executable):
    found = []
    for exe in glob.glob("/proc/[0-9]*/exe"):
        try:
            if os.readlink(exe) == executable:
                found.append(int(exe.split("/")[2]))
        except OSError:
            pass
    return found


def leftovers(tmpdir, games):
    """The updater's files that should be gone: in the temporary folder and beside the app."""
    left = [n for n in os.listdir(tmpdir) if n.startswith("twupdate")]
    left += [n for n in os.listdir(games) if n != APP]
    return sorted(left)


def run_until_relaunched(cls, server, env):
    """Starts version 0.1.0 from cls.app with `env` and lets it accept 0.2.0 by itself: it quits
    (cls.status, cls.err), and the new version starts from the same path and checks its feed in
    its own name. Returns the first program."""
    desktop = cls.desktop
    app = cls.first = harness.App(desktop, [os.path.join(cls.app, "kavo-dash")], env)
    desktop.apps.append(app)
    app.wait_for_line("out", "[native] update 0.2.0 auto-accepted (test)", timeout=90)
    cls.status = app.wait_exit(timeout=180)
    cls.err = app.texts("err")
    harness.wait_until(lambda: "Tollwick-kavo/0.2.0 (Mac)" in server.user_agents("/kavo.json"),
               120, "a feed request from version 0.2.0")
    return app


def finish_update(cls):
    """The save as the first program left it (cls.save) and, once the relaunch script has had
    time to finish, what the update left behind (cls.left)."""
    desktop = cls.desktop
    cls.save = desktop.save_text()
    try:
        harness.wait_until(lambda: not leftovers(desktop.path("tmp"), cls.games), 30,
                   "the script to finish")
    except AssertionError:
        pass
    cls.left = leftovers(desktop.path("tmp"), cls.games)


def stop_update(cls, server):
    """Kills every program still running from cls.app, then stops the server."""
    for pid in pids_running(os.path.join(cls.app, "kavo-dash")):
        os.kill(pid, signal.SIGKILL)
    server.__exit__(None, None, None)


def game_env(desktop, page, query=None):
    env = desktop.base_env()
    env["KAVO_GAME_DIR"] = desktop.install_page(page)
    env["KAVO_SAVE_DIR"] = desktop.path("saves")
    if query is not None:
        env["KAVO_START_QUERY"] = query
    return env


@unittest.skipUnless(prompts.test_hooks_built(), "the test key is trusted through a hook of test "
                     "builds (configure with -DKAVO_TEST_HOOKS=ON)")
class FullSelfUpdateTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        cls.games = desktop.path("games")
        os.makedirs(cls.games)
        cls.app = make_app(cls.games, "0.1.0")
        release = make_app(desktop.path("release"), "0.2.0")
        public = keygen(desktop.path("maker.pem"))
        server = update_server.UpdateServer(desktop.path("certs")).__enter__()
        try:
            feed, _ = publish(desktop.path("maker.pem"), release, server.base,
                              desktop.path("published"))
            server.put_folder(desktop.path("published"))
            # An upper-case published checksum still matches.
            feed["sha256"] = feed["sha256"].upper()
            server.put("/kavo.json", json.dumps(feed).encode())

            env = game_env(desktop, "ticker", "tag=saved-by-0.1.0")
            env.update(server.program_env())
            env.update({"KAVO_DEBUG": "1", "KAVO_UPDATE_AUTOACCEPT": "1",
                        "KAVO_TEST_UPDATE_PUBLIC_KEY": public})
            app = run_until_relaunched(cls, server, env)
            cls.out = app.texts("out")
            cls.user_agents = server.user_agents("/kavo.json")
            cls.relaunched = pids_running(os.path.join(cls.app, "kavo-dash"))
            with open(os.path.join(cls.app, "Info.ini"), encoding="utf-8") as f:
                cls.info = f.read()
            finish_update(cls)
            cls.image_requests = [h for p, h in server.requests if p.endswith(".tar.xz")]
        finally:
            stop_update(cls, server)

    def test_a_quits_through_the_ordinary_quit_path_with_its_save_flushed(self):
        self.assertEqual(self.status, 0, "\n".join(self.out[-20:] + self.err[-20:]))
        self.assertIn("[native] \u2192 flushSave", self.out)
        self.assertEqual(json.loads(self.save), {"tag": "saved-by-0.1.0"})

    def test_version_0_2_0_runs_from_the_same_path(self):
        self.assertIn("ShortVersion=0.2.0", self.info)
        self.assertEqual(self.user_agents[0], "Tollwick-kavo/0.1.0 (Mac)")
        self.assertIn("Tollwick-kavo/0.2.0 (Mac)", self.user_agents)
        self.assertEqual(len(self.relaunched), 1)

    def test_the_download_sends_only_the_user_agent(self):
        self.assertEqual(len(self.image_requests), 1)
        names = [k.lower() for k, _ in self.image_requests[0]]
        self.assertIn("user-agent", names)
        self.assertNotIn("accept-encoding", names)
        self.assertEqual(dict(self.image_requests[0])["User-Agent"], "Tollwick-kavo/0.1.0 (Mac)")

    def test_nothing_is_left_behind(self):
        self.assertEqual(self.left, [])


def repack(image, out, change):
    """Unpacks `image`, lets `change` alter the unpacked folder, and packs it again as `out`."""
    work = out + ".d"
    os.makedirs(work)
    subprocess.run(["tar", "-x", "-J", "-f", image, "-C", work], check=True)
    change(work)
    subprocess.run(["tar", "-c", "-J", "-f", out, "-C", work] + sorted(os.listdir(work)),
                   check=True)
    shutil.rmtree(work)
    return out


def sign_statement(key, version, size, sha256):
    """The feed's "signature" for an image: base64 of the Ed25519 signature by the PEM private key
    `key` of the statement the release tool signs."""
    statement = key + ".statement"
    with open(statement, "w", encoding="utf-8") as f:
        f.write(f"kavo-dash-image\n{version}\n{size}\n{sha256}\n")
    # OpenSSL signs Ed25519 in one shot, so it reads the statement from a file, not a pipe.
    signed = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key,
                             "-in", statement], check=True, capture_output=True).stdout
    os.remove(statement)
    return base64.b64encode(signed).decode()


def feed_for(base, feed, image, key=None, **changes):
    """A feed entry for `image` as served under /<its name>, with `changes` applied; with `key`,
    the image's statement signed anew by that key (else the signature stays `feed`'s)."""
    with open(image, "rb") as f:
        data = f.read()
    sha = hashlib.sha256(data).hexdigest()
    entry = dict(feed, url=base + "/" + os.path.basename(image), size=len(data), sha256=sha)
    if key:
        entry["signature"] = sign_statement(key, feed["version"], len(data), sha)
    entry.update(changes)
    return entry


@unittest.skipUnless(prompts.test_hooks_built(), "the alerts and the panel are read through hooks "
                     "of test builds (configure with -DKAVO_TEST_HOOKS=ON)")
class InstallThroughTheDialogsTest(harness.DesktopTest):
    """One run of version 0.1.0; each row starts a manual check from the menu and presses
    "Install and Restart" in the real alert."""

    @classmethod
    def play(cls):
        desktop = cls.desktop
        cls.games = desktop.path("games")
        os.makedirs(cls.games)
        cls.app = make_app(cls.games, "0.1.0")
        cls.before = tree_digest(cls.app)
        release = make_app(desktop.path("release"), "0.2.0")
        stale = make_app(desktop.path("stale"), "0.1.0")
        public = keygen(desktop.path("maker.pem"))
        keygen(desktop.path("other.pem"))
        files = desktop.path("files")
        os.makedirs(files)
        server = update_server.UpdateServer(desktop.path("certs")).__enter__()
        cls.results = {}
        try:
            base = server.base
            maker = desktop.path("maker.pem")
            feed, good = publish(maker, release, base, desktop.path("good"))
            other_feed, other = publish(desktop.path("other.pem"), release, base,
                                        desktop.path("other"))
            _, old = publish(desktop.path("maker.pem"), stale, base, desktop.path("old"))
            # The good and the other key's image share a name; each is served under its own.
            other = shutil.copy(other, os.path.join(files, "other-key.tar.xz"))

            def tamper(work):
                with open(os.path.join(work, APP, "Info.ini"), "a", encoding="utf-8") as f:
                    f.write("# changed\n")

            def no_app(work):
                os.rename(os.path.join(work, APP), os.path.join(work, "Stuff"))

            tampered = repack(good, os.path.join(files, "tampered.tar.xz"), tamper)
            without_app = repack(good, os.path.join(files, "no-app.tar.xz"), no_app)
            not_archive = os.path.join(files, "noise.tar.xz")
            with open(not_archive, "wb") as f:
                f.write(os.urandom(200000))
            # Thousands of names that tar lists before the archive breaks off.
            long_listing = os.path.join(files, "cut.tar.xz")
            cut_source = desktop.path("cut")
            for i in range(3000):
                folder = os.path.join(cut_source, APP, "Resources", "game", "level-%04d" % i)
                os.makedirs(folder)
                with open(os.path.join(folder, "data.bin"), "wb") as f:
                    f.write(os.urandom(64))
            with tarfile.open(long_listing + ".whole", "w:xz") as archive:
                archive.add(os.path.join(cut_source, APP), arcname=APP)
            with open(long_listing + ".whole", "rb") as f:
                whole = f.read()
            with open(long_listing, "wb") as f:
                f.write(whole[:len(whole) * 2 // 3])
            good_size = os.path.getsize(good)
            signature = "the update's signature isn't valid, so it wasn't installed"
            cls.rows = [
                ("404", dict(feed_for(base, feed, good), url=base + "/missing.tar.xz"),
                 "the server answered 404"),
                ("incomplete", feed_for(base, feed, good, size=good_size + 1000),
                 f"the download is incomplete ({good_size} of {good_size + 1000} bytes)"),
                ("wrong checksum", feed_for(base, feed, good, sha256="ab" * 32),
                 "the download doesn't match the published checksum"),
                # Signed by the maker, these reach the unpack and the checks after it.
                ("not an archive", feed_for(base, feed, not_archive, maker),
                 re.compile(r"the disk image couldn't be opened \(.+\)")),
                # Only tar's error lines, never its listing of names.
                ("tar fails after a long listing", feed_for(base, feed, long_listing, maker),
                 re.compile(r"the disk image couldn't be opened \((?:(?!level-).){1,300}\)")),
                ("no app", feed_for(base, feed, without_app, maker), "the update contains no app"),
                ("tampered", feed_for(base, feed, tampered, maker), signature),
                ("tampered, unsigned statement", feed_for(base, feed, tampered), signature),
                ("tampered, no statement", dict(feed_for(base, feed, tampered), signature=None),
                 signature),
                ("other key", feed_for(base, other_feed, other), signature),
                ("other key, maker's statement", feed_for(base, other_feed, other, maker),
                 signature),
                ("not newer", feed_for(base, feed, old, maker),
                 "the update's version 0.1.0 is not newer than the running version 0.1.0"),
            ]
            for image in (good, other, old, tampered, without_app, not_archive, long_listing):
                with open(image, "rb") as f:
                    server.put("/" + os.path.basename(image), f.read())

            env = game_env(desktop, "shell")
            env.update(server.program_env())
            env["KAVO_TEST_UPDATE_PUBLIC_KEY"] = public
            app = cls.first = harness.App(desktop, [os.path.join(cls.app, "kavo-dash")], env)
            desktop.apps.append(app)
            cls.window = app.window_id()
            app.wait_for_line("out", "[game] ready")
            cls.page = prompts.download_page()
            # The first, silent check (8 s after launch) finds no feed yet and says nothing; it
            # must be over before the feed offers anything, or its offer would come up
            # between the manual ones. Its answer sent, the menu's round trips give the program
            # the turns to take it before the first manual check.
            harness.wait_until(lambda: server.answered_count("/kavo.json"), 60,
                               "the answer to the first, silent check")

            # Cancel during a slow download: the panel goes, nothing else happens.
            with open(good, "rb") as f:
                server.put("/slow.tar.xz", f.read(), mode="slow")
            server.put("/kavo.json",
                       json.dumps(dict(feed_for(base, feed, good), url=base + "/slow.tar.xz"))
                       .encode())
            err = cls.install(app, len(app.texts("err")))
            index = app.wait_for("err", lambda t: t.startswith(PROGRESS_SHOWN), since=err,
                                 what="the progress panel")
            cls.progress_line = app.texts("err")[index]
            panel = cls.progress_line.rsplit(" window ", 1)[1]
            harness.wait_until(lambda: any(p == "/slow.tar.xz" for p, _ in server.requests), 30,
                       "the download to start")
            desktop.xdotool("windowactivate", "--sync", panel, check=False)
            desktop.xdotool("key", "Escape")
            app.wait_for_line("err", PROGRESS_CLOSED, since=index)
            # The cancelled download's file goes; an alert about the cancel would come before
            # the next offer (the alerts are modal, and no check starts while one is open).
            try:
                harness.wait_until(lambda: not leftovers(desktop.path("tmp"), cls.games), 30,
                                   "the cancelled download's file to go")
            except AssertionError:
                pass
            cls.left_after_cancel = leftovers(desktop.path("tmp"), cls.games)
            cancelled = index

            for name, entry, _ in cls.rows:
                server.put("/kavo.json", json.dumps(entry).encode())
                err = cls.install(app, len(app.texts("err")))
                alert, err = prompts.next_alert(app, err)
                prompts.answer(desktop, app, alert, err, "Return")
                cls.results[name] = (alert, leftovers(desktop.path("tmp"), cls.games))
                if cancelled is not None:
                    cls.after_cancel = [t for t in app.texts("err")[cancelled:cls.offered]
                                        if t.startswith(ALERT)]
                    cancelled = None
            cls.after = tree_digest(cls.app)

            # Quitting during a download stops it and removes its file.
            server.put("/kavo.json",
                       json.dumps(dict(feed_for(base, feed, good), url=base + "/slow.tar.xz"))
                       .encode())
            err = cls.install(app, len(app.texts("err")))
            app.wait_for("err", lambda t: t.startswith(PROGRESS_SHOWN), since=err,
                         what="the progress panel")
            harness.wait_until(lambda: [n for n in os.listdir(desktop.path("tmp"))
                                if n.startswith("twupdate")], 30, "the download's file")
            app.signal(signal.SIGTERM)
            cls.status = app.wait_exit()
            cls.left_after_quit = leftovers(desktop.path("tmp"), cls.games)
        finally:
            server.__exit__(None, None, None)

    @classmethod
    def install(cls, app, since):
        """"Check for Updates…" from the menu, then "Install and Restart" (Enter) in the offer."""
        alert, err = prompts.UpdatePromptsTest.manual_check.__func__(cls, app, since)
        assert alert["message"] == "Kavo Dash 0.2.0 is available.", alert
        cls.offered = err
        _, err = prompts.answer(cls.desktop, app, alert, err, "Return")
        return err

    def test_cancel_during_the_download_closes_the_panel_without_alert(self):
        self.assertTrue(self.progress_line.startswith(
            PROGRESS_SHOWN + "Downloading Kavo Dash 0.2.0\u2026 window "), self.progress_line)
        self.assertEqual(self.after_cancel, [])
        self.assertEqual(self.left_after_cancel, [])

    def test_every_failure_row_ends_in_the_failure_alert_with_nothing_left(self):
        host = re.match(r"https?://([^/:]+)", self.page).group(1)
        for name, _, reason in self.rows:
            with self.subTest(name):
                alert, left = self.results[name]
                self.assertEqual(alert["message"], "Update")
                self.assertEqual(alert["style"], "warning")
                self.assertEqual(alert["buttons"], ["OK"])
                prefix = "The update couldn't be installed: "
                suffix = f"\n\nYou can download it from {host} instead."
                text = alert["informative"]
                self.assertTrue(text.startswith(prefix) and text.endswith(suffix), text)
                got = text[len(prefix):-len(suffix)]
                if isinstance(reason, str):
                    self.assertEqual(got, reason)
                else:
                    self.assertRegex(got, reason)
                self.assertEqual(left, [])

    def test_every_failure_alert_fits_on_the_screen(self):
        for name, _, _ in self.rows:
            with self.subTest(name):
                alert, _ = self.results[name]
                width, height = alert["size"]
                screen_width, screen_height = alert["screen"]
                self.assertGreater(screen_width, 0)
                self.assertLessEqual(width, screen_width, alert)
                self.assertLessEqual(height, screen_height, alert)

    def test_the_running_copy_is_untouched_and_keeps_running(self):
        self.assertEqual(self.after, self.before)
        self.assertEqual(self.status, 0)

    def test_quitting_during_a_download_leaves_nothing(self):
        self.assertEqual(self.left_after_quit, [])


NOBODY = 65534


@unittest.skipUnless(prompts.test_hooks_built(), "the alert is read through a hook of test "
                     "builds (configure with -DKAVO_TEST_HOOKS=ON)")
@unittest.skipUnless(os.geteuid() == 0 and os.path.exists("/usr/bin/setpriv"),
                     "runs the program as another user: needs root and setpriv")
class CopyThatMayNotUpdateItselfTest(harness.DesktopTest):
    """A copy in a folder owned by root, started as an unprivileged user, as a system-wide install
    is: the accepted update is not downloaded; the alert says why and the download page opens."""

    @classmethod
    def play(cls):
        desktop = cls.desktop
        os.chmod(desktop.root, 0o755)
        system = desktop.path("system")
        os.makedirs(system)
        cls.app = make_app(system, "0.1.0")
        cls.before = tree_digest(cls.app)

        # The user's own folders, and the recording browser's log, which that user writes.
        user = desktop.path("nobody")
        for name in ("home", "run", "data/applications", "config", "cache", "tmp", "saves"):
            os.makedirs(os.path.join(user, name), exist_ok=True)
        shutil.copy(desktop.path("config", "mimeapps.list"), os.path.join(user, "config"))
        for entry in os.listdir(desktop.path("data", "applications")):
            shutil.copy(desktop.path("data", "applications", entry),
                        os.path.join(user, "data", "applications"))
        for root, dirs, files in os.walk(user):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, NOBODY, NOBODY)
        os.chmod(os.path.join(user, "run"), 0o700)
        open(desktop.browser_log, "a").close()
        os.chmod(desktop.browser_log, 0o666)

        feed_file = os.path.join(user, "kavo.json")
        with open(feed_file, "w", encoding="utf-8") as f:
            json.dump({"version": "0.2.0", "url": "https://localhost:9/kavo.tar.xz", "size": 10,
                       "sha256": "ab" * 32}, f)
        env = game_env(desktop, "shell")
        env.update({
            "HOME": os.path.join(user, "home"), "XDG_RUNTIME_DIR": os.path.join(user, "run"),
            "XDG_DATA_HOME": os.path.join(user, "data"),
            "XDG_CONFIG_HOME": os.path.join(user, "config"),
            "XDG_CACHE_HOME": os.path.join(user, "cache"), "TMPDIR": os.path.join(user, "tmp"),
            "KAVO_SAVE_DIR": os.path.join(user, "saves"), "NO_AT_BRIDGE": "1",
            "TOLLWICK_UPDATE_FEED": "file://" + feed_file,
            "KAVO_DEBUG": "1", "KAVO_UPDATE_AUTOACCEPT": "1"})
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        argv = ["/usr/bin/setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                os.path.join(cls.app, "kavo-dash")]
        app = cls.first = harness.App(desktop, argv, env)
        desktop.apps.append(app)
        app.wait_for_line("out", "[native] update 0.2.0 auto-accepted (test)", timeout=90)
        cls.alert, err = prompts.next_alert(app, 0)
        cls.opened_before = desktop.opened_urls()
        prompts.answer(desktop, app, cls.alert, err, "Return")
        cls.opened = desktop.wait_opened(1)
        cls.progress = [t for t in app.texts("err") if t.startswith(PROGRESS_SHOWN)]
        cls.tmp = os.listdir(os.path.join(user, "tmp"))
        cls.beside = os.listdir(system)
        app.signal(signal.SIGTERM)
        cls.status = app.wait_exit()

    def test_the_alert_says_why_then_the_download_page_opens(self):
        self.assertEqual(self.alert["message"], "Update")
        self.assertEqual(self.alert["style"], "informational")
        self.assertEqual(self.alert["informative"],
                         "This copy can't update itself (it isn't in a folder it may change). "
                         "The download page opens instead.")
        self.assertEqual(self.opened_before, [])
        self.assertEqual(self.opened, [prompts.download_page()])

    def test_nothing_is_downloaded_or_changed(self):
        self.assertEqual(self.progress, [])
        self.assertEqual([n for n in self.tmp if n.startswith("twupdate")], [])
        self.assertEqual(self.beside, [APP])
        self.assertEqual(tree_digest(self.app), self.before)
        self.assertEqual(self.status, 0)


TEST_KEY = os.path.join(HERE, "keys", "test-only-update-key.pem")


def release_build():
    """The application folder of a build configured like a release (no test hooks) that trusts
    the committed test key, named by KAVO_RELEASE_BUILD_DIR; nothing without one."""
    build = os.environ.get("KAVO_RELEASE_BUILD_DIR")
    if not build:
        return None
    with open(os.path.join(HERE, "keys", "test-only-update-key.pub"), encoding="utf-8") as f:
        public = f.read().strip()
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            cache = f.read().splitlines()
    except OSError:
        return None
    if f"KAVO_UPDATE_PUBLIC_KEY:STRING={public}" not in cache or \
            "KAVO_TEST_HOOKS:BOOL=ON" in cache:
        return None
    return os.path.join(build, APP)


@unittest.skipUnless(release_build(), "needs KAVO_RELEASE_BUILD_DIR: a build with default options "
                     "and -DKAVO_UPDATE_PUBLIC_KEY=$(cat tests/e2e/keys/test-only-update-key.pub)")
class ReleaseBuildUpdateTest(harness.DesktopTest):
    """A build like a release (no test hooks: no hook trusts a key or a CA) updates itself from
    a plain http server on loopback, trusting the image through its signature alone."""

    @classmethod
    def play(cls):
        desktop = cls.desktop
        cls.games = desktop.path("games")
        os.makedirs(cls.games)
        source = release_build()
        cls.app = os.path.join(cls.games, APP)
        shutil.copytree(source, cls.app, symlinks=True)
        with open(os.path.join(cls.app, "Info.ini"), "w", encoding="utf-8") as f:
            f.write("[Bundle]\nShortVersion=0.1.0\n")
        release = desktop.path("release", APP)
        shutil.copytree(source, release, symlinks=True)
        with open(os.path.join(release, "Info.ini"), "w", encoding="utf-8") as f:
            f.write("[Bundle]\nShortVersion=0.2.0\n")
        server = update_server.UpdateServer().__enter__()
        try:
            publish(TEST_KEY, release, server.base, desktop.path("published"))
            server.put_folder(desktop.path("published"))
            env = game_env(desktop, "shell", "tag=saved-by-release-0.1.0")
            env.update(server.program_env())
            env.update({"KAVO_DEBUG": "1", "KAVO_UPDATE_AUTOACCEPT": "1"})
            run_until_relaunched(cls, server, env)
            finish_update(cls)
        finally:
            stop_update(cls, server)

    def test_the_release_build_updates_over_http_through_the_signature(self):
        self.assertEqual(self.status, 0)
        self.assertEqual([t for t in self.err if "test hook" in t], [])
        self.assertEqual(json.loads(self.save), {"tag": "saved-by-release-0.1.0"})
        self.assertEqual(self.left, [])


if __name__ == "__main__":
    unittest.main()
