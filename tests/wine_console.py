#!/usr/bin/env python3
"""comid.exe shows the module's messages right on a Windows console and writes UTF-8 when its
output is redirected, whatever the system's code page, without being told one (--lang-code).
Under Wine a program whose output is a terminal writes to a console, which Wine shows on that
terminal (here a pseudo-terminal) in the charset of the Unix locale: the console's text is
checked where that charset holds it.

Usage: wine_console.py WINE_RUN PREFIX COMID_EXE LOCALE
"""

import os
import select
import socket
import subprocess
import sys
import tempfile
import time

# The module's configuration error.
MESSAGE = "配置文件错误，引用的序号大于最大长度！"
# What each locale's terminal shows it in; None where that charset cannot hold it.
TERMINAL_CHARSETS = {"zh_CN.GBK": "gbk", "en_US.UTF-8": "utf-8", "de_DE.CP1252": None}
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
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    wine_run, prefix, comid, locale = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="comid-console-") as root:
        os.makedirs(os.path.join(root, "config"))
        with open(os.path.join(root, "config", "static.ini"), "w") as settings:
            settings.write("[comid]\ntype=udp\nport=127.0.0.1:%d\nmax-length=8\n"
                           "number-serials=3|4|5|9\n" % free_udp_port())
        command = [wine_run, prefix, comid, "read", "--reads", "1",
                   "--root", "Z:" + root.replace("/", "\\")]
        env = dict(os.environ, LC_ALL=locale)

        failures = []
        charset = TERMINAL_CHARSETS[locale]
        if charset:
            shown = on_a_terminal(command, env)
            if MESSAGE.encode(charset) not in shown:
                failures.append("the console shows %r" % shown[-400:])
        redirected = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, timeout=TIMEOUT_S).stderr
        if ("the module says: " + MESSAGE).encode("utf-8") not in redirected:
            failures.append("redirected, stderr holds %r" % redirected[-400:])
        for failure in failures:
            print(failure, file=sys.stderr)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
