#!/usr/bin/env python3
"""Reports on benchmark results (the JSON that Google Benchmark's --benchmark_out writes, and
bench/e2e.py's e2e.json, which has the same layout).

  report.py csv RESULT.json...
      writes RESULT.csv beside each: one row per run, every counter a column of its own
      (the library's own CSV output stops when benchmarks of one program differ in counters).
  report.py summary TARGETS OUT.csv RESULT.json...
      prints the benchmarks that TARGETS lists (columns benchmark,target,about) with the mean
      and the median of their repetitions and whether the median meets the target; writes the
      same as OUT.csv. A target is empty (none), a bound such as "5us" (below it), "20x" (a
      factor of at least that), or a comparison with another benchmark's median in the same
      unit: "<= 0.5 * TP/pty_115200_pyserial_read_until/cpu_per_1000", "< E2E/idle_x/cpu",
      "> TP/pty_unpaced_node_readline/cards_per_s".
  report.py peers E2E.json
      prints, in Markdown, comid beside the peers on every axis, with the ratios, then every
      row of the run with the spread of its runs (lowest to highest).
  report.py beside E2E.json
      prints, in Markdown, the rows of a run with --baseline: each comid row beside the same
      row run by the other build (comid_base_...), with the spread of the runs.
  report.py readme README.md E2E.json SUMMARY.csv [BESIDE.json]
      puts those tables and the summary of the targets into README.md, between the lines
      <!-- e2e:begin --> and <!-- e2e:end -->; with BESIDE.json (a run with --baseline), its
      table between <!-- beside:begin --> and <!-- beside:end -->.

The back-to-back and unpaced rows' wake-ups (voluntary context switches) and involuntary
context switches per card, which e2e.py writes beside each run's CPU figure, count as figures
of their own: TP/ROW/wakeups_per_card and TP/ROW/involuntary_per_card, so that a target can
name them. A bare number as a target ("<= 2") is in the benchmark's own unit.
"""

import csv
import json
import re
import statistics
import sys
from pathlib import Path

NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
FACTOR_UNIT = "x"  # a run that holds a factor (how many times faster), not a time
FIXED_COLUMNS = ["name", "run_type", "repetition_index", "iterations", "real_time", "cpu_time",
                 "time_unit", "error_occurred", "error_message"]
# Keys of a run that are bookkeeping, not counters.
NOT_COUNTERS = set(FIXED_COLUMNS) | {"family_index", "per_family_instance_index", "run_name",
                                     "repetitions", "threads", "aggregate_name",
                                     "aggregate_unit"}
BEGIN, END = "<!-- e2e:begin -->", "<!-- e2e:end -->"
BESIDE_BEGIN, BESIDE_END = "<!-- beside:begin -->", "<!-- beside:end -->"
# Context switches that e2e.py writes as counters of a throughput run, and the unit of the
# figure each becomes.
SWITCHES = {"wakeups_per_card": "per card", "involuntary_per_card": "per card"}


def load_runs(paths):
    runs = []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                runs.extend(json.load(f).get("benchmarks", []))
        except (OSError, ValueError) as e:  # a program that failed may leave half a file
            print(f"report.py: skipping {path}: {e}", file=sys.stderr)
    return runs


def with_switches(runs):
    """`runs` and, for each throughput run that counted context switches, a run of each count
    (TP/ROW/wakeups_per_card, TP/ROW/involuntary_per_card) unless the file has them already."""
    names = {run["name"] for run in runs}
    out = list(runs)
    for run in runs:
        if not (run["name"].startswith("TP/") and run["name"].endswith("/cpu_per_1000")):
            continue
        row = run["name"].rsplit("/", 1)[0]
        for key, unit in SWITCHES.items():
            name = f"{row}/{key}"
            if name in names or (run.get(key) is None and not run.get("error_occurred")):
                continue
            extra = {k: run[k] for k in ("error_occurred", "error_message") if k in run}
            out.append({"name": name, "run_name": name, "run_type": "iteration",
                        "repetition_index": run.get("repetition_index", 0), "iterations": 1,
                        "real_time": run.get(key) or 0.0, "cpu_time": run.get(key) or 0.0,
                        "time_unit": unit, **extra})
    return out


