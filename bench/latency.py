#!/usr/bin/env python3
"""End to end: how long after a card's last byte its UID line is there, for `comid read` and for
the peers a user would reach for instead (bench/peers.py); and what `comid read` costs while it
waits for a card.

  latency.py --bin DIR --out DIR [--cards N] [--runs R] [--idle-seconds S] [--idle-runs R]
             [--only TEXT] [--cpus LIST]

Each latency row: `comid sim` sends N distinct cards, paced at line speed, to a pseudo-terminal
(or as datagrams), and `comid read --json` or a peer reads them. A card's time is the one the
simulator prints for its last byte (t_us, CLOCK_MONOTONIC); its UID's time is when the UID's line
reached this driver (time.monotonic_ns(), the same clock). Every card is accounted for: one never
read is lost, a UID that was never sent (a message cut in two, say) or read twice is wrong.

The rows take turns run by run, so a burst of load on the machine falls on all of them.
Writes OUT/latency.csv (the tables) and OUT/latency.json (one entry per row and run, in the
layout of Google Benchmark's JSON that `report.py summary` reads).
"""

import argparse
import csv
import fcntl
import json
import math
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
# Debian's interpreter, which has python3-serial; the one on PATH may not.
PEER_PYTHON = "/usr/bin/python3"

MESSAGE_BYTES = {"line": 12, "stx": 12, "fixed": 10, "binary": 8, "bcd": 8}
BITS_PER_BYTE = 10
# The reader must be up before the first card: the simulator waits this long first.
DELAY_MS = 1000
# Read time-out of comid's sections: long, so no read times out between two cards.
READ_TIMEOUT_MS = 1000
# Between a card's last possible wait and the next card's first byte: time for the reader to
# print and be waiting again, with room for a loaded machine.
SLACK_MS = 15
# For readers whose reads run out every 200 ms whatever comes: 200 ms times 1.385, near the
# golden ratio, so that the cards meet those reads at phases spread evenly over the 200 ms.
FREE_RUNNING_EVERY_MS = 277
# A run waits this many periods and this long past its last timed card before it counts a
# missing card as lost. The simulator has distinct cards for all that time, so a card sent
# again never stands in for one that was lost.
SPARE_CARDS = 3
GRACE_MS = 2000
FIRST_CARD = 10000001  # eight digits: fits every format, BCD included
# Room in the simulator's pipe for all its lines of a run (about 130 bytes a card).
SIM_PIPE_BYTES = 1 << 20
F_SETPIPE_SZ = 1031  # from <fcntl.h>; Python's fcntl module has it from 3.10 on


@dataclass
class Row:
    name: str
    about: str
    reader: str  # "comid" or a peer of peers.py
    transport: str = "serial"
    baud: int = 0
    fmt: str = "line"
    section: str = "line"  # the example section of config/static.ini
    param: str = ""
    wait_ms: float = 0.0  # how long the reader may wait after the last byte
    every: int = 0  # the period in ms; 0: the least that leaves the reader time (every_ms)
    runs: int = 1
    results: list = field(default_factory=list)  # one RunResult per run

    def message_ms(self):
        return MESSAGE_BYTES[self.fmt] * BITS_PER_BYTE * 1000 / self.baud if self.baud else 0.0

    def every_ms(self):
        return max(self.every, math.ceil(self.message_ms() + self.wait_ms + SLACK_MS))


@dataclass
class RunResult:
    latencies_us: list
    lost: int = 0
    wrong: int = 0
    error: str = ""
    wrong_uids: list = field(default_factory=list)  # the first few, for the report


def character_ms(baud):
    return BITS_PER_BYTE * 1000 / baud


