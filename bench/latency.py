"""Latency rows: how long after a card's last byte its UID line is there.

`comid sim` (or bench/pty_feeder for long lines) sends distinct cards, each byte written when it
would arrive at the line speed, to a pseudo-terminal (or as datagrams), and a reader of
bench/readers.py reads them. A card's time is the one the sender prints for its last byte
(t_us, CLOCK_MONOTONIC); its UID's time is when the UID's line reached this driver
(time.monotonic_ns(), the same clock). Every card is accounted for: one never read is lost, a
UID that was never sent (a message cut in two, say) or read twice is wrong. The sender's lines
are read only after the run, so the driver is idle when a UID line comes.
"""

import math
import select
import time
from dataclasses import dataclass, field

from harness import Child, free_udp_port, json_line, percentile, sent_cards
from readers import serial_command, udp_command

MESSAGE_BYTES = {"line": 12, "stx": 12, "fixed": 10, "binary": 8, "bcd": 8}
BITS_PER_BYTE = 10
# After the reader opened the terminal (or, over UDP, after the sender started): time for it to
# settle before the first card.
DELAY_MS = 300
# Between a card's last possible wait and the next card's first byte: time for the reader to
# print and be waiting again, with room for a loaded machine.
SLACK_MS = 15
# For readers whose reads run out every 200 ms whatever comes: 200 ms times 1.385, near the
# golden ratio, so that the cards meet those reads at phases spread evenly over the 200 ms.
FREE_RUNNING_EVERY_MS = 277
# A run waits this many periods and this long past its last timed card before it counts a
# missing card as lost. The sender has distinct cards for all that time, so a card sent again
# never stands in for one that was lost.
SPARE_CARDS = 3
GRACE_MS = 2000
# Start-up of a reader before it opens the port (node takes longest).
START_MS = 3000
FIRST_CARD = 10000001  # eight digits: fits every format, BCD included


@dataclass
class LatencyRow:
    name: str
    about: str
    reader: object  # readers.Reader
    transport: str = "serial"
    baud: int = 0
    fmt: str = "line"  # the simulator's message format
    length: int = 0  # a line of this many bytes from bench/pty_feeder instead of the simulator
    wait_ms: float = 0.0  # how long the reader may wait after the last byte
    every: int = 0  # the period in ms; 0: the least that leaves the reader time (every_ms)
    runs: int = 1
    cards: int = 200
    group: str = ""  # which table of the report it belongs to
    results: list = field(default_factory=list)  # one RunResult per run

    def message_bytes(self):
        return self.length or MESSAGE_BYTES[self.fmt]

    def message_ms(self):
        return self.message_bytes() * BITS_PER_BYTE * 1000 / self.baud if self.baud else 0.0

    def every_ms(self):
        return max(self.every, math.ceil(self.message_ms() + self.wait_ms + SLACK_MS))


@dataclass
class RunResult:
    latencies_us: list
    lost: int = 0
    wrong: int = 0
    error: str = ""
    wrong_uids: list = field(default_factory=list)  # the first few, for the report

    def p(self, fraction):
        return percentile(self.latencies_us, fraction)


def run_once(row, setup, work):
    every = row.every_ms()
    sent_by_give_up = row.cards + SPARE_CARDS + math.ceil(GRACE_MS / every) + 2
    timed = [f"{FIRST_CARD + i:010d}" for i in range(row.cards)]
    if row.length:
        sender_args = [setup.program("pty_feeder"), str(row.length), str(sent_by_give_up),
                       str(every * 1000), str(row.baud), str(FIRST_CARD), str(DELAY_MS)]
    else:
        uids = [str(FIRST_CARD + i) for i in range(sent_by_give_up)]
        sender_args = [setup.comid, "sim", "--json", "--format", row.fmt, "--every", str(every),
                       "--delay", str(DELAY_MS), "--uid", *uids]
    if row.transport == "udp":
        listen, sender = free_udp_port(), free_udp_port()
        sender_args += ["--udp", f"127.0.0.1:{listen}", "--from", str(sender)]
    elif not row.length:
        sender_args += ["--pty", "--wait-reader", "--baud", str(row.baud)]
    started = time.monotonic()
    reader = None
    sim = None
    initialized_ns = None
    try:
        if row.transport == "udp":
            # The reader listens before the first datagram: it starts first.
            command, env = udp_command(row.reader, setup, work, listen, sender)
            reader = Child(command, work / "reader.stderr", env)
            initialized_ns = wait_ready(reader)
            sim = Child(sender_args, work / "sim.stderr").roomy()
        else:
            sim = Child(sender_args, work / "sim.stderr").roomy()
            device = sim.first_line()
            command, env = serial_command(row.reader, setup, work, device, row.baud)
            reader = Child(command, work / "reader.stderr", env)
        # Past this, a card still missing is lost.
        give_up = started + (START_MS + DELAY_MS + (row.cards + SPARE_CARDS) * every +
                             GRACE_MS) / 1000
        initialized_ns, reads, error = collect(reader, set(timed), give_up, initialized_ns)
        reader.close()
        sim.stop()
        lines = sim.rest()
    except BaseException:
        if reader:
            reader.close()
        if sim:
            sim.close()
        raise
    sent = {uid: record["t_us"] for uid, record in sent_cards(lines).items()}
    return account(row, timed, sent, reads, initialized_ns, error)


def wait_ready(reader, timeout_s=START_MS / 1000):
    """Waits for the reader's first line; answers when it came. Raises when it says it failed."""
    record = json_line(reader.first_line(timeout_s))
    if record.get("event") != "initialized" or not record.get("ok"):
        raise RuntimeError("the reader did not initialise: " + reader.why())
    return time.monotonic_ns()


def collect(reader, timed, give_up, initialized_ns=None):
    """The reader's UIDs with the time each line arrived, until every timed card is in."""
    reads = []  # (uid, arrival ns)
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
