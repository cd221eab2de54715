// comid's output: UTF-8 text, shown right on every console.
#pragma once

#include <cstdio>
#include <string>

namespace comid {

// Writes `text` (UTF-8) to `out` (stdout or stderr) and flushes it. A Windows console gets it
// as UTF-16 through WriteConsoleW, so that every character shows whatever the console's code
// page; a file or pipe, and every POSIX output, the UTF-8 bytes.
void writeText(std::FILE* out, const std::string& text);

// Writes `text` (UTF-8) to `out` as UTF-16 when it is a Windows console and answers 0, or EIO
// when the console refused it; -1, writing nothing, when `out` is no console (always on POSIX).
int writeToConsole(std::FILE* out, const std::string& text);

}  // namespace comid
