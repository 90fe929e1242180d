#include "toolkit/input/input_wait.hpp"

#include "toolkit/input/input.hpp"
#include "toolkit/input/key_codes.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/session/session_clock.hpp"
#include "toolkit/session/session_end.hpp"
#include "toolkit/session/startup_settings.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/clock.hpp"

namespace halyard {

namespace {

// Below this many minutes left every turn runs the time check (warnings and time up).
constexpr long time_check_below = 7;
constexpr int message_colour = colour::light_red;

input_wait* running_wait = nullptr;

} // namespace

input_wait* running_input_wait() {
    return running_wait;
}

running_input_wait_scope::running_input_wait_scope(input_wait& wait) : previous_(running_wait) {
    running_wait = &wait;
}

running_input_wait_scope::~running_input_wait_scope() {
    running_wait = previous_;
}

void keyboard_time_expired() {
    input.limit_message = limit_writing::session_end;
    input.session_ending_since_ns = pc::clock::monotonic_ns();
    print_text("Sorry, but your keyboard time has expired!", 1, 1, message_colour);
    end_session();
}

void begin_input_wait(input_wait& wait, prompted_line* editor) {
    wait = input_wait{};
    wait.editor = editor;
    restart_inactivity_limit(wait);
}

void restart_inactivity_limit(input_wait& wait) {
    wait.inactivity_deadline = session_second() + input.inactivity_seconds;
}

bool input_wait_turn(input_wait& wait, waited_key& out) {
    const long minutes_left = update_minutes_left();
    if (minutes_left < time_check_below) time_check(minutes_left);

    // Both sides of the comparison are on the session's continuous scale, so a wait that began
    // shortly before midnight still ends its full limit after the last accepted character.
    if (session_second() >= wait.inactivity_deadline) keyboard_time_expired();

    if (input.chat_active == 1) {
        int row = 0, column = 0;
        local_cursor(row, column);
        if (column == chat_wrap_column) {
            chat_word_wrap();
            return false;
        }
    }

    const std::string clock = clock_text();
    if (clock != wait.shown_clock || minutes_left != wait.shown_minutes) {
        wait.shown_clock = clock;
        wait.shown_minutes = minutes_left;
        draw_status_line();
    }

    std::string key = pc::bios::inkey();
    if (key_code::is_extended_key(key, key_code::scan_f10) && input.chat_active == 0) {
        if (wait.editor) chat_start(wait);
        return false;
    }
    // F10 during a chat reaches the sysop keys, which ignore it.
    if (!key.empty() && key[0] == key_code::extended_prefix) {
        sysop_key(key, wait.inactivity_deadline);
        return false;
    }
    // Only the sysop's Esc ends a chat: the caller's is a character of the chat, and with no chat
    // either is an ordinary key.
    if (key.size() == 1 && key[0] == key_code::escape && input.chat_active == 1) {
        chat_end(wait);
        return false;
    }

    key_side side = key_side::local;
    if (key.empty()) {
        // Only without a local key is the line read: the caller's character then waits in the
        // receive buffer for a later turn.
        key = line_inkey();
        side = key_side::line;
    }
    if (key.empty()) return false;
    out.key = std::move(key);
    out.side = side;
    return true;
}

} // namespace halyard
