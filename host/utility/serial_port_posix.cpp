// The POSIX serial device: asio's serial port, waited for with a timer and the interrupt pipe,
// plus the steps asio leaves out (exclusive access, mark and space parity, flushing input).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/serial_port.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "serial_port.h"
#include "timed_wait_posix.h"

namespace kutility {
namespace serial_port {

namespace {

// Device numbers of the Unix 98 pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned int kPtySlaveMajorFirst = 136;
constexpr unsigned int kPtySlaveMajorLast = 143;

// The OS error code for an error that asio reported (end of file counts as an I/O error);
// always positive.
int osError(const std::error_code& error) {
    const bool fromOs =
        error.category() == asio::system_category() || error.category() == std::system_category();
    if (fromOs && error.value() > 0) {
        return error.value();
    }
    return EIO;
}

int lastError() {
    return errno > 0 ? errno : EIO;
}

// Raw bytes in and out, no modem control lines awaited: what asio's own open would set.
int makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return lastError();
    }
    ::cfmakeraw(&tio);
    tio.c_iflag |= IGNPAR;
    tio.c_cflag |= CREAD | CLOCAL;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return lastError();
    }
    return 0;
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

// Opens `path` for this process alone, in raw mode, into `port`. Answers 0 or the OS error
// code; the port is closed again on failure.
int openExclusive(asio::serial_port& port, const std::string& path) {
    // Opened here rather than by asio, so that the port is claimed before any setting of it
    // changes (a busy port's user keeps its settings) and is not inherited by programs the
    // host starts. O_NOCTTY: a port never becomes our controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return lastError();
    }
    // The lock keeps out every cooperating opener, root included; TIOCEXCL keeps out any
    // further open by an unprivileged process. A path that is no terminal fails here (ENOTTY).
    int error = 0;
    bool exclusive = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? EBUSY : lastError();
    } else if (::ioctl(fd, TIOCEXCL) != 0) {
        error = lastError();
    } else {
        exclusive = true;
        error = makeRaw(fd);
    }
    if (error == 0) {
        std::error_code ec;
        port.assign(fd, ec);
        if (ec) {
            error = osError(ec);
        }
    }
    if (error != 0) {
        if (exclusive) {
            ::ioctl(fd, TIOCNXCL);
        }
        ::close(fd);
    }
    return error;
}

// Applies the line settings in one step: asio's option classes (speed, data bits, parity
// none/odd/even, stop bits, no flow control) written into the terminal's settings record, plus
// what they do not reach (mark and space parity). Answers 0 or the OS error code.
int applyLineSettings(asio::serial_port& port, const SerialSettings& settings) {
    using Base = asio::serial_port_base;
    const int fd = port.native_handle();
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return lastError();
    }

    const Base::parity::type parity = settings.parity == Parity::odd    ? Base::parity::odd
                                      : settings.parity == Parity::even ? Base::parity::even
                                                                        : Base::parity::none;
    // With 5 data bits a UART sends 1.5 stop bits for CSTOPB; asio refuses 1.5 on POSIX.
    const Base::stop_bits::type stop =
        settings.stopBits == StopBits::one ? Base::stop_bits::one : Base::stop_bits::two;
    std::error_code ec;
    Base::baud_rate(static_cast<unsigned>(settings.baud)).store(tio, ec);
    if (!ec) {
        Base::character_size(static_cast<unsigned>(settings.dataBits)).store(tio, ec);
    }
    if (!ec) {
        Base::parity(parity).store(tio, ec);
    }
    if (!ec) {
        Base::stop_bits(stop).store(tio, ec);
    }
    if (!ec) {
        Base::flow_control(Base::flow_control::none).store(tio, ec);
    }
    if (ec) {
        return osError(ec);
    }

    // CMSPAR left by an earlier user would turn even and odd parity into space and mark.
    tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
    if (settings.parity == Parity::mark || settings.parity == Parity::space) {
        tio.c_cflag |= PARENB | CMSPAR;
        if (settings.parity == Parity::mark) {
            tio.c_cflag |= PARODD;
        } else {
            tio.c_cflag &= ~static_cast<tcflag_t>(PARODD);
        }
        // As asio does for even and odd: check parity, deliver a bad byte as 0.
        tio.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | PARMRK);
        tio.c_iflag |= INPCK;
    }
    if (::tcsetattr(fd, TCSANOW, &tio) == 0) {
        return 0;
    }
    const int error = lastError();
    return error == EINVAL && pseudoTerminalTookTheRest(fd, tio) ? 0 : error;
}

