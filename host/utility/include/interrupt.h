// Stopping a host promptly while a transport waits for a card.
#pragma once

#include "export.h"

namespace kutility {

// Makes every transport wait in progress, and every later one, end at once as if its time-out
// had passed, until clearInterrupt(). Safe to call from a signal handler or another thread.
KUTILITY_API void interruptWaits();
KUTILITY_API void clearInterrupt();
KUTILITY_API bool waitsInterrupted();

}  // namespace kutility
