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

#include <string>
#include <string_view>

namespace halyard {

constexpr int no_colour_change = -5;

// The 16 PC text colours; a foreground of 16-31 is the same colour blinking.
namespace colour {
enum : int {
    black = 0,
    blue = 1,
    green = 2,
    cyan = 3,
    red = 4,
    magenta = 5,
    brown = 6,
    light_grey = 7,
    dark_grey = 8,
    light_blue = 9,
    light_green = 10,
    light_cyan = 11,
    light_red = 12,
    light_magenta = 13,
    yellow = 14,
    white = 15,
};
} // namespace colour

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
void send_to_caller(std::string_view text);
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
std::string make_colour(int foreground, int background);
std::string ansi_colour(int foreground, int background);
int ansi_colour_number(int colour);

// Macros and the command dispatcher.
std::string expand_macro(std::string_view name);
void run_command();

// Status line (local screen only).
void draw_status_line();

} // namespace halyard
