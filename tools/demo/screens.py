"""What a screenshot shows, judged against the README's screens (docs/screens): whether it is all
one colour, which of the launcher's screens it is closest to, and whether the splash is at its full
composition (both logos, the separator and the credit line in place).

Screenshots are compared loosely: both sides scaled to 1280x720 and grey, then regions of them
averaged down, so the grain, the drifting light and small rendering differences do not count while
a missing logo, a missing credit line or another page does. ImageMagick does the pixel work;
standard library otherwise. Used by tools/demo/run and tools/package/package-test.
"""

import functools
import math
import subprocess
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
REFERENCES = SOURCE / "docs" / "screens"
SCREENS = ("splash", "game", "update", "maintenance")

WIDTH, HEIGHT = 1280, 720
STATUS_RED = "#e11d48"  # the status page's title and button
RED_WIDTH, RED_HEIGHT = 192, 108
# Regions of the 1280x720 frame (width, height, x, y) and the size each is averaged down to.
REGIONS = {
    "whole": ((1280, 720, 0, 0), (128, 72)),
    # the logos and the separator, or the status page's title, text and button
    "centre": ((800, 200, 240, 280), (200, 50)),
    # the splash page's credit line and the short rule above it
    "credit": ((320, 40, 480, 670), (160, 20)),
}


class ScreenError(RuntimeError):
    pass


def measure(path, image=None):
    """The regions of the screenshot at `path` (or of `image`, the bytes of one in a format that
    ImageMagick recognises), each averaged down to its small size: grey levels, one number a pixel,
    by region name; and under "red", the share of the screen in the status page's red (#e11d48),
    from 0 to 1. One ImageMagick run."""
    with tempfile.TemporaryDirectory() as folder:
        command = ["convert", "-" if image is not None else str(path),
                   "(", "+clone", "-fill", "black", "+opaque", STATUS_RED, "-fill", "white", "-opaque", STATUS_RED,
                   "-colorspace", "Gray", "-scale", f"{RED_WIDTH}x{RED_HEIGHT}!", "-depth", "8",
                   "-write", f"gray:{folder}/red", "+delete", ")",
                   "-resize", f"{WIDTH}x{HEIGHT}!", "-colorspace", "Gray", "-depth", "8"]
        for name, ((width, height, x, y), (small_width, small_height)) in REGIONS.items():
            command += ["(", "+clone", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                        "-scale", f"{small_width}x{small_height}!", "-write", f"gray:{folder}/{name}", "+delete", ")"]
        command += ["null:"]
        found = subprocess.run(command, input=image, capture_output=True, timeout=30)
        if found.returncode != 0:
            raise ScreenError(f"cannot read {path}: {found.stderr.decode(errors='replace').strip()}")
        regions = {}
        for name, (_, (small_width, small_height)) in REGIONS.items():
            values = (Path(folder) / name).read_bytes()
            if len(values) != small_width * small_height:
                raise ScreenError(f"cannot read {path}: region {name} came out short")
            regions[name] = tuple(values)
        red = (Path(folder) / "red").read_bytes()
        regions["red"] = sum(red) / 255 / max(len(red), 1)
        return regions


@functools.lru_cache(maxsize=None)
def reference(name):
    """The regions of one of the README's screens."""
    return measure(REFERENCES / f"{name}.png")


def distance(regions, screen, name="whole"):
    """Root-mean-square difference in a region between a measured screenshot and one of the
    README's screens, from 0 (alike) to 255."""
    ours, theirs = regions[name], reference(screen)[name]
    return math.sqrt(sum((a - b) ** 2 for a, b in zip(ours, theirs)) / len(ours))


def contrast(screen, name="whole"):
    """How far the grey levels of a region of one of the README's screens spread (their standard
    deviation, 0 to 255)."""
    values = reference(screen)[name]
    mean = sum(values) / len(values)
    return math.sqrt(sum((value - mean) ** 2 for value in values) / len(values))


def capture():
    """The X screen now, as the bytes of an uncompressed image (fast to take and to measure)."""
    found = subprocess.run(["import", "-window", "root", "-depth", "8", "miff:-"], capture_output=True, timeout=30)
    if found.returncode != 0 or not found.stdout:
        raise ScreenError(f"cannot take a screenshot: {found.stderr.decode(errors='replace').strip()}")
    return found.stdout


def save(image, path):
    """Writes a captured image as PNG."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["convert", "-", str(path)], input=image, check=True, timeout=30)
    return path


def colours(path):
    """How many different colours the screenshot holds."""
    found = subprocess.run(["identify", "-format", "%k", str(path)], capture_output=True, text=True, timeout=30)
    if found.returncode != 0:
        raise ScreenError(f"cannot read {path}: {found.stderr.strip()}")
    return int(found.stdout.strip() or 0)


def closest(regions):
    """The launcher's screen that a measured screenshot looks most like, with every distance (centre and whole
    screen together; the title bar and whatever surrounds the window weigh little)."""
    scores = {name: distance(regions, name, "centre") + distance(regions, name, "whole")
              for name in SCREENS}
    return min(scores, key=scores.get), scores


def check(path, expected):
    """Raises ScreenError with a message saying what is wrong unless the screenshot shows `expected`."""
    if colours(path) <= 1:
        raise ScreenError(f"{Path(path).name} is all one colour: nothing was drawn")
    name, scores = closest(measure(path))
    if name != expected:
        raise ScreenError(f"{Path(path).name} shows the {name} screen, not the {expected} screen "
                          f"(distances {', '.join(f'{n} {s:.0f}' for n, s in scores.items())})")


def status_red(regions):
    """Whether a status page shows: a measured screenshot of the screen (1920x1080) holds 200 or more
    pixels of its red."""
    return regions["red"] * 1920 * 1080 >= 200


def splash_composed(regions):
    """Whether a measured screenshot of the splash shows its full composition: the logos and the credit line as
    close to the README's splash as to be the same picture. Answers that and the two distances."""
    centre = distance(regions, "splash", "centre")
    credit = distance(regions, "splash", "credit")
    # Before a part shows, its region differs from the reference by about the region's own
    # contrast; once it is in place, by a small fraction of that.
    composed = centre < 0.4 * contrast("splash", "centre") and credit < 0.4 * contrast("splash", "credit")
    return composed, {"centre": centre, "credit": credit}
