#include "uibase.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

namespace uibase {

bool parseHexCommand(const std::string& command, std::string& bytes) {
    bytes.clear();
    std::size_t i = 0;
    while (i < command.size()) {
        if (isBlank(command[i])) {
            ++i;
            continue;
        }
        // A byte is two hex digits; blanks may stand between bytes, not inside one.
        if (i + 1 >= command.size())
            return false;
        const int high = hexValue(command[i]);
        const int low = hexValue(command[i + 1]);
        if (high < 0 || low < 0)
            return false;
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
