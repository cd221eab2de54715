// Actions at set times on a thread of its own, while the code under test waits: a device that
// sends, answers or goes away later. Each step runs at its offset from the moment the timeline
// was made, in order; a step may also wait for something itself. Destroying the timeline
// waits for every step.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace testing_support {

class Timeline {
public:
    using Clock = std::chrono::steady_clock;
    struct Step {
        Clock::duration at;
        std::function<void()> action;
    };

    explicit Timeline(std::vector<Step> steps);
    Timeline(Clock::duration at, std::function<void()> action);
    // A step that threw ends the program here, saying what it threw, unless finish() took it.
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Waits until every step has run. A step that threw skips the steps after it, and finish()
    // throws what it threw.
    void finish();

private:
    void run();

    std::vector<Step> m_steps;
    Clock::time_point m_start;
    std::exception_ptr m_error;
    std::thread m_thread;
};

}  // namespace testing_support
