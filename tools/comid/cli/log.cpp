#include "log.h"

#include <cstdio>

#include "output.h"

namespace comid {

std::string logPrefix(LogLevel level) {
    static const bool journal = stderrIsJournal();
    if (!journal) {
        return "comid: ";
    }
    return "<" + std::to_string(static_cast<int>(level)) + ">comid: ";
}

void logLine(LogLevel level, const std::string& text) {
    writeText(stderr, logPrefix(level) + text + "\n");
}

}  // namespace comid
