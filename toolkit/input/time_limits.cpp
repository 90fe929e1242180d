// The time check: the 5/3/1-minute warnings and the time up, which ends the session. The minutes
// come from the session clock.
#include "toolkit/input/input.hpp"
#include "toolkit/input/input_wait.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/session_end.hpp"

#include "pc/core/clock.hpp"

namespace halyard {

namespace {

constexpr int warning_colour = colour::light_red;
constexpr int time_up_mark = 99; // warned_at once the time-up message has been given

void warn(int minutes, const char* text) {
    // The text that was being written goes on in its own colour after the warning.
    const int foreground = output.current_foreground, background = output.current_background;
    const int writing_before = input.limit_message;
    input.limit_message = limit_writing::warning;
    output.time_check_guard = "N";
    new_lines(1);
    print_text(text, 1, 1, warning_colour);
    input.warned_at = minutes;
    input.limit_message = writing_before;
    send_to_caller(make_colour(foreground, background));
}

// A session's end for a limit is being written: the line has this long in all to take it and the
// goodbye, however slowly it takes bytes.
constexpr std::int64_t session_end_grace_ns = 60'000'000'000;

} // namespace

void serve_limits_while_sending(std::int64_t own_deadline) {
    if (input.limit_message == limit_writing::session_end) {
        if (pc::clock::monotonic_ns() - input.session_ending_since_ns >= session_end_grace_ns)
            carrier_loss();
        return;
    }
    const long minutes_left = update_minutes_left();
    // Inside a warning only the time up may come: the same warning again would nest for ever.
    if (input.limit_message == limit_writing::nothing || minutes_left <= 0)
        time_check(minutes_left);
    const input_wait* prompt = running_input_wait();
    if (session_second() >= (prompt ? prompt->inactivity_deadline : own_deadline))
        keyboard_time_expired();
}

void time_check(long minutes_left) {
    if (input.warned_at != 5 && minutes_left == 5) warn(5, "You have 5 minutes remaining.");
    if (input.warned_at != 3 && minutes_left == 3) warn(3, "You have 3 minutes remaining.");
    if (input.warned_at != 1 && minutes_left == 1) warn(1, "You have 1 minute remaining.");
    if (input.warned_at != time_up_mark && minutes_left <= 0) {
        input.limit_message = limit_writing::session_end;
        input.session_ending_since_ns = pc::clock::monotonic_ns();
        new_lines(2);
        output.time_check_guard = "N";
        input.warned_at = time_up_mark;
        print_text("Sorry, but your time is up!", 1, 1, warning_colour);
        end_session();
    }
}

} // namespace halyard
