#!/usr/bin/env python3
"""The settings file rewritten in place while a reader reads: does a card ever come out wrong, or
an initialisation start on a configuration the file never held?

  rewrite_soak.py --bin DIR --out DIR [--cards N] [--only SECTION]

For each binary example section (bcd, binary), `comid sim` sends N numbered cards, one every
20 ms, to `comid read` on that section, while a loop rewrites config/static.ini in place with
`cp`, again and again until the last card (at least 4000 times), between two versions that both
read the cards right (they differ in a comment and the time-out). Meanwhile initialisations are
made again and again on the same files: `comid check --no-open`, whose table of keys must be
one of the two versions' or say the file is being written, and `comid read --reads 1`, whose
failure (the port is the running reader's) must name the reader's port or say the file is being
written, never the defaults' /dev/ttyS0.

Writes OUT/rewrite.csv and prints a line per section; fails when a UID was on no card sent, or
an initialisation took another configuration.
"""

import argparse
import csv
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
FIRST_CARD = 10000000
SECTIONS = ["bcd", "binary"]
MIN_REWRITES = 4000


def versions(port):
    """Two versions of the example configuration with the serial ports on PORT."""
    example = (REPO / "config" / "static.ini").read_text()
    first = example.replace("\nport=1\n", "\nport=" + port + "\n")
    second = first.replace("; Settings of the ID-card reader module",
                           "; Settings (second version) of the ID-card reader module")
    second = second.replace("timeouts=200", "timeouts=250")
    return first, second


def key_table(check_output):
    """The lines of check's table of keys, or None when it has none."""
    lines = check_output.splitlines()
    try:
        start = lines.index("Keys, in the order the reader reads them") + 1
    except ValueError:
        return None
    table = []
    for line in lines[start:]:
        if not line.startswith("  "):
            break
        table.append(line.strip())
    return tuple(table)


def run(args, timeout=30):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=timeout)
    return done.returncode, done.stdout, done.stderr


class Probes:
    """Initialisations made again and again on ROOT while the file is rewritten."""

    def __init__(self, comid, root, tables, port):
        self.comid, self.root, self.tables, self.port = comid, root, tables, port
        self.counts = {"check_as_written": 0, "check_being_written": 0, "read_as_written": 0,
                       "read_being_written": 0}
        self.other = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop)

    def loop(self):
        while not self.stop.is_set():
            code, out, err = run([self.comid, "check", "--no-open", "--root", self.root])
            table = key_table(out)
            if "is being written" in out:
                self.counts["check_being_written"] += 1
            elif table in self.tables:
                self.counts["check_as_written"] += 1
            else:
                self.other.append("check: " + out[-2000:])
            code, out, err = run([self.comid, "read", "--reads", "1", "--root", self.root])
            if "is being written" in err:
                self.counts["read_being_written"] += 1
            elif code == 1 and self.port in err and "ttyS0" not in err:
                self.counts["read_as_written"] += 1  # the reader's own port, busy
            else:
                self.other.append("read: exit %d: %s" % (code, err[-2000:]))


def soak(bin_dir, section, cards):
    comid = str(bin_dir / "comid")
    sim = subprocess.Popen([comid, "sim", "--pty", "--format", section, "--sequence",
                            str(FIRST_CARD), "--count", str(cards), "--every", "20", "--json",
                            "--wait-reader"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    port = sim.stdout.readline().strip()
    with tempfile.TemporaryDirectory(prefix="comid-rewrite-") as folder:
        root = Path(folder)
        (root / "config" / "devices").mkdir(parents=True)
        (root / "config" / "devices" / "hardware_COMID.ini").write_text(
            "[common]\nsection=" + section + "\n")
        first, second = versions(port)
        (root / "a.ini").write_text(first)
        (root / "b.ini").write_text(second)
        target = root / "config" / "static.ini"
        tables = set()
        for text in (second, first):
            shutil.copyfile(root / ("a.ini" if text is first else "b.ini"), target)
            time.sleep(0.2)  # settled
            tables.add(key_table(run([comid, "check", "--no-open", "--root", str(root)])[1]))
        with open(root / "events", "w+") as events:
            reader = subprocess.Popen([comid, "read", "--json", "--root", str(root)],
                                      stdout=events, stderr=subprocess.DEVNULL, text=True)
            # The rewrites begin once the reader has initialised on the settled file.
            deadline = time.monotonic() + 30
            while '"initialized"' not in (root / "events").read_text():
                if time.monotonic() > deadline or reader.poll() is not None:
                    sys.exit(f"{section}: the reader did not initialise")
                time.sleep(0.05)
            # cp rewrites the file in place: it truncates it, then writes it.
            stop = root / "stop"
            loop = subprocess.Popen(
                ["bash", "-c", 'n=0; while [ ! -e "$3" ] || [ $n -lt %d ]; do cp "$1" "$4";'
                 ' cp "$2" "$4"; n=$((n+2)); done; echo $n' % MIN_REWRITES, "loop",
                 str(root / "a.ini"), str(root / "b.ini"), str(stop), str(target)],
                stdout=subprocess.PIPE, text=True)
            probes = Probes(comid, str(root), tables, port)
            probes.thread.start()
            sent_lines, _ = sim.communicate(timeout=cards * 0.1 + 600)
            stop.touch()
            rewrites = int(loop.communicate(timeout=600)[0].strip() or 0)
            probes.stop.set()
            probes.thread.join()
            time.sleep(0.5)  # the last cards on their way through the reader
            reader.send_signal(signal.SIGTERM)
            reader.communicate(timeout=30)
            events.seek(0)
            read = [json.loads(line).get("uid") for line in events.read().splitlines()
                    if '"event":"read"' in line]
    sent = {json.loads(line)["uid"] for line in sent_lines.splitlines() if line.startswith("{")}
    wrong = [uid for uid in read if uid not in sent]
    return {"section": section, "cards": len(sent), "read": len(read), "wrong": len(wrong),
            "lost": len(sent - set(read)), "rewrites": rewrites, **probes.counts,
            "other_initialisations": len(probes.other)}, wrong, probes.other


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--cards", type=int, default=10000)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    rows = []
    failed = False
    for section in (s for s in SECTIONS if args.only in s):
        row, wrong, other = soak(args.bin, section, args.cards)
        rows.append(row)
        failed = failed or row["wrong"] > 0 or row["other_initialisations"] > 0
        print(f"{section:7} {row['cards']} cards, {row['read']} read, {row['wrong']} wrong, "
              f"{row['lost']} lost; {row['rewrites']} rewrites; initialisations: "
              f"check {row['check_as_written']} as written, {row['check_being_written']} "
              f"refused while being written; read {row['read_as_written']} as written, "
              f"{row['read_being_written']} refused while being written; "
              f"{row['other_initialisations']} on another configuration", flush=True)
        for uid in wrong[:5]:
            print("  wrong:", uid)
        for text in other[:3]:
            print("  other:", text)
    with open(args.out / "rewrite.csv", "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
