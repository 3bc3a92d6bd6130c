#!/usr/bin/env python3
"""A small HTTP CONNECT proxy for the probe tests. Every tunnel goes to 127.0.0.1 at the requested
port, whatever host was named, so that names that do not resolve still reach the local test hosts.
Each CONNECT target is appended to the log file; the port is written to the ready file."""

import json
import os
import socket
import sys
import threading


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def tunnel(client, log_path):
    try:
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                return
            head += data
        method, target, _ = head.split(b"\r\n", 1)[0].decode().split(" ", 2)
        if method != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        with open(log_path, "a") as log:
            log.write(target + "\n")
        port = int(target.rsplit(":", 1)[1])
        upstream = socket.create_connection(("127.0.0.1", port), timeout=10)
        upstream.settimeout(None)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        threading.Thread(target=pipe, args=(upstream, client), daemon=True).start()
        pipe(client, upstream)
    except (OSError, ValueError, IndexError):
        client.close()


def main():
    ready_path, log_path = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    temporary = ready_path + ".tmp"
    with open(temporary, "w") as ready:
        json.dump({"pid": os.getpid(), "ports": {"proxy": listener.getsockname()[1]}}, ready)
    os.replace(temporary, ready_path)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=tunnel, args=(client, log_path), daemon=True).start()


if __name__ == "__main__":
    main()
