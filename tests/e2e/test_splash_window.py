"""The splash window outlives its page's web process: ended under the intro, the splash page is
loaded again and its intro reports its end as before, so the game still follows; ended under the
status page, the status page comes back and its button still works; ended again within a minute,
the window closes and the launcher ends instead of leaving a blank window."""

import os
import signal
import time
import unittest

from e2e import GRACE, INTRO, RoadTest, scenario, stage, wait_until, web_processes

RELOADED = "splash window's web process crashed: loading its page again"
GAVE_UP = "splash window's web process crashed again within a minute: closing the window"


class SplashWindow(RoadTest):

    def end_web_processes(self, launcher, count=1):
        """Kills the launcher's web processes once `count` of them run. The engine's UI process
        aborts when a web process dies before it has told its id, so each is given a moment."""
        processes = wait_until(lambda: (lambda found: found if len(found) >= count else None)(
            web_processes(launcher.pid)), 10)
        self.assertTrue(processes, f"fewer than {count} web processes: {web_processes(launcher.pid)}")
        time.sleep(1)
        for pid in processes:
            os.kill(pid, signal.SIGKILL)

    def status_shown(self):
        return stage.count_colour(stage.screen_pixels(), stage.STATUS_RED) > 200

    @scenario
    def test_ended_under_the_intro_the_intro_plays_again_and_the_game_follows(self):
        launcher = self.stage.launch()
        splash = self.wait_for_splash(launcher)
        self.assertTrue(launcher.wait_for_intro(15), "the intro sound never started")
        # Every web process goes, the splash page's and the hidden game page's alike.
        self.end_web_processes(launcher, count=2)
        self.assertTrue(wait_until(lambda: RELOADED in launcher.stderr(), 10), launcher.stderr())
        game = self.wait_for_windows(launcher, INTRO + GRACE + 15,
                                     lambda found: found and splash not in found)
        self.assertEqual(len(game), 1, f"the game window was not revealed\n{launcher.stderr()}")
        self.assertTrue(launcher.running())

    def status_page_ended_once(self):
        """A launcher on the maintenance page whose web process has ended once and whose page has
        come back; answers the launcher and its splash window."""
        self.stage.set_answers(game="503")
        launcher = self.stage.launch()
        splash = self.wait_for_splash(launcher)
        self.assertTrue(wait_until(self.status_shown, INTRO + 10, interval=0.2),
                        "the maintenance page did not appear")
        self.end_web_processes(launcher)
        self.assertTrue(wait_until(lambda: RELOADED in launcher.stderr(), 10), launcher.stderr())
        self.assertTrue(wait_until(self.status_shown, 15, interval=0.2),
                        "the maintenance page did not come back")
        self.assertEqual(stage.visible_windows(launcher.pid), [splash])
        return launcher, splash

    @scenario
    def test_ended_under_the_status_page_it_comes_back_then_gives_up_the_second_time(self):
        launcher, _ = self.status_page_ended_once()
        # The same trouble again within the minute: no third page, the launcher ends.
        self.end_web_processes(launcher)
        self.assertEqual(self.wait_for_exit(launcher, 15), 0, launcher.stderr())
        self.assertIn(GAVE_UP, launcher.stderr())

    @scenario
    def test_the_page_that_came_back_still_answers_its_button(self):
        launcher, splash = self.status_page_ended_once()
        # Try Again: this launcher ends with 0 and a new one starts.
        stage.activate(splash)
        stage.press_keys("Tab", "Return")
        self.assertEqual(self.wait_for_exit(launcher, 10), 0, "Try Again did not end this launcher")


if __name__ == "__main__":
    unittest.main()