def latency_rows(runs):
    rows = []
    for baud in (9600, 115200):
        line = f"{baud},N,8,1"
        auto_gap = 3.5 * character_ms(baud)
        rows += [
            Row(f"serial_{baud}_line_gap_25ms", "comid, line, default gap 25 ms", "comid",
                baud=baud, param=line, wait_ms=25, runs=runs),
            Row(f"serial_{baud}_line_gap_auto", f"comid, line, gap=auto ({auto_gap:.2f} ms)",
                "comid", baud=baud, param=line + ",gap=auto", wait_ms=auto_gap, runs=runs),
            Row(f"serial_{baud}_line_end_0A", "comid, line, end=0A", "comid", baud=baud,
                param=line + ",end=0A", runs=runs),
            Row(f"serial_{baud}_stx_end_03", "comid, STX/ETX, end=03", "comid", baud=baud,
                fmt="stx", section="stx", param=line + ",end=03", runs=runs),
            Row(f"serial_{baud}_fixed_len_10", "comid, 10 digits, len=10", "comid", baud=baud,
                fmt="fixed", section="fixed", param=line + ",len=10", runs=runs),
            Row(f"serial_{baud}_binary_len_8", "comid, binary record, len=8", "comid", baud=baud,
                fmt="binary", section="binary", param=line + ",len=8", runs=runs),
            # The peers read the same line messages, once each: what bounds them is a time-out
            # or a silence, which the machine's noise does not move much.
            Row(f"serial_{baud}_pyserial_read", "pyserial read(64), timeout 200 ms",
                "pyserial_read", baud=baud, wait_ms=200, every=FREE_RUNNING_EVERY_MS),
            Row(f"serial_{baud}_pyserial_inter_byte",
                "pyserial read(64), timeout 200 ms, inter_byte_timeout 25 ms",
                "pyserial_inter_byte", baud=baud, wait_ms=200, every=FREE_RUNNING_EVERY_MS),
            Row(f"serial_{baud}_interval_poll",
                "ReadIntervalTimeout model: poll(), 25 ms silence", "interval_poll", baud=baud,
                wait_ms=25),
            Row(f"serial_{baud}_interval_vtime", "ReadIntervalTimeout model: VMIN/VTIME=1",
                "interval_vtime", baud=baud, wait_ms=100),
            Row(f"serial_{baud}_pyserial_read_until", "pyserial read_until(LF), timeout 200 ms",
                "pyserial_read_until", baud=baud),
        ]
    rows.append(Row("udp_line", "comid, UDP datagram", "comid", transport="udp", section="udp",
                    runs=runs))
    return rows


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

    def __init__(self, args, log):
        self.log = log
        with open(log, "w") as err:
            self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=err, bufsize=0)
        self.fd = self.proc.stdout.fileno()
        self.pending = b""
        self.eof = False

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
                raise RuntimeError(f"no first line from {self.proc.args[0]}: {self.why()}")
            data = os.read(self.fd, 65536)
            self.eof = not data
            self.pending += data
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode()

    def rest(self):
        """Every further line, up to the end of the output; call once the program has ended."""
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
        self.proc.stdout.close()


def json_line(text):
    try:
        record = json.loads(text)
        return record if isinstance(record, dict) else {}
    except ValueError:
        return {}


# --- one latency run -------------------------------------------------------------------


def reader_command(row, comid, root, device):
    if row.reader == "comid":
        return [comid, "--root", str(root), "read", "--json"]
    return [PEER_PYTHON, str(HERE / "peers.py"), row.reader, device, str(row.baud)]


def run_once(row, comid, cards, work):
    every = row.every_ms()
    sent_by_give_up = cards + SPARE_CARDS + math.ceil(GRACE_MS / every) + 2
    uids = [FIRST_CARD + i for i in range(sent_by_give_up)]
    timed = [f"{uid:010d}" for uid in uids[:cards]]
    sim_args = [comid, "sim", "--json", "--format", row.fmt, "--every", str(every), "--delay",
                str(DELAY_MS), "--uid", *map(str, uids)]
    if row.transport == "udp":
        listen, sender = free_udp_port(), free_udp_port()
        sim_args += ["--udp", f"127.0.0.1:{listen}", "--from", str(sender)]
        keys = {"port": f"127.0.0.1:{listen}", "param": f"127.0.0.1:{sender}",
                "timeouts": READ_TIMEOUT_MS}
    else:
        sim_args += ["--pty", "--baud", str(row.baud)]
    started = time.monotonic()
    sim = Child(sim_args, work / "sim.stderr")
    # The simulator's lines wait in its pipe until the run is over: reading them meanwhile
    # would keep this driver busy just when the reader's line for the same card comes.
    fcntl.fcntl(sim.fd, F_SETPIPE_SZ, SIM_PIPE_BYTES)
    reader = None
    try:
        device = ""
        if row.transport == "serial":
            device = sim.first_line()
            keys = {"port": device, "param": row.param, "timeouts": READ_TIMEOUT_MS}
        root = make_root(work / "root", row.section, keys) if row.reader == "comid" else None
        reader = Child(reader_command(row, comid, root, device), work / "reader.stderr")
        # Past this, a card still missing is lost.
        give_up = started + (DELAY_MS + (cards + SPARE_CARDS) * every + GRACE_MS) / 1000
        initialized_ns, reads, error = collect(reader, set(timed), give_up)
        reader.close()
        sim.stop()
        lines = sim.rest()
    except BaseException:
        if reader:
            reader.close()
        sim.close()
        raise
    sent = {}  # uid -> t_us of the card's last byte
    for text in lines:
        record = json_line(text)
        if record.get("event") == "sent":
            sent[record["uid"]] = record["t_us"]
    return account(row, timed, sent, reads, initialized_ns, error)


