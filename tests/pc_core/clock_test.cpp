/*
 * Tests the machine's clock in its two modes. Most tests script it: they set a second of the day,
 * with a date where it matters, advance it by nanoseconds and compare the readings exactly. The
 * last one lets real time run across midnight, so it checks ranges and takes a few seconds. The
 * fixture resets the machine around each test and puts default settings in place first.
 */
#include "pc/core/clock.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"
#include "pc/machine/reset.hpp"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t second_ns = 1'000'000'000;

struct clock_fixture : testing::Test {
    void SetUp() override {
        pc::reset_machine();
        pc::set_machine_settings(pc::machine_settings{});
    }
    void TearDown() override { pc::reset_machine(); }
};

TEST_F(clock_fixture, scripted_clock_across_midnight) {
    // 23:59:58 is 82800 + 3540 + 58 = 86398 seconds. Three seconds on, the continuous count is
    // 86401, while the second of the day wraps to 86401 - 86400 = 1 and the date moves on, here
    // into a new year.
    pc::clock::use_scripted_clock(23 * 3600 + 59 * 60 + 58, 2026, 12, 31);
    EXPECT_EQ(pc::clock::clock_second(), 86398);
    EXPECT_EQ(pc::clock::continuous_second(), 86398);
    EXPECT_EQ(pc::clock::clock_minute(), 1439);
    EXPECT_EQ(pc::clock::time_text(), "23:59:58");
    EXPECT_EQ(pc::clock::date_text(), "12-31-2026");

    pc::clock::advance_scripted_clock(3 * second_ns);
    EXPECT_EQ(pc::clock::clock_second(), 1);
    EXPECT_EQ(pc::clock::clock_minute(), 0);
    EXPECT_EQ(pc::clock::continuous_second(), 86401);
    EXPECT_EQ(pc::clock::time_text(), "00:00:01");
    EXPECT_EQ(pc::clock::date_text(), "01-01-2027");
    EXPECT_EQ(pc::clock::year(), 2027);
    EXPECT_EQ(pc::clock::month(), 1);
    EXPECT_EQ(pc::clock::day(), 1);

    // A second midnight goes on counting.
    pc::clock::advance_scripted_clock(86400 * second_ns);
    EXPECT_EQ(pc::clock::clock_second(), 1);
    EXPECT_EQ(pc::clock::continuous_second(), 2 * 86400 + 1);
}

TEST_F(clock_fixture, leap_day_and_month_ends) {
    struct row {
        int y, m, d;
        const char* next_day;
    };
    const row rows[] = {{2024, 2, 28, "02-29-2024"},
                        {2023, 2, 28, "03-01-2023"},
                        {2000, 2, 28, "02-29-2000"},
                        {2100 - 1, 12, 31, "01-01-2100"},
                        {2026, 4, 30, "05-01-2026"}};
    for (const row& r : rows) {
        // Starts in the day's last second, so advancing by one second is enough to turn the date.
        // 2000 is a leap year because it divides by 400.
        pc::clock::use_scripted_clock(86399, r.y, r.m, r.d);
        pc::clock::advance_scripted_clock(second_ns);
        EXPECT_EQ(pc::clock::date_text(), r.next_day);
    }
}

TEST_F(clock_fixture, bios_ticks_follow_the_timer_rate) {
    struct row {
        int second;
        std::uint32_t ticks;
    };
    // 1193182 / 65536 ticks a second, counted from midnight.
    const row rows[] = {{0, 0}, {1, 18}, {3600, 65543}, {43200, 786521}, {86399, 1573024}};
    for (const row& r : rows) {
        pc::clock::use_scripted_clock(r.second);
        EXPECT_EQ(pc::clock::bios_ticks(), r.ticks) << r.second;
    }
    pc::clock::use_scripted_clock(0);
    pc::clock::advance_scripted_clock(second_ns / 18); // 55.5 ms: past the first tick
    EXPECT_EQ(pc::clock::bios_ticks(), 1u);
}

TEST_F(clock_fixture, scripted_monotonic_clock_moves_only_when_advanced) {
    pc::clock::use_scripted_clock(0);
    EXPECT_TRUE(pc::clock::clock_is_scripted());
    // Only differences from this reading are compared, since the test assumes nothing about where
    // the monotonic clock begins.
    std::int64_t start = pc::clock::monotonic_ns();
    for (int i = 0; i < 500; ++i)
        pc::clock::clock_second(); // idle polls never block nor move it
    EXPECT_EQ(pc::clock::monotonic_ns(), start);
    EXPECT_EQ(pc::idle_wait_count(), 0u);
    pc::clock::advance_scripted_clock(1234);
    EXPECT_EQ(pc::clock::monotonic_ns(), start + 1234);
}

TEST_F(clock_fixture, time_of_day_text_pads_fields) {
    pc::clock::use_scripted_clock(9 * 3600 + 5 * 60 + 3, 2026, 1, 2);
    EXPECT_EQ(pc::clock::time_text(), "09:05:03");
    EXPECT_EQ(pc::clock::date_text(), "01-02-2026");
}

// The real clock, set by PC_CLOCK=23:59:58, runs on through midnight; the reads in between idle
// in the stand-in's wait instead of spinning.
TEST_F(clock_fixture, pc_clock_setting_runs_on_past_midnight) {
    pc::machine_settings s;
    s.clock_second = 23 * 3600 + 59 * 60 + 58;
    s.clock_date = pc::machine_settings::date{2026, 12, 31};
    pc::set_machine_settings(s);
    pc::clock::use_real_clock();
    // Real time runs between the calls, so only a lower bound is sure here.
    EXPECT_GE(pc::clock::clock_second(), 86398);
    EXPECT_EQ(pc::clock::date_text(), "12-31-2026");

    // Limits the loop to 20 seconds, so a clock that stands still fails the checks below instead
    // of hanging the test.
    const std::int64_t give_up = pc::clock::monotonic_ns() + 20 * second_ns;
    std::int64_t continuous = 0;
    // The body is empty because the reads themselves do the waiting; the idle count checked at the
    // end shows that they did.
    while ((continuous = pc::clock::continuous_second()) < 86401 &&
           pc::clock::monotonic_ns() < give_up) {
    }
    EXPECT_GE(continuous, 86401);
    // Leaves slack for a slow machine: the loop may notice midnight some seconds late.
    EXPECT_LT(pc::clock::clock_second(), 10);
    EXPECT_EQ(pc::clock::date_text(), "01-01-2027");
    EXPECT_GT(pc::idle_wait_count(), 0u);
}

} // namespace
