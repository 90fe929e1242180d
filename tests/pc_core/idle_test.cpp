#include "pc/core/clock.hpp"
#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"
#include "pc/machine/reset.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace {

// A source with a pipe: input is "new" when bytes are waiting.
struct pipe_source : pc::event_source {
    int fds[2] = {-1, -1};
    int polls = 0;
    std::int64_t deadline = INT64_MAX;
    pipe_source() { EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0); }
    ~pipe_source() override {
        close(fds[0]);
        close(fds[1]);
    }
    bool poll_source() override {
        ++polls;
        char b[16];
        return read(fds[0], b, sizeof b) > 0;
    }
    void add_poll_fds(std::vector<pollfd>& out) override { out.push_back({fds[0], POLLIN, 0}); }
    std::int64_t next_deadline_ns() override { return deadline; }
};

struct idle_fixture : testing::Test {
    pipe_source source;
    void SetUp() override {
        pc::reset_machine();
        pc::set_machine_settings(pc::machine_settings{});
        pc::add_event_source(&source);
    }
    void TearDown() override {
        pc::remove_event_source(&source);
        pc::reset_machine();
    }
};

TEST_F(idle_fixture, safe_points_poll_every_source_and_deliver_interrupts) {
    static int deliveries = 0;
    deliveries = 0;
    pc::set_interrupt_delivery([] { ++deliveries; });
    pc::add_event_source(&source); // registering twice polls once
    pc::safe_point();
    pc::safe_point();
    pc::set_interrupt_delivery(nullptr);
    EXPECT_EQ(source.polls, 2);
    EXPECT_EQ(deliveries, 2);
}

TEST_F(idle_fixture, a_run_of_idle_polls_blocks_and_input_wakes_it) {
    for (int i = 0; i < 99; ++i)
        pc::note_idle_poll();
    EXPECT_EQ(pc::idle_wait_count(), 0u) << "blocked before the run was long";
    ASSERT_EQ(write(source.fds[1], "k", 1), 1);
    pc::note_idle_poll(); // waiting input: the wait returns at once
    EXPECT_EQ(pc::idle_wait_count(), 1u);
    pc::safe_point(); // the source sees the key: progress
    pc::note_idle_poll();
    EXPECT_EQ(pc::idle_wait_count(), 1u) << "blocked right after progress";
}

TEST_F(idle_fixture, progress_in_between_keeps_a_busy_program_from_blocking) {
    for (int i = 0; i < 1000; ++i) {
        pc::note_idle_poll();
        if (i % 50 == 0) pc::note_progress();
    }
    EXPECT_EQ(pc::idle_wait_count(), 0u);
}

TEST_F(idle_fixture, a_source_deadline_ends_the_wait) {
    source.deadline = pc::clock::monotonic_ns(); // already due
    for (int i = 0; i < 100; ++i)
        pc::note_idle_poll();
    EXPECT_EQ(pc::idle_wait_count(), 0u) << "a due deadline needs no wait";
    source.deadline = pc::clock::monotonic_ns() + 1'000'000;
    pc::note_idle_poll();
    EXPECT_EQ(pc::idle_wait_count(), 1u);
}

TEST_F(idle_fixture, never_blocks_while_the_clock_is_scripted) {
    pc::clock::use_scripted_clock(0);
    for (int i = 0; i < 1000; ++i)
        pc::note_idle_poll();
    EXPECT_EQ(pc::idle_wait_count(), 0u);
    pc::clock::use_real_clock();
}

} // namespace
