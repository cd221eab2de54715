// The POSIX steps of the serial port that asio leaves out.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "serial_port.h"

namespace kutility {
namespace serial_port {

namespace {

// Device numbers of the Unix 98 pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned int kPtySlaveMajorFirst = 136;
constexpr unsigned int kPtySlaveMajorLast = 143;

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

}  // namespace

std::string numberedPortPath(unsigned number) {
    return "/dev/ttyS" + std::to_string(number - 1);
}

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

std::size_t discardInput(asio::serial_port& port) {
    const int fd = port.native_handle();
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) {
        waiting = 0;
    }
    ::tcflush(fd, TCIFLUSH);
    return waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
}

void release(asio::serial_port& port) {
    // The exclusive flag belongs to the terminal, not to our descriptor: it would outlive our
    // close while anyone else holds the port open, and refuse our own next open.
    if (port.is_open()) {
        ::ioctl(port.native_handle(), TIOCNXCL);
    }
}

int osError(const std::error_code& error) {
    const bool fromOs =
        error.category() == asio::system_category() || error.category() == std::system_category();
    if (fromOs && error.value() > 0) {
        return error.value();
    }
    return EIO;
}

}  // namespace serial_port
}  // namespace kutility
