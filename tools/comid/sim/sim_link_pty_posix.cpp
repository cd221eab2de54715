// The pseudo-terminal link: the simulator holds the master side, the reader opens the slave.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "sim_link.h"
#include "termios_speeds_posix.h"
#include "uart_line.h"

namespace comid {

namespace {

class PtyLink : public SimLink {
public:
    PtyLink(asio::io_context& io, int master, int slave, std::string path,
            std::optional<kutility::SerialSettings> line)
        : SimLink(io),
          m_master(io, master),
          m_slave(slave),
          m_path(std::move(path)),
          m_watch(io),
          m_line(line) {}

    ~PtyLink() override { ::close(m_slave); }

    std::string name() const override { return m_path; }

    void asyncWrite(const std::string& bytes, Done done) override {
        const std::string* wire = &bytes;
        if (m_line) {
            m_wire = asReceived(bytes);
            wire = &m_wire;
        }
        asio::async_write(
            m_master, asio::buffer(*wire),
            [done = std::move(done)](const std::error_code& error, std::size_t) { done(error); });
    }

    // The master side is in packet mode: each read brings either bytes the reader wrote,
    // behind a TIOCPKT_DATA byte, or one byte of terminal state, which is how a reader
    // discarding its input shows (TIOCPKT_FLUSHREAD).
    void asyncReceive(asio::mutable_buffer buffer, Received received) override {
        m_master.async_read_some(buffer, [this, buffer, received = std::move(received)](
                                             const std::error_code& error, std::size_t n) mutable {
            auto* bytes = static_cast<char*>(buffer.data());
            if (error || n == 0) {
                received(error, 0);
            } else if (bytes[0] == TIOCPKT_DATA) {
                std::size_t count = n - 1;
                if (m_line) {
                    const std::string taken = asSent(std::string(bytes + 1, count));
                    count = std::min(taken.size(), buffer.size());
                    std::memcpy(bytes, taken.data(), count);
                } else {
                    std::memmove(bytes, bytes + 1, count);
                }
                if (count == 0) {
                    asyncReceive(buffer, std::move(received));  // nothing a UART would take
                } else {
                    received(error, count);
                }
            } else {
                if ((bytes[0] & TIOCPKT_FLUSHREAD) != 0) {
                    readerArrived();
                }
                asyncReceive(buffer, std::move(received));
            }
        });
    }

    void asyncWaitReader(Done done) override {
        if (m_readerSeen) {
            asio::post(m_io, [done = std::move(done)] { done(std::error_code()); });
        } else {
            m_readerWaiter = std::move(done);
        }
    }

    void asyncWaitTaken(Done done) override {
        if (!m_watch.is_open() && unread()) {
            // Every read of the slave side is an access event: wake at each and look again.
            const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd >= 0 && ::inotify_add_watch(fd, m_path.c_str(), IN_ACCESS | IN_CLOSE) >= 0) {
                m_watch.assign(fd);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        if (!m_watch.is_open() || !unread()) {
            asio::post(m_io, [done = std::move(done)] { done(std::error_code()); });
            return;
        }
        m_watch.async_read_some(
            asio::buffer(m_events),
            [this, done = std::move(done)](const std::error_code& error, std::size_t) mutable {
                if (error) {
                    done(error);
                } else {
                    asyncWaitTaken(std::move(done));
                }
            });
    }

    void cancel() override {
        m_master.cancel();
        if (m_watch.is_open()) {
            m_watch.cancel();
        }
        if (m_readerWaiter) {
            asio::post(m_io, [done = std::exchange(m_readerWaiter, nullptr)] {
                done(asio::error::operation_aborted);
            });
        }
    }

private:
    // The line as the reader set the terminal up: its speed and stop bits (a pseudo-terminal
    // keeps those, but always carries 8 data bits without parity) and what its input flags do
    // with a character that fails. False when the terminal cannot be asked.
    bool readerLine(kutility::SerialSettings& line, ReceiverFlags& flags) const {
        termios tio{};
        if (::tcgetattr(m_slave, &tio) != 0) {
            return false;
        }
        const speed_t code = ::cfgetispeed(&tio);
        for (const kutility::TermiosSpeed& speed : kutility::kTermiosSpeeds) {
            if (speed.code == code) {
                line.baud = speed.baud;
            }
        }
        line.stopBits =
            (tio.c_cflag & CSTOPB) != 0 ? kutility::StopBits::two : kutility::StopBits::one;
        flags.checkParity = (tio.c_iflag & INPCK) != 0;
        flags.ignoreFailed = (tio.c_iflag & IGNPAR) != 0;
        flags.markFailed = (tio.c_iflag & PARMRK) != 0;
        flags.ignoreBreak = (tio.c_iflag & IGNBRK) != 0;
        return true;
    }

    // What the reader takes from the simulated reader's line.
    std::string asReceived(const std::string& bytes) const {
        kutility::SerialSettings reader;
        ReceiverFlags flags;
        return readerLine(reader, flags) ? receivedThrough(bytes, *m_line, reader, flags) : bytes;
    }

    // What the simulated reader takes from the reader's line (a command sent at the wrong
    // speed is garbage to it too); it passes failed characters on as they came.
    std::string asSent(const std::string& bytes) const {
        kutility::SerialSettings reader;
        ReceiverFlags unused;
        return readerLine(reader, unused) ? receivedThrough(bytes, reader, *m_line, ReceiverFlags{})
                                          : bytes;
    }

    void readerArrived() {
        m_readerSeen = true;
        if (m_readerWaiter) {
            asio::post(
                m_io, [done = std::exchange(m_readerWaiter, nullptr)] { done(std::error_code()); });
        }
    }

    // True while bytes written wait on the slave side. Polling the slave also pushes bytes
    // still on their way through the terminal layer, so a fresh write is never missed.
    bool unread() const {
        pollfd p{m_slave, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    }

    asio::posix::stream_descriptor m_master;
    // Held open so the terminal stays raw, keeps what was written for a reader yet to come,
    // and the master never reports a hang-up while readers come and go.
    int m_slave;
    std::string m_path;
    asio::posix::stream_descriptor m_watch;  // inotify on the slave's path
    std::array<char, 4096> m_events{};
    bool m_readerSeen = false;
    Done m_readerWaiter;
    // The simulated reader's own line, when it is played as a UART; the bytes of the write
    // under way as its reader receives them.
    std::optional<kutility::SerialSettings> m_line;
    std::string m_wire;
};

std::string osError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<SimLink> openPtyLink(asio::io_context& io,
                                     const std::optional<kutility::SerialSettings>& line,
                                     std::string& error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = osError("cannot create a pseudo-terminal");
        return nullptr;
    }
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        error = osError("cannot set up the pseudo-terminal");
        ::close(master);
        return nullptr;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave < 0 || ::tcgetattr(slave, &tio) != 0) {
        error = osError("cannot open the pseudo-terminal's slave side");
        if (slave >= 0) {
            ::close(slave);
        }
        ::close(master);
        return nullptr;
    }
    // Raw: no echo of what the simulator sends, no translation of CR, LF or control bytes.
    ::cfmakeraw(&tio);
    int packetMode = 1;
    if (::tcsetattr(slave, TCSANOW, &tio) != 0 || ::ioctl(master, TIOCPKT, &packetMode) != 0) {
        error = osError("cannot make the pseudo-terminal raw");
        ::close(slave);
        ::close(master);
        return nullptr;
    }
    return std::make_unique<PtyLink>(io, master, slave, name, line);
}

}  // namespace comid
