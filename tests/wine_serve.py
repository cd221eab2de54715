#!/usr/bin/env python3
"""comid.exe serve under Wine: a program gets the cards as JSON lines and a page-like client as
Server-Sent Events, a foreign origin is refused. Plays the card reader on UDP 127.0.0.1.

Usage: wine_serve.py WINE_RUN PREFIX COMID_EXE
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TIMEOUT_S = 90
CARDS = [(b"12345678\r\n", "0012345678"), (b"4011223344\r\n", "4011223344")]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def free_tcp_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def status(port):
    """The server's /status, or "" while it does not answer."""
    try:
        client = request(port, "/status", timeout=2)
        return read_until(client, b"}\n", 1)
    except OSError:
        return ""


def request(port, path, headers="", timeout=TIMEOUT_S):
    client = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    client.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (path, port, headers))
                   .encode())
    return client


def read_until(client, marker, count):
    data = b""
    while data.count(marker) < count:
        more = client.recv(65536)
        if not more:
            break
        data += more
    return data.decode("utf-8", "replace")


def main():
    wine_run, prefix, comid = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="comid-wine-serve-")
    reader_port = free_udp_port()
    os.makedirs(os.path.join(work, "config", "devices"))
    with open(os.path.join(work, "config", "static.ini"), "w") as f:
        f.write("[udp]\ntype=udp\nport=127.0.0.1:%d\nparam=127.0.0.1\ntimeouts=200\n" % reader_port)
    with open(os.path.join(work, "config", "devices", "hardware_COMID.ini"), "w") as f:
        f.write("[common]\nsection=udp\n")
    # wine-run.sh gives the program's stderr only at its end: the server is asked instead.
    # --reads ends it by itself, after a minute or two, should the test fail on the way.
    port = free_tcp_port()
    errors_path = os.path.join(work, "serve.err")
    with open(errors_path, "wb") as errors:
        serve = subprocess.Popen([wine_run, prefix, comid, "serve", "--root", windows_path(work),
                                  "--listen", "127.0.0.1:%d" % port, "--cards", str(len(CARDS)),
                                  "--reads", "600"],
                                 stdout=subprocess.DEVNULL, stderr=errors, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline and serve.poll() is None and \
            '"state":"reading"' not in status(port):
        time.sleep(0.2)
    try:
        if serve.poll() is not None or '"state":"reading"' not in status(port):
            print("FAILED: comid.exe serve did not start reading")
            return 1
        foreign = request(port, "/events", "Origin: https://evil.example\r\n")
        refused = read_until(foreign, b"\r\n\r\n", 1)
        if not refused.startswith("HTTP/1.1 403"):
            print("FAILED: another origin was not refused: " + refused[:200])
            return 1
        lines = request(port, "/lines")
        events = request(port, "/events", "Origin: http://127.0.0.1:%d\r\n" % port)
        read_until(lines, b"\r\n\r\n", 1)
        read_until(events, b"retry:", 1)
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for message, _ in CARDS:
            sender.sendto(message, ("127.0.0.1", reader_port))
            time.sleep(0.3)  # one datagram a read: the reader takes them apart
        got_lines = read_until(lines, b'"event":"read"', len(CARDS))
        got_events = read_until(events, b"data: ", len(CARDS))
        for _, uid in CARDS:
            if ('"uid":"%s"' % uid) not in got_lines or ('"uid":"%s"' % uid) not in got_events:
                print("FAILED: %s missing\nlines: %s\nevents: %s" % (uid, got_lines, got_events))
                return 1
        code = serve.wait(timeout=TIMEOUT_S)
        if code != 0:
            print("FAILED: comid.exe serve exit %d" % code)
            return 1
        print("comid.exe serve under Wine: %d cards as JSON lines and events; another origin "
              "refused" % len(CARDS))
        return 0
    finally:
        if serve.poll() is None:
            serve.wait(timeout=TIMEOUT_S * 2)
        with open(errors_path, errors="replace") as f:
            sys.stdout.write(f.read())
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
