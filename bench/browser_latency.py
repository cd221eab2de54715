#!/usr/bin/env python3
"""A card's last byte to the page: `comid serve` and a page in headless Chromium on an allowed
origin, beside `comid read --json` on a run of its own (the reader's port is exclusive).

  browser_latency.py --bin DIR --out DIR [--cards N] [--every MS]

`comid sim --pty --json` sends numbered cards at 115200 baud and reports the time of each
card's last byte (CLOCK_MONOTONIC). Rows, each on a run of its own:
  read --json      the card's line on comid read's standard output (a Python reader)
  serve /lines     the card's line from GET /lines (a Python reader)
  page EventSource the card in a page's EventSource (performance.timeOrigin + now())
  page WebSocket   the card as a page's WebSocket message
The page's clock is the wall clock: the simulator's monotonic stamps are moved onto it with the
offset between the two clocks read here (microseconds apart). Writes OUT/browser.json (Google
Benchmark's layout: p50, p99, max in ms per row) and prints a table. Exit 77 without Chromium.
"""

import argparse
import json
import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
import harness  # noqa: E402

SKIP = 77
BAUD = 115200


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def wall_offset_ms():
    """Wall clock minus monotonic clock, in ms, from the closest of a few readings."""
    best = None
    for _ in range(20):
        before = time.monotonic_ns()
        wall = time.time_ns()
        after = time.monotonic_ns()
        if best is None or after - before < best[0]:
            best = (after - before, wall - (before + after) // 2)
    return best[1] / 1e6


class Simulator:
    """comid sim on a pseudo-terminal; its report of each card read on a thread of the caller."""

    def __init__(self, comid, first, count, every_ms, delay_ms):
        self.process = subprocess.Popen(
            [comid, "sim", "--pty", "--format", "line", "--sequence", str(first), "--count",
             str(count), "--every", str(every_ms), "--baud", str(BAUD), "--wait-reader",
             "--delay", str(delay_ms), "--json"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.pty = self.process.stdout.readline().decode().strip()
        self.sent = {}
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            event = json.loads(line)
            if event.get("event") == "sent":
                self.sent[event["uid"]] = event["t_us"] / 1000.0

    def collect(self):
        """Each card's last byte, wall-clock ms, by UID, once the simulator is done."""
        self.process.wait()
        self.reader.join()
        offset = wall_offset_ms()
        return {uid: at + offset for uid, at in self.sent.items()}


def reader_root(work, pty):
    root = os.path.join(work, "root-" + os.path.basename(pty))
    os.makedirs(os.path.join(root, "config", "devices"), exist_ok=True)
    with open(os.path.join(root, "config", "static.ini"), "w") as f:
        f.write("[line]\nport=%s\nparam=%d,N,8,1,end=0A\ntimeouts=1000\n" % (pty, BAUD))
    with open(os.path.join(root, "config", "devices", "hardware_COMID.ini"), "w") as f:
        f.write("[common]\nsection=line\n")
    return root


def lines_with_times(stream, count, timeout_s):
    """(line, wall-clock ms) for each line of `stream` until `count` cards or the time is up."""
    selector = selectors.DefaultSelector()
    selector.register(stream, selectors.EVENT_READ)
    got, pending = [], b""
    deadline = time.monotonic() + timeout_s
    while sum(1 for line, _ in got if '"event":"read"' in line) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not selector.select(timeout=left):
            break
        data = os.read(stream.fileno(), 65536)
        now = time.time_ns() / 1e6
        if not data:
            break
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            got.append((line.decode(), now))
    return got


def arrivals(lines):
    found = {}
    for line, at in lines:
        if '"event":"read"' in line:
            found[json.loads(line)["uid"]] = at
    return found


def run_read(comid, work, args):
    sim = Simulator(comid, 1, args.cards, args.every, 500)
    read = subprocess.Popen([comid, "read", "--json", "--root", reader_root(work, sim.pty),
                             "--cards", str(args.cards)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    got = arrivals(lines_with_times(read.stdout, args.cards, 120))
    read.wait()
    return sim.collect(), got


def start_serve(comid, work, pty, options):
    errors = os.path.join(work, "serve-%s.err" % os.path.basename(pty))
    port = harness.free_port()
    serve = subprocess.Popen([comid, "serve", "--root", reader_root(work, pty), "--listen",
                              "127.0.0.1:%d" % port] + options,
                             stdout=subprocess.DEVNULL, stderr=open(errors, "wb"))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return serve, port
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("comid serve did not start")


def run_lines(comid, work, args):
    sim = Simulator(comid, 100000, args.cards, args.every, 1500)
    serve, port = start_serve(comid, work, sim.pty, ["--cards", str(args.cards)])
    client = socket.create_connection(("127.0.0.1", port))
    client.sendall(b"GET /lines HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    stream = client.makefile("rb", buffering=0)
    got = arrivals(lines_with_times(stream, args.cards, 120))
    serve.wait()
    client.close()
    return sim.collect(), got


def run_page(comid, chromium, work, args, kind, first):
    pages = harness.Pages()
    sim = Simulator(comid, first, args.cards, args.every, 3000)
    serve, port = start_serve(comid, work, sim.pty,
                              ["--cards", str(args.cards), "--allow-origin", pages.origin(0)])
    url = pages.index_url([pages.frame_url(0, kind=kind, port=port, count=args.cards,
                                           name=kind)])
    browser = harness.Chromium(chromium, url, os.path.join(work, "chromium-%s.log" % kind))
    try:
        pages.wait(pages.results, [kind], 120)
        result = pages.results.get(kind, {"got": [], "times": []})
        got = dict(zip(result["got"], result["times"]))
        return sim.collect(), got
    finally:
        browser.close()
        serve.wait()
        pages.close()


def row(name, shown, sent, got):
    latencies = [got[uid] - sent[uid] for uid in sent if uid in got]
    return {
        "name": name,
        "shown": shown,
        "sent": len(sent),
        "received": len(latencies),
        "p50_ms": percentile(latencies, 0.5) if latencies else None,
        "p99_ms": percentile(latencies, 0.99) if latencies else None,
        "max_ms": max(latencies) if latencies else None,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--cards", type=int, default=200)
    parser.add_argument("--every", type=float, default=20)
    args = parser.parse_args()
    comid = os.path.join(args.bin, "comid")
    chromium = harness.find_chromium()
    if chromium is None:
        print("skipped: no Chromium (Debian's package chromium; or set COMID_CHROMIUM)")
        return SKIP
    work = tempfile.mkdtemp(prefix="comid-browser-bench-")
    try:
        rows = [row("read_json", "read --json (stdout)", *run_read(comid, work, args)),
                row("serve_lines", "serve GET /lines (program)", *run_lines(comid, work, args)),
                row("page_eventsource", "serve page EventSource",
                    *run_page(comid, chromium, work, args, "sse", 200000)),
                row("page_websocket", "serve page WebSocket",
                    *run_page(comid, chromium, work, args, "ws", 300000))]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("card's last byte (115200 baud, end=0A) to its arrival, %d cards %g ms apart"
          % (args.cards, args.every))
    print("%-28s %8s %8s %8s %10s" % ("", "p50 ms", "p99 ms", "max ms", "received"))
    for r in rows:
        shown = ["%8.3f" % r[k] if r[k] is not None else "%8s" % "-"
                 for k in ("p50_ms", "p99_ms", "max_ms")]
        print("%-28s %s %5d/%d" % (r["shown"], " ".join(shown), r["received"], r["sent"]))
    os.makedirs(args.out, exist_ok=True)
    benchmarks = []
    for r in rows:
        for key in ("p50_ms", "p99_ms", "max_ms"):
            if r[key] is not None:
                benchmarks.append({"name": "Browser/%s/%s" % (r["name"], key[:-3]),
                                   "real_time": r[key], "time_unit": "ms",
                                   "received": r["received"], "sent": r["sent"]})
    with open(os.path.join(args.out, "browser.json"), "w") as f:
        json.dump({"context": {"cards": args.cards, "every_ms": args.every},
                   "benchmarks": benchmarks}, f, indent=1)
    return 0 if all(r["received"] == r["sent"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