def write_csv(json_path):
    runs = load_runs([json_path])
    counters = sorted({k for run in runs for k in run if k not in NOT_COUNTERS})
    with open(Path(json_path).with_suffix(".csv"), "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, FIXED_COLUMNS + counters, extrasaction="ignore")
        writer.writeheader()
        writer.writerows(runs)


# --- values and their units ----------------------------------------------------------------


def unit_of(run):
    """"time" for times (held in ns), else the run's own unit (x, cards/s, KiB)."""
    return "time" if run["time_unit"] in NS_PER_UNIT else run["time_unit"]


def human(value, unit="time"):
    """Three significant digits; times in the largest unit that keeps the number at 1 or
    above."""
    if value is None:
        return "-"
    if unit == FACTOR_UNIT:
        return f"{value:.1f}x"
    if unit != "time":
        return f"{value:,.0f} {unit}" if value >= 100 else f"{value:.3g} {unit}"
    scale_unit, scale = next(((u, s) for u, s in (("s", 1e9), ("ms", 1e6), ("us", 1e3))
                              if value >= s), ("ns", 1.0))
    shown = value / scale
    decimals = 2 if shown < 10 else 1 if shown < 100 else 0
    return f"{shown:.{decimals}f} {scale_unit}"


def measured(runs):
    """Per benchmark: its repetitions' values (times in ns), its error, and its unit."""
    values, errors, units = {}, {}, {}
    for run in runs:
        if run.get("run_type", "iteration") != "iteration":
            continue  # aggregates are computed below from the repetitions themselves
        name = run.get("run_name", run["name"])
        if run.get("error_occurred"):
            errors[name] = run.get("error_message", "error")
            continue
        unit = units[name] = unit_of(run)
        scale = NS_PER_UNIT[run["time_unit"]] if unit == "time" else 1.0
        values.setdefault(name, []).append(run["real_time"] * scale)
    return values, errors, units


# --- targets -------------------------------------------------------------------------------

TARGET = re.compile(r"^\s*(<=|>=|<|>)?\s*(?:([0-9.]+)\s*\*\s*)?(\S+)\s*$")
QUANTITY = re.compile(r"^([0-9.]+)([a-zA-Z/]*)$")  # no unit: the benchmark's own


class Target:
    """A bound: `op` against `factor` times either a fixed value or another benchmark."""

    def __init__(self, text):
        self.text = text.strip()
        match = TARGET.match(self.text)
        if not match:
            raise ValueError(f"unreadable target: {text!r}")
        op, factor, what = match.groups()
        self.factor = float(factor) if factor else 1.0
        quantity = QUANTITY.match(what)
        self.reference = None if quantity else what
        self.value = self.unit = None
        if quantity:
            number, unit = float(quantity.group(1)), quantity.group(2)
            if unit in NS_PER_UNIT:
                self.value, self.unit = number * NS_PER_UNIT[unit], "time"
            else:
                self.value, self.unit = number, unit
        # A bare figure: a time is a ceiling, a factor a floor.
        self.op = op or (">=" if self.unit == FACTOR_UNIT else "<")

    def bound(self, medians, units):
        """The value to compare with, and its unit; (None, why) when it is missing."""
        if self.reference is None:
            return self.factor * self.value, self.unit
        if self.reference not in medians:
            return None, f"{self.reference} not run"
        return self.factor * medians[self.reference], units[self.reference]

    def met(self, value, bound):
        return {"<": value < bound, "<=": value <= bound, ">": value > bound,
                ">=": value >= bound}[self.op]

    def shown(self, bound, unit):
        if self.reference is None:
            return f"{self.op} {human(bound, unit)}"
        factor = "" if self.factor == 1.0 else f"{self.factor:g} * "
        return f"{self.op} {factor}{short(self.reference)} ({human(bound, unit)})"


def short(name):
    """A benchmark's name without its axis, for the target column."""
    return name.rsplit("/", 1)[0].split("/", 1)[-1]


def summary(targets_path, out_path, json_paths):
    values, errors, units = measured(with_switches(load_runs(json_paths)))
    medians = {name: statistics.median(v) for name, v in values.items()}
    rows = []
    with open(targets_path, newline="", encoding="utf-8") as f:
        for entry in csv.DictReader(f):
            name = entry["benchmark"]
            target = Target(entry["target"]) if entry["target"].strip() else None
            samples = values.get(name, [])
            unit = units.get(name, "time")
            median = medians.get(name)
            bound = bound_unit = None
            if target:
                bound, bound_unit = target.bound(medians, units)
            if name in errors:
                met = "error: " + errors[name]
            elif median is None:
                met = "not run"
            elif target is None:
                met = ""
            elif bound is None:
                met = bound_unit  # why there is nothing to compare with
            elif bound_unit not in ("", unit):
                met = f"error: {name} is in {unit}, its target in {bound_unit}"
            else:
                met = "yes" if target.met(median, bound) else "NO"
            rows.append({"benchmark": name, "about": entry["about"],
                         "mean": statistics.fmean(samples) if samples else None,
                         "median": median, "repetitions": len(samples), "unit": unit,
                         "target": entry["target"].strip(), "bound": bound,
                         "target_shown": target.shown(bound, unit) if target and bound is not None
                         else entry["target"].strip() or "-",
                         "met": met})

    with open(out_path, "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, ["benchmark", "about", "mean", "median", "repetitions", "unit",
                                    "target", "bound", "met"], extrasaction="ignore")
        writer.writeheader()
        writer.writerows({**r, "unit": "ns" if r["unit"] == "time" else r["unit"],
                          "mean": rounded(r["mean"]), "median": rounded(r["median"]),
                          "bound": rounded(r["bound"])} for r in rows)
    header = ("benchmark", "mean", "median", "target", "met?", "what")
    table = [header] + [(r["benchmark"], human(r["mean"], r["unit"]),
                         human(r["median"], r["unit"]), r["target_shown"], r["met"] or "-",
                         r["about"]) for r in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(header) - 1)]
    for line in table:
        print("  ".join(cell.ljust(w) for cell, w in zip(line, widths)) + "  " + line[-1])
    with_target = [r for r in rows if r["target"]]
    missed = [r for r in with_target if r["met"] != "yes"]
    print(f"{len(with_target) - len(missed)} of {len(with_target)} targets met "
          "(the median of the repetitions against the target)")
    if missed:
        print("missed: " + ", ".join(r["benchmark"] for r in missed))


