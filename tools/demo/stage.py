"""The stage for a whole run of the launcher: the development game service in its namespace, a run
folder with the development flavour beside the Steam stand-in, a Discord stand-in, a recording
stand-in for the system browser, and the X server seen from outside (xdotool, xprop, import).

Used by tools/demo/run and by the end-to-end tests. Standard library only. Every process the stage
starts is recorded by its id and stopped by it.
"""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
DEVSERVICE = SOURCE / "tools" / "devservice" / "devservice.py"
RUN_IN_NAMESPACE = SOURCE / "tools" / "devservice" / "run-in-namespace"
DOMAIN = "cinderhold.example"
WEBSITE_ROOT = f"https://{DOMAIN}/"
STATUS_RED = bytes((0xE1, 0x1D, 0x48))  # the status page's title and button colour, #e11d48

# Keeps the namespace open: writes its process id, then waits until its input closes (the stage
# closes it, and so does the end of the process that holds the stage, however it ends).
HOLDER = "import os, sys; open(sys.argv[1], 'w').write(str(os.getpid())); sys.stdin.read()"


class StageError(RuntimeError):
    pass


def wait_until(condition, timeout, interval=0.05):
    """Polls `condition` until it answers something true; answers that, or None after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


# --- the X server, seen from outside ------------------------------------------------------------

def _run(command, timeout=10):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout)


def visible_windows(pid):
    """The mapped top-level windows of a process, by _NET_WM_PID."""
    found = _run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)])
    return [int(line) for line in found.stdout.split()]


def window_name(window):
    return _run(["xdotool", "getwindowname", str(window)]).stdout.strip()


def window_state(window):
    """The window manager's state atoms of a window (_NET_WM_STATE), e.g. MAXIMIZED_VERT."""
    found = _run(["xprop", "-id", str(window), "_NET_WM_STATE"]).stdout
    return {atom.strip().removeprefix("_NET_WM_STATE_") for atom in found.partition("=")[2].split(",")
            if atom.strip()}


def active_window():
    found = _run(["xdotool", "getactivewindow"])
    return int(found.stdout) if found.returncode == 0 and found.stdout.strip() else None


def activate(window):
    _run(["xdotool", "windowactivate", "--sync", str(window)])


def minimize(window, timeout=5):
    """Asks the window manager to minimise the window and waits until it says so. xdotool's
    windowminimize --sync returns before the window manager has acted."""
    _run(["xdotool", "windowminimize", str(window)])
    return bool(wait_until(lambda: "HIDDEN" in window_state(window), timeout))


def press_keys(*keys):
    _run(["xdotool", "key", "--delay", "120", *keys])


def is_viewable(window):
    return "IsViewable" in _run(["xwininfo", "-id", str(window)]).stdout


def close_window(window, attempts=3, wait=3):
    """Asks the window to close as a person does: the window manager's close key (Alt+F4) on it,
    which sends it WM_DELETE_WINDOW. (xdotool's windowclose destroys the X window behind the
    toolkit's back instead.) The window manager acts on the window that has the focus, which may
    still be on its way to this one when the key comes: a window still on screen after `wait`
    seconds is given the key again, and the stage says so on stderr."""
    for attempt in range(attempts):
        if attempt:
            print(f"stage: window {window} still open {wait} s after Alt+F4; pressing it again",
                  file=sys.stderr)
        activate(window)
        _run(["xdotool", "key", "alt+F4"])
        if wait_until(lambda: not is_viewable(window), wait):
            return


def screenshot(path):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    _run(["import", "-window", "root", str(path)], timeout=20)
    return path


def screen_pixels():
    """The whole screen as raw RGB bytes."""
    return subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                          capture_output=True, timeout=20).stdout


def count_colour(pixels, colour):
    """How many pixels of exactly `colour` (3 bytes) the raw RGB screen holds."""
    count = 0
    at = pixels.find(colour)
    while at >= 0:
        if at % 3 == 0:
            count += 1
        at = pixels.find(colour, at + 1)
    return count


# --- the Discord stand-in -----------------------------------------------------------------------

