// How comid's stop handlers take repeated signals, each case in a child process of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "stop_signal.h"

namespace {

// Raises `first`, then `again` twice more; the child exits 0 when it is still there, stopping.
[[noreturn]] void raiseAndExit(int first, int again) {
    comid::installStopHandlers();
    std::raise(first);
    std::raise(again);
    std::raise(again);
    std::exit(comid::stopRequested() ? 0 : 1);
}

// A closed terminal can send SIGHUP twice, and a closed pipe raises SIGPIPE at every write:
// nobody asks twice there, so a repeat must not cut the module's termination short.
TEST(StopSignal, AClosedTerminalOrPipeNeverForcesTheStop) {
    for (const int signal : {SIGHUP, SIGPIPE}) {
        EXPECT_EXIT(raiseAndExit(signal, signal), ::testing::ExitedWithCode(0), "") << signal;
    }
    EXPECT_EXIT(raiseAndExit(SIGINT, SIGHUP), ::testing::ExitedWithCode(0), "");
}

// A person who asks twice wants out now.
TEST(StopSignal, ASecondInterruptOrTerminateForcesIt) {
    EXPECT_EXIT(raiseAndExit(SIGINT, SIGINT), ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(raiseAndExit(SIGHUP, SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
