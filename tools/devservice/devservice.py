#!/usr/bin/env python3
"""The development game service: the website host, the game host and the payment host over HTTPS,
signed by a development certificate authority, with a switch per host for every answer the
launcher's probe can get.

Subcommands:
  init   creates the development authority and the host certificates (kept in the state folder)
  serve  runs the hosts until interrupted
  set    changes the answers of a running service (it rereads its answers file on every request)

Answers (per host): a status 200..599; redirect:N:STATUS (N redirects, then STATUS); hang (the
connection is accepted and never answered); reset (the connection is closed at once); untrusted
(a certificate from a second authority the launcher does not know); endless (a 200 head, then a
body that never ends); after:N:ANSWER (the first N connections are served as 200, later ones get
ANSWER, one of hang, reset, untrusted or a status: a host that fails after the probe got through). The game page's load: normal, slow:N (finishes after N seconds) or never.
The game page's self-test: off, achievements or navigation; the page reports what it saw with a
POST to /self-test/report, which the service appends to the file named by --page-reports.
Standard library only.
"""

import argparse
import base64
import http.server
import json
import os
import secrets
import select
import shutil
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
SITE = HERE / "site"
ROLES = ("website", "game", "pay")
DEFAULT_DOMAIN = "cinderhold.example"
DEFAULT_ANSWERS = {"website": "200", "game": "200", "pay": "200", "game-page-load": "normal",
                   "game-self-test": "off", "game-page": "demo"}
# What the game host serves at "/": the demo game, or the frame-rate scene of the benchmarks.
GAME_PAGES = {"demo": "/index.html", "frames": "/frames.html"}
SELF_TESTS = ("off", "achievements", "navigation", "departures")
# A self-test report is a small JSON object; anything longer is refused.
REPORT_LIMIT = 64 * 1024
# Long waits are bounded so that no stray thread outlives a forgotten client for long.
HOLD_LIMIT_SECONDS = 3600

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
}


def default_state_dir():
    base = os.environ.get("XDG_STATE_HOME") or os.path.join(Path.home(), ".local", "state")
    return Path(base) / "cinderhold-devservice"


# --- certificates -----------------------------------------------------------------------------

def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _der_element(data, at):
    """The (tag, content start, content end) of the DER element at `at`."""
    tag, length, at = data[at], data[at + 1], at + 2
    if length & 0x80:
        count = length & 0x7F
        length, at = int.from_bytes(data[at:at + count], "big"), at + count
    return tag, at, at + length


def full_length_signature(pem_path):
    """Whether both numbers of the certificate's ECDSA signature have 32 significant bytes.

    Wine's certificate checks (the Windows build's tests) refuse a P-256 signature whose r or s is
    shorter, which is about one signature in 64: such a certificate is signed again."""
    lines = Path(pem_path).read_text().split("-----")[2]
    der = base64.b64decode("".join(lines.split()))
    _, start, _ = _der_element(der, 0)
    _, _, end = _der_element(der, start)  # the signed part
    _, _, end = _der_element(der, end)  # the algorithm
    _, bits, _ = _der_element(der, end)  # the signature, after its unused-bits byte
    _, at, _ = _der_element(der, bits + 1)
    for _ in range(2):
        _, number, after = _der_element(der, at)
        if len(der[number:after].lstrip(b"\0")) != 32:
            return False
        at = after
    return True


def signed_until_full_length(make, pem_path, attempts=64):
    for _ in range(attempts):
        make()
        if full_length_signature(pem_path):
            return
    raise RuntimeError(f"no full-length signature for {pem_path} in {attempts} attempts")


def make_authority(folder, name, common_name):
    signed_until_full_length(lambda: _make_authority(folder, name, common_name),
                             folder / f"{name}.pem")


