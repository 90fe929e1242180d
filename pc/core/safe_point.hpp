// Safe points and idle. There is no interrupt thread: whenever a program enters the stand-in (port
// I/O, a BIOS/DOS service, a clock read, the end of an interrupts-off section, an idle wait) the
// stand-in delivers pending interrupts, and from time to time it also does the host's work: it
// reads the clock once, polls its event sources (console input, host lines, the timer) with that
// time, and serves a hang-up. When polls keep finding nothing new it blocks in poll() until input
// or the next moment something could change.
//
// The host's work is what costs: a clock read and, in the sources, system calls. A program that
// enters the stand-in millions of times a second (one keyboard check and one FOSSIL call per byte
// it sends) gets it at most every few tens of microseconds of its run, and at once when it begins
// to wait, after an idle wait, after a signal, or whenever the clock is scripted. Nothing can
// arrive from the host in between, so the safe points in between only deliver interrupts.
#pragma once

#include <csignal>
#include <cstdint>
#include <vector>

struct pollfd;

namespace pc {

class event_source {
  public:
    virtual ~event_source() = default;
    // Non-blocking. Returns true when something new happened (input arrived, a line changed).
    // safe_point_time() is the time of the safe point polling it.
    virtual bool poll_source() = 0;
    // Descriptors to wait on when idle.
    virtual void add_poll_fds(std::vector<pollfd>& fds) { (void)fds; }
    // Monotonic time (ns) by which the source needs another poll; INT64_MAX for none.
    virtual std::int64_t next_deadline_ns() { return INT64_MAX; }
    // Before a child program takes the host side over (it inherits the descriptors): what the
    // source still holds for the host goes out now.
    virtual void flush_to_host() {}
};

void add_event_source(event_source* source);
void remove_event_source(event_source* source);

// The state every safe point looks at, kept here so that the common case (nothing to deliver, the
// host's work not due) costs a count, a decrement and a test in the caller.
namespace detail {
extern std::uint64_t safe_points;            // safe points so far
extern std::int64_t countdown;               // safe points left until the host's work is due
extern volatile std::sig_atomic_t attention; // something waits for the next safe point
extern std::int64_t now;                     // the time the last host's work read
extern int idle_run;                         // idle polls in a row
void serve_safe_point();
} // namespace detail

// Delivers pending interrupts (through the hook pc/hw installs); does the host's work when it is
// due (above).
inline void safe_point() {
    ++detail::safe_points;
    if (--detail::countdown > 0 && !detail::attention) return;
    detail::serve_safe_point();
}
// How many safe points there have been: a measure of how far a program got.
inline std::uint64_t safe_point_count() {
    return detail::safe_points;
}
// Something waits for the next safe point (an interrupt request the controllers latched, an owed
// timer tick, a signal): it is served there whatever the schedule says. Safe in a signal handler.
inline void request_attention() {
    detail::attention = 1;
}
void set_interrupt_delivery(void (*deliver)());
// The monotonic time (ns) the last host's work read: the one clock read every source and the
// PC's clock share. While a program runs it is as old as the safe points since then took.
inline std::int64_t safe_point_time() {
    return detail::now;
}
// The next safe point does the host's work, whatever the schedule says. Safe in a signal handler.
void request_host_work();
// The host's work comes within this many safe points at the latest.
inline void request_host_work_within(std::int64_t safe_points) {
    if (detail::countdown > safe_points) detail::countdown = safe_points;
}
// Every source hands what it holds for the host over to it (event_source::flush_to_host).
void flush_sources_to_host();

// Idle accounting. A poll that found nothing (no key, same clock second, no received byte) calls
// note_idle_poll(); anything observable that happened (a key, a new second, a byte sent or
// received) calls note_progress(). A few idle polls in a row mean the program has begun to wait:
// the next safe point does the host's work, so what the program just sent goes out. After a longer
// run the stand-in blocks in poll() on the sources' descriptors until input or the earliest
// deadline (next clock second, a source's own).
namespace detail {
constexpr int idle_polls_to_count = 8; // the shortest run of idle polls that is more than a pause
void idle_run_grew();
} // namespace detail
inline void note_idle_poll() { // for every poll that found nothing: cheap until the run counts
    if (++detail::idle_run >= detail::idle_polls_to_count) detail::idle_run_grew();
}
inline void note_progress() { // for every byte a program moves: cheap
    detail::idle_run = 0;
}
// The program has begun to wait (a few idle polls in a row): what it sent should go out now.
bool program_waits();

// How many times the stand-in has blocked in its idle wait (for the benchmarks), and a reset of
// the idle accounting and of the host's work schedule for tests. Registered sources stay
// registered.
std::uint64_t idle_wait_count();
void reset_idle();

} // namespace pc
