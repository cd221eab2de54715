// A line reader of any line length on a pseudo-terminal, for bench/e2e.py's line-length rows:
// each line is blanks, the card as ten digits and CR LF, LENGTH bytes in all, each byte
// written when it would have arrived at BAUD (10 bits a byte). Prints the slave's path, waits
// until a reader opened it and discarded its pending input, waits DELAY ms, then sends COUNT
// lines, one every EVERY_US microseconds, the cards FIRST, FIRST+1, ...; for each a JSON line
//   {"event":"sent","n":N,"uid":"0010000001","t_first_us":T,"t_us":T}
// with CLOCK_MONOTONIC microseconds after its first and its last byte. Then waits for SIGTERM.
//
//   pty_feeder LENGTH COUNT EVERY_US BAUD FIRST DELAY_MS
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::int64_t kNsPerS = 1'000'000'000;
constexpr int kReaderWaitMs = 10'000;
constexpr int kBitsPerByte = 10;

std::int64_t nowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * kNsPerS + t.tv_nsec;
}

void sleepUntil(std::int64_t ns) {
    timespec t{static_cast<time_t>(ns / kNsPerS), static_cast<long>(ns % kNsPerS)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

int fail(const char* what) {
    std::fprintf(stderr, "pty_feeder: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool writeAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// In packet mode every read of the master brings a status byte; a reader discarding its
// input at open shows as TIOCPKT_FLUSHREAD.
bool waitForReader(int master) {
    const std::int64_t deadline = nowNs() + std::int64_t{kReaderWaitMs} * 1'000'000;
    for (;;) {
        const auto left = static_cast<int>((deadline - nowNs()) / 1'000'000);
        pollfd p{master, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) {
            return false;
        }
        char packet[256];
        const ssize_t n = ::read(master, packet, sizeof packet);
        if (n > 0 && packet[0] != TIOCPKT_DATA && (packet[0] & TIOCPKT_FLUSHREAD) != 0) {
            return true;
        }
    }
}

bool number(const char* text, long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    long long length = 0;
    long long count = 0;
    long long everyUs = 0;
    long long baud = 0;
    long long first = 0;
    long long delayMs = 0;
    if (argc != 7 || !number(argv[1], length) || !number(argv[2], count) ||
        !number(argv[3], everyUs) || !number(argv[4], baud) || !number(argv[5], first) ||
        !number(argv[6], delayMs) || length < 12 || length > 4096 || baud <= 0 ||
        first + count > 0xFFFFFFFFLL) {
        std::fprintf(stderr,
                     "usage: pty_feeder LENGTH(12-4096) COUNT EVERY_US BAUD FIRST DELAY_MS\n");
        return 2;
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        return fail("cannot create a pseudo-terminal");
    }
    // Held open so the terminal stays raw and never reports a hang-up between readers.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave < 0 || ::tcgetattr(slave, &tio) != 0) {
        return fail("cannot open the slave side");
    }
    ::cfmakeraw(&tio);
    int packetMode = 1;
    if (::tcsetattr(slave, TCSANOW, &tio) != 0 || ::ioctl(master, TIOCPKT, &packetMode) != 0) {
        return fail("cannot make the terminal raw");
    }
    std::printf("%s\n", name);
    std::fflush(stdout);
    if (!waitForReader(master)) {
        std::fprintf(stderr, "pty_feeder: no reader opened %s\n", name);
        return 1;
    }

    const std::int64_t byteNs = kBitsPerByte * kNsPerS / baud;
    const std::int64_t start = nowNs() + delayMs * 1'000'000;
    std::string line(static_cast<std::size_t>(length), ' ');
    char digits[16];
    for (long long i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%010lld", first + i);
        line.replace(line.size() - 12, 10, digits);
        line.replace(line.size() - 2, 2, "\r\n");
        // Absolute deadlines: the pace holds however long each write takes.
        const std::int64_t lineStart = start + i * everyUs * 1000;
        std::int64_t firstUs = 0;
        for (std::size_t k = 0; k < line.size(); ++k) {
            sleepUntil(lineStart + static_cast<std::int64_t>(k + 1) * byteNs);
            if (!writeAll(master, &line[k], 1)) {
                return fail("cannot write");
            }
            if (k == 0) {
                firstUs = nowNs() / 1000;
            }
        }
        std::printf(
            "{\"event\":\"sent\",\"n\":%lld,\"uid\":\"%s\",\"t_first_us\":%lld,\"t_us\":%lld}\n",
            i + 1, digits, static_cast<long long>(firstUs), static_cast<long long>(nowNs() / 1000));
        std::fflush(stdout);
    }
    for (;;) {
        ::pause();  // until SIGTERM: the terminal keeps what the reader has not taken yet
    }
}