def _make_authority(folder, name, common_name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "3650",
            "-subj", f"/O=Cinderhold Development/CN={common_name}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def make_host_certificate(folder, name, authority_dir, authority, domain):
    names = [domain, f"www.{domain}", f"game.{domain}", f"pay.{domain}", "localhost"]
    extensions = folder / f"{name}.ext"
    extensions.write_text(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectAltName=" + ",".join([f"DNS:{n}" for n in names] + ["IP:127.0.0.1"]) + "\n")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={domain}", cwd=folder)
    signed_until_full_length(
        lambda: openssl("x509", "-req", "-in", f"{name}.csr",
                        "-CA", str(authority_dir / f"{authority}.pem"),
                        "-CAkey", str(authority_dir / f"{authority}.key"),
                        "-set_serial", "0x" + secrets.token_hex(16), "-days", "825",
                        "-extfile", str(extensions), "-out", f"{name}.pem", cwd=folder),
        folder / f"{name}.pem")
    (folder / f"{name}.csr").unlink()
    extensions.unlink()


def publish(build, target):
    """Moves a finished folder into place; another process that got there first wins."""
    try:
        os.rename(build, target)
    except OSError:
        shutil.rmtree(build, ignore_errors=True)
        if not target.is_dir():
            raise


def ensure_certificates(state_dir, domain):
    """The development authority, the untrusted authority, and both certificates for the domain."""
    state_dir.mkdir(parents=True, exist_ok=True)
    authorities = state_dir / "ca"
    if not (authorities / "dev-ca.pem").exists():
        build = Path(tempfile.mkdtemp(prefix=".ca-", dir=state_dir))
        make_authority(build, "dev-ca", "Cinderhold Development CA")
        make_authority(build, "untrusted-ca", "Cinderhold Untrusted Test CA")
        os.chmod(build, 0o755)
        publish(build, authorities)
    hosts = state_dir / "hosts" / domain
    if not (hosts / "trusted.pem").exists():
        hosts.parent.mkdir(parents=True, exist_ok=True)
        build = Path(tempfile.mkdtemp(prefix=".host-", dir=hosts.parent))
        make_host_certificate(build, "trusted", authorities, "dev-ca", domain)
        make_host_certificate(build, "untrusted", authorities, "untrusted-ca", domain)
        os.chmod(build, 0o755)
        publish(build, hosts)
    return authorities / "dev-ca.pem", hosts


# --- answers ------------------------------------------------------------------------------------

CONNECTION_ANSWERS = ("hang", "reset", "untrusted")


def parse_answer(text):
    """Checks one host answer; returns it as (kind, details)."""
    if text in ("hang", "reset", "untrusted", "endless"):
        return text, None
    if text.startswith("after:"):
        parts = text.split(":")
        if len(parts) != 3 or not parts[1].isdigit():
            raise ValueError(f"bad answer '{text}': after:N:ANSWER")
        if parts[2] in CONNECTION_ANSWERS:
            return "after", (int(parts[1]), (parts[2], None))
        try:
            return "after", (int(parts[1]), ("status", parse_status(parts[2])))
        except ValueError:
            raise ValueError(f"bad answer '{text}': after:N:ANSWER, ANSWER one of "
                             f"{CONNECTION_ANSWERS} or a status") from None
    if text.startswith("redirect:"):
        parts = text.split(":")
        if len(parts) != 3 or not parts[1].isdigit():
            raise ValueError(f"bad redirect answer '{text}': redirect:N:STATUS")
        return "redirect", (int(parts[1]), parse_status(parts[2]))
    return "status", parse_status(text)


def parse_status(text):
    if not text.isdigit() or not 200 <= int(text) <= 599:
        raise ValueError(f"bad status '{text}': 200..599")
    return int(text)


def parse_page_load(text):
    if text in ("normal", "never"):
        return text, None
    if text.startswith("slow:"):
        seconds = text[5:]
        try:
            return "slow", max(0.0, float(seconds))
        except ValueError:
            pass
    raise ValueError(f"bad page load '{text}': normal, slow:N or never")


def parse_self_test(text):
    if text not in SELF_TESTS:
        raise ValueError(f"bad self-test '{text}': one of {', '.join(SELF_TESTS)}")
    return text


def parse_game_page(text):
    if text not in GAME_PAGES:
        raise ValueError(f"bad game page '{text}': one of {', '.join(GAME_PAGES)}")
    return text


def check_answers(answers):
    for key, value in answers.items():
        if key == "game-page":
            parse_game_page(value)
        elif key == "game-page-load":
            parse_page_load(value)
        elif key == "game-self-test":
            parse_self_test(value)
        elif key in ROLES:
            parse_answer(value)
        else:
            raise ValueError(f"unknown switch '{key}'")


def write_answers(path, answers):
    check_answers(answers)
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + f".{os.getpid()}.tmp")
    temporary.write_text(json.dumps(answers, indent=2) + "\n")
    os.replace(temporary, path)


