// The page renderer, read back through a terminal model: what the terminal shows after the
// rendered bytes must be the page, glyph by glyph and colour by colour.
#include "pc/console/render.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vterm.h>

namespace {

using pc::console::frame;
using pc::console::frame_columns;
using pc::console::frame_rows;

// Plays the terminal's part: rendered bytes go in through write, and cells and cursor are read
// back as libvterm understood them. Successive writes build on each other, which lets a test apply
// one difference after another.
class terminal_model {
  public:
    terminal_model() : vt_(vterm_new(frame_rows, frame_columns)) {
        // Without this libvterm would take the bytes of a multi-byte glyph such as a box line as
        // separate characters.
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~terminal_model() { vterm_free(vt_); }
    void write(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int row, int column) const {
        // Zeroed first, so a cell that libvterm does not fill in has width 0 and fails the width
        // check in expect_cell.
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
        return c;
    }
    VTermPos cursor() const {
        VTermPos p{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return p;
    }

  private:
    VTerm* vt_;
    VTermScreen* screen_;
};

void put(frame& f, int row, int column, std::uint8_t ch, std::uint8_t attr) {
    // Two bytes a cell, row after row: the character at the even index, its attribute right after
    // it. Row and column count from 0 and are not checked.
    int i = (row * frame_columns + column) * 2;
    f.cells[i] = ch;
    f.cells[i + 1] = attr;
}

frame blank_page(std::uint8_t attr = 0x07) {
    frame f;
    for (int r = 0; r < frame_rows; ++r)
        for (int c = 0; c < frame_columns; ++c)
            put(f, r, c, ' ', attr);
    // Marks the contents as something a terminal can be showing. A default frame stands for an
    // unknown screen, and the tests pass one as the old frame to get a full paint.
    f.known = true;
    return f;
}

// Checks one terminal cell against the page cell it must show.
void expect_cell(const terminal_model& t, const frame& f, int row, int column) {
    int i = (row * frame_columns + column) * 2;
    std::uint8_t ch = f.cells[i];
    std::uint8_t attr = f.cells[i + 1];
    VTermScreenCell c = t.cell(row, column);
    char32_t want = pc::console::glyph_code_point(ch);
    // libvterm reports a cell that was erased and not written since as 0, which looks the same as
    // a blank.
    char32_t got = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    SCOPED_TRACE(testing::Message() << "row " << row << " column " << column << " char 0x"
                                    << std::hex << int(ch) << " attr 0x" << int(attr));
    EXPECT_EQ(got, want);
    EXPECT_EQ(c.width, 1);
    // The next two lines read the indexed member of the colour, which has meaning only for a
    // palette colour, so a failure here must leave the function.
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&c.fg));
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&c.bg));
    EXPECT_EQ(c.fg.indexed.idx, pc::console::palette_index(attr & 0x0F));
    // Only three bits of background, since the top bit of the attribute is blink. Attribute 0x9E
    // is colour 14 on colour 1, blinking.
    EXPECT_EQ(c.bg.indexed.idx, pc::console::palette_index((attr >> 4) & 0x07));
    EXPECT_EQ(c.attrs.blink != 0, (attr & 0x80) != 0);
    // Bright colours must come as palette entries 8 to 15; bold would let a terminal change the
    // weight or the colour by its own rules.
    EXPECT_FALSE(c.attrs.bold);
}

TEST(renderer, every_character_in_every_attribute_reads_back) {
    // Cells 0..255 hold characters 0..255 in attributes 0..255; cells 256..511 the same
    // characters with the attributes turned round, so each character meets two attributes.
    frame page = blank_page();
    for (int i = 0; i < 512; ++i) {
        auto ch = static_cast<std::uint8_t>(i & 0xFF);
        // Character 0x41 is met first at i = 65 with attribute 0x41, then at i = 321 with 255 - 65
        // = 190, which is 0xBE.
        auto attr = static_cast<std::uint8_t>(i < 256 ? i : 255 - (i - 256));
        put(page, i / frame_columns, i % frame_columns, ch, attr);
    }
    terminal_model t;
    t.write(pc::console::render(frame{}, page));
    for (int i = 0; i < 512; ++i)
        expect_cell(t, page, i / frame_columns, i % frame_columns);
}

