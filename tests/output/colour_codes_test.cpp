// Colour codes, attribute codes, "@@", lone signs and macro names as the scanner reads them, and
// the ANSI sequences behind them.
#include "output_fixture.hpp"

namespace output_test {
namespace {

using namespace halyard;

TEST(ansi_colour, sequences_for_colour_pairs) {
    struct row {
        int foreground, background;
        const char* sequence;
    };
    // A foreground of 8 or more becomes the bold prefix 1 and loses 8, and a background is its
    // colour number plus 10. For 14 on 1 that is 14 - 8 = 6, number 33, and 34 + 10 = 44, hence
    // 1;33;44.
    for (const row& r : {
             row{14, 1, "1;33;44m"},
             row{7, 0, "0;37;40m"},
             row{12, 0, "1;31;40m"},
             row{0, 0, "0;30;40m"},
             row{1, 4, "0;34;41m"},
             row{9, 6, "1;34;43m"},
             row{15, 7, "1;37;47m"},
             // Past the table: a foreground of 16 or more loses 8 once and is passed through.
             row{16, 0, "1;8;40m"},
             row{23, 0, "1;15;40m"},
             // Background digits 8-F: 10 is added to the digit itself.
             row{7, 8, "0;37;18m"},
             row{0, 15, "0;30;25m"},
         })
        EXPECT_EQ(ansi_colour(r.foreground, r.background), csi(r.sequence))
            << r.foreground << " on " << r.background;
}

TEST(ansi_colour, colour_numbers) {
    // The PC order has blue in bit 0 and red in bit 2, and ANSI has them the other way round, so
    // each entry is 30 plus the index with those two bits swapped: 1 gives 34, 3 gives 36, 6 gives
    // 33.
    const int table[8] = {30, 34, 32, 36, 31, 35, 33, 37};
    for (int colour = 0; colour < 8; ++colour)
        EXPECT_EQ(ansi_colour_number(colour), table[colour]) << colour;
    // Numbers outside 0 to 7 come back as they are, negative ones too. The odd backgrounds in the
    // test above follow from this: 15 stays 15, and adding 10 gives 25.
    for (int other : {8, 15, 16, -5, -1, 99})
        EXPECT_EQ(ansi_colour_number(other), other);
}

using make_colour_test = local_session;

TEST_F(make_colour_test, applies_and_records_the_pair) {
    caller.graphics_mode = graphics::ansi;
    EXPECT_EQ(make_colour(14, 1), csi("1;33;44m"));
    EXPECT_EQ(output.current_foreground, 14);
    EXPECT_EQ(output.current_background, 1);
    // The window's attribute shows only in a character written with it, so a letter is printed
    // after each change. 14 on 1 reads back as 1Eh, background in the high digit.
    print_local("a", 0);
    EXPECT_EQ(attribute_at(1, 1), 0x1E);

    // Only the returned sequence depends on the terminal. The recorded pair and the local
    // attribute change for a plain-text caller as well.
    caller.graphics_mode = graphics::plain;
    EXPECT_EQ(make_colour(12, 0), "") << "plain-text callers get no sequence";
    EXPECT_EQ(output.current_foreground, 12);
    print_local("b", 0);
    EXPECT_EQ(attribute_at(1, 2), 0x0C);

    caller.graphics_mode = graphics::avatar;
    EXPECT_EQ(make_colour(7, 0), csi("0;37;40m")) << "AVATAR callers get the ANSI sequence";
}

TEST_F(make_colour_test, no_change_does_nothing) {
    caller.graphics_mode = graphics::ansi;
    make_colour(10, 2);
    // With no_colour_change as the foreground the background argument is ignored too: the 4 is not
    // recorded, and the next character still shows 10 on 2, which is 2Ah.
    EXPECT_EQ(make_colour(no_colour_change, 4), "");
    EXPECT_EQ(output.current_foreground, 10);
    EXPECT_EQ(output.current_background, 2);
    print_local("a", 0);
    EXPECT_EQ(attribute_at(1, 1), 0x2A);
}

// What the scanner leaves on the local screen and sends to an ANSI, an AVATAR and a plain-text
// caller, starting from light grey on black.
struct scan_case {
    const char* name;
    std::string text;
    std::string local;       // row 1 after the text, trailing blanks removed
    std::string colour_line; // bytes an ANSI or AVATAR caller receives
    std::string plain_line;  // bytes a plain-text caller receives
};

// After @X the first digit is the background and the second the foreground, so @X1E is 14 on 1.
// Small b, i and n directly after the X are attribute codes instead, while capital B is the digit
// 11: @XB1 gives 11 + 10 = 21 as background. A digit that is missing or not hexadecimal counts as
// 0, so end@X1 sets 0 on 1.
std::vector<scan_case> scan_cases() {
    return {
        {"colour code before text", "@X0CHi", "Hi", csi("1;31;40m") + "Hi", "Hi"},
        {"colour codes between words", "a@X1Eb@X07c", "abc",
         "a" + csi("1;33;44m") + "b" + csi("0;37;40m") + "c", "abc"},
        {"digits that are not hexadecimal count as 0", "@XZZab", "ab", csi("0;30;40m") + "ab",
         "ab"},
        {"small hexadecimal letters", "@X1ex", "x", csi("1;33;44m") + "x", "x"},
        {"capital B is a background digit", "@XB1x", "x", csi("0;34;21m") + "x", "x"},
        {"code at the end with one digit", "end@X1", "end", "end" + csi("0;30;44m"), "end"},
        {"code at the very end", "end@X", "end", "end" + csi("0;30;40m"), "end"},
        {"double sign prints nothing", "a@@b", "ab", "ab", "ab"},
        {"lone sign drops itself and the next character", "a@bcd", "acd", "acd", "acd"},
        {"lone sign at the end", "abc@", "abc", "abc", "abc"},
        {"unknown macro disappears", "x@NOSUCH@y", "xy", "xy", "xy"},
        {"macro names are case-sensitive", "x@user@y", "xy", "xy", "xy"},
        {"small x starts a macro name", "@x0C@rest", "rest", "rest", "rest"},
        {"attribute codes", "@X0Aa@Xbb@Xic@Xnd", "abcd",
         csi("1;32;40m") + "a" + csi("5m") + "b" + csi("7m") + "c" + csi("0m") + "d", "abcd"},
        {"capital N after X is a colour digit pair", "@XNNq", "q", csi("0;30;40m") + "q", "q"},
        {"empty text", "", "", "", ""},
    };
}

using scanner_local = local_session;

TEST_F(scanner_local, local_screen_for_every_case) {
    for (const scan_case& c : scan_cases()) {
        // Colours set by one case would otherwise carry into the next, and row 1 has to be blank
        // because the whole row is compared.
        reset_output_state();
        fill_screen(' ', 0x07);
        print_codes(c.text);
        EXPECT_EQ(row_trimmed(1), c.local) << c.name;
    }
}

TEST_F(scanner_local, colour_code_changes_the_local_attribute) {
    print_codes("@X0CHi@X9Fx");
    EXPECT_EQ(attribute_at(1, 1), 0x0C);
    EXPECT_EQ(output.current_foreground, 15);
    EXPECT_EQ(output.current_background, 9);
    EXPECT_EQ(attribute_at(1, 3), 0x9F) << "a background digit above 7 sets the blink bit";
}

// Blink adds 80h to 0Ah. Inverse swaps the two digits of the plain 0Ah to A0h, and the blink set
// just before is not carried into it. Normal returns to 0Ah, the pair that stayed recorded
// throughout.
TEST_F(scanner_local, attribute_codes_act_locally_without_changing_the_colours) {
    print_codes("@X0Aa@Xbb@Xic@Xnd");
    EXPECT_EQ(attribute_at(1, 1), 0x0A);
    EXPECT_EQ(attribute_at(1, 2), 0x8A) << "blink";
    EXPECT_EQ(attribute_at(1, 3), 0xA0) << "inverse";
    EXPECT_EQ(attribute_at(1, 4), 0x0A) << "normal";
    EXPECT_EQ(output.current_foreground, 10);
    EXPECT_EQ(output.current_background, 0);
}

using scanner_remote = remote_session;

// The mode is set once per pass, so reset_output_state has to leave it alone. AVATAR callers share
// the ANSI column because they get the same sequences.
TEST_F(scanner_remote, bytes_for_every_kind_of_terminal) {
    for (graphics mode : {graphics::ansi, graphics::avatar, graphics::plain}) {
        caller.graphics_mode = mode;
        for (const scan_case& c : scan_cases()) {
            reset_output_state();
            print_codes(c.text);
            EXPECT_EQ(received(), mode == graphics::plain ? c.plain_line : c.colour_line)
                << c.name << ", graphics mode " << static_cast<long>(mode);
        }
    }
}

} // namespace
} // namespace output_test
