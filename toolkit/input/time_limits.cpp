// The caller's time: minutes left until the logoff minute, the 5/3/1-minute warnings, time up,
// and chat time given back.
//
// Minutes and seconds are counted on one continuous scale from the midnight of the day the
// session began, going on past 1440 minutes (86400 seconds) after midnight. The logoff minute is
// set on the same scale (entry minute + minutes allowed, possibly 1440 or more), so a session
// whose end falls after midnight neither gains a day nor loses its time-up when no check happens
// to fall inside its last minute.
#include "toolkit/dropfile/caller_record.hpp"
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/setup/startup.hpp"

#include "pc/core/clock.hpp"

namespace halyard {

namespace {

constexpr int seconds_per_minute = 60;
constexpr int warning_colour = 12; // light red
constexpr int time_up_mark = 99;   // warned_at once the time-up message has been given

void warn(int minutes, const char* text) {
    output.time_check_guard = "N";
    new_lines(1);
    print_text(text, 1, 1, warning_colour);
    input.warned_at = minutes;
}

} // namespace

std::int64_t session_second() {
    return pc::clock::continuous_second();
}

long session_minute() {
    return static_cast<long>(session_second() / seconds_per_minute);
}

long minutes_left_now() {
    const long left = caller.logoff_minute - session_minute();
    return left > 0 ? left : 0;
}

void time_check(long minutes_left) {
    if (input.warned_at != 5 && minutes_left == 5) warn(5, "You have 5 minutes remaining.");
    if (input.warned_at != 3 && minutes_left == 3) warn(3, "You have 3 minutes remaining.");
    if (input.warned_at != 1 && minutes_left == 1) warn(1, "You have 1 minute remaining.");
    if (input.warned_at != time_up_mark && minutes_left <= 0) {
        new_lines(2);
        output.time_check_guard = "N";
        input.warned_at = time_up_mark;
        print_text("Sorry, but your time is up!", 1, 1, warning_colour);
        close_door();
    }
}

void credit_chat_time(std::int64_t start_second) {
    // The start second is on the session's continuous scale, so a chat that runs past midnight
    // needs no correction.
    const std::int64_t elapsed = session_second() - start_second;
    const long minutes = elapsed > 0 ? static_cast<long>(elapsed / seconds_per_minute) : 0;
    caller.logoff_minute += minutes;
    caller.time_credit += minutes;
}

} // namespace halyard
