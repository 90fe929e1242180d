#include "pc/core/safe_point.hpp"

#include "pc/core/clock.hpp"
#include "pc/core/program.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <time.h>

namespace pc {

namespace {

// Polls in a row that found nothing new before the stand-in blocks. Small enough that a waiting
// program blocks within microseconds, large enough that a program busy with real work never does.
constexpr int idle_polls_before_wait = 100;
constexpr std::int64_t ns_per_second = 1'000'000'000;

struct idle_state {
    std::vector<event_source*> sources;
    void (*deliver)() = nullptr;
    int idle_run = 0;
    bool in_safe_point = false;
    bool in_wait = false;
    std::uint64_t waits = 0;
};

idle_state state;

void idle_wait() {
    state.in_wait = true;
    std::vector<pollfd> fds;
    std::int64_t deadline = clock::next_clock_change_ns();
    for (event_source* s : state.sources) {
        s->add_poll_fds(fds);
        deadline = std::min(deadline, s->next_deadline_ns());
    }
    std::int64_t wait = deadline - clock::monotonic_ns();
    if (wait > 0) {
        timespec timeout{static_cast<time_t>(wait / ns_per_second),
                         static_cast<long>(wait % ns_per_second)};
        // A signal ends the wait early (EINTR); the next safe point sees its event.
        ppoll(fds.data(), fds.size(), &timeout, nullptr);
        ++state.waits;
    }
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

void safe_point() {
    if (state.in_safe_point) return; // a source or handler that enters the stand-in again
    state.in_safe_point = true;
    // Sources may add or remove themselves while polled: walk by index against the live list
    // (a removal may make one source wait for the next safe point, never a stale pointer).
    bool progress = false;
    for (std::size_t i = 0; i < state.sources.size(); ++i)
        if (state.sources[i]->poll_source()) progress = true;
    if (state.deliver) state.deliver();
    state.in_safe_point = false;
    if (progress) note_progress();
    serve_hangup_event();
}

void set_interrupt_delivery(void (*deliver)()) {
    state.deliver = deliver;
}

void note_idle_poll() {
    if (state.idle_run < idle_polls_before_wait) ++state.idle_run;
    if (state.idle_run < idle_polls_before_wait) return;
    // Never block while the clock is scripted (it would not move), nor from inside a safe point.
    if (clock::clock_is_scripted() || state.in_safe_point || state.in_wait) return;
    idle_wait();
}

void note_progress() {
    state.idle_run = 0;
}

std::uint64_t idle_wait_count() {
    return state.waits;
}

void reset_idle() {
    state.idle_run = 0;
    state.waits = 0;
}

} // namespace pc
