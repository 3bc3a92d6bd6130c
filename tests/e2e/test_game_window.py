"""The game window keeps the game: the page's departures for the website go to the system browser
without the launcher asking the website for anything (no request, no POST), payment addresses go
nowhere, and the page runs on (its heartbeat), while frames of the website inside it still load;
a game page that fails to load after the probe got through shows the maintenance page instead of
a black window; a web process that ends is reloaded once, and when it ends again the maintenance
page takes the game's place."""

import os
import signal
import unittest

from e2e import GRACE, INTRO, RoadTest, scenario, stage, wait_until, web_processes

GAME = "https://game.cinderhold.example/"
WEBSITE = "https://cinderhold.example/"
USER_AGENT = "Cinderhold/1.0.11"
DEPARTURES = ["link", "location", "form-get", "form-post", "redirect", "history", "payment",
              "broken", "unreachable", "frame-top"]


class GameWindow(RoadTest):

    def page_requests(self):
        """What the web views asked the service for (the probe's requests left out)."""
        return [r for r in self.stage.requests() if r["user_agent"] != USER_AGENT]

    def wait_for_game(self, launcher):
        splash = self.wait_for_splash(launcher)
        game = self.wait_for_windows(launcher, INTRO + GRACE + 8, lambda found: found and splash not in found)
        self.assertEqual(len(game), 1, "the game window was not revealed")
        return game[0]

    def wait_for_maintenance(self, launcher, timeout):
        shown = wait_until(lambda: stage.count_colour(stage.screen_pixels(), stage.STATUS_RED) > 200,
                           timeout, interval=0.2)
        self.assertTrue(shown, "the maintenance page did not appear")
        self.assertEqual(len(stage.visible_windows(launcher.pid)), 1, "more than the status window shows")

    @scenario
    def test_departures_leave_the_game_running_and_reach_only_the_browser(self):
        self.stage.set_answers(game_self_test="departures")
        launcher = self.stage.launch()
        self.wait_for_game(launcher)

        final = wait_until(lambda: [r for r in self.stage.reports() if "steps" in r], 30)
        self.assertTrue(final, f"the game page did not finish its departures: {self.stage.reports()}")
        final = final[0]
        beats = [r for r in self.stage.reports() if "beat" in r]
        # A beat may arrive twice when the page had to send it again.
        self.assertEqual(list(dict.fromkeys(b["beat"] for b in beats)), DEPARTURES, "a heartbeat is missing")
        self.assertEqual({b["token"] for b in beats}, {final["token"]}, "the game page was loaded again")
        self.assertEqual({b["location"] for b in beats} | {final["location"]}, {GAME},
                         "the game window left the game page")

        # Each address once; the recording browser may finish its records in another order.
        handed_over = sorted([
            WEBSITE + "?via=link", WEBSITE + "?via=location", WEBSITE + "search?q=ember",
            WEBSITE + "?via=post", WEBSITE + "?via=redirect", "http://cinderhold.example/unreachable",
            "http://cinderhold.example/from-frame"])
        wait_until(lambda: len(self.stage.browser_opened()) >= len(handed_over), 5)
        self.assertEqual(sorted(self.stage.browser_opened()), handed_over)
        # Only the frames of the website inside the game page reach the website.
        self.assertEqual(final["frames"], ["loaded", "loaded"])
        requests = self.page_requests()
        self.assertEqual(sorted((r["host"], r["path"]) for r in requests
                                if r["host"] != "game" and r["path"] != "/site.css"),
                         [("website", "/?via=frame"), ("website", "/?via=frame-redirect")],
                         "the launcher itself asked the website or the payment host")
        self.assertFalse([r for r in self.stage.requests()
                          if r["method"] != "GET" and r["path"] != "/self-test/report"], "a form was posted")
        self.assertIn("/leave", [r["path"] for r in requests], "the redirecting address was never asked")
        # The game host's page whose connection broke: one line, and the game page stayed.
        lines = [line for line in launcher.stderr().splitlines() if line.startswith("game ")]
        self.assertEqual(lines, [f"game window kept its page: loading {GAME}broken failed: "
                                 "Connection terminated unexpectedly"])

    @scenario
    def test_a_game_page_that_fails_after_the_probe_shows_maintenance(self):
        # A server error to the game page itself counts as the probe counts it.
        for answer in ("after:1:reset", "after:1:untrusted", "after:1:503"):
            with self.subTest(game=answer):
                self.stage.set_answers(game=answer)
                launcher = self.stage.launch()
                self.wait_for_splash(launcher)
                self.wait_for_maintenance(launcher, INTRO + GRACE + 10)
                self.assertEqual(launcher.stderr().count("game page failed to load: " + GAME), 1,
                                 launcher.stderr())
                self.stage.stop_launchers()

    @scenario
    def test_an_ended_web_process_reloads_the_game_once_then_gives_way(self):
        launcher = self.stage.launch()
        game = self.wait_for_game(launcher)
        # The splash window's page is gone once the game shows: what remains is the game's.
        processes = wait_until(lambda: (lambda found: found if len(found) == 1 else None)(
            web_processes(launcher.pid)), 10) or web_processes(launcher.pid)
        self.assertTrue(processes, "no web process found")
        loads = len([r for r in self.page_requests() if r["path"] == "/"])

        for pid in processes:
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: len([r for r in self.page_requests() if r["path"] == "/"]) > loads, 15),
                        "the game page was not loaded again")
        self.assertIn("reloading the game page", launcher.stderr())
        self.assertEqual(stage.visible_windows(launcher.pid), [game])

        processes = wait_until(lambda: web_processes(launcher.pid), 10)
        self.assertTrue(processes, "no web process after the reload")
        for pid in processes:
            os.kill(pid, signal.SIGKILL)
        self.wait_for_maintenance(launcher, 15)
        self.assertNotIn(game, stage.visible_windows(launcher.pid))
        self.assertIn("again within a minute: showing the maintenance page", launcher.stderr())


if __name__ == "__main__":
    unittest.main()
