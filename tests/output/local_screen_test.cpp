// The two local windows: character handling, scrolling, cursors, attributes, tabs.
#include "output_fixture.hpp"

namespace output_test {
namespace {

using namespace halyard;

using local_screen_test = local_session;

TEST_F(local_screen_test, attribute_of_a_colour_pair) {
    struct row {
        int foreground, background;
        std::uint8_t attribute;
    };
    // Foreground 20 on 1 splits into colour 4 and the blink bit: background 1 plus 8 is 9, giving
    // 94h. A background of 9 already contains that bit, so 12 on 9 is 9Ch.
    for (const row& r : {
             row{7, 0, 0x07},
             row{14, 1, 0x1E},
             row{0, 7, 0x70},
             row{15, 15, 0xFF},
             // 16-31: the same colour blinking, the blink bit set through the background.
             row{16 + 4, 1, 0x94},
             row{16 + 15, 0, 0x8F},
             // A background of 8-15 (from a colour code digit) sets the blink bit as well.
             row{12, 9, 0x9C},
         }) {
        set_local_colour(r.foreground, r.background);
        print_local("x", 0);
        // The cursor is not moved back between rows of the table, so the character just written is
        // one column to its left.
        EXPECT_EQ(attribute_at(1, cursor().second - 1), r.attribute)
            << r.foreground << " on " << r.background;
    }
}

TEST_F(local_screen_test, text_goes_to_the_cursor_in_the_window_attribute) {
    set_local_colour(14, 1);
    print_local("Hello", 0);
    // Column 6 is read as well, to show that nothing was written beyond the text.
    EXPECT_EQ(row_text(1, 1, 6), "Hello ");
    EXPECT_EQ(attribute_at(1, 1), 0x1E);
    EXPECT_EQ(attribute_at(1, 5), 0x1E);
    EXPECT_EQ(cursor(), std::make_pair(1, 6));
    print_local(" there", 1);
    EXPECT_EQ(row_trimmed(1), "Hello there");
    EXPECT_EQ(cursor(), std::make_pair(2, 1));
    // Existing text keeps its colours when the attribute changes.
    set_local_colour(12, 0);
    print_local("!", 0);
    EXPECT_EQ(attribute_at(1, 1), 0x1E);
    EXPECT_EQ(attribute_at(2, 1), 0x0C);
}

// The second argument of print_local is a switch, not a count: 2 adds no line end here, whereas
// print_text given 2 writes two.
TEST_F(local_screen_test, only_line_end_one_adds_a_line_end) {
    for (int line_end : {0, 2, -1}) {
        locate_local(5, 1);
        print_local("ab", line_end);
        EXPECT_EQ(cursor(), std::make_pair(5, 3)) << line_end;
    }
    print_local("ab", 1);
    EXPECT_EQ(cursor(), std::make_pair(6, 1));
}

TEST_F(local_screen_test, control_characters) {
    locate_local(3, 10);
    print_local("abc\r", 0);
    EXPECT_EQ(cursor(), std::make_pair(3, 1));
    print_local("\n", 0);
    EXPECT_EQ(cursor(), std::make_pair(4, 1)) << "LF keeps the column";
    locate_local(4, 7);
    print_local("\n", 0);
    EXPECT_EQ(cursor(), std::make_pair(5, 7));

    // BS moves left without erasing, never past the left column.
    locate_local(6, 1);
    // The two letters leave the cursor in column 3, so two backspaces reach column 1 and the other
    // two have no effect.
    print_local("xy\b\b\b\b", 0);
    EXPECT_EQ(cursor(), std::make_pair(6, 1));
    EXPECT_EQ(row_text(6, 1, 2), "xy");

    print_local("\a", 0);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(cursor(), std::make_pair(6, 1)) << "BEL does not move the cursor";

    // Other control bytes are shown as their glyphs.
    locate_local(7, 1);
    // The string is built from a character list so that the NUL counts as a character. Ending in
    // column 5 shows that each of the four bytes took one cell, and that ESC starts no sequence on
    // the local screen.
    print_local(std::string{'\x01', '\x1B', '\x00', '\x7F'}, 0);
    EXPECT_EQ(row_text(7, 1, 4), (std::string{'\x01', '\x1B', '\x00', '\x7F'}));
    EXPECT_EQ(cursor(), std::make_pair(7, 5));
}

TEST_F(local_screen_test, tab_moves_to_the_next_multiple_of_eight) {
    struct row {
        int from, to;
    };
    // Stops lie at 1 plus a multiple of 8: 9, 17 and so on up to 73. A tab moves at least one
    // column, so from column 9, itself a stop, it goes on to 17.
    for (const row& r : {row{1, 9}, row{8, 9}, row{9, 17}, row{72, 73}}) {
        locate_local(2, r.from);
        print_local("\t", 0);
        EXPECT_EQ(cursor().second, r.to) << "from " << r.from;
        EXPECT_EQ(cursor().first, 2);
    }
    // The stop after 73 would be column 81, which is off the screen, so the cursor goes to column
    // 1 of the next row.
    locate_local(2, 75);
    print_local("\t", 0);
    EXPECT_EQ(cursor(), std::make_pair(3, 1)) << "past the last stop: the next line";
}

TEST_F(local_screen_test, form_feed_clears_the_active_window_only) {
    fill_screen('#', 0x07);
    set_local_colour(15, 1);
    locate_local(10, 10);
    // The x is wiped by the form feed, which also homes the cursor, so y lands in row 1, column 1.
    // The cleared cells take the window's current attribute, 15 on 1 or 1Fh, down to row 23, while
    // row 24 belongs to the other window and keeps its filling.
    print_local("x\fy", 0);
    EXPECT_EQ(row_text(1, 1, 2), "y ");
    EXPECT_EQ(attribute_at(23, 80), 0x1F);
    EXPECT_EQ(row_trimmed(23), "");
    EXPECT_EQ(row_text(24), std::string(80, '#'));
    EXPECT_EQ(cursor(), std::make_pair(1, 2));
}

TEST_F(local_screen_test, writing_past_column_80_goes_on_at_the_next_row) {
    locate_local(4, 79);
    print_local("abc", 0);
    EXPECT_EQ(row_text(4, 79, 80), "ab");
    EXPECT_EQ(glyph_at(5, 1), 'c');
    EXPECT_EQ(cursor(), std::make_pair(5, 2));
}

TEST_F(local_screen_test, main_window_scrolls_above_the_status_rows) {
    fill_screen(' ', 0x07);
    // Each row gets its own letter in column 1, from A in row 1 to Y in row 25, so a scroll shows
    // as shifted letters. A cell is a character byte followed by an attribute byte, which makes a
    // row 160 bytes, and only the character is overwritten.
    for (int r = 1; r <= 25; ++r)
        pc::poke(startup.video_segment, static_cast<std::uint16_t>((r - 1) * 160),
                 static_cast<std::uint8_t>('A' + r - 1));
    set_local_colour(7, 4);
    locate_local(23, 5);
    // A line feed on row 23 has no row to move to, so rows 1 to 23 shift up by one: A is lost, W
    // moves to row 22, and the cursor keeps its column. X and Y in the status rows must not move.
    print_local("\n", 0);
    EXPECT_EQ(glyph_at(1, 1), 'B');
    EXPECT_EQ(glyph_at(22, 1), 'W');
    EXPECT_EQ(row_trimmed(23), "") << "the new bottom row is blank";
    EXPECT_EQ(attribute_at(23, 1), 0x47) << "in the window's attribute";
    EXPECT_EQ(glyph_at(24, 1), 'X');
    EXPECT_EQ(glyph_at(25, 1), 'Y');
    EXPECT_EQ(cursor(), std::make_pair(23, 5));

    // Wrapping off the last row scrolls as well.
    locate_local(23, 80);
    // The y fills the last cell of row 23. The wrap then scrolls it up to row 22 before z is
    // written in column 1 of the new bottom row.
    print_local("yz", 0);
    EXPECT_EQ(glyph_at(22, 80), 'y');
    EXPECT_EQ(glyph_at(23, 1), 'z');
    EXPECT_EQ(glyph_at(24, 1), 'X');
}

TEST_F(local_screen_test, status_window_scrolls_within_its_two_rows) {
    fill_screen('.', 0x07);
    startup.active_window = 2;
    locate_local(24, 1);
    // The line end after the first text moves to row 25. The one after the second finds no row
    // below and scrolls the two rows, so "bottom" ends up in row 24, "top" is gone and row 25 is
    // blank.
    print_local("top", 1);
    print_local("bottom", 1);
    EXPECT_EQ(row_text(24, 1, 6), "bottom");
    EXPECT_EQ(row_trimmed(25), "");
    EXPECT_EQ(row_text(23), std::string(80, '.'));
    EXPECT_EQ(cursor(), std::make_pair(25, 1));
}

// Positions are screen rows, not rows counted within the window. Window 1 covers rows 1 to 23 and
// window 2 rows 24 and 25, so row 1 asked for in window 2 becomes 24. Row and column are limited
// separately: 99,-3 becomes 25,1.
TEST_F(local_screen_test, locate_clamps_into_the_active_window) {
    struct row {
        int window, row, column, want_row, want_column;
    };
    for (const row& r : {
             row{1, 0, 0, 1, 1},
             row{1, 30, 99, 23, 80},
             row{1, 12, 40, 12, 40},
             row{2, 1, 1, 24, 1},
             row{2, 25, 80, 25, 80},
             row{2, 99, -3, 25, 1},
         }) {
        startup.active_window = r.window;
        locate_local(r.row, r.column);
        EXPECT_EQ(cursor(), std::make_pair(r.want_row, r.want_column))
            << "window " << r.window << " at " << r.row << "," << r.column;
    }
}

TEST_F(local_screen_test, each_window_keeps_its_own_cursor_and_attribute) {
    set_local_colour(14, 0);
    locate_local(5, 5);
    // Switching windows is a plain assignment with no call to save or restore anything, so
    // position and colour have to be stored per window. After the switch back, m appears at 5,5 in
    // 0Eh, untouched by what window 2 did.
    startup.active_window = 2;
    set_local_colour(0, 7);
    locate_local(25, 3);
    print_local("s", 0);
    startup.active_window = 1;
    print_local("m", 0);
    EXPECT_EQ(glyph_at(5, 5), 'm');
    EXPECT_EQ(attribute_at(5, 5), 0x0E);
    EXPECT_EQ(glyph_at(25, 3), 's');
    EXPECT_EQ(attribute_at(25, 3), 0x70);
}

TEST_F(local_screen_test, hardware_cursor_stays_with_the_main_window) {
    locate_local(7, 12);
    EXPECT_EQ(hardware_cursor(), std::make_pair(7, 12));
    print_local("abc", 0);
    EXPECT_EQ(hardware_cursor(), std::make_pair(7, 15));
    // Output in window 2 moves that window's own cursor but leaves the hardware cursor at 7,15,
    // where the main window's text ended.
    startup.active_window = 2;
    locate_local(24, 1);
    print_local("status", 0);
    EXPECT_EQ(hardware_cursor(), std::make_pair(7, 15));
}

TEST_F(local_screen_test, tab_local_writes_blanks_up_to_the_column) {
    fill_screen('#', 0x07);
    set_local_colour(0, 7);
    locate_local(2, 5);
    // Blanks go into columns 5 to 9 and the cursor stops on column 10, whose character is left
    // alone. The target is where the next text starts, not the last cell to be blanked.
    tab_local(10);
    EXPECT_EQ(row_text(2, 4, 10), "#     #");
    EXPECT_EQ(attribute_at(2, 5), 0x70);
    EXPECT_EQ(cursor(), std::make_pair(2, 10));
    // A target at or left of the cursor does nothing, so tab_local neither moves back nor erases.
    for (int column : {10, 3}) {
        tab_local(column);
        EXPECT_EQ(cursor(), std::make_pair(2, 10)) << "at or past column " << column;
    }
}

TEST_F(local_screen_test, pending_tab_column_puts_blanks_before_the_next_text) {
    struct row {
        int start_column, pending, text_column;
    };
    // From column 4 with 10 pending, six blanks fill columns 4 to 9 and X lands in 10. From 12 the
    // column is already passed, so X stays at 12. The pending value returns to 0 even when no
    // blank was needed, so it cannot affect a later text.
    for (const row& r : {row{4, 10, 10}, row{12, 10, 12}, row{10, 10, 10}}) {
        locate_local(3, r.start_column);
        output.pending_tab_column = r.pending;
        print_text("X", 0, 0, no_colour_change);
        EXPECT_EQ(glyph_at(3, r.text_column), 'X') << "cursor at " << r.start_column;
        EXPECT_EQ(output.pending_tab_column, 0);
        // Where no blanks are expected the end column is one less than the start, and row_text has
        // to return an empty string for that range.
        EXPECT_EQ(row_text(3, r.start_column, r.text_column - 1),
                  std::string(static_cast<std::size_t>(r.text_column - r.start_column), ' '));
    }
}

TEST_F(local_screen_test, print_text_continues_on_the_same_line) {
    print_text("one ", 0, 0, 7);
    print_text("two", 0, 1, 7);
    // Here the line-end argument is a count: two line ends after row 2 leave the cursor in row 4.
    print_text("three", 0, 2, 7);
    EXPECT_EQ(row_trimmed(1), "one two");
    EXPECT_EQ(row_trimmed(2), "three");
    EXPECT_EQ(cursor(), std::make_pair(4, 1));
}

TEST_F(local_screen_test, print_text_bell_and_colour) {
    caller.page_bell = toggle_on;
    print_text("hi", 1, 0, 12);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(attribute_at(1, 1), 0x0C);
    EXPECT_EQ(output.current_foreground, 12);
    caller.page_bell = toggle_off;
    // The bell is requested again but the beep count stays at 1. The text follows the first one on
    // the same row, so its first letter is in column 3.
    print_text("hi", 1, 0, no_colour_change);
    EXPECT_EQ(beeps, 1) << "page bell off: the sysop does not hear it";
    EXPECT_EQ(attribute_at(1, 3), 0x0C) << "-5 keeps the colours";
}

TEST_F(local_screen_test, clear_display_clears_the_main_window_and_redraws_the_bar) {
    fill_screen('#', 0x07);
    // The recorded colours are set directly, without a call that updates the window's attribute,
    // so the 1Eh found afterwards shows that clear_display takes its colour from the recorded
    // pair.
    output.current_foreground = 14;
    output.current_background = 1;
    // Starting from the status window checks that clear_display switches to window 1 itself.
    // Otherwise the main rows would keep their filling.
    startup.active_window = 2;
    clear_display();
    EXPECT_EQ(startup.active_window, 1);
    EXPECT_EQ(row_trimmed(1), "");
    EXPECT_EQ(attribute_at(12, 40), 0x1E);
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    EXPECT_EQ(hardware_cursor(), std::make_pair(1, 1));
    EXPECT_EQ(row_text(25, 1, 13), " Halyard 4.0B");
}

TEST_F(local_screen_test, erase_line_backspaces_to_column_one) {
    print_text("some text", 0, 0, 7);
    // The nine characters leave the cursor in column 10, so nine steps are needed. A backspace
    // alone does not erase on this screen, so the row is blank only because each step also writes
    // a space over the character.
    erase_line();
    EXPECT_EQ(row_trimmed(1), "");
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
}

} // namespace
} // namespace output_test
