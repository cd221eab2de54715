// comid's output: UTF-8 text shown right on every console, written so that a failure shows (a
// card that cannot be written must not vanish).
#pragma once

#include <cstdio>
#include <string>

namespace comid {

// Writes `text` (UTF-8) to `out` (stdout or stderr) and flushes it. A Windows console gets it
// as UTF-16 through WriteConsoleW, so that every character shows whatever the console's code
// page; a file or pipe, and every POSIX output, the UTF-8 bytes. Answers 0, or the OS error
// (errno value) when the text did not reach the stream: a full disk, a closed stream, a reader
// of the pipe that went away.
int writeText(std::FILE* out, const std::string& text);

// Writes `text` to `out` as it is, bytes unchanged, and flushes it; answers as writeText.
int writeBytes(std::FILE* out, const std::string& text);

// writeText of `line` and a line end.
int writeLine(std::FILE* out, const std::string& line);

// On a platform where a program may start with standard input, output or error closed, gives
// each closed one a descriptor that refuses writes, so no file the program opens later takes
// its number (and a card's line never lands in the serial port).
void reserveStandardStreams();

// False when standard output refuses writes from the start (closed, or open for reading only).
bool standardOutputWritable();

}  // namespace comid
