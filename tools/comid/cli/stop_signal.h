// Stopping comid cleanly on SIGINT, SIGTERM, SIGHUP and SIGPIPE (Ctrl+C, Ctrl+Break and closing
// the console on Windows). The first request ends the read in progress at once and lets the
// module terminate and unload; a second Ctrl+C or SIGTERM ends the program at once. A closed
// terminal or console (SIGHUP, CTRL_CLOSE_EVENT) and a closed pipe (SIGPIPE) never do: they
// may come more than once, and nobody is there to ask twice.
#pragma once

namespace comid {

void installStopHandlers();
bool stopRequested();
// Waits up to `ms` milliseconds or until a stop is requested; answers stopRequested().
bool waitForStop(int ms);

}  // namespace comid
