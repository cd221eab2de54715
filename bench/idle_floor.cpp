// The least a program can do that wakes every N milliseconds (default 200): the floor of an idle
// wait on this machine, measured beside `comid read` by bench/e2e.py. Ends by a signal.
#include <poll.h>

#include <cstdlib>

int main(int argc, char** argv) {
    const int ms = argc > 1 ? std::atoi(argv[1]) : 200;
    for (;;) {
        ::poll(nullptr, 0, ms);
    }
}
