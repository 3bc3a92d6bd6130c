"""The packaged launcher with Microsoft's own engine loader, under Wine. tools/windows/package makes
the zip from the build; the test unpacks it, checks what it holds (the launcher, the SDK's
WebView2Loader.dll as the SDK has it, the loader's licence in LICENSE.txt) and runs the unpacked
launcher with the loader beside it:

  - with no runtime, and with a runtime folder (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER) whose
    EmbeddedBrowserWebView.dll claims 88.0.705.50, older than the launcher needs: one stderr line,
    the same text in a message box titled Cinderhold (read and closed by CLOSER in the player's
    place), exit code 1;
  - with the stand-in engine as a current runtime (STANDIN_RUNTIME): the maintenance road of
    launcher_road_test.py, through the loader into the stand-in.

python3 microsoft_loader_test.py BUILD_DIR SDK_DIR CLOSER STEAM_DLL OUTDATED_RUNTIME STANDIN_RUNTIME
    WORK
Run through tools/with-display and tests/shell/webview2/wine-display-prefix."""
import re
import shutil
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[2]
sys.path.insert(0, str(HERE))
from winetest import WINE, wine_environment  # noqa: E402

if len(sys.argv) != 8:
    raise SystemExit(__doc__.strip().split("\n\n")[-1])
BUILD, SDK, CLOSER, STEAM, OUTDATED, STANDIN, WORK = (Path(a) for a in sys.argv[1:8])
DOWNLOAD = "https://developer.microsoft.com/microsoft-edge/webview2/"


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class PackagedLauncher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        WORK.mkdir(parents=True)
        made = subprocess.run([str(REPO / "tools" / "windows" / "package"), str(BUILD),
                               str(WORK / "out")], capture_output=True, text=True, timeout=300)
        if made.returncode != 0:
            raise AssertionError(f"tools/windows/package failed: {made.stderr}")
        cls.zip = Path(made.stdout.split()[-1])
        with zipfile.ZipFile(cls.zip) as archive:
            cls.names = sorted(name for name in archive.namelist() if not name.endswith("/"))
            archive.extractall(WORK / "unpacked")
        cls.folder = WORK / "unpacked" / cls.zip.stem

    def test_zip_holds_the_launcher_and_microsofts_loader_with_its_licence(self):
        self.assertEqual(self.names, [f"{self.zip.stem}/{name}" for name in
                                      ("LICENSE.txt", "WebView2Loader.dll", "cinderhold.exe",
                                       "windows.md")])
        loader = SDK / "build" / "native" / "x64" / "WebView2Loader.dll"
        self.assertEqual((self.folder / "WebView2Loader.dll").read_bytes(), loader.read_bytes())
        licence = (self.folder / "LICENSE.txt").read_text(encoding="utf-8").replace("\r\n", "\n")
        self.assertIn(f"WebView2Loader.dll is Microsoft's, from the Microsoft.Web.WebView2 SDK "
                      f"{SDK.name},", licence)
        sdk_licence = (SDK / "LICENSE.txt").read_text(encoding="utf-8-sig").replace("\r", "")
        self.assertIn(sdk_licence.strip(), licence)

    def test_unusable_runtime_gets_a_box_and_exit_code_1(self):
        start = "Cinderhold failed to start: it needs the Microsoft Edge WebView2 Runtime"
        cases = [
            ("not installed", None,
             rf"{start}, and it is not installed \(0x80070002\)\. Get the WebView2 Runtime from "
             rf"{re.escape(DOWNLOAD)} and start Cinderhold again\."),
            ("older than needed", OUTDATED,
             rf"{start} [0-9.]+ or newer, and the installed one is 88\.0\.705\.50\. Update the "
             rf"WebView2 Runtime from {re.escape(DOWNLOAD)} and start Cinderhold again\."),
        ]
        for case, runtime, expected in cases:
            with self.subTest(case):
                environment = wine_environment()
                environment.pop("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", None)
                if runtime:
                    environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = windows_path(runtime)
                closer = subprocess.Popen([WINE, str(CLOSER), "Cinderhold", "120"],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True, env=environment)
                try:
                    run = subprocess.run([WINE, str(self.folder / "cinderhold.exe")],
                                         capture_output=True, text=True, env=environment,
                                         timeout=180)
                finally:
                    box_text, closer_errors = closer.communicate(timeout=180)
                self.assertEqual(closer.returncode, 0, f"no message box: {closer_errors}")
                self.assertEqual(run.returncode, 1, run.stderr)
                lines = run.stderr.splitlines()
                self.assertTrue(lines, "nothing on stderr")
                self.assertRegex(lines[-1], f"^{expected}$")
                self.assertEqual(box_text.strip(), lines[-1], "the box shows the stderr line")
                self.assertEqual(sum("WebView2" in line for line in lines), 1, run.stderr)

    def test_maintenance_road_through_the_loader_into_the_standin(self):
        road = subprocess.run(
            [sys.executable, str(HERE / "launcher_road_test.py"), "--runtime", str(STANDIN),
             "maintenance", str(self.folder / "cinderhold.exe"),
             str(self.folder / "WebView2Loader.dll"), str(STEAM), str(WORK / "road")],
            capture_output=True, text=True, env=wine_environment(), timeout=600)
        self.assertEqual(road.returncode, 0, f"{road.stdout}\n{road.stderr}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
