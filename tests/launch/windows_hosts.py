#!/usr/bin/env python3
"""Runs a Windows test program (under Wine) beside the development game service on loopback.

usage: windows_hosts.py DEVSERVICE STATE_DIR [--hostile HOSTILE_HOSTS] -- COMMAND...

A Wine process cannot start the service itself, so this Linux side starts it, runs COMMAND with
the service's addresses in its environment and stops it afterwards:
  LAUNCH_TEST_WEBSITE, LAUNCH_TEST_GAME  https://localhost:PORT/ of each host (by name: libcurl's
                         Schannel layer matches only DNS names of a certificate, never its
                         IP addresses)
  LAUNCH_TEST_ANSWERS    the answers file the service rereads on every request (Windows path)
  LAUNCH_TEST_AUTHORITY  the development authority that signed the hosts' certificates (Windows path)
  LAUNCH_TEST_HOSTILE    with --hostile: "behaviour=port,..." of the misbehaving hosts and proxies
                         that the script HOSTILE_HOSTS (hostile_hosts.py) runs
Files are named by their path on Wine's drive Z:, the build machine's root folder.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wait_for(ready, process):
    """Waits for a helper's ready file; False when the helper ended or took over a minute."""
    deadline = time.monotonic() + 60
    while not ready.exists():
        if process.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def main():
    arguments = sys.argv[1:]
    hostile = None
    if len(arguments) > 3 and arguments[2] == "--hostile":
        hostile = arguments[3]
        del arguments[2:4]
    if len(arguments) < 4 or arguments[2] != "--":
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    devservice, state_dir, command = arguments[0], arguments[1], arguments[3:]
    with tempfile.TemporaryDirectory(prefix="launch-windows-hosts-") as folder:
        folder = Path(folder)
        ready = folder / "service.json"
        service = subprocess.Popen(
            [sys.executable, devservice, "serve", "--state-dir", state_dir,
             "--domain", "cinderhold.test", "--listen", "website=127.0.0.1:0",
             "--listen", "game=127.0.0.1:0", "--answers", str(folder / "answers.json"),
             "--ready-file", str(ready), "--request-log", str(folder / "requests.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        helpers = [service]
        try:
            if not wait_for(ready, service):
                print("windows_hosts: the development game service did not start", file=sys.stderr)
                return 1
            ports = json.loads(ready.read_text())["ports"]
            hostile_ports = {}
            if hostile:
                hostile_ready = folder / "hostile.json"
                helpers.append(subprocess.Popen(
                    [sys.executable, hostile, devservice, state_dir, "cinderhold.test",
                     str(hostile_ready)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                if not wait_for(hostile_ready, helpers[-1]):
                    print("windows_hosts: the hostile hosts did not start", file=sys.stderr)
                    return 1
                hostile_ports = json.loads(hostile_ready.read_text())["ports"]
            environment = dict(os.environ)
            environment.update({
                "LAUNCH_TEST_WEBSITE": f"https://localhost:{ports['website']}/",
                "LAUNCH_TEST_GAME": f"https://localhost:{ports['game']}/",
                "LAUNCH_TEST_ANSWERS": windows_path(folder / "answers.json"),
                "LAUNCH_TEST_AUTHORITY": windows_path(Path(state_dir) / "ca" / "dev-ca.pem"),
                "LAUNCH_TEST_HOSTILE": ",".join(f"{name}={port}"
                                                for name, port in hostile_ports.items()),
            })
            return subprocess.call(command, env=environment)
        finally:
            for helper in helpers:
                helper.terminate()
                helper.wait()


if __name__ == "__main__":
    sys.exit(main())
