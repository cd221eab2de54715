#include "textutil.h"
#include "uibase.h"

namespace uibase {

bool parseHexCommand(const std::string& command, std::string& bytes) {
    bytes.clear();
    std::size_t i = 0;
    while (i < command.size()) {
        if (textutil::isWhitespace(command[i])) {
            ++i;
            continue;
        }
        // A byte is two hex digits; blanks may stand between bytes, not inside one.
        if (i + 1 >= command.size()) {
            return false;
        }
        const int high = textutil::hexDigit(command[i]);
        const int low = textutil::hexDigit(command[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

}  // namespace uibase

int sendComCmd(const std::string& command, ICommunicator& comm, bool asText) {
    std::string bytes;
    if (asText) {
        bytes = command;
    } else if (!uibase::parseHexCommand(command, bytes)) {
        return -1;
    }
    comm.discardInput();
    if (bytes.empty()) {
        return 0;
    }
    return comm.write(bytes.data(), static_cast<int>(bytes.size()));
}
