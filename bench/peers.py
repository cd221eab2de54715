#!/usr/bin/python3
"""What a user might write instead of comid read: small pyserial loops over a line reader, and
a socket loop for a reader on UDP.

  peers.py KIND PORT BAUD [LENGTH]
  peers.py python_udp LISTEN_PORT SENDER_PORT

KIND is one of PEERS below (pyserial_read_n reads LENGTH bytes a message). Each prints the lines `comid read --json` prints, one JSON object a
line, flushed: first {"event":"initialized",...}, then {"event":"read","n":..,"uid":..} per read
that brought bytes, so the latency driver measures them the same way. The UID is decoded as the
module decodes a line: trimmed, a number rewritten as ten digits, zero or nothing is no UID.
Runs until the port hangs up or the process is terminated.

Debian's python3-serial (pyserial 3.5); run with /usr/bin/python3, which has it.
"""

import fcntl
import json
import os
import select
import socket
import sys
import termios
import time

import serial

# Larger than any card message: a read for this many bytes ends by its time-out, not its size.
READ_SIZE = 64


def decode(data):
    text = data.decode("latin-1").strip(" \r\n\t")
    if text.isdigit():
        value = int(text)
        return f"{value:010d}" if 0 < value <= 0xFFFFFFFF else ("" if value == 0 else text)
    return text


def read_size(port):
    """The plain script: read(size) with a 200 ms time-out, in a loop. A message shorter than
    size is returned when the time-out runs out, counted from the start of the read."""
    port.timeout = 0.2
    return lambda: port.read(READ_SIZE)


def inter_byte(port):
    """The same with inter_byte_timeout=25 ms, meant to end the read 25 ms after the last byte.
    pyserial's POSIX Serial keeps the descriptor non-blocking and waits in select() for the
    whole time-out, so the VMIN/VTIME it sets never act: the setting changes nothing here."""
    port.timeout = 0.2
    port.inter_byte_timeout = 0.025
    return lambda: port.read(READ_SIZE)


def read_n(length):
    """The fixed-length reader's read: read(LENGTH) returns once that many bytes are in (or
    when the 200 ms time-out, counted from the start of the read, runs out)."""

    def make(port):
        port.timeout = 0.2
        return lambda: port.read(length)

    return make


def read_until(port):
    """pyserial's framing-aware read: up to and including the line's LF (200 ms time-out)."""
    port.timeout = 0.2
    return lambda: port.read_until(b"\n", READ_SIZE)


def interval(port):
    """The Windows ReadIntervalTimeout approach as what it is: wait for the first byte, then end
    the read at the first silence of 25 ms between characters (poll() on the port)."""
    silence_ms = 25
    waiter = select.poll()
    waiter.register(port.fd, select.POLLIN)

    def read():
        data = bytearray()
        timeout = None  # no card yet: wait as long as it takes
        while len(data) < READ_SIZE and waiter.poll(timeout):
            chunk = os.read(port.fd, READ_SIZE - len(data))
            if not chunk:
                raise EOFError("hung up")
            data += chunk
            timeout = silence_ms
        return bytes(data)

    return read


def vtime(port):
    """The same done by the terminal driver, as Windows does it: one blocking read() with
    VMIN=64 and VTIME=1, the kernel's inter-character timer, in tenths of a second only."""
    fcntl.fcntl(port.fd, fcntl.F_SETFL, 0)  # blocking, so VMIN and VTIME apply
    attributes = termios.tcgetattr(port.fd)
    attributes[6][termios.VMIN] = READ_SIZE
    attributes[6][termios.VTIME] = 1
    termios.tcsetattr(port.fd, termios.TCSANOW, attributes)

    def read():
        data = os.read(port.fd, READ_SIZE)
        if not data:
            raise EOFError("hung up")  # with VMIN set, nothing comes back only at a hang-up
        return data

    return read


PEERS = {"pyserial_read": read_size, "pyserial_inter_byte": inter_byte,
         "pyserial_read_until": read_until, "interval_poll": interval, "interval_vtime": vtime}


def emit(record):
    sys.stdout.write(json.dumps(record, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def udp(listen_port, sender_port):
    """Datagrams from the reader's address only, as comid's UDP transport takes them."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", listen_port))
    sender = ("127.0.0.1", sender_port)

    def read():
        while True:
            data, source = sock.recvfrom(2048)
            if source == sender:
                return data

    return read


def serve(kind, read):
    emit({"event": "initialized", "ok": True, "device": kind, "type": 0})
    n = 0
    while True:
        started = time.monotonic()
        try:
            data = read()
        except (serial.SerialException, OSError, EOFError):
            return 0  # the simulated reader went away
        if not data:
            continue
        n += 1
        uid = decode(data)
        emit({"event": "read", "n": n, "uid": uid, "list": [], "ms": round(
            (time.monotonic() - started) * 1000, 3)})


def main(argv):
    numbers = [a.isdigit() for a in argv[1:]]
    if len(argv) == 3 and argv[0] == "python_udp" and all(numbers):
        return serve(argv[0], udp(int(argv[1]), int(argv[2])))
    if len(argv) == 4 and argv[0] == "pyserial_read_n" and all(numbers[1:]):
        make = read_n(int(argv[3]))
    elif len(argv) == 3 and argv[0] in PEERS and argv[2].isdigit():
        make = PEERS[argv[0]]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    port = serial.Serial(argv[1], int(argv[2]), timeout=None)
    return serve(argv[0], make(port))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
