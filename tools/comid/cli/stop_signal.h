// Stopping comid cleanly on SIGINT, SIGTERM, SIGHUP and SIGPIPE (Ctrl+C, Ctrl+Break and closing
// the console on Windows). The first request ends the read in progress at once and lets the
// module terminate and unload; a second one (other than SIGPIPE) ends the program at once.
#pragma once

namespace comid {

void installStopHandlers();
bool stopRequested();
// Waits up to `ms` milliseconds or until a stop is requested; answers stopRequested().
bool waitForStop(int ms);

}  // namespace comid