class DiscordStandIn:
    """Listens where the Discord client would (XDG_RUNTIME_DIR/discord-ipc-0), answers the handshake
    and every activity update as the client does, and records every frame it receives."""

    def __init__(self, socket_path, echo=False):
        self.socket_path = Path(socket_path)
        self.echo = echo
        self.frames = []  # (monotonic time, opcode, payload as parsed JSON or raw text)
        self.lock = threading.Lock()
        self.server = None
        self.connections = []

    def start(self):
        self.socket_path.unlink(missing_ok=True)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(str(self.socket_path))
        self.server.listen(8)
        threading.Thread(target=self._accept, name="discord-stand-in", daemon=True).start()

    def stop(self):
        if self.server:
            self.server.close()
        for connection in list(self.connections):
            try:
                connection.close()
            except OSError:
                pass
        self.socket_path.unlink(missing_ok=True)

    def received(self):
        with self.lock:
            return list(self.frames)

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    @staticmethod
    def _read_exactly(connection, size):
        data = b""
        while len(data) < size:
            chunk = connection.recv(size - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    @staticmethod
    def _send(connection, opcode, payload):
        body = json.dumps(payload, separators=(",", ":")).encode()
        connection.sendall(struct.pack("<II", opcode, len(body)) + body)

    def _serve(self, connection):
        try:
            while True:
                header = self._read_exactly(connection, 8)
                if header is None:
                    return
                opcode, length = struct.unpack("<II", header)
                if length > 1 << 20:
                    return
                body = self._read_exactly(connection, length)
                if body is None:
                    return
                try:
                    payload = json.loads(body)
                except ValueError:
                    payload = body.decode(errors="replace")
                with self.lock:
                    self.frames.append((time.monotonic(), opcode, payload))
                if opcode == 0:
                    self._send(connection, 1, {"cmd": "DISPATCH", "evt": "READY", "nonce": None,
                                               "data": {"v": 1, "user": {"id": "0", "username": "stand-in"}}})
                elif opcode == 1 and isinstance(payload, dict):
                    if self.echo:
                        activity = payload.get("args", {}).get("activity", {})
                        print(f"discord: presence \"{activity.get('details')}\", button "
                              f"{[b.get('label') for b in activity.get('buttons', [])]}", file=sys.stderr)
                    self._send(connection, 1, {"cmd": payload.get("cmd"), "evt": None,
                                               "nonce": payload.get("nonce"),
                                               "data": payload.get("args", {}).get("activity")})
                elif opcode == 2:
                    return
        except OSError:
            return
        finally:
            connection.close()


# --- the stage ----------------------------------------------------------------------------------

class Launcher:
    """One launcher process that the stage started."""

    def __init__(self, process, stderr_path, started, intro_audio):
        self.process = process
        self.pid = process.pid
        self.stderr_path = stderr_path
        self.started = started
        # Monotonic time at which the intro started: when the intro sound's output file appeared
        # (the disk audio driver), or else when the thread "intro-sound" appeared in the process.
        self.intro_started = None
        threading.Thread(target=self._watch_intro, args=(intro_audio,), daemon=True).start()

    def intro_running(self):
        """Whether the thread "intro-sound" runs: from the intro's start until the page reports
        it finished (or 10 seconds)."""
        try:
            tasks = list(Path(f"/proc/{self.pid}/task").iterdir())
        except OSError:
            return False
        for task in tasks:
            try:
                if (task / "comm").read_text().strip() == "intro-sound":
                    return True
            except OSError:
                continue
        return False

    def _watch_intro(self, intro_audio):
        deadline = self.started + 60
        while time.monotonic() < deadline and self.intro_started is None:
            if (intro_audio.exists() if intro_audio else self.intro_running()):
                self.intro_started = time.monotonic()
                return
            time.sleep(0.02)

    def wait_for_intro(self, timeout):
        return wait_until(lambda: self.intro_started, timeout)

    def wait(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.process.poll() is None

    def stderr(self):
        try:
            return Path(self.stderr_path).read_text(errors="replace")
        except OSError:
            return ""


class Stage:
    """The development game service in its namespace and everything a launcher run needs around it.

    work_dir: a folder of this stage's own (cleared at start).
    niceness: added to the launcher's scheduling priority (negative: ahead of other work).
    audio: "disk" (the intro sound goes to a file, whose appearance marks the intro's start),
    "dummy" (it goes nowhere; the intro thread marks the start) or "default" (the speakers).
    binary: the launcher to run (normally cinderhold-dev), copied into the run folder beside
    steam_library (the Steam stand-in), or alone when steam_library is None.
    """

    def __init__(self, work_dir, binary, state_dir, steam_library=None, answers=None,
                 audio="disk", desktop=False, echo=False, niceness=0):
        self.work = Path(work_dir).resolve()
        self.binary = Path(binary)
        self.state_dir = Path(state_dir).resolve()
        self.steam_library = Path(steam_library) if steam_library else None
        self.initial_answers = dict(answers or {})
        self.audio = audio
        self.desktop = desktop
        self.echo = echo
        self.niceness = niceness
        self.holder = None
        self.holder_pid = None
        self.launchers = []
        self.extra_processes = []
        self.discord = None
        self.executable = None

    # Paths of what the stage records.
    @property
    def answers_file(self):
        return self.work / "answers.json"

    @property
    def request_log(self):
        return self.work / "requests.jsonl"

    @property
    def page_reports(self):
        return self.work / "page-reports.jsonl"

    @property
    def browser_log(self):
        return self.work / "browser.log"

    @property
    def steam_log(self):
        return self.work / "steam.log"

    @property
    def intro_audio(self):
        return self.work / "intro.raw"

    def start(self):
        if os.geteuid() != 0:
            raise StageError("the development game service's namespace needs root")
        if not os.environ.get("DISPLAY"):
            raise StageError("no DISPLAY: run under tools/with-display")
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self._make_run_folder()
        self._make_desktop()
        self.set_answers(**self.initial_answers)
        self.discord = DiscordStandIn(self.work / "runtime" / "discord-ipc-0", echo=self.echo)
        self.discord.start()
        self._start_service()
        return self

    def _make_run_folder(self):
        run = self.work / "run"
        run.mkdir()
        # The launcher finds the Steam library beside its own executable, so both sit together.
        self.executable = run / self.binary.name
        shutil.copy2(self.binary, self.executable)
        if self.steam_library:
            shutil.copy2(self.steam_library, run / "libsteam_api.so")

    def _make_desktop(self):
        """A desktop of a test user: a runtime folder for the Discord socket, and a default https
        handler, registered the freedesktop way, that records every address it is asked to open.
        On a person's desktop the runtime folder links to everything in theirs (sound server,
        display, session bus) but their Discord's sockets and their launcher's single-instance
        lock, and links open in their browser."""
        runtime = self.work / "runtime"
        runtime.mkdir(mode=0o700)
        own_runtime = os.environ.get("XDG_RUNTIME_DIR")
        if self.desktop and own_runtime and Path(own_runtime).is_dir():
            for entry in Path(own_runtime).iterdir():
                if not entry.name.startswith(("discord-ipc-", "com.kestrelworks.cinderhold.")):
                    (runtime / entry.name).symlink_to(entry)
        for name in ("data/applications", "config", "cache", "bin"):
            (self.work / name).mkdir(parents=True)
        recorder = self.work / "bin" / "record-browser"
        recorder.write_text("#!/bin/sh\n"
                            f"printf '%s\\n' \"$1\" >> '{self.browser_log}'\n")
        recorder.chmod(0o755)
        (self.work / "data" / "applications" / "e2e-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recording browser\n"
            f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
            "x-scheme-handler/mailto;\nNoDisplay=true\n")
        (self.work / "config" / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
            "x-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/mailto=e2e-browser.desktop\n")

    def environment(self, extra=None):
        environment = dict(os.environ)
        environment.update({
            "XDG_RUNTIME_DIR": str(self.work / "runtime"),
            "STEAM_STANDIN_LOG": str(self.steam_log),
        })
        if not self.desktop:
            environment.update({
                "XDG_DATA_HOME": str(self.work / "data"),
                "XDG_CONFIG_HOME": str(self.work / "config"),
                "XDG_CACHE_HOME": str(self.work / "cache"),
                "NO_AT_BRIDGE": "1",
            })
        if self.audio == "disk":
            # The intro sound goes to a file; the file appears when the intro starts.
            environment["SDL_AUDIODRIVER"] = "disk"
            environment["SDL_DISKAUDIOFILE"] = str(self.intro_audio)
        elif self.audio == "dummy":
            # The intro plays to nothing, and quietly (the disk driver warns on stderr that it
            # is in use).
            environment["SDL_AUDIODRIVER"] = "dummy"
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
            environment.pop(name, None)
        environment.update(extra or {})
        return environment

    def _start_service(self):
        ready = self.work / "holder.pid"
        log = open(self.work / "devservice.log", "w")
        self.holder = subprocess.Popen(
            [str(RUN_IN_NAMESPACE), "--state-dir", str(self.state_dir), "--domain", DOMAIN,
             "--answers", str(self.answers_file), "--request-log", str(self.request_log),
             "--page-reports", str(self.page_reports), "--",
             sys.executable, "-c", HOLDER, str(ready)],
            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        started = wait_until(lambda: (ready.exists() and ready.read_text().strip())
                             or self.holder.poll() is not None, 30)
        if not started or self.holder.poll() is not None:
            self.stop()
            raise StageError("the development game service did not start:\n"
                             + (self.work / "devservice.log").read_text(errors="replace"))
        self.holder_pid = int(ready.read_text())

    def set_answers(self, **answers):
        """Changes the service's answers: website=426, game=hang, game_page_load="never", ..."""
        if not answers and self.answers_file.exists():
            return
        switches = [f"{key.replace('_', '-')}={value}" for key, value in answers.items()]
        subprocess.run([sys.executable, str(DEVSERVICE), "set", "--answers", str(self.answers_file),
                        *(switches or ["game=200"])], check=True)

    def launch(self, *arguments, environment=None, executable=None):
        """Starts a launcher inside the service's namespace; its stderr goes to a file of its own."""
        number = len(self.launchers) + 1
        self.intro_audio.unlink(missing_ok=True)
        stderr_path = self.work / f"launcher-{number}.stderr"
        started = time.monotonic()
        with open(stderr_path, "w") as stderr:
            process = subprocess.Popen(
                ["nsenter", f"--mount=/proc/{self.holder_pid}/ns/mnt", "--",
                 str(executable or self.executable), *arguments],
                env=self.environment(environment), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=stderr, cwd=self.work,
                preexec_fn=lambda: _prepare_launcher(self.niceness))
        launcher = Launcher(process, stderr_path, started, self.intro_audio if self.audio == "disk" else None)
        self.launchers.append(launcher)
        return launcher

    def spawn(self, command, **options):
        """Starts a helper process that the stage stops with the rest."""
        process = subprocess.Popen(command, **options)
        self.extra_processes.append(process)
        return process

    def launcher_processes(self):
        """Every running process of a launcher in the run folder, restarted ones included."""
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                if Path(os.readlink(entry / "exe")).parent == self.executable.parent:
                    found.append(int(entry.name))
            except OSError:
                continue
        return sorted(found)

    def requests(self):
        try:
            return [json.loads(line) for line in self.request_log.read_text().splitlines() if line]
        except OSError:
            return []

    def reports(self):
        try:
            return [json.loads(line) for line in self.page_reports.read_text().splitlines() if line]
        except OSError:
            return []

    def browser_opened(self):
        try:
            return self.browser_log.read_text().splitlines()
        except OSError:
            return []

    def steam_calls(self):
        try:
            return self.steam_log.read_text().splitlines()
        except OSError:
            return []

    def stop_launchers(self):
        """Stops every launcher process of the stage by its id: TERM, then KILL."""
        for launcher in self.launchers:
            if launcher.running():
                launcher.process.terminate()
        for pid in self.launcher_processes():
            _signal(pid, signal.SIGTERM)
        deadline = time.monotonic() + 3
        while self.launcher_processes() and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in self.launcher_processes():
            _signal(pid, signal.SIGKILL)
        for launcher in self.launchers:
            try:
                launcher.process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                launcher.process.kill()

    def stop(self):
        self.stop_launchers()
        for process in self.extra_processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        if self.holder:
            if self.holder.stdin:
                self.holder.stdin.close()
            try:
                self.holder.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.holder.kill()
                self.holder.wait()
            self.holder = None
        if self.discord:
            self.discord.stop()
            self.discord = None


def _end_with_parent():
    """In a child before exec: the child gets SIGTERM when the process that holds the stage dies."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _prepare_launcher(niceness):
    """In a launcher's process before exec: ends with the stage, and runs at the stage's priority
    (inherited by its web processes)."""
    _end_with_parent()
    if niceness:
        os.nice(niceness)


def _signal(pid, number):
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        pass
