#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

PtyPair::PtyPair() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        throw std::runtime_error("cannot create a pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    m_slavePath = name;
    // Raw from the start, so nothing the test sends is echoed or translated.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        termios tio{};
        if (::tcgetattr(slave, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slave, TCSANOW, &tio);
        }
        ::close(slave);
    }
}

PtyPair::~PtyPair() {
    closeMaster();
    if (m_heldSlave >= 0) {
        ::close(m_heldSlave);
    }
}

void PtyPair::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("cannot write to the pseudo-terminal");
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string PtyPair::receive(int timeoutMs) {
    std::string got;
    pollfd p{m_master, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0) {
        char chunk[512];
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

bool PtyPair::slaveClosed(int timeoutMs) {
    pollfd p{m_master, 0, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLHUP) != 0;
}

void PtyPair::closeMaster() {
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

int PtyPair::holdSlave() {
    if (m_heldSlave < 0) {
        m_heldSlave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_heldSlave < 0) {
            throw std::runtime_error("cannot open the pseudo-terminal's slave");
        }
    }
    return m_heldSlave;
}

bool PtyPair::slaveHasInput(int timeoutMs) {
    pollfd p{holdSlave(), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace testing_support
