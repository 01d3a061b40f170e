#!/usr/bin/python3
"""Loads the game page in a real WebKitGTK view and plays through the
desktop app's command words, with and without window.KavoNative.

    xvfb-run -a -s "-screen 0 1920x1200x24" /usr/bin/python3 tests/game/page_check.py [--shots DIR]

Serves game/ under kavo://game/ from a tiny in-process handler, records every
bridge message the page posts, and fails on any page error. Exit status 0 = ok.
"""
import json
import mimetypes
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

GAME = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "game"))
SHOTS = sys.argv[sys.argv.index("--shots") + 1] if "--shots" in sys.argv else None

TYPES = {".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
         ".html": "text/html", ".ogg": "audio/ogg", ".png": "image/png"}

# What the desktop app installs at document start, reduced to what the page sees.
NATIVE = """
window.KavoNative = {
  platform: 'linux', appVersion: '9.8.7', initialSave: %s,
  post: function (m) { try { window.webkit.messageHandlers.kavo.postMessage(m); } catch (e) {} }
};
"""
ERRORS = """
(function () {
  function fwd(m) { window.webkit.messageHandlers.kavo.postMessage({cmd: 'log', level: 'error', msg: String(m)}); }
  window.addEventListener('error', function (e) {
    var t = e.target;
    if (t && t !== window && (t.src || t.href)) fwd('failed to load ' + (t.src || t.href));
    else fwd((e.message || 'error') + (e.filename ? ' @ ' + e.filename + ':' + e.lineno : ''));
  }, true);
  window.addEventListener('unhandledrejection', function (e) { fwd('unhandled rejection: ' + (e.reason && (e.reason.stack || e.reason))); });
})();
"""

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def serve(request):
    path = request.get_path().lstrip("/") or "index.html"
    full = os.path.realpath(os.path.join(GAME, path))
    if not full.startswith(GAME + os.sep) or not os.path.isfile(full):
        request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not found", Gio.IOErrorEnum.NOT_FOUND))
        return
    with open(full, "rb") as f:
        data = f.read()
    mime = TYPES.get(os.path.splitext(full)[1]) or mimetypes.guess_type(full)[0] or "application/octet-stream"
    request.finish(Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data)), len(data), mime)


class Page:
    def __init__(self, native_save, size):
        self.posts = []
        self.loop = GLib.MainLoop()
        ctx = WebKit2.WebContext.new()
        ctx.register_uri_scheme("kavo", serve)
        ucm = WebKit2.UserContentManager()
        ucm.register_script_message_handler("kavo")
        ucm.connect("script-message-received::kavo", self.on_post)
        ucm.add_script(WebKit2.UserScript.new(ERRORS, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                              WebKit2.UserScriptInjectionTime.START, None, None))
        if native_save is not False:
            ucm.add_script(WebKit2.UserScript.new(NATIVE % json.dumps(json.dumps(native_save)).join(["JSON.parse(", ")"]),
                                                  WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                                  WebKit2.UserScriptInjectionTime.START, None, None))
        self.view = WebKit2.WebView(web_context=ctx, user_content_manager=ucm)
        self.view.get_settings().set_enable_write_console_messages_to_stdout(True)
        self.win = Gtk.Window()
        self.win.set_default_size(*size)
        self.win.add(self.view)
        self.win.show_all()
        self.view.load_uri("kavo://game/index.html")

    def on_post(self, _ucm, result):
        msg = json.loads(result.get_js_value().to_json(0))
        self.posts.append(msg)
        if msg.get("cmd") == "log" and msg.get("level") == "error":
            print("     page error:", msg.get("msg"))

    def wait(self, ms):
        GLib.timeout_add(ms, self.loop.quit)
        self.loop.run()

    def until(self, pred, ms=8000):
        waited = 0
        while not pred() and waited < ms:
            self.wait(50)
            waited += 50
        return pred()

    def js(self, code):
        out = {}

        def done(view, res):
            try:
                v = view.evaluate_javascript_finish(res)
                out["v"] = json.loads(v.to_json(0) or "null")
            except GLib.Error as e:
                out["err"] = e.message
            self.loop.quit()

        self.view.evaluate_javascript("JSON.stringify(%s)" % code, -1, None, None, None, done)
        self.loop.run()
        if "err" in out:
            raise RuntimeError(out["err"] + " in " + code)
        return json.loads(out["v"]) if isinstance(out.get("v"), str) else out.get("v")

    def command(self, word):
        self.js("(window.KavoGame.command(%s), 0)" % json.dumps(word))
        self.wait(60)

    def visible(self, elid):
        return self.js("!document.getElementById(%s).hidden" % json.dumps(elid))

    def text(self, elid):
        return self.js("document.getElementById(%s).textContent" % json.dumps(elid))

    def toasts(self):
        return self.js("Array.from(document.querySelectorAll('.toast')).map(function (t) { return t.textContent; })")

    def errors(self):
        return [p for p in self.posts if p.get("cmd") == "log" and p.get("level") == "error"]

    def shot(self, name):
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        out = {}

        def done(view, res):
            out["s"] = view.get_snapshot_finish(res)
            self.loop.quit()

        self.view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, done)
        self.loop.run()
        out["s"].write_to_png(os.path.join(SHOTS, name + ".png"))

    def close(self):
        self.win.destroy()