def collect(reader, timed, give_up):
    """The reader's UIDs with the time each line arrived, until every timed card is in."""
    reads = []  # (uid, arrival ns)
    initialized_ns = None
    waiting = set(timed)
    waiter = select.poll()
    waiter.register(reader.fd, select.POLLIN)
    while waiting:
        left = give_up - time.monotonic()
        if left <= 0:
            return initialized_ns, reads, ""
        events = waiter.poll(left * 1000)
        now = time.monotonic_ns()  # first: the moment the line was there
        if not events:
            continue
        for text in reader.take_lines():
            record = json_line(text)
            if record.get("event") == "initialized":
                initialized_ns = now
                if not record.get("ok"):
                    return initialized_ns, reads, "the reader did not initialise: " + reader.why()
            elif record.get("event") == "read" and record.get("uid"):
                reads.append((record["uid"], now))
                waiting.discard(record["uid"])
        if reader.eof:
            return initialized_ns, reads, "the reader ended: " + reader.why()
    return initialized_ns, reads, ""


def account(row, timed, sent, reads, initialized_ns, error):
    """Pairs each timed card with its UID line; counts the lost and the wrong."""
    first = sent.get(timed[0])
    if not error and initialized_ns is None:
        error = "the reader never said it was ready"
    elif not error and first and initialized_ns > first * 1000 - row.message_ms() * 1e6:
        error = "the reader was not ready before the first card"
    arrivals = {}
    wrong = 0
    wrong_uids = []
    for uid, at in reads:
        if uid not in sent and uid not in timed or uid in arrivals:
            wrong += 1  # never sent, or read twice
            wrong_uids.append(uid)
        else:
            arrivals[uid] = at
    latencies = [arrivals[u] / 1000 - sent[u] for u in timed if u in arrivals and u in sent]
    return RunResult(latencies, lost=len(timed) - len(latencies), wrong=wrong, error=error,
                     wrong_uids=wrong_uids[:4])


# --- idle cost -----------------------------------------------------------------------------


def tasks_of(pid):
    return sorted(Path(f"/proc/{pid}/task").iterdir())


def cpu_and_switches(pid):
    """CPU time (ns, scheduler's exact count) and context switches summed over all threads."""
    cpu = voluntary = involuntary = 0
    for task in tasks_of(pid):
        cpu += int((task / "schedstat").read_text().split()[0])
        for line in (task / "status").read_text().splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                voluntary += int(line.split()[1])
            elif line.startswith("nonvoluntary_ctxt_switches:"):
                involuntary += int(line.split()[1])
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


@dataclass
class IdleRow:
    name: str
    about: str
    reader: str  # "comid", a peer of peers.py, or "floor"
    timeouts: int = 0  # comid's read time-out
    results: list = field(default_factory=list)  # one dict per run


def idle_rows():
    return [
        IdleRow("idle_comid_timeouts_200", "comid read, timeouts=200 (default)", "comid", 200),
        IdleRow("idle_comid_timeouts_10000", "comid read, timeouts=10000", "comid", 10000),
        IdleRow("idle_pyserial_read", "pyserial read(64), timeout 200 ms", "pyserial_read"),
        # The least a program can do that wakes every 200 ms: the floor of this machine.
        IdleRow("idle_floor_poll_200ms", "bench/idle_floor: poll() every 200 ms, nothing else",
                "floor"),
    ]