def rounded(value):
    return None if value is None else round(value, 1)


# --- comid beside the peers ----------------------------------------------------------------

COMID = "comid_end_0A"
COLUMNS = [  # (heading, latency row tag, UDP row tag)
    ("comid `end=0A`", COMID, "comid"),
    ("comid `len=12`", "comid_len_12", None),
    ("pyserial 3.5 `read_until` (UDP: Python socket)", "pyserial_read_until", "python_socket"),
    ("node-serialport 13 ReadlineParser (UDP: Node dgram)", "node_readline", "node_dgram"),
]
LINE_LENGTHS = (12, 128, 1024)


class Run:
    """One e2e.json's figures by name: each run's, and their median."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        self.context = data.get("context", {})
        self.runs = with_switches(data.get("benchmarks", []))
        self.values, self.errors, _ = measured(self.runs)
        self.medians = {name: statistics.median(v) for name, v in self.values.items()}
        self.counters = {}
        for run in self.runs:
            for key in ("lost", "wrong", "wakeups_per_10s"):
                if run.get(key) is not None:
                    self.counters.setdefault((run["name"], key), []).append(run[key])

    def get(self, name):
        return self.medians.get(name)

    def spread(self, name, layout, scale=1.0):
        """The lowest and the highest of the runs' figures, "low–high" ("-" without any)."""
        found = self.values.get(name)
        if not found:
            return "-"
        return f"{min(found) * scale:{layout}}–{max(found) * scale:{layout}}"

    def total(self, name, key):
        return sum(self.counters.get((name, key), [])) if (name, key) in self.counters else None

    def middle(self, name, key):
        found = self.counters.get((name, key))
        return statistics.median(found) if found else None


