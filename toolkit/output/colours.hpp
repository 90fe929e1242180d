// The sixteen PC text colours, the one list every part of the toolkit and the door names them by.
#pragma once

#include <cstdint>

namespace halyard {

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

// Colours 8-15 are the bright forms of 0-7.
constexpr int bright = 8;
// A foreground this far above a colour (16-31) is the same colour blinking.
constexpr int blinking = 16;
// The local screen's attribute byte of a pair: the background in the high four bits (the top one
// shows as blinking), the foreground in the low four.
constexpr int blink_bit_of_background = 8;
constexpr std::uint8_t attribute(int foreground, int background) {
    return static_cast<std::uint8_t>(background * 16 + foreground);
}
} // namespace colour

// The colour argument of print_text that keeps the colour as it is.
constexpr int no_colour_change = -5;

} // namespace halyard