def idle_once(row, comid, seconds, work):
    """The reader waiting on a line that stays silent: `comid read` plain, as a user runs it."""
    sim = Child([comid, "sim", "--pty", "--on-command", "7E"], work / "sim.stderr")
    reader = None
    try:
        device = sim.first_line()
        if row.reader == "comid":
            root = make_root(work / "root", "line",
                             {"port": device, "param": "9600,N,8,1", "timeouts": row.timeouts})
            command = [comid, "--root", str(root), "read"]
        elif row.reader == "floor":
            command = [str(Path(comid).parent / "idle_floor"), "200"]
        else:
            command = [PEER_PYTHON, str(HERE / "peers.py"), row.reader, device, "9600"]
        reader = Child(command, work / "reader.stderr")
        time.sleep(1.0)  # start-up: loading and initialising are not the wait
        pid = reader.proc.pid
        if reader.proc.poll() is not None or (row.reader != "floor" and not holds(pid, device)):
            raise RuntimeError(f"{row.name}: not waiting on the line: {reader.why()}")
        cpu0, vol0, invol0 = cpu_and_switches(pid)
        time.sleep(seconds)
        cpu1, vol1, invol1 = cpu_and_switches(pid)
        if reader.proc.poll() is not None:
            raise RuntimeError(f"{row.name}: ended while waiting: {reader.why()}")
        scale = 10.0 / seconds
        return {"cpu_us_per_10s": (cpu1 - cpu0) / 1000 * scale,
                "voluntary_per_10s": (vol1 - vol0) * scale,
                "involuntary_per_10s": (invol1 - invol0) * scale,
                "threads": len(tasks_of(pid)),
                "vm_hwm_kib": status_kib(pid, "VmHWM")}
    finally:
        if reader:
            reader.close()
        sim.close()


# --- figures and output ----------------------------------------------------------------


def percentile(values, p):
    """Nearest rank: the smallest value with at least p of the values at or below it."""
    if not values:
        return None
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p * len(ordered)) - 1)]


def pooled(row):
    values = [v for r in row.results for v in r.latencies_us]
    return {"cards": len(values) + sum(r.lost for r in row.results),
            "lost": sum(r.lost for r in row.results),
            "wrong": sum(r.wrong for r in row.results),
            "min": min(values) if values else None,
            "p50": percentile(values, 0.50), "p99": percentile(values, 0.99),
            "max": percentile(values, 1.0),
            "p99_runs": [percentile(r.latencies_us, 0.99) for r in row.results],
            "errors": "; ".join(sorted({r.error for r in row.results if r.error}))}


def ms(us):
    return "-" if us is None else f"{us / 1000:.3f}"


def print_table(header, lines):
    widths = [max(len(str(line[i])) for line in [header] + lines) for i in range(len(header))]
    for line in [header] + lines:
        print("  ".join(str(cell).ljust(w) for cell, w in zip(line, widths)).rstrip())


def report_latency(rows):
    if not rows:
        return
    print("\nEnd to end: card's last byte to its UID line (ms)")
    lines = []
    for row in rows:
        f = pooled(row)
        spread = "/".join(ms(v) for v in f["p99_runs"])
        lines.append((row.name, row.about, row.every_ms(), len(row.results), f["cards"],
                      f["lost"], f["wrong"], ms(f["p50"]), ms(f["p99"]), ms(f["max"]), spread,
                      f["errors"]))
    print_table(("row", "reader and setting", "every", "runs", "cards", "lost", "wrong", "p50",
                 "p99", "max", "p99 per run", "error"), lines)


def speedups(rows):
    """Per line speed: how many times sooner end=0A has the UID than pyserial read(size)."""
    by_name = {row.name: pooled(row) for row in rows}
    found = []
    for baud in (9600, 115200):
        ours = by_name.get(f"serial_{baud}_line_end_0A")
        peer = by_name.get(f"serial_{baud}_pyserial_read")
        if ours and peer and ours["p99"] and peer["p99"]:
            found.append((baud, peer["p99"] / ours["p99"], peer["p50"] / ours["p50"]))
    return found


