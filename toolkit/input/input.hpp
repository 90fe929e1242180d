// Input, time and sysop: the carrier watch, keys from both sides, the input wait, time limits,
// prompted input, the sysop keys and running outside programs. Input and the output path are one
// library, toolkit_io, since each calls the other (see toolkit/output/output.hpp). A session that
// ends here ends through the session's registered end (toolkit/session/session_end.hpp).
#pragma once

#include "toolkit/output/colours.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace halyard {

constexpr int inactivity_limit_seconds = 300;

struct input_state {
    std::string answer;
    int input_colour = colour::light_cyan;
    int inactivity_seconds = inactivity_limit_seconds;
    int warned_at = 0;
    int chat_active = 0;
    // A hang-up of the program came in a local session; the next carrier test ends the session.
    bool local_hang_up = false;
    // The last byte read from the caller's line was a CR: an LF or NUL right after it is the
    // rest of the same Enter.
    bool line_after_enter = false;
    // What the caller typed that the driver had received and the session had not read yet when
    // the port was closed for an outside program (the reopened port starts with empty rings),
    // oldest first; the line gives these first. At most what the driver's receive ring holds.
    std::deque<char> typed_ahead;
    // What a limit is writing now, for the waits for the line nested in it: a time warning, or
    // the message of a limit that ends the session (time up, keyboard inactivity), since when.
    int limit_message = 0;
    std::int64_t session_ending_since_ns = 0;
};

// limit_message values.
namespace limit_writing {
constexpr int nothing = 0;
constexpr int warning = 1;
constexpr int session_end = 2;
} // namespace limit_writing

extern input_state input;
void reset_input_state();

// Carrier and line.
int carrier_present();
// The carrier test of a remote session: carrier_lost 0 while the carrier is there, else the
// carrier loss below.
void carrier_test();
// "Carrier Dropped..." on the local screen, the session made local, then the session's end.
[[noreturn]] void carrier_loss();
// A caller at the BBS's own keyboard has no carrier to lose, yet the BBS may still hang the door
// up (SIGHUP, SIGTERM). Left to the stand-in that would end the program at once, without the
// close and its drop file; start-up takes the event over for a local session instead, and the next
// carrier test (every poll of the line for a key) ends the session as a lost carrier does.
void watch_hang_up_of_local_caller();
// The line's keys: first those kept across an outside program (keep_typed_ahead), then the
// driver's receive ring.
int line_key_count();
void line_read_key(std::string& key);
std::string line_inkey();
std::string poll_key();
// Takes what waits in the driver's receive ring into the session's keeping; run_external calls it
// right before it closes the port.
void keep_typed_ahead();
void echo_key(std::string_view key);
void erase_last_char(std::string& text);

// The time check of the minutes left: warnings at 5, 3 and 1, and at 0 the end of the session.
// The colour in force before a warning is put back after it.
void time_check(long minutes_left);
// "Sorry, but your keyboard time has expired!" and the session's end.
[[noreturn]] void keyboard_time_expired();
// What every wait for the line serves while the door waits to send (the output path calls it on
// each turn): the time limit, and the keyboard inactivity limit of the prompt being answered or,
// outside one, the wait's own (own_deadline, a session second). Inside a time warning only the
// time up is checked; once a limit's message is ending the session, the line has 60 seconds in
// all to take it and the goodbye before the caller counts as gone (the carrier loss).
void serve_limits_while_sending(std::int64_t own_deadline);

// Prompted input.
void get_input(std::string_view prompt, int max_length, int prompt_colour);
void field_input(std::string_view prompt, int length, int box_colour, int prompt_colour);

// Sysop keys (extended keys of the local keyboard).
void sysop_key(std::string_view key, std::int64_t& inactivity_deadline);
// Backspaces over the current line from the cursor back to this column (from 1), on both sides.
void erase_to_column(int column);

// Outside programs.
void save_screen();
void restore_screen();
void run_external(std::string_view command_line);

} // namespace halyard
