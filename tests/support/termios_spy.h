// Remembers the terminal settings that code in this process asks for, and applies them as
// asked. A pseudo-terminal keeps only part of them (it always reports 8 data bits and no
// parity), so a test needs both: what the code asked for, and what the terminal kept.
// Linked into a test program, it stands in for the C library's tcsetattr.
#pragma once

#include <termios.h>

namespace testing_support {

// The settings last asked for on the terminal that `fd` is open on (any descriptor of it);
// false when none were since the program started.
bool lastTermiosAskedFor(int fd, termios& settings);

}  // namespace testing_support
