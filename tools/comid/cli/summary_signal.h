// A running reader asked for its summary so far: SIGUSR1 on POSIX (kill -USR1 PID); Windows
// has no such signal, so there only the summary at the end is given.
#pragma once

namespace comid {

void installSummaryRequest();
// True once after each request.
bool summaryRequested();

}  // namespace comid