def ms(ns):
    return "-" if ns is None else f"{ns / 1e6:.3f}"


def ratio(peer, ours):
    return "" if peer is None or not ours else f"{peer / ours:.2f}x"


def standing(ours, peers, lower_is_better=True, level=0.10):
    """ahead, level (within 10 % of the best peer) or behind, or "-" without figures."""
    peers = [p for p in peers if p is not None]
    if ours is None or not peers:
        return "-"
    best = min(peers) if lower_is_better else max(peers)
    if best == 0:
        return "ahead" if ours == 0 else "behind"
    quotient = ours / best
    if abs(quotient - 1) <= level:
        return "level"
    return "ahead" if (quotient < 1) == lower_is_better else "**behind**"


def axis_latency(run, baud):
    name = f"E2E/serial_{baud}_{{}}/p{{}}"
    ours50, ours99 = run.get(name.format(COMID, 50)), run.get(name.format(COMID, 99))
    cells = []
    for _, tag, _ in COLUMNS:
        p50, p99 = run.get(name.format(tag, 50)), run.get(name.format(tag, 99))
        text = f"{ms(p50)} / {ms(p99)} ms"
        if tag != COMID and p50 is not None:
            text += f" ({ratio(p50, ours50)} / {ratio(p99, ours99)})"
        cells.append(text)
    others = [run.get(name.format(tag, 50)) for _, tag, _ in COLUMNS[2:]]
    return (f"last byte → UID, {baud} baud, p50 / p99", cells, standing(ours50, others))


def axis_throughput(run, label, row, figure, lower_is_better, unit, scale, udp=False,
                    wakeups=False):
    cells, values = [], []
    for _, tag, udp_tag in COLUMNS:
        tag = udp_tag if udp else tag
        if tag is None:
            cells.append("")
            values.append(None)
            continue
        name = f"TP/{row}_{tag}/{figure}"
        value = run.get(name)
        values.append(value)
        lost = run.total(f"TP/{row}_{tag}/cards_per_s", "lost")
        text = "-" if value is None else f"{value * scale:,.{0 if value * scale >= 100 else 1}f}"
        if value is not None and unit:
            text += f" {unit}"
        woken = run.get(f"TP/{row}_{tag}/wakeups_per_card") if wakeups else None
        if value is not None and woken is not None:
            text += f", {woken:.2f} wake-ups"
        if lost:
            text += f", **{lost} lost**"
        error = run.errors.get(name)
        if error:
            text = f"error: {error}"
        cells.append(text)
    ours = values[0]
    for i in range(1, len(cells)):
        if values[i] is not None and ours and i >= 2:
            cells[i] += f" ({ratio(values[i], ours)})"
    return label, cells, standing(ours, values[2:], lower_is_better)


