// The sysop's local screen as the output path sees it: two text windows on the 80 x 25 page at
// the start-up video segment, each with its own cursor (absolute 1-based row and column) and its
// own attribute. Internal to the output module; tests read the window state through it.
#pragma once

#include "pc/bios/bios.hpp"
#include "toolkit/output/colours.hpp"

#include <array>
#include <bitset>
#include <cstdint>

namespace halyard {

constexpr int main_window = 1;
constexpr int status_window = 2;

constexpr int main_window_top = 1, main_window_bottom = 23;
constexpr int status_window_top = 24, status_window_bottom = 25;
constexpr int window_left = 1, window_right = 80;

// The attribute a window has before any colour is set.
constexpr std::uint8_t start_attribute = colour::attribute(colour::light_grey, colour::black);

struct text_window {
    int top, bottom, left, right;
    int row, column;
    std::uint8_t attribute;
};

// While a draw is recorded: which cells of the page print_local wrote, and whether anything other
// than a plain cell write happened (a control character, a line feed or wrap, a scroll, a clear).
// A draw made only of plain cell writes depends on nothing the page held before, so it can be
// replayed from the cells it left.
constexpr int page_cells = pc::bios::screen_rows * pc::bios::screen_columns;
struct draw_recording {
    bool active = false;
    bool irregular = false;
    std::bitset<page_cells> written;
};

struct local_screen_state {
    std::array<text_window, 2> windows{{
        {main_window_top, main_window_bottom, window_left, window_right, main_window_top,
         window_left, start_attribute},
        {status_window_top, status_window_bottom, window_left, window_right, status_window_top,
         window_left, start_attribute},
    }};
    draw_recording recording;
};

extern local_screen_state local_screen;

// The window output goes to: the status window when active_window is 2, else the main window.
text_window& active_text_window();
text_window& text_window_number(int number);

// Clears a window in its attribute and puts its cursor at its top-left corner.
void clear_window(text_window& window);

// Starts recording the cell writes of print_local; the end tells whether the draw was made only of
// plain cell writes.
void start_draw_recording();
bool end_draw_recording();

// Puts the hardware cursor at the main window's cursor.
void place_hardware_cursor();

} // namespace halyard