def with_app():
    print("-- inside the desktop app, restoring a save")
    save = {"name": "Mira", "level": 2, "unlocked": 3, "gems": 42, "best": 99,
            "settings": {"volume": 0.3, "music": False, "shake": True}}
    p = Page(save, (1600, 1000))
    check(p.until(lambda: any(m.get("cmd") == "ready" for m in p.posts)), "posts ready")
    logs = [m for m in p.posts if m.get("cmd") == "log" and m.get("level") == "info"]
    check(len(logs) == 1 and logs[0]["msg"] == "Kavo Dash demo v9.8.7 started", "one start-up log line: %r" % logs)
    check(p.text("hud-gems") == "42", "gems restored")
    check(p.text("hud-district") == "Lantern Market", "district restored")
    p.wait(300)
    p.shot("title-1600x1000")

    p.command("openSettings")
    check(p.visible("ov-settings"), "openSettings shows settings")
    check(p.js("document.getElementById('set-name').value") == "Mira", "name field shows the saved name")
    check(p.js("document.getElementById('set-volume').value") == "30", "volume slider shows the saved volume")
    p.shot("settings")
    p.command("help")
    check(p.visible("ov-help") and not p.visible("ov-settings"), "help shows help")
    p.command("openMap")
    check(p.visible("ov-map"), "openMap shows the map")
    check(p.js("document.querySelectorAll('#map-svg .spot.locked').length") == 3, "three districts still locked")
    p.shot("map")

    p.command("newGame")
    check(not p.visible("ov-map") and p.visible("countdown"), "newGame starts a countdown")
    check("New run — Lantern Market" in p.toasts(), "newGame toast")
    # Software-rendered canvases under Xvfb can be slow; give the countdown time.
    check(p.until(lambda: p.js("document.body.classList.contains('running')"), 30000), "the run is under way")
    p.js("(document.dispatchEvent(new KeyboardEvent('keydown', {key: ' ', bubbles: true})), 0)")
    p.wait(200)
    p.shot("running")

    n = len(p.posts)
    p.command("pause")
    check(p.visible("ov-pause") and p.text("pause-title") == "Paused", "pause shows Paused")
    check(any(m.get("cmd") == "save" for m in p.posts[n:]), "pause saves")
    p.command("resume-visible")
    check(p.text("pause-title") == "Welcome back" and "click to resume" in p.text("pause-text"), "resume-visible says welcome back")
    p.shot("welcome-back")
    p.wait(300)
    check(p.visible("ov-pause"), "still paused until the player acts")
    p.js("(document.getElementById('pause-text').click(), 0)")
    p.wait(60)
    check(not p.visible("ov-pause") and p.visible("countdown"), "a click resumes with a countdown")
    p.command("togglePause")
    check(p.visible("ov-pause"), "togglePause pauses")
    p.command("togglePause")
    check(not p.visible("ov-pause"), "togglePause resumes")

    n = len(p.posts)
    p.command("flushSave")
    saves = [m for m in p.posts[n:] if m.get("cmd") == "save"]
    check(len(saves) == 1, "flushSave posts one save")
    state = json.loads(saves[0]["json"]) if saves else {}
    check(state.get("name") == "Mira" and state.get("unlocked") == 3 and state.get("settings", {}).get("volume") == 0.3,
          "the save carries the progress: %r" % {k: state.get(k) for k in ("name", "unlocked", "gems", "best")})
    check("Saving…" in p.toasts(), "flushSave toast")

    before = len(p.posts)
    for w in ["bogus", "", "PAUSE", "quit"]:
        p.command(w)
    check(len(p.posts) == before and not p.visible("ov-pause"), "unknown words are ignored")

    # The shop asks for the pouch price; offline is the usual answer.
    p.js("(document.querySelector('[data-act=shop]').click(), 0)")
    p.wait(60)
    nets = [m for m in p.posts if m.get("cmd") == "net"]
    check(len(nets) == 1 and nets[0]["method"] == "GET" and nets[0]["path"] == "/price?item=kavo.gems.450", "shop asks the price: %r" % nets)
    check(p.text("pouch-status") == "Checking price…", "shop waits for the price")
    p.js("(window.KavoNet.reply(%d, 0, ''), 0)" % nets[0]["id"])
    p.wait(60)
    check(p.text("pouch-status") == "Store unavailable offline", "offline store message")
    p.shot("shop")
    p.command("help")
    p.js("(document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})), 0)")
    p.wait(60)
    check(not p.visible("ov-help"), "Esc closes a panel")

    # Reach the end of the district: the result card, and a save right away.
    p.js("(KavoDash.app.close(), 0)")
    p.until(lambda: p.js("document.body.classList.contains('running')"), 30000)
    n = len(p.posts)
    p.js("(KavoDash.app.run.goal = 1, 0)")
    check(p.until(lambda: p.visible("card") and "Delivered!" in p.text("card"), 10000), "delivery shows the result card")
    saves = [json.loads(m["json"]) for m in p.posts[n:] if m.get("cmd") == "save"]
    check(len(saves) == 1 and saves[0]["runs"] == 1 and saves[0]["delivered"] == 1, "the finished run is saved")
    p.wait(300)
    p.shot("delivered")

    check(not p.errors(), "no page errors")
    p.close()