// Undoes what openExclusive claimed beyond the handle itself; called just before the port is
// closed.
void release(asio::serial_port& port) {
    // The exclusive flag belongs to the terminal, not to our descriptor: it would outlive our
    // close while anyone else holds the port open, and refuse our own next open.
    if (port.is_open()) {
        ::ioctl(port.native_handle(), TIOCNXCL);
    }
}

// The open port with what waits on it: each wait runs the port's own context on the caller's
// thread until the operation completes, its deadline passes or the host interrupts waits.
class PosixDevice final : public Device {
public:
    ~PosixDevice() override {
        std::error_code ignored;
        port.cancel(ignored);
        release(port);
        port.close(ignored);
    }

    std::size_t readSome(char* into, std::size_t room, Clock::time_point deadline,
                         int& error) override {
        std::size_t got = 0;
        error = 0;
        wait.run(
            deadline,
            [&](auto done) {
                port.async_read_some(asio::buffer(into, room),
                                     [&, done](const std::error_code& ec, std::size_t n) {
                                         got = n;
                                         if (ec && ec != asio::error::operation_aborted) {
                                             error = osError(ec);
                                         }
                                         done();
                                     });
            },
            [this] { cancel(); });
        return got;
    }

    WriteEnd writeAll(const char* bytes, std::size_t count, Clock::time_point deadline,
                      std::size_t& sent, int& error) override {
        std::error_code outcome;
        sent = 0;
        wait.run(
            deadline,
            [&](auto done) {
                asio::async_write(port, asio::buffer(bytes, count),
                                  [&, done](const std::error_code& ec, std::size_t n) {
                                      sent = n;
                                      outcome = ec;
                                      done();
                                  });
            },
            [this] { cancel(); });
        error = outcome ? osError(outcome == asio::error::operation_aborted
                                      ? std::error_code(asio::error::timed_out)
                                      : outcome)
                        : 0;
        if (!outcome) {
            return WriteEnd::sent;
        }
        return outcome == asio::error::operation_aborted ? WriteEnd::stuck : WriteEnd::failed;
    }

    std::size_t discardInput() override {
        const int fd = port.native_handle();
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0) {
            waiting = 0;
        }
        ::tcflush(fd, TCIFLUSH);
        return waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
    }

    asio::io_context context{1};
    asio::serial_port port{context};
    kutility::detail::TimedWait wait{context};

private:
    void cancel() {
        std::error_code ignored;
        port.cancel(ignored);
    }
};

}  // namespace

bool speedSupported(int baud) {
    // The speeds termios names (and asio's baud_rate sets), up to 4 Mbit/s.
    static const int kSpeeds[] = {50,     75,      110,     134,     150,     200,     300,
                                  600,    1200,    1800,    2400,    4800,    9600,    19200,
                                  38400,  57600,   115200,  230400,  460800,  500000,  576000,
                                  921600, 1000000, 1152000, 2000000, 3000000, 3500000, 4000000};
    return std::find(std::begin(kSpeeds), std::end(kSpeeds), baud) != std::end(kSpeeds);
}

std::string numberedPortPath(unsigned number) {
    return "/dev/ttyS" + std::to_string(number - 1);
}

std::unique_ptr<Device> open(const std::string& path, const SerialSettings& settings, int& error) {
    auto device = std::make_unique<PosixDevice>();
    error = openExclusive(device->port, path);
    if (error == 0) {
        error = applyLineSettings(device->port, settings);
    }
    if (error != 0) {
        return nullptr;
    }
    return device;
}

}  // namespace serial_port
}  // namespace kutility