def axis_idle(run):
    tags = ["idle_comid_timeouts_200", None, "idle_pyserial_read", "idle_node_readline"]
    cells, values = [], []
    for tag in tags:
        if tag is None:
            cells.append("")
            values.append(None)
            continue
        value = run.get(f"E2E/{tag}/cpu_per_10s")
        wakes = run.middle(f"E2E/{tag}/cpu_per_10s", "wakeups_per_10s")
        values.append(value)
        cells.append("-" if value is None else
                     f"{value / 1e6:.2f} ms, {wakes:.0f} wake-ups" if wakes is not None else
                     f"{value / 1e6:.2f} ms")
    floor = run.get("E2E/idle_floor_pty_200ms/cpu_per_10s")
    if floor and values[0] is not None:
        cells[0] += (f" ({values[0] / floor:.2f}x a bare poll() on a terminal,"
                     f" {floor / 1e6:.2f} ms)")
    for i in (2, 3):
        if values[i] is not None and values[0]:
            cells[i] += f" ({ratio(values[i], values[0])})"
    # node-serialport sets no time-out: it does not wake at all, which no reader with a
    # time-out can match; the standing is against the peer that wakes as often.
    return ("CPU per 10 s waiting, `timeouts=200` (pyserial: 200 ms time-out; node-serialport:"
            " none, so it never wakes; standing against pyserial)", cells,
            standing(values[0], values[2:3]))


def axis_memory(run):
    cells, values = [], []
    for _, tag, _ in COLUMNS:
        value = run.get(f"TP/pty_unpaced_{tag}/vm_hwm")
        values.append(value)
        cells.append("-" if value is None else f"{value / 1024:.1f} MiB")
    for i in (2, 3):
        if values[i] is not None and values[0]:
            cells[i] += f" ({ratio(values[i], values[0])})"
    return "peak memory (VmHWM) after 10 000 unpaced cards", cells, standing(values[0], values[2:])


def axis_lines(run):
    cells, p50s = [], []
    for _, tag, _ in COLUMNS:
        if tag == "comid_len_12":
            cells.append("")
            p50s.append(None)
            continue
        parts, lost_all = [], 0
        for length in LINE_LENGTHS:
            parts.append(ms(run.get(f"E2E/lines_{length}_{tag}/p50")))
            lost_all += (run.total(f"E2E/lines_{length}_{tag}/p50", "lost") or 0) + \
                (run.total(f"E2E/lines_{length}_{tag}/p50", "wrong") or 0)
        found = [run.get(f"E2E/lines_{n}_{tag}/p50") for n in LINE_LENGTHS]
        found = [v for v in found if v is not None]
        # The slowest length stands for the reader; one that loses lines is behind.
        p50s.append(max(found) * (1 + lost_all) if found else None)
        cells.append(" / ".join(parts) + " ms" + (f", **{lost_all} lost or cut**" if lost_all
                                                    else ", none lost"))
    return (f"line length {' → '.join(map(str, LINE_LENGTHS))} bytes at 115200 baud: last byte →"
            " UID p50", cells, standing(p50s[0], p50s[2:]))


