#!/usr/bin/env python3
"""The launcher's own executable under Wine with the stand-in engine and the Steam stand-in beside
it, along one road:

  maintenance  no game service: the splash page loads from the internal origin and runs its intro
               through the bridge, the launch check finds no host and the splash window shows the
               maintenance page; a second copy hands over and ends; closing ends the launcher
  game         the development game service on loopback (tools/devservice/run-in-namespace): the
               game window is made by the launch check and revealed, the splash window closes,
               the game page unlocks an achievement, the website goes to the system's browser, a
               payment window goes nowhere; closing ends the launcher
  update       the game host answers 426: the splash window shows the update page
  runtime-missing
               the loader finds no runtime: one stderr line, the same text in a message box
               (read and closed by CLOSER in the player's place), exit code 1

usage: launcher_road_test.py ROAD LAUNCHER ENGINE_DLL STEAM_DLL WORK_DIR [CLOSER]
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


def page_call(call_id, command, args=None):
    """What a page's bridge posts: a string holding the call; the stand-in puts the invoke key it
    finds in the view's document scripts in place of @KEY@."""
    call = {"key": "@KEY@", "id": call_id, "command": command}
    if args is not None:
        call["args"] = json.dumps(args)
    return json.dumps(json.dumps(call))


def event_outcome(lines, event, address, outcome, start=0):
    """The number of the line that ends the first event `event` (e.g. "WebResourceRequested[0]")
    raised for `address` at or after line `start`, when it ended with `outcome`; else None. The
    engine's log names an event with its arguments, then the calls its handlers made, then
    "event NAME -> outcome"."""
    for number in range(start, len(lines)):
        if f"event {event}(" not in lines[number] or address not in lines[number]:
            continue
        for later in range(number + 1, len(lines)):
            if lines[later].split(" ", 1)[-1].startswith(f"event {event} ->"):
                return later if outcome in lines[later] else None
        return None
    return None


