/*
 * Checks the two steps that bring a child program's output to the video page. The filter turns a
 * host terminal's byte stream into CP437 teletype text: it drops escape sequences, converts UTF-8
 * and completes line ends. It keeps state between calls, so the same table is fed once in whole
 * strings and once byte by byte. The last test goes through show_child_output to the page of a
 * scripted machine and checks tab stops and colour.
 */
#include "pc/dos/child_output.hpp"
#include "tests/support/scripted_machine.hpp"

#include <gtest/gtest.h>

namespace {

namespace dos = pc::dos;

struct row {
    const char* name;
    std::string in;
    std::string out; // CP437 bytes for the teletype
};

// Some literals are split because a hex escape takes in every hex digit that follows: "\xc3" and
// "a" in one piece would be a single escape. The string holding a NUL gives its length, or it
// would end there. A malformed but complete form gives one '?' for all its bytes, as
// "\xe0\x80\x81" does, while two invalid lead bytes give two.
const row filter_rows[] = {
    {"plain text", "hello", "hello"},
    {"host line end", "a\nb\n", "a\r\nb\r\n"},
    {"DOS line end kept", "a\r\nb", "a\r\nb"},
    {"line feed after CR and a sequence", "a\r\x1b[K\n", "a\r\n"},
    {"carriage return alone", "abc\rx", "abc\rx"},
    {"teletype controls pass", "ab\bc\a\t", "ab\bc\a\t"},
    {"NUL and DEL dropped", std::string("a\0b\x7f", 4), "ab"},
    {"CSI colour", "\x1b[1;31mred\x1b[0m", "red"},
    {"CSI private mode", "\x1b[?25lx\x1b[?1049h", "x"},
    {"CSI with intermediate", "\x1b[2 qx", "x"},
    {"OSC ended by BEL", "\x1b]0;title\x07x", "x"},
    {"OSC ended by ST", "\x1b]8;;http://h\x1b\\link", "link"},
    {"OSC holding UTF-8", "\x1b]2;caf\xc3\xa9\x07x", "x"},
    {"DCS ended by ST", "\x1bPq#0;2;0;0;0\x1b\\x", "x"},
    {"two-byte escapes",
     "\x1b"
     "7a\x1b"
     "8\x1b=b\x1b>",
     "ab"},
    {"charset designation", "\x1b(Bx\x1b)0y", "xy"},
    {"Esc Esc starts anew", "\x1b\x1b[31mx", "x"},
    {"CAN cancels a sequence", "\x1b[31\x18x", "x"},
    {"control inside CSI acts", "\x1b[3\r1mx", "\rx"},
    {"Esc inside a string starts a sequence", "\x1b]0;t\x1b[31mx", "x"},
    {"sequence left open shows nothing", "\x1b[", ""},
    {"two-byte UTF-8", "caf\xc3\xa9", "caf\x82"},
    {"three-byte UTF-8 box and shade", "\xe2\x94\x80\xe2\x96\x91", "\xc4\xb0"},
    {"smiley from the control range", "\xe2\x98\xba", "\x01"},
    {"no-break space", "\xc2\xa0", "\xff"},
    {"not in the code page", "\xe6\x97\xa5!", "?!"},
    {"four-byte UTF-8", "\xf0\x9f\x98\x80.", "?."},
    {"C1 control dropped",
     "\xc2\x9b"
     "x",
     "x"},
    {"stray continuation", "\x80x", "?x"},
    {"invalid lead byte", "\xff\xc0x", "??x"},
    {"overlong form", "\xe0\x80\x81x", "?x"},
    {"surrogate", "\xed\xa0\x80x", "?x"},
    {"beyond Unicode", "\xf4\x90\x80\x80x", "?x"},
    {"character cut by a new one",
     "\xc3"
     "a",
     "?a"},
    {"character cut by Esc", "\xe2\x94\x1b[mx", "?x"},
};

TEST(child_output_filter, table) {
    for (const row& r : filter_rows) {
        // A fresh filter for each row, since a row such as "\x1b[" leaves a sequence open that
        // would swallow the start of the next.
        dos::child_output_filter f;
        EXPECT_EQ(f.feed(r.in), r.out) << r.name;
    }
}

// Output arrives in pieces of any size: a byte at a time gives the same text.
TEST(child_output_filter, sequences_and_characters_split_across_reads) {
    for (const row& r : filter_rows) {
        dos::child_output_filter f;
        std::string out;
        for (char c : r.in)
            out += f.feed(std::string_view(&c, 1));
        EXPECT_EQ(out, r.out) << r.name;
    }
}

TEST(child_output_filter, reset_forgets_a_sequence_in_progress) {
    dos::child_output_filter f;
    EXPECT_EQ(f.feed("\x1b]0;unfinished"), "");
    f.reset();
    // Without the reset these letters would still belong to the open OSC string and be dropped.
    EXPECT_EQ(f.feed("shown"), "shown");
}

TEST(child_output_page, tabs_expand_to_the_next_eighth_column_in_light_grey) {
    pc::test::scripted_machine m;
    // Counting columns from 0, the tab after "a" goes from 1 to 8, after "1234567" from 7 to 8, a
    // single blank, and after "12345678" from 8 to 16, since a tab on a stop moves a full eight.
    dos::show_child_output("a\tb\r\n1234567\tc\r\n12345678\td\r\n\tx");
    EXPECT_EQ(m.row_text(1).substr(0, 10), "a       b ");
    EXPECT_EQ(m.row_text(2).substr(0, 10), "1234567 c ");
    EXPECT_EQ(m.row_text(3).substr(0, 18), "12345678        d ");
    EXPECT_EQ(m.row_text(4).substr(0, 10), "        x ");
    EXPECT_EQ(m.attribute(1, 1), dos::child_output_attribute);
    EXPECT_EQ(m.attribute(1, 3), dos::child_output_attribute); // a tab's blank
}

} // namespace
