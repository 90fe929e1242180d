// The PC's clock. Host local time, or PC_CLOCK/PC_DATE at start running on in real time; a
// monotonic clock for elapsed time. Every read is a safe point and gives the time the safe points
// share (pc/core/safe_point.hpp).
#pragma once

#include <cstdint>
#include <string>

namespace pc::clock {

int clock_second(); // whole seconds since midnight, 0..86399
int clock_minute(); // whole minutes since midnight, 0..1439
// Seconds since midnight of the day the program started; goes on past 86400 after midnight.
std::int64_t continuous_second();
std::string time_text(); // "hh:mm:ss", 24-hour clock
std::string date_text(); // "mm-dd-yyyy"
int year();
int month();
int day();
std::uint32_t bios_ticks();  // timer ticks since midnight, about 18.2 a second
std::uint32_t ticks_now();   // the same at the safe points' time, without a safe point
std::int64_t monotonic_ns(); // elapsed time, never goes back; the stand-in's one monotonic clock
// The host's own elapsed time under that clock, read without a safe point and never scripted: for
// the stand-in's bounds that run in real time whatever a test does with the PC's clock (a console
// viewer that stopped reading).
std::int64_t host_monotonic_ns();

// Scripted clock for tests: the PC's time stands still until advanced.
void use_scripted_clock(int seconds_since_midnight, int year = 2026, int month = 12, int day = 21);
void advance_scripted_clock(std::int64_t nanoseconds);
void use_real_clock();
bool clock_is_scripted();

// For the idle wait: the monotonic time (ns) at which a read could next see a change: the next
// whole second.
std::int64_t next_clock_change_ns();

} // namespace pc::clock
