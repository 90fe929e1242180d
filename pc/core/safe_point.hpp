// Safe points and idle. There is no interrupt thread: whenever a program enters the stand-in (port
// I/O, a BIOS/DOS service, a clock read, the end of an interrupts-off section, an idle wait) the
// stand-in polls its event sources (console input, host lines), advances the timer tick and
// delivers pending interrupts. When polls keep finding nothing new it blocks in poll() until input
// or the next moment something could change.
#pragma once

#include <cstdint>
#include <vector>

struct pollfd;

namespace pc {

class event_source {
  public:
    virtual ~event_source() = default;
    // Non-blocking. Returns true when something new happened (input arrived, a line changed).
    virtual bool poll_source() = 0;
    // Descriptors to wait on when idle.
    virtual void add_poll_fds(std::vector<pollfd>& fds) { (void)fds; }
    // Monotonic time (ns) by which the source needs another poll; INT64_MAX for none.
    virtual std::int64_t next_deadline_ns() { return INT64_MAX; }
};

void add_event_source(event_source* source);
void remove_event_source(event_source* source);

// Poll every source and deliver pending interrupts (through the hook pc/hw installs).
void safe_point();
void set_interrupt_delivery(void (*deliver)());

// Idle accounting. A poll that found nothing (no key, same clock second, no received byte) calls
// note_idle_poll(); anything observable that happened calls note_progress(). After a run of idle
// polls with no progress the stand-in blocks in poll() on the sources' descriptors until input or
// the earliest deadline (next clock second, next timer tick a driver needs).
void note_idle_poll();
void note_progress();

// How many times the stand-in has blocked in its idle wait (for the benchmarks), and a reset of
// the idle accounting for tests. Registered sources stay registered.
std::uint64_t idle_wait_count();
void reset_idle();

} // namespace pc
