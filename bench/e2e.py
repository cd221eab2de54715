#!/usr/bin/env python3
"""End to end: `comid read` beside the readers a user would reach for instead (pyserial,
node-serialport, plain sockets), each reading the same cards from the same simulated device.

  e2e.py --bin DIR --out DIR [--node-modules DIR] [--rounds R] [--quick] [--all]
         [--only TEXT] [--cpus LIST] [--baseline DIR]

Rows (bench/latency.py, bench/throughput.py, bench/idle.py):
  latency      card's last byte to its UID line, at 9600 and 115200 baud, p50 and p99
  lines        the same at 115200 baud for lines of 12 to 1024 bytes (bench/pty_feeder)
  throughput   10 000 cards back to back at 115200 baud and unpaced through a pseudo-terminal,
               and as datagrams at 10 000 and 50 000 a second: cards/s delivered, cards lost,
               CPU per 1 000 cards, peak memory
  idle         CPU per 10 s waiting with no card, beside a bare poll() loop (the floor)

Every row runs once per round, the rows taking turns, so a burst of load on the machine falls
on all of them; a row's figure is the median of its runs' figures. With --baseline, the comid of
another build (an earlier commit's bin folder) runs the comid rows of latency, line length,
back to back and waiting beside this one, as comid_base_... Writes OUT/e2e.json (the
layout of Google Benchmark's JSON, which `report.py summary` and `report.py peers` read) and
OUT/e2e.csv (one line per row and run).
"""

import argparse
import csv
import json
import os
import platform
import socket
import sys
import tempfile
import time
from pathlib import Path

import idle
import latency
import throughput
from harness import median, print_table, rounded
from latency import FREE_RUNNING_EVERY_MS, LatencyRow
from readers import (COMID_END, COMID_LEN, COMID_UDP, NODE_BYTE_LENGTH, NODE_DELIMITER,
                     NODE_READLINE, NODE_UDP, PYSERIAL_READ_N, PYSERIAL_UNTIL, PYTHON_UDP,
                     Reader, Setup, baseline)
from throughput import ThroughputRow

BAUDS = (9600, 115200)
LINE_LENGTHS = (12, 128, 1024)
LINE_BAUD = 115200
UDP_RATES = (10000, 50000)

# The readers side by side on the same line messages.
HEAD_TO_HEAD = (COMID_END, COMID_LEN, PYSERIAL_UNTIL, PYSERIAL_READ_N, NODE_READLINE,
                NODE_DELIMITER, NODE_BYTE_LENGTH)
BACK_TO_BACK = (COMID_END, COMID_LEN, PYSERIAL_UNTIL, NODE_READLINE)
UNPACED = (COMID_END, COMID_LEN, PYSERIAL_UNTIL, PYSERIAL_READ_N, NODE_READLINE, NODE_BYTE_LENGTH)
UDP_READERS = (COMID_UDP, PYTHON_UDP, NODE_UDP)
LONG_LINES = (COMID_END, PYSERIAL_UNTIL, NODE_READLINE)


def comid(tag, about, section, options, fmt):
    return Reader(tag, about, "comid", section=section, options=options), fmt


def with_baseline(readers, base):
    """The readers, each comid one followed by the baseline's (when there is one)."""
    out = []
    for reader in readers:
        out.append(reader)
        if base and reader.kind == "comid":
            out.append(baseline(reader, base))
    return out


