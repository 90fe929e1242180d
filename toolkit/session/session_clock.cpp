/*
 * Keeps the caller's time limit as a fixed log-off minute on a continuous clock, so the time left
 * is worked out by subtraction, not counted down. start_session_clock sets that minute from
 * minutes_allowed; chat credit later moves it forward.
 */
#include "toolkit/session/session_clock.hpp"

#include "pc/core/clock.hpp"
#include "toolkit/session/caller_record.hpp"

namespace halyard {

namespace {

constexpr int seconds_per_minute = 60;
constexpr int minutes_per_hour = 60;
constexpr int ten = 10;

} // namespace

std::int64_t session_second() {
    return pc::clock::continuous_second();
}

long session_minute() {
    return static_cast<long>(session_second() / seconds_per_minute);
}

std::string clock_text() {
    const int minute = pc::clock::clock_minute();
    const int hour = minute / minutes_per_hour, in_hour = minute % minutes_per_hour;
    const char text[] = {static_cast<char>('0' + hour / ten), static_cast<char>('0' + hour % ten),
                         ':', static_cast<char>('0' + in_hour / ten),
                         static_cast<char>('0' + in_hour % ten)};
    // The array has no terminating zero, so its size is passed; minute 605 gives "10:05".
    return std::string(text, sizeof text);
}

void start_session_clock() {
    caller.logoff_minute = session_minute() + caller.minutes_allowed;
    // Needs the logoff_minute set just above.
    update_minutes_left();
    caller.entry_time = clock_text();
}

long minutes_left_now() {
    const long left = caller.logoff_minute - session_minute();
    return left > 0 ? left : 0;
}

long update_minutes_left() {
    caller.minutes_left = minutes_left_now();
    return caller.minutes_left;
}

void credit_chat_time(std::int64_t start_second) {
    // The start second is on the session's continuous scale, so a chat that runs past midnight
    // needs no correction.
    const std::int64_t elapsed = session_second() - start_second;
    // Only whole minutes count: 150 seconds credit 2, 59 credit none. minutes_left stays unchanged
    // until the next update_minutes_left.
    const long minutes = elapsed > 0 ? static_cast<long>(elapsed / seconds_per_minute) : 0;
    caller.logoff_minute += minutes;
    caller.time_credit += minutes;
}

} // namespace halyard
