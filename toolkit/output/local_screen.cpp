// Local-screen primitives: the two windows in video memory, their cursors and attributes, and
// the character handling of print_local.
#include "toolkit/output/local_screen.hpp"
#include "toolkit/session/startup_settings.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/memory.hpp"
#include "toolkit/output/output.hpp"

#include <algorithm>
#include <cstring>

namespace halyard {

local_screen_state local_screen;

namespace {

constexpr char cr = 13, lf = 10, bs = 8, bel = 7, ff = 12, tab = 9;
constexpr int tab_width = 8;
constexpr int bytes_per_cell = 2;
constexpr int row_bytes = pc::bios::screen_columns * bytes_per_cell;
constexpr std::uint8_t blank = ' ';

std::uint8_t* cell(int row, int column) {
    return pc::memory_at(
        startup.video_segment,
        static_cast<std::uint16_t>((row - 1) * row_bytes + (column - 1) * bytes_per_cell));
}

void blank_row(const text_window& w, int row) {
    std::uint8_t* const p = cell(row, w.left);
    const std::uint8_t attribute = w.attribute;
    const int width = w.right - w.left + 1;
    for (int k = 0; k < width; ++k) {
        p[bytes_per_cell * k] = blank;
        p[bytes_per_cell * k + 1] = attribute;
    }
}

void scroll_up(const text_window& w) {
    const std::size_t width = static_cast<std::size_t>(w.right - w.left + 1) * bytes_per_cell;
    const std::size_t rows = static_cast<std::size_t>(w.bottom - w.top);
    std::uint8_t* const first = cell(w.top, w.left);
    if (width == row_bytes && cell(w.bottom, w.left) == first + rows * row_bytes) {
        // A window as wide as the page, its rows one block of memory: one move.
        std::memmove(first, first + row_bytes, rows * row_bytes);
    } else {
        for (int r = w.top; r < w.bottom; ++r)
            std::memmove(cell(r, w.left), cell(r + 1, w.left), width);
    }
    blank_row(w, w.bottom);
}

void note_irregular() {
    if (local_screen.recording.active) local_screen.recording.irregular = true;
}

void line_feed(text_window& w) {
    note_irregular();
    if (w.row >= w.bottom)
        scroll_up(w);
    else
        ++w.row;
}

void tab_forward(text_window& w) {
    const int stop = ((w.column - 1) / tab_width + 1) * tab_width + 1;
    if (stop > w.right) {
        w.column = w.left;
        line_feed(w);
    } else {
        w.column = stop;
    }
}

// The bytes print_local acts on instead of showing their glyph.
constexpr std::uint32_t control_bytes =
    1u << cr | 1u << lf | 1u << bs | 1u << bel | 1u << ff | 1u << tab;
bool shows_glyph(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 32 || ((control_bytes >> byte) & 1u) == 0;
}

// Writes the glyphs at the start of text, up to its first control byte or the window's right
// column, at the window's cursor, and moves the cursor past them; returns how many it wrote. The
// cells of one row lie side by side.
std::size_t write_glyphs(text_window& w, std::string_view text) {
    // A cursor is never past the right column between calls; were it there, one glyph is written
    // where it stands and the cursor moves on as usual.
    const std::size_t room = static_cast<std::size_t>(std::max(1, w.right - w.column + 1));
    const std::size_t limit = std::min(room, text.size());
    std::size_t n = 0;
    while (n < limit && shows_glyph(text[n]))
        ++n;
    if (local_screen.recording.active) {
        const std::size_t at =
            static_cast<std::size_t>((w.row - 1) * pc::bios::screen_columns + (w.column - 1));
        for (std::size_t k = 0; k < n; ++k)
            local_screen.recording.written.set(at + k);
    }
    std::uint8_t* const p = cell(w.row, w.column);
    const std::uint8_t attribute = w.attribute;
    for (std::size_t k = 0; k < n; ++k) {
        p[bytes_per_cell * k] = static_cast<std::uint8_t>(text[k]);
        p[bytes_per_cell * k + 1] = attribute;
    }
    w.column += static_cast<int>(n);
    return n;
}

} // namespace

text_window& text_window_number(int number) {
    return local_screen.windows[number == status_window ? 1 : 0];
}

text_window& active_text_window() {
    return text_window_number(startup.active_window);
}

void clear_window(text_window& w) {
    note_irregular();
    for (int r = w.top; r <= w.bottom; ++r)
        blank_row(w, r);
    w.row = w.top;
    w.column = w.left;
}

void start_draw_recording() {
    local_screen.recording.active = true;
    local_screen.recording.irregular = false;
    local_screen.recording.written.reset();
}

bool end_draw_recording() {
    local_screen.recording.active = false;
    return !local_screen.recording.irregular;
}

void place_hardware_cursor() {
    const text_window& w = text_window_number(main_window);
    pc::bios::set_cursor_position(w.row - 1, w.column - 1);
}

void define_windows() {
    local_screen = local_screen_state{};
    startup.active_window = main_window;
    place_hardware_cursor();
}

void print_local(std::string_view text, int line_end) {
    text_window& w = active_text_window();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (shows_glyph(c)) {
            // A run of glyphs to the end of the row at most; past the right column the cursor
            // goes on to the next row, as after any glyph.
            i += write_glyphs(w, text.substr(i)) - 1;
            if (w.column > w.right) {
                w.column = w.left;
                line_feed(w);
            }
            continue;
        }
        switch (c) {
        case cr:
            note_irregular();
            w.column = w.left;
            break;
        case lf:
            line_feed(w);
            break;
        case bs:
            note_irregular();
            if (w.column > w.left) --w.column;
            break;
        case bel:
            note_irregular();
            pc::bios::beep();
            break;
        case ff:
            clear_window(w);
            break;
        case tab:
            note_irregular();
            tab_forward(w);
            break;
        default:
            break;
        }
    }
    if (line_end == 1) {
        w.column = w.left;
        line_feed(w);
    }
    if (&w == &text_window_number(main_window)) place_hardware_cursor();
}

void set_local_colour(int foreground, int background) {
    // A blinking foreground sets the attribute's blink bit, the top bit of the background.
    if (foreground >= colour::blinking) {
        foreground -= colour::blinking;
        background += colour::blink_bit_of_background;
    }
    active_text_window().attribute = colour::attribute(foreground, background);
}

void locate_local(int row, int column) {
    text_window& w = active_text_window();
    w.row = std::clamp(row, w.top, w.bottom);
    w.column = std::clamp(column, w.left, w.right);
    if (&w == &text_window_number(main_window)) place_hardware_cursor();
}

void local_cursor(int& row, int& column) {
    const text_window& w = active_text_window();
    row = w.row;
    column = w.column;
}

void tab_local(int column) {
    const int count = column - active_text_window().column;
    if (count > 0) print_local(std::string(static_cast<std::size_t>(count), ' '), 0);
}

} // namespace halyard