def latency_rows(rounds, cards, extra, base=None):
    """Latency rows in the order they take turns."""
    rows = []
    for baud in BAUDS:
        for reader in with_baseline(HEAD_TO_HEAD, base):
            rows.append(LatencyRow(f"serial_{baud}_{reader.tag}", reader.about, reader,
                                   baud=baud, runs=rounds, cards=cards, group="latency"))
    # comid's other framings: the cost of a gap, and the other message kinds.
    few = max(cards // 2, 20)
    for baud in BAUDS:
        auto_gap = 3.5 * 10 * 1000 / baud
        for (reader, fmt), wait in (
                (comid("line_gap_25ms", "comid, line, default gap 25 ms", "line", "", "line"), 25),
                (comid("line_gap_auto", f"comid, line, gap=auto ({auto_gap:.2f} ms)", "line",
                       ",gap=auto", "line"), auto_gap),
                (comid("stx_end_03", "comid, STX/ETX, end=03", "stx", ",end=03", "stx"), 0),
                (comid("binary_len_8", "comid, binary record, len=8", "binary", ",len=8",
                       "binary"), 0)):
            rows.append(LatencyRow(f"serial_{baud}_{reader.tag}", reader.about, reader,
                                   baud=baud, fmt=fmt, wait_ms=wait, runs=rounds, cards=few,
                                   group="framing"))
    for reader in UDP_READERS:
        name = "udp_line" if reader.kind == "comid" else f"udp_{reader.tag}"
        rows.append(LatencyRow(name, reader.about, reader, transport="udp", runs=rounds,
                               cards=few, group="framing"))
    for length in LINE_LENGTHS:
        for reader in with_baseline(LONG_LINES, base):
            rows.append(LatencyRow(f"lines_{length}_{reader.tag}",
                                   f"{reader.about}, {length}-byte lines", reader,
                                   baud=LINE_BAUD, length=length, runs=rounds, cards=few,
                                   group="lines"))
    # The readers that wait for a time-out or a silence: their figure is that wait, which the
    # machine's noise barely moves, so one run of a few cards tells it.
    slow = max(cards // 4, 20)
    for baud in BAUDS:
        rows.append(LatencyRow(f"serial_{baud}_pyserial_read", "pyserial read(64), timeout 200 ms",
                               Reader("pyserial_read", "", "pyserial_read"), baud=baud,
                               wait_ms=200, every=FREE_RUNNING_EVERY_MS, cards=slow,
                               group="waiting"))
        rows.append(LatencyRow(f"serial_{baud}_node_inter_byte",
                               "node-serialport InterByteTimeoutParser, 25 ms",
                               Reader("node_inter_byte", "", "node_inter_byte"), baud=baud,
                               wait_ms=25, cards=few, group="waiting"))
        rows.append(LatencyRow(f"serial_{baud}_interval_poll",
                               "ReadIntervalTimeout model: poll(), 25 ms silence",
                               Reader("interval_poll", "", "interval_poll"), baud=baud,
                               wait_ms=25, cards=few, group="waiting"))
        if extra:
            rows.append(LatencyRow(
                f"serial_{baud}_pyserial_inter_byte",
                "pyserial read(64), timeout 200 ms, inter_byte_timeout 25 ms",
                Reader("pyserial_inter_byte", "", "pyserial_inter_byte"), baud=baud,
                wait_ms=200, every=FREE_RUNNING_EVERY_MS, cards=slow, group="waiting"))
            rows.append(LatencyRow(f"serial_{baud}_interval_vtime",
                                   "ReadIntervalTimeout model: VMIN/VTIME=1",
                                   Reader("interval_vtime", "", "interval_vtime"), baud=baud,
                                   wait_ms=100, cards=few, group="waiting"))
    return rows


def throughput_rows(rounds, cards, base=None):
    rows = []
    for reader in with_baseline(BACK_TO_BACK, base):
        rows.append(ThroughputRow(f"pty_115200_{reader.tag}", reader.about, reader, baud=115200,
                                  cards=cards, runs=rounds, group="back to back, 115200 baud"))
    for reader in UNPACED:
        rows.append(ThroughputRow(f"pty_unpaced_{reader.tag}", reader.about, reader, cards=cards,
                                  runs=rounds, group="unpaced"))
    for rate in UDP_RATES:
        for reader in UDP_READERS:
            rows.append(ThroughputRow(f"udp_{rate // 1000}k_{reader.tag}", reader.about, reader,
                                      transport="udp", rate=rate, cards=cards, runs=rounds,
                                      group=f"UDP, {rate} datagrams/s"))
    return rows


# --- running ---------------------------------------------------------------------------------


def ms(us):
    return "-" if us is None else f"{us / 1000:.3f}"


def run_all(args, setup, lat_rows, tp_rows, idle_rows, loads):
    """Runs every row, round by round; `loads` gets the load average (1 minute) as each round
    begins and once at the end."""
    failed = []
    rounds = max([r.runs for r in lat_rows + tp_rows] + [args.rounds if idle_rows else 0])
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="comid-e2e-") as temp:
        for run in range(rounds):
            loads.append(round(os.getloadavg()[0], 2))
            print(f"== round {run + 1} of {rounds} "
                  f"({(time.monotonic() - started) / 60:.1f} min in, load {loads[-1]:.2f})",
                  flush=True)
            for row in lat_rows:
                if run >= row.runs:
                    continue
                work = Path(temp) / f"{row.name}-{run}"
                work.mkdir()
                try:
                    result = latency.run_once(row, setup, work)
                except (RuntimeError, OSError, ValueError) as e:
                    result = latency.RunResult([], lost=row.cards, error=str(e))
                row.results.append(result)
                print(f"  {row.name}: p50 {ms(result.p(0.5))} p99 {ms(result.p(0.99))} ms, "
                      f"{result.lost} lost, {result.wrong} wrong "
                      f"{' '.join(result.wrong_uids)} {result.error}".rstrip(), flush=True)
            for row in tp_rows:
                if run >= row.runs:
                    continue
                work = Path(temp) / f"{row.name}-{run}"
                work.mkdir()
                try:
                    result = throughput.run_once(row, setup, work)
                except (RuntimeError, OSError, ValueError) as e:
                    result = {"error": str(e), "lost": row.cards}
                row.results.append(result)
                print(f"  {row.name}: {result.get('delivered', 0)} of {row.cards}, "
                      f"{fmt(result.get('cards_per_s'), '.0f')} cards/s, CPU "
                      f"{fmt(result.get('cpu_us_per_1000'), '.0f', 1e-3)} ms per 1000, "
                      f"{fmt(result.get('wakeups_per_card'), '.2f')} wake-ups a card "
                      f"{result.get('error', '')}".rstrip(), flush=True)
            if idle_rows and run < args.rounds:
                work = Path(temp) / f"idle-{run}"
                work.mkdir()
                idle.run_round(idle_rows, setup, args.idle_seconds, work)
                print("  idle: " + ", ".join(
                    f"{row.name} {fmt(row.results[-1].get('cpu_us_per_10s'), '.2f', 1e-3)} ms"
                    for row in idle_rows), flush=True)
    loads.append(round(os.getloadavg()[0], 2))
    for row in lat_rows:
        if row.reader.kind == "comid" and any(r.error or r.lost or r.wrong for r in row.results):
            failed.append(row.name)
    for row in tp_rows:
        if row.reader.kind == "comid" and any(r.get("error") or r.get("lost") or r.get("wrong")
                                              for r in row.results):
            failed.append(row.name)
    for row in idle_rows:
        if any(r.get("error") for r in row.results):
            failed.append(row.name)
    return failed


def fmt(value, layout, scale=1.0):
    return "-" if value is None else format(value * scale, layout)


# --- the tables ------------------------------------------------------------------------------


def latency_figures(row):
    runs = [r for r in row.results if not r.error]
    return {"p50": median([r.p(0.5) for r in runs]), "p99": median([r.p(0.99) for r in runs]),
            "max": max((r.p(1.0) for r in runs if r.latencies_us), default=None),
            "lost": sum(r.lost for r in row.results), "wrong": sum(r.wrong for r in row.results),
            "cards": sum(len(r.latencies_us) + r.lost for r in row.results),
            "errors": "; ".join(sorted({r.error for r in row.results if r.error}))}


def report_latency(rows):
    print("\nEnd to end: card's last byte to its UID line (ms; medians of the runs)")
    lines = []
    for row in rows:
        f = latency_figures(row)
        lines.append((row.name, row.about, row.every_ms(), len(row.results), f["cards"],
                      f["lost"], f["wrong"], ms(f["p50"]), ms(f["p99"]), ms(f["max"]),
                      "/".join(ms(r.p(0.5)) for r in row.results),
                      "/".join(ms(r.p(0.99)) for r in row.results), f["errors"]))
    print_table(("row", "reader and setting", "every", "runs", "cards", "lost", "wrong", "p50",
                 "p99", "max", "p50 per run", "p99 per run", "error"), lines)


def report_throughput(rows):
    print("\nThroughput: 10 000 numbered cards (medians of the runs)")
    lines = []
    for row in rows:
        errors = "; ".join(sorted({r["error"] for r in row.results if r.get("error")}))
        lines.append((row.name, row.about, len(row.results),
                      "/".join(str(r.get("lost", "-")) for r in row.results),
                      fmt(row.figure("sent_per_s"), ".0f"), fmt(row.figure("cards_per_s"), ".0f"),
                      fmt(row.figure("cpu_us_per_1000"), ".1f", 1e-3),
                      "/".join(fmt(r.get("cpu_us_per_1000"), ".1f", 1e-3) for r in row.results),
                      "/".join(fmt(r.get("wakeups_per_card"), ".2f") for r in row.results),
                      "/".join(fmt(r.get("involuntary_per_card"), ".2f") for r in row.results),
                      fmt(row.figure("vm_hwm_kib"), ".1f", 1 / 1024), errors))
    print_table(("row", "reader", "runs", "lost per run", "sent/s", "cards/s", "CPU ms/1000",
                 "per run", "wake-ups/card", "involuntary/card", "VmHWM MiB", "error"), lines)


def report_idle(rows):
    print("\nWaiting with no card, per 10 s (one figure per run)")
    lines = [(row.name, row.about, len(row.results),
              "/".join(fmt(r.get("cpu_us_per_10s"), ".3f", 1e-3) for r in row.results),
              "/".join(fmt(r.get("wakeups_per_10s"), ".0f") for r in row.results),
              "/".join(fmt(r.get("involuntary_per_10s"), ".0f") for r in row.results),
              max((r.get("threads", 0) for r in row.results), default=0),
              max((r.get("vm_hwm_kib", 0) for r in row.results), default=0))
             for row in rows if row.results]
    print_table(("row", "reader and setting", "runs", "CPU ms", "wake-ups", "involuntary",
                 "threads", "VmHWM KiB"), lines)
    print("wake-ups: voluntary context switches; VmHWM: peak resident memory")


# --- output files ----------------------------------------------------------------------------


def speedups(rows):
    """Per line speed: how many times sooner end=0A has the UID than pyserial read(64)."""
    by_name = {row.name: latency_figures(row) for row in rows}
    found = []
    for baud in BAUDS:
        ours = by_name.get(f"serial_{baud}_{COMID_END.tag}")
        peer = by_name.get(f"serial_{baud}_pyserial_read")
        if ours and peer and ours["p99"] and peer["p99"] and ours["p50"] and peer["p50"]:
            found.append((baud, peer["p99"] / ours["p99"], peer["p50"] / ours["p50"]))
    return found


def entries(lat_rows, tp_rows, idle_rows):
    """Every run's figures as Google Benchmark runs: real_time is the figure, in its unit."""
    out = []

    def entry(name, index, value, unit, error="", **counters):
        out.append({"name": name, "run_name": name, "run_type": "iteration",
                    "repetition_index": index, "iterations": 1, "real_time": value,
                    "cpu_time": value, "time_unit": unit,
                    **({"error_occurred": True, "error_message": error} if error else {}),
                    **counters})

    for row in lat_rows:
        for i, r in enumerate(row.results):
            problems = [r.error] if r.error else []
            if row.reader.kind == "comid" and (r.lost or r.wrong):
                problems.append(f"{r.lost} lost, {r.wrong} wrong of {row.cards}")
            if not r.latencies_us and not problems:
                problems.append("no card came through")
            for label, fraction in (("p50", 0.5), ("p99", 0.99)):
                entry(f"E2E/{row.name}/{label}", i, r.p(fraction) or 0.0, "us",
                      "; ".join(problems), lost=r.lost, wrong=r.wrong, cards=row.cards,
                      max_us=r.p(1.0), group=row.group, reader=row.reader.family)
    for row in tp_rows:
        for i, r in enumerate(row.results):
            problems = [r["error"]] if r.get("error") else []
            if row.reader.kind == "comid" and (r.get("lost") or r.get("wrong")):
                problems.append(f"{r.get('lost')} lost, {r.get('wrong')} wrong of {row.cards}")
            counters = {"lost": r.get("lost"), "wrong": r.get("wrong"), "cards": row.cards,
                        "sent_per_s": r.get("sent_per_s"), "group": row.group,
                        "reader": row.reader.family,
                        "wakeups_per_card": r.get("wakeups_per_card"),
                        "involuntary_per_card": r.get("involuntary_per_card")}
            error = "; ".join(problems)
            entry(f"TP/{row.name}/cards_per_s", i, r.get("cards_per_s") or 0.0, "cards/s",
                  error, **counters)
            entry(f"TP/{row.name}/cpu_per_1000", i, r.get("cpu_us_per_1000") or 0.0, "us",
                  error, **counters)
            entry(f"TP/{row.name}/vm_hwm", i, r.get("vm_hwm_kib") or 0, "KiB", error, **counters)
    for row in idle_rows:
        for i, r in enumerate(row.results):
            entry(f"E2E/{row.name}/cpu_per_10s", i, r.get("cpu_us_per_10s", 0.0), "us",
                  r.get("error", ""), wakeups_per_10s=r.get("wakeups_per_10s"), group="idle")
            entry(f"E2E/{row.name}/vm_hwm", i, r.get("vm_hwm_kib", 0), "KiB",
                  r.get("error", ""), group="idle")
    for baud, p99, p50 in speedups(lat_rows):
        entry(f"E2E/speedup_{baud}_end_0A_vs_pyserial_read", 0, p99, "x", factor_p50=p50)
    return out


def machine():
    info = {"date": time.strftime("%Y-%m-%dT%H:%M:%S"), "host_name": socket.gethostname(),
            "num_cpus": os.cpu_count(), "kernel": platform.release(),
            "load_avg": list(os.getloadavg())}
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                info["cpu"] = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return info


def write_csv(path, lat_rows, tp_rows, idle_rows):
    columns = ["row", "group", "about", "run", "cards", "lost", "wrong", "p50_us", "p99_us",
               "max_us", "sent_per_s", "cards_per_s", "cpu_us_per_1000", "wakeups_per_card",
               "involuntary_per_card", "cpu_us_per_10s", "wakeups_per_10s", "vm_hwm_kib",
               "error"]
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, columns, extrasaction="ignore")
        writer.writeheader()
        for row in lat_rows:
            for i, r in enumerate(row.results):
                writer.writerow({"row": row.name, "group": row.group, "about": row.about,
                                 "run": i + 1, "cards": row.cards, "lost": r.lost,
                                 "wrong": r.wrong, "p50_us": rounded(r.p(0.5)),
                                 "p99_us": rounded(r.p(0.99)), "max_us": rounded(r.p(1.0)),
                                 "error": r.error})
        for row in tp_rows + idle_rows:
            for i, r in enumerate(row.results):
                writer.writerow({"row": row.name, "group": row.group, "about": row.about,
                                 "run": i + 1, **{k: rounded(v) if isinstance(v, float) else v
                                                  for k, v in r.items()}})


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True, help="folder of comid, pty_feeder, idle_floor")
    parser.add_argument("--out", required=True, help="folder for e2e.json and e2e.csv")
    parser.add_argument("--node-modules", default="",
                        help="node-serialport's node_modules (default: OUT/../node/node_modules)")
    parser.add_argument("--rounds", type=int, default=3, help="runs of every row (default 3)")
    parser.add_argument("--cards", type=int, default=200,
                        help="cards per latency run (default 200; framing, line-length and "
                             "waiting rows take fewer)")
    parser.add_argument("--throughput-cards", type=int, default=10000)
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--quick", action="store_true",
                        help="for development: 1 round, 60 cards, 2 000 cards for throughput, "
                             "3 s waiting (about 3 minutes)")
    parser.add_argument("--all", action="store_true",
                        help="also the rows that only repeat what others show (pyserial "
                             "inter_byte_timeout, the VMIN/VTIME model)")
    parser.add_argument("--only", default="",
                        help="only rows whose name holds one of these texts, e.g. _end_,udp")
    parser.add_argument("--cpus", default="",
                        help="run everything on these CPUs, e.g. 2 or 2,3 (default: any)")
    parser.add_argument("--baseline", default="",
                        help="the bin folder of another build (e.g. an earlier commit's), whose "
                             "comid runs beside this one as comid_base_...")
    args = parser.parse_args(argv)
    if args.quick:
        args.rounds, args.cards, args.throughput_cards, args.idle_seconds = 1, 60, 2000, 3.0
    if not 1 <= args.cards <= 4000:
        parser.error("--cards must be 1 to 4000")  # the simulator's lines wait in a pipe
    if args.cpus:
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})  # children inherit it
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    modules = Path(args.node_modules) if args.node_modules else out.parent / "node" / "node_modules"
    if not (modules / "serialport").is_dir():
        print(f"e2e.py: no node-serialport in {modules}: the node rows will fail", file=sys.stderr)
    setup = Setup(Path(args.bin).resolve(), modules.resolve())
    wanted = args.only.split(",")

    def pick(rows):
        return [r for r in rows if any(w in r.name for w in wanted)]

    base = Path(args.baseline).resolve() if args.baseline else None
    if base and not (base / "comid").is_file():
        parser.error(f"--baseline: no comid in {base}")
    lat_rows = pick(latency_rows(args.rounds, args.cards, args.all, base))
    tp_rows = pick(throughput_rows(args.rounds, args.throughput_cards, base))
    idle_rows = pick(idle.idle_rows(base))

    context = machine()
    started = time.monotonic()
    loads = []
    failed = run_all(args, setup, lat_rows, tp_rows, idle_rows, loads)
    context["load_per_round"] = loads
    context["minutes"] = round((time.monotonic() - started) / 60, 1)
    context["load_avg_after"] = list(os.getloadavg())
    context["rounds"] = args.rounds
    context["cpus"] = args.cpus  # the CPUs every process ran on ("": any)
    if lat_rows:
        report_latency(lat_rows)
        for baud, p99, p50 in speedups(lat_rows):
            print(f"at {baud} baud, end=0A has the UID {p99:.0f}x sooner than pyserial read(64) "
                  f"with a 200 ms time-out at p99 ({p50:.0f}x at p50)")
    if tp_rows:
        report_throughput(tp_rows)
    if idle_rows:
        report_idle(idle_rows)
    print(f"\nload average {context['load_avg'][0]:.2f} before, "
          f"{context['load_avg_after'][0]:.2f} after; {context['minutes']} min")
    with open(out / "e2e.json", "w", encoding="utf-8") as f:
        json.dump({"context": context, "benchmarks": entries(lat_rows, tp_rows, idle_rows)}, f,
                  indent=1)
    write_csv(out / "e2e.csv", lat_rows, tp_rows, idle_rows)
    if failed:
        print("comid lost or misread cards, or runs failed: " + ", ".join(failed),
              file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
