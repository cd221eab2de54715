// The hardware behind a terminal device as Linux's sysfs describes it.
#pragma once

#include <string>

#include "serial_ports.h"

namespace comid {

// Describes the terminal `name` (e.g. "ttyUSB0") under `classTty` (normally /sys/class/tty):
// for a USB adapter its product, maker, VID:PID, serial number and where it is plugged in;
// for a built-in port its PNP identifier. Fields sysfs does not give stay empty.
PortHardware sysfsTtyHardware(const std::string& classTty, const std::string& name);

}  // namespace comid
