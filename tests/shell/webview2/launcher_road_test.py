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
               (read and closed by CLOSER in the player's place), exit code 1; no environment made
  runtime-outdated
               the installed runtime is older than the launcher needs: the same, worded for an
               update and naming both versions
  data-folder-unusable
               the engine is refused its data folder (E_ACCESSDENIED) at every attempt: one stderr
               line that names the folder, the same text in the box, exit code 1; no view asked for
  splash-fails the engine never makes the splash window's view: after every attempt (each from a
               new environment) the start fails (the fatal line, exit code 3) before the launch
               check or the presence start
  splash-closed
               the player closes the splash window while its view is being made: the launcher
               ends with 0, as when the last window closes, with no start failure
  browser-exit as maintenance, and the engine's browser process ends under the splash page's intro:
               the view is made again on the splash page, whose intro reports its end, and the
               maintenance page shows as it would have; closing ends the launcher with 0
  browser-exit-status
               the same, the browser process ending under the maintenance page: the view is made
               again on that page, which then closes the window as it would have
  restart      as maintenance, and the status page asks once for the launch to be retried: the
               launcher closes its views, waits for the engine to tell that its browser process has
               ended, starts a new copy and ends with 0; the new copy, started with the first
               one's environment, runs the road to its end
  restart-without-exit-event
               the same on a runtime without BrowserProcessExited: the launcher waits for the
               browser process itself (a real one of the stand-in's), which ends only while the
               launcher's loop runs

With --runtime FOLDER, ENGINE_DLL is Microsoft's loader (the SDK's WebView2Loader.dll) and FOLDER
a runtime folder that it is told of (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER) holding the stand-in
engine: the road then runs through the loader into the stand-in.

With --valve-steam LINE, STEAM_DLL is Valve's own steam_api64.dll and no Steam client runs (the
prefix is fresh): the launcher's stderr holds LINE as its one "steam " line, and on the game road
the game page's achievement is answered false; the road is otherwise the same. Without STEAM_DLL
(Valve's library not fetched) the road is skipped with exit code 77, except under CI.

usage: launcher_road_test.py [--runtime FOLDER] [--valve-steam LINE] ROAD LAUNCHER ENGINE_DLL
       STEAM_DLL WORK_DIR [CLOSER]
Run through tools/with-display and tests/shell/webview2/wine-display-prefix.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

WINE = "/usr/lib/wine/wine64"
DOWNLOAD = "https://developer.microsoft.com/microsoft-edge/webview2/"
# The oldest runtime the launcher takes (engine_loader.h).
RUNTIME_FLOOR = "89.0.774.44"
# Attempts at a view's controller before the window fails (engine_recovery.h).
CREATION_ATTEMPTS = 6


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


class RecordingProxy:
    """A proxy on loopback that notes the first line each client sends and closes the connection.
    Named in ALL_PROXY, it is where the launch check's probe goes first: a line here shows that the
    launch check ran (its probe then fails, as it does with no game service)."""

    SENTINEL = "SENTINEL"

    def __init__(self):
        self._server = socket.create_server(("127.0.0.1", 0))
        self._lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._serve, daemon=True).start()

    @property
    def address(self):
        return f"http://127.0.0.1:{self._server.getsockname()[1]}"

    def _serve(self):
        while True:
            client, _ = self._server.accept()
            with client:
                client.settimeout(10)
                try:
                    first = client.recv(4096)
                except OSError:
                    first = b""
            with self._lock:
                self._lines.append(first.split(b"\r\n", 1)[0].decode(errors="replace"))

    def _served(self):
        with self._lock:
            return self.SENTINEL in self._lines

    def lines(self):
        """Every client's first line so far. Clients are served in the order they connected: once
        a connection of our own has been served, every client before it has been too."""
        with socket.create_connection(("127.0.0.1", self._server.getsockname()[1])) as own:
            own.sendall(self.SENTINEL.encode() + b"\r\n")
            wait_for("the proxy's own connection served", self._served, 30)
        with self._lock:
            return self._lines[:self._lines.index(self.SENTINEL)]


# Wine's trace of the files a process opens: with it every CreateFileW call writes a line on
# stderr naming the file (escaped), the presence's pipes (discord-ipc-N) among them.
TRACE_FILES = "-all,trace+file"