def small_window():
    print("-- a small window, new game")
    p = Page(None, (960, 600))
    check(p.until(lambda: any(m.get("cmd") == "ready" for m in p.posts)), "posts ready")
    check(p.text("hud-gems") == "0", "a new game starts with no gems")
    fits = p.js("(function () { var r = document.getElementById('card').getBoundingClientRect();"
                " var t = document.getElementById('toolbar').getBoundingClientRect();"
                " return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth && t.left >= 0; })()")
    check(fits, "title card and toolbar fit in 960x600")
    p.wait(300)
    p.shot("title-960x600")
    p.command("openSettings")
    p.shot("settings-960x600")
    check(not p.errors(), "no page errors")
    p.close()


def plain_browser():
    print("-- no KavoNative (plain browser)")
    p = Page(False, (1280, 800))
    p.until(lambda: p.js("!!(window.KavoGame && !window.KavoGame.queue)"), 5000)
    check(p.js("!window.KavoNative && typeof window.KavoGame.command === 'function' && typeof window.KavoNet.reply === 'function'"),
          "globals defined without the app")
    p.command("newGame")
    p.wait(2000)
    p.command("flushSave")
    check("Saving…" in p.toasts(), "flushSave still answers")
    p.js("(document.querySelector('[data-act=shop]').click(), 0)")
    p.until(lambda: p.text("pouch-status") == "Store unavailable offline", 5000)
    check(p.text("pouch-status") == "Store unavailable offline", "store is offline without the app: %r" % p.text("pouch-status"))
    p.command("openSettings")
    p.js("(function () { var i = document.getElementById('set-name'); i.value = 'Ode'; i.dispatchEvent(new Event('change')); return 0; })()")
    # Typing in the name field and Ctrl combinations never reach the game's keys.
    p.js("(function () { var i = document.getElementById('set-name'); i.focus();"
         " ['p', 'm', ' '].forEach(function (k) { i.dispatchEvent(new KeyboardEvent('keydown', {key: k, bubbles: true, cancelable: true})); });"
         " return 0; })()")
    check(p.visible("ov-settings"), "keys typed in the name field stay there")
    ctrl = p.js("(function () { var e = new KeyboardEvent('keydown', {key: 'p', ctrlKey: true, bubbles: true, cancelable: true});"
                " document.getElementById('set-name').dispatchEvent(e); var f = new KeyboardEvent('keydown', {key: 'a', ctrlKey: true, bubbles: true, cancelable: true});"
                " document.body.dispatchEvent(f); return [e.defaultPrevented, f.defaultPrevented]; })()")
    check(ctrl == [False, False] and p.visible("ov-settings"), "Ctrl keys are left alone")
    p.command("openMap")
    p.command("help")
    check(p.visible("ov-help"), "commands work without the app")
    check(p.js("document.querySelector('.card') && 1") == 1, "page intact")
    check(len([m for m in p.posts if m.get("cmd") != "log" or m.get("level") != "error"]) == 0, "nothing posted without the app")
    check(not p.errors(), "no page errors")
    p.close()


def main():
    Gtk.init([])
    with_app()
    small_window()
    plain_browser()
    print("page check:", "FAILED (%d)" % len(failures) if failures else "passed")
    sys.exit(1 if failures else 0)


main()