def wait_for(what, probe, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        answer = probe()
        if answer:
            return answer
        time.sleep(0.1)
    raise AssertionError(f"never happened: {what}")


def main():
    roads = ("maintenance", "game", "update", "runtime-missing")
    if len(sys.argv) not in (6, 7) or sys.argv[1] not in roads:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    road = sys.argv[1]
    launcher, engine, steam, work = (Path(argument) for argument in sys.argv[2:6])
    if work.exists():
        shutil.rmtree(work)
    folder = work / "launcher"
    folder.mkdir(parents=True)
    for part in (launcher, engine, steam):
        shutil.copy(part, folder)
    scenario = work / "scenario.txt"
    index = "https://cinderhold.invalid/index.html"
    state = "update" if road == "update" else "maintenance"
    status = f"https://cinderhold.invalid/status.html?state={state}"
    game = "https://game.cinderhold.example/"
    website = "https://cinderhold.example/news?from=game"
    payment = "https://pay.cinderhold.example/checkout"
    scenario.write_text("\n".join([
        f"on-load {index} post {page_call(1, 'app_version')}",
        f"on-load {index} after 100 post {page_call(2, 'intro_started')}",
        f"on-load {index} after 400 post {page_call(3, 'intro_finished')}",
        f"on-load {status} post {page_call(4, 'steam_achievement')}",
        f"on-load {status} after 8000 close",
        f"on-load {game} post {page_call(5, 'steam_achievement', {'name': 'FIRST_BLOOD'})}",
        f"on-load {game} after 200 navigate {website}",
        f"on-load {game} after 300 new-window {payment}",
        f"on-load {game} after 4000 close",
        "",
    ]))
    log = work / "engine.log"
    opened_log = os.environ.get("CINDERHOLD_XDG_OPEN_LOG")
    if opened_log and Path(opened_log).exists():
        Path(opened_log).unlink()
    environment = dict(os.environ)
    environment.update({
        "WINEDEBUG": environment.get("WINEDEBUG", "-all"),
        "WINELOADER": WINE,
        "CINDERHOLD_STANDIN_SCENARIO": windows_path(scenario),
        "CINDERHOLD_STANDIN_LOG": windows_path(log),
        "STEAM_STANDIN_LOG": windows_path(work / "steam.log"),
    })
    program = str(folder / launcher.name)
    if road == "runtime-missing":
        scenario.write_text("environment missing\n")
        return runtime_missing(program, Path(sys.argv[6]), environment)
    errors = open(work / "first.stderr", "w+b")
    first = subprocess.Popen([WINE, program], env=environment, stdout=subprocess.DEVNULL,
                             stderr=errors)

    def engine_lines():
        return log.read_text(errors="replace").splitlines() if log.exists() else []

    def showing(address):
        return event_outcome(engine_lines(), "WebResourceRequested[0]", address, "-> 200")

    try:
        if road != "game":
            wait_for(f"the {state} page in the splash window", lambda: showing(status), 180)
        if road == "maintenance":
            second = subprocess.run([WINE, program, "--second"], env=environment,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
            assert second.returncode == 0, f"the second copy ended with {second.returncode}: " \
                                           f"{second.stderr.decode(errors='replace')}"
            assert first.poll() is None, "the running copy ended when the second one started"
        code = first.wait(timeout=240)
    finally:
        if first.poll() is None:
            first.kill()
    errors.seek(0)
    stderr = errors.read().decode(errors="replace")
    lines = engine_lines()
    text = "\n".join(lines)
    report = f"\nlauncher stderr:\n{stderr}\nengine log:\n{text}"
    assert code == 0, f"the launcher ended with {code}{report}"

    def answered(event, address, outcome, start=0):
        found = event_outcome(lines, event, address, outcome, start)
        assert found is not None, f"no {event} for {address} with {outcome} after {start}{report}"
        return found

    def first_index(needle, start=0):
        for number in range(start, len(lines)):
            if needle(lines[number]):
                return number
        raise AssertionError(f"no line after {start} for {needle.__doc__}{report}")

    environments = [line for line in lines if "CreateCoreWebView2EnvironmentWithOptions" in line]
    assert len(environments) == 1, f"environments: {environments}{report}"
    assert "--autoplay-policy=no-user-gesture-required" in environments[0], report
    # The splash page served and its intro run through the bridge.
    step = answered("WebResourceRequested[0]", "index.html", "-> 200")
    step = first_index(lambda line: "PostWebMessageAsJson" in line and "1.0.11" in line, step)
    finished = first_index(lambda line: "WebMessageReceived[0]" in line
                           and "intro_finished" in line, step)
    if road == "game":
        check_game_road(lines, first_index, answered, step, report, work, game, website, payment)
    else:
        # The status page asked for by the launch gate and served, the page's call refused there,
        # the window closed; no game window was made.
        step = first_index(lambda line: "ExecuteScript" in line and f"state={state}" in line, step)
        step = answered("WebResourceRequested[0]", f"state={state}", "-> 200",
                        max(step, finished))
        step = first_index(lambda line: "PostWebMessageAsJson" in line
                           and "Command steam_achievement not allowed by ACL" in line, step)
        first_index(lambda line: "Controller[0].Close" in line, step)
        assert not any("[1]" in line for line in lines), report
    print(f"launcher road {road}: ok")
    return 0


def runtime_missing(program, closer, environment):
    box = subprocess.Popen([WINE, str(closer), "Cinderhold", "120"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, env=environment)
    try:
        run = subprocess.run([WINE, program], capture_output=True, text=True, env=environment,
                             timeout=180)
    finally:
        box_text, box_errors = box.communicate(timeout=180)
    assert box.returncode == 0, f"no message box: {box_errors}"
    lines = [line for line in run.stderr.splitlines() if not line.startswith("ALSA lib")]
    assert run.returncode == 1, f"exit {run.returncode}: {run.stderr}"
    assert lines == [box_text.strip()], f"stderr {lines} against the box's {box_text!r}"
    assert lines[0].startswith("Cinderhold failed to start: it needs the Microsoft Edge WebView2 "
                               "Runtime, and it is not installed"), lines[0]
    print("launcher road runtime-missing: ok")
    return 0


def check_game_road(lines, first_index, answered, step, report, work, game, website, payment):
    # The game window's view, made by the launch check while the splash showed, loads the game.
    made = first_index(lambda line: "Navigate(" in line and "[1]" in line and game in line)
    loaded = first_index(lambda line: "NavigationCompleted[1](success=1" in line, made)
    # The reveal closes the splash window.
    first_index(lambda line: "Controller[0].Close" in line, max(step, made))
    # The game page's achievement reaches Steam and its answer the page.
    first_index(lambda line: "PostWebMessageAsJson" in line and "[1]" in line
                and '\\"id\\":5' in line and "true" in line, loaded)
    steam = (work / "steam.log").read_text(errors="replace")
    assert "FIRST_BLOOD" in steam, f"steam log: {steam}{report}"
    # The website leaves for the system's browser, the game page stays; the payment window is
    # handled and opens nowhere.
    answered("NavigationStarting[1]", website, "cancel=1", loaded)
    answered("NewWindowRequested[1]", payment, "handled=1", loaded)
    first_index(lambda line: "Controller[1].Close" in line, loaded)
    opened_log = os.environ.get("CINDERHOLD_XDG_OPEN_LOG")
    if opened_log:
        wait_for("the website in the system's browser",
                 lambda: Path(opened_log).exists() and website in Path(opened_log).read_text(), 60)
        text = Path(opened_log).read_text()
        assert "pay." not in text, f"a payment address reached the browser: {text}"


if __name__ == "__main__":
    sys.exit(main())
