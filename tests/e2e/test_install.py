"""The installed tree of a desktop program: the executable, the desktop entry and the icon theme's
sizes, installed with DESTDIR into a folder of the test's own."""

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
        subprocess.run([os.environ["E2E_CMAKE"], "--install", os.environ["E2E_BUILD"], "--prefix", PREFIX],
                       env=dict(os.environ, DESTDIR=str(cls.root)), check=True,
                       stdout=subprocess.DEVNULL)
        cls.prefix = cls.root / PREFIX.lstrip("/")

    def test_executable_only_the_production_flavour(self):
        executable = self.prefix / "bin" / "cinderhold"
        self.assertTrue(os.access(executable, os.X_OK))
        self.assertEqual(sorted(p.name for p in (self.prefix / "bin").iterdir()), ["cinderhold"])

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
