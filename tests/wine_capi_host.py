#!/usr/bin/env python3
"""Runs a Windows host built for the MSVC target under Wine as an integrator would: from a
folder of its own with the configuration beside it, started in another working folder, with
comid.dll and the DLLs it needs found on the PATH. Plays the card reader on UDP 127.0.0.1.

Usage: wine_capi_host.py [--repeat] WINE_RUN PREFIX DLL_FOLDER HOST_EXE
The host prints "ready" once it has opened the reader, then each UID it reads. With --repeat
the host says nothing before its UIDs (as the C interface's example): the first card is sent
over and over until three UIDs came.
"""

import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import time

CARDS = [(b"12345678\r\n", "0012345678"), (b"4011223344", "4011223344"), (b"42\n", "0000000042")]
TIMEOUT_S = 60


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def lines_until(process, deadline, wanted):
    """Reads the host's output lines until `wanted` of them came, it ended, or time ran out."""
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    lines, pending = [], b""
    while len(lines) < wanted and time.monotonic() < deadline:
        if not selector.select(timeout=max(0.0, deadline - time.monotonic())):
            continue
        data = os.read(process.stdout.fileno(), 4096)
        if not data:
            break
        pending += data
        while b"\n" in pending and len(lines) < wanted:
            line, pending = pending.split(b"\n", 1)
            lines.append(line.decode("utf-8", "replace").rstrip("\r"))
    return lines


def main():
    args = sys.argv[1:]
    repeat = bool(args) and args[0] == "--repeat"
    if repeat:
        args = args[1:]
    if len(args) != 4:
        sys.exit(__doc__)
    wine_run, prefix, dll_folder, host = args
    with tempfile.TemporaryDirectory(prefix="comid-msvc-host-") as root, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as device:
        app, elsewhere = os.path.join(root, "app"), os.path.join(root, "elsewhere")
        os.makedirs(os.path.join(app, "config"))
        os.makedirs(elsewhere)
        shutil.copy(host, app)
        device.bind(("127.0.0.1", 0))
        port = free_udp_port()
        with open(os.path.join(app, "config", "static.ini"), "w") as settings:
            settings.write("[comid]\ntype=udp\nport=127.0.0.1:%d\nparam=127.0.0.1:%d\n"
                           % (port, device.getsockname()[1]))
        env = dict(os.environ, WINEPATH=windows_path(dll_folder))
        process = subprocess.Popen([wine_run, prefix, os.path.join(app, os.path.basename(host))],
                                   cwd=elsewhere, env=env, stdout=subprocess.PIPE)
        deadline = time.monotonic() + TIMEOUT_S
        expected = [uid for _, uid in CARDS]
        try:
            if repeat:
                uids = []
                message, uid = CARDS[0]
                expected = [uid] * len(CARDS)
                while len(uids) < len(CARDS) and time.monotonic() < deadline:
                    device.sendto(message, ("127.0.0.1", port))
                    uids += lines_until(process, time.monotonic() + 0.3, len(CARDS) - len(uids))
            else:
                ready = lines_until(process, deadline, 1)
                if ready != ["ready"]:
                    print("the host did not open the reader: %r" % ready, file=sys.stderr)
                    return 1
                for message, _ in CARDS:
                    device.sendto(message, ("127.0.0.1", port))
                uids = lines_until(process, deadline, len(CARDS))
            status = process.wait(timeout=max(1.0, deadline - time.monotonic()))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        if uids != expected or status != 0:
            print("read %r (exit %s), expected %r (exit 0)" % (uids, status, expected),
                  file=sys.stderr)
            return 1
        print("read %s" % " ".join(uids))
        return 0


if __name__ == "__main__":
    sys.exit(main())
