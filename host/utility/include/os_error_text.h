// The OS's words for an error, as every message of the project gives them.
#pragma once

#include <string>
#include <system_error>

#include "export.h"

namespace kutility {

// The system's text for an error code (errno on POSIX; GetLastError or Winsock codes on
// Windows) in UTF-8, on one line and without a closing full stop. On Windows, whose texts name
// no number, the code follows in brackets ("Access is denied (error 5)"); a code the system has
// no text for is "system error N".
KUTILITY_API std::string osErrorText(int code);

// The same for an error that the standard library or asio reports: OS codes as above, the
// others (errno values of the generic category) in the library's words.
KUTILITY_API std::string osErrorText(const std::error_code& error);

}  // namespace kutility
