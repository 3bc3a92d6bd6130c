"""What the Wine tests of the Windows windows share: starting programs under Wine on the X display
that tools/with-display gives, and looking at that display through X."""
import os
import re
import subprocess
import time

WINE = "/usr/lib/wine/wine64"


def wine_environment():
    environment = dict(os.environ)
    environment.setdefault("WINEDEBUG", "-all")
    environment.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    environment["WINELOADER"] = WINE
    if not environment.get("DISPLAY"):
        raise SystemExit("no X display: run through tools/with-display")
    if not environment.get("WINEPREFIX"):
        raise SystemExit("no Wine prefix: run through tools/windows/test")
    return environment


def wait_for(what, probe, attempts=600):
    """Asks `probe` until it answers something true; the pause only spaces the attempts."""
    for _ in range(attempts):
        answer = probe()
        if answer:
            return answer
        time.sleep(0.1)
    raise AssertionError(f"never happened: {what}")


def x_windows(name):
    """The X windows whose name is exactly `name`, with their map state and absolute geometry."""
    found = subprocess.run(["xdotool", "search", "--name", f"^{re.escape(name)}$"],
                           capture_output=True, text=True).stdout.split()
    windows = []
    for xid in found:
        info = subprocess.run(["xwininfo", "-id", xid], capture_output=True, text=True).stdout
        fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s*(.+)$", info, re.M))
        if not fields:
            continue
        windows.append({
            "id": xid,
            "state": fields.get("Map State", ""),
            "x": int(fields["Absolute upper-left X"]),
            "y": int(fields["Absolute upper-left Y"]),
            "width": int(fields["Width"]),
            "height": int(fields["Height"]),
        })
    return windows


def screenshot(path):
    """The whole screen as a PNG at `path`; answers (width, height, rgb bytes)."""
    subprocess.run(["import", "-window", "root", path], check=True)
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True,
                          text=True).stdout.split()
    pixels = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                            capture_output=True).stdout
    return int(size[0]), int(size[1]), pixels