def peers_markdown(path):
    run = Run(path)
    axes = [axis_latency(run, 9600), axis_latency(run, 115200)]
    axes.append(axis_throughput(run, "cards/s, 10 000 cards unpaced (one write per card)",
                                "pty_unpaced", "cards_per_s", False, "", 1))
    axes.append(axis_throughput(run, "CPU per 1 000 cards, unpaced", "pty_unpaced",
                                "cpu_per_1000", True, "ms", 1e-6))
    axes.append(axis_throughput(run, "CPU per 1 000 cards and wake-ups a card, back to back at "
                                "115200 (bytes written one at a time)", "pty_115200",
                                "cpu_per_1000", True, "ms", 1e-6, wakeups=True))
    for rate in (10, 50):
        axes.append(axis_throughput(run, f"UDP, {rate}k datagrams/s: cards/s delivered",
                                    f"udp_{rate}k", "cards_per_s", False, "", 1, udp=True))
        axes.append(axis_throughput(run, f"UDP, {rate}k datagrams/s: CPU per 1 000 cards",
                                    f"udp_{rate}k", "cpu_per_1000", True, "ms", 1e-6, udp=True))
    axes.append(axis_idle(run))
    axes.append(axis_memory(run))
    axes.append(axis_lines(run))
    out = ["| axis | " + " | ".join(c[0] for c in COLUMNS) + " | where comid stands |",
           "|---" * (len(COLUMNS) + 2) + "|"]
    for label, cells, where in axes:
        out.append(f"| {label} | " + " | ".join(cells) + f" | {where} |")
    out += ["", "Ratios in brackets: the peer's figure over comid `end=0A`'s. Wake-ups: the "
            "reader's voluntary context switches. " + context_line(run.context, "./build.sh bench")]
    out += ["", "Every latency row (medians of the runs, and the lowest to the highest run; "
            "ratio: p50 over comid `end=0A`'s at the same speed):", "",
            "| row | p50 ms | p50 runs | p99 ms | p99 runs | p50 ratio | cards | lost | wrong |",
            "|---|---|---|---|---|---|---|---|---|"]
    for name in in_order(r["name"].rsplit("/", 1)[0] for r in run.runs
                         if r["name"].endswith("/p50")):
        row = name.split("/", 1)[1]
        baud = row.split("_")[1] if row.startswith("serial_") else ""
        ours = run.get(f"E2E/serial_{baud}_{COMID}/p50") if baud else (
            run.get(f"E2E/lines_{row.split('_')[1]}_{COMID}/p50") if row.startswith("lines_")
            else run.get("E2E/udp_line/p50"))
        p50 = run.get(f"{name}/p50")
        cards = sum(r.get("cards", 0) for r in run.runs if r["name"] == f"{name}/p50")
        out.append(f"| `{row}` | {ms(p50)} | {run.spread(f'{name}/p50', '.3f', 1e-6)} | "
                   f"{ms(run.get(f'{name}/p99'))} | {run.spread(f'{name}/p99', '.3f', 1e-6)} | "
                   f"{ratio(p50, ours)} | {cards} | {run.total(f'{name}/p50', 'lost') or 0} | "
                   f"{run.total(f'{name}/p50', 'wrong') or 0} |")
    out += ["", "Every throughput row (medians of the runs, and the lowest to the highest run; "
            "ratio: CPU over comid's in the same mode; wake-ups and involuntary: the reader's "
            "voluntary and involuntary context switches a card):", "",
            "| row | cards/s | lost | CPU ms per 1 000 | CPU runs | ratio | wake-ups a card | "
            "wake-ups runs | involuntary a card | VmHWM MiB |",
            "|---|---|---|---|---|---|---|---|---|---|"]
    for name in in_order(r["name"].rsplit("/", 1)[0] for r in run.runs
                         if r["name"].startswith("TP/")):
        row = name.split("/", 1)[1]
        mode = "_".join(row.split("_")[:2])  # pty_115200, pty_unpaced, udp_10k, ...
        ours_row = f"TP/{mode}_comid" if mode.startswith("udp_") else f"TP/{mode}_{COMID}"
        cpu = run.get(f"{name}/cpu_per_1000")
        hwm = run.get(f"{name}/vm_hwm")
        rate = run.get(f"{name}/cards_per_s")
        woken = run.get(f"{name}/wakeups_per_card")
        forced = run.get(f"{name}/involuntary_per_card")
        out.append(f"| `{row}` | {'-' if rate is None else f'{rate:,.0f}'} | "
                   f"{run.total(f'{name}/cards_per_s', 'lost') or 0} | "
                   f"{'-' if cpu is None else f'{cpu / 1e6:.1f}'} | "
                   f"{run.spread(f'{name}/cpu_per_1000', '.1f', 1e-6)} | "
                   f"{ratio(cpu, run.get(f'{ours_row}/cpu_per_1000'))} | "
                   f"{'-' if woken is None else f'{woken:.2f}'} | "
                   f"{run.spread(f'{name}/wakeups_per_card', '.2f')} | "
                   f"{'-' if forced is None else f'{forced:.2f}'} | "
                   f"{'-' if hwm is None else f'{hwm / 1024:.1f}'} |")
    idle_rows = in_order(r["name"].rsplit("/", 1)[0] for r in run.runs
                         if re.match(r"E2E/idle_.*/cpu_per_10s$", r["name"]))
    if idle_rows:
        floor = run.get("E2E/idle_floor_pty_200ms/cpu_per_10s")
        out += ["", "Every waiting row (CPU per 10 s with no card: medians of the runs, and the "
                "lowest to the highest run; ratio: over a bare poll() on a terminal):", "",
                "| row | CPU ms per 10 s | CPU runs | ratio | wake-ups per 10 s |",
                "|---|---|---|---|---|"]
        for name in idle_rows:
            cpu = run.get(f"{name}/cpu_per_10s")
            woken = run.middle(f"{name}/cpu_per_10s", "wakeups_per_10s")
            out.append(f"| `{name.split('/', 1)[1]}` | {ms(cpu)} | "
                       f"{run.spread(f'{name}/cpu_per_10s', '.3f', 1e-6)} | "
                       f"{ratio(cpu, floor)} | {'-' if woken is None else f'{woken:.0f}'} |")
    return "\n".join(out)


