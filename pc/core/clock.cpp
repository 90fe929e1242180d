#include "pc/core/clock.hpp"

#include "pc/core/safe_point.hpp"
#include "pc/core/settings.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace pc::clock {

namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;
constexpr std::int64_t seconds_per_day = 86400;
constexpr std::int64_t ns_per_day = seconds_per_day * ns_per_second;
// The timer chip's input clock and the divisor the BIOS programs: 1193182 / 65536, about 18.2 Hz.
constexpr std::int64_t timer_input_hz = 1'193'182;
constexpr std::int64_t timer_divisor = 65'536;
// Where the scripted monotonic clock starts: far enough from 0 that "long ago" stays positive.
constexpr std::int64_t scripted_monotonic_start = 1'000 * ns_per_second;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct civil_date {
    int year, month, day;
};

civil_date civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The PC's wall time is kept as local nanoseconds since 1970-01-01 00:00 (no time zone: the PC
// knows only local time): a start plus the monotonic time passed since. With PC_CLOCK or PC_DATE
// (or a scripted clock) the start is fixed; otherwise it is the host's local time, taken again
// whenever a second of the monotonic clock has passed since it was last taken, so a host clock
// that is set, or a change of the local time offset, shows within a second.
struct clock_state {
    bool initialised = false;
    bool scripted = false;
    bool fixed = false;            // PC_CLOCK/PC_DATE given, or scripted
    std::int64_t base_wall_ns = 0; // wall time at base_monotonic_ns
    std::int64_t base_monotonic_ns = 0;
    std::int64_t scripted_monotonic_ns = scripted_monotonic_start;
    std::int64_t start_day = 0;    // day the program started, for continuous_second
    std::int64_t last_second = -1; // continuous second of the previous read
};

clock_state state;

std::int64_t host_local_wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    time_t t = ts.tv_sec;
    localtime_r(&t, &local);
    std::int64_t days =
        days_from_civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                        static_cast<unsigned>(local.tm_mday));
    std::int64_t sod = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // A leap second reads as 23:59:60; hold it at :59.
    if (sod >= seconds_per_day) sod = seconds_per_day - 1;
    return (days * seconds_per_day + sod) * ns_per_second + ts.tv_nsec;
}

std::int64_t current_monotonic() {
    return state.scripted ? state.scripted_monotonic_ns : host_monotonic_ns();
}

void take_host_time(std::int64_t monotonic) {
    state.base_wall_ns = host_local_wall_ns();
    state.base_monotonic_ns = monotonic;
}

// The clock starts at the first time it is asked for.
void initialise(std::int64_t monotonic) {
    if (state.initialised) return;
    state = clock_state{};
    state.initialised = true;
    const machine_settings& s = machine();
    take_host_time(monotonic);
    if (s.clock_second || s.clock_date) {
        std::int64_t days = floor_div(state.base_wall_ns, ns_per_day);
        std::int64_t in_day = state.base_wall_ns - days * ns_per_day;
        if (s.clock_date)
            days = days_from_civil(s.clock_date->year, static_cast<unsigned>(s.clock_date->month),
                                   static_cast<unsigned>(s.clock_date->day));
        if (s.clock_second) in_day = static_cast<std::int64_t>(*s.clock_second) * ns_per_second;
        state.fixed = true;
        state.base_wall_ns = days * ns_per_day + in_day;
    }
    state.start_day = floor_div(state.base_wall_ns, ns_per_day);
}

// The wall time at a monotonic time no older than the last one asked for.
std::int64_t wall_at(std::int64_t monotonic) {
    initialise(monotonic);
    if (!state.fixed && monotonic - state.base_monotonic_ns >= ns_per_second)
        take_host_time(monotonic);
    return state.base_wall_ns + (monotonic - state.base_monotonic_ns);
}

std::int64_t seconds_in_day(std::int64_t wall) {
    return floor_div(wall, ns_per_second) - floor_div(wall, ns_per_day) * seconds_per_day;
}

// A clock read is a safe point and reads the time the safe points share; the same second as last
// time is an idle poll, a new one progress.
std::int64_t read_wall() {
    safe_point();
    std::int64_t wall = wall_at(safe_point_time());
    std::int64_t second = floor_div(wall, ns_per_second);
    if (second == state.last_second) {
        note_idle_poll();
    } else {
        state.last_second = second;
        note_progress();
    }
    return wall;
}

std::int64_t ticks_in_day(std::int64_t wall) {
    std::int64_t in_day = wall - floor_div(wall, ns_per_day) * ns_per_day;
    // in_day * 1193182 overflows 64 bits late in the day; split into whole seconds and the rest.
    std::int64_t secs = in_day / ns_per_second;
    std::int64_t rest = in_day % ns_per_second;
    return (secs * timer_input_hz + rest * timer_input_hz / ns_per_second) / timer_divisor;
}

} // namespace

int clock_second() {
    return static_cast<int>(seconds_in_day(read_wall()));
}

int clock_minute() {
    return static_cast<int>(seconds_in_day(read_wall()) / 60);
}

std::int64_t continuous_second() {
    std::int64_t wall = read_wall();
    return (floor_div(wall, ns_per_day) - state.start_day) * seconds_per_day + seconds_in_day(wall);
}

std::string time_text() {
    std::int64_t s = seconds_in_day(read_wall());
    char text[40]; // room for any int, so the compiler can see nothing is cut
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return text;
}

std::string date_text() {
    civil_date d = civil_from_days(floor_div(read_wall(), ns_per_day));
    char text[40]; // room for any int, so the compiler can see nothing is cut
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", d.month, d.day, d.year);
    return text;
}

int year() {
    return civil_from_days(floor_div(read_wall(), ns_per_day)).year;
}
int month() {
    return civil_from_days(floor_div(read_wall(), ns_per_day)).month;
}
int day() {
    return civil_from_days(floor_div(read_wall(), ns_per_day)).day;
}

// Read like the other clock reads: a new second is progress. The BIOS keeps its data area's count
// with ticks_now instead, which is no poll: a new tick is nothing the program saw change.
std::uint32_t bios_ticks() {
    return static_cast<std::uint32_t>(ticks_in_day(read_wall()));
}

std::uint32_t ticks_now() {
    return static_cast<std::uint32_t>(ticks_in_day(wall_at(safe_point_time())));
}

// Not a safe point: the stand-in's own parts time their waits with it.
std::int64_t host_monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * ns_per_second + ts.tv_nsec;
}

std::int64_t monotonic_ns() {
    return current_monotonic();
}

void use_scripted_clock(int seconds_since_midnight, int year, int month, int day) {
    state = clock_state{};
    state.initialised = true;
    state.scripted = true;
    state.fixed = true;
    state.base_monotonic_ns = state.scripted_monotonic_ns;
    state.start_day =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    state.base_wall_ns = state.start_day * ns_per_day + seconds_since_midnight * ns_per_second;
    request_host_work(); // the safe points' time is the new clock's from the next one on
}

void advance_scripted_clock(std::int64_t nanoseconds) {
    if (state.scripted && nanoseconds > 0) state.scripted_monotonic_ns += nanoseconds;
    request_host_work();
}

void use_real_clock() {
    state = clock_state{};
    request_host_work();
}

bool clock_is_scripted() {
    return state.scripted;
}

std::int64_t next_clock_change_ns() {
    std::int64_t now = current_monotonic();
    std::int64_t wall = wall_at(std::max(now, state.base_monotonic_ns));
    std::int64_t in_second = wall - floor_div(wall, ns_per_second) * ns_per_second;
    return now + (ns_per_second - in_second);
}

} // namespace pc::clock
