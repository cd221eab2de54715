"""Waiting rows: what a reader costs while no card comes.

Each reader waits on a pseudo-terminal of its own that stays silent (`comid sim --on-command`
never hears its command): `comid read` plain, as a user runs it, the peers, and bench/idle_floor
(a program that does nothing but poll() every 200 ms: the least a program that wakes that often
can cost on this machine). They wait side by side, so a burst of load on the machine falls on
all of them: CPU time summed over the threads from /proc/PID/task/*/schedstat (the scheduler's
nanosecond count), wake-ups as voluntary context switches, peak memory as VmHWM.
"""

import time
from dataclasses import dataclass, field

from harness import Child, cpu_and_switches, holds, median, status_kib, tasks_of
from readers import COMID_END, NODE_READLINE, Reader, baseline, serial_command

# Start-up is not the wait: loading and initialising, and for node-serialport the one garbage
# collection that V8 runs some 8 s after the start (36 ms of CPU here), after which it sleeps.
SETTLE_S = 10.0


@dataclass
class IdleRow:
    name: str
    about: str
    reader: object  # a readers.Reader, or None for the floor
    timeouts: int = 0  # comid's read time-out
    on_port: bool = False  # the floor: waiting on the terminal, not on nothing
    group: str = "idle"
    results: list = field(default_factory=list)  # one dict per run

    def figure(self, key):
        return median([r.get(key) for r in self.results])


PYSERIAL_READ = Reader("pyserial_read", "pyserial read(64), timeout 200 ms", "pyserial_read")


def idle_rows(base=None):
    """The waiting rows; with `base` (another build's bin folder), its comid with
    timeouts=200 beside this one's."""
    extra = [IdleRow("idle_comid_base_timeouts_200", "comid read (baseline), timeouts=200",
                     baseline(COMID_END, base), 200)] if base else []
    return extra + [
        IdleRow("idle_comid_timeouts_200", "comid read, timeouts=200 (default)", COMID_END, 200),
        IdleRow("idle_comid_timeouts_10000", "comid read, timeouts=10000", COMID_END, 10000),
        IdleRow("idle_pyserial_read", "pyserial read(64), timeout 200 ms", PYSERIAL_READ),
        IdleRow("idle_node_readline", "node-serialport ReadlineParser (no time-out)",
                NODE_READLINE),
        IdleRow("idle_floor_poll_200ms", "bench/idle_floor: poll() every 200 ms, nothing else",
                None),
        IdleRow("idle_floor_pty_200ms",
                "bench/idle_floor: poll() on the terminal every 200 ms, nothing else", None,
                on_port=True),
    ]


def run_round(rows, setup, seconds, work):
    """One run of every row, all waiting at once; errors are noted in the row's result."""
    started = []  # (row, sim, reader, device)
    try:
        for row in rows:
            folder = work / row.name
            folder.mkdir()
            sim = Child([setup.comid, "sim", "--pty", "--on-command", "7E"], folder / "sim.stderr")
            started.append([row, sim, None, None])
            device = sim.first_line()
            if row.reader is None:
                command, env = [setup.program("idle_floor"), "200"], None
                if row.on_port:
                    command.append(device)
            else:
                command, env = serial_command(row.reader, setup, folder, device, 9600,
                                              row.timeouts or 1000)
                if row.reader.kind == "comid":
                    command.remove("--json")  # plain, as a user runs it
            started[-1][2:] = [Child(command, folder / "reader.stderr", env), device]
        time.sleep(SETTLE_S)
        before = {}
        for row, _, reader, device in started:
            if reader.proc.poll() is not None or (row.reader and not holds(reader.pid, device)):
                row.results.append({"error": f"not waiting on the line: {reader.why()}"})
            else:
                before[row.name] = cpu_and_switches(reader.pid)
        time.sleep(seconds)
        scale = 10.0 / seconds
        for row, _, reader, _ in started:
            if row.name not in before:
                continue
            if reader.proc.poll() is not None:
                row.results.append({"error": f"ended while waiting: {reader.why()}"})
                continue
            cpu1, vol1, invol1 = cpu_and_switches(reader.pid)
            cpu0, vol0, invol0 = before[row.name]
            row.results.append({"cpu_us_per_10s": (cpu1 - cpu0) / 1000 * scale,
                                "wakeups_per_10s": (vol1 - vol0) * scale,
                                "involuntary_per_10s": (invol1 - invol0) * scale,
                                "threads": len(tasks_of(reader.pid)),
                                "vm_hwm_kib": status_kib(reader.pid, "VmHWM")})
    finally:
        for _, sim, reader, _ in started:
            if reader:
                reader.close()
            sim.close()


def cpu_figure(row):
    return median([r.get("cpu_us_per_10s") for r in row.results])
