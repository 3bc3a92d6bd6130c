#!/usr/bin/env python3
"""The include rules of docs/architecture.md, held: which unit of src/ may include which.

usage: includes_test.py [SRC_DIR]

Checks the tree (src/ beside this file's repository by default), then checks small trees of its
own that break one rule each, to show that a broken rule is caught. Prints one line per broken
include and exits 1 when the tree breaks a rule.
"""
import os
import re
import sys
import tempfile

# Each unit with its level: a unit may include units of a lower level, units of its own level
# where the level says so, and itself. The backends sit beside the shell's interface and include
# it; nothing else includes a backend.
LEVELS = [
    ({"base"}, False),
    ({"os"}, False),
    ({"shell"}, False),
    ({"shell/gtk", "shell/webview2"}, False),
    ({"config", "url"}, False),
    ({"content", "navigation", "screens"}, True),
    ({"launch", "intro", "steam", "discord", "guard", "commands"}, True),
    ({"app"}, False),
]
BACKENDS = {"shell/gtk", "shell/webview2"}
# Only a backend includes its engine's headers.
ENGINE_HEADERS = {
    "shell/gtk": re.compile(r"^(gtk|gdk|webkit|jsc)/"),
    "shell/webview2": re.compile(r"^WebView2(EnvironmentOptions)?\.h$"),
}
LOCAL = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM = re.compile(r"^\s*#\s*include\s+<([^>]+)>")


def level_of(unit):
    for index, (units, _) in enumerate(LEVELS):
        if unit in units:
            return index
    return None


def unit_of(path):
    """The unit a path of src/ (or an include of ours) belongs to: its folder, or shell/<backend>."""
    parts = path.split("/")
    if parts[0] == "shell" and len(parts) > 2 and "shell/" + parts[1] in BACKENDS:
        return "shell/" + parts[1]
    return parts[0]


def may_include(unit, other):
    if unit == other:
        return True
    if other in BACKENDS:
        return False
    mine, theirs = level_of(unit), level_of(other)
    if mine is None or theirs is None:
        return False
    if unit in BACKENDS and other == "shell":
        return True
    return theirs < mine or (theirs == mine and LEVELS[mine][1])


def broken_includes(src):
    broken = []
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            unit = unit_of(relative)
            if level_of(unit) is None:
                broken.append(f"{relative}: the unit {unit} is not in the codemap")
                continue
            with open(path, encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    local = LOCAL.match(line)
                    if local and "/" in local.group(1):
                        other = unit_of(local.group(1))
                        if not may_include(unit, other):
                            broken.append(f"{relative}:{number}: {unit} includes {local.group(1)}")
                    system = SYSTEM.match(line)
                    if system:
                        for backend, header in ENGINE_HEADERS.items():
                            if header.match(system.group(1)) and unit != backend:
                                broken.append(f"{relative}:{number}: {unit} includes the engine "
                                              f"header <{system.group(1)}> of {backend}")
    return broken


def fixture_catches(files, expected):
    """A tree of `files` ({path: text}) breaks exactly the rule that `expected` names."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        found = broken_includes(root)
    return len(found) == 1 and expected in found[0], found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "src")
    broken = broken_includes(src)
    for line in broken:
        print(f"architecture_includes: {line}")
    failures = ["the tree"] if broken else []

    fixtures = [
        ("a unit includes a backend",
         {"url/url.cpp": '#include "url/url.h"\n#include "shell/gtk/shell.h"\n',
          "shell/gtk/shell.h": "", "url/url.h": ""},
         "url includes shell/gtk/shell.h"),
        ("a lower unit includes a higher one",
         {"base/thread.cpp": '#include "base/thread.h"\n#include "os/children.h"\n',
          "base/thread.h": ""},
         "base includes os/children.h"),
        ("the shell's interface includes a backend",
         {"shell/shell.h": '#include "shell/webview2/shell.h"\n'},
         "shell includes shell/webview2/shell.h"),
        ("one backend includes the other",
         {"shell/gtk/view.cpp": '#include "shell/core.h"\n#include "shell/webview2/com.h"\n'},
         "shell/gtk includes shell/webview2/com.h"),
        ("an engine header outside its backend",
         {"screens/screens.cpp": "#include <webkit/webkit.h>\n"},
         "<webkit/webkit.h> of shell/gtk"),
        ("units of a level that keeps to itself",
         {"config/config.h": '#include "url/url.h"\n'},
         "config includes url/url.h"),
        ("a folder the codemap does not name",
         {"widgets/widget.cpp": '#include "base/status.h"\n'},
         "the unit widgets is not in the codemap"),
    ]
    for what, files, expected in fixtures:
        caught, found = fixture_catches(files, expected)
        if not caught:
            failures.append(what)
            print(f"architecture_includes: not caught: {what}: {found}")
    allowed, _ = fixture_catches(
        {"shell/gtk/view.cpp": '#include "shell/core.h"\n#include "os/random.h"\n'
                               "#include <gtk/gtk.h>\n",
         "commands/commands.cpp": '#include "steam/steam.h"\n#include "launch/launch.h"\n',
         "app/main.cpp": '#include "commands/commands.h"\n#include "shell/run.h"\n',
         "x/bad.cpp": ""},
        "the unit x is not in the codemap")
    if not allowed:
        failures.append("allowed includes")
        print("architecture_includes: an include the codemap allows was refused")

    checks = len(fixtures) + 2
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
