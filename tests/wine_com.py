"""COM ports of a Wine prefix on pseudo-terminals, for the serial tests of the Windows build.

Wine opens \\\\.\\COMn through the link dosdevices/comn of its prefix, so a link to the slave side
of a pseudo-terminal makes a COM port whose device the test plays on the master side.
"""

import contextlib
import fcntl
import os
import subprocess
import sys
import termios
import tty

# Takes the terminal as its session's controlling terminal, says so, and keeps it until its
# input ends (the test is over) or the terminal hangs up.
_HOLDER = """
import os, sys
os.close(os.open(sys.argv[1], os.O_RDWR))
print("held", flush=True)
sys.stdin.read()
"""


def ensure_prefix(wine_run, prefix):
    """Creates the prefix (wine-run.sh does on first use) so that its dosdevices folder exists."""
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        subprocess.run([wine_run, prefix, "cmd", "/c", "exit", "0"], check=True,
                       stdout=subprocess.DEVNULL)


def dosdevice(prefix, number):
    return os.path.join(prefix, "dosdevices", "com%d" % number)


class Pty:
    """A pseudo-terminal in raw mode: the test plays the device on `master`, Wine opens `path`."""

    def __init__(self):
        self.master, self._slave = os.openpty()
        # Terminal settings of a pseudo-terminal are its slave side's, also when set through
        # the master: no echo and no line editing before Wine sets the port up.
        tty.setraw(self.master)
        self.path = os.ttyname(self._slave)
        # Wine's server opens a port without O_NOCTTY: a terminal that is no session's
        # controlling terminal would become the server's, which then takes a hang-up's SIGHUP
        # (and dumps its objects on its error output). A session of our own holds it first.
        self._holder = subprocess.Popen([sys.executable, "-c", _HOLDER, self.path],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        start_new_session=True)
        if self._holder.stdout.readline() != b"held\n":
            raise RuntimeError("could not hold " + self.path)

    def line_speed(self):
        """The line speed the port is set to, as a termios constant."""
        return termios.tcgetattr(self._slave)[4]

    def set_line_speed(self, speed):
        settings = termios.tcgetattr(self._slave)
        settings[4] = settings[5] = speed
        termios.tcsetattr(self._slave, termios.TCSANOW, settings)

    def send(self, data):
        while data:
            data = data[os.write(self.master, data):]

    def close(self):
        """The device goes away: the port sees a hang-up."""
        if self.master < 0:
            return
        os.close(self.master)
        os.close(self._slave)
        self.master = -1
        self._holder.stdin.close()
        self._holder.wait()


def map_port(link, target):
    """Points the link at `target`, replacing what it pointed at in one step."""
    temporary = "%s.%d" % (link, os.getpid())
    os.symlink(target, temporary)
    os.replace(temporary, link)


@contextlib.contextmanager
def _ports_locked(prefix):
    """Held while port links are claimed or released, by every test process of the prefix."""
    with open(os.path.join(prefix, "dosdevices", ".comid-test-ports.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def claim_port(prefix, target, first=40, last=255):
    """Links the first free COM port number from `first` on to `target`; answers the number.

    A link whose pseudo-terminal is gone was left by a test that was killed: it is free again.
    """
    with _ports_locked(prefix):
        for number in range(first, last + 1):
            link = dosdevice(prefix, number)
            if os.path.lexists(link) and not os.path.exists(link):
                os.unlink(link)
            try:
                os.symlink(target, link)
                return number
            except FileExistsError:
                continue
    raise RuntimeError("no free COM port number from %d to %d in %s"
                       % (first, last, os.path.join(prefix, "dosdevices")))


def release_port(prefix, number):
    """Removes the link of a port claimed with claim_port.

    Under the same lock: a claim_port running meanwhile could otherwise see the link still
    there, then find it gone when it removes it as stale, and fail.
    """
    with _ports_locked(prefix):
        link = dosdevice(prefix, number)
        if os.path.lexists(link):
            os.unlink(link)
