// The POSIX serial device: the terminal opened and set up with termios, waited for in one
// ppoll() on the port and the interrupt pipe, and read with one read() of all that is there.
// Where the plan allows, the wait lets the terminal driver gather the message first: it
// watches for the end byte in canonical mode (line_gathering_posix.h), or sleeps on a timer
// while a count comes, and leaves either before it reads.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <iterator>

#include "deadline.h"
#include "interrupt_platform.h"
#include "line_gathering_posix.h"
#include "os_error.h"
#include "serial_port.h"
#include "termios_speeds_posix.h"

namespace kutility {
namespace serial_port {

namespace {

using detail::lastOsError;

// Device numbers of the Unix 98 pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned int kPtySlaveMajorFirst = 136;
constexpr unsigned int kPtySlaveMajorLast = 143;

const TermiosSpeed* findSpeed(int baud) {
    const auto found = std::find_if(std::begin(kTermiosSpeeds), std::end(kTermiosSpeeds),
                                    [baud](const TermiosSpeed& s) { return s.baud == baud; });
    return found != std::end(kTermiosSpeeds) ? found : nullptr;
}

// VMIN is one byte wide.
constexpr std::size_t kMostBytesToWakeFor = 255;

// The time from now until `deadline` for ppoll; zero once it has passed.
timespec timeUntil(Clock::time_point deadline) {
    const auto ns = detail::timeLeft<std::chrono::nanoseconds>(deadline);
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return t;
}

// A pseudo-terminal always carries 8 data bits without parity and says so when asked back;
// the C library then reports EINVAL although all else was applied. Its bytes pass unchanged
// whatever the framing, so that is no failure for it.
bool pseudoTerminalTookTheRest(int fd, const termios& wanted) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned int devMajor = major(st.st_rdev);
    if (devMajor < kPtySlaveMajorFirst || devMajor > kPtySlaveMajorLast) {
        return false;
    }
    termios now{};
    if (::tcgetattr(fd, &now) != 0) {
        return false;
    }
    const tcflag_t framing = CSIZE | PARENB;
    return (now.c_cflag & ~framing) == (wanted.c_cflag & ~framing) &&
           cfgetispeed(&now) == cfgetispeed(&wanted) && cfgetospeed(&now) == cfgetospeed(&wanted);
}

// Raw bytes in and out with the line settings of `settings`: no echo, no translation, no
// signals, no flow control, no modem control lines awaited; a read wakes at the first byte.
void makeRaw(termios& tio, const SerialSettings& settings) {
    ::cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    const speed_t speed = findSpeed(settings.baud)->code;  // the parser took only these
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);

    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    tio.c_cflag |= settings.dataBits == 5   ? CS5
                   : settings.dataBits == 6 ? CS6
                   : settings.dataBits == 7 ? CS7
                                            : CS8;
    // With 5 data bits a UART sends 1.5 stop bits for CSTOPB.
    if (settings.stopBits == StopBits::one) {
        tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    } else {
        tio.c_cflag |= CSTOPB;
    }

    // CMSPAR left by an earlier user would turn even and odd parity into space and mark.
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    if (settings.parity == Parity::none) {
        tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
        tio.c_iflag |= IGNPAR;
        return;
    }
    tio.c_cflag |= PARENB;
    if (settings.parity == Parity::odd || settings.parity == Parity::mark) {
        tio.c_cflag |= PARODD;
    }
    if (settings.parity == Parity::mark || settings.parity == Parity::space) {
        tio.c_cflag |= CMSPAR;
    }
    // Parity checked; a byte that fails it arrives as 0.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | PARMRK);
    tio.c_iflag |= INPCK;
}

// Whether `fd` is the terminal that controls this process (port=/dev/tty, or the terminal the
// host runs in): the only terminal whose settings someone else (the shell) relies on after us.
bool isControllingTerminal(int fd) {
    const pid_t session = ::tcgetsid(fd);
    return session != -1 && session == ::getsid(0);
}

class PosixDevice final : public Device {
public:
    explicit PosixDevice(int fd) : m_fd(fd) {}

    ~PosixDevice() override {
        if (m_restoreAtClose) {
            ::tcsetattr(m_fd, TCSANOW, &m_before);
        }
        // The exclusive flag belongs to the terminal, not to our descriptor: it would outlive
        // our close while anyone else holds the port open, and refuse our own next open.
        if (m_exclusive) {
            ::ioctl(m_fd, TIOCNXCL);
        }
        if (m_timer >= 0) {
            ::close(m_timer);
        }
        ::close(m_fd);
    }

