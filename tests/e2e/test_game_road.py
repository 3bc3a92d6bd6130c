"""The road to the game: splash and intro, the game window revealed after the intro, the splash
window closed; the game page's achievements through the Steam stand-in; the Discord presence."""

import time
import unittest

from e2e import GRACE, INTRO, RoadTest, scenario, stage, wait_until

DISCORD_APPLICATION = "1318470562093385728"
USER_AGENT = "Cinderhold/1.0.11"


class GameRoad(RoadTest):
    answers = {"game_self_test": "achievements"}

    def wait_for_reveal(self, launcher, splash, timeout):
        """Waits until the game window is the one visible window; answers it and when it showed."""
        windows = self.wait_for_windows(launcher, timeout, lambda found: found and splash not in found)
        self.assertEqual(len(windows), 1, f"expected the game window alone, saw {windows}")
        return windows[0], time.monotonic()

    @scenario
    def test_splash_intro_then_game_with_achievements_and_presence(self):
        launcher = self.stage.launch()
        splash = self.wait_for_splash(launcher)
        self.assertLessEqual({"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}, stage.window_state(splash))

        # The presence: handshake and first update come at the start, while the splash shows.
        frames = wait_until(lambda: [f for f in self.stage.discord.received() if f[1] == 1], 5)
        self.assertTrue(frames, "no presence reached the Discord stand-in")
        handshake = self.stage.discord.received()[0]
        self.assertEqual((handshake[1], handshake[2]), (0, {"client_id": DISCORD_APPLICATION, "v": 1}))
        update = frames[0][2]
        self.assertEqual(update["cmd"], "SET_ACTIVITY")
        self.assertEqual(update["args"]["pid"], launcher.pid)
        activity = update["args"]["activity"]
        self.assertEqual(activity["details"], "Play Cinderhold")
        self.assertEqual(activity["assets"], {"large_image": "cinderhold-icon"})
        self.assertEqual(activity["buttons"], [{"label": "Play now!", "url": "https://cinderhold.example"}])
        self.assertLessEqual(abs(activity["timestamps"]["start"] - time.time()), 10)

        intro = launcher.wait_for_intro(15)
        self.assertTrue(intro, "the intro sound never started")
        # During the intro the splash window is the only one shown.
        time.sleep(max(0.0, intro + INTRO - 0.6 - time.monotonic()))
        self.assertEqual(stage.visible_windows(launcher.pid), [splash])

        game, shown = self.wait_for_reveal(launcher, splash, GRACE + 6)
        self.assertLess(frames[0][0], intro + INTRO, "the presence came after the intro")
        self.assertGreater(shown - intro, INTRO - 0.5)
        # The game page loads well within the intro: the reveal follows the intro's end, not the
        # grace period's.
        self.assertLess(shown - intro, INTRO + GRACE - 0.7, "the reveal waited for the grace period")
        self.assertEqual(stage.window_name(game), "Cinderhold")
        self.assertTrue(wait_until(lambda: stage.active_window() == game, 3), "the game window is not focused")
        self.assertLessEqual({"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}, stage.window_state(game))

        # The page's self-test: the same achievement twice, then a name off the list.
        report = wait_until(lambda: self.stage.reports(), 10)
        self.assertTrue(report, "the game page reported nothing")
        self.assertEqual(report[0]["calls"], [
            {"name": "WELCOME_TO_CINDERHOLD", "answer": True},
            {"name": "WELCOME_TO_CINDERHOLD", "answer": False},
            {"name": "NOT_AN_ACHIEVEMENT", "answer": False}])
        calls = self.stage.steam_calls()
        self.assertIn("InitFlat SteamAppId=3021740 SteamGameId=3021740", calls)
        self.assertEqual(calls.count("SetAchievement WELCOME_TO_CINDERHOLD"), 1)
        self.assertEqual(calls.count("StoreStats"), 1)
        self.assertFalse([c for c in calls if "NOT_AN_ACHIEVEMENT" in c], "an unknown name reached Steam")

        # The probe asked both hosts as the launcher; the game page came from the game host.
        requests = self.stage.requests()
        probes = [(r["host"], r["path"]) for r in requests if r["user_agent"] == USER_AGENT]
        self.assertEqual(probes, [("website", "/"), ("game", "/")])
        self.assertTrue([r for r in requests if r["host"] == "game" and r["path"] == "/"
                         and r["user_agent"] != USER_AGENT], "the game window never asked for the page")

        stage.close_window(game)
        self.assertEqual(self.wait_for_exit(launcher, 10), 0)


class SlowGamePage(RoadTest):
    answers = {"game_page_load": "never"}

    @scenario
    def test_game_shown_eight_seconds_after_the_intro_while_still_loading(self):
        launcher = self.stage.launch()
        splash = self.wait_for_splash(launcher)
        intro = launcher.wait_for_intro(15)
        self.assertTrue(intro, "the intro sound never started")
        windows = self.wait_for_windows(launcher, INTRO + GRACE + 8,
                                        lambda found: found and splash not in found)
        shown = time.monotonic()
        self.assertEqual(len(windows), 1, f"expected the game window alone, saw {windows}")
        self.assertGreater(shown - intro, INTRO + GRACE - 0.7, "shown before the grace period ran out")
        self.assertLess(shown - intro, INTRO + GRACE + 2.5, "shown long after the grace period")
        # Still loading: the page's image was asked for and is never finished by the service.
        self.assertTrue([r for r in self.stage.requests() if r["path"] == "/static/glow.svg"])
        stage.close_window(windows[0])
        self.assertEqual(self.wait_for_exit(launcher, 10), 0)


if __name__ == "__main__":
    unittest.main()
