"""Leaving the game page: a website link goes to the system browser (a recording default handler
registered for the test user), the payment pages and PayPal open nowhere, also behind a server
redirect from the game host, a target=_blank link
opens nothing, and window.open opens no launcher window."""

import unittest

from e2e import GRACE, INTRO, RoadTest, scenario, stage, wait_until

GAME = "https://game.cinderhold.example/"
WEBSITE = "https://cinderhold.example/"


class Navigation(RoadTest):
    answers = {"game_self_test": "navigation"}

    @scenario
    def test_links_from_the_game_page(self):
        launcher = self.stage.launch()
        splash = self.wait_for_splash(launcher)
        game = self.wait_for_windows(launcher, INTRO + GRACE + 8, lambda found: found and splash not in found)
        self.assertEqual(len(game), 1)

        report = wait_until(self.stage.reports, 15)
        self.assertTrue(report, "the game page reported nothing")
        report = report[0]
        self.assertEqual(report["clicked"], [
            WEBSITE, "https://cinderhold.example/supporters", "https://cinderhold.example/play/payment-gold",
            "https://pay.cinderhold.example/", "https://www.paypal.com/", GAME + "checkout", WEBSITE])
        self.assertEqual(report["location"], GAME, "the game window left the game page")
        self.assertEqual(self.stage.browser_opened(), [WEBSITE],
                         "only the website link (without a target) goes to the browser")

        # window.open from a key press on the focused button: the browser gets the address, and no
        # launcher window opens.
        self.assertEqual(report["focused"], "popupButton")
        stage.activate(game[0])
        stage.press_keys("Return")
        self.assertTrue(wait_until(lambda: len(self.stage.browser_opened()) == 2, 5),
                        f"window.open reached no browser: {self.stage.browser_opened()}")
        self.assertEqual(self.stage.browser_opened(), [WEBSITE, WEBSITE])
        self.assertEqual(stage.visible_windows(launcher.pid), game, "a launcher window opened")
        self.assertFalse([r for r in self.stage.requests() if r["host"] == "pay"], "the payment host was asked")


if __name__ == "__main__":
    unittest.main()
