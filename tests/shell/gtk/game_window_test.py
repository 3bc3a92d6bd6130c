"""The game window on the real WebKitGTK under an X display (game_window_probe): its page is served
here over plain HTTP on loopback, links reach a recording browser registered as the player's
default handler, and the probe runs with a home folder of its own, which must stay empty.

Usage: game_window_test.py PROBE"""

import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

PROBE = None


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


class GameHost:
    """The game's origin: pages by path, every request written down in order."""

    def __init__(self, pages):
        self.requests = []
        self.lock = threading.Lock()
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with host.lock:
                    host.requests.append(self.path)
                path = self.path.split("?")[0]
                if path not in pages:
                    self.send_error(404)
                    return
                status, headers, body = pages[path]
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def seen(self):
        with self.lock:
            return list(self.requests)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Player:
    """A player's folders for one run: an empty home, the engine's data, cache and configuration
    beside it, and a recording browser as the default handler of web addresses."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="game-window-"))
        self.home = self.root / "home"
        for folder in ("home", "data/applications", "config", "cache", "runtime"):
            (self.root / folder).mkdir(parents=True)
        (self.root / "runtime").chmod(0o700)
        self.browser_log = self.root / "browser.log"
        recorder = self.root / "record-browser"
        recorder.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.browser_log}'\n")
        recorder.chmod(0o755)
        (self.root / "data/applications/test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recording browser\n"
            f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        (self.root / "config/mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
            "x-scheme-handler/https=test-browser.desktop\n")

    def environment(self):
        keep = ("DISPLAY", "PATH", "LANG", "XAUTHORITY")
        environment = {name: os.environ[name] for name in keep if name in os.environ}
        environment.update({
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CONFIG_HOME": str(self.root / "config"),
            "XDG_CACHE_HOME": str(self.root / "cache"),
            "XDG_RUNTIME_DIR": str(self.root / "runtime"),
        })
        return environment

    def opened(self):
        return self.browser_log.read_text().splitlines() if self.browser_log.exists() else []

    def home_contents(self):
        return sorted(str(path.relative_to(self.home)) for path in self.home.rglob("*"))

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def window_state(probe):
    """The _NET_WM_STATE of the probe's one visible window; None while it has not one."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(probe.pid)],
                           capture_output=True, text=True).stdout.split()
    if len(found) != 1:
        return None
    return subprocess.run(["xprop", "-id", found[0], "_NET_WM_STATE"],
                          capture_output=True, text=True).stdout