TEST(renderer, named_glyphs_and_colours) {
    struct {
        std::uint8_t ch;
        char32_t code_point;
    } glyphs[] = {{0x00, U' '},      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x07, U'\u2022'},
                  {0x0D, U'\u266A'}, {0x1B, U'\u2190'}, {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
                  {0xB0, U'\u2591'}, {0xC4, U'\u2500'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'},
                  {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'}, {'A', U'A'}};
    for (const auto& g : glyphs)
        EXPECT_EQ(pc::console::glyph_code_point(g.ch), g.code_point);
    // The colours programs name most: light red, yellow, light cyan, light grey, white, blue.
    struct {
        // PC colours keep blue in bit 0 and red in bit 2, terminal palettes the other way round,
        // so the index swaps those bits and leaves green and brightness: 12 is 1100 in binary and
        // becomes 1001, which is 9.
        int pc;
        int index;
    } colours[] = {{12, 9}, {14, 11}, {11, 14}, {7, 7}, {15, 15}, {1, 4}, {4, 1}, {6, 3}, {8, 8}};
    for (const auto& c : colours)
        EXPECT_EQ(pc::console::palette_index(c.pc), c.index) << c.pc;
}

TEST(renderer, unchanged_page_writes_nothing_and_a_change_writes_only_that_cell) {
    frame page = blank_page();
    put(page, 3, 10, 'X', 0x1E);
    EXPECT_EQ(pc::console::render(page, page), "");

    frame next = page;
    put(next, 12, 40, 'Q', 0x4F);
    std::string out = pc::console::render(page, next);
    // Terminal positions count from 1, so row 12, column 40 of the page is addressed as 13;41.
    EXPECT_NE(out.find("\x1b[13;41H"), std::string::npos);
    EXPECT_EQ(out.find('X'), std::string::npos); // the unchanged cell is not sent again
    EXPECT_EQ(std::count(out.begin(), out.end(), 'Q'), 1);
    // Room for a cursor move, the colours and one glyph, but far too little for a repainted page.
    EXPECT_LT(out.size(), 64u);
}

// Checks that no difference leaves something stale behind: an error in one frame would stay on the
// step terminal, as later frames send only what changed against shown.
TEST(renderer, successive_changes_match_a_full_paint) {
    // A terminal fed the differences frame after frame must show what one full paint of the last
    // frame shows.
    std::mt19937 rng(1991);
    terminal_model step;
    frame shown; // unknown at first
    frame page = blank_page();
    for (int n = 0; n < 40; ++n) {
        // From 0 to 199 changes, so a frame may differ in nothing but the cursor. A cell may be
        // hit more than once, and the last write counts.
        int changes = static_cast<int>(rng() % 200);
        for (int k = 0; k < changes; ++k)
            put(page, static_cast<int>(rng() % frame_rows), static_cast<int>(rng() % frame_columns),
                static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()));
        page.cursor_row = static_cast<int>(rng() % frame_rows);
        page.cursor_column = static_cast<int>(rng() % frame_columns);
        step.write(pc::console::render(shown, page));
        // Must follow the render: shown has to be what the terminal holds, or the next difference
        // starts from the wrong page.
        shown = page;
    }
    terminal_model full;
    full.write(pc::console::render(frame{}, page));
    for (int r = 0; r < frame_rows; ++r)
        for (int c = 0; c < frame_columns; ++c) {
            // Both terminals are compared with the page rather than with each other, so an error
            // they share is found too.
            expect_cell(step, page, r, c);
            expect_cell(full, page, r, c);
        }
    EXPECT_EQ(step.cursor().row, page.cursor_row);
    EXPECT_EQ(step.cursor().col, page.cursor_column);
}

TEST(renderer, last_cell_does_not_scroll_and_cursor_lands_where_the_page_says) {
    frame page = blank_page();
    // The T is the witness for scrolling: had writing the bottom right cell moved the screen up,
    // the T would have left the top row.
    put(page, 0, 0, 'T', 0x07);
    put(page, frame_rows - 1, frame_columns - 1, 'Z', 0x07);
    page.cursor_row = 5;
    page.cursor_column = 7;
    terminal_model t;
    t.write(pc::console::render(frame{}, page));
    EXPECT_EQ(t.cell(0, 0).chars[0], static_cast<uint32_t>('T'));
    EXPECT_EQ(t.cell(frame_rows - 1, frame_columns - 1).chars[0], static_cast<uint32_t>('Z'));
    EXPECT_EQ(t.cursor().row, 5);
    EXPECT_EQ(t.cursor().col, 7);

    frame hidden = page;
    hidden.cursor_visible = false;
    std::string out = pc::console::render(page, hidden);
    // Esc [ ?25l hides the cursor and Esc [ ?25h shows it; hiding must not be followed by showing
    // it again in the same output.
    EXPECT_NE(out.find("\x1b[?25l"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos);
}

TEST(renderer, cp437_from_unicode_round_trips) {
    for (int i = 1; i < 256; ++i) {
        // Bytes 0x00 and 0x20 both show as U+0020, so the way back from a blank is ambiguous; the
        // loop leaves out both, starting at 1 for the same reason.
        if (i == ' ') continue;
        bool found = false;
        std::uint8_t back = pc::console::cp437_from_code_point(
            pc::console::glyph_code_point(static_cast<std::uint8_t>(i)), found);
        EXPECT_TRUE(found) << i;
        EXPECT_EQ(back, i);
    }
    // Starts as true so that the call itself has to clear it.
    bool found = true;
    pc::console::cp437_from_code_point(U'\u20AC', found); // the euro sign is not in the code page
    EXPECT_FALSE(found);
}

} // namespace
