#!/usr/bin/env python3
"""Hosts that misbehave, for the probe tests: one HTTPS listener on 127.0.0.1 per behaviour, with the
certificate of the development game service, and CONNECT proxies that misbehave too.

Usage: hostile_hosts.py DEVSERVICE STATE_DIR DOMAIN READY_FILE
The ready file gets {"pid": N, "ports": {"behaviour": port, ...}} once every listener is up.
Standard library only; every connection is served on its own thread and held for a bounded time.
"""

import importlib.util
import json
import os
import socket
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from connect_proxy import pipe  # noqa: E402  (the tunnel's byte pump)

# No connection is kept longer than this, whatever the client does.
CONNECTION_LIMIT_SECONDS = 60
CHUNK = b"e" * 16384


def load_devservice(path):
    spec = importlib.util.spec_from_file_location("devservice", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read_head(connection):
    """Reads a request head; returns it, or None when the client went away first."""
    head = b""
    while b"\r\n\r\n" not in head:
        data = connection.recv(4096)
        if not data:
            return None
        head += data
        if len(head) > 65536:
            return None
    return head


def hold(connection):
    """Keeps the connection open without a word until the client closes it."""
    deadline = time.monotonic() + CONNECTION_LIMIT_SECONDS
    connection.settimeout(1.0)
    while time.monotonic() < deadline:
        try:
            if not connection.recv(4096):
                return
        except socket.timeout:
            continue


def send_forever(connection, piece):
    deadline = time.monotonic() + CONNECTION_LIMIT_SECONDS
    while time.monotonic() < deadline:
        connection.sendall(piece)


def answer(text):
    """A complete answer; the connection stays open for the next request."""
    def serve(connection, ports):
        connection.sendall(text)
        return True
    return serve


def drip(text, interval):
    def serve(connection, ports):
        for byte in text:
            connection.sendall(bytes([byte]))
            time.sleep(interval)
        hold(connection)
    return serve


def endless_header_line(connection, ports):
    connection.sendall(b"HTTP/1.1 200 OK\r\nX-Embers: ")
    send_forever(connection, CHUNK)


def endless_header_lines(connection, ports):
    connection.sendall(b"HTTP/1.1 200 OK\r\n")
    lines = b"".join(b"X-Ember-%d: glowing\r\n" % n for n in range(512))
    send_forever(connection, lines)


def endless_informational(connection, ports):
    send_forever(connection, b"HTTP/1.1 100 Continue\r\nX-Ember: glowing\r\n\r\n" * 64)


def redirect_to(other):
    def serve(connection, ports):
        location = "https://127.0.0.1:%d/" % ports[other]
        connection.sendall(("HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n"
                            % location).encode())
        return True
    return serve


def redirect_with_endless_body(other):
    """A redirect whose body never ends: only a client that stops after the head moves on."""
    def serve(connection, ports):
        location = "https://127.0.0.1:%d/" % ports[other]
        connection.sendall(("HTTP/1.1 302 Found\r\nLocation: %s\r\n"
                            "Content-Length: 1000000000000\r\n\r\n" % location).encode())
        send_forever(connection, CHUNK)
    return serve


# Behaviours after the TLS handshake and the request head.
SECURED = {
    "open": answer(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
    "outdated": answer(b"HTTP/1.1 426 Upgrade Required\r\nContent-Length: 0\r\n\r\n"),
    "drip-status": drip(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1.0),
    "garbage-status": answer(b"\x00\x01garbage \xff\xfe embers\r\n\r\n"),
    "status-not-a-number": answer(b"HTTP/1.1 abc Broken\r\nContent-Length: 0\r\n\r\n"),
    "status-four-digits": answer(b"HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"),
    "status-four-digits-426": answer(b"HTTP/1.1 4260 Upgrade\r\nContent-Length: 0\r\n\r\n"),
    "status-two-digits": answer(b"HTTP/1.1 42 Short\r\nContent-Length: 0\r\n\r\n"),
    "header-without-colon": answer(b"HTTP/1.1 200 OK\r\nNo colon here\r\nContent-Length: 0\r\n\r\n"),
    "status-line-as-header":
        answer(b"HTTP/1.1 200 OK\r\nHTTP/1.1 426 Upgrade Required\r\nContent-Length: 0\r\n\r\n"),
    "status-line-as-header-500":
        answer(b"HTTP/1.1 426 Upgrade Required\r\nHTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"),
    # Header lines that look like status lines; the client takes them as headers.
    "status-like-header-426":
        answer(b"HTTP/1.1 200 OK\r\nHTTP/1.1 426 Upgrade: now\r\nContent-Length: 0\r\n\r\n"),
    "status-like-header-200":
        answer(b"HTTP/1.1 426 Upgrade Required\r\nHTTP/1.1 200 OK: fine\r\nContent-Length: 0\r\n\r\n"),
    "endless-header-line": endless_header_line,
    "endless-header-lines": endless_header_lines,
    "endless-informational": endless_informational,
    "loop-a": redirect_to("loop-b"),
    "loop-b": redirect_to("loop-a"),
    "endless-redirect-body-to-outdated": redirect_with_endless_body("outdated"),
    "endless-redirect-body-to-open": redirect_with_endless_body("open"),
}


def tls_silent(connection, ports):
    hold(connection)


def tls_partial_hello(connection, ports):
    connection.recv(4096)  # the ClientHello
    # A handshake record announcing a ServerHello of 86 bytes, of which only the first few come.
    connection.sendall(b"\x16\x03\x03\x00\x5a\x02\x00\x00\x56\x03\x03\x11\x22")
    hold(connection)


def tls_plaintext(connection, ports):
    connection.recv(4096)
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
    hold(connection)


# Behaviours on the bare TCP connection, instead of a TLS handshake.
RAW = {
    "tls-silent": tls_silent,
    "tls-partial-hello": tls_partial_hello,
    "tls-plaintext": tls_plaintext,
}


def proxy_tunnel(connection, ports):
    head = read_head(connection)
    if head is None:
        return
    target = head.split(b"\r\n", 1)[0].split(b" ")[1].decode()
    upstream = socket.create_connection(("127.0.0.1", int(target.rsplit(":", 1)[1])), timeout=10)
    upstream.settimeout(None)
    connection.settimeout(None)
    connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pipe, args=(upstream, connection), daemon=True).start()
    pipe(connection, upstream)


def proxy_refuse_426(connection, ports):
    if read_head(connection) is not None:
        connection.sendall(b"HTTP/1.1 426 Upgrade Required\r\nContent-Length: 0\r\n\r\n")
        hold(connection)


def proxy_stall(connection, ports):
    hold(connection)


# Proxies, spoken to in plain HTTP.
PROXIES = {
    "proxy-tunnel": proxy_tunnel,
    "proxy-refuse-426": proxy_refuse_426,
    "proxy-stall": proxy_stall,
}


def serve_connection(name, connection, context, ports):
    connection.settimeout(CONNECTION_LIMIT_SECONDS)
    try:
        if name in RAW:
            RAW[name](connection, ports)
        elif name in PROXIES:
            PROXIES[name](connection, ports)
        else:
            connection = context.wrap_socket(connection, server_side=True)
            # Behaviours that answered completely serve the next request of the connection.
            while read_head(connection) is not None and SECURED[name](connection, ports):
                pass
    except (OSError, ssl.SSLError, ValueError, IndexError):
        pass
    finally:
        try:
            connection.close()
        except OSError:
            pass


def accept_forever(name, listener, context, ports):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve_connection, args=(name, connection, context, ports),
                         daemon=True).start()


def main():
    devservice_path, state_dir, domain, ready_path = sys.argv[1:5]
    devservice = load_devservice(devservice_path)
    _, host_dir = devservice.ensure_certificates(devservice.Path(state_dir), domain)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(host_dir / "trusted.pem", host_dir / "trusted.key")
    context.set_alpn_protocols(["http/1.1"])

    ports = {}
    listeners = {}
    for name in list(SECURED) + list(RAW) + list(PROXIES):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(32)
        listeners[name] = listener
        ports[name] = listener.getsockname()[1]
    for name, listener in listeners.items():
        threading.Thread(target=accept_forever, args=(name, listener, context, ports),
                         daemon=True).start()

    temporary = ready_path + ".tmp"
    with open(temporary, "w") as ready:
        json.dump({"pid": os.getpid(), "ports": ports}, ready)
    os.replace(temporary, ready_path)
    threading.Event().wait()


if __name__ == "__main__":
    main()
