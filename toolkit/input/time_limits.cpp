// The time check: the 5/3/1-minute warnings and the time up, which ends the session. The minutes
// come from the session clock.
#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/session/session_end.hpp"

namespace halyard {

namespace {

constexpr int warning_colour = colour::light_red;
constexpr int time_up_mark = 99; // warned_at once the time-up message has been given

void warn(int minutes, const char* text) {
    output.time_check_guard = "N";
    new_lines(1);
    print_text(text, 1, 1, warning_colour);
    input.warned_at = minutes;
}

} // namespace

void time_check(long minutes_left) {
    if (input.warned_at != 5 && minutes_left == 5) warn(5, "You have 5 minutes remaining.");
    if (input.warned_at != 3 && minutes_left == 3) warn(3, "You have 3 minutes remaining.");
    if (input.warned_at != 1 && minutes_left == 1) warn(1, "You have 1 minute remaining.");
    if (input.warned_at != time_up_mark && minutes_left <= 0) {
        new_lines(2);
        output.time_check_guard = "N";
        input.warned_at = time_up_mark;
        print_text("Sorry, but your time is up!", 1, 1, warning_colour);
        end_session();
    }
}

} // namespace halyard
