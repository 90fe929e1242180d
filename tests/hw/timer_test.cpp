#include "hw_fixture.hpp"

#include "pc/core/safe_point.hpp"

namespace {

using namespace hw_test;

int user_ticks = 0;
void count_user_tick(pc::regs&) {
    ++user_ticks;
}

// One PIT period in ns, rounded up so every step crosses a tick boundary.
constexpr std::int64_t tick_ns =
    (pc::pit_ticks_per_irq * 1'000'000'000 + pc::pit_hz - 1) / pc::pit_hz;

class timer : public bare_machine {
  protected:
    void SetUp() override {
        bare_machine::SetUp();
        user_ticks = 0;
        pc::set_vector(pc::int_user_tick, count_user_tick);
    }
};

TEST_F(timer, each_period_raises_one_tick_through_int_08h_and_1ch) {
    pc::safe_point();
    EXPECT_EQ(pc::timer_ticks(), 0u);
    for (int i = 0; i < 182; ++i) {
        pc::clock::advance_scripted_clock(tick_ns);
        pc::safe_point();
    }
    EXPECT_EQ(pc::timer_ticks(), 182u);
    EXPECT_EQ(user_ticks, 182);
    EXPECT_EQ(master_isr(), 0x00) << "the default handler acknowledges the tick";
}

TEST_F(timer, ten_seconds_make_182_ticks) {
    for (int i = 0; i < 100; ++i) {
        pc::clock::advance_scripted_clock(100'000'000);
        pc::safe_point();
    }
    EXPECT_EQ(pc::timer_ticks(), 182u);
}

TEST_F(timer, missed_ticks_are_caught_up_only_to_a_bound) {
    pc::clock::advance_scripted_clock(10'000'000'000);
    pc::safe_point();
    EXPECT_EQ(pc::timer_ticks(), static_cast<std::uint32_t>(pc::max_owed_ticks));
    pc::safe_point();
    EXPECT_EQ(pc::timer_ticks(), static_cast<std::uint32_t>(pc::max_owed_ticks));
    pc::clock::advance_scripted_clock(tick_ns);
    pc::safe_point();
    EXPECT_EQ(pc::timer_ticks(), static_cast<std::uint32_t>(pc::max_owed_ticks) + 1);
}

TEST_F(timer, ticks_wait_while_interrupts_are_off_and_a_masked_timer_stays_silent) {
    {
        pc::interrupts_off off;
        pc::clock::advance_scripted_clock(3 * tick_ns);
        pc::safe_point();
        EXPECT_EQ(pc::timer_ticks(), 0u);
    }
    EXPECT_EQ(pc::timer_ticks(), 3u);
    pc::out8(pic_master_mask, 0xF9);
    pc::clock::advance_scripted_clock(tick_ns);
    pc::safe_point();
    EXPECT_EQ(pc::timer_ticks(), 3u);
}

// A waiting program wakes for its own deadlines only, even with INT 1Ch hooked: the ticks that
// fell due meanwhile reach the hook when the program runs again, one call each.
TEST_F(timer, no_tick_wakes_an_idle_machine_and_owed_ticks_reach_a_hook_when_it_runs) {
    EXPECT_EQ(pc::timer_wake_deadline_ns(), INT64_MAX);
    pc::safe_point();
    pc::clock::advance_scripted_clock(5 * tick_ns);
    {
        pc::interrupts_off off; // the program is away: nothing is delivered
        pc::safe_point();
        EXPECT_EQ(user_ticks, 0);
    }
    EXPECT_EQ(user_ticks, 5) << "the end of the section is a safe point";
    EXPECT_EQ(pc::timer_ticks_owed(), 0);
    EXPECT_EQ(pc::timer_wake_deadline_ns(), INT64_MAX);
    // An owed tick the masked controller cannot take wakes nothing either.
    pc::out8(pic_master_mask, 0xF9);
    pc::clock::advance_scripted_clock(2 * tick_ns);
    pc::safe_point();
    EXPECT_EQ(pc::timer_wake_deadline_ns(), INT64_MAX);
}

} // namespace
