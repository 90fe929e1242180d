/*
 * Turns the difference between two text pages into cursor moves, colour changes and glyphs for a
 * terminal. One table of code points feeds both directions of character conversion: it is encoded
 * once into ready UTF-8 strings for drawing, and searched when a code point has to become a
 * character code. The renderer walks the cells in reading order and tracks where the terminal's
 * cursor stands and which attribute is active, so that it emits a move or colour change only where
 * the next drawn cell needs one. That tracking lives within a single call, so the caller must pass
 * the frame the terminal really shows.
 */
#include "pc/console/render.hpp"

#include <cstring>
#include <string_view>

namespace pc::console {

namespace {

// Code page 437 as the PC's character generator draws it, control range included.
constexpr char32_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8
};

// Holds each code point as a C string. The zero-initialised five bytes supply the terminator, and
// three bytes are the longest encoding because no entry in the code page exceeds FFFFh. Character
// B0h, for example, is 2591h and becomes E2 96 91.
struct glyph_table {
    char bytes[256][5]{};
    glyph_table() {
        for (int i = 0; i < 256; ++i) {
            char32_t cp = cp437[i];
            char* out = bytes[i];
            if (cp < 0x80) {
                out[0] = static_cast<char>(cp);
            } else if (cp < 0x800) {
                out[0] = static_cast<char>(0xC0 | (cp >> 6));
                out[1] = static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out[0] = static_cast<char>(0xE0 | (cp >> 12));
                out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out[2] = static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
    }
};

// Built on the first call and kept until the program ends, so the pointers handed out by
// glyph_utf8 stay valid.
const glyph_table& glyphs() {
    static const glyph_table table;
    return table;
}

// The PC's colour order (blue before red) differs from ANSI's (red before blue).
constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::uint8_t blink_bit = 0x80;
constexpr std::uint8_t bright_bit = 0x08;

// Digits come out lowest first and are then copied in reverse. The do loop makes 0 give one digit
// instead of none; n must not be negative.
void append_number(std::string& out, int n) {
    char digits[12];
    int len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (len > 0)
        out.push_back(digits[--len]);
}

// Terminal positions count from 1, so row 0, column 0 becomes 1;1.
void move_to(std::string& out, int row, int column) {
    out += "\x1b[";
    append_number(out, row + 1);
    out.push_back(';');
    append_number(out, column + 1);
    out.push_back('H');
}

// The leading 0 resets everything first; without it, blink from an earlier cell would carry over.
// Attribute 1Eh has foreground 14 and background 1, giving 90 + 3 and 40 + 4: the sequence is
// 0;93;44.
void set_attribute(std::string& out, std::uint8_t attribute) {
    int fg = attribute & 0x0F;
    int bg = (attribute >> 4) & 0x07;
    out += "\x1b[0;";
    append_number(out, (fg & bright_bit ? 90 : 30) + ansi_of_pc[fg & 0x07]);
    out.push_back(';');
    append_number(out, 40 + ansi_of_pc[bg]);
    if (attribute & blink_bit) out += ";5";
    out.push_back('m');
}

} // namespace

const char* glyph_utf8(std::uint8_t character) {
    return glyphs().bytes[character];
}

char32_t glyph_code_point(std::uint8_t character) {
    return cp437[character];
}

// Code point 0 and a failed search both need care: the return value is 0 on failure, so callers
// must look at found. The search starts at 1 because entry 0 is a second blank, and a space has
// already returned as 20h. 7Fh is outside the shortcut since that position draws 2302h.
std::uint8_t cp437_from_code_point(char32_t code_point, bool& found) {
    found = true;
    if (code_point >= 0x20 && code_point < 0x7F) return static_cast<std::uint8_t>(code_point);
    for (int i = 1; i < 256; ++i)
        if (cp437[i] == code_point) return static_cast<std::uint8_t>(i);
    found = false;
    return 0;
}

int palette_index(int pc_colour) {
    return ansi_of_pc[pc_colour & 0x07] + ((pc_colour & bright_bit) ? 8 : 0);
}

std::string render(const frame& shown, const frame& next) {
    bool full = !shown.known;
    std::string cells;
    int attribute = -1; // the terminal's current attribute, unknown at first
    int at_row = -1;    // where the terminal's cursor stands, -1 unknown
    int at_column = -1;
    constexpr int row_bytes = frame_columns * 2;
    for (int row = 0; row < frame_rows; ++row) {
        // Most rows are unchanged between two renders: skip them whole.
        if (!full && std::memcmp(shown.cells.data() + row * row_bytes,
                                 next.cells.data() + row * row_bytes, row_bytes) == 0)
            continue;
        for (int column = 0; column < frame_columns; ++column) {
            // Two bytes per cell: row 1, column 2 starts at (80 + 2) * 2 = 164.
            int index = (row * frame_columns + column) * 2;
            std::uint8_t ch = next.cells[index];
            std::uint8_t attr = next.cells[index + 1];
            if (!full && shown.cells[index] == ch && shown.cells[index + 1] == attr) continue;
            // Neighbouring changed cells share one move. With changes in columns 5, 6 and 9, only
            // 5 and 9 need one.
            if (row != at_row || column != at_column) move_to(cells, row, column);
            if (attr != attribute) {
                set_attribute(cells, attr);
                attribute = attr;
            }
            cells += glyph_utf8(ch);
            at_row = row;
            at_column = column + 1;
            // After the last column the terminal's cursor waits at the margin, not at a cell the
            // next write could continue from.
            if (at_column == frame_columns) at_row = -1;
        }
    }
    bool same_cursor = shown.cursor_row == next.cursor_row &&
                       shown.cursor_column == next.cursor_column &&
                       shown.cursor_visible == next.cursor_visible;
    // A change of the cursor alone still goes on, and sends just its position and visibility.
    if (!full && cells.empty() && same_cursor) return {};

    std::string out;
    // The cursor is hidden while cells are drawn so it does not flicker across the screen.
    if (!cells.empty()) {
        out += "\x1b[?25l";
        out += cells;
        // Leaves default colours behind, so text written after this page does not take on the last
        // cell's attribute.
        out += "\x1b[0m";
    }
    // Drawing has moved and hidden the cursor, so both its position and its visibility are sent
    // even when they equal the shown frame's.
    move_to(out, next.cursor_row, next.cursor_column);
    out += next.cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
    return out;
}

} // namespace pc::console
