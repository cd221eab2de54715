// Sending device commands and showing messages to the operator.
#pragma once

#include <functional>
#include <string>

#include "communicator.h"
#include "export.h"

// Sends a command to the device on `comm`, after discarding its pending input so that a late
// answer to an earlier command is not taken for this one. With `asText` false the command is
// hexadecimal bytes, blanks allowed ("02 52 03"); with true its characters are sent as they
// are. Answers the number of bytes sent, or -1 for malformed hex (nothing is sent then).
UIBASE_API int sendComCmd(const std::string& command, ICommunicator& comm, bool asText);

// Shows `text` (in the host's code page) to the operator through the installed handler.
// Does not wait. Answers what the handler answers.
UIBASE_API int AllMessageBox(const char* text, unsigned int type, unsigned int flags);

namespace uibase {

using MessageBoxHandler = std::function<int(const char* text, unsigned type, unsigned flags)>;

// Installs the handler for AllMessageBox; an empty handler restores the default (Windows: a
// message box; elsewhere the text in UTF-8 on stderr). Answers the previous handler.
UIBASE_API MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

// Parses a hex command; false when it is malformed.
UIBASE_API bool parseHexCommand(const std::string& command, std::string& bytes);

}  // namespace uibase
