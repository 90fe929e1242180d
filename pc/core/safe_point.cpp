#include "pc/core/safe_point.hpp"

#include "pc/core/clock.hpp"
#include "pc/core/program.hpp"

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <time.h>

namespace pc {

namespace {

// Polls in a row that found nothing new before the stand-in blocks. Small enough that a waiting
// program blocks within microseconds, large enough that a program busy with real work never does.
constexpr int idle_polls_before_wait = 100;
// Before the program counts as waiting (detail::idle_polls_to_count): what it sent last (a
// caller's echo) goes to the host at the next safe point instead of at the next scheduled time.
constexpr int idle_polls_before_host_work = detail::idle_polls_to_count;
// How often a busy program gets the host's work, and at most how many safe points apart.
constexpr std::int64_t host_work_interval_ns = 50'000;
constexpr std::int64_t most_safe_points_between = 1024;
constexpr std::int64_t ns_per_second = 1'000'000'000;

struct idle_state {
    std::vector<event_source*> sources;
    std::vector<pollfd> wait_fds; // kept between waits: no allocation per wait
    void (*deliver)() = nullptr;
    bool in_safe_point = false;
    bool in_wait = false;
    std::uint64_t waits = 0;
    // How many safe points apart the schedule last put the host's work.
    std::int64_t between = 1;
};

idle_state state;
volatile sig_atomic_t host_work_requested = 0;

} // namespace

namespace detail {
std::uint64_t safe_points = 0;
std::int64_t countdown = 0;
volatile std::sig_atomic_t attention = 0;
std::int64_t now = 0;
int idle_run = 0;
} // namespace detail

namespace {

// The next host's work comes after as many safe points as the program made in one interval, as
// far as the last stretch shows: every safe point while they are slow, or with a scripted clock
// (which would not move between them).
void schedule(std::int64_t now) {
    const std::int64_t made = std::max<std::int64_t>(1, state.between - detail::countdown);
    const std::int64_t elapsed = now - detail::now;
    std::int64_t next = most_safe_points_between;
    if (clock::clock_is_scripted())
        next = 1;
    else if (elapsed > 0)
        next = std::clamp(made * host_work_interval_ns / elapsed, std::int64_t{1},
                          most_safe_points_between);
    state.between = detail::countdown = next;
    detail::now = now;
}

// One clock read for the whole round; true when a source saw something new.
bool host_work() {
    host_work_requested = 0;
    schedule(clock::monotonic_ns());
    bool progress = false;
    // Sources may add or remove themselves while polled: walk by index against the live list
    // (a removal may make one source wait for the next round, never a stale pointer).
    for (std::size_t i = 0; i < state.sources.size(); ++i)
        if (state.sources[i]->poll_source()) progress = true;
    return progress;
}

void idle_wait() {
    state.in_wait = true;
    state.wait_fds.clear();
    std::int64_t deadline = clock::next_clock_change_ns();
    for (event_source* s : state.sources) {
        s->add_poll_fds(state.wait_fds);
        deadline = std::min(deadline, s->next_deadline_ns());
    }
    std::int64_t wait = deadline - clock::monotonic_ns();
    if (wait > 0) {
        timespec timeout{static_cast<time_t>(wait / ns_per_second),
                         static_cast<long>(wait % ns_per_second)};
        // A signal ends the wait early (EINTR); the next safe point sees its event.
        ppoll(state.wait_fds.data(), state.wait_fds.size(), &timeout, nullptr);
        ++state.waits;
    }
    detail::countdown = 0; // the next safe point reads what woke the wait
    state.in_wait = false;
}

} // namespace

void add_event_source(event_source* source) {
    if (std::find(state.sources.begin(), state.sources.end(), source) == state.sources.end())
        state.sources.push_back(source);
}

void remove_event_source(event_source* source) {
    state.sources.erase(std::remove(state.sources.begin(), state.sources.end(), source),
                        state.sources.end());
}

namespace detail {

void serve_safe_point() {
    if (state.in_safe_point) return; // a source or handler that enters the stand-in again
    state.in_safe_point = true;
    attention = 0; // what is still waiting after this one asks again
    bool progress = false;
    if (countdown <= 0 || host_work_requested) progress = host_work();
    if (state.deliver) state.deliver();
    state.in_safe_point = false;
    if (progress) note_progress();
    serve_hangup_event();
}

} // namespace detail

void set_interrupt_delivery(void (*deliver)()) {
    state.deliver = deliver;
}

void request_host_work() {
    host_work_requested = 1;
    detail::attention = 1;
}

void flush_sources_to_host() {
    for (std::size_t i = 0; i < state.sources.size(); ++i)
        state.sources[i]->flush_to_host();
}

// The idle poll that makes the run long enough to count: the program begins to wait, or has waited
// long enough to block.
void detail::idle_run_grew() {
    if (idle_run > idle_polls_before_wait) idle_run = idle_polls_before_wait;
    if (idle_run == idle_polls_before_host_work) countdown = 0;
    if (idle_run < idle_polls_before_wait) return;
    // Never block while the clock is scripted (it would not move), nor from inside a safe point.
    if (clock::clock_is_scripted() || state.in_safe_point || state.in_wait) return;
    idle_wait();
}

bool program_waits() {
    return detail::idle_run >= idle_polls_before_host_work;
}

std::uint64_t idle_wait_count() {
    return state.waits;
}

void reset_idle() {
    detail::idle_run = 0;
    state.waits = 0;
    detail::countdown = 0;
    state.between = 1;
    detail::now = 0;
}

} // namespace pc
