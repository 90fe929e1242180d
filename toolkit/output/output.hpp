// The output path: every text goes to the sysop's local screen (main window, above the status
// line) and, while a caller is on the line, to the serial port, with colour codes and macros
// applied, the time limit checked, the bell rung and lines ended. Also the colour machinery, the
// macros, the command dispatcher with its prompts and the status line.
//
// The output path and input (toolkit/input/) call each other on purpose and are one library,
// toolkit_io: print_text runs the time check and the carrier test, which print their messages and
// end the session, and the MORE and key prompts of the dispatcher wait for the answer through the
// input wait, which prints. It is the toolkit's one loop between folders; everything else calls
// only downward (session, serial).
#pragma once

#include "toolkit/output/colours.hpp"

#include <string>
#include <string_view>

namespace halyard {

struct output_state {
    int current_foreground = 0;
    int current_background = 0;
    int pending_tab_column = 0;
    std::string time_check_guard; // "N" skips the next time check once
    int no_line_end_once = 0;
    std::string status_text, status_detail;
    std::string command_word, command_argument, command_result;
};

extern output_state output;
// Start values, windows defined (main rows 1-23, status rows 24-25) at video_segment, main active.
void reset_output_state();
void define_windows();

// Output path.
void print_text(std::string_view text, int bell, int line_ends, int colour);
// print_text for a text someone typed (a caller's answer shown back): colour, time check, status
// line, bell and line ends alike, but the text is written as typed, every "@" a character of it,
// never the start of a colour code or a macro.
void print_typed(std::string_view text, int bell, int line_ends, int colour);
void send_to_caller(std::string_view text);
// Waits until everything queued for the caller has left the transmit queue: before the port is
// closed (for an outside program, and at the close), so what the door sent reaches a slow line
// instead of being dropped with the queue. Bounded as every wait for the line is (the carrier, the
// time and inactivity limits, a line that takes nothing for 60 seconds); nothing in a local
// session.
void drain_to_caller();
void print_local(std::string_view text, int line_end);
void set_local_colour(int foreground, int background);
void locate_local(int row, int column);   // absolute 1-based, clamped into the active window
void local_cursor(int& row, int& column); // active window's cursor, 1-based
void tab_local(int column);
void new_lines(int n);
void ring_bell();
void clear_display();
void erase_line();
void goto_xy(int row, int column);

// Colour codes.
void print_codes(std::string_view text);
// The same way to both sides with nothing in the text read as a code: the status line, the text,
// the carrier test at its end.
void print_plain(std::string_view text);
std::string make_colour(int foreground, int background);
std::string ansi_colour(int foreground, int background);
int ansi_colour_number(int colour);

// Macros and the command dispatcher.
std::string expand_macro(std::string_view name);
void run_command();

// Status line (local screen only).
void draw_status_line();
// Forgets the last draw kept for redrawing (part of reset_output_state).
void forget_status_line();

} // namespace halyard
