"""The status page instead of the game: update for a 426 from either host, maintenance for a
server error, an unreachable, hanging or untrusted game host, and for the production flavour,
which does not trust the development service. Which page shows is read from outside: the splash
window stays and shows the status page's red (#e11d48), the game host never sees the web view, and
the page's one button (Tab, Enter) either opens the download page in the browser (update) or
starts a new launcher and ends this one with 0 (maintenance)."""

import time
import unittest

from e2e import INTRO, RoadTest, scenario, stage, wait_until

DOWNLOAD = "https://cinderhold.example/playnow"
USER_AGENT = "Cinderhold/1.0.11"


class StatusPages(RoadTest):

    def status_shown(self, launcher, splash, earliest, timeout):
        """Waits for the status page's red in the splash window; answers when it appeared."""
        shown = wait_until(lambda: stage.count_colour(stage.screen_pixels(), stage.STATUS_RED) > 200,
                           timeout, interval=0.2)
        self.assertTrue(shown, "no status page appeared")
        at = time.monotonic()
        self.assertGreater(at, earliest, "the status page came before the intro was over")
        self.assertEqual(stage.visible_windows(launcher.pid), [splash], "the splash window did not stay")
        self.assertFalse([r for r in self.stage.requests()
                          if r["host"] == "game" and r["user_agent"] != USER_AGENT],
                         "the game page was loaded although the status page shows")
        return at

    def press_the_button(self, splash):
        stage.activate(splash)
        stage.press_keys("Tab", "Return")

    def run_to_status(self, timeout, executable=None, arguments=()):
        launcher = self.stage.launch(*arguments, executable=executable)
        splash = self.wait_for_splash(launcher)
        intro = launcher.wait_for_intro(15)
        self.assertTrue(intro, "the intro sound never started")
        self.status_shown(launcher, splash, intro + INTRO - 0.5, timeout)
        return launcher, splash

    def check_update_page(self, launcher, splash):
        self.press_the_button(splash)
        self.assertTrue(wait_until(lambda: DOWNLOAD in self.stage.browser_opened(), 5),
                        f"the download page did not open; the browser saw {self.stage.browser_opened()}")
        self.assertTrue(launcher.running(), "the update page's button ended the launcher")

    def check_maintenance_page(self, launcher, splash):
        self.press_the_button(splash)
        self.assertEqual(self.wait_for_exit(launcher, 10), 0, "Try Again did not end this launcher with 0")
        successor = wait_until(lambda: [p for p in self.stage.launcher_processes() if p != launcher.pid], 5)
        self.assertTrue(successor, "Try Again started no new launcher")
        return successor[0]

    @scenario
    def test_update_for_426_from_either_host(self):
        for host in ("website", "game"):
            with self.subTest(host=host):
                self.stage.set_answers(**{"website": "200", "game": "200", host: "426"})
                launcher, splash = self.run_to_status(INTRO + 6)
                self.check_update_page(launcher, splash)
                self.stage.stop_launchers()

    @scenario
    def test_maintenance_for_a_failing_game_host(self):
        for answer in ("503", "reset", "untrusted"):
            with self.subTest(game=answer):
                self.stage.set_answers(game=answer)
                launcher, splash = self.run_to_status(INTRO + 6)
                self.check_maintenance_page(launcher, splash)
                self.stage.stop_launchers()

    @scenario
    def test_maintenance_after_twelve_seconds_for_a_hanging_game_host(self):
        self.stage.set_answers(game="hang")
        launcher = self.stage.launch()
        splash = self.wait_for_splash(launcher)
        self.status_shown(launcher, splash, launcher.started + 12, 25)
        self.check_maintenance_page(launcher, splash)

    @scenario
    def test_try_again_restarts_with_the_same_command_line(self):
        self.stage.set_answers(game="503")
        launcher, splash = self.run_to_status(INTRO + 6, arguments=("--from-e2e", "two words"))
        successor = self.check_maintenance_page(launcher, splash)
        with open(f"/proc/{successor}/cmdline", "rb") as found:
            command_line = found.read().split(b"\0")[:-1]
        self.assertEqual(command_line[1:], [b"--from-e2e", b"two words"])
        # The new launcher goes through the whole start again: splash and intro.
        windows = wait_until(lambda: stage.visible_windows(successor), 15)
        self.assertTrue(windows, "the new launcher showed no window")

    @scenario
    def test_production_flavour_does_not_trust_the_development_service(self):
        launcher, splash = self.run_to_status(INTRO + 6, executable=self.production_copy())
        self.check_maintenance_page(launcher, splash)

    def production_copy(self):
        import shutil
        from e2e import setting
        target = self.stage.work / "run" / "cinderhold"
        if not target.exists():
            shutil.copy2(setting("E2E_LAUNCHER"), target)
        return target


if __name__ == "__main__":
    unittest.main()