def read_answers(path):
    answers = dict(DEFAULT_ANSWERS)
    try:
        answers.update(json.loads(Path(path).read_text()))
    except (OSError, ValueError):
        pass
    return answers


# --- serving ------------------------------------------------------------------------------------

class Service:
    def __init__(self, domain, host_dir, answers_path, request_log, page_reports=None):
        self.domain = domain
        self.answers_path = answers_path
        self.request_log = request_log
        self.page_reports = page_reports
        self.log_lock = threading.Lock()
        # Connections per host since the answers last changed, for after:N:ANSWER.
        self.count_lock = threading.Lock()
        self.counted_answers = None
        self.connections = {}
        self.trusted = self._context(host_dir / "trusted.pem", host_dir / "trusted.key")
        self.untrusted = self._context(host_dir / "untrusted.pem", host_dir / "untrusted.key")

    @staticmethod
    def _context(certificate, key):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        context.set_alpn_protocols(["http/1.1"])
        return context

    def answer(self, role):
        answers = read_answers(self.answers_path)
        try:
            return parse_answer(answers.get(role, "200"))
        except ValueError:
            return "status", 200

    def connection_answer(self, role):
        """The answer for a new connection: counts it, and resolves after:N:ANSWER."""
        kind, details = self.answer(role)
        try:
            status = os.stat(self.answers_path)
            stamp = (status.st_ino, status.st_mtime_ns)
        except OSError:
            stamp = None
        with self.count_lock:
            if stamp != self.counted_answers:
                self.counted_answers = stamp
                self.connections = {}
            self.connections[role] = self.connections.get(role, 0) + 1
            count = self.connections[role]
        if kind != "after":
            return kind, details
        served, later = details
        return ("status", 200) if count <= served else later

    def page_load(self):
        try:
            return parse_page_load(read_answers(self.answers_path).get("game-page-load", "normal"))
        except ValueError:
            return "normal", None

    def self_test(self):
        try:
            return parse_self_test(read_answers(self.answers_path).get("game-self-test", "off"))
        except ValueError:
            return "off"

    def game_page(self):
        try:
            return GAME_PAGES[parse_game_page(read_answers(self.answers_path).get("game-page", "demo"))]
        except ValueError:
            return GAME_PAGES["demo"]

    def record_page_report(self, report):
        if not self.page_reports:
            return
        with self.log_lock, open(self.page_reports, "a") as reports:
            reports.write(json.dumps(report, sort_keys=True) + "\n")

    def log_request(self, role, handler):
        if not self.request_log:
            return
        entry = {"host": role, "method": handler.command, "path": handler.path,
                 "version": handler.request_version,
                 "user_agent": handler.headers.get("User-Agent", "")}
        with self.log_lock, open(self.request_log, "a") as log:
            log.write(json.dumps(entry) + "\n")


def hold(connection):
    """Keeps a connection open without a word until the peer closes it."""
    deadline = time.monotonic() + HOLD_LIMIT_SECONDS
    try:
        while time.monotonic() < deadline:
            readable, _, _ = select.select([connection], [], [], 1.0)
            if readable and not connection.recv(4096):
                return
    except (OSError, ValueError, ssl.SSLError):
        return


class HostServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, role, address, service):
        self.role = role
        self.service = service
        super().__init__(address, Handler)

    def process_request_thread(self, request, client_address):
        kind, details = self.service.connection_answer(self.role)
        if kind == "hang":
            hold(request)
            self.shutdown_request(request)
            return
        if kind == "reset":
            self.shutdown_request(request)
            return
        context = self.service.untrusted if kind == "untrusted" else self.service.trusted
        try:
            request.settimeout(15)
            secured = context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            self.shutdown_request(request)
            return
        # What after:N:STATUS decided for this connection, for its requests.
        if kind == "status":
            secured.cinderhold_answer = (kind, details)
        super().process_request_thread(secured, client_address)

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-answer are normal here


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CinderholdDev/1"
    timeout = 30

    def log_message(self, format, *args):
        if os.environ.get("DEVSERVICE_VERBOSE"):
            sys.stderr.write(f"[{self.server.role}] " + format % args + "\n")

    def do_GET(self):
        service = self.server.service
        role = self.server.role
        service.log_request(role, self)
        path = self.path.split("?", 1)[0]
        kind, details = service.answer(role)
        if kind == "after":
            kind, details = getattr(self.connection, "cinderhold_answer", ("status", 200))

        if path.startswith("/hop/"):
            return self.redirect_hop(path)
        if path == "/":
            if kind == "redirect":
                hops, final = details
                if hops > 0:
                    return self.redirect(f"/hop/{hops - 1}/{final}")
                return self.front_page(final)
            if kind == "status":
                return self.front_page(details)
            if kind == "endless":
                return self.endless()
            return self.front_page(200)
        if role == "game" and path == "/checkout":
            # A server redirect from the game host to the payment host.
            return self.redirect(f"https://pay.{service.domain}/checkout")
        if role == "game" and path == "/broken":
            # A page of the game host whose connection breaks before any answer.
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return None
        if role == "game" and path == "/leave":
            # A server redirect from the game host to the website, /?via=VIA (default "redirect").
            query = urllib.parse.parse_qs(self.path.partition("?")[2])
            via = urllib.parse.quote(query.get("via", ["redirect"])[0], safe="")
            return self.redirect(f"https://{service.domain}/?via={via}")
        if role == "game" and path == "/static/glow.svg":
            return self.glow()
        if role == "game" and path == "/self-test.json":
            body = json.dumps({"test": service.self_test()}).encode()
            return self.send_bytes(200, body, "application/json")
        return self.site_file(path)

    # The game page's self-test report: one JSON object, recorded as one line. A POST anywhere else
    # is recorded in the request log and refused.
    def do_POST(self):
        service = self.server.service
        service.log_request(self.server.role, self)
        if self.server.role != "game" or self.path != "/self-test/report":
            self.close_connection = True
            return self.status_page(404)
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            return self.status_page(411)
        if not 0 < length <= REPORT_LIMIT:
            return self.status_page(413)
        try:
            report = json.loads(self.rfile.read(length))
        except ValueError:
            return self.status_page(400)
        if not isinstance(report, dict):
            return self.status_page(400)
        service.record_page_report(report)
        self.send_bytes(204, b"", "text/plain")

    # The redirect chain: /hop/K/STATUS redirects K more times, then answers STATUS.
    def redirect_hop(self, path):
        parts = path.split("/")
        if len(parts) != 4 or not parts[2].isdigit() or not parts[3].isdigit():
            return self.status_page(404)
        remaining, final = int(parts[2]), int(parts[3])
        if remaining > 0:
            return self.redirect(f"/hop/{remaining - 1}/{final}")
        return self.front_page(final)

    def redirect(self, location):
        body = b"moved\n"
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def front_page(self, status):
        if status != 200:
            return self.status_page(status)
        if self.server.role == "game":
            return self.site_file(self.server.service.game_page())
        return self.site_file("/index.html")

    def status_page(self, status):
        reason = self.responses.get(status, ("Status",))[0]
        body = (f"<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>{status} {reason}"
                f"</title><body style=\"background:#120806;color:#f3d9c4;font-family:sans-serif\">"
                f"<h1>{status} {reason}</h1><p>Cinderhold development service, "
                f"{self.server.role} host.</p></body></html>\n").encode()
        self.send_bytes(status, body, CONTENT_TYPES[".html"])

    def site_file(self, path):
        folder = (SITE / self.server.role).resolve()
        if path.endswith("/"):
            path += "index.html"
        candidate = (folder / path.lstrip("/")).resolve()
        if candidate.is_dir():
            candidate = candidate / "index.html"
        if folder not in candidate.parents or not candidate.is_file():
            return self.status_page(404)
        content_type = CONTENT_TYPES.get(candidate.suffix, "application/octet-stream")
        self.send_bytes(200, candidate.read_bytes(), content_type)

    def send_bytes(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def endless(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        deadline = time.monotonic() + HOLD_LIMIT_SECONDS
        try:
            while time.monotonic() < deadline:
                self.wfile.write(b"embers " * 512 + b"\n")
                self.wfile.flush()
                time.sleep(0.05)
        except (OSError, ssl.SSLError):
            pass

    # The glow image holds up the game page's load event as the page-load switch says.
    def glow(self):
        body = (SITE / "game" / "static" / "glow.svg").read_bytes()
        mode, seconds = self.server.service.page_load()
        self.send_response(200)
        self.send_header("Content-Type", CONTENT_TYPES[".svg"])
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if mode == "normal":
            self.wfile.write(body)
            return
        half = len(body) // 2
        self.wfile.write(body[:half])
        self.wfile.flush()
        if mode == "never":
            self.close_connection = True
            hold(self.connection)
            return
        pieces = 10
        rest = body[half:]
        step = max(1, len(rest) // pieces + 1)
        for start in range(0, len(rest), step):
            time.sleep(seconds / pieces)
            self.wfile.write(rest[start:start + step])
            self.wfile.flush()


def parse_listen(text):
    role, _, address = text.partition("=")
    host, _, port = address.rpartition(":")
    if role not in ROLES or not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"bad --listen '{text}': ROLE=ADDRESS:PORT, ROLE one of {ROLES}")
    return role, (host, int(port))


def serve(options):
    state_dir = Path(options.state_dir)
    _, host_dir = ensure_certificates(state_dir, options.domain)
    answers_path = Path(options.answers or state_dir / "answers.json")
    answers = dict(DEFAULT_ANSWERS)
    for role in ROLES:
        value = getattr(options, role)
        if value is not None:
            answers[role] = value
    if options.game_page_load is not None:
        answers["game-page-load"] = options.game_page_load
    if options.game_self_test is not None:
        answers["game-self-test"] = options.game_self_test
    if options.game_page is not None:
        answers["game-page"] = options.game_page
    write_answers(answers_path, answers)

    service = Service(options.domain, host_dir, answers_path, options.request_log,
                      options.page_reports)
    listen = options.listen or [("website", ("127.0.0.1", 8443)), ("game", ("127.0.0.1", 8444)),
                                ("pay", ("127.0.0.1", 8445))]
    servers = []
    for role, address in listen:
        server = HostServer(role, address, service)
        servers.append(server)
        threading.Thread(target=server.serve_forever, name=f"serve-{role}", daemon=True).start()

    ports = {server.role: server.server_address[1] for server in servers}
    if options.ready_file:
        ready = Path(options.ready_file)
        temporary = ready.with_name(ready.name + ".tmp")
        temporary.write_text(json.dumps({"pid": os.getpid(), "ports": ports}) + "\n")
        os.replace(temporary, ready)
    sys.stderr.write("devservice: " + ", ".join(
        f"{s.role} on {s.server_address[0]}:{s.server_address[1]}" for s in servers) + "\n")
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)

    def common(sub):
        sub.add_argument("--state-dir", default=str(default_state_dir()),
                         help="where the authorities and certificates are kept")
        sub.add_argument("--domain", default=DEFAULT_DOMAIN, help="the website's domain")

    init = commands.add_parser("init", help="create the authorities and host certificates")
    common(init)

    run = commands.add_parser("serve", help="run the hosts")
    common(run)
    run.add_argument("--listen", action="append", type=parse_listen,
                     help="ROLE=ADDRESS:PORT (port 0 picks a free one); repeat per host")
    run.add_argument("--answers", help="the answers file (default STATE_DIR/answers.json)")
    for role in ROLES:
        run.add_argument(f"--{role}", help=f"the {role} host's answer")
    run.add_argument("--game-page-load", help="normal, slow:N or never")
    run.add_argument("--game-self-test", help="the game page's self-test: off, achievements or navigation")
    run.add_argument("--game-page", help="what the game host serves at /: demo or frames")
    run.add_argument("--page-reports", help="the game page's self-test reports, one JSON line each")
    run.add_argument("--ready-file", help="written with the pid and ports once serving")
    run.add_argument("--request-log", help="every request as a JSON line")

    change = commands.add_parser("set", help="change the answers of a running service")
    common(change)
    change.add_argument("--answers", help="the answers file (default STATE_DIR/answers.json)")
    change.add_argument("switches", nargs="+", metavar="KEY=VALUE",
                        help="website|game|pay=ANSWER, game-page-load=MODE, game-self-test=TEST, "
                             "game-page=PAGE")

    options = parser.parse_args()
    try:
        if options.command == "init":
            authority, _ = ensure_certificates(Path(options.state_dir), options.domain)
            print(authority)
        elif options.command == "serve":
            serve(options)
        elif options.command == "set":
            path = Path(options.answers or Path(options.state_dir) / "answers.json")
            answers = read_answers(path)
            for switch in options.switches:
                key, _, value = switch.partition("=")
                answers[key] = value
            write_answers(path, answers)
    except (ValueError, subprocess.CalledProcessError) as error:
        detail = getattr(error, "stderr", b"") or b""
        sys.exit(f"devservice: {error} {detail.decode(errors='replace').strip()}")


if __name__ == "__main__":
    main()
