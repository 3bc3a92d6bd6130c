"""The launcher's windows under Wine, seen through the X server: opened maximised and black from
the first picture, 1280x800 when restored, never smaller than 960x600, and a hidden window that
stays unmapped until the launcher's reveal requests (sent from another thread) show it, and a
minimised window that still counts as visible and comes back maximised. The hidden window is
maximised while hidden: its client area and the web view's bounds already have the size it is
shown at, and the reveal brings no other; its restored placement is 1280x800 centred on the
monitor.

Sizes are logical pixels, scaled by the display's DPI: at 120 DPI (125 %) the restored window
measures 1600x1000 and the minimum 1200x750.

python3 window_test.py DRIVER.exe OUT_FOLDER DPI (under tools/with-display and
tests/shell/webview2/wine-display-prefix, which sets Wine's DPI)."""
import os
import re
import subprocess
import sys
import unittest

from winetest import WINE, screenshot, wait_for, wine_environment, x_windows

DRIVER, OUT, DPI = sys.argv[1], sys.argv[2], int(sys.argv[3])


def scaled(width, height):
    return f"{width * DPI // 96}x{height * DPI // 96}"


def fields(answer):
    return dict(re.findall(r"(\w+)=(\S+)", answer))


def size_of(text):
    width, height = text.split("x")
    return int(width), int(height)


