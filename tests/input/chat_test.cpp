// The sysop chat inside a prompted input: start and end, the two typing colours, the word wrap at
// the line's end, the time given back, and the interrupted input going on afterwards.
#include "tests/input/input_fixture.hpp"

#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/session/caller_record.hpp"

#include "pc/core/program.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace input_test {
namespace {

using halyard::caller;
using halyard::input;

constexpr std::uint8_t scan_f4 = 62;
const std::string greeting = "Hello, JOHN DOE. This is SYSOP. ";

std::string colour(int foreground) {
    return halyard::ansi_colour(foreground, 0);
}

// These inputs must return: a session that ends instead (a chat that stops reading keys runs
// into the inactivity limit) fails the test rather than ending the test program with code 0.
void fail_if_the_session_ends() {
    pc::add_exit_procedure([] {
        std::fputs("the session ended while the chat should have gone on\n", stderr);
        std::fputs(input_fixture::screen_text().c_str(), stderr);
        std::_Exit(1);
    });
}

class chat : public input_fixture {
  protected:
    void SetUp() override {
        input_fixture::SetUp();
        caller.caller_name = "JOHN DOE";
        caller.sysop_name = "SYSOP";
    }
    // The clock at this time of the start day, with an hour left for the caller.
    void start_at(int second_of_day) {
        set_clock(second_of_day);
        caller.logoff_minute = halyard::session_minute() + 60;
    }
};

TEST_F(chat, the_sysop_breaks_into_an_answer_and_the_answer_goes_on_after) {
    start_at(hms(13, 7));
    start_remote_session();
    line_output();
    typist.line_bytes_at(0.5, "ab");
    typist.local_key_at(1, extended_key(scan_f10));
    typist.line_bytes_at(2, "hi");
    typist.local_key_at(3, ascii_key('y'));
    typist.local_key_at(3, ascii_key('o'));
    typist.local_key_at(3.2, extended_key(scan_f4));  // the sysop keys keep working
    typist.local_key_at(3.5, extended_key(scan_f10)); // no second chat
    typist.line_bytes_at(4, "\r");
    typist.line_bytes_at(4.5, "q\x1b"); // the caller's Esc is a character of the chat
    typist.local_key_at(6, esc_key);
    // The typed part comes back editable, with the prompt's maximum length of 3 again.
    typist.line_bytes_at(7, "\bcde\r");
    typist.install(&line);
    fail_if_the_session_ends();

    halyard::get_input("Name? ", 3, 14);

    EXPECT_EQ(input.answer, "acd");
    EXPECT_EQ(input.chat_active, 0);
    EXPECT_EQ(caller.page_bell, halyard::toggle_on);
    const std::vector<std::string> rows = {
        "Name? ab",                    // 1
        "",                            // 2
        "",                            // 3
        "Sysop started chat at 13:07", // 4
        "",                            // 5
        greeting + "hiyo",             // 6
        "q\x1b",                       // 7
        "",                            // 8
        "",                            // 9
        "Sysop ended chat at 13:07",   // 10
        "",                            // 11
        "",                            // 12
        "Name? acd",                   // 13
        "",                            // 14
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(screen_row(static_cast<int>(i + 1)), rows[i]) << "row " << i + 1;
    EXPECT_EQ(attribute_at(4, 1), 0x0F);  // white
    EXPECT_EQ(attribute_at(6, 1), 0x0A);  // the greeting in light green
    EXPECT_EQ(attribute_at(6, 33), 0x0B); // the caller's "h" in the input colour
    EXPECT_EQ(attribute_at(6, 35), 0x0A); // the sysop's "y" in light green
    EXPECT_EQ(attribute_at(7, 1), 0x0B);
    EXPECT_EQ(attribute_at(10, 1), 0x0F);
    EXPECT_EQ(attribute_at(13, 1), 0x0E); // the prompt in its own colour again
    EXPECT_EQ(attribute_at(13, 7), 0x0B);

    const std::string expected =
        colour(14) + "Name? " + colour(11) + colour(11) + "ab" + "\r\n\r\n\r\n" + colour(15) +
        "Sysop started chat at 13:07\r\n\r\n" + colour(10) + greeting + colour(11) + "h" +
        colour(11) + "i" + colour(10) + "y" + colour(10) + "o\r\n" + colour(11) + "q" + colour(11) +
        "\x1b" + "\r\n\r\n\r\n" + colour(15) + "Sysop ended chat at 13:07\r\n" + "\r\n\r\n" +
        colour(14) + "Name? " + colour(11) + "ab" + colour(11) + "\b \bcd\r\n";
    EXPECT_EQ(visible(line_output()), visible(expected));
}

TEST_F(chat, the_minutes_of_a_chat_over_midnight_are_given_back) {
    // From 23:55:30 to 00:10:10: 880 seconds, 14 whole minutes. The sysop types now and then, so
    // the keyboard limit does not end the chat.
    start_at(hms(23, 55, 30));
    const long logoff_before = caller.logoff_minute;
    typist.local_key_at(0.5, extended_key(scan_f10));
    for (int second : {200, 400, 600, 800})
        typist.local_key_at(second, ascii_key('a'));
    typist.local_key_at(880.5, esc_key);
    typist.local_key_at(881, ascii_key('\r'));
    typist.install(nullptr);
    fail_if_the_session_ends();

    halyard::get_input("? ", 8, 15);

    EXPECT_EQ(caller.logoff_minute, logoff_before + 14);
    EXPECT_EQ(caller.time_credit, 14);
    const std::string screen = screen_text();
    EXPECT_NE(screen.find("Sysop started chat at 23:55"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Sysop ended chat at 00:10"), std::string::npos) << screen;
    EXPECT_NE(screen.find(greeting + "aaaa"), std::string::npos) << screen;
}

// The names in the greeting are the caller's and the sysop's own, as typed at the BBS: shown as
// typed on both screens, not as colour codes or macros (the first would change the colour, the
// second show the caller's name again).
TEST_F(chat, the_greeting_shows_the_names_as_typed) {
    caller.caller_name = "ANN@X1F@USER@";
    caller.sysop_name = "@SYSOP@";
    start_at(hms(13, 7));
    start_remote_session();
    line_output();
    typist.local_key_at(0.5, extended_key(scan_f10));
    typist.local_key_at(2, esc_key);
    typist.local_key_at(3, ascii_key('\r'));
    typist.install(&line);
    fail_if_the_session_ends();

    halyard::get_input("? ", 8, 15);

    const std::string typed = "Hello, ANN@X1F@USER@. This is @SYSOP@. ";
    EXPECT_EQ(screen_row(6) + " ", typed) << screen_text();
    EXPECT_EQ(attribute_at(6, static_cast<int>(typed.find("This")) + 1), 0x0A)
        << "still light green after the @X1F";
    EXPECT_NE(line_output().find(colour(10) + typed), std::string::npos);
}

TEST_F(chat, at_the_line_end_the_unfinished_word_moves_to_a_new_line_on_both_sides) {
    // The greeting and 40 x fill 72 columns; the blank stands in column 73 and the five
    // characters after it leave the cursor in column 79.
    struct wrap_case {
        const char* name;
        std::string word; // five characters
    };
    const wrap_case cases[] = {
        {"a plain word", "abcde"},
        {"a typed macro name stays text", "@CLS@"},
    };
    for (const wrap_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start_at(hms(13, 7));
        start_remote_session();
        line_output();
        typist.local_key_at(0.5, extended_key(scan_f10));
        // At 2400 bit/s each echo with its colour takes the line about 50 ms.
        typist.line_bytes_at(1, std::string(40, 'x') + " " + c.word + "fg");
        typist.local_key_at(30, esc_key);
        typist.local_key_at(31, ascii_key('\r'));
        typist.install(&line);
        fail_if_the_session_ends();

        halyard::get_input("? ", 0, 15);

        EXPECT_EQ(screen_row(6), greeting + std::string(40, 'x'));
        EXPECT_EQ(screen_row(7), c.word + "fg");
        EXPECT_EQ(attribute_at(7, 1), 0x0B); // in the colour the word was typed in
        std::string erase;
        for (int i = 0; i < 6; ++i)
            erase += "\b \b";
        const std::string sent = line_output();
        // The word and its blank are erased, a line end follows and the word is written again;
        // typing then goes on after it.
        EXPECT_NE(sent.find(c.word.substr(4) + erase + "\r\n" + c.word + colour(11) + "f"),
                  std::string::npos)
            << visible(sent);
    }
}

TEST_F(chat, a_line_without_a_blank_goes_on_at_the_start_of_the_next_line) {
    start_at(hms(13, 7));
    start_remote_session();
    line_output();
    typist.local_key_at(0.5, extended_key(scan_f10));
    typist.line_bytes_at(1, "\r"); // an empty chat line
    typist.line_bytes_at(2, std::string(78, 'y') + "zz");
    typist.local_key_at(30, esc_key);
    typist.local_key_at(31, ascii_key('\r'));
    typist.install(&line);
    fail_if_the_session_ends();

    halyard::get_input("? ", 0, 15);

    EXPECT_EQ(screen_row(7), std::string(78, 'y'));
    EXPECT_EQ(screen_row(8), "zz");
    const std::string sent = line_output();
    EXPECT_NE(sent.find("y\r\n" + colour(11) + "z"), std::string::npos) << visible(sent);
    EXPECT_EQ(sent.find("\b \b"), std::string::npos) << visible(sent);
}

TEST_F(chat, the_part_typed_before_the_chat_comes_back_as_typed) {
    start_at(hms(13, 7));
    typist.local_key_at(0.5, ascii_key('@'));
    for (char c : std::string("CLS@"))
        typist.local_key_at(0.6, ascii_key(c));
    typist.local_key_at(1, extended_key(scan_f10));
    typist.local_key_at(2, esc_key);
    typist.local_key_at(3, ascii_key('\r'));
    typist.install(nullptr);
    fail_if_the_session_ends();

    halyard::get_input("? ", 8, 15);

    EXPECT_EQ(input.answer, "@CLS@");
    EXPECT_EQ(screen_row(1), "? @CLS@");
    EXPECT_EQ(screen_row(4), "Sysop started chat at 13:07");
    EXPECT_EQ(screen_row(9), "Sysop ended chat at 13:07");
    EXPECT_EQ(screen_row(12), "? @CLS@");
}

} // namespace
} // namespace input_test
