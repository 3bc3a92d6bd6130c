"""tools/windows/package with the studio's steam_api64.dll, on Valve's libraries of two Steamworks
SDK versions (tools/steam/fetch-redistributable): the 1.62 library goes into the zip beside
cinderhold.exe as it is; the 1.60 one is refused, naming the SDK version the launcher needs, and no
zip is made.

python3 package_steam_api_test.py BUILD_DIR REDISTRIBUTABLE_DIR WORK"""
import os
import shutil
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
if len(sys.argv) != 4:
    raise SystemExit(__doc__.strip().split("\n\n")[-1])
BUILD, REDISTRIBUTABLE, WORK = (Path(a) for a in sys.argv[1:4])

CASES = [
    # SDK, accepted, what the refusal says
    ("1.62", True, None),
    ("1.60", False, "lacks SteamAPI_SteamUserStats_v013: the launcher needs steam_api64.dll of "
                    "Steamworks SDK 1.61 or newer"),
]


class PackageWithSteamLibrary(unittest.TestCase):
    def test_the_studios_library_is_checked_before_it_is_packaged(self):
        for sdk, accepted, refusal in CASES:
            with self.subTest(sdk=sdk):
                dll = REDISTRIBUTABLE / sdk / "steam_api64.dll"
                if not dll.is_file():
                    if os.environ.get("CI"):
                        self.fail(f"{dll} is missing: run tools/steam/fetch-redistributable")
                    self.skipTest(f"Valve's library {dll} is not fetched "
                                  "(tools/steam/fetch-redistributable, run by scripts/install-deps)")
                out = WORK / sdk
                shutil.rmtree(out, ignore_errors=True)
                made = subprocess.run([str(REPO / "tools" / "windows" / "package"), str(BUILD),
                                       str(out), "--steam-api", str(dll)],
                                      capture_output=True, text=True, timeout=300)
                if not accepted:
                    self.assertNotEqual(made.returncode, 0)
                    self.assertEqual(made.stderr, f"package: refused: {dll} {refusal}\n")
                    self.assertFalse(out.exists() and any(out.iterdir()), "a zip was made")
                    continue
                self.assertEqual(made.returncode, 0, made.stderr)
                archive = Path(made.stdout.split()[-1])
                with zipfile.ZipFile(archive) as opened:
                    names = sorted(n for n in opened.namelist() if not n.endswith("/"))
                    self.assertEqual(names, [f"{archive.stem}/{name}" for name in
                                             ("LICENSE.txt", "WebView2Loader.dll", "cinderhold.exe",
                                              "steam_api64.dll", "windows.md")])
                    self.assertEqual(opened.read(f"{archive.stem}/steam_api64.dll"), dll.read_bytes())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
