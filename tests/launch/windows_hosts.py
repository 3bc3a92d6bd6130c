#!/usr/bin/env python3
"""Runs a Windows test program (under Wine) beside the development game service on loopback.

usage: windows_hosts.py DEVSERVICE STATE_DIR -- COMMAND...

A Wine process cannot start the service itself, so this Linux side starts it, runs COMMAND with
the service's addresses in its environment and stops it afterwards:
  LAUNCH_TEST_WEBSITE, LAUNCH_TEST_GAME  https://localhost:PORT/ of each host (by name: libcurl's
                         Schannel layer matches only DNS names of a certificate, never its
                         IP addresses)
  LAUNCH_TEST_ANSWERS    the answers file the service rereads on every request (Windows path)
  LAUNCH_TEST_AUTHORITY  the development authority that signed the hosts' certificates (Windows path)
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


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    devservice, state_dir, command = sys.argv[1], sys.argv[2], sys.argv[4:]
    with tempfile.TemporaryDirectory(prefix="launch-windows-hosts-") as folder:
        folder = Path(folder)
        ready = folder / "service.json"
        service = subprocess.Popen(
            [sys.executable, devservice, "serve", "--state-dir", state_dir,
             "--domain", "cinderhold.test", "--listen", "website=127.0.0.1:0",
             "--listen", "game=127.0.0.1:0", "--answers", str(folder / "answers.json"),
             "--ready-file", str(ready), "--request-log", str(folder / "requests.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not ready.exists():
                if service.poll() is not None or time.monotonic() > deadline:
                    print("windows_hosts: the development game service did not start",
                          file=sys.stderr)
                    return 1
                time.sleep(0.05)
            ports = json.loads(ready.read_text())["ports"]
            environment = dict(os.environ)
            environment.update({
                "LAUNCH_TEST_WEBSITE": f"https://localhost:{ports['website']}/",
                "LAUNCH_TEST_GAME": f"https://localhost:{ports['game']}/",
                "LAUNCH_TEST_ANSWERS": windows_path(folder / "answers.json"),
                "LAUNCH_TEST_AUTHORITY": windows_path(Path(state_dir) / "ca" / "dev-ca.pem"),
            })
            return subprocess.call(command, env=environment)
        finally:
            service.terminate()
            service.wait()


if __name__ == "__main__":
    sys.exit(main())
