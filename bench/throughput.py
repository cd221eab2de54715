"""Throughput rows: many cards back to back, and what the reader spends on them.

A run sends COUNT numbered cards with `comid sim`: through a pseudo-terminal at a line speed
(each byte written when it would arrive, so the reader meets the bytes one by one), through a
pseudo-terminal unpaced (one write per card, as fast as the reader takes them: the terminal
holds the writer back, nothing is lost), or as datagrams at a given rate (nothing holds the
sender back: a reader that falls behind loses datagrams). It measures the cards delivered (each
distinct card once), the rate from the first card's last byte to the last card's UID line, the
reader's CPU time from just before the first card to the last card (summed over its threads,
from /proc/PID/task/*/schedstat), and its peak resident memory (VmHWM) at the end.

On a pseudo-terminal the simulator goes on sending past the counted cards until it is stopped:
a simulator that finished would close the terminal, and the reader end, just when it is to be
measured. The CPU time taken when the last counted card is in is divided by the cards whose
lines had come by then.
"""

import select
import time
from dataclasses import dataclass, field

from harness import Child, free_udp_port, json_line, median, sent_cards, status_kib
from harness import cpu_and_switches
from latency import wait_ready
from readers import serial_command, udp_command

FIRST_CARD = 20000001
# The reader opened the terminal (or is listening): time before the first card.
DELAY_MS = 300
# After the simulator finished, how long a datagram still on its way may take.
UDP_LINGER_S = 1.0
# A run on a pseudo-terminal gives up this long after the cards' time on the wire.
GIVE_UP_S = 30.0
LINE_BYTES = 12


@dataclass
class ThroughputRow:
    name: str
    about: str
    reader: object  # readers.Reader
    transport: str = "serial"
    baud: int = 0  # serial: the line speed of the bytes; 0: unpaced
    rate: int = 0  # udp: datagrams per second
    cards: int = 10000
    runs: int = 1
    group: str = ""
    results: list = field(default_factory=list)  # one dict per run

    def wire_s(self):
        if self.transport == "udp":
            return self.cards / self.rate
        return self.cards * LINE_BYTES * 10 / self.baud if self.baud else 0.0

    def figure(self, key):
        """The median of the runs' figures (None when no run gave one)."""
        return median([r.get(key) for r in self.results if not r.get("error")])


def run_once(row, setup, work):
    sim_args = [setup.comid, "sim", "--json", "--format", "line", "--sequence", str(FIRST_CARD),
                "--delay", str(DELAY_MS)]
    reader = sim = None
    try:
        if row.transport == "udp":
            listen, sender = free_udp_port(), free_udp_port()
            command, env = udp_command(row.reader, setup, work, listen, sender)
            reader = Child(command, work / "reader.stderr", env)
            wait_ready(reader)
            before = cpu_and_switches(reader.pid)
            sim = Child(sim_args + ["--count", str(row.cards), "--udp", f"127.0.0.1:{listen}",
                                    "--from", str(sender), "--every", f"{1000 / row.rate:g}"],
                        work / "sim.stderr")
            sim.drain()
        else:
            sim_args += ["--pty", "--wait-reader"]
            if row.baud:
                sim_args += ["--baud", str(row.baud)]
            sim = Child(sim_args, work / "sim.stderr")
            device = sim.first_line()
            sim.drain()
            command, env = serial_command(row.reader, setup, work, device, row.baud or 115200)
            reader = Child(command, work / "reader.stderr", env)
            wait_ready(reader)
            before = cpu_and_switches(reader.pid)
        expected = {f"{FIRST_CARD + i:010d}" for i in range(row.cards)}
        got, wrong, beyond, last_ns, error = collect(row, reader, sim, expected)
        if reader.proc.poll() is None:
            after = cpu_and_switches(reader.pid)
            hwm = status_kib(reader.pid, "VmHWM")
            beyond += lines_waiting(reader)
        else:
            after, hwm, beyond = before, 0, 0
            error = error or "the reader ended before it was measured: " + reader.why()
        reader.close()
        sim.stop()
        lines = sim.rest()
    except BaseException:
        for child in (reader, sim):
            if child:
                child.close()
        raise
    sent = sent_cards(lines)
    delivered = len(got)
    result = {"cards": row.cards, "delivered": delivered, "lost": row.cards - delivered,
              "wrong": wrong, "error": error, "vm_hwm_kib": hwm,
              "cpu_us": (after[0] - before[0]) / 1000,
              "wakeups": after[1] - before[1], "involuntary": after[2] - before[2]}
    times = sorted(record["t_us"] for uid, record in sent.items() if uid in expected)
    if len(times) >= 2:
        result["sent_per_s"] = (len(times) - 1) / ((times[-1] - times[0]) / 1e6)
    if delivered and times and last_ns:
        spent_s = (last_ns / 1000 - times[0]) / 1e6
        result["cards_per_s"] = delivered / spent_s if spent_s > 0 else None
        result["cpu_us_per_1000"] = result["cpu_us"] / (delivered + beyond) * 1000
        # Context switches over the same span and cards: voluntary ones are the wake-ups.
        result["wakeups_per_card"] = result["wakeups"] / (delivered + beyond)
        result["involuntary_per_card"] = result["involuntary"] / (delivered + beyond)
    elif not error:
        result["error"] = "no card came through"
    return result


def lines_waiting(reader):
    """How many UID lines the reader has written that this driver has not read yet."""
    waiter = select.poll()
    waiter.register(reader.fd, select.POLLIN)
    count = 0
    while waiter.poll(0) and not reader.eof:
        count += sum(1 for text in reader.take_lines() if json_line(text).get("uid"))
    return count


def collect(row, reader, sim, expected):
    """Reads UID lines until every expected card is in, the reader ends, or (UDP) the sender
    has finished and its last datagram had time to arrive. Answers the cards in, the wrong
    lines (a card never sent, or one read twice), the cards beyond the counted ones, when the
    last came, and why it stopped early."""
    got = set()
    wrong = beyond = 0
    last = FIRST_CARD + len(expected) - 1
    last_ns = None
    waiter = select.poll()
    waiter.register(reader.fd, select.POLLIN)
    give_up = time.monotonic() + row.wire_s() * 1.5 + GIVE_UP_S
    sim_done = None
    while len(got) < len(expected):
        now = time.monotonic()
        if now > give_up or (sim_done and now > sim_done + UDP_LINGER_S):
            return got, wrong, beyond, last_ns, ""
        if sim_done is None and row.transport == "udp" and sim.proc.poll() is not None:
            sim_done = now
        if not waiter.poll(100):
            continue  # a tenth of a second without a line: look at the sender again
        arrived = time.monotonic_ns()
        for text in reader.take_lines():
            record = json_line(text)
            uid = record.get("uid")
            if record.get("event") != "read" or not uid:
                continue
            if uid in expected and uid not in got:
                got.add(uid)
                last_ns = arrived
            elif uid.isdigit() and int(uid) > last:
                beyond += 1
            else:
                wrong += 1
        if reader.eof:
            return got, wrong, beyond, last_ns, "the reader ended: " + reader.why()
    return got, wrong, beyond, last_ns, ""
