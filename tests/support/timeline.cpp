#include "timeline.h"

#include <cstdlib>
#include <iostream>
#include <utility>

namespace testing_support {

Timeline::Timeline(std::vector<Step> steps)
    : m_steps(std::move(steps)), m_start(Clock::now()), m_thread([this] { run(); }) {}

Timeline::Timeline(Clock::duration at, std::function<void()> action)
    : Timeline(std::vector<Step>{{at, std::move(action)}}) {}

Timeline::~Timeline() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_error) {
        try {
            std::rethrow_exception(m_error);
        } catch (const std::exception& e) {
            std::cerr << "a timeline step threw: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "a timeline step threw" << std::endl;
        }
        std::abort();
    }
}

void Timeline::finish() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_error) {
        std::rethrow_exception(std::exchange(m_error, nullptr));
    }
}

void Timeline::run() {
    try {
        for (const Step& step : m_steps) {
            std::this_thread::sleep_until(m_start + step.at);
            step.action();
        }
    } catch (...) {
        m_error = std::current_exception();
    }
}

}  // namespace testing_support
