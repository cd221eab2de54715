// The terminal driver gathering a line for a serial wait: canonical mode with nothing of line
// editing left (no echo, no signals, no special character but the end byte), so that a wait on
// the port wakes once the end byte (or a line feed, which always ends a driver line) has come
// rather than at every byte. Nothing is read in this mode: the wait leaves it before it reads,
// because the driver drops a NUL that ends what it was holding and cuts a line over its limit.
#pragma once

#include <termios.h>

#include <cstddef>

#include "export.h"

namespace kutility {
namespace serial_port {

// The driver holds no longer line than this; past it, it keeps only the line's end.
constexpr std::size_t kDriverLineLimit = 4095;

// `raw` (the port's raw settings) with the driver gathering lines that end at `endByte` (1 to
// 255).
termios lineGatheringSettings(const termios& raw, unsigned char endByte);

// Whether this kernel's driver gathers lines as the wait needs: on a pseudo-terminal, once a
// process, every byte value passes unchanged, a line without its end is not reported, the end
// byte and a line feed are, leaving canonical mode shows all that is there, and bytes there
// when it is entered are reported and pass unchanged.
KUTILITY_API bool driverGathersLines();

// Whether the terminal `fd`, set to `raw`, takes those settings as asked (it runs the kernel's
// own line discipline). Leaves it set to `raw`.
bool terminalTakesLineGathering(int fd, const termios& raw, unsigned char endByte);

}  // namespace serial_port
}  // namespace kutility