    // Claims the port for this process alone, before any setting of it changes (a busy port's
    // user keeps its settings), then applies `settings`. Answers 0 or the OS error code.
    int setUp(const SerialSettings& settings, AtClose atClose) {
        // The lock keeps out every cooperating opener, root included; TIOCEXCL keeps out any
        // further open by an unprivileged process. A path that is no terminal fails here.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            return errno == EWOULDBLOCK ? EBUSY : lastOsError();
        }
        if (::ioctl(m_fd, TIOCEXCL) != 0) {
            return lastOsError();
        }
        m_exclusive = true;
        if (::tcgetattr(m_fd, &m_before) != 0) {
            return lastOsError();
        }
        m_restoreAtClose = atClose == AtClose::restoreSettings || isControllingTerminal(m_fd);

        termios tio = m_before;
        makeRaw(tio, settings);
        if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
            const int error = lastOsError();
            if (!(error == EINVAL && pseudoTerminalTookTheRest(m_fd, tio))) {
                return error;
            }
        }
        // What the terminal kept, the base of every later change of VMIN.
        if (::tcgetattr(m_fd, &m_raw) != 0) {
            return lastOsError();
        }
        m_wakeAfter = m_raw.c_cc[VMIN];
        // Only a record of a known length is worth waiting for whole: an end byte or the gap
        // must be seen as soon as it comes.
        m_mayWaitForRecords = settings.length > 1 && settings.endByte < 0;
        m_character = std::chrono::microseconds(settings.characterMicros());
        setUpGathering(settings);
        return 0;
    }

    Arrival readSome(char* into, std::size_t room, Clock::time_point deadline,
                     std::size_t wakeAfter, const Gathering& gathering) override {
        setWakeAfter(wakeAfter);
        Arrival got;
        if (m_paced && gatheredWait(into, room, deadline, gathering, got)) {
            return got;
        }
        return waitByteByByte(into, room, deadline);
    }

    WriteEnd writeAll(const char* bytes, std::size_t count, Clock::time_point deadline,
                      std::size_t& sent, int& error) override {
        sent = 0;
        error = 0;
        while (sent < count) {
            const ssize_t n = ::write(m_fd, bytes + sent, count - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (Clock::now() >= deadline || !awaitWritable(deadline, error)) {
                    if (error != 0) {
                        return WriteEnd::failed;
                    }
                    error = ETIMEDOUT;
                    return WriteEnd::stuck;
                }
                continue;
            }
            error = n == 0 ? EIO : lastOsError();
            return WriteEnd::failed;
        }
        return WriteEnd::sent;
    }

    std::size_t discardInput() override {
        int waiting = 0;
        if (::ioctl(m_fd, FIONREAD, &waiting) != 0) {
            waiting = 0;
        }
        ::tcflush(m_fd, TCIFLUSH);
        m_emptyAt = Clock::now();
        m_emptyKnown = true;
        return waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
    }

