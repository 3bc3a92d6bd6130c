"""Shared ground of the end-to-end tests: the stage (tools/demo/stage.py) for a test class, the
build's paths from the environment that CTest sets, and the evidence a failing test leaves."""

import functools
import os
import shutil
import signal
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "demo"))

import stage  # noqa: E402  (found through the path above)
from stage import wait_until  # noqa: E402,F401

WEBSITE = stage.WEBSITE_ROOT
GAME = f"https://game.{stage.DOMAIN}/"
# Timings of the road, in seconds after the intro sound started.
INTRO = 4.05
GRACE = 8


def setting(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest(f"{name} is not set: run through ctest")
    return value


def _stop_on_signal(number, frame):
    raise KeyboardInterrupt(f"signal {number}")


signal.signal(signal.SIGTERM, _stop_on_signal)


def web_processes(root):
    """The engine's web processes below the launcher `root`, by process id."""
    parents, names = {}, {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            names[int(entry.name)] = (entry / "comm").read_text().strip()
            parents[int(entry.name)] = int((entry / "stat").read_text().rpartition(")")[2].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    below = {root}
    changed = True
    while changed:
        changed = False
        for pid, parent in parents.items():
            if parent in below and pid not in below:
                below.add(pid)
                changed = True
    return sorted(pid for pid in below if names.get(pid, "").startswith("WebKitWebProces"))


class RoadTest(unittest.TestCase):
    """A test class with a stage of its own: the service starts once per class; each test starts
    its launchers and the stage stops them after the test."""

    binary_setting = "E2E_LAUNCHER_DEV"
    answers = {}

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the development game service's namespace needs root")
        cls.out = Path(setting("E2E_OUT")) / cls.__name__
        shutil.rmtree(cls.out, ignore_errors=True)
        cls.out.mkdir(parents=True)
        cls.stage = stage.Stage(cls.out / "stage", setting(cls.binary_setting),
                                setting("E2E_DEVSERVICE_STATE"), setting("E2E_STEAM_LIBRARY"))
        try:
            cls.stage.start()
        except BaseException:
            cls.stage.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stage.stop()

    def setUp(self):
        answers = {"website": "200", "game": "200", "pay": "200", "game_page_load": "normal",
                   "game_self_test": "off"}
        answers.update(self.answers)
        self.stage.set_answers(**answers)

    def tearDown(self):
        self.stage.stop_launchers()

    # Evidence of a failure: a screenshot of the whole screen and every launcher's stderr.
    def leave_evidence(self, name):
        folder = self.out / name
        folder.mkdir(parents=True, exist_ok=True)
        stage.screenshot(folder / "screen.png")
        for launcher in self.stage.launchers:
            shutil.copy(launcher.stderr_path, folder)
        for record in ("requests.jsonl", "page-reports.jsonl", "browser.log", "steam.log",
                       "devservice.log"):
            source = self.stage.work / record
            if source.exists():
                shutil.copy(source, folder)
        return folder

    # Window helpers, all read from the X server.
    def wait_for_windows(self, launcher, timeout, condition=bool):
        found = wait_until(lambda: (lambda windows: windows if condition(windows) else None)(
            stage.visible_windows(launcher.pid)), timeout)
        return found or []

    def wait_for_splash(self, launcher, timeout=15):
        windows = self.wait_for_windows(launcher, timeout)
        self.assertEqual(len(windows), 1, "the splash window did not appear")
        self.assertEqual(stage.window_name(windows[0]), "Cinderhold")
        return windows[0]

    def wait_for_exit(self, launcher, timeout):
        code = launcher.wait(timeout)
        self.assertIsNotNone(code, f"the launcher (pid {launcher.pid}) did not end within {timeout} s")
        return code


def scenario(method):
    """Runs a test; on failure leaves a screenshot and the launchers' stderr in the output folder
    and names it in the failure message."""
    @functools.wraps(method)
    def run(self):
        try:
            method(self)
        except unittest.SkipTest:
            raise
        except Exception as error:
            folder = self.leave_evidence(method.__name__)
            raise AssertionError(f"{error}\nevidence (screenshot, launcher stderr): {folder}") from error
    return run
