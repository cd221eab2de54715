#!/usr/bin/env python3
"""comid.exe shows the module's messages right on a Windows console and writes UTF-8 when its
output is redirected. Under Wine a program whose output is a terminal writes to a console, which
Wine shows on that terminal (here a pseudo-terminal, in a UTF-8 locale).

Usage: wine_console.py WINE_RUN PREFIX COMID_EXE
"""

import os
import select
import socket
import subprocess
import sys
import tempfile
import time

# The module's configuration error, shown as the module gives it to a host of code page 936.
MESSAGE = "配置文件错误，引用的序号大于最大长度！".encode("utf-8")
TIMEOUT_S = 60


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def on_a_terminal(command, env):
    """Everything the program shows on its terminal, until it ends."""
    master, slave = os.openpty()
    process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, env=env,
                               start_new_session=True)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + TIMEOUT_S
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1.0)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                data = os.read(master, 4096)
            except OSError:  # the terminal hung up: the program and its console are gone
                break
            if not data:
                break
            shown += data
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
        os.close(master)
    return shown


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    wine_run, prefix, comid = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="comid-console-") as root:
        os.makedirs(os.path.join(root, "config"))
        with open(os.path.join(root, "config", "static.ini"), "w") as settings:
            settings.write("[comid]\ntype=udp\nport=127.0.0.1:%d\nmax-length=8\n"
                           "number-serials=3|4|5|9\n" % free_udp_port())
        command = [wine_run, prefix, comid, "read", "--reads", "1", "--lang-code", "936",
                   "--root", "Z:" + root.replace("/", "\\")]
        env = dict(os.environ, LC_ALL="en_US.UTF-8")

        failures = []
        shown = on_a_terminal(command, env)
        if MESSAGE not in shown:
            failures.append("the console shows %r" % shown[-400:])
        redirected = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, timeout=TIMEOUT_S).stderr
        if b"the module says: " + MESSAGE not in redirected:
            failures.append("redirected, stderr holds %r" % redirected[-400:])
        for failure in failures:
            print(failure, file=sys.stderr)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
