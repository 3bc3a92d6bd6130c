"""The launcher without its web engine, under Wine: with no loader beside the program, with a
loader that lacks the engine's entry, and with a loader that finds no runtime installed, the
program (PROBE: a small program that starts the engine as the launcher does, or the launcher
itself) writes one line on stderr, shows the same text in a message box (which the test reads and
closes in the player's place) and exits with code 1.

python3 runtime_missing_test.py PROBE.exe CLOSER.exe LOADER_WITH_ENTRY.dll LOADER_WITHOUT_ENTRY.dll WORK"""
import os
import shutil
import subprocess
import sys
import unittest

from winetest import WINE, wine_environment

PROBE, CLOSER, WITH_ENTRY, WITHOUT_ENTRY, WORK = sys.argv[1:6]
DOWNLOAD = "https://developer.microsoft.com/microsoft-edge/webview2/"


class RuntimeMissing(unittest.TestCase):
    def run_beside(self, case, loader):
        folder = os.path.join(WORK, case)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        probe = shutil.copy(PROBE, os.path.join(folder, "cinderhold.exe"))
        if loader:
            shutil.copy(loader, os.path.join(folder, "WebView2Loader.dll"))
        environment = wine_environment()
        closer = subprocess.Popen([WINE, CLOSER, "Cinderhold", "120"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, env=environment)
        try:
            run = subprocess.run([WINE, probe], capture_output=True, text=True, env=environment,
                                 timeout=180)
        finally:
            box_text, closer_errors = closer.communicate(timeout=180)
        self.assertEqual(closer.returncode, 0, closer_errors)
        return run, box_text.strip()

    def test_each_missing_piece(self):
        cases = [
            ("no-loader", None, "its loader Z:"),
            ("loader-without-entry", WITHOUT_ENTRY,
             "WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions"),
            ("runtime-not-installed", WITH_ENTRY, "it is not installed (0x80070002)"),
        ]
        for case, loader, reason in cases:
            with self.subTest(case):
                run, box_text = self.run_beside(case, loader)
                self.assertEqual(run.returncode, 1, run.stderr)
                # The last line (a launcher may have written others before, "steam unavailable").
                lines = run.stderr.splitlines()
                self.assertTrue(lines, "nothing on stderr")
                self.assertEqual(lines[-1], box_text, "the box shows the stderr line")
                self.assertEqual(sum("WebView2" in line for line in lines), 1, run.stderr)
                lines = lines[-1:]
                self.assertTrue(lines[0].startswith(
                    "Cinderhold failed to start: it needs the Microsoft Edge WebView2 Runtime, and "),
                    lines[0])
                self.assertIn(reason, lines[0])
                self.assertTrue(lines[0].endswith(
                    f"Get the WebView2 Runtime from {DOWNLOAD} and start Cinderhold again."), lines[0])
                self.assertNotIn("engine started", run.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
