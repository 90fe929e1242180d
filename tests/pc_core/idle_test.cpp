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
    std::int64_t polled_at = -1;
    bool poll_source() override {
        ++polls;
        polled_at = pc::safe_point_time();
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

// The host's work runs on a schedule while a program is busy. What waits for a safe point (an
// interrupt request the controllers latched, an owed tick) asks for attention and is served by the
// next one; a busy program sees input without waiting for it.
TEST_F(idle_fixture, a_request_is_served_at_the_next_safe_point_and_input_is_seen_while_busy) {
    static int deliveries = 0;
    deliveries = 0;
    pc::set_interrupt_delivery([] { ++deliveries; });
    pc::add_event_source(&source); // registering twice polls once
    for (int i = 0; i < 10'000; ++i)
        pc::safe_point();
    EXPECT_GE(source.polls, 1);
    EXPECT_LE(source.polls, 10'000);
    for (int i = 0; i < 3; ++i) {
        const int before = deliveries;
        pc::request_attention();
        pc::safe_point();
        EXPECT_EQ(deliveries, before + 1);
    }
    ASSERT_EQ(write(source.fds[1], "k", 1), 1);
    const std::int64_t give_up = pc::clock::monotonic_ns() + 10'000'000'000;
    const int before = source.polls;
    while (source.polls == before && pc::clock::monotonic_ns() < give_up)
        pc::safe_point();
    EXPECT_GT(source.polls, before);
    pc::set_interrupt_delivery(nullptr);
}

// The moments the host's work cannot wait for the schedule: a program that begins to wait (what
// it sent must go out), a request (a signal, a clock replaced), a scripted clock (every time).
TEST_F(idle_fixture, the_host_work_comes_at_once_when_it_cannot_wait) {
    struct moment {
        const char* name;
        void (*before)();
    };
    const moment moments[] = {
        {"the program began to wait",
         [] {
             for (int i = 0; i < 8; ++i)
                 pc::note_idle_poll();
         }},
        {"asked for", [] { pc::request_host_work(); }},
    };
    for (const moment& m : moments) {
        SCOPED_TRACE(m.name);
        for (int i = 0; i < 10'000; ++i) // busy: the schedule spaces the host's work out
            pc::safe_point();
        pc::note_progress();
        m.before();
        const int before = source.polls;
        pc::safe_point();
        EXPECT_EQ(source.polls, before + 1);
    }
    pc::clock::use_scripted_clock(0);
    pc::safe_point();
    const int before = source.polls;
    for (int i = 0; i < 100; ++i)
        pc::safe_point();
    EXPECT_EQ(source.polls, before + 100);
    pc::clock::use_real_clock();
}

// One clock read for a round of the host's work: every source sees the same time, and so do the
// program's clock reads.
TEST_F(idle_fixture, sources_and_the_clock_share_the_time_of_the_host_work) {
    pipe_source second;
    pc::add_event_source(&second);
    pc::clock::use_scripted_clock(12 * 3600);
    pc::clock::advance_scripted_clock(1'500'000'000);
    pc::safe_point();
    EXPECT_EQ(source.polled_at, second.polled_at);
    EXPECT_EQ(source.polled_at, pc::safe_point_time());
    EXPECT_EQ(pc::clock::clock_second(), 12 * 3600 + 1);
    pc::remove_event_source(&second);
    pc::clock::use_real_clock();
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
