// comid's lines on stderr: each starts with "comid: ", and where stderr is the system journal
// with the level the journal files it under ("<3>comid: ...").
#pragma once

#include <string>

namespace comid {

// The journal's levels (syslog priorities).
enum class LogLevel { error = 3, warning = 4, notice = 5, info = 6, debug = 7 };

// "comid: ", preceded by "<N>" when stderr is the journal.
std::string logPrefix(LogLevel level);
// Writes "comid: " + text as one line on stderr and flushes it.
void logLine(LogLevel level, const std::string& text);

// True when stderr is the stream systemd connected to the journal ($JOURNAL_STREAM names its
// device and inode), so that a level prefix is understood rather than shown.
bool stderrIsJournal();

}  // namespace comid
