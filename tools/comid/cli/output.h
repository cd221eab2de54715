// Lines written so that a failure shows: a card that cannot be written must not vanish.
#pragma once

#include <cstdio>
#include <string>

namespace comid {

// Writes `line` and a line end to `out` and flushes it. Answers 0, or the OS error (errno
// value) when the line did not reach the stream: a full disk, a closed stream, a reader of the
// pipe that went away.
int writeLine(std::FILE* out, const std::string& line);

// On a platform where a program may start with standard input, output or error closed, gives
// each closed one a descriptor that refuses writes, so no file the program opens later takes
// its number (and a card's line never lands in the serial port).
void reserveStandardStreams();

// False when standard output refuses writes from the start (closed, or open for reading only).
bool standardOutputWritable();

}  // namespace comid
