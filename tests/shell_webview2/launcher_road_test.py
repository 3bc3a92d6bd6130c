#!/usr/bin/env python3
"""The launcher's own executable under Wine with the stand-in engine beside it, on the road that
needs no game service: the splash page loads from the internal origin and runs its intro through
the bridge, the launch check finds no host and the splash window shows the maintenance page, a
second copy hands over and ends, and closing the window ends the launcher with 0.

usage: launcher_road_test.py LAUNCHER ENGINE_DLL STEAM_DLL WORK_DIR
Run through tools/with-display and tests/shell_webview2_host/wine-display-prefix.
"""
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

WINE = "/usr/lib/wine/wine64"


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def page_call(call_id, command):
    """What the splash page's bridge posts: a string holding the call; the stand-in puts the
    invoke key it finds in the view's document scripts in place of @KEY@."""
    return json.dumps(json.dumps({"key": "@KEY@", "id": call_id, "command": command}))


def wait_for(what, probe, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        answer = probe()
        if answer:
            return answer
        time.sleep(0.1)
    raise AssertionError(f"never happened: {what}")


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    launcher, engine, steam, work = (Path(argument) for argument in sys.argv[1:])
    if work.exists():
        shutil.rmtree(work)
    folder = work / "launcher"
    folder.mkdir(parents=True)
    for part in (launcher, engine, steam):
        shutil.copy(part, folder)
    scenario = work / "scenario.txt"
    index = "https://cinderhold.invalid/index.html"
    status = "https://cinderhold.invalid/status.html?state=maintenance"
    scenario.write_text("\n".join([
        f"on-load {index} post {page_call(1, 'app_version')}",
        f"on-load {index} after 100 post {page_call(2, 'intro_started')}",
        f"on-load {index} after 400 post {page_call(3, 'intro_finished')}",
        f"on-load {status} post {page_call(4, 'steam_achievement')}",
        f"on-load {status} after 8000 close",
        "",
    ]))
    log = work / "engine.log"
    environment = dict(os.environ)
    environment.update({
        "WINEDEBUG": environment.get("WINEDEBUG", "-all"),
        "WINELOADER": WINE,
        "CINDERHOLD_STANDIN_SCENARIO": windows_path(scenario),
        "CINDERHOLD_STANDIN_LOG": windows_path(log),
    })
    program = str(folder / launcher.name)
    errors = open(work / "first.stderr", "w+b")
    first = subprocess.Popen([WINE, program], env=environment, stdout=subprocess.DEVNULL,
                             stderr=errors)

    def engine_lines():
        return log.read_text(errors="replace").splitlines() if log.exists() else []

    def showing(address):
        return any("WebResourceRequested[0]" in line and json.dumps(address)[1:-1] in line
                   and "-> 200" in line for line in engine_lines())

    try:
        wait_for("the maintenance page in the splash window", lambda: showing(status), 180)
        second = subprocess.run([WINE, program, "--second"], env=environment,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        assert second.returncode == 0, f"the second copy ended with {second.returncode}: " \
                                       f"{second.stderr.decode(errors='replace')}"
        assert first.poll() is None, "the running copy ended when the second one started"
        code = first.wait(timeout=120)
    finally:
        if first.poll() is None:
            first.kill()
    errors.seek(0)
    stderr = errors.read().decode(errors="replace")
    lines = engine_lines()
    text = "\n".join(lines)
    report = f"\nlauncher stderr:\n{stderr}\nengine log:\n{text}"
    assert code == 0, f"the launcher ended with {code}{report}"

    def first_index(needle, start=0):
        for number in range(start, len(lines)):
            if needle(lines[number]):
                return number
        raise AssertionError(f"no line after {start} for {needle.__doc__}{report}")

    environments = [line for line in lines if "CreateCoreWebView2EnvironmentWithOptions" in line]
    assert len(environments) == 1, f"environments: {environments}{report}"
    assert "--autoplay-policy=no-user-gesture-required" in environments[0], report
    # The road, in order: the splash page served, the intro's calls answered, the maintenance page
    # asked for by the launch check and served, the page's call refused there, the window closed.
    step = first_index(lambda line: "WebResourceRequested[0]" in line and "index.html" in line
                       and "-> 200" in line)
    step = first_index(lambda line: "PostWebMessageAsJson" in line and "1.0.11" in line, step)
    finished = first_index(lambda line: "WebMessageReceived[0]" in line
                           and "intro_finished" in line, step)
    step = first_index(lambda line: "ExecuteScript" in line and "state=maintenance" in line, step)
    step = first_index(lambda line: "WebResourceRequested[0]" in line and "state=maintenance" in line,
                       max(step, finished))
    step = first_index(lambda line: "PostWebMessageAsJson" in line
                       and "Command steam_achievement not allowed by ACL" in line, step)
    first_index(lambda line: "Controller[0].Close" in line, step)
    # No game window was made: only the splash window's view exists.
    assert not any("[1]" in line for line in lines), report
    print("launcher road: splash, intro, maintenance page, second copy, closing: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
