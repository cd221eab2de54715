#!/usr/bin/env python3
"""Damage and noise: does a reader format ever turn them into a wrong card?

  noise_soak.py --bin DIR --out DIR [--frames N] [--noise-bytes B] [--only TEXT]

Damage: for each example section of a reader format that carries a check (em-hex, em-hex-crlf,
binary-poll), `comid sim` sends N distinct numbered cards back to back through a
pseudo-terminal, every 100th one damaged (a flipped bit, the frame cut short, a stray byte
before it, in turn), and `comid read` reads them through the module with the example section.
Every UID read is paired with the cards sent: one that was on no card is wrong, an undamaged
card that never came is lost. The polled reader is answered on its command.

Noise: B random bytes (a wrong line speed, a noisy line) are written to the terminal of a
reader set to each example section that checks its frames, values or number length; every UID
it prints is noise taken for a card.

Writes OUT/noise.csv and prints the table; fails when a wrong UID, a lost card or a noise UID
is seen.
"""

import argparse
import csv
import json
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent

# Each damaged card gets one of these in turn (comid sim --fault-every).
FAULTS = ["--flip", "--cut", "--garbage", "1"]
DAMAGE_EVERY = 100
FIRST_CARD = 10000001
# The formats that carry a check; and every section that checks frames, values or the
# number's length.
DAMAGE_SECTIONS = ["em-hex", "em-hex-crlf", "binary-poll"]
NOISE_SECTIONS = DAMAGE_SECTIONS + ["line", "stx", "fixed", "binary", "bcd"]
POLLED = {"binary-poll": "02 52 03"}


def example_config():
    return (REPO / "config" / "static.ini").read_text()


def write_root(root, section, port):
    """The example configuration in ROOT with its serial ports on PORT, SECTION chosen."""
    config = example_config().replace("\nport=1\n", "\nport=" + port + "\n")
    (root / "config" / "devices").mkdir(parents=True, exist_ok=True)
    (root / "config" / "static.ini").write_text(config)
    (root / "config" / "devices" / "hardware_COMID.ini").write_text(
        "[common]\nsection=" + section + "\n")


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        out, err = process.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    return out, err


def start_reader(bin_dir, root, uids):
    """`comid read` on the configuration in ROOT, its UIDs written to the open file UIDS (a
    pipe nobody reads during the run would stop it after 64 kB)."""
    return subprocess.Popen([str(bin_dir / "comid"), "read", "--root", str(root)], stdout=uids,
                            stderr=subprocess.PIPE, text=True)


def damage_run(bin_dir, section, frames):
    """Sends FRAMES cards, every DAMAGE_EVERY-th damaged; answers (wrong, lost, read, damaged)."""
    sim_args = [str(bin_dir / "comid"), "sim", "--pty", "--format", section, "--sequence",
                str(FIRST_CARD), "--count", str(frames), "--json", "--wait-reader",
                "--fault-every", str(DAMAGE_EVERY)] + FAULTS
    if section in POLLED:
        sim_args += ["--on-command", POLLED[section]]
    sim = subprocess.Popen(sim_args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    path = sim.stdout.readline().strip()
    with tempfile.TemporaryDirectory(prefix="comid-noise-") as folder:
        root = Path(folder)
        write_root(root, section, path)
        with open(root / "uids", "w+") as uids:
            reader = start_reader(bin_dir, root, uids)
            sent_lines, _ = sim.communicate(timeout=600)
            time.sleep(0.5)  # the last frames on their way through the reader
            _, err = stop(reader)
            uids.seek(0)
            out = uids.read()
    sent = [json.loads(line) for line in sent_lines.splitlines() if line.startswith("{")]
    on_cards = {card["uid"] for card in sent}
    clean = {card["uid"] for card in sent if not card.get("damaged")}
    read = out.split()
    wrong = [uid for uid in read if uid not in on_cards]
    lost = clean - set(read)
    damaged = len(sent) - len(clean)
    if len(sent) != frames:
        sys.exit(f"{section}: the simulator sent {len(sent)} of {frames} cards: {err}")
    return len(wrong), len(lost), len(read), damaged


def pending_output(fd):
    """Bytes written to the terminal's master side and not read by the slave side yet."""
    import fcntl
    import struct
    return struct.unpack("i", fcntl.ioctl(fd, termios.TIOCOUTQ, b"\0\0\0\0"))[0]


def noise_run(bin_dir, section, size, seed):
    """Writes SIZE random bytes to a reader of SECTION; answers the UIDs it read."""
    master, slave = os.openpty()
    path = os.ttyname(slave)
    with tempfile.TemporaryDirectory(prefix="comid-noise-") as folder:
        root = Path(folder)
        write_root(root, section, path)
        with open(root / "uids", "w+") as uids:
            reader = start_reader(bin_dir, root, uids)
            os.close(slave)
            time.sleep(0.5)  # opened and flushed before the noise starts
            noise = random.Random(seed).randbytes(size)
            sent = 0
            while sent < len(noise):
                _, writable, _ = select.select([], [master], [], 10)
                if not writable:
                    break
                sent += os.write(master, noise[sent:sent + 4096])
                # What the reader writes back (its commands) must not fill the other way.
                while select.select([master], [], [], 0)[0]:
                    try:
                        os.read(master, 65536)
                    except OSError:
                        break
            deadline = time.monotonic() + 10
            while pending_output(master) > 0 and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.5)
            stop(reader)
            os.close(master)
            uids.seek(0)
            out = uids.read()
    if sent < size:
        sys.exit(f"{section}: the reader took only {sent} of {size} random bytes")
    return out.split()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--frames", type=int, default=10000)
    parser.add_argument("--noise-bytes", type=int, default=1 << 20)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)

    rows = []
    failed = False
    for index, section in enumerate(s for s in NOISE_SECTIONS if args.only in s):
        row = {"section": section, "frames": "", "damaged": "", "read": "", "wrong": "",
               "undamaged_lost": ""}
        text = f"{section:12} "
        if section in DAMAGE_SECTIONS:
            wrong, lost, read, damaged = damage_run(args.bin, section, args.frames)
            row.update(frames=args.frames, damaged=damaged, read=read, wrong=wrong,
                       undamaged_lost=lost)
            failed = failed or wrong or lost
            text += (f"{args.frames} frames, {damaged} damaged: {read} read, {wrong} wrong, "
                     f"{lost} undamaged lost; ")
        noise = noise_run(args.bin, section, args.noise_bytes, seed=index + 1)
        row.update(noise_bytes=args.noise_bytes, noise_uids=len(noise))
        failed = failed or noise
        print(text + f"{args.noise_bytes} random bytes: {len(noise)} UIDs", flush=True)
        rows.append(row)
    with open(args.out / "noise.csv", "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
