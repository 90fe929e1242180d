// Lets the scripted clock run while code waits on it: every safe point moves it on a little, so
// pauses and deadlines pass without real time going by.
#pragma once

#include "pc/core/clock.hpp"
#include "pc/core/safe_point.hpp"

#include <cstdint>
#include <functional>

namespace test_clock {

class ticker : public pc::event_source {
  public:
    explicit ticker(std::int64_t step_ns = 10'000'000) : step_ns_(step_ns) {
        pc::add_event_source(this);
    }
    ~ticker() override { pc::remove_event_source(this); }
    ticker(const ticker&) = delete;
    ticker& operator=(const ticker&) = delete;

    // Runs once the clock has moved this far from now (for example to drop a carrier).
    void at(std::int64_t after_ns, std::function<void()> action) {
        action_at_ = elapsed_ + after_ns;
        action_ = std::move(action);
    }
    std::int64_t elapsed_ns() const { return elapsed_; }

    bool poll_source() override {
        pc::clock::advance_scripted_clock(step_ns_);
        elapsed_ += step_ns_;
        if (action_ && elapsed_ >= action_at_) {
            auto action = std::move(action_);
            action_ = nullptr;
            action();
        }
        return false;
    }

  private:
    std::int64_t step_ns_;
    std::int64_t elapsed_ = 0;
    std::int64_t action_at_ = 0;
    std::function<void()> action_;
};

} // namespace test_clock
