// Tests of interrupted waits: a transport read interrupted by another thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "interrupt.h"
#include "timeline.h"

namespace testing_support {

class Interrupt : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;
    static constexpr int kLongTimeoutMs = 20000;

    void TearDown() override { kutility::clearInterrupt(); }

    // How long `read` takes while another thread interrupts it after 100 ms.
    template <class Read>
    static Clock::duration interruptedAfterAWhile(Read read) {
        Timeline interrupter(std::chrono::milliseconds(100), [] { kutility::interruptWaits(); });
        const auto start = Clock::now();
        read();
        const auto took = Clock::now() - start;
        interrupter.finish();
        return took;
    }
};

}  // namespace testing_support
