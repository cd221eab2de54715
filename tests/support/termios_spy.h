// Remembers the terminal settings that code in this process asks for, and applies them as
// asked. A pseudo-terminal keeps only part of them (it always reports 8 data bits and no
// parity), so a test needs both: what the code asked for, and what the terminal kept. It also
// counts the waits that let the terminal driver gather bytes: the requests for canonical mode,
// by terminal, and the timed sleeps (timerfd_settime) of the process, so a test can play the
// device's next bytes into such a wait. Linked into a test program, it stands in for the C
// library's tcsetattr and timerfd_settime.
#pragma once

#include <termios.h>

#include <cstddef>

namespace testing_support {

// The settings last asked for on the terminal that `fd` is open on (any descriptor of it);
// false when none were since the program started.
bool lastTermiosAskedFor(int fd, termios& settings);

// How often canonical mode was asked for on the terminal of `fd` since the program started,
// and a wait until that count reaches `count` (false when `timeoutMs` passed first).
std::size_t lineGatherings(int fd);
bool awaitLineGatherings(int fd, std::size_t count, int timeoutMs);

// The same for timed sleeps, in the whole process.
std::size_t timedSleeps();
bool awaitTimedSleeps(std::size_t count, int timeoutMs);

}  // namespace testing_support