def report_idle(idle):
    print("\nWaiting with no card, per 10 s (one figure per run)")
    lines = [(row.name, row.about, len(row.results),
              "/".join(f"{r['cpu_us_per_10s'] / 1000:.3f}" for r in row.results),
              "/".join(f"{r['voluntary_per_10s']:.0f}" for r in row.results),
              "/".join(f"{r['involuntary_per_10s']:.0f}" for r in row.results),
              row.results[-1]["threads"], max(r["vm_hwm_kib"] for r in row.results))
             for row in idle if row.results]
    print_table(("row", "reader and setting", "runs", "CPU ms", "wake-ups", "involuntary",
                 "threads", "VmHWM KiB"), lines)
    print("wake-ups: voluntary context switches; VmHWM: peak resident memory")


def write_csv(path, rows, idle, found):
    columns = ["row", "about", "transport", "baud", "every_ms", "runs", "cards", "lost", "wrong",
               "min_us", "p50_us", "p99_us", "max_us", "p99_per_run_us", "error", "wrong_uids",
               "cpu_us_per_10s", "voluntary_switches_per_10s", "involuntary_switches_per_10s",
               "vm_hwm_kib", "factor_p99", "factor_p50"]
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, columns)
        writer.writeheader()
        for row in rows:
            p = pooled(row)
            writer.writerow({"row": row.name, "about": row.about, "transport": row.transport,
                             "baud": row.baud or "", "every_ms": row.every_ms(),
                             "runs": len(row.results), "cards": p["cards"], "lost": p["lost"],
                             "wrong": p["wrong"], "min_us": rounded(p["min"]),
                             "p50_us": rounded(p["p50"]), "p99_us": rounded(p["p99"]),
                             "max_us": rounded(p["max"]),
                             "p99_per_run_us": " ".join(str(rounded(v)) for v in p["p99_runs"]),
                             "error": p["errors"],
                             "wrong_uids": " ".join(u for r in row.results for u in r.wrong_uids)})
        for row in idle:
            for r in row.results:
                writer.writerow({"row": row.name, "about": row.about,
                                 "transport": "serial", "baud": 9600, "runs": 1,
                                 "cpu_us_per_10s": rounded(r["cpu_us_per_10s"]),
                                 "voluntary_switches_per_10s": rounded(r["voluntary_per_10s"]),
                                 "involuntary_switches_per_10s": rounded(r["involuntary_per_10s"]),
                                 "vm_hwm_kib": r["vm_hwm_kib"]})
        for baud, p99, p50 in found:
            writer.writerow({"row": f"speedup_{baud}_end_0A_vs_pyserial_read",
                             "about": "pyserial read(64) 200 ms over comid end=0A",
                             "transport": "serial", "baud": baud,
                             "factor_p99": round(p99, 1), "factor_p50": round(p50, 1)})


def rounded(value):
    return None if value is None else round(value, 1)


def write_json(path, rows, idle, found, cards):
    """The rows as Google Benchmark runs: real_time is the row's figure, one entry per run."""
    entries = []

    def entry(name, index, value, unit, **counters):
        error = counters.pop("error", "")
        entries.append({"name": name, "run_name": name, "run_type": "iteration",
                        "repetition_index": index, "iterations": counters.pop("iterations", 1),
                        "real_time": value, "cpu_time": value, "time_unit": unit,
                        **({"error_occurred": True, "error_message": error} if error else {}),
                        **counters})

    for row in rows:
        for i, r in enumerate(row.results):
            problems = [r.error] if r.error else []
            if row.reader == "comid" and (r.lost or r.wrong):
                problems.append(f"{r.lost} lost, {r.wrong} wrong of {cards}")
            entry(f"E2E/{row.name}/p99", i, percentile(r.latencies_us, 0.99) or 0.0, "us",
                  iterations=len(r.latencies_us), p50_us=percentile(r.latencies_us, 0.5),
                  max_us=percentile(r.latencies_us, 1.0), lost=r.lost, wrong=r.wrong,
                  error="; ".join(problems))
    for row in idle:
        for i, r in enumerate(row.results):
            entry(f"E2E/{row.name}/cpu_per_10s", i, r["cpu_us_per_10s"], "us",
                  wakeups_per_10s=r["voluntary_per_10s"], vm_hwm_kib=r["vm_hwm_kib"])
    for baud, p99, p50 in found:
        entry(f"E2E/speedup_{baud}_end_0A_vs_pyserial_read", 0, p99, "x", factor_p50=p50)
    context = {"date": time.strftime("%Y-%m-%dT%H:%M:%S"), "host_name": socket.gethostname(),
               "num_cpus": os.cpu_count(), "load_avg": list(os.getloadavg())}
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"context": context, "benchmarks": entries}, f, indent=1)