def place_of(text):
    """(left, top, width, height) of the driver's WxH+X+Y."""
    match = re.fullmatch(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", text)
    width, height, left, top = map(int, match.groups())
    return left, top, width, height


def sizes_of(answer, field="resizes"):
    """Sizes the window's resize hook was given, in order: all of them, or those of `field`."""
    return [] if answer[field] == "none" else answer[field].split(",")


def maximised(name):
    """The mapped X window of that name once it covers most of the 1920x1080 screen."""
    for window in x_windows(name):
        if window["state"] == "IsViewable" and window["width"] * window["height"] > 1920 * 1080 * 0.8:
            return window
    return None


class Windows(unittest.TestCase):
    def setUp(self):
        os.makedirs(OUT, exist_ok=True)
        self.driver = subprocess.Popen([WINE, DRIVER], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True, env=wine_environment())

    def tearDown(self):
        if self.driver.poll() is None:
            self.driver.kill()
        self.driver.wait()

    def ask(self, command):
        self.driver.stdin.write(command + "\n")
        self.driver.stdin.flush()
        answer = self.driver.stdout.readline().strip()
        self.assertFalse(answer.startswith(("failed", "unknown")), answer)
        self.assertTrue(answer, f"no answer to {command}")
        return fields(answer)

    def black_fraction(self, name, window):
        """Takes a screenshot; the fraction of the window's inner pixels that are black."""
        width, _, pixels = screenshot(os.path.join(OUT, name))
        margin = 8
        black = total = 0
        for y in range(window["y"] + margin, window["y"] + window["height"] - margin, 7):
            for x in range(window["x"] + margin, window["x"] + window["width"] - margin, 7):
                offset = (y * width + x) * 3
                total += 1
                black += pixels[offset:offset + 3] == b"\0\0\0"
        return black / total if total else 0

    def wait_black(self, name, window):
        # Wine's X windows have no background of their own: until Wine has painted the window
        # with its class brush, X shows what lay below (blue). Windows shows the class brush at once.
        fractions = []
        def black():
            fractions.append(self.black_fraction(name, window))
            return fractions[-1] == 1.0
        try:
            wait_for(f"{name}: the window all black", black, attempts=50)
        except AssertionError:
            self.fail(f"{name}: black fractions seen {fractions[-5:]}")

    def test_the_launcher_windows(self):
        # A blue screen behind the windows, so a black window is the window's own doing. (display
        # answers 1 even when it has set the root's background: the screenshot is the check.)
        subprocess.run(["display", "-size", "1920x1080", "-window", "root", "xc:#2a4d7a"])
        _, _, empty = screenshot(os.path.join(OUT, "empty-screen.png"))
        self.assertEqual(empty[:3], b"\x2a\x4d\x7a")

        opened = self.ask("open")
        self.assertEqual((opened["visible"], opened["zoomed"]), ("1", "1"), opened)
        self.assertEqual(opened["per_monitor"], "1", "the manifest's DPI awareness")
        self.assertEqual(opened["code_page"], "65001", "the manifest's UTF-8 code page")
        self.assertEqual(opened["icon"], "1", "the resource script's icon")
        self.assertEqual(opened["resized"], opened["client"], "the resize hook saw the maximised size")
        self.assertEqual(opened["client"], opened["maximised_client"], opened)

        window = wait_for("the splash window mapped maximised", lambda: maximised("Cinderhold"))
        client = size_of(opened["client"])
        self.assertGreater(client[0] * client[1], 1920 * 1080 * 0.8, "maximised on the 1920x1080 screen")
        self.wait_black("maximised.png", window)

        restored = self.ask("restore")
        self.assertEqual((restored["zoomed"], restored["client"]), ("0", scaled(1280, 800)), restored)
        self.assertEqual(restored["resized"], restored["client"])

        shrunk = self.ask("shrink")
        self.assertEqual(shrunk["client"], scaled(960, 600), "SetWindowPos below the minimum")
        # The user's resizes through the window manager: one that is allowed, then one below the
        # minimum, which ends at the minimum. (Wine gives a resizable window no minimum size hint,
        # so the X frame itself takes the smaller size; the window's own size is held.)
        window = [w for w in x_windows("Cinderhold") if w["state"] == "IsViewable"][0]
        allowed = scaled(1000, 700)
        subprocess.run(["xdotool", "windowsize", window["id"], *allowed.split("x")], check=True)
        wait_for(f"the window resized to {allowed}", lambda: self.ask("size")["client"] == allowed)
        subprocess.run(["xdotool", "windowsize", window["id"], "400", "300"], check=True)
        after = wait_for("the window resized again",
                         lambda: (lambda size: size if size["client"] != allowed else None)(
                             self.ask("size")))
        self.assertEqual(after["client"], scaled(960, 600), after)

        # Made on the splash window's monitor, hidden and already maximised there as the system
        # maximises (the frame's borders overhanging the work area): the program and the resize
        # hook see the size it will be shown at, and nothing else.
        hidden = self.ask("hidden")
        self.assertEqual((hidden["visible"], hidden["zoomed"]), ("0", "1"), hidden)
        self.assertEqual(hidden["frame"], hidden["maximised_frame"], hidden)
        self.assertEqual(hidden["client"], hidden["maximised_client"], hidden)
        self.assertEqual(hidden["bounds"], hidden["client"], "the web view's bounds")
        self.assertEqual(set(sizes_of(hidden)), {hidden["client"]}, hidden)
        # Restored later, it takes the restored size, centred in the work area.
        self.assertEqual(hidden["restored_client"], scaled(1280, 800), hidden)
        work_left, work_top, work_width, work_height = place_of(hidden["work"])
        left, top, width, height = place_of(hidden["restored"])
        self.assertEqual((left, top), (work_left + (work_width - width) // 2,
                                       work_top + (work_height - height) // 2), hidden)
        # Whatever Wine made for it on the X side, nothing of the hidden window is mapped.
        self.assertEqual([w for w in x_windows("Cinderhold Game") if w["state"] != "IsUnMapped"], [])
        self.assertEqual(self.ask("game")["visible"], "0")

        # The reveal shows it where it was, at the size it had, still with its restored placement,
        # and gives the resize hook no other size.
        revealed = self.ask("reveal")
        self.assertEqual((revealed["visible"], revealed["zoomed"]), ("1", "1"), revealed)
        self.assertEqual(
            (revealed["shown_client"], revealed["shown_frame"], revealed["shown_restored"]),
            (hidden["client"], hidden["frame"], hidden["restored"]), revealed)
        self.assertTrue(all(size == hidden["client"] for size in sizes_of(revealed, "brought")),
                        revealed)
        game = wait_for("the game window mapped maximised", lambda: maximised("Cinderhold Game"))
        self.wait_black("revealed.png", game)
        # Mapped, the window is framed by the X window manager, which Wine follows. Where the
        # manager's title bar ends where the window's caption does, the size stays; where it does
        # not (openbox's title bar keeps its height at 120 DPI, the caption grows), Wine fits the
        # client area below the title bar, still maximised across the work area.
        mapped = self.ask("game")
        later = sizes_of(mapped)[len(sizes_of(hidden)):]
        if game["y"] == int(hidden["client_top"]):
            self.assertTrue(all(size == hidden["client"] for size in later), mapped)
        else:
            self.assertEqual(mapped["zoomed"], "1", mapped)
            self.assertTrue(all(size_of(size)[0] == work_width for size in later), mapped)

        # Minimised, the window still counts as visible; brought back, it is maximised as before.
        minimised = self.ask("minimise")
        self.assertEqual((minimised["minimised"], minimised["shown"]), ("1", "1"), minimised)
        wait_for("the minimised window unmapped", lambda: not maximised("Cinderhold Game"))
        brought = self.ask("bring")
        self.assertEqual((brought["minimised"], brought["zoomed"], brought["visible"]),
                         ("0", "1", "1"), brought)
        wait_for("the game window mapped maximised again", lambda: maximised("Cinderhold Game"))

        self.driver.stdin.write("close\n")
        self.driver.stdin.flush()
        self.driver.stdin.close()
        rest = self.driver.stdout.read()
        self.assertIn("closed 2", rest)
        self.assertEqual(self.driver.wait(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
