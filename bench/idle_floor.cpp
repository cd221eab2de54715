// The least a program can do that wakes every N milliseconds (default 200): the floor of an idle
// wait on this machine, measured beside `comid read` by bench/e2e.py. With a device path it
// waits on that terminal instead, as every reader of a serial port must: the floor of a wait on
// a port. Ends by a signal.
#include <fcntl.h>
#include <poll.h>

#include <cstdlib>

int main(int argc, char** argv) {
    const int ms = argc > 1 ? std::atoi(argv[1]) : 200;
    pollfd port{-1, POLLIN, 0};
    if (argc > 2) {
        port.fd = ::open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (port.fd < 0) {
            return 1;
        }
    }
    for (;;) {
        ::poll(port.fd >= 0 ? &port : nullptr, port.fd >= 0 ? 1 : 0, ms);
    }
}