private:
    static Arrival failed(int error) {
        Arrival a;
        a.end = Arrival::End::failed;
        a.error = error;
        return a;
    }

    // The driver watches for the end byte where this kernel and this terminal let it (not for
    // a NUL, which the driver cannot watch for); a count is slept for on a timer of its own,
    // which keeps its time (a poll's own time-out may run late by the thread's timer slack).
    void setUpGathering(const SerialSettings& settings) {
        if (settings.endByte > 0 && driverGathersLines()) {
            const auto end = static_cast<unsigned char>(settings.endByte);
            m_gatherLines = terminalTakesLineGathering(m_fd, m_raw, end);
            m_lineGathering = lineGatheringSettings(m_raw, end);
        }
        if (settings.length > 0 && settings.endByte < 0) {
            m_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        }
    }

    // The plain wait: woken by each byte that comes.
    Arrival waitByteByByte(char* into, std::size_t room, Clock::time_point deadline) {
        for (;;) {
            pollfd entries[2] = {{m_fd, POLLIN, 0}, {detail::interruptDescriptor(), POLLIN, 0}};
            const nfds_t count = entries[1].fd >= 0 ? 2 : 1;
            const timespec left = timeUntil(deadline);
            if (::ppoll(entries, count, &left, nullptr) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return failed(lastOsError());
            }
            const short port = entries[0].revents;
            if (port != 0) {
                if ((port & POLLNVAL) != 0) {
                    return failed(EBADF);
                }
                const Arrival got = take(into, room, (port & (POLLHUP | POLLERR)) != 0);
                if (got.end != Arrival::End::deadline || Clock::now() >= deadline) {
                    return got;
                }
                continue;  // woken with nothing to read after all
            }
            const bool interrupted = count == 2 && entries[1].revents != 0;
            if (!interrupted && Clock::now() < deadline) {
                continue;
            }
            // The driver waits for more than one byte: fewer may be there.
            if (m_wakeAfter > 1) {
                const Arrival got = take(into, room, false);
                if (got.end != Arrival::End::deadline) {
                    return got;
                }
            }
            Arrival none;
            none.end = interrupted ? Arrival::End::interrupted : Arrival::End::deadline;
            return none;
        }
    }

    // A wait that lets the driver gather first, as `gathering` allows: answers true with how
    // it ended, or false when nothing came meanwhile and the wait goes on byte by byte. Every
    // read is made in raw mode.
    bool gatheredWait(char* into, std::size_t room, Clock::time_point deadline,
                      const Gathering& gathering, Arrival& got) {
        const Clock::time_point now = Clock::now();
        const bool watch = m_gatherLines && gathering.watchUntil > now;
        const bool sleep = !watch && m_timer >= 0 && gathering.sleepUntil > now;
        if (!watch && !sleep) {
            return false;
        }
        // What is there is taken at once: the driver gathers from empty.
        got = take(into, room, false);
        if (got.end != Arrival::End::deadline) {
            return true;
        }
        const Clock::time_point until =
            std::min({watch ? gathering.watchUntil : gathering.sleepUntil, deadline,
                      m_emptyAt + m_character * static_cast<long>(GatherPlan::kLongestGathered)});
        if (watch) {
            if (::tcsetattr(m_fd, TCSANOW, &m_lineGathering) != 0) {
                m_gatherLines = false;
                return false;
            }
        } else if (!armTimer(until)) {
            return false;
        }
        short port = 0;
        bool interrupted = false;
        const int error = waitGathering(until, watch, port, interrupted);
        // Back to the settings of the open: lines are watched for only with an end byte, where
        // VMIN never moves.
        if (watch && ::tcsetattr(m_fd, TCSANOW, &m_raw) != 0) {
            got = failed(lastOsError());  // the driver still gathers: no read is safe
            return true;
        }
        if (error != 0 || (port & POLLNVAL) != 0) {
            got = failed(error != 0 ? error : EBADF);
            return true;
        }
        got = take(into, room, (port & (POLLHUP | POLLERR)) != 0);
        if (watch && got.end == Arrival::End::bytes && got.count == room) {
            checkDriverLimit(got.count);
        }
        if (got.end != Arrival::End::deadline) {
            return true;
        }
        if (interrupted) {
            got.end = Arrival::End::interrupted;
            return true;
        }
        return false;
    }

    // Until `until`, a line the driver reports (watching), the timer (sleeping), the port's
    // hang-up or the interrupt. Answers 0 or the OS error code.
    int waitGathering(Clock::time_point until, bool watch, short& port, bool& interrupted) {
        for (;;) {
            // A sleep asks for no input, and still hears of a hang-up.
            pollfd entries[3] = {{m_fd, static_cast<short>(watch ? POLLIN : 0), 0},
                                 {watch ? -1 : m_timer, POLLIN, 0},
                                 {detail::interruptDescriptor(), POLLIN, 0}};
            const timespec left = timeUntil(until);
            if (::ppoll(entries, 3, &left, nullptr) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return lastOsError();
            }
            port = entries[0].revents;
            interrupted = entries[2].revents != 0;
            if (entries[1].revents != 0) {
                std::uint64_t expirations = 0;
                (void)!::read(m_timer, &expirations, sizeof expirations);
                return 0;
            }
            if (port != 0 || interrupted || Clock::now() >= until) {
                return 0;
            }
        }
    }

    bool armTimer(Clock::time_point until) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
        itimerspec at{};
        at.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        at.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0) {
            at.it_value.tv_nsec = 1;  // zero would disarm it
        }
        if (::timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &at, nullptr) == 0) {
            return true;
        }
        ::close(m_timer);
        m_timer = -1;
        return false;
    }

    // A line that filled the driver while it gathered may have lost bytes there: no more
    // gathering of lines on this port.
    void checkDriverLimit(std::size_t taken) {
        int waiting = 0;
        if (::ioctl(m_fd, FIONREAD, &waiting) != 0 ||
            taken + static_cast<std::size_t>(std::max(waiting, 0)) >= kDriverLineLimit) {
            m_gatherLines = false;
        }
    }

    // One read of all that is there; End::deadline when nothing is.
    Arrival take(char* into, std::size_t room, bool hungUp) {
        for (;;) {
            const ssize_t n = ::read(m_fd, into, room);
            if (n > 0) {
                notePace(static_cast<std::size_t>(n), room);
                Arrival a;
                a.end = Arrival::End::bytes;
                a.count = static_cast<std::size_t>(n);
                return a;
            }
            if (n == 0) {
                return failed(EIO);  // end of file: the terminal hung up
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_emptyAt = Clock::now();
                m_emptyKnown = true;
                return hungUp ? failed(EIO) : Arrival();
            }
            return failed(lastOsError());
        }
    }

    // Whether the line keeps to its speed: more bytes than it can carry since the driver was
    // last seen empty (a pseudo-terminal or a USB device written to faster) would sit in the
    // driver during a gathering, adding its time to each message, and could fill it. Such a
    // line is read byte by byte until it keeps to its speed again.
    void notePace(std::size_t count, std::size_t room) {
        const Clock::time_point now = Clock::now();
        if (m_emptyKnown && m_character.count() > 0) {
            const auto carried = (now - m_emptyAt) * 5 / 4 / m_character + 2;
            m_paced = static_cast<long long>(count) <= static_cast<long long>(carried);
        }
        m_emptyKnown = count < room;
        m_emptyAt = now;
    }

    // Until `deadline` for room to write; false when it passed or waits are interrupted
    // (`error` 0), or the wait failed (`error` set).
    bool awaitWritable(Clock::time_point deadline, int& error) const {
        for (;;) {
            pollfd entries[2] = {{m_fd, POLLOUT, 0}, {detail::interruptDescriptor(), POLLIN, 0}};
            const nfds_t count = entries[1].fd >= 0 ? 2 : 1;
            const timespec left = timeUntil(deadline);
            if (::ppoll(entries, count, &left, nullptr) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = lastOsError();
                return false;
            }
            if (entries[0].revents != 0) {
                return true;  // room, or an error the next write reports
            }
            if ((count == 2 && entries[1].revents != 0) || Clock::now() >= deadline) {
                return false;
            }
        }
    }

    // Lets the terminal driver wake a wait only once `bytes` have arrived (VMIN with VTIME 0:
    // poll() reports input only when that many are there). Changed only when it differs, so a
    // run of whole records costs no call for it.
    void setWakeAfter(std::size_t bytes) {
        if (!m_mayWaitForRecords) {
            return;
        }
        const auto wanted =
            static_cast<cc_t>(std::min(std::max<std::size_t>(bytes, 1), kMostBytesToWakeFor));
        if (wanted == m_wakeAfter) {
            return;
        }
        termios tio = m_raw;
        tio.c_cc[VMIN] = wanted;
        if (::tcsetattr(m_fd, TCSANOW, &tio) == 0) {
            m_wakeAfter = wanted;
            return;
        }
        // Left as it is: every wait then looks for fewer bytes at its end.
        m_mayWaitForRecords = false;
        termios now{};
        if (::tcgetattr(m_fd, &now) == 0) {
            m_wakeAfter = now.c_cc[VMIN];
        }
    }

    int m_fd;
    bool m_exclusive = false;
    bool m_restoreAtClose = false;
    bool m_mayWaitForRecords = false;
    cc_t m_wakeAfter = 1;  // the terminal's VMIN
    termios m_before{};    // the settings found at open
    termios m_raw{};       // the settings made at open

    std::chrono::microseconds m_character{0};
    bool m_gatherLines = false;  // the driver may watch for the end byte
    termios m_lineGathering{};   // the settings for that
    int m_timer = -1;            // a timer for sleeping while a count comes
    bool m_paced = true;         // the line keeps to its speed
    bool m_emptyKnown = false;   // the driver was seen empty at m_emptyAt
    Clock::time_point m_emptyAt;
};

}  // namespace

bool speedSupported(int baud) {
    return findSpeed(baud) != nullptr;
}

std::string numberedPortPath(unsigned number) {
    return "/dev/ttyS" + std::to_string(number - 1);
}

std::unique_ptr<Device> open(const std::string& path, const SerialSettings& settings,
                             AtClose atClose, int& error) {
    // O_NOCTTY: a port never becomes our controlling terminal. Not inherited by programs the
    // host starts.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = lastOsError();
        return nullptr;
    }
    auto device = std::make_unique<PosixDevice>(fd);
    error = device->setUp(settings, atClose);
    if (error != 0) {
        return nullptr;
    }
    return device;
}

}  // namespace serial_port
}  // namespace kutility
