#!/usr/bin/env python3
"""The launcher's benchmarks against the floor set by the web engine's own minimal browser.

Run by tools/bench/run (make bench) with an X display. Every program runs in a private network
namespace with its loopback up, and every launcher with a runtime folder of its own (where its
single-instance lock lives), so that other programs on this machine (another copy of the launcher,
another development game service on port 443) neither meet nor disturb it.

  bench.py --shipped BUILD/cinderhold --dev DEV/cinderhold-dev --service-state DEV/devservice
           --standin DEV/steam-standin/libsteam_api.so --xwatch BUILD/bench-xwatch
           [--map-floor BUILD/bench-map-floor]
           [--runs 10] [--idle-seconds 60] [--frame-runs 5] [--load-runs 20]
           [--load-in-display-session]
           [--only cold,reveal,floor,hang,frames,reveal-load] [--markdown FILE]
"""
import argparse
import atexit
import datetime
import json
import os
import platform
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MINIBROWSER = Path("/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser")
RUN_IN_NAMESPACE = ROOT / "tools/devservice/run-in-namespace"
STAMP_EXEC = ROOT / "tools/bench/stamp-exec"
GAME_ADDRESS = "https://game.cinderhold.example/"
LAUNCHER_AGENT = "Cinderhold/1.0.11"
TICKS = os.sysconf("SC_CLK_TCK")
# The development service's state folder: the one whose authority the development flavour trusts.
SERVICE_STATE = [None]
# The floor runs with the launcher's own rendering choices: GTK's cairo renderer, and no
# hardware acceleration of the page (the engine's switch for the policy "never").
FLOOR_ENV = {"GSK_RENDERER": "cairo", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
FLOOR_ARGS = ["--full-screen", "--bg-color=#000000"]
# The two rendering modes of the launcher (CINDERHOLD_RENDERING) and the floor's environment for
# the same settings: the engine's defaults, or GTK's cairo renderer and no accelerated compositing.
RENDERING_MODES = {"gpu": {}, "memory": FLOOR_ENV}
# Memory readings per figure: the median of 21, 0.1 s apart.
MEMORY_SAMPLES = 21
MEMORY_INTERVAL = 0.1
# CPU-bound processes beside the reveal in the loaded runs.
LOAD_PROCESSES = 2
HANG_STAGGER = 3.0
# A private network namespace with loopback up. The extra loopback address makes the resolver's
# address-configuration check (getaddrinfo's AI_ADDRCONFIG, which the web engine's network process
# uses) see an IPv4 address other than 127.0.0.1; without it some kernels answer every name with
# "Name or service not known" there.
NETNS = ["unshare", "--net", "--", "sh", "-c",
         'ip link set lo up && ip addr add 127.80.0.9/32 dev lo && exec "$@"', "netns"]


def log(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------- processes and /proc


def parent_map():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            # Another program's name may be any bytes.
            stat = Path(f"/proc/{entry}/stat").read_bytes().decode(errors="replace")
        except OSError:
            continue
        parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
    return parents


def descendants(pid):
    parents = parent_map()
    found, frontier = [], [pid]
    while frontier:
        current = frontier.pop()
        children = [child for child, parent in parents.items() if parent == current]
        found.extend(children)
        frontier.extend(children)
    return found


def comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_bytes().decode(errors="replace").strip()
    except OSError:
        return "?"


def memory_kib(pid):
    """Rss and Pss of one process, KiB."""
    values = {"Rss": 0, "Pss": 0}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            key = line.split(":")[0]
            if key in values:
                values[key] = int(line.split()[1])
    except OSError:
        pass
    return values["Rss"], values["Pss"]


def memory_snapshot(pid, samples=MEMORY_SAMPLES):
    """The UI process alone, and with its web processes: the median of `samples` readings
    MEMORY_INTERVAL apart, each figure on its own. A page that animates (the game, the intro) has
    one to three full-window frame buffers (8 MiB each at 1920x1061) mapped at any instant, so one
    reading moves by up to 24 MiB from one moment to the next."""
    readings = []
    for reading in range(samples):
        if reading:
            time.sleep(MEMORY_INTERVAL)
        readings.append(memory_reading(pid))
    return {key: statistics.median(r[key] for r in readings) for key in readings[0]}


def memory_reading(pid):
    """The UI process alone, and with its web processes (every descendant named WebKit*)."""
    own_rss, own_pss = memory_kib(pid)
    total_rss, total_pss = own_rss, own_pss
    for child in descendants(pid):
        if comm(child).startswith("WebKit"):
            rss, pss = memory_kib(child)
            total_rss += rss
            total_pss += pss
    return {"own_rss": own_rss, "total_rss": total_rss, "total_pss": total_pss}


def cpu_ticks(path):
    stat = Path(path).read_text()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def thread_sample(pid):
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            status = Path(f"{base}/status").read_text()
            switches = sum(int(m) for m in re.findall(r"(?:non)?voluntary_ctxt_switches:\s+(\d+)", status))
            threads[int(tid)] = (Path(f"{base}/comm").read_text().strip(), switches, cpu_ticks(f"{base}/stat"))
        except OSError:
            continue
    return threads


def idle_cost(pid, seconds):
    """CPU of the process over the window and, per thread, context switches and CPU."""
    before_cpu, before = cpu_ticks(f"/proc/{pid}/stat"), thread_sample(pid)
    started = time.monotonic()
    time.sleep(seconds)
    after_cpu, after = cpu_ticks(f"/proc/{pid}/stat"), thread_sample(pid)
    elapsed = time.monotonic() - started
    threads = []
    for tid, (name, switches, ticks) in after.items():
        old = before.get(tid, (name, 0, 0))
        threads.append({"tid": tid, "name": name, "wakeups_per_s": (switches - old[1]) / elapsed,
                        "cpu_percent": 100.0 * (ticks - old[2]) / TICKS / elapsed,
                        "new": tid not in before})
    threads.sort(key=lambda t: -t["wakeups_per_s"])
    return {"cpu_percent": 100.0 * (after_cpu - before_cpu) / TICKS / elapsed, "seconds": elapsed,
            "threads": threads}


def stop_tree(process, pid=None):
    """SIGTERM to the program (or the given process in it), then everything left, by process id."""
    root = pid or process.pid
    family = [root] + descendants(root)
    try:
        os.kill(root, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass
    deadline = time.monotonic() + 5
    for member in family + [process.pid] + descendants(process.pid):
        while time.monotonic() < deadline and Path(f"/proc/{member}").exists() and comm(member) != "?":
            if Path(f"/proc/{member}/stat").read_text().split(") ")[1].startswith("Z"):
                break
            time.sleep(0.05)
        try:
            if Path(f"/proc/{member}").exists():
                os.kill(member, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Lines:
    """Collects the lines of a pipe on a thread."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line.rstrip("\n"))
        self.queue.put(None)

    def wait_for(self, accept, timeout):
        for line in self.seen:
            if accept(line):
                return line
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            try:
                line = self.queue.get(timeout=remaining)
            except queue.Empty:
                return None
            if line is None:
                self.queue.put(None)
                time.sleep(min(remaining, 0.05))
                continue
            self.seen.append(line)
            if accept(line):
                return line


class Watcher:
    """bench-xwatch: window maps (and first paints) with their monotonic times."""

    def __init__(self, binary):
        self.process = subprocess.Popen([binary, "--paint"], stdout=subprocess.PIPE, text=True)
        self.lines = Lines(self.process.stdout)
        if self.lines.wait_for(lambda line: line == "ready", 10) is None:
            raise SystemExit("bench: the X watcher did not start")

    def event(self, kind, accept, timeout):
        line = self.lines.wait_for(
            lambda text: text.startswith(kind + " ") and accept(text.split()), timeout)
        if line is None:
            return None
        fields = line.split()
        return {"ns": int(fields[1]), "pid": int(fields[2]), "window": fields[3]}

    def stop(self):
        self.process.terminate()
        self.process.wait()


def trace_marks(lines):
    marks = {}
    for line in lines.seen:
        fields = line.split()
        if len(fields) >= 3 and fields[0] == "bench-trace":
            marks.setdefault(fields[1], int(fields[2]))
            if fields[1] == "exec":
                marks["pid"] = int(fields[3])
    return marks


# ---------------------------------------------------------------- the measurements


def cold_start_once(watcher, command, env, settle):
    started = time.monotonic_ns()
    process = subprocess.Popen(NETNS + command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        # unshare and sh exec in place, so the program keeps the process id that Popen gave.
        mapped = watcher.event("map", lambda f: int(f[2]) == process.pid, 20)
        if mapped is None:
            log(f"no window of {command[0]} was mapped")
            return None
        painted = watcher.event(
            "paint", lambda f: int(f[2]) == process.pid and f[3] == mapped["window"], 20)
        if painted is None:
            log(f"the window of {command[0]} never showed the page")
            return None
        time.sleep(settle)
        memory = memory_snapshot(process.pid)
        return {"map_ms": (mapped["ns"] - started) / 1e6, "paint_ms": (painted["ns"] - started) / 1e6,
                **memory}
    finally:
        stop_tree(process)


RUNTIME_FOLDERS = []
atexit.register(lambda: [shutil.rmtree(folder, ignore_errors=True) for folder in RUNTIME_FOLDERS])


def private_runtime():
    """A runtime folder (mode 0700) for one launcher run: it links to everything in the user's own
    but the launcher's lock files, so that the run's single-instance lock is its own."""
    folder = Path(tempfile.mkdtemp(prefix="bench-runtime-"))
    RUNTIME_FOLDERS.append(folder)
    own = os.environ.get("XDG_RUNTIME_DIR")
    if own and Path(own).is_dir():
        for entry in Path(own).iterdir():
            if not entry.name.startswith("com.kestrelworks.cinderhold."):
                (folder / entry.name).symlink_to(entry)
    return folder


def launcher_env(extra=None):
    env = {k: v for k, v in os.environ.items() if k != "GSK_RENDERER"}
    env["SDL_AUDIODRIVER"] = "dummy"
    env["XDG_RUNTIME_DIR"] = str(private_runtime())
    env.update(extra or {})
    return env


def floor_env():
    env = dict(os.environ)
    env.update(FLOOR_ENV)
    return env


def cold_start(watcher, launcher, page_dir, runs, settle):
    results = {"launcher": [], "floor": []}
    floor = [str(MINIBROWSER)] + FLOOR_ARGS + [(page_dir / "index.html").as_uri()]
    for run in range(runs):
        order = ["launcher", "floor"] if run % 2 == 0 else ["floor", "launcher"]
        for who in order:
            for _ in range(3):
                if who == "launcher":
                    outcome = cold_start_once(watcher, [str(launcher)], launcher_env(), settle)
                else:
                    outcome = cold_start_once(watcher, floor, floor_env(), settle)
                if outcome:
                    break
                log(f"cold start of the {who} saw no painted window; again")
            if outcome:
                results[who].append(outcome)
        log(f"cold start {run + 1}/{runs}: launcher {results['launcher'][-1]['paint_ms']:.0f} ms, "
            f"floor {results['floor'][-1]['paint_ms']:.0f} ms")
    return results


def dev_run(watcher, launcher_dir, service_args, wait_for, request_log, after=None, timeout=60,
            extra_env=None):
    """One run of the development launcher against the development game service."""
    if request_log.exists():
        request_log.unlink()
    command = NETNS + [str(RUN_IN_NAMESPACE), "--state-dir", str(SERVICE_STATE[0]), "--request-log",
                       str(request_log), *service_args, "--",
                       sys.executable, str(STAMP_EXEC), str(launcher_dir / "cinderhold")]
    process = subprocess.Popen(command, env=launcher_env(extra_env), stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    lines = Lines(process.stderr)
    pid = None
    try:
        exec_line = lines.wait_for(lambda line: line.startswith("bench-trace exec "), 30)
        if exec_line is None:
            return None
        pid = int(exec_line.split()[3])
        if lines.wait_for(lambda line: line.startswith(f"bench-trace {wait_for} "), timeout) is None:
            log(f"no '{wait_for}' mark; stderr: {lines.seen[-5:]}")
            return None
        result = {"marks": trace_marks(lines), "pid": pid}
        if after:
            result.update(after(pid, lines, result["marks"]) or {})
        return result
    finally:
        stop_tree(process, pid)


def reveal_runs(watcher, launcher_dir, runs, idle_seconds, work, label="reveal", after_each=None):
    """Game shown: reveal latency, probe timing, memory and, in the first run, the idle window.
    `after_each` runs after every run, failed or not."""
    request_log = work / "requests.jsonl"
    results = []
    idle = None
    for run in range(runs):
        def after(pid, lines, marks):
            maps = [watcher.event("map", lambda f: int(f[2]) == pid, 30)]
            maps.append(watcher.event("map", lambda f: int(f[2]) == pid and f[3] != maps[0]["window"], 30))
            if None in maps:
                return {"error": "the game window was not mapped"}
            # The game page's first frame on screen: the window's centre is no longer black.
            lit = watcher.event("light", lambda f: int(f[2]) == pid and f[3] == maps[1]["window"], 10)
            time.sleep(3)
            found = {"game_map": maps[1]["ns"], "splash_map": maps[0]["ns"], **memory_snapshot(pid)}
            if lit is not None:
                found["game_light"] = lit["ns"]
            if run == 0 and idle_seconds:
                found["idle"] = idle_cost(pid, idle_seconds)
            marks.update(trace_marks(lines))
            return found

        outcome = dev_run(watcher, launcher_dir, [], "reveal", request_log, after)
        if after_each:
            after_each()
        if not outcome or "error" in outcome:
            log(f"reveal run {run + 1} failed: {outcome}")
            continue
        marks = outcome["marks"]
        loaded = marks.get("game-ready", 0)
        if "intro-finished" in marks and loaded > marks["intro-finished"] + 7_500_000_000:
            outcome["loaded_by_grace"] = True
        outcome["requests"] = probe_requests(request_log)
        if run == 0 and "idle" in outcome:
            idle = outcome["idle"]
        results.append(outcome)
        latency = (outcome["game_map"] - max(marks["intro-finished"], loaded)) / 1e6
        lit = (outcome["game_light"] - max(marks["intro-finished"], loaded)) / 1e6 if "game_light" in outcome else None
        log(f"{label} {run + 1}/{runs}: {latency:.1f} ms; first frame "
            f"{'-' if lit is None else f'{lit:.1f}'} ms; launcher {outcome['own_rss'] / 1024:.0f} MiB")
    return results, idle


def percentile_95(values):
    """Of sorted values: the smallest that at least 95 % of them do not exceed (the 19th of 20)."""
    return values[max(0, -(-len(values) * 95 // 100) - 1)]


def reveal_latencies(reveals, until="game_map"):
    """From the later of the intro's end and the game page's load to the game window's map, or
    with until="game_light" to its first frame on screen."""
    latencies = []
    for r in reveals:
        if until not in r:
            continue
        m = r["marks"]
        latencies.append((r[until] - max(m["intro-finished"], m.get("game-ready", 0))) / 1e6)
    return latencies


def map_floor_once(watcher, binary):
    """The reveal's floor: a bare GTK window, realised while hidden, shown on a line of input; from
    just before the show to the X watcher's MapNotify. Started in a session of its own, as the
    launcher is, and given a second to settle, as the launcher's hidden window has the intro."""
    process = subprocess.Popen([str(binary)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    lines = Lines(process.stdout)
    try:
        if lines.wait_for(lambda line: line == "ready", 10) is None:
            return None
        time.sleep(1)
        process.stdin.write("show\n")
        process.stdin.flush()
        trigger = lines.wait_for(lambda line: line.startswith("trigger "), 10)
        shown = watcher.event("map", lambda f: int(f[2]) == process.pid, 10)
        if trigger is None or shown is None:
            return None
        return (shown["ns"] - int(trigger.split()[1])) / 1e6
    finally:
        stop_tree(process)


def loaded_reveal_runs(watcher, launcher_dir, runs, work, load_in_display_session=False,
                       map_floor=None):
    """The reveal with LOAD_PROCESSES CPU-bound processes running beside it the whole time.

    The load runs in a session of its own, as a player's other programs do: with the kernel's
    automatic session groups, processes of one session share one scheduling group, and the bench's
    display server and window manager were started in the bench's session, which no desktop's
    display server shares with the user's programs. `load_in_display_session` keeps the load in
    that session instead, to compare."""
    hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                             start_new_session=not load_in_display_session)
            for _ in range(LOAD_PROCESSES)]
    floor = []

    def floor_run():
        if map_floor:
            latency = map_floor_once(watcher, map_floor)
            if latency is not None:
                floor.append(latency)
                log(f"reveal's floor under load {len(floor)}: {latency:.1f} ms")

    try:
        results, _ = reveal_runs(watcher, launcher_dir, runs, 0, work, label="reveal under load",
                                 after_each=floor_run)
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()
    return results, floor


def read_reports(path):
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


def frames_once(watcher, who, launcher_dir, mode, work):
    """The frame-rate scene as the game page, in the launcher's game window or in the floor; the
    page reports its own count. Memory is read halfway through the count."""
    reports = work / "frame-reports.jsonl"
    if reports.exists():
        reports.unlink()
    service = [str(RUN_IN_NAMESPACE), "--state-dir", str(SERVICE_STATE[0]), "--game-page", "frames",
               "--page-reports", str(reports), "--"]
    if who == "launcher":
        command = NETNS + service + [str(launcher_dir / "cinderhold")]
        env = launcher_env({"CINDERHOLD_RENDERING": mode})
    else:
        command = NETNS + service + ["env", *[f"{k}={v}" for k, v in RENDERING_MODES[mode].items()],
                                     str(MINIBROWSER), *FLOOR_ARGS, GAME_ADDRESS]
        env = dict(os.environ)
    # Only windows mapped from now on: a program of an earlier run may linger as a zombie whose
    # name still matches.
    started = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    pid = None
    try:
        if who == "launcher":
            # The splash window first, then the game window at the reveal.
            splash = watcher.event("map", lambda f: int(f[1]) >= started and comm(int(f[2])) == "cinderhold",
                                   60)
            if splash is None:
                return None
            pid = splash["pid"]
            shown = watcher.event("map", lambda f: int(f[2]) == pid and f[3] != splash["window"], 60)
        else:
            shown = watcher.event("map", lambda f: int(f[1]) >= started and comm(int(f[2])) == "MiniBrowser",
                                  60)
            pid = shown and shown["pid"]
        if shown is None:
            return None
        time.sleep(11)
        # One reading: the 21 of the other figures would walk the page tables of both programs
        # during the frame count.
        memory = memory_snapshot(pid, samples=1)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            found = [r["frames"] for r in read_reports(reports) if "frames" in r]
            if found:
                return {**found[0], **memory}
            time.sleep(0.5)
        return None
    finally:
        stop_tree(process, pid)


def frames_runs(watcher, launcher_dir, runs, work):
    results = {mode: {"launcher": [], "floor": []} for mode in RENDERING_MODES}
    for mode in RENDERING_MODES:
        for run in range(runs):
            order = ["launcher", "floor"] if run % 2 == 0 else ["floor", "launcher"]
            for who in order:
                outcome = frames_once(watcher, who, launcher_dir, mode, work)
                if outcome is None:
                    log(f"frame rate, {mode}, {who}: no report")
                    continue
                results[mode][who].append(outcome)
                log(f"frame rate {mode} {run + 1}/{runs} {who}: {outcome['fps']:.1f} fps "
                    f"(worst frame {outcome['worst_frame_ms']} ms, {outcome['viewport']}, "
                    f"WebGL {outcome['webgl']}); {mib(outcome['total_rss']):.0f} MiB with web processes")
    return results


def probe_requests(request_log):
    if not request_log.exists():
        return []
    entries = [json.loads(line) for line in request_log.read_text().splitlines() if line.strip()]
    return [(e["host"], e["path"]) for e in entries if e.get("user_agent") == LAUNCHER_AGENT]


def floor_game_runs(watcher, runs, idle_seconds):
    """The floor browser on the development game page, inside the same namespace."""
    results, idle = [], None
    for run in range(runs):
        command = NETNS + [str(RUN_IN_NAMESPACE), "--state-dir", str(SERVICE_STATE[0]), "--", "env", *[f"{k}={v}" for k, v in FLOOR_ENV.items()],
                           str(MINIBROWSER), *FLOOR_ARGS, GAME_ADDRESS]
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        pid = None
        try:
            mapped = watcher.event("map", lambda f: comm(int(f[2])) == "MiniBrowser", 60)
            if mapped is None:
                log(f"floor game run {run + 1}: no window")
                continue
            pid = mapped["pid"]
            time.sleep(5)
            results.append(memory_snapshot(pid))
            if run == 0 and idle_seconds:
                idle = idle_cost(pid, idle_seconds)
        finally:
            stop_tree(process, pid)
        log(f"floor on the game page {run + 1}/{runs}: {results[-1]['own_rss'] / 1024:.0f} MiB")
    return results, idle


def hang_runs(watcher, launcher_dir, runs, work):
    """Both hosts hanging. The runs mostly wait out the probe's time limits, so they overlap: each
    starts HANG_STAGGER seconds after the previous one (after its start-up work), in a network
    namespace of its own with its own answers file."""
    results = [None] * runs

    def one(run):
        answers = work / f"hang-answers-{run}.json"
        outcome = dev_run(watcher, launcher_dir, ["--answers", str(answers), "--website", "hang", "--game", "hang"],
                          "maintenance", work / f"hang-requests-{run}.jsonl", timeout=45)
        if not outcome:
            log(f"hang run {run + 1} failed")
            return
        marks = outcome["marks"]
        results[run] = marks
        log(f"both hosts hanging {run + 1}/{runs}: outcome {(marks['outcome'] - marks['probe-start']) / 1e9:.2f} s "
            f"after the probe started")

    threads = []
    for run in range(runs):
        threads.append(threading.Thread(target=one, args=(run,)))
        threads[-1].start()
        time.sleep(HANG_STAGGER)
    for thread in threads:
        thread.join()
    return [r for r in results if r]


def executable_size(shipped):
    stripped = Path(tempfile.mkdtemp(prefix="bench-strip-")) / "cinderhold"
    subprocess.run(["strip", "-o", str(stripped), str(shipped)], check=True)
    content = [p for p in (ROOT / "frontend").rglob("*") if p.is_file()]
    logos = [p for p in (ROOT / "frontend/assets").glob("*.png")]
    size = {"file": shipped.stat().st_size, "stripped": stripped.stat().st_size,
            "content": sum(p.stat().st_size for p in content), "logos": sum(p.stat().st_size for p in logos)}
    shutil.rmtree(stripped.parent)
    return size


# ---------------------------------------------------------------- machine and versions


def machine():
    cpu = next((line.split(":", 1)[1].strip() for line in Path("/proc/cpuinfo").read_text().splitlines()
                if line.startswith("model name")), platform.processor())
    memory = next(int(line.split()[1]) for line in Path("/proc/meminfo").read_text().splitlines()
                  if line.startswith("MemTotal"))
    return f"{cpu}, {os.cpu_count()} cores, {memory / 1048576:.1f} GiB"


def versions(compiler):
    def modversion(name):
        found = subprocess.run(["pkg-config", "--modversion", name], capture_output=True, text=True)
        return found.stdout.strip() or "?"

    first = subprocess.run([compiler, "--version"], capture_output=True, text=True).stdout.splitlines()
    return (f"WebKitGTK {modversion('webkitgtk-6.0')}, GTK {modversion('gtk4')}, libcurl {modversion('libcurl')}, "
            f"SDL2 {modversion('sdl2')}, {first[0] if first else compiler}")


def load_average():
    return " / ".join(Path("/proc/loadavg").read_text().split()[:3])


# ---------------------------------------------------------------- the table


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def mib(kib):
    return kib / 1024


def build_table(context):
    cold, reveals, floor_game, hangs = (context["cold"], context["reveals"], context["floor_game"],
                                        context["hangs"])
    rows = []

    def row(figure, launcher, floor, ratio, goal, verdict, runs):
        rows.append((figure, launcher, floor, ratio, goal, verdict, runs))

    def check(ok):
        return "met" if ok else "MISSED"

    if cold["launcher"] and cold["floor"]:
        launcher_paint = median([r["paint_ms"] for r in cold["launcher"]])
        floor_paint = median([r["paint_ms"] for r in cold["floor"]])
        ratio = launcher_paint / floor_paint
        row("Cold start: process start to splash page painted", f"{launcher_paint:.0f} ms", f"{floor_paint:.0f} ms",
            f"{ratio:.2f}", "ratio <= 1.10", check(ratio <= 1.10), len(cold["launcher"]))
        launcher_map = median([r["map_ms"] for r in cold["launcher"]])
        floor_map = median([r["map_ms"] for r in cold["floor"]])
        row("  of which: process start to window mapped", f"{launcher_map:.0f} ms", f"{floor_map:.0f} ms",
            f"{launcher_map / floor_map:.2f}", "-", "-", len(cold["launcher"]))

    frames = context.get("frames")
    for mode, label in (("gpu", "acceleration on"), ("memory", "memory-saving")):
        if not frames or not frames[mode]["launcher"] or not frames[mode]["floor"]:
            continue
        mine, floor = frames[mode]["launcher"], frames[mode]["floor"]
        fps, floor_fps = median([r["fps"] for r in mine]), median([r["fps"] for r in floor])
        row(f"Frame rate, {label}: WebGL + canvas 2D scene, full window, 20 s", f"{fps:.1f} fps",
            f"{floor_fps:.1f} fps", f"{fps / floor_fps:.2f}", "ratio >= 0.97", check(fps / floor_fps >= 0.97),
            f"{len(mine)} / {len(floor)}")
        row("  worst frame (median over the runs)", f"{median([r['worst_frame_ms'] for r in mine]):.0f} ms",
            f"{median([r['worst_frame_ms'] for r in floor]):.0f} ms", "-", "-", "-", len(mine))
        own, floor_own = median([r["own_rss"] for r in mine]), median([r["own_rss"] for r in floor])
        total, floor_total = median([r["total_rss"] for r in mine]), median([r["total_rss"] for r in floor])
        row("  memory during the scene: UI process RSS", f"{mib(own):.0f} MiB", f"{mib(floor_own):.0f} MiB",
            f"{own / floor_own:.2f}", "-", "-", len(mine))
        row("  with its web processes, RSS", f"{mib(total):.0f} MiB", f"{mib(floor_total):.0f} MiB",
            f"{total / floor_total:.2f}", "-", "-", len(mine))

    loaded = context.get("loaded_reveals")
    if loaded:
        values = sorted(reveal_latencies(loaded))
        p95 = percentile_95(values)
        row(f"Reveal beside {LOAD_PROCESSES} CPU-bound processes: 95th percentile", f"{p95:.1f} ms", "-", "-",
            "<= 16 ms", check(p95 <= 16), len(values))
        row("  median / max", f"{median(values):.1f} / {values[-1]:.1f} ms", "-", "-", "-", "-", len(values))
        floor = sorted(context.get("loaded_floor") or [])
        if floor:
            floor_p95 = percentile_95(floor)
            row("  floor, a bare GTK window shown the same way: 95th percentile", "-", f"{floor_p95:.1f} ms",
                f"{p95 / floor_p95:.2f}", "-", "-", len(floor))
            row("  floor: median / max", "-", f"{median(floor):.1f} / {floor[-1]:.1f} ms", "-", "-", "-",
                len(floor))
        lit = sorted(reveal_latencies(loaded, "game_light"))
        if lit:
            row("  to the game's first frame on screen: median / 95th percentile",
                f"{median(lit):.1f} / {percentile_95(lit):.1f} ms", "-", "-", "-", "-", len(lit))

    if reveals:
        latencies, gaps, probe_times, probe_lead = [], [], [], []
        for r in reveals:
            m = r["marks"]
            latest = max(m["intro-finished"], m.get("game-ready", 0))
            latencies.append((r["game_map"] - latest) / 1e6)
            gaps.append((m["reveal"] - latest) / 1e6)
            probe_times.append((m["outcome"] - m["exec"]) / 1e6)
            probe_lead.append((m["intro-finished"] - m["outcome"]) / 1e6)
        latency = median(latencies)
        row("Reveal: later of intro end and game page load to game window mapped", f"{latency:.1f} ms", "-", "-",
            "<= 16 ms", check(latency <= 16), len(reveals))
        row("  of which: to the reveal decision (trace)", f"{median(gaps):.2f} ms", "-", "-", "-", "-", len(reveals))
        lit = reveal_latencies(reveals, "game_light")
        if lit:
            row("  to the game's first frame on screen", f"{median(lit):.1f} ms", "-", "-", "-", "-", len(lit))
        row("  max over the runs", f"{max(latencies):.1f} ms" if latencies else "-", "-", "-", "-", "-",
            len(reveals))

        own = median([r["own_rss"] for r in reveals])
        total = median([r["total_rss"] for r in reveals])
        total_pss = median([r["total_pss"] for r in reveals])
        floor_own = median([r["own_rss"] for r in floor_game])
        floor_total = median([r["total_rss"] for r in floor_game])
        floor_pss = median([r["total_pss"] for r in floor_game])
        row("Memory, game shown: UI process RSS", f"{mib(own):.0f} MiB", f"{mib(floor_own):.0f} MiB",
            f"{own / floor_own:.2f}", "ratio <= 1.10", check(own / floor_own <= 1.10), len(reveals))
        row("  with its web processes, RSS (PSS)", f"{mib(total):.0f} ({mib(total_pss):.0f}) MiB",
            f"{mib(floor_total):.0f} ({mib(floor_pss):.0f}) MiB", f"{total / floor_total:.2f}", "-", "-",
            len(reveals))
        splash_own = median([r["own_rss"] for r in cold["launcher"]])
        splash_floor = median([r["own_rss"] for r in cold["floor"]])
        row("Memory, splash page: UI process RSS", f"{mib(splash_own):.0f} MiB", f"{mib(splash_floor):.0f} MiB",
            f"{splash_own / splash_floor:.2f}", "-", "-", len(cold["launcher"]))
        splash_total = median([r["total_rss"] for r in cold["launcher"]])
        splash_floor_total = median([r["total_rss"] for r in cold["floor"]])
        row("  with its web processes, RSS", f"{mib(splash_total):.0f} MiB", f"{mib(splash_floor_total):.0f} MiB",
            f"{splash_total / splash_floor_total:.2f}", "-", "-", len(cold["launcher"]))

    idle, floor_idle = context["idle"], context["floor_idle"]
    if idle:
        # Thread names are cut to 15 characters: "discord-presenc".
        own_threads = [t for t in idle["threads"]
                       if t["name"] == "steam-callbacks" or t["name"].startswith("discord-presen")]
        own_cpu = sum(t["cpu_percent"] for t in own_threads)
        floor_cpu = f"{floor_idle['cpu_percent']:.2f} %" if floor_idle else "-"
        row(f"Idle while playing: launcher process CPU, {idle['seconds']:.0f} s once", f"{idle['cpu_percent']:.2f} %",
            floor_cpu, "-", "-", "-", 1)
        row("  the pump and the presence threads' CPU", f"{own_cpu:.3f} %", "-", "-", "< 0.2 %",
            check(own_cpu < 0.2), 1)
        # The pump wakes ten times a second; the half on top is for the switches a busy machine
        # forces on it (a preempted thread counts one more), which are not wake-ups of its own.
        for t in own_threads:
            row(f"  wake-ups of \"{t['name']}\" (context switches)", f"{t['wakeups_per_s']:.2f} /s", "-", "-",
                "<= 10 /s", check(t["wakeups_per_s"] <= 10.5), 1)
    size = context["size"]
    row("Executable size (stripped; file with debug info)",
        f"{size['stripped'] / 1048576:.2f} MiB ({size['file'] / 1048576:.1f} MiB)", "-", "-", "-", "-", 1)
    row("  embedded content / of it the logos",
        f"{size['content'] / 1024:.0f} KiB / {size['logos'] / 1024:.0f} KiB "
        f"({100 * size['logos'] / size['stripped']:.0f} % of the stripped executable)", "-", "-", "-", "-", 1)

    if reveals:
        both = [r for r in reveals if len(r["requests"]) >= 2]
        row("Probe: start to outcome (both requests answered)", f"{median(probe_times):.0f} ms", "-", "-",
            "within the intro", check(all(t > 0 for t in probe_lead) and len(both) == len(reveals)), len(reveals))
        row("  outcome ahead of the intro's end", f"{median(probe_lead):.0f} ms", "-", "-", "-", "-", len(reveals))
    if hangs:
        outcome = [(m["outcome"] - m["probe-start"]) / 1e9 for m in hangs]
        shown = [(m["maintenance"] - m["exec"]) / 1e9 for m in hangs]
        # Two requests of at most 12 s each; the few milliseconds around them are the agent's set-up.
        row("Both hosts hanging: probe start to outcome", f"{median(outcome):.2f} s (max {max(outcome):.2f})", "-",
            "-", "2 x 12 s (+ set-up)", check(max(outcome) <= 24.25), len(hangs))
        row("  process start to maintenance page", f"{median(shown):.2f} s", "-", "-", "-", "-", len(hangs))
    return rows


def render(rows, context):
    header = ("figure", "launcher", "floor (MiniBrowser)", "ratio", "goal", "", "runs")
    lines = [f"- Date: {context['date']}", f"- Machine: {context['machine']}", f"- Versions: {context['versions']}",
             f"- Load average before / after: {context['load_before']} | {context['load_after']}", "",
             "| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for r in rows:
        lines.append("| " + " | ".join(str(c) for c in r) + " |")
    idle = context.get("idle")
    if idle:
        lines += ["", f"Threads of the launcher over the idle window ({idle['seconds']:.0f} s, game shown):", "",
                  "| thread | wake-ups / s | CPU % |", "|---|---|---|"]
        for t in idle["threads"]:
            lines.append(f"| {t['name']}{' (new)' if t['new'] else ''} | {t['wakeups_per_s']:.2f} | "
                         f"{t['cpu_percent']:.3f} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shipped", type=Path, required=True)
    parser.add_argument("--dev", type=Path, required=True)
    parser.add_argument("--standin", type=Path, required=True)
    parser.add_argument("--service-state", type=Path, required=True)
    parser.add_argument("--xwatch", type=Path, required=True)
    parser.add_argument("--map-floor", type=Path, help="bench-map-floor, the loaded reveal's floor")
    parser.add_argument("--compiler", default="c++")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=2.0)
    parser.add_argument("--frame-runs", type=int, default=5)
    parser.add_argument("--load-runs", type=int, default=20)
    parser.add_argument("--load-in-display-session", action="store_true",
                        help="run the loaded reveal's CPU-bound processes in the display server's session")
    parser.add_argument("--only", default="cold,reveal,floor,hang,frames,reveal-load")
    parser.add_argument("--markdown", type=Path)
    options = parser.parse_args()
    only = set(options.only.split(","))
    SERVICE_STATE[0] = options.service_state.resolve()

    work = Path(tempfile.mkdtemp(prefix="cinderhold-bench-"))
    page_dir = work / "page"
    shutil.copytree(ROOT / "frontend", page_dir)
    launcher_dir = work / "dev"
    launcher_dir.mkdir()
    shutil.copy2(options.dev, launcher_dir / "cinderhold")
    shutil.copy2(options.standin, launcher_dir / "libsteam_api.so")

    context = {"date": datetime.date.today().isoformat(), "machine": machine(),
               "versions": versions(options.compiler), "load_before": load_average(),
               "cold": {"launcher": [], "floor": []}, "reveals": [], "floor_game": [], "hangs": [],
               "idle": None, "floor_idle": None, "size": executable_size(options.shipped)}
    watcher = Watcher(options.xwatch)
    try:
        if "cold" in only:
            context["cold"] = cold_start(watcher, options.shipped, page_dir, options.runs, options.settle)
        if "reveal" in only:
            context["reveals"], context["idle"] = reveal_runs(watcher, launcher_dir, options.runs,
                                                              options.idle_seconds, work)
        if "floor" in only:
            context["floor_game"], context["floor_idle"] = floor_game_runs(watcher, options.runs,
                                                                           options.idle_seconds)
        if "hang" in only:
            context["hangs"] = hang_runs(watcher, launcher_dir, options.runs, work)
        if "frames" in only:
            context["frames"] = frames_runs(watcher, launcher_dir, options.frame_runs, work)
        if "reveal-load" in only:
            context["loaded_reveals"], context["loaded_floor"] = loaded_reveal_runs(
                watcher, launcher_dir, options.load_runs, work, options.load_in_display_session,
                options.map_floor)
    finally:
        watcher.stop()
        shutil.rmtree(work, ignore_errors=True)
    context["load_after"] = load_average()
    text = render(build_table(context), context)
    print(text)
    if options.markdown:
        options.markdown.write_text(text + "\n")


if __name__ == "__main__":
    main()