# --- main --------------------------------------------------------------------------------


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True, help="folder of the comid program")
    parser.add_argument("--out", required=True, help="folder for latency.csv and latency.json")
    parser.add_argument("--cards", type=int, default=200, help="cards per run (default 200)")
    parser.add_argument("--runs", type=int, default=3, help="runs of the quick rows (default 3)")
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--idle-runs", type=int, default=2)
    parser.add_argument("--only", default="",
                        help="only rows whose name holds one of these texts, e.g. _end_,udp")
    parser.add_argument("--cpus", default="",
                        help="run everything on these CPUs, e.g. 2 or 2,3 (default: any)")
    args = parser.parse_args(argv)
    if not 1 <= args.cards <= SIM_PIPE_BYTES // 200:
        parser.error(f"--cards must be 1 to {SIM_PIPE_BYTES // 200}")

    if args.cpus:
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})  # children inherit it
    comid = str(Path(args.bin).resolve() / "comid")
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    wanted = args.only.split(",")
    rows = [r for r in latency_rows(args.runs) if any(w in r.name for w in wanted)]
    load_before = os.getloadavg()
    started = time.monotonic()
    idle_failed = []
    with tempfile.TemporaryDirectory(prefix="comid-latency-") as temp:
        for run in range(max((r.runs for r in rows), default=0)):
            for row in rows:
                if run >= row.runs:
                    continue
                work = Path(temp) / f"{row.name}-{run}"
                work.mkdir()
                try:
                    result = run_once(row, comid, args.cards, work)
                except (RuntimeError, OSError, ValueError) as e:
                    result = RunResult([], lost=args.cards, error=str(e))
                row.results.append(result)
                f = pooled(Row(row.name, "", "", results=[result]))
                print(f"  {row.name} run {run + 1}: p50 {ms(f['p50'])} p99 {ms(f['p99'])} ms, "
                      f"{result.lost} lost, {result.wrong} wrong "
                      f"{' '.join(result.wrong_uids)} {result.error}".rstrip(), flush=True)
        idle = [r for r in idle_rows() if any(w in r.name for w in wanted)]
        for run in range(args.idle_runs):
            for row in idle:
                work = Path(temp) / f"{row.name}-{run}"
                work.mkdir()
                try:
                    row.results.append(idle_once(row, comid, args.idle_seconds, work))
                except (RuntimeError, OSError, ValueError) as e:
                    print(f"  {row.name} run {run + 1}: {e}", file=sys.stderr)
                    idle_failed.append(row.name)
    found = speedups(rows)
    report_latency(rows)
    for baud, p99, p50 in found:
        print(f"at {baud} baud, end=0A has the UID {p99:.0f}x sooner than pyserial read(64) "
              f"with a 200 ms time-out at p99 ({p50:.0f}x at p50)")
    if any(row.results for row in idle):
        report_idle(idle)
    print(f"\nload average {load_before[0]:.2f} before, {os.getloadavg()[0]:.2f} after; "
          f"{(time.monotonic() - started) / 60:.1f} min")
    write_csv(out / "latency.csv", rows, idle, found)
    write_json(out / "latency.json", rows, idle, found, args.cards)
    failed = [r.name for r in rows if r.reader == "comid" and any(
        x.error or x.lost or x.wrong for x in r.results)] + idle_failed
    if failed:
        print("cards lost or wrong, or runs failed: " + ", ".join(failed), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
