#include "line_gathering_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace kutility {
namespace serial_port {

namespace {

// How long the check waits for bytes written to the pseudo-terminal to reach its driver, and
// how long it watches a line without its end not being reported.
constexpr int kArrivalMs = 1000;
constexpr int kUnreportedMs = 5;

// The two ends of a pseudo-terminal, closed when done.
struct Pty {
    int master = -1;
    int slave = -1;
    ~Pty() {
        if (slave >= 0) {
            ::close(slave);
        }
        if (master >= 0) {
            ::close(master);
        }
    }
    bool open() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0) {
            return false;
        }
        slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return slave >= 0;
    }
};

bool readable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, timeoutMs);
        if (n >= 0) {
            return n > 0 && (entry.revents & POLLIN) != 0;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Reads in raw mode until `count` bytes are in or none come for a while.
std::string readRaw(int fd, std::size_t count) {
    std::string got;
    char buffer[512];
    while (got.size() < count && readable(fd, kArrivalMs)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    return got;
}

bool set(int fd, const termios& settings) {
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool probe() {
    Pty pty;
    termios raw{};
    if (!pty.open() || ::tcgetattr(pty.slave, &raw) != 0) {
        return false;
    }
    ::cfmakeraw(&raw);
    raw.c_cflag |= CREAD | CLOCAL;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    constexpr unsigned char kEnd = 0x03;
    const termios gathering = lineGatheringSettings(raw, kEnd);
    if (!set(pty.slave, gathering)) {
        return false;
    }

    // Every byte value but the two that end a line, held unreported, then ended.
    std::string line;
    for (int b = 0; b <= UCHAR_MAX; ++b) {
        if (b != kEnd && b != '\n') {
            line.push_back(static_cast<char>(b));
        }
    }
    if (!writeAll(pty.master, line) || readable(pty.slave, kUnreportedMs) ||
        !writeAll(pty.master, std::string(1, static_cast<char>(kEnd))) ||
        !readable(pty.slave, kArrivalMs) || !set(pty.slave, raw)) {
        return false;
    }
    line.push_back(static_cast<char>(kEnd));
    if (readRaw(pty.slave, line.size()) != line) {
        return false;
    }

    // A line feed ends a driver line whatever the end byte; what follows it is there too.
    const std::string fed("A\nB", 3);
    if (!set(pty.slave, gathering) || !writeAll(pty.master, fed) ||
        !readable(pty.slave, kArrivalMs) || !set(pty.slave, raw) ||
        readRaw(pty.slave, fed.size()) != fed) {
        return false;
    }

    // Bytes there when gathering starts are reported, and a NUL last among them kept.
    const std::string pending("C\0", 2);
    int waiting = 0;
    if (!writeAll(pty.master, pending) || !readable(pty.slave, kArrivalMs)) {
        return false;
    }
    for (int tries = 0; tries < 100 && waiting < 2; ++tries) {
        if (::ioctl(pty.slave, FIONREAD, &waiting) != 0) {
            return false;
        }
        if (waiting < 2) {
            ::poll(nullptr, 0, 1);  // the second byte is on its way
        }
    }
    return waiting == 2 && set(pty.slave, gathering) && readable(pty.slave, 0) &&
           set(pty.slave, raw) && readRaw(pty.slave, pending.size()) == pending;
}

}  // namespace

termios lineGatheringSettings(const termios& raw, unsigned char endByte) {
    termios t = raw;
    t.c_lflag |= ICANON;
    t.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ISIG |
                               IEXTEN | NOFLSH | TOSTOP | FLUSHO | PENDIN | EXTPROC | XCASE);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IUCLC | IXON | IXOFF |
                                        IXANY | IMAXBEL | IUTF8);
    for (cc_t& c : t.c_cc) {
        c = _POSIX_VDISABLE;
    }
    // Without IXON and IXOFF these mean nothing; as they were, a UART that does flow control
    // itself is not set up again at each wait.
    t.c_cc[VSTART] = raw.c_cc[VSTART];
    t.c_cc[VSTOP] = raw.c_cc[VSTOP];
    t.c_cc[VEOL] = endByte;
    return t;
}

bool driverGathersLines() {
    static const bool holds = probe();
    return holds;
}

bool terminalTakesLineGathering(int fd, const termios& raw, unsigned char endByte) {
    int discipline = -1;
    if (::ioctl(fd, TIOCGETD, &discipline) != 0 || discipline != N_TTY) {
        return false;
    }
    const termios wanted = lineGatheringSettings(raw, endByte);
    termios now{};
    const bool took = set(fd, wanted) && ::tcgetattr(fd, &now) == 0 &&
                      (now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == ICANON &&
                      now.c_cc[VEOL] == endByte && (now.c_iflag & (ICRNL | INLCR | IGNCR)) == 0;
    return set(fd, raw) && took;
}

}  // namespace serial_port
}  // namespace kutility
