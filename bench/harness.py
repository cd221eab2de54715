"""What the end-to-end benchmarks share: the programs they start and read, the base folders
they give comid, what they read of a running process in /proc, and the figures they make.
"""

import json
import math
import os
import select
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
# Debian's interpreter, which has python3-serial; the one on PATH may not.
PEER_PYTHON = "/usr/bin/python3"
NODE = shutil.which("node") or shutil.which("nodejs") or "node"

# Room in a pipe for all of a program's lines of a run.
PIPE_BYTES = 1 << 20
F_SETPIPE_SZ = 1031  # from <fcntl.h>; Python's fcntl module has it from 3.10 on


# --- configuration -----------------------------------------------------------------------


def configured(text, section, keys):
    """The example configuration with [comid] pointing at `section`, whose keys are replaced."""
    out, current, replaced = [], None, set()
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            current = stripped[1:-1].strip().lower()
        elif current and "=" in stripped and not stripped.startswith((";", "#")):
            key = stripped.split("=", 1)[0].strip().lower()
            if current == "comid" and key == "select-section":
                line = f"select-section={section}"
            elif current == section and key in keys:
                line = f"{key}={keys[key]}"
                replaced.add(key)
        out.append(line)
    if replaced != set(keys):
        raise ValueError(f"[{section}] of static.ini lacks {sorted(set(keys) - replaced)}")
    return "\n".join(out) + "\n"


def make_root(folder, section, keys):
    """A base folder for comid: a copy of config/ with the section's keys set."""
    shutil.copytree(REPO / "config", folder / "config")
    static = folder / "config" / "static.ini"
    static.write_text(configured(static.read_text(encoding="utf-8"), section, keys),
                      encoding="utf-8")
    # Dated an hour back, as a configuration written long before the reader starts: the
    # profile cache re-reads a file younger than its time stamps can be trusted (2 s), which
    # binary mode, reading "is-bcd" at every card, would pay for the first cards.
    old = time.time() - 3600
    for path in (folder / "config").rglob("*"):
        os.utime(path, (old, old))
    return folder


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- processes -----------------------------------------------------------------------------


class Child:
    """A program whose stdout is read line by line; stderr goes to a file for the report."""

    def __init__(self, args, log, env=None):
        self.log = log
        with open(log, "w") as err:
            self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=err, bufsize=0,
                                         env=env)
        self.fd = self.proc.stdout.fileno()
        self.pending = b""
        self.eof = False
        self.drainer = None

    @property
    def pid(self):
        return self.proc.pid

    def roomy(self):
        """Lets the program's lines of a whole run wait in its pipe unread."""
        import fcntl  # noqa: PLC0415 (Linux only, like the rest)

        fcntl.fcntl(self.fd, F_SETPIPE_SZ, PIPE_BYTES)
        return self

    def take_lines(self):
        """The complete lines that arrived; call when poll() says the pipe is readable."""
        data = os.read(self.fd, 65536)
        if not data:
            self.eof = True
            return []
        self.pending += data
        *lines, self.pending = self.pending.split(b"\n")
        return [line.decode("utf-8", "replace") for line in lines]

    def first_line(self, timeout_s=5.0):
        waiter = select.poll()
        waiter.register(self.fd, select.POLLIN)
        deadline = time.monotonic() + timeout_s
        while b"\n" not in self.pending and not self.eof:
            left = deadline - time.monotonic()
            if left <= 0 or not waiter.poll(left * 1000):
                raise RuntimeError(f"no first line from {Path(self.proc.args[0]).name}: "
                                   f"{self.why()}")
            data = os.read(self.fd, 65536)
            self.eof = not data
            self.pending += data
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode()

    def drain(self):
        """From now on a thread takes the output as it comes (for a program that prints more
        than a pipe holds); rest() answers it."""
        def run():
            chunks = []
            while True:
                data = os.read(self.fd, 65536)
                if not data:
                    break
                chunks.append(data)
            self.pending += b"".join(chunks)
            self.eof = True

        self.drainer = threading.Thread(target=run, daemon=True)
        self.drainer.start()
        return self

    def rest(self):
        """Every further line, up to the end of the output; call once the program has ended."""
        if self.drainer:
            self.drainer.join()
        while not self.eof:
            data = os.read(self.fd, 65536)
            self.eof = not data
            self.pending += data
        self.proc.stdout.close()
        return [line.decode("utf-8", "replace") for line in self.pending.split(b"\n") if line]

    def why(self):
        text = Path(self.log).read_text(errors="replace").strip()
        return text.splitlines()[-1] if text else f"exit status {self.proc.poll()}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(3)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.stop()
        if self.drainer:
            self.drainer.join()
        self.proc.stdout.close()


def json_line(text):
    try:
        record = json.loads(text)
        return record if isinstance(record, dict) else {}
    except ValueError:
        return {}


def sent_cards(lines):
    """uid -> the simulator's record of the card, from its --json lines."""
    sent = {}
    for text in lines:
        record = json_line(text)
        if record.get("event") == "sent":
            sent[record["uid"]] = record
    return sent


# --- a running process, from /proc -----------------------------------------------------------


def tasks_of(pid):
    return sorted(Path(f"/proc/{pid}/task").iterdir())


def cpu_and_switches(pid):
    """CPU time (ns, the scheduler's exact count) and context switches summed over threads."""
    cpu = voluntary = involuntary = 0
    for task in tasks_of(pid):
        try:
            cpu += int((task / "schedstat").read_text().split()[0])
            for line in (task / "status").read_text().splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    voluntary += int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches:"):
                    involuntary += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return cpu, voluntary, involuntary


def status_kib(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def holds(pid, path):
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            if os.readlink(fd) == path:
                return True
        except OSError:
            pass
    return False


# --- figures and tables ----------------------------------------------------------------------


def percentile(values, p):
    """Nearest rank: the smallest value with at least p of the values at or below it."""
    if not values:
        return None
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p * len(ordered)) - 1)]


def median(values):
    """The median of the values that are there (None for none)."""
    present = sorted(v for v in values if v is not None)
    if not present:
        return None
    middle = len(present) // 2
    return present[middle] if len(present) % 2 else (present[middle - 1] + present[middle]) / 2


def print_table(header, lines):
    widths = [max(len(str(line[i])) for line in [header] + lines) for i in range(len(header))]
    for line in [header] + lines:
        print("  ".join(str(cell).ljust(w) for cell, w in zip(line, widths)).rstrip())


def rounded(value, digits=1):
    return None if value is None else round(value, digits)