def context_line(c, what):
    """When, where and under what load a run ran."""
    rounds = c.get("load_per_round") or []
    per_round = (f", {' / '.join(f'{x:.2f}' for x in rounds[:-1])} as the rounds began"
                 if len(rounds) > 1 else "")
    pinned = f", on CPUs {c['cpus']}" if c.get("cpus") else ""
    return (f"One run of `{what}`, {c.get('date', '?')}, {c.get('rounds', '?')} rounds, medians "
            f"of the runs; {c.get('num_cpus', '?')} CPUs ({c.get('cpu', '?')}){pinned}, kernel "
            f"{c.get('kernel', '?')}; load average {fmt_load(c.get('load_avg'))} before"
            f"{per_round} and {fmt_load(c.get('load_avg_after'))} after; "
            f"{c.get('minutes', '?')} min.")


# The figures a run with --baseline sets side by side: (the figure's name, what it is, scale,
# layout). Each is lower the better.
BESIDE_FIGURES = (("p50", "p50 ms", 1e-6, ".3f"), ("p99", "p99 ms", 1e-6, ".3f"),
                  ("cpu_per_1000", "CPU ms per 1 000 cards", 1e-6, ".1f"),
                  ("wakeups_per_card", "wake-ups a card", 1.0, ".2f"),
                  ("involuntary_per_card", "involuntary switches a card", 1.0, ".2f"),
                  ("cpu_per_10s", "CPU ms per 10 s", 1e-6, ".2f"))


def peer_row(row, tag):
    """The row of the peer `tag` beside comid's `row` (the same speed, length or wait)."""
    if "idle_comid_" in row:
        return {"pyserial_read_until": "E2E/idle_pyserial_read",
                "node_readline": "E2E/idle_node_readline"}[tag]
    return re.sub(r"comid_(end_0A|len_12)$", tag, row)