class GameWindow(unittest.TestCase):
    def run_probe(self, host, player, unguarded=False):
        out = player.root / "probe.out"
        err = player.root / "probe.err"
        with out.open("w") as stdout, err.open("w") as stderr:
            probe = subprocess.Popen(
                [PROBE, "--app-id", f"test.cinderhold.game.{os.getpid()}", "--game",
                 host.origin + "/", "--unguarded", "yes" if unguarded else "no"],
                env=player.environment(), stdout=stdout, stderr=stderr, cwd=player.root)
        self.addCleanup(lambda: (probe.kill(), probe.wait()))
        return probe, (lambda: out.read_text()), (lambda: err.read_text())

    def test_downloads_go_to_the_browser_and_the_game_page_stays(self):
        # The page follows a same-origin link answered as an attachment, then one with the download
        # attribute, then reports that it is still the page it was, over and over.
        page = b"""<!doctype html><meta charset="utf-8"><title>Game</title>
<body style="background:#000"><a id="save" href="/save.bin">save</a>
<a id="export" href="/export.bin" download>export</a><script>
var token = String(Math.random()).slice(2);
var step = 0;
window.addEventListener("load", function () {
  setInterval(function () {
    step += 1;
    if (step === 1) document.getElementById("save").click();
    if (step === 3) document.getElementById("export").click();
    fetch("/alive?" + token + "&" + step);
  }, 300);
});
</script>"""
        saved = (200, {"Content-Type": "application/octet-stream",
                       "Content-Disposition": 'Attachment; filename="save.bin"'}, b"SAVE" * 256)
        host = GameHost({
            "/": (200, {"Content-Type": "text/html"}, page),
            "/save.bin": saved,
            "/export.bin": (200, {"Content-Type": "application/octet-stream"}, b"EXPORT" * 256),
        })
        self.addCleanup(host.stop)
        player = Player()
        self.addCleanup(player.remove)
        probe, out, err = self.run_probe(host, player)

        expected = [host.origin + "/save.bin", host.origin + "/export.bin"]
        self.assertTrue(wait_until(lambda: len(player.opened()) >= 2, 60),
                        f"opened: {player.opened()}\n{out()}{err()}")
        self.assertEqual(player.opened(), expected)

        # The page that started both downloads still runs, and is the first and only page.
        alive = lambda: [r for r in host.seen() if r.startswith("/alive?")]
        downloads_seen = len(host.seen())
        self.assertTrue(wait_until(lambda: any(host.seen().index(r) >= downloads_seen
                                               for r in alive()), 30), host.seen())
        tokens = {r.split("?")[1].split("&")[0] for r in alive()}
        self.assertEqual(len(tokens), 1, host.seen())
        self.assertEqual([r for r in host.seen() if r == "/"], ["/"], host.seen())
        self.assertIsNone(probe.poll(), err())
        events = out().splitlines()
        # The engine reports the load that became a download as started and finished on the page
        # that stays; it never failed.
        self.assertEqual({e for e in events if e.startswith("load-finished")},
                         {f"load-finished {host.origin}/"}, out())
        self.assertFalse([e for e in events if e.startswith("load-failed")], out())

        probe.kill()
        probe.wait()
        self.assertEqual(player.home_contents(), [], "something was written in the player's home")
        self.assertEqual(player.opened(), expected)


    def test_fullscreen_fills_the_screen_and_leaving_it_maximises_the_window(self):
        # The page asks for fullscreen when the launcher gives it a gesture, and leaves it when
        # the test says so.
        page = b"""<!doctype html><meta charset="utf-8"><title>Game</title>
<body style="background:#000"><script>
window.fromLauncher = function () { document.documentElement.requestFullscreen(); };
document.addEventListener("fullscreenchange", function () {
  fetch("/state?" + (document.fullscreenElement ? "full" : "framed"));
});
setInterval(function () {
  fetch("/leave").then(function (r) { return r.text(); }).then(function (t) {
    if (t === "yes" && document.fullscreenElement) document.exitFullscreen();
  });
}, 200);
</script>"""
        leave = {"now": b"no"}

        class Pages(dict):
            def __getitem__(self, path):
                if path == "/leave":
                    return (200, {"Content-Type": "text/plain"}, leave["now"])
                return dict.__getitem__(self, path)

            def __contains__(self, path):
                return path == "/leave" or dict.__contains__(self, path)

        host = GameHost(Pages({"/": (200, {"Content-Type": "text/html"}, page),
                               "/state": (204, {}, b"")}))
        self.addCleanup(host.stop)
        player = Player()
        self.addCleanup(player.remove)
        probe, out, err = self.run_probe(host, player)

        state = lambda: window_state(probe)
        self.assertTrue(wait_until(lambda: "/state?full" in host.seen(), 60),
                        f"{host.seen()}\n{out()}{err()}")
        self.assertTrue(wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in (state() or ""), 20),
                        state())
        leave["now"] = b"yes"
        self.assertTrue(wait_until(lambda: "/state?framed" in host.seen(), 30), host.seen())
        self.assertTrue(wait_until(lambda: (lambda s: "_NET_WM_STATE_FULLSCREEN" not in s
                                            and "_NET_WM_STATE_MAXIMIZED_VERT" in s
                                            and "_NET_WM_STATE_MAXIMIZED_HORZ" in s)(state() or ""),
                                   20), state())
        self.assertIsNone(probe.poll(), err())

    def test_a_page_of_another_origin_does_not_fill_the_screen(self):
        # The window is built on one origin; its page moves to another (nothing guards this
        # window's navigations), which asks for fullscreen with the launcher's gesture.
        other = GameHost({
            "/": (200, {"Content-Type": "text/html"}, b"""<!doctype html><meta charset="utf-8">
<body style="background:#000"><script>
window.fromLauncher = function () {
  document.documentElement.requestFullscreen().then(
      function () { fetch("/asked?entered"); }, function () { fetch("/asked?refused"); });
};
</script>"""),
            "/asked": (204, {}, b""),
        })
        self.addCleanup(other.stop)
        host = GameHost({"/": (302, {"Location": other.origin + "/"}, b"")})
        self.addCleanup(host.stop)
        player = Player()
        self.addCleanup(player.remove)
        probe, out, err = self.run_probe(host, player, unguarded=True)

        self.assertTrue(wait_until(lambda: [r for r in other.seen() if r.startswith("/asked")], 60),
                        f"{other.seen()}\n{out()}{err()}")
        self.assertTrue(wait_until(lambda: window_state(probe) is not None, 20), err())
        # Asked for and answered: the window has had every chance to go fullscreen.
        for _ in range(10):
            self.assertNotIn("_NET_WM_STATE_FULLSCREEN", window_state(probe) or "")
            time.sleep(0.1)
        self.assertIsNone(probe.poll(), err())

    def test_permission_requests_are_answered_without_a_prompt(self):
        # What the game needs is granted to its own origin (pointer lock, with the launcher's
        # gesture; its sound without one); everything else is denied, at once, every time.
        page = b"""<!doctype html><meta charset="utf-8"><title>Game</title>
<body style="background:#000"><script>
function tell(what) { fetch("/told?" + what); }
window.fromLauncher = function () { document.body.requestPointerLock(); };
document.addEventListener("pointerlockchange", function () {
  tell("pointer-" + (document.pointerLockElement ? "locked" : "free"));
});
document.addEventListener("pointerlockerror", function () { tell("pointer-refused"); });
Notification.requestPermission().then(function (p) { tell("notifications-" + p); });
navigator.geolocation.getCurrentPosition(function () { tell("location-granted"); },
                                         function (e) { tell("location-" + e.code); });
var sound = new AudioContext();
setTimeout(function () { tell("sound-" + sound.state); }, 500);
</script>"""
        host = GameHost({"/": (200, {"Content-Type": "text/html"}, page), "/told": (204, {}, b"")})
        self.addCleanup(host.stop)
        player = Player()
        self.addCleanup(player.remove)
        probe, out, err = self.run_probe(host, player)

        def told():
            """The first answer of each kind, by kind (a lock is given up when the window loses
            the focus, so later pointer reports may differ)."""
            first = {}
            for request in host.seen():
                if request.startswith("/told?"):
                    kind, _, answer = request.split("?")[1].partition("-")
                    first.setdefault(kind, answer)
            return first

        expected = {"location": "1", "notifications": "denied", "pointer": "locked",
                    "sound": "running"}
        self.assertTrue(wait_until(lambda: told().keys() == expected.keys(), 60),
                        f"{told()}\n{out()}{err()}")
        self.assertEqual(told(), expected)
        self.assertIsNone(probe.poll(), err())

    def test_browser_keys_and_the_back_button_leave_the_game_as_it_is(self):
        # Two pages of the game, the second reached by a link: a way back exists. The second page
        # reports its width (a zoom changes it) and who it is, over and over.
        first = b"""<!doctype html><body style="background:#000"><a id="on" href="/two">on</a>
<script>setTimeout(function () { document.getElementById("on").click(); }, 300);</script>"""
        second = b"""<!doctype html><body style="background:#000"><script>
var token = String(Math.random()).slice(2);
setInterval(function () { fetch("/alive?" + token + "&" + window.innerWidth); }, 200);
</script>"""
        host = GameHost({"/": (200, {"Content-Type": "text/html"}, first),
                         "/two": (200, {"Content-Type": "text/html"}, second),
                         "/alive": (204, {}, b"")})
        self.addCleanup(host.stop)
        player = Player()
        self.addCleanup(player.remove)
        probe, out, err = self.run_probe(host, player)
        alive = lambda: [r.split("?")[1] for r in host.seen() if r.startswith("/alive?")]
        self.assertTrue(wait_until(alive, 60), f"{host.seen()}\n{out()}{err()}")
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(probe.pid)],
                                capture_output=True, text=True).stdout.split()
        self.assertEqual(len(window), 1)
        subprocess.run(["xdotool", "windowactivate", "--sync", window[0]], check=False)
        subprocess.run(["xdotool", "mousemove", "--window", window[0], "300", "300"], check=True)

        pages = [r for r in host.seen() if not r.startswith("/alive")]
        for action in (["click", "8"], ["key", "alt+Left"], ["key", "BackSpace"], ["key", "F5"],
                       ["key", "ctrl+r"], ["key", "ctrl+shift+r"], ["key", "ctrl+p"],
                       ["key", "ctrl+f"], ["key", "F12"], ["key", "ctrl+shift+i"], ["key", "ctrl+shift+d"],
                       ["key", "ctrl+plus"], ["key", "ctrl+minus"]):
            subprocess.run(["xdotool", *action], check=True)
        # The page has reported a good many times since the last key.
        reported = len(alive())
        self.assertTrue(wait_until(lambda: len(alive()) >= reported + 5, 20), host.seen())
        self.assertEqual([r for r in host.seen() if not r.startswith("/alive")], pages,
                         "a key or the back button loaded a page")
        self.assertEqual(len(set(alive())), 1, f"the page changed or was zoomed: {set(alive())}")
        self.assertEqual(len(subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(probe.pid)],
            capture_output=True, text=True).stdout.split()), 1, "a dialog opened")
        self.assertIsNone(probe.poll(), err())


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