def split_trace(stderr):
    """The traced CreateFileW lines of a stderr text, and its other lines."""
    lines = stderr.splitlines()
    opened = [line for line in lines if ":trace:file:CreateFileW " in line]
    return opened, [line for line in lines if ":trace:" not in line]


def wait_for(what, probe, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        answer = probe()
        if answer:
            return answer
        time.sleep(0.1)
    raise AssertionError(f"never happened: {what}")


def main():
    roads = ("maintenance", "game", "update", "runtime-missing", "runtime-outdated",
             "data-folder-unusable", "splash-fails", "splash-closed", "browser-exit",
             "browser-exit-status", "restart", "restart-without-exit-event")
    arguments = sys.argv[1:]
    runtime = None
    valve_steam = None
    if arguments[:1] == ["--runtime"] and len(arguments) > 1:
        runtime = Path(arguments[1])
        arguments = arguments[2:]
    if arguments[:1] == ["--valve-steam"] and len(arguments) > 1:
        valve_steam = arguments[1]
        arguments = arguments[2:]
    if len(arguments) not in (5, 6) or arguments[0] not in roads:
        print("\n".join(__doc__.strip().splitlines()[-3:-1]), file=sys.stderr)
        return 2
    road = arguments[0]
    launcher, engine, steam, work = (Path(argument) for argument in arguments[1:5])
    if valve_steam and not steam.is_file():
        if os.environ.get("CI"):
            print(f"{steam} is missing: run tools/steam/fetch-redistributable", file=sys.stderr)
            return 1
        print(f"skipped: Valve's library {steam} is not fetched (tools/steam/fetch-redistributable, "
              "run by scripts/install-deps)")
        return 77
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
    environment.pop("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", None)
    if runtime:
        environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = windows_path(runtime)
    program = str(folder / launcher.name)
    if road == "runtime-missing":
        scenario.write_text("environment missing\n")
        return runtime_unusable(
            road, program, Path(arguments[5]), environment, log,
            "Cinderhold failed to start: it needs the Microsoft Edge WebView2 Runtime, and it is "
            "not installed")
    if road == "runtime-outdated":
        scenario.write_text("runtime version 88.0.705.50\n")
        return runtime_unusable(
            road, program, Path(arguments[5]), environment, log,
            f"Cinderhold failed to start: it needs the Microsoft Edge WebView2 Runtime "
            f"{RUNTIME_FLOOR} or newer, and the installed one is 88.0.705.50. Update the WebView2 "
            f"Runtime from {DOWNLOAD} and start Cinderhold again.")
    if road == "data-folder-unusable":
        scenario.write_text("environment fail 0x80070005\n")
        return data_folder_unusable(program, Path(arguments[5]), environment, log)
    proxy = None
    if road in ("maintenance", "splash-fails", "splash-closed", "browser-exit",
                "browser-exit-status", "restart", "restart-without-exit-event"):
        # Without a game service the probe goes to the recording proxy, which shows that it ran.
        proxy = RecordingProxy()
        environment["ALL_PROXY"] = proxy.address
    if road == "splash-fails":
        scenario.write_text("controller fail 0x80004005\n")
        return splash_fails(program, environment, log, proxy)
    if road == "splash-closed":
        scenario.write_text("controller closed\n")
        return splash_closed(program, environment, log)
    if road in ("browser-exit", "browser-exit-status"):
        under = index if road == "browser-exit" else status
        with scenario.open("a") as text:
            text.write(f"on-load {under} after 50 once process-failed 0\n")
        return browser_exit(program, environment, log, index, status, under)
    if road in ("restart", "restart-without-exit-event"):
        with scenario.open("a") as text:
            text.write(f"on-load {status} after 300 once post {page_call(6, 'retry_launch')}\n")
            if road == "restart-without-exit-event":
                text.write("runtime lacks ICoreWebView2Environment5\n")
        return restart(program, environment, log, road == "restart")
    errors = open(work / "first.stderr", "w+b")
    first_environment = environment
    if road == "maintenance":
        # The files the first copy opens, to show that its presence starts.
        first_environment = dict(environment, WINEDEBUG=TRACE_FILES)
    first = subprocess.Popen([WINE, program], env=first_environment, stdout=subprocess.DEVNULL,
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
    opened, stderr_lines = split_trace(errors.read().decode(errors="replace"))
    stderr = "\n".join(stderr_lines)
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
    if runtime:
        # Made through Microsoft's loader: one call of the runtime's entry, right before the
        # environment, with the launcher's data folder, options and a handler the stand-in could
        # use.
        entry = [number for number, line in enumerate(lines)
                 if "CreateWebViewEnvironmentWithOptionsInternal(" in line]
        assert len(entry) == 1, f"runtime entry calls: {entry}{report}"
        assert "CreateCoreWebView2EnvironmentWithOptions(" in lines[entry[0] + 1], report
        assert 'com.kestrelworks.cinderhold", options=answered, handler=answered)' \
            in lines[entry[0]], report
    # The splash page served and its intro run through the bridge.
    step = answered("WebResourceRequested[0]", "index.html", "-> 200")
    step = first_index(lambda line: "PostWebMessageAsJson" in line and "1.0.11" in line, step)
    finished = first_index(lambda line: "WebMessageReceived[0]" in line
                           and "intro_finished" in line, step)
    if valve_steam:
        ours = [line for line in stderr_lines if line.startswith("steam ")]
        assert ours == [valve_steam], f"the launcher's Steam lines: {ours}{report}"
    if road == "game":
        check_game_road(lines, first_index, answered, step, report, work, game, website, payment,
                        valve_steam is None)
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
    if proxy:
        # The launch check ran: its probe asked the proxy for the website or the game host.
        asked = proxy.lines()
        assert any(line.startswith("CONNECT ") and "cinderhold.example:443" in line
                   for line in asked), f"the proxy heard {asked}{report}"
    if road == "maintenance":
        # The presence started: it looked for the Discord client's pipes.
        assert any("pipe\\\\discord-ipc-0" in line for line in opened), \
            f"{len(opened)} files opened, no Discord pipe{report}"
    print(f"launcher road {road}: ok")
    return 0


def run_beside_box_closer(program, closer, environment):
    """Runs the launcher while `closer` waits for its message box titled "Cinderhold", reads it
    and closes it; answers the launcher's run, the closer, and the box's text and the closer's
    errors."""
    box = subprocess.Popen([WINE, str(closer), "Cinderhold", "120"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, env=environment)
    try:
        run = subprocess.run([WINE, program], capture_output=True, text=True, env=environment,
                             timeout=180)
    finally:
        box_text, box_errors = box.communicate(timeout=180)
    return run, box, box_text, box_errors


def runtime_unusable(road, program, closer, environment, log, expected):
    """The runtime check before any window: one stderr line starting with `expected` (equal to it,
    when it is a whole sentence), the same text in the box, exit code 1, no environment made."""
    run, box, box_text, box_errors = run_beside_box_closer(program, closer, environment)
    assert box.returncode == 0, f"no message box: {box_errors}"
    lines = [line for line in run.stderr.splitlines() if not line.startswith("ALSA lib")]
    assert run.returncode == 1, f"exit {run.returncode}: {run.stderr}"
    assert lines == [box_text.strip()], f"stderr {lines} against the box's {box_text!r}"
    if expected.endswith("again."):
        assert lines[0] == expected, lines[0]
    else:
        assert lines[0].startswith(expected), lines[0]
    engine = log.read_text(errors="replace").splitlines() if log.exists() else []
    assert any("GetAvailableCoreWebView2BrowserVersionString" in line for line in engine), engine
    assert not any("CreateCoreWebView2EnvironmentWithOptions" in line for line in engine), engine
    print(f"launcher road {road}: ok")
    return 0


def data_folder_unusable(program, closer, environment, log):
    """The engine refuses the data folder at every attempt: the box names the folder (under the
    user's local application data) and says it cannot be used, not that the runtime is missing;
    the same line on stderr, exit code 1, no view asked for."""
    run, box, box_text, box_errors = run_beside_box_closer(program, closer, environment)
    engine = log.read_text(errors="replace").splitlines() if log.exists() else []
    report = f"\nlauncher stderr:\n{run.stderr}\nengine log:\n" + "\n".join(engine)
    assert box.returncode == 0, f"no message box: {box_errors}{report}"
    assert run.returncode == 1, f"exit {run.returncode}{report}"
    lines = [line for line in run.stderr.splitlines() if not line.startswith("ALSA lib")]
    # The attempts' "trying again" lines, then the box's line.
    assert lines and lines[-1] == box_text.strip(), f"the box's {box_text!r}{report}"
    assert re.fullmatch(
        r"Cinderhold cannot start: its data folder [A-Z]:\\.*\\AppData\\Local\\"
        r"com\.kestrelworks\.cinderhold cannot be used \(.*, 0x80070005\)\. "
        r"Check that you may write to it\.", lines[-1]), lines[-1]
    assert not any("WebView2 Runtime" in line for line in lines), report
    environments = [line for line in engine if "CreateCoreWebView2EnvironmentWithOptions" in line]
    assert len(environments) == CREATION_ATTEMPTS, report
    assert not any("CreateCoreWebView2Controller" in line for line in engine), report
    print("launcher road data-folder-unusable: ok")
    return 0


def splash_fails(program, environment, log, proxy):
    """The engine fails every attempt at the splash window's view. The start-up hook waits for the
    view, so it fails before it starts the launch check and the presence: the launcher ends with
    the fatal line and exit code 3, the proxy hears no probe, and the files the launcher opened
    include no pipe of the presence's."""
    environment = dict(environment, WINEDEBUG=TRACE_FILES)
    run = subprocess.run([WINE, program], capture_output=True, text=True, errors="replace",
                         env=environment, timeout=180)
    opened, lines = split_trace(run.stderr)
    lines = [line for line in lines if not line.startswith("ALSA lib")]
    engine = log.read_text(errors="replace").splitlines() if log.exists() else []
    report = "\nlauncher stderr:\n" + "\n".join(lines) + "\nengine log:\n" + "\n".join(engine)
    assert run.returncode == 3, f"exit {run.returncode}{report}"
    assert lines and re.fullmatch(
        r"fatal error in thread '[^']*': Failed to setup app: the web view could not be made: "
        r".*\(0x80004005\)", lines[-1]), report
    again = [line for line in lines if line.startswith("splash window's web view could not be made")
             and line.endswith(": trying again")]
    assert len(again) == CREATION_ATTEMPTS - 1, report

    # Every attempt was for the splash window: no other window's view was asked for.
    controllers = [line for line in engine if "CreateCoreWebView2Controller(" in line
                   or "CreateCoreWebView2ControllerWithOptions(" in line]
    assert len(controllers) == CREATION_ATTEMPTS, report
    assert len({line.split("(")[-1] for line in controllers}) == 1, report
    # Each attempt at the controller started from a new environment.
    environments = [number for number, line in enumerate(engine)
                    if "CreateCoreWebView2EnvironmentWithOptions" in line]
    controller_lines = [number for number, line in enumerate(engine)
                        if "CreateCoreWebView2Controller(" in line
                        or "CreateCoreWebView2ControllerWithOptions(" in line]
    assert len(environments) == CREATION_ATTEMPTS, report
    assert all(made < asked for made, asked in zip(environments, controller_lines)), report

    # The launch check never ran: its probe would have gone through the proxy.
    asked = proxy.lines()
    assert asked == [], f"the proxy heard {asked}{report}"
    # The presence never ran: it opens its pipes by name as soon as it starts (as the maintenance
    # road sees). The trace was on: it shows the stand-in opening its scenario.
    assert any("scenario.txt" in line for line in opened), \
        f"no trace of CreateFileW: {run.stderr[-2000:]}"
    assert not any("discord-ipc" in line for line in opened), \
        [line for line in opened if "discord-ipc" in line]
    print("launcher road splash-fails: ok")
    return 0


def splash_closed(program, environment, log):
    """The player closes the splash window while the engine makes its view. That is no failure of
    the start: the launcher ends with 0, as it does when its last window closes, without the fatal
    line and without a view ever made."""
    run = subprocess.run([WINE, program], capture_output=True, text=True, errors="replace",
                         env=environment, timeout=180)
    lines = [line for line in run.stderr.splitlines() if not line.startswith("ALSA lib")]
    engine = log.read_text(errors="replace").splitlines() if log.exists() else []
    report = "\nlauncher stderr:\n" + "\n".join(lines) + "\nengine log:\n" + "\n".join(engine)
    assert run.returncode == 0, f"exit {run.returncode}{report}"
    assert not any("Failed to setup app" in line or "fatal" in line for line in lines), report
    closed = [number for number, line in enumerate(engine)
              if "the user closes the window of the controller being made" in line]
    assert len(closed) == 1, report
    # The window went before its view was made: the creation failed for the window that had gone.
    assert any("controller creation 1 fails" in line for line in engine[closed[0]:]), report
    assert not any("ICoreWebView2[0]" in line for line in engine), report
    print("launcher road splash-closed: ok")
    return 0


def run_first_copy(program, environment, log):
    """Runs the launcher to its end, its stderr into a file beside the engine's log; answers the
    exit code and that file, open."""
    errors = open(log.parent / "first.stderr", "w+b")
    first = subprocess.Popen([WINE, program], env=environment, stdout=subprocess.DEVNULL,
                             stderr=errors)
    try:
        code = first.wait(timeout=240)
    finally:
        if first.poll() is None:
            first.kill()
    return code, errors


def browser_exit(program, environment, log, index, status, under):
    """The engine's browser process ends 50 ms after the page `under` loaded in the splash window.
    Under the splash page, whose intro has not yet reported its end then: the view is made again in
    a new environment on the splash page (the page it showed), that page's intro reports its end,
    and the launch check's outcome shows the maintenance page in the new view. Under the
    maintenance page: the view is made again on it. Either way the page's scripted close ends the
    launcher with 0: no black window, no hang."""
    code, errors = run_first_copy(program, environment, log)
    errors.seek(0)
    stderr = [line for line in errors.read().decode(errors="replace").splitlines()
              if not line.startswith("ALSA lib")]
    lines = log.read_text(errors="replace").splitlines() if log.exists() else []
    report = "\nlauncher stderr:\n" + "\n".join(stderr) + "\nengine log:\n" + "\n".join(lines)
    assert code == 0, f"the launcher ended with {code}{report}"

    def first_index(text, start=0, also=""):
        for number in range(start, len(lines)):
            if text in lines[number] and also in lines[number]:
                return number
        raise AssertionError(f"no line with {text!r} {also!r} after {start}{report}")

    ended = first_index("event ProcessFailed[0](kind=0)")
    assert any(line == "splash window's web process ended with the engine's browser process: "
               "loading its page again" for line in stderr), report
    environments = [line for line in lines if "CreateCoreWebView2EnvironmentWithOptions(" in line]
    assert len(environments) == 2, f"environments: {environments}{report}"
    # Made again where it was, its first navigation to that page.
    navigations = [line for line in lines if "ICoreWebView2[1].Navigate(" in line]
    assert len(navigations) == 1 and f'Navigate("{under}")' in navigations[0], report
    step = first_index(f'ICoreWebView2[1].Navigate("{under}")', ended)
    if under == index:
        # The first page's intro never reported its end: its page went with the process. The
        # page made again ran its intro to the end, and the maintenance page followed.
        assert not any("WebMessageReceived[0]" in line and "intro_finished" in line
                       for line in lines), report
        step = first_index("WebMessageReceived[1]", step, "intro_finished")
        step = first_index("ICoreWebView2[1].ExecuteScript", step, "state=maintenance")
    else:
        assert not any("WebResourceRequested[1]" in line and "index.html" in line
                       for line in lines), report
    step = first_index("WebResourceRequested[1]", step, status)
    first_index("Controller[1].Close()", step)
    assert not any("[2]" in line for line in lines), report
    assert not any("Failed to setup app" in line for line in stderr), report
    print("launcher road browser-exit: ok")
    return 0


def restart(program, environment, log, exit_event=True):
    """The status page asks for the launch to be retried (once: the new copy's page does not). The
    launcher lets its views go, starts a new copy with the environment it was started with, and
    ends with 0; the new copy takes over and runs the road to its end."""
    code, errors = run_first_copy(program, environment, log)

    def engine_lines():
        return log.read_text(errors="replace").splitlines() if log.exists() else []

    first_pid = engine_lines()[0].split(" ", 1)[0] if engine_lines() else None

    def ended(lines):
        """The new copy's window closed, by the status page's scripted close."""
        return any(not line.startswith(f"{first_pid} ") and "Controller[0].Close()" in line
                   for line in lines)

    try:
        wait_for("the new copy's window closed", lambda: ended(engine_lines()), 180)
    finally:
        errors.seek(0)
        stderr = errors.read().decode(errors="replace")
        lines = engine_lines()
    report = f"\nfirst copy's stderr:\n{stderr}\nengine log:\n" + "\n".join(lines)
    assert code == 0, f"the first copy ended with {code}{report}"
    first_lines = [number for number, line in enumerate(lines) if line.startswith(f"{first_pid} ")]
    later = [number for number, line in enumerate(lines)
             if not line.startswith(f"{first_pid} ")]
    assert later, f"no new copy{report}"

    def first_of(numbers, text):
        found = [number for number in numbers if text in lines[number]]
        assert found, f"no line with {text!r}{report}"
        return found[0]

    # The first copy listened for the end of its environment's browser process, closed its view,
    # and started the new copy only once the engine had told it that the process had ended (the
    # data folder free), which it heard while its loop ran.
    # Without the event, it asked its view for the browser process and waited for that process,
    # which the stand-in ends only from the loop.
    if exit_event:
        listened = first_of(first_lines, "ICoreWebView2Environment[0].add_BrowserProcessExited(")
    else:
        listened = first_of(first_lines, "ICoreWebView2[0].get_BrowserProcessId() -> a process")
    closed = first_of([n for n in first_lines if n > listened],
                      "ICoreWebView2Controller[0].Close()")
    exited = first_of([n for n in first_lines if n > closed],
                      "event BrowserProcessExited[0]" if exit_event
                      else "the browser process of ICoreWebView2Environment[0] has exited")
    assert exited < later[0], report
    if exit_event:
        first_of([n for n in first_lines if n > exited],
                 "ICoreWebView2Environment[0].remove_BrowserProcessExited(")
    assert "had not ended" not in stderr, report
    # Neither copy found a default background in the environment it was started with: the first
    # copy's own (for its views) did not reach the new copy.
    for numbers in (first_lines, later):
        version = lines[first_of(numbers, "GetAvailableCoreWebView2BrowserVersionString(")]
        assert "default_background=unset" in version, f"{version}{report}"
    # The first copy's views took their colour from the controller options, and the variable was
    # never set in its own environment either; on the older runtime (no controller options) it was
    # set just before the view, and still the new copy never had it.
    made = lines[first_of(first_lines, "CreateCoreWebView2EnvironmentWithOptions(")]
    assert "default_background=unset" in made, f"{made}{report}"
    started = lines[first_of(first_lines, "standin: view 0 starts with background")]
    source = "the controller options" if exit_event else "WEBVIEW2_DEFAULT_BACKGROUND_COLOR"
    assert f"FF000000 from {source}" in started, f"{started}{report}"
    # The new copy came to the status page, where the retry is not asked for again.
    first_of(later, "was done once already")
    # The retry came in a message of the view's page: the view is closed once the engine's
    # handler has returned, never from inside it.
    inside = [lines[n] for n in first_lines if "inside one of the view's own event handlers" in lines[n]]
    assert not inside, f"{inside}{report}"
    print("launcher road restart" + ("" if exit_event else " without the exit event") + ": ok")
    return 0


def check_game_road(lines, first_index, answered, step, report, work, game, website, payment,
                    steam_client=True):
    # The game window's view, made by the launch check while the splash showed, loads the game.
    made = first_index(lambda line: "Navigate(" in line and "[1]" in line and game in line)
    loaded = first_index(lambda line: "NavigationCompleted[1](success=1" in line, made)
    # The reveal closes the splash window.
    first_index(lambda line: "Controller[0].Close" in line, max(step, made))
    # The game page's achievement reaches Steam and its answer the page; without a client it is
    # answered false.
    answer = "true" if steam_client else "false"
    first_index(lambda line: "PostWebMessageAsJson" in line and "[1]" in line
                and '\\"id\\":5' in line and answer in line, loaded)
    if steam_client:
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
