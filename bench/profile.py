#!/usr/bin/env python3
"""Where a reader's time goes: the system calls it makes per card (strace -c) and the
instructions it runs per card in user space (callgrind), for `comid read` and the peers.

  profile.py --bin DIR --out DIR [--node-modules DIR] [--cards N]

Each case reads N numbered cards from `comid sim` on a pseudo-terminal (back to back at 115200
baud, so the bytes come one by one, or unpaced) and ends when the simulator closes the terminal.
strace's figures are divided by the cards read. callgrind runs comid twice, with M and with 5M
cards (unpaced: M = N; at 9600 baud, which comid under valgrind still meets byte by byte:
M = N / 10), and divides the difference by 4M, so that loading and initialising drop out.
perf record (software clock samples, where perf works) shows the share of the kernel, the C
library, asio and comid's own code. Also one
case of waiting: `comid read --reads 25` with timeouts=200 on a silent line (5 s).
Writes OUT/profile.txt and the raw strace and callgrind files beside it; needs strace and
valgrind (Debian packages of those names).
"""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from harness import Child, json_line
from readers import COMID_END, COMID_LEN, NODE_READLINE, PYSERIAL_UNTIL, Setup, serial_command

FIRST_CARD = 30000001


def run_case(setup, work, reader, cards, baud, wrapper, extra_reader_args=()):
    """Runs `reader` under `wrapper` (a command prefix) on N cards; answers the cards read."""
    sim_args = [setup.comid, "sim", "--pty", "--wait-reader", "--format", "line", "--sequence",
                str(FIRST_CARD), "--count", str(cards), "--delay", "300"]
    if baud:
        sim_args += ["--baud", str(baud)]
    work.mkdir(parents=True, exist_ok=True)
    sim = Child(sim_args, work / "sim.stderr")
    try:
        device = sim.first_line()
        sim.drain()
        command, env = serial_command(reader, setup, work, device, baud or 115200)
        if extra_reader_args:
            command = [c for c in command if c != "--json"] + list(extra_reader_args)
        out = work / "reader.stdout"
        with open(out, "w") as stdout, open(work / "reader.stderr", "w") as stderr:
            subprocess.run(wrapper + command, stdout=stdout, stderr=stderr, env=env,
                           timeout=600, check=False)
    finally:
        sim.close()
    lines = out.read_text(errors="replace").splitlines()
    return sum(1 for line in lines if json_line(line).get("uid") or line.strip().isdigit())


STRACE_LINE = re.compile(r"^\s*([\d.]+)\s+([\d.]+)\s+(\d+)\s+(\d+)\s+(?:(\d+)\s+)?(\w+)\s*$")


def strace_calls(path):
    """syscall -> calls, from strace -c's table."""
    calls = {}
    for line in Path(path).read_text().splitlines():
        match = STRACE_LINE.match(line)
        if match and match.group(6) != "total":
            calls[match.group(6)] = int(match.group(4))
    return calls


