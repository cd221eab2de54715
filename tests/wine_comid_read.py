#!/usr/bin/env python3
"""comid.exe under Wine reads cards from a reader on COM33, a pseudo-terminal.

Usage: wine_comid_read.py WINE_RUN PREFIX BIN_DIR

The reader, played here, answers each read command (02 52 03) with a card; comid.exe reads
through the module with the port text "33" and then "COM33", and `comid ports` lists COM33.
COM33 is mapped as Wine maps ports, in its registry (HKLM\\Software\\Wine\\Ports), which Wine's
mount manager takes up when the Wine server starts; the link in dosdevices serves the opens
at once. The server must start anew after the mapping: run alone (CTest RUN_SERIAL).
comid.exe detect then finds the section of a line reader on COM33, and gives the port back at
the speed it found it at.
"""

import json
import os
import signal
import re
import subprocess
import sys
import tempfile
import termios
import threading

import wine_com

PORT_NUMBER = 33
READ_COMMAND = bytes.fromhex("025203")
PORTS_KEY = r"HKLM\Software\Wine\Ports"

# Each case: the port text, the reader's section, what it answers, the card read from it.
CASES = [
    ("33", "param=9600,N,8,1,end=0A\nend-by-enter=1\n", b"0012345678\r\n", "0012345678"),
    ("COM33",
     "param=9600,N,8,1,end=03\nfix-length=12\neffstr-begin=1\neffstr-end=11\n"
     "pos-values=0:0x02|11:0x03\n",
     b"\x020087654321\x03", "0087654321"),
]
READS = 3
# Other tests do not run beside this one; their programs have ended.
SERVER_END_S = 60

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


class Reader:
    """Answers every complete read command with `answer`; keeps all it received."""

    def __init__(self, pty):
        self.pty = pty
        self.answer = b""
        self.received = b""
        self.lock = threading.Lock()

    def serve(self):
        pending = b""
        while True:
            try:
                data = os.read(self.pty.master, 4096)
            except OSError:
                return
            with self.lock:
                self.received += data
                pending += data
                while READ_COMMAND in pending:
                    pending = pending[pending.index(READ_COMMAND) + len(READ_COMMAND):]
                    self.pty.send(self.answer)

    def start_case(self, answer):
        with self.lock:
            self.answer = answer
            self.received = b""


def send_lines(pty, card, stop):
    """A reader that sends its card, as a line, twice a second until `stop` is set."""
    while not stop.wait(0.5):
        pty.send(card.encode() + b"\r\n")


def check_detect(wine_run, prefix, comid, pty):
    pty.set_line_speed(termios.B4800)
    stop = threading.Event()
    sender = threading.Thread(target=send_lines, args=(pty, "0012345678", stop), daemon=True)
    sender.start()
    try:
        result = run(wine_run, prefix, comid, "detect", str(PORT_NUMBER), "--no-commands",
                     "--json", "--seconds", "30")
    finally:
        stop.set()
        sender.join()
    lines = result.stdout.splitlines()
    verdict = json.loads(lines[-1]) if lines else {}
    check(result.returncode == 0 and verdict.get("section") == "line"
          and verdict.get("uid") == "0012345678"
          and verdict.get("param", "").startswith("9600,"),
          "detect: exit %d, %r, %s" % (result.returncode, verdict, result.stderr.strip()))
    check(pty.line_speed() == termios.B4800,
          "detect left the port at the speed %r" % pty.line_speed())


def run(wine_run, prefix, program, *args):
    return subprocess.run([wine_run, prefix, program] + list(args), capture_output=True,
                          text=True, timeout=60)


def main():
    # Killed by a time-out: still unmap the port on the way out.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    wine_run, prefix, bin_dir = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    comid = os.path.join(bin_dir, "comid.exe")
    wine_com.ensure_prefix(wine_run, prefix)
    env = dict(os.environ, WINEPREFIX=prefix)

    pty = wine_com.Pty()
    link = wine_com.dosdevice(prefix, PORT_NUMBER)
    name = "COM%d" % PORT_NUMBER
    try:
        subprocess.run([wine_run, prefix, "reg", "add", PORTS_KEY, "/v", name, "/d", pty.path,
                        "/f"], check=True, stdout=subprocess.DEVNULL)
        wine_com.map_port(link, pty.path)
        # Until the server ends, its mount manager knows the ports it found at its start.
        try:
            subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=SERVER_END_S)
        except subprocess.TimeoutExpired:
            check(False, "the Wine server of %s did not end within %d s: a program still "
                  "runs in the prefix" % (prefix, SERVER_END_S))
            return 1

        reader = Reader(pty)
        threading.Thread(target=reader.serve, daemon=True).start()
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "config", "devices"))
            with open(os.path.join(root, "config", "devices", "hardware_COMID.ini"), "w") as f:
                f.write("[common]\nsection=\n")
            for port, section, answer, card in CASES:
                with open(os.path.join(root, "config", "static.ini"), "w") as f:
                    f.write("[comid]\ntype=com\nport=%s\nreadcmd=02 52 03\ntimeouts=3000\n%s"
                            % (port, section))
                reader.start_case(answer)
                result = run(wine_run, prefix, comid, "read", "--root", "Z:" + root, "--json",
                             "--reads", str(READS))
                lines = [json.loads(line) for line in result.stdout.splitlines() if line]
                what = "port %s: " % port
                check(result.returncode == 0,
                      what + "exit %d, %s" % (result.returncode, result.stderr.strip()))
                first = lines[0] if lines else {}
                expected = {"event": "initialized", "ok": True, "device": "hardware_COMID",
                            "type": 14, "transport": "serial", "port": port,
                            "serial_device": "\\\\.\\COM%d" % PORT_NUMBER}
                check({key: first.get(key) for key in expected} == expected,
                      what + "initialised: %r %s" % (lines[:1], result.stderr.strip()))
                uids = [line.get("uid") for line in lines if line.get("event") == "read"]
                check(uids == [card] * READS, what + "cards %r" % uids)
                check(reader.received == READ_COMMAND * READS,
                      what + "the reader received %r" % reader.received)

        result = run(wine_run, prefix, comid, "ports")
        check(re.search(r"^%d\s+%s\s" % (PORT_NUMBER, name), result.stdout, re.MULTILINE),
              "comid ports lists %s:\n%s" % (name, result.stdout))
        check_detect(wine_run, prefix, comid, pty)
    finally:
        subprocess.run([wine_run, prefix, "reg", "delete", PORTS_KEY, "/v", name, "/f"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if os.path.lexists(link):
            os.unlink(link)
        pty.close()
    if failures:
        return 1
    print("comid.exe read %d cards each with the port texts %s; comid ports lists %s; comid "
          "detect found the line reader" % (READS, ", ".join(c[0] for c in CASES), name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
