#!/usr/bin/env python3
"""libcomid.so from Python through ctypes, as a script host uses it, with the card reader on a
pseudo-terminal: played by `comid sim --pty`, or by this script where it must see what the
reader sends.

Usage: read_uid_ctypes.py LIBCOMID COMID [unittest options]
"""

import ctypes
import os
import subprocess
import sys
import tempfile
import threading
import tty
import unittest

ERROR_DEVICE = -2


class Comid:
    """The C interface, declared as ctypes needs it."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.comid_open.restype = ctypes.c_void_p
        lib.comid_open.argtypes = [ctypes.c_char_p]
        lib.comid_read_uid.restype = ctypes.c_int
        lib.comid_read_uid.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.comid_last_error.restype = ctypes.c_int
        lib.comid_last_error.argtypes = [ctypes.c_char_p, ctypes.c_int]
        lib.comid_close.restype = None
        lib.comid_close.argtypes = [ctypes.c_void_p]
        lib.comid_version.restype = ctypes.c_char_p
        self.lib = lib

    def open(self, folder):
        return self.lib.comid_open(None if folder is None else folder.encode("utf-8"))

    def read(self, reader):
        """(answer, UID)"""
        buffer = ctypes.create_string_buffer(64)
        answer = self.lib.comid_read_uid(reader, buffer, len(buffer))
        return answer, buffer.value.decode("ascii")

    def last_error(self):
        length = self.lib.comid_last_error(None, 0)
        buffer = ctypes.create_string_buffer(length + 1)
        self.lib.comid_last_error(buffer, len(buffer))
        return buffer.value.decode("utf-8")

    def close(self, reader):
        self.lib.comid_close(reader)


LIBRARY = None
COMID = None


class PythonHost(unittest.TestCase):
    def setUp(self):
        self.comid = Comid(LIBRARY)
        self.folder = tempfile.TemporaryDirectory(prefix="comid-ctypes-")
        os.makedirs(os.path.join(self.folder.name, "config"))
        self.reader = None
        self.simulator = None

    def tearDown(self):
        if self.reader:
            self.comid.close(self.reader)
        if self.simulator:
            self.simulator.kill()
            self.simulator.wait()
            self.simulator.stdout.close()
        self.folder.cleanup()

    def configure(self, port, extra=""):
        with open(os.path.join(self.folder.name, "config", "static.ini"), "w") as settings:
            settings.write("[comid]\ntype=com\nport=%s\nparam=9600,N,8,1,end=0A\n"
                           "end-by-enter=1\n%s" % (port, extra))

    def simulate(self, *options):
        """Starts `comid sim --pty` sending line cards; answers its terminal's path."""
        self.simulator = subprocess.Popen([COMID, "sim", "--pty", "--format", "line"] +
                                          list(options), stdout=subprocess.PIPE)
        return self.simulator.stdout.readline().decode().strip()

    def open(self):
        self.reader = self.comid.open(self.folder.name)
        self.assertTrue(self.reader, self.comid.last_error())

    def next_answer(self, tries=50):
        for _ in range(tries):
            answer, uid = self.comid.read(self.reader)
            if answer != 0:
                return answer, uid
        return 0, ""

    def test_reads_a_uid_from_a_pseudo_terminal(self):
        self.configure(self.simulate("--uid", "12345678", "--wait-reader", "--every", "100"))
        self.open()
        self.assertEqual(self.comid.last_error(), "")
        self.assertEqual(self.next_answer(), (10, "0012345678"))

    def test_a_device_that_goes_away_fails_every_later_read(self):
        self.configure(self.simulate("--uid", "7", "--wait-reader", "--every", "50",
                                     "--disconnect-after", "1"))
        self.open()
        self.assertEqual(self.next_answer(), (10, "0000000007"))
        answer, uid = self.next_answer()
        self.assertEqual((answer, uid), (ERROR_DEVICE, ""))
        self.assertIn("the device went away", self.comid.last_error())
        self.assertEqual(self.comid.read(self.reader), (ERROR_DEVICE, ""))

    def test_close_from_another_thread_ends_a_waiting_read(self):
        master, slave = os.openpty()
        tty.setraw(master)
        try:
            # A read sends "R" first, then waits a minute for a card that never comes.
            self.configure(os.ttyname(slave), "readcmd=52\ntimeouts=60000\n")
            self.open()
            answers = []
            reading = threading.Thread(target=lambda: answers.append(self.comid.read(self.reader)))
            reading.start()
            self.assertEqual(os.read(master, 1), b"R")  # the read is under way
            self.comid.close(self.reader)
            self.reader = None
            reading.join(timeout=30)
            self.assertFalse(reading.is_alive(), "the read still waits after comid_close")
            self.assertEqual(answers, [(0, "")])
        finally:
            os.close(master)
            os.close(slave)

    def test_the_last_error_belongs_to_the_calling_thread(self):
        missing = os.path.join(self.folder.name, "missing")
        self.assertFalse(self.comid.open(missing))
        mine = self.comid.last_error()
        self.assertIn("does not exist", mine)
        theirs = []

        def other():
            self.comid.read(None)
            theirs.append(self.comid.last_error())

        thread = threading.Thread(target=other)
        thread.start()
        thread.join()
        self.assertEqual(theirs, ["no reader given"])
        self.assertEqual(self.comid.last_error(), mine)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    LIBRARY, COMID = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
