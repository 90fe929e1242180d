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

TEST(timer_wake, only_a_hooked_tick_wakes_an_idle_machine) {
    pc::reset_machine();
    pc::clock::use_scripted_clock(12 * 3600);
    pc::install_hardware();
    EXPECT_EQ(pc::timer_wake_deadline_ns(), INT64_MAX);
    pc::interrupt_handler bios_tick = pc::get_vector(pc::int_user_tick);
    pc::set_vector(pc::int_user_tick, count_user_tick);
    for (int i = 0; i < 3; ++i) {
        std::int64_t now = pc::clock::monotonic_ns();
        std::int64_t deadline = pc::timer_wake_deadline_ns();
        EXPECT_GT(deadline, now);
        EXPECT_LE(deadline, now + tick_ns);
        pc::clock::advance_scripted_clock(tick_ns);
        pc::safe_point();
    }
    pc::set_vector(pc::int_user_tick, bios_tick);
    EXPECT_EQ(pc::timer_wake_deadline_ns(), INT64_MAX);
}

} // namespace