def callgrind_total(path):
    for line in Path(path).read_text().splitlines():
        if line.startswith("totals:") or line.startswith("summary:"):
            return int(line.split()[1])
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--node-modules", default="")
    parser.add_argument("--cards", type=int, default=1000)
    args = parser.parse_args(argv)
    for tool in ("strace", "valgrind", "callgrind_annotate"):
        if not shutil.which(tool):
            print(f"profile.py: {tool} is missing (apt-get install strace valgrind)",
                  file=sys.stderr)
            return 1
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    modules = Path(args.node_modules) if args.node_modules else out.parent / "node" / "node_modules"
    setup = Setup(Path(args.bin).resolve(), modules.resolve())
    report = []
    n = args.cards
    with tempfile.TemporaryDirectory(prefix="comid-profile-") as temp:
        temp = Path(temp)
        report.append(f"System calls per card (strace -c -f), {n} cards")
        cases = [(r, baud) for baud in (115200, 0)
                 for r in (COMID_END, COMID_LEN, PYSERIAL_UNTIL, NODE_READLINE)]
        for reader, baud in cases:
            name = f"{reader.tag}_{baud or 'unpaced'}"
            trace = out / f"strace_{name}.txt"
            got = run_case(setup, temp / name, reader, n, baud,
                           ["strace", "-f", "-c", "-o", str(trace)])
            calls = strace_calls(trace)
            per_card = {k: v / max(got, 1) for k, v in calls.items()}
            top = sorted(per_card.items(), key=lambda kv: -kv[1])[:6]
            report.append(f"  {name:34} {got:5} cards  {sum(per_card.values()):7.1f} calls/card: "
                          + ", ".join(f"{k} {v:.2f}" for k, v in top))
        trace = out / "strace_comid_idle_timeouts_200.txt"
        sim = Child([setup.comid, "sim", "--pty", "--on-command", "7E"], temp / "idle.sim")
        try:
            device = sim.first_line()
            command, _ = serial_command(COMID_END, setup, temp / "idle", device, 9600, 200)
            (temp / "idle").mkdir(exist_ok=True)
            command = [c for c in command if c != "--json"] + ["--reads", "25"]
            subprocess.run(["strace", "-f", "-c", "-o", str(trace)] + command, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        finally:
            sim.close()
        calls = strace_calls(trace)
        report.append("  waiting, timeouts=200, 25 reads that time out (start-up included): "
                      + ", ".join(f"{k} {v}" for k, v in sorted(calls.items(),
                                                                key=lambda kv: -kv[1])[:10]))

        if shutil.which("perf"):
            report.append("")
            report.append(f"Where the CPU time goes (perf record -e cpu-clock, {n} cards back "
                          "to back at 115200 baud; share of the samples by object)")
            for reader in (COMID_END, COMID_LEN, PYSERIAL_UNTIL):
                data = out / f"perf_{reader.tag}.data"
                got = run_case(setup, temp / f"perf_{reader.tag}", reader, n, 115200,
                               ["perf", "record", "-q", "-e", "cpu-clock", "-F", "20000", "-o",
                                str(data)])
                shares = subprocess.run(
                    ["perf", "report", "-i", str(data), "--stdio", "--sort", "dso",
                     "--percent-limit", "2"], capture_output=True, text=True,
                    check=False).stdout
                rows = [" ".join(line.split()) for line in shares.splitlines()
                        if line.strip() and not line.startswith("#")]
                report.append(f"  {reader.tag} ({got} cards): " + "; ".join(rows[:6]))
                symbols = subprocess.run(
                    ["perf", "report", "-i", str(data), "--stdio", "--sort", "sym",
                     "--percent-limit", "3"], capture_output=True, text=True,
                    check=False).stdout
                report += ["    " + " ".join(line.split()) for line in symbols.splitlines()
                           if line.strip() and not line.startswith("#")][:8]

        report.append("")
        report.append("User-space instructions per card (callgrind; N and 5N cards, the "
                      "difference over 4N)")
        # Paced at 9600 baud, slow enough for comid under valgrind to meet every byte alone.
        for reader, baud, count1 in ((COMID_END, 9600, n // 10), (COMID_LEN, 9600, n // 10),
                                     (COMID_END, 0, n)):
            totals = []
            for count in (count1, 5 * count1):
                name = f"{reader.tag}_{baud or 'unpaced'}_{count}"
                file = out / f"callgrind_{name}.out"
                got = run_case(setup, temp / name, reader, count, baud,
                               ["valgrind", "--tool=callgrind", "--trace-children=no",
                                f"--callgrind-out-file={file}"])
                totals.append((got, callgrind_total(file), file))
            (got1, ir1, _), (got2, ir2, file) = totals
            per_card = (ir2 - ir1) / max(got2 - got1, 1)
            report.append(f"  {reader.tag}_{baud or 'unpaced'}: {per_card:,.0f} instructions a "
                          f"card ({got1} and {got2} cards read)")
            annotated = subprocess.run(
                ["callgrind_annotate", "--inclusive=no", "--threshold=90", str(file)],
                capture_output=True, text=True, check=False).stdout
            rows = [line for line in annotated.splitlines()
                    if re.match(r"^\s*[\d,]+ \(", line)][:12]
            report += ["    " + line.strip() for line in rows]
    text = "\n".join(report)
    (out / "profile.txt").write_text(text + "\n", encoding="utf-8")
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
