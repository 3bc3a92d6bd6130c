"""The installed tree of a desktop program: the stripped executables, the desktop entry, the icon
theme's sizes, the software centres' description and the manual pages, installed as `make install`
does (stripped, with DESTDIR) into a folder of the test's own."""

import os
import shutil
import struct
import subprocess
import unittest
from pathlib import Path

PREFIX = "/usr/local"


def png_size(path):
    with open(path, "rb") as image:
        header = image.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", header[16:24])


class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(os.environ["E2E_OUT"]) / "install-root"
        shutil.rmtree(cls.root, ignore_errors=True)
        subprocess.run([os.environ["E2E_CMAKE"], "--install", os.environ["E2E_BUILD"], "--prefix", PREFIX,
                        "--strip"],
                       env=dict(os.environ, DESTDIR=str(cls.root)), check=True,
                       stdout=subprocess.DEVNULL)
        cls.prefix = cls.root / PREFIX.lstrip("/")

    def test_executables_only_the_production_flavour_and_the_policy_tool_stripped(self):
        self.assertEqual(sorted(p.name for p in (self.prefix / "bin").iterdir()),
                         ["cinderhold", "cinderhold-policy"])
        for name in ("cinderhold", "cinderhold-policy"):
            executable = self.prefix / "bin" / name
            self.assertTrue(os.access(executable, os.X_OK), name)
            sections = subprocess.run(["readelf", "-S", "-W", str(executable)], capture_output=True,
                                      text=True, check=True).stdout
            self.assertNotIn(".debug_info", sections, f"{name} carries debug information")
            self.assertNotIn(".symtab", sections, f"{name} carries its symbol table")

    def test_metainfo_and_manual_pages_name_this_build(self):
        metainfo = self.prefix / "share" / "metainfo" / "com.kestrelworks.cinderhold.metainfo.xml"
        text = metainfo.read_text()
        self.assertIn("<launchable type=\"desktop-id\">com.kestrelworks.cinderhold.desktop</launchable>", text)
        self.assertIn("https://cinderhold.example/screens/maintenance.png", text)
        self.assertNotIn("@", text.split("-->", 1)[1], "a setting was left unfilled")
        validator = shutil.which("appstreamcli")
        if validator:
            checked = subprocess.run([validator, "validate", "--no-net", str(metainfo)], capture_output=True,
                                     text=True)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        for page in ("cinderhold.1", "cinderhold-policy.1"):
            text = (self.prefix / "share" / "man" / "man1" / page).read_text()
            self.assertIn(".TH", text)
            self.assertIn("game.cinderhold.example", text)
            self.assertNotIn("@", text, f"{page}: a setting was left unfilled")

    def test_desktop_entry(self):
        entry = self.prefix / "share" / "applications" / "com.kestrelworks.cinderhold.desktop"
        fields = dict(line.split("=", 1) for line in entry.read_text().splitlines() if "=" in line)
        self.assertEqual(entry.read_text().splitlines()[0], "[Desktop Entry]")
        for key, value in {"Type": "Application", "Name": "Cinderhold", "Exec": "cinderhold",
                           "Icon": "cinderhold", "Categories": "Game;", "Terminal": "false"}.items():
            self.assertEqual(fields.get(key), value, key)
        validator = shutil.which("desktop-file-validate")
        if validator:
            checked = subprocess.run([validator, str(entry)], capture_output=True, text=True)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_icons_in_the_hicolor_theme_at_their_own_sizes(self):
        theme = self.prefix / "share" / "icons" / "hicolor"
        icons = sorted(theme.glob("*/apps/cinderhold.png"))
        sizes = {icon.parts[-3] for icon in icons}
        self.assertLessEqual({"16x16", "32x32", "48x48", "128x128", "256x256"}, sizes)
        for icon in icons:
            width, height = png_size(icon)
            self.assertEqual(f"{width}x{height}", icon.parts[-3], icon)


if __name__ == "__main__":
    unittest.main()
