#!/usr/bin/env python3
"""Reports on Google Benchmark results (the JSON that --benchmark_out writes).

  report.py csv RESULT.json...
      writes RESULT.csv beside each: one row per run, every counter a column of its own
      (the library's own CSV output stops when benchmarks of one program differ in counters).
  report.py summary TARGETS OUT.csv RESULT.json...
      prints the benchmarks that TARGETS lists (columns benchmark,target,about; a target such
      as 5us, 100ns or 10ms, or empty for none) with the mean and the median of their
      repetitions, and whether the median is under the target; writes the same as OUT.csv.
      A run whose time_unit is "x" holds a factor, not a time: its target, such as 20x, is a
      least factor.
"""

import csv
import json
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


def load_runs(paths):
    runs = []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                runs.extend(json.load(f).get("benchmarks", []))
        except (OSError, ValueError) as e:  # a program that failed may leave half a file
            print(f"report.py: skipping {path}: {e}", file=sys.stderr)
    return runs


def write_csv(json_path):
    runs = load_runs([json_path])
    counters = sorted({k for run in runs for k in run if k not in NOT_COUNTERS})
    with open(Path(json_path).with_suffix(".csv"), "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, FIXED_COLUMNS + counters, extrasaction="ignore")
        writer.writeheader()
        writer.writerows(runs)


def parse_target(text):
    """'5us' -> 5000.0 (ns); '20x' -> 20.0 (a factor); '' -> None."""
    text = text.strip()
    if not text:
        return None
    if text.endswith(FACTOR_UNIT):
        return float(text[:-1])
    for unit in sorted(NS_PER_UNIT, key=len, reverse=True):
        if text.endswith(unit):
            return float(text[: -len(unit)]) * NS_PER_UNIT[unit]
    raise ValueError(f"target without a unit (ns, us, ms, s, x): {text!r}")


def human(ns):
    """Three significant digits in the largest unit that keeps the number at 1 or above."""
    if ns is None:
        return "-"
    unit, scale = next(((u, s) for u, s in (("s", 1e9), ("ms", 1e6), ("us", 1e3)) if ns >= s),
                       ("ns", 1.0))
    value = ns / scale
    decimals = 2 if value < 10 else 1 if value < 100 else 0
    return f"{value:.{decimals}f} {unit}"


def shown(value, factor):
    if value is None or not factor:
        return human(value)
    return f"{value:.1f}x"


def rounded(ns):
    return None if ns is None else round(ns, 1)


def measured(runs):
    """Per benchmark: the wall times of its repetitions in ns (factors as they are), its error
    message, and the names that hold factors."""
    times, errors, factors = {}, {}, set()
    for run in runs:
        if run.get("run_type", "iteration") != "iteration":
            continue  # aggregates are computed below from the repetitions themselves
        name = run.get("run_name", run["name"])
        if run.get("error_occurred"):
            errors[name] = run.get("error_message", "error")
            continue
        if run["time_unit"] == FACTOR_UNIT:
            factors.add(name)
            times.setdefault(name, []).append(run["real_time"])
        else:
            times.setdefault(name, []).append(run["real_time"] * NS_PER_UNIT[run["time_unit"]])
    return times, errors, factors


def summary(targets_path, out_path, json_paths):
    times, errors, factors = measured(load_runs(json_paths))
    rows = []
    with open(targets_path, newline="", encoding="utf-8") as f:
        for entry in csv.DictReader(f):
            name = entry["benchmark"]
            target = parse_target(entry["target"])
            samples = times.get(name, [])
            mean = statistics.fmean(samples) if samples else None
            median = statistics.median(samples) if samples else None
            if name in errors:
                met = "error: " + errors[name]
            elif median is None:
                met = "not run"
            elif target is None:
                met = ""
            elif name in factors:
                met = "yes" if median >= target else "NO"
            else:
                met = "yes" if median < target else "NO"
            rows.append({"benchmark": name, "about": entry["about"], "mean_ns": rounded(mean),
                         "median_ns": rounded(median), "repetitions": len(samples),
                         "target_ns": target, "target_text": entry["target"].strip(),
                         "met": met, "factor": name in factors})

    with open(out_path, "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, ["benchmark", "about", "mean_ns", "median_ns", "repetitions",
                                    "target_ns", "met", "unit"], extrasaction="ignore")
        writer.writeheader()
        # Factors are written in the same columns, with "x" as their unit.
        writer.writerows({**r, "unit": FACTOR_UNIT if r["factor"] else "ns"} for r in rows)

    header = ("benchmark", "mean", "median", "target", "met?", "what")
    table = [header] + [
        (r["benchmark"], shown(r["mean_ns"], r["factor"]), shown(r["median_ns"], r["factor"]),
         "-" if r["target_ns"] is None else (">= " if r["factor"] else "< ") + r["target_text"],
         r["met"] or "-", r["about"])
        for r in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(header) - 1)]
    for line in table:
        print("  ".join(cell.ljust(w) for cell, w in zip(line, widths)) + "  " + line[-1])
    with_target = [r for r in rows if r["target_ns"] is not None]
    missed = [r for r in with_target if r["met"] != "yes"]
    print(f"{len(with_target) - len(missed)} of {len(with_target)} targets met "
          "(the median of the repetitions against the target)")


def main(argv):
    if len(argv) >= 2 and argv[0] == "csv":
        for path in argv[1:]:
            write_csv(path)
        return 0
    if len(argv) >= 3 and argv[0] == "summary":
        summary(argv[1], argv[2], argv[3:])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
