"""Valve's own Steam library beside the launcher, with no Steam client: the launcher's line on
stderr, and the road to the game as without Steam, the game window opened and staying, the game
page's achievements answered false. One case per Steamworks SDK version of the libraries that
tools/steam/fetch-redistributable caches; each run has an empty home folder of its own, so that no
Steam client of the machine's user can be reached. Valve's library writes lines of its own before
the launcher's; only the launcher's is matched."""

import os
import shutil
import time
import unittest
from pathlib import Path

from e2e import GRACE, RoadTest, scenario, setting, stage, wait_until

CASES = [
    # SDK, the launcher's line
    ("1.62", "steam unavailable: Some other failure"),
    ("1.60", "steam unavailable: libsteam_api.so is older than Steamworks SDK 1.61, the oldest the "
             "launcher works with (it lacks SteamAPI_SteamUserStats_v013)"),
]


class ValveLibrary(RoadTest):
    answers = {"game_self_test": "achievements"}

    def library(self, sdk):
        library = Path(setting("E2E_STEAM_REDISTRIBUTABLE")) / sdk / "libsteam_api.so"
        if not library.is_file():
            if os.environ.get("CI"):
                self.fail(f"{library} is missing: run tools/steam/fetch-redistributable")
            self.skipTest(f"Valve's library {library} is not fetched "
                          "(tools/steam/fetch-redistributable, run by scripts/install-deps)")
        return library

    @scenario
    def test_without_a_client_the_launcher_says_why_and_the_game_runs(self):
        for sdk, line in CASES:
            with self.subTest(sdk=sdk):
                shutil.copy2(self.library(sdk), self.stage.executable.parent / "libsteam_api.so")
                home = self.out / f"home-{sdk}"
                shutil.rmtree(home, ignore_errors=True)
                home.mkdir()
                reports = len(self.stage.reports())

                launcher = self.stage.launch(environment={"HOME": str(home)})
                splash = self.wait_for_splash(launcher)
                windows = self.wait_for_windows(launcher, GRACE + 20,
                                                lambda found: found and splash not in found)
                self.assertEqual(len(windows), 1, f"the game window was not revealed: {windows}")
                game = windows[0]

                # The game page's self-test: nothing unlocks without a client.
                report = wait_until(lambda: self.stage.reports()[reports:], 10)
                self.assertTrue(report, "the game page reported nothing")
                self.assertEqual(report[0]["calls"], [
                    {"name": "WELCOME_TO_CINDERHOLD", "answer": False},
                    {"name": "WELCOME_TO_CINDERHOLD", "answer": False},
                    {"name": "NOT_AN_ACHIEVEMENT", "answer": False}])

                # The window stays: the launcher still runs and shows the game a moment later.
                time.sleep(2)
                self.assertTrue(launcher.running(), f"the launcher ended: {launcher.stderr()}")
                self.assertEqual(stage.visible_windows(launcher.pid), [game])
                lines = launcher.stderr().splitlines()
                ours = [text for text in lines if text.startswith("steam ")]
                self.assertEqual(ours, [line], launcher.stderr())
                self.stage.stop_launchers()


if __name__ == "__main__":
    unittest.main()
