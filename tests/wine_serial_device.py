#!/usr/bin/env python3
"""Runs a Windows test program under Wine with a COM port whose device this script plays.

Usage: wine_serial_device.py WINE_RUN PREFIX PROGRAM [ARGS...]

The port (a pseudo-terminal) is named to the program in COMID_TEST_SERIAL_PORT, e.g. "COM40".
The program tells the device what to do by writing lines to the port:
  send HEX|+MS ...   sends the bytes of each HEX token and pauses MS milliseconds at each +MS
  hangup             the device goes away (the port hangs up); the next open finds a new one
Answers the program's exit status.
"""

import os
import signal
import subprocess
import sys
import threading
import time

import wine_com


class Device:
    def __init__(self, prefix):
        self.prefix = prefix
        self.pty = wine_com.Pty()
        self.number = wine_com.claim_port(prefix, self.pty.path)
        self.link = wine_com.dosdevice(prefix, self.number)

    def serve(self):
        pending = b""
        while True:
            try:
                data = os.read(self.pty.master, 4096)
            except OSError:
                return  # closed at the end
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                self.obey(line.split())

    def obey(self, words):
        if words[:1] == [b"send"]:
            for word in words[1:]:
                if word.startswith(b"+"):
                    time.sleep(int(word[1:]) / 1000)
                else:
                    self.pty.send(bytes.fromhex(word.decode("ascii")))
        elif words == [b"hangup"]:
            # The new terminal is linked before the old one goes, so the number stays taken.
            gone = self.pty
            self.pty = wine_com.Pty()
            wine_com.map_port(self.link, self.pty.path)
            gone.close()
        elif words:
            print("device: unknown command %r" % b" ".join(words), file=sys.stderr)

    def close(self):
        wine_com.release_port(self.prefix, self.number)
        self.pty.close()


def main():
    # Killed by a time-out: still unmap the port on the way out.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    wine_run, prefix, program = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]
    wine_com.ensure_prefix(wine_run, prefix)
    device = Device(prefix)
    try:
        threading.Thread(target=device.serve, daemon=True).start()
        env = dict(os.environ, COMID_TEST_SERIAL_PORT="COM%d" % device.number)
        return subprocess.run([wine_run, prefix] + program, env=env).returncode
    finally:
        device.close()


if __name__ == "__main__":
    sys.exit(main())