def beside_markdown(path):
    """Each comid row of a run with --baseline beside the other build's same row, and the
    peers' figures of the same run."""
    run = Run(path)
    about = {f[0]: f[1:] for f in BESIDE_FIGURES}
    out = ["| row | figure | this build | runs | earlier build | runs | this ÷ earlier | "
           "standing | pyserial `read_until` | node ReadlineParser |",
           "|---|---|---|---|---|---|---|---|---|---|"]
    for row in in_order(r["name"].rsplit("/", 1)[0] for r in run.runs):
        base = row.replace("comid_", "comid_base_", 1)
        for figure, (label, scale, layout) in about.items():
            now, then = run.get(f"{row}/{figure}"), run.get(f"{base}/{figure}")
            if "comid_" not in row or "comid_base_" in row or now is None or then is None:
                continue
            peers = [run.get(f"{peer_row(row, tag)}/{figure}")
                     for tag in ("pyserial_read_until", "node_readline")]
            out.append(f"| `{row.split('/', 1)[1]}` | {label} | {now * scale:{layout}} | "
                       f"{run.spread(f'{row}/{figure}', layout, scale)} | "
                       f"{then * scale:{layout}} | {run.spread(f'{base}/{figure}', layout, scale)} "
                       f"| {'-' if not then else f'{now / then:.2f}'} | "
                       f"{overlap(run.values[f'{row}/{figure}'], run.values[f'{base}/{figure}'])}"
                       " | " + " | ".join("-" if v is None else f"{v * scale:{layout}}"
                                          for v in peers) + " |")
    if len(out) == 2:
        raise SystemExit(f"report.py: {path} has no comid_base_ rows (run e2e.py --baseline)")
    floor = "E2E/idle_floor_pty_200ms/cpu_per_10s"
    out += ["", "standing: better or worse when every run of one build is below every run of "
            "the other, else within the spread. "
            + (f"A bare poll() on a terminal, in the same run: {run.get(floor) / 1e6:.2f} ms per "
               f"10 s ({run.spread(floor, '.2f', 1e-6)}). " if run.get(floor) else "")
            + context_line(run.context, "bench/e2e.py --baseline")]
    return "\n".join(out)


def overlap(now, then):
    """better, worse or within the spread: whether the runs of the two builds overlap."""
    if max(now) < min(then):
        return "better"
    if min(now) > max(then):
        return "worse"
    return "within the spread"


def in_order(names):
    """Each name once, in the order of the run (the rows' order: comid first in each kind)."""
    return list(dict.fromkeys(names))


def fmt_load(load):
    return "?" if not load else f"{load[0]:.2f}"


def summary_markdown(summary_csv):
    with open(summary_csv, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    out = ["| benchmark | median | target | met? |", "|---|---|---|---|"]
    for r in rows:
        if not r["target"]:
            continue
        unit = "time" if r["unit"] == "ns" else r["unit"]
        median = float(r["median"]) if r["median"] else None
        bound = float(r["bound"]) if r["bound"] else None
        out.append(f"| `{r['benchmark']}` | {human(median, unit)} | {r['target']}"
                   f"{f' ({human(bound, unit)})' if bound is not None and '/' in r['target'] else ''}"
                   f" | {r['met']} |")
    met = sum(1 for r in rows if r["target"] and r["met"] == "yes")
    out += ["", f"{met} of {sum(1 for r in rows if r['target'])} targets met."]
    return "\n".join(out)


def between(text, begin, end, body, where):
    """`text` with what stands between the lines `begin` and `end` replaced by `body`."""
    if begin not in text or end not in text:
        raise SystemExit(f"report.py: {where} has no {begin} ... {end} lines")
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    return f"{head}{begin}\n{body}\n{end}{tail}"


def readme(readme_path, e2e_json, summary_csv, beside_json=None):
    text = Path(readme_path).read_text(encoding="utf-8")
    body = peers_markdown(e2e_json) + "\n\nThe targets (`bench/targets.csv`) in that run:\n\n" + \
        summary_markdown(summary_csv)
    text = between(text, BEGIN, END, body, readme_path)
    if beside_json:
        text = between(text, BESIDE_BEGIN, BESIDE_END, beside_markdown(beside_json), readme_path)
    Path(readme_path).write_text(text, encoding="utf-8")


def main(argv):
    if len(argv) >= 2 and argv[0] == "csv":
        for path in argv[1:]:
            write_csv(path)
        return 0
    if len(argv) >= 3 and argv[0] == "summary":
        summary(argv[1], argv[2], argv[3:])
        return 0
    if len(argv) == 2 and argv[0] == "peers":
        print(peers_markdown(argv[1]))
        return 0
    if len(argv) == 2 and argv[0] == "beside":
        print(beside_markdown(argv[1]))
        return 0
    if len(argv) in (4, 5) and argv[0] == "readme":
        readme(*argv[1:])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
