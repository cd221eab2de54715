"""The readers that the end-to-end benchmarks run side by side: `comid read` with one of the
example sections, the pyserial and socket loops of bench/peers.py, and the node-serialport
readers of bench/node_peers.js. Each prints the same JSON lines."""

import os
from dataclasses import dataclass, replace
from pathlib import Path

from harness import HERE, NODE, PEER_PYTHON, make_root

# Read time-out of comid's sections: long, so no read times out between two cards.
READ_TIMEOUT_MS = 1000


@dataclass(frozen=True)
class Reader:
    tag: str  # in row names: comid_end_0A, pyserial_read_until, node_readline, ...
    about: str
    kind: str  # "comid", a kind of bench/peers.py, or one of bench/node_peers.js
    section: str = "line"  # comid: the example section of config/static.ini
    options: str = ""  # comid: what follows the line settings in param, e.g. ",end=0A"
    length: int = 0  # readers that take a message as this many bytes
    bin: str = ""  # comid: the folder of another build's comid (e2e.py --baseline)

    @property
    def family(self):
        if self.kind == "comid":
            return "comid"
        return "node" if self.kind.startswith("node_") else "python"


@dataclass
class Setup:
    """Where the programs are: comid's folder and the node packages' folder."""

    bin: Path
    node_modules: Path

    @property
    def comid(self):
        return str(self.bin / "comid")

    def program(self, name):
        return str(self.bin / name)

    def comid_of(self, reader):
        """The comid that `reader` runs: this build's, or the baseline's."""
        return str(Path(reader.bin) / "comid") if reader.bin else self.comid


COMID_END = Reader("comid_end_0A", "comid, line, end=0A", "comid", options=",end=0A")
COMID_LEN = Reader("comid_len_12", "comid, line, len=12", "comid", options=",len=12", length=12)
PYSERIAL_UNTIL = Reader("pyserial_read_until", "pyserial read_until(LF), timeout 200 ms",
                        "pyserial_read_until")
PYSERIAL_READ_N = Reader("pyserial_read_12", "pyserial read(12), timeout 200 ms",
                         "pyserial_read_n", length=12)
NODE_READLINE = Reader("node_readline", "node-serialport ReadlineParser", "node_readline")
NODE_DELIMITER = Reader("node_delimiter", "node-serialport DelimiterParser", "node_delimiter")
NODE_BYTE_LENGTH = Reader("node_byte_length_12", "node-serialport ByteLengthParser(12)",
                          "node_byte_length", length=12)
COMID_UDP = Reader("comid", "comid, UDP datagram", "comid", section="udp")
PYTHON_UDP = Reader("python_socket", "Python socket recvfrom loop", "python_udp")
NODE_UDP = Reader("node_dgram", "Node.js dgram socket", "node_udp")


def baseline(reader, folder):
    """`reader` run by the comid in `folder` (another build, e.g. an earlier commit's): its
    rows are named comid_base_... beside this build's."""
    return replace(reader, tag=reader.tag.replace("comid_", "comid_base_", 1),
                   about=reader.about.replace("comid", "comid (baseline)", 1), bin=str(folder))


def serial_command(reader, setup, work, device, baud, timeout_ms=READ_TIMEOUT_MS):
    """The command line (and environment) of a reader on serial `device` at `baud`."""
    if reader.kind == "comid":
        root = make_root(work / "root", reader.section,
                         {"port": device, "param": f"{baud},N,8,1{reader.options}",
                          "timeouts": timeout_ms})
        return [setup.comid_of(reader), "--root", str(root), "read", "--json"], None
    extra = [str(reader.length)] if reader.length and reader.kind != "comid" else []
    if reader.family == "node":
        return ([NODE, str(HERE / "node_peers.js"), reader.kind, device, str(baud), *extra],
                node_env(setup))
    return [PEER_PYTHON, str(HERE / "peers.py"), reader.kind, device, str(baud), *extra], None


def udp_command(reader, setup, work, listen, sender, timeout_ms=READ_TIMEOUT_MS):
    """The command line of a reader of datagrams to 127.0.0.1:listen from 127.0.0.1:sender."""
    if reader.kind == "comid":
        root = make_root(work / "root", "udp", {"port": f"127.0.0.1:{listen}",
                                                "param": f"127.0.0.1:{sender}",
                                                "timeouts": timeout_ms})
        return [setup.comid_of(reader), "--root", str(root), "read", "--json"], None
    if reader.family == "node":
        return ([NODE, str(HERE / "node_peers.js"), reader.kind, str(listen), str(sender)],
                node_env(setup))
    return [PEER_PYTHON, str(HERE / "peers.py"), reader.kind, str(listen), str(sender)], None


def node_env(setup):
    return {**os.environ, "NODE_PATH": str(setup.node_modules)}
