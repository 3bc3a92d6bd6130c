"""The launcher's windows from outside: a second copy hands over and brings the visible window to
the front; closing the splash window during the intro ends the process with 0, also while the game
window already exists, hidden."""

import time
import unittest

from e2e import INTRO, RoadTest, scenario, stage, wait_until

USER_AGENT = "Cinderhold/1.0.11"


class Windows(RoadTest):

    def second_copy_brings_to_front(self, first, window):
        stage.activate(window)
        self.assertTrue(stage.minimize(window), "the window manager did not minimise the window")
        second = self.stage.launch()
        self.assertEqual(self.wait_for_exit(second, 10), 0, "the second copy did not end with 0")
        self.assertTrue(wait_until(lambda: "HIDDEN" not in stage.window_state(window)
                                   and stage.active_window() == window, 5),
                        "the running copy's window did not come to the front")
        self.assertEqual(stage.visible_windows(second.pid), [])
        self.assertTrue(first.running())

    @scenario
    def test_second_copy_brings_the_visible_window_to_the_front(self):
        first = self.stage.launch()
        splash = self.wait_for_splash(first)
        self.second_copy_brings_to_front(first, splash)
        game = self.wait_for_windows(first, INTRO + 12, lambda found: found and splash not in found)
        self.assertEqual(len(game), 1, "the game window did not replace the splash window")
        self.second_copy_brings_to_front(first, game[0])

    @scenario
    def test_closing_the_splash_window_during_the_intro_ends_with_0(self):
        cases = (
            # (answers, what exists when the splash window closes)
            ({"game": "hang"}, "the probe still waits for the game host"),
            ({"game": "200", "game_page_load": "never"}, "the game window exists, hidden"),
        )
        for answers, situation in cases:
            with self.subTest(situation=situation):
                self.stage.set_answers(**answers)
                launcher = self.stage.launch()
                splash = self.wait_for_splash(launcher)
                intro = launcher.wait_for_intro(15)
                self.assertTrue(intro, "the intro sound never started")
                if answers["game"] == "200":
                    self.assertTrue(wait_until(lambda: [r for r in self.stage.requests()
                                                        if r["host"] == "game" and r["path"] == "/"
                                                        and r["user_agent"] != USER_AGENT], INTRO - 1),
                                    "the hidden game window did not ask for the game page during the intro")
                self.assertLess(time.monotonic() - intro, INTRO - 0.5, "too late: the intro is over")
                stage.close_window(splash)
                self.assertEqual(self.wait_for_exit(launcher, 10), 0)
                self.stage.stop_launchers()


if __name__ == "__main__":
    unittest.main()
