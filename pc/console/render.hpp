// The console renderer: a pure function from the frame the terminal shows to the frame it should
// show, giving the bytes that take it there. Only changed cells are written; the text page's
// CP437 characters become UTF-8 glyphs and its attributes ANSI colours.
//
// Colours emitted, as palette indexes of a 16-colour terminal (SGR 30-37 / 90-97 foreground,
// 40-47 background, 5 blink):
//   PC 0 black -> 0        PC 8 dark grey     -> 8
//   PC 1 blue  -> 4        PC 9 light blue    -> 12
//   PC 2 green -> 2        PC 10 light green  -> 10
//   PC 3 cyan  -> 6        PC 11 light cyan   -> 14
//   PC 4 red   -> 1        PC 12 light red    -> 9
//   PC 5 magenta -> 5      PC 13 light magenta -> 13
//   PC 6 brown -> 3        PC 14 yellow       -> 11
//   PC 7 light grey -> 7   PC 15 white        -> 15
// Backgrounds use PC colours 0-7 only (mapped the same way); attribute bit 7 is blink. Bold is
// never used, so the index alone says the colour.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc::console {

constexpr int frame_rows = 25;
constexpr int frame_columns = 80;
constexpr int frame_bytes = frame_rows * frame_columns * 2;

struct frame {
    std::array<std::uint8_t, frame_bytes> cells{}; // character, attribute per cell, row by row
    int cursor_row = 0;                            // 0-based
    int cursor_column = 0;
    bool cursor_visible = true;
    // false: what the terminal shows is unknown (first render, after a child program, after a
    // resize); the next render paints every cell.
    bool known = false;
};

// The bytes that turn a terminal showing `shown` into one showing `next`, drawn from the
// terminal's top-left corner.
std::string render(const frame& shown, const frame& next);

// The UTF-8 glyph of a CP437 character (0 as a blank, FFh as a no-break space).
const char* glyph_utf8(std::uint8_t character);
// Unicode code point of a CP437 character, and back (0 when the code page has no such glyph).
char32_t glyph_code_point(std::uint8_t character);
std::uint8_t cp437_from_code_point(char32_t code_point, bool& found);

// Terminal palette index for a PC colour 0-15.
int palette_index(int pc_colour);

} // namespace pc::console
