// The sysop's status bar: layouts, colours, the toggles, and what it leaves alone.
#include "output_fixture.hpp"

namespace output_test {
namespace {

using namespace halyard;

// Draws the status bar into rows 24 and 25 of a scripted video page and reads characters and
// colours back from the cells. The local fixture first fills the page with # in 0x07, so a cell
// the bar leaves alone can be told from one it wrote. Tests change the shared caller, startup and
// output fields, draw, and compare the rows with text laid out by column. The last two run with a
// remote caller, to see that the bar stays local and follows the time left.
constexpr std::uint8_t bar = 0x70, label = 0x71, node_colours = 0x4E, sysop_flag = 0x87;

// text padded with blanks so that what follows starts in the column.
std::string upto(std::string text, int column) {
    // The text is padded to one short of the column: upto("abc", 6) gives 5 characters. Longer
    // text is returned uncut, so later fields move right, as they do in the bar itself.
    if (text.size() < static_cast<std::size_t>(column - 1)) text.resize(column - 1, ' ');
    return text;
}

class status_line : public local_session {
  protected:
    void SetUp() override {
        local_session::SetUp();
        caller.caller_name = "JOHN SMITH";
        caller.minutes_left = 45;
        caller.entry_time = "11:58";
        output.status_text = "Waiting";
        output.status_detail = "for a file";
        fill_screen('#', 0x07);
    }
    static std::string top_row() { return row_text(24, 1, 79); }
    static std::string bottom_row() { return row_text(25, 1, 79); }
    static std::string bottom_row_after(const std::string& centre, const std::string& flags = " ") {
        // The label fills columns 1 to 13, the centre starts in 14 and the entry time in 68. Flags
        // follow in 73 and push the clock: after one character it starts in 74, after XN in 75,
        // ending in 79.
        return upto(upto(" Halyard 4.0B" + centre, 68) + "11:58" + flags + "12:00", 80);
    }
};

TEST_F(status_line, local_session_layout) {
    draw_status_line();
    EXPECT_EQ(top_row(),
              upto(upto(upto(upto("   (Local) JOHN SMITH", 40) + "()", 46) + "(NGR)", 62) +
                       "Timeleft :  45",
                   80));
    // The text and detail with the blank between them make 18 characters; (48 - 18) / 2 gives the
    // 15 blanks before them.
    EXPECT_EQ(bottom_row(), bottom_row_after(std::string(15, ' ') + "Waiting for a file"));
    for (int column = 1; column <= 79; ++column) {
        EXPECT_EQ(attribute_at(24, column), bar) << "row 24 column " << column;
        if (column > 13) {
            EXPECT_EQ(attribute_at(25, column), bar) << "row 25 column " << column;
        }
    }
    EXPECT_EQ(attribute_at(25, 2), label);
    EXPECT_EQ(attribute_at(25, 13), label);
    // Column 80 of both rows is left as it was.
    EXPECT_EQ(glyph_at(24, 80), '#');
    EXPECT_EQ(glyph_at(25, 80), '#');
    EXPECT_EQ(attribute_at(24, 80), 0x07);
    EXPECT_EQ(row_text(23), std::string(80, '#')) << "the main window is not touched";
}

TEST_F(status_line, networked_node_and_line_speed) {
    startup.network_mode = true;
    caller.node_number = 3;
    caller.baud_rate = 2400;
    draw_status_line();
    EXPECT_EQ(top_row().substr(0, 21), "3  (2400) JOHN SMITH ");
    EXPECT_EQ(attribute_at(24, 1), node_colours);
    EXPECT_EQ(attribute_at(24, 2), node_colours);
    EXPECT_EQ(attribute_at(24, 3), bar);
    EXPECT_EQ(attribute_at(24, 5), bar);
}

TEST_F(status_line, node_field) {
    struct row {
        bool network;
        long node;
        const char* field;
        std::uint8_t attribute;
    };
    // The field is two columns wide, so 3 is padded and 12 fills it. Without network mode it stays
    // blank in the bar's own colours, whatever the node number.
    for (const row& r : {row{true, 3, "3 ", node_colours}, row{true, 12, "12", node_colours},
                         row{false, 3, "  ", bar}, row{false, 12, "  ", bar}}) {
        startup.network_mode = r.network;
        caller.node_number = r.node;
        draw_status_line();
        EXPECT_EQ(row_text(24, 1, 2), r.field) << r.node << (r.network ? " network" : "");
        EXPECT_EQ(attribute_at(24, 2), r.attribute);
    }
}

TEST_F(status_line, toggles_and_terminal) {
    struct row {
        int printer, bell, alarm;
        graphics terminal_kind;
        const char* flags;
        const char* terminal;
    };
    // -1 is on and 0 is off. The letters close up when one is off, so (PA) has no gap for the B.
    for (const row& r : {row{0, 0, 0, graphics::plain, "()", "(NGR)"},
                         row{-1, -1, -1, graphics::ansi, "(PBA)", "(GR)"},
                         row{0, -1, 0, graphics::avatar, "(B)", "(AVT)"},
                         row{-1, 0, -1, graphics::ansi, "(PA)", "(GR)"}}) {
        caller.printer_on = r.printer;
        caller.page_bell = r.bell;
        caller.caller_alarm = r.alarm;
        caller.graphics_mode = r.terminal_kind;
        draw_status_line();
        const std::string flags = r.flags, terminal = r.terminal;
        EXPECT_EQ(row_text(24, 40, 39 + static_cast<int>(flags.size())), flags);
        EXPECT_EQ(row_text(24, 46, 45 + static_cast<int>(terminal.size())), terminal);
    }
}

TEST_F(status_line, long_name_pushes_the_fields_right) {
    caller.caller_name = std::string(40, 'N'); // " (Local) " + 40 letters ends in column 51
    draw_status_line();
    // Offsets into the string are one less than the screen column, so 51 is column 52. The
    // terminal field ends in column 58, and three blanks bring the time left to its usual column
    // 62.
    const std::string top = top_row();
    EXPECT_EQ(top.substr(2, 49), " (Local) " + std::string(40, 'N'));
    EXPECT_EQ(top.substr(51, 2), "()") << "flags right after the name";
    EXPECT_EQ(top.substr(53, 5), "(NGR)") << "already past column 46: no blanks";
    EXPECT_EQ(top.substr(58, 3), "   ");
    EXPECT_EQ(top.substr(61, 14), "Timeleft :  45");
}

TEST_F(status_line, status_text_is_centred_in_48_columns) {
    struct row {
        std::size_t length;
        std::size_t blanks;
    };
    // The blanks are half of what is left of 48, rounded down: 47 gives 0, 46 gives 1. At 55 there
    // are none, and the centre runs to column 68, so the entry time moves to 69 and the clock
    // still ends in column 79.
    for (const row& r : {row{48, 0}, row{47, 0}, row{46, 1}, row{18, 15}, row{55, 0}}) {
        output.status_text = std::string(r.length - 1, 'S'); // plus " " and an empty detail
        output.status_detail = "";
        draw_status_line();
        const std::string centre = std::string(r.blanks, ' ') + output.status_text + " ";
        EXPECT_EQ(row_text(25, 14, 13 + static_cast<int>(centre.size())), centre) << r.length;
        EXPECT_EQ(bottom_row(), bottom_row_after(centre)) << r.length;
    }
}

TEST_F(status_line, sysop_flags_blink_between_entry_time_and_clock) {
    struct row {
        int exit, next;
        const char* flags;
    };
    for (const row& r : {row{-1, 0, "X"}, row{0, -1, "N"}, row{-1, -1, "XN"}, row{0, 0, " "}}) {
        caller.sysop_exit = r.exit;
        caller.sysop_next = r.next;
        fill_screen('#', 0x07);
        draw_status_line();
        const std::string flags = r.flags;
        EXPECT_EQ(bottom_row(),
                  bottom_row_after(std::string(15, ' ') + "Waiting for a file", flags));
        // In 0x87 the top bit makes the character blink. With no flag set, a single blank in the
        // bar's colours holds the place before the clock.
        const std::uint8_t want = flags == " " ? bar : sysop_flag;
        for (std::size_t i = 0; i < flags.size(); ++i)
            EXPECT_EQ(attribute_at(25, 73 + static_cast<int>(i)), want) << flags;
        EXPECT_EQ(attribute_at(25, 73 + static_cast<int>(flags.size())), bar) << "the clock";
    }
}

TEST_F(status_line, leaves_the_main_window_and_the_colours_alone) {
    output.current_foreground = 14;
    output.current_background = 1;
    set_local_colour(14, 1);
    locate_local(9, 33);
    draw_status_line();
    EXPECT_EQ(startup.active_window, 1);
    EXPECT_EQ(cursor(), std::make_pair(9, 33));
    EXPECT_EQ(hardware_cursor(), std::make_pair(9, 33));
    EXPECT_TRUE(pc::bios::cursor_visible());
    EXPECT_EQ(output.current_foreground, 14);
    EXPECT_EQ(output.current_background, 1);
    // The next character printed shows the attribute in use: background 1 in the high half and
    // foreground 14 in the low half make 0x1E.
    print_local("m", 0);
    EXPECT_EQ(attribute_at(9, 33), 0x1E);
}

TEST_F(status_line, a_top_row_past_column_80_runs_on_into_the_bottom_row) {
    // The name starts in column 12, so 69 of its 90 letters reach column 80 and 21 run into row
    // 25. The bottom row must therefore be drawn after the top one.
    caller.caller_name = std::string(90, 'N');
    draw_status_line();
    EXPECT_EQ(row_text(24, 3, 11), " (Local) ");
    EXPECT_EQ(row_text(24, 12, 80), std::string(69, 'N'));
    EXPECT_EQ(row_text(25, 1, 13), " Halyard 4.0B") << "the bottom row is drawn over it";
}

TEST_F(status_line, a_redraw_from_the_same_fields_puts_back_what_was_written_over) {
    draw_status_line();
    const std::string top = top_row(), bottom = bottom_row();
    // No field changes between the two draws, so a draw that skipped unchanged parts would leave
    // these dots showing.
    fill_screen('.', 0x1F);
    draw_status_line();
    EXPECT_EQ(top_row(), top);
    EXPECT_EQ(bottom_row(), bottom);
    EXPECT_EQ(attribute_at(24, 79), bar);
    EXPECT_EQ(attribute_at(25, 2), label);
    EXPECT_EQ(glyph_at(24, 80), '.') << "column 80 is still left as it was";
    EXPECT_EQ(attribute_at(25, 80), 0x1F);
}

TEST_F(status_line, a_redraw_after_any_field_changed_shows_the_change) {
    struct row {
        const char* what;
        void (*change)();
        int line, column;
        const char* text;
    };
    // The new texts keep the old length where the column depends on it: Sending is as long as
    // Waiting, so the centred text still starts in column 29.
    const row rows[] = {
        {"name", [] { caller.caller_name = "JANE SMYTH"; }, 24, 12, "JANE SMYTH"},
        {"line speed", [] { caller.baud_rate = 9600; }, 24, 3, " (9600) "},
        {"node",
         [] {
             startup.network_mode = true;
             caller.node_number = 7;
         },
         24, 1, "7 "},
        {"bell", [] { caller.page_bell = toggle_on; }, 24, 40, "(B)"},
        {"printer", [] { caller.printer_on = toggle_on; }, 24, 40, "(P)"},
        {"alarm", [] { caller.caller_alarm = toggle_on; }, 24, 40, "(A)"},
        {"terminal", [] { caller.graphics_mode = graphics::avatar; }, 24, 46, "(AVT)"},
        {"time left", [] { caller.minutes_left = 7; }, 24, 62, "Timeleft :  7"},
        {"status", [] { output.status_text = "Sending"; }, 25, 29, "Sending for a file"},
        {"detail", [] { output.status_detail = "for a song"; }, 25, 29, "Waiting for a song"},
        {"entry time", [] { caller.entry_time = "08:30"; }, 25, 68, "08:30"},
        {"sysop exit", [] { caller.sysop_exit = toggle_on; }, 25, 73, "X12:00"},
        {"sysop next", [] { caller.sysop_next = toggle_on; }, 25, 73, "N12:00"},
        {"clock", [] { pc::clock::advance_scripted_clock(61'000'000'000); }, 25, 74, "12:01"},
    };
    for (const row& r : rows) {
        // Starts again from the fixture's values, so that one row's change does not carry over
        // into the next.
        SetUp();
        draw_status_line();
        r.change();
        draw_status_line();
        const std::string text = r.text;
        EXPECT_EQ(row_text(r.line, r.column, r.column - 1 + static_cast<int>(text.size())), text)
            << r.what;
    }
}

using status_line_remote = remote_session;

TEST_F(status_line_remote, nothing_goes_to_the_caller) {
    draw_status_line();
    EXPECT_EQ(received(), "");
}

TEST_F(status_line_remote, every_print_text_redraws_it) {
    // The bar takes its figure from minutes_left, which the fixture set to 60. Seeing 45 and then
    // 30 shows that print_text works it out from logoff_minute before redrawing.
    caller.logoff_minute = session_minute() + 45;
    print_text("x", 0, 0, no_colour_change);
    EXPECT_EQ(row_text(24, 62, 75), "Timeleft :  45");
    caller.logoff_minute = session_minute() + 30;
    print_text("x", 0, 0, no_colour_change);
    EXPECT_EQ(row_text(24, 62, 75), "Timeleft :  30") << "after the time check";
}

} // namespace
} // namespace output_test
