// What each platform adds to asio's portable serial port. The read and write semantics live in
// com_communicator.cpp on top of asio; a platform file provides only these few steps.
#pragma once

#include <asio/serial_port.hpp>
#include <cstddef>
#include <string>
#include <system_error>

#include "com_communicator.h"

namespace kutility {
namespace serial_port {

// The device of the platform's numbered port (1 is the first), e.g. /dev/ttyS0 or \\.\COM1.
std::string numberedPortPath(unsigned number);

// Opens `path` for this process alone, in raw mode. Answers 0 or the OS error code; the port
// is closed again on failure.
int openExclusive(asio::serial_port& port, const std::string& path);

// Applies the line settings in one step: asio's option classes (speed, data bits, parity
// none/odd/even, stop bits, no flow control) written into the platform's settings record,
// plus what they do not reach (mark and space parity). Answers 0 or the OS error code.
int applyLineSettings(asio::serial_port& port, const SerialSettings& settings);

// Drops the input the OS holds for the port; answers how many bytes that was when the OS can
// tell, else 0.
std::size_t discardInput(asio::serial_port& port);

// Undoes what openExclusive claimed beyond the handle itself; called just before the port is
// closed.
void release(asio::serial_port& port);

// The OS error code for an error that asio reported (end of file counts as an I/O error);
// always positive.
int osError(const std::error_code& error);

}  // namespace serial_port
}  // namespace kutility
