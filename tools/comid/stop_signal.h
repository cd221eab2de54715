// Stopping comid cleanly on SIGINT/SIGTERM (Ctrl+C, Ctrl+Break on Windows). The first request
// ends the read in progress at once and lets the module terminate and unload; a second one
// ends the program at once.
#pragma once

namespace comid {

void installStopHandlers();
bool stopRequested();
// Waits up to `ms` milliseconds or until a stop is requested; answers stopRequested().
bool waitForStop(int ms);

}  // namespace comid
