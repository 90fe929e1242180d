// Prompted input: the line editor, single keys, the input box, and the input wait's limits.
#include "tests/input/input_fixture.hpp"

#include "toolkit/input/input.hpp"
#include "toolkit/input/input_wait.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/session/caller_record.hpp"

#include "pc/bios/bios.hpp"

#include <gtest/gtest.h>

namespace input_test {
namespace {

using halyard::caller;
using halyard::input;
using halyard::output;

// Fixture for input typed by the caller on the line or by the sysop on the local keyboard. Most
// tests queue keys first and then call get_input, which returns once the answer is complete; they
// then compare the answer, the screen and the bytes sent.
class prompted_input : public input_fixture {
  protected:
    // What the caller received after the prompt: the bytes after its last colour sequence (the
    // echo itself carries none).
    static std::string echo_part(const std::string& sent) {
        // Cuts just past the "m" that ends the last escape sequence: "\x1b[1;36;44mok\r\n" gives
        // "ok\r\n". With no escape at all, the whole text is the echo.
        const std::size_t escape = sent.rfind('\x1b');
        if (escape == std::string::npos) return sent;
        return sent.substr(sent.find('m', escape) + 1);
    }
};

struct edit_case {
    const char* name;
    // A positive value is the most characters the answer can hold, 0 sets no limit, and -1 asks
    // for a single key.
    int max_length;
    std::string keys; // from the line
    std::string answer;
    std::string echo;
};

TEST_F(prompted_input, the_line_editor_edits_keys_into_the_answer) {
    const std::string hundred(100, 'a');
    // In the second case "I" finds the answer full and is dropped, Backspace takes off "H", and
    // "J" fills the gap, giving ABCDEFGJ. The erase is echoed as back, space, back. Strings with a
    // zero byte inside carry an explicit length, or they would end at it.
    const edit_case cases[] = {
        {"length 8: the ninth key is ignored and not echoed", 8, "ABCDEFGHI\r", "ABCDEFGH",
         "ABCDEFGH\r\n"},
        {"length 8: Backspace makes room again", 8, "ABCDEFGHI\bJ\r", "ABCDEFGJ",
         "ABCDEFGH\b \bJ\r\n"},
        {"Backspace on an empty answer does nothing", 8, "\b\bA\r", "A", "A\r\n"},
        {"Enter on an empty line", 8, "\r", "", "\r\n"},
        {"byte 0 from the line is ignored", 8, std::string("A\0B\r", 4), "AB", "AB\r\n"},
        {"control and high characters are taken as typed", 8, "\t\x7f\xe9\r", "\t\x7f\xe9",
         "\t\x7f\xe9\r\n"},
        {"length 0 has no limit", 0, hundred + "\r", hundred, hundred + "\r\n"},
        {"single key: the first key is the answer", -1, "xy", "x", "x\r\n"},
        {"single key: CR at once gives an empty answer", -1, "\r", "", "\r\n"},
        {"single key: Backspace and byte 0 do not count", -1, std::string("\b\0z", 3), "z",
         "z\r\n"},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting afresh matters because a case may feed more than it uses: "xy" answers with
        // "x", and the rest must not reach the next case.
        TearDown();
        SetUp();
        start_remote_session();
        line_output();
        line.feed(c.keys);
        halyard::get_input("Name? ", c.max_length, 15);
        EXPECT_EQ(input.answer, c.answer);
        EXPECT_EQ(visible(echo_part(line_output())), visible(c.echo));
    }
}

TEST_F(prompted_input, the_prompt_and_typed_text_show_on_both_sides_in_their_colours) {
    start_remote_session();
    line_output();
    // Background 1 is the high digit of both attributes: 0x10 + 14 = 0x1E for the prompt and 0x10
    // + 11 = 0x1B for typed text. The prompt is six characters long, so typing starts in column 7.
    output.current_background = 1;
    line.feed("ok\r");
    halyard::get_input("Name? ", 8, 14);
    EXPECT_EQ(screen_row(1), "Name? ok");
    EXPECT_EQ(attribute_at(1, 1), 0x1E); // yellow on blue
    EXPECT_EQ(attribute_at(1, 7), 0x1B); // input colour, light cyan on blue
    const std::string sent = line_output();
    EXPECT_NE(sent.find("\x1b[1;33;44mName? "), std::string::npos) << visible(sent);
    EXPECT_NE(sent.find("\x1b[1;36;44mok\r\n"), std::string::npos) << visible(sent);
}

TEST_F(prompted_input, local_keys_are_edited_like_the_callers_and_extended_keys_are_not_typed) {
    pc::bios::push_key(esc_key); // no chat runs: an ordinary character
    pc::bios::push_key(extended_key(scan_f1));
    pc::bios::push_key(ascii_key('B'));
    pc::bios::push_key(ascii_key('\r'));
    halyard::get_input("? ", 0, 15);
    // The literal is split because "\x1bB" would be read as one longer hexadecimal escape.
    EXPECT_EQ(input.answer, "\x1b"
                            "B");
    EXPECT_EQ(input.chat_active, 0);
}

TEST_F(prompted_input, a_local_key_is_handled_before_the_line_in_the_same_turn) {
    start_remote_session();
    line.feed("L\r");
    // Brings the caller's keys in before the local key is pushed. "S" arrives last and still comes
    // first in the answer, so the order is by source and not by arrival.
    run_safe_points();
    pc::bios::push_key(ascii_key('S'));
    halyard::get_input("", 8, 15);
    EXPECT_EQ(input.answer, "SL");
}

TEST_F(prompted_input, no_line_end_once_leaves_the_cursor_on_the_line_one_time) {
    // One session serves all the cases, so that the last input, after the loop, shows the flag has
    // no lasting effect.
    start_remote_session();
    struct once_case {
        const char* name;
        int max_length;
        std::string keys;
        std::string echo;
    };
    const once_case cases[] = {
        {"single key", -1, "y", "y"},
        {"Enter", 8, "ab\r", "ab"},
    };
    for (const once_case& c : cases) {
        SCOPED_TRACE(c.name);
        line_output();
        // Set again for each case because one input uses it up, whether that input ends by a
        // single key or by Enter.
        output.no_line_end_once = 1;
        line.feed(c.keys);
        halyard::get_input("", c.max_length, 14);
        EXPECT_EQ(visible(echo_part(line_output())), visible(c.echo));
        EXPECT_EQ(output.no_line_end_once, 0);
    }
    // The flag was used up: the next input ends its line again.
    line.feed("\r");
    halyard::get_input("", 8, 14);
    EXPECT_EQ(visible(echo_part(line_output())), visible("\r\n"));
}

TEST_F(prompted_input, the_input_box_stands_above_the_typed_text) {
    const std::string prompt = "Please choose filename (H = Help-Info/[ENTER] = Quit):";
    // The columns below rest on this length: the bracket stands in column 54, over the prompt's
    // last character, and the first dash in column 55, where typing starts. The eight dashes match
    // the length limit of 8.
    ASSERT_EQ(prompt.size(), 54u);
    start_remote_session();
    line_output();
    line.feed("SONG\r");
    halyard::field_input(prompt, 8, 14, 15);
    EXPECT_EQ(input.answer, "SONG");
    EXPECT_EQ(screen_row(1), std::string(53, ' ') + "(--------)");
    EXPECT_EQ(screen_row(2), prompt + "SONG");
    EXPECT_EQ(attribute_at(1, 54), 0x0E); // the box in yellow
    // The first dash stands above the first typed character.
    EXPECT_EQ(screen_row(1)[54], '-');
    EXPECT_EQ(screen_row(2)[54], 'S');
    const std::string sent = line_output();
    EXPECT_NE(sent.find(std::string(53, ' ') + "(--------)\r\n"), std::string::npos)
        << visible(sent);
    EXPECT_EQ(output.pending_tab_column, 0);
}

TEST_F(prompted_input, every_wait_draws_the_status_line_on_its_first_turn) {
    caller.logoff_minute = halyard::session_minute() + 30;
    halyard::input_wait wait;
    halyard::begin_input_wait(wait);
    halyard::waited_key key;
    // Beginning the wait draws nothing; the row is filled by the first turn, which also records
    // the minutes and the clock it showed.
    EXPECT_EQ(screen_row(24), "");
    EXPECT_FALSE(halyard::input_wait_turn(wait, key));
    EXPECT_NE(screen_row(24).find("Timeleft :  30"), std::string::npos) << screen_row(24);
    EXPECT_EQ(wait.shown_minutes, 30);
    EXPECT_EQ(wait.shown_clock, "00:00");
}

TEST_F(prompted_input, the_inactivity_deadline_counts_on_past_midnight) {
    set_clock(hms(23, 58));
    // The session limit is set well beyond the five minutes of inactivity, so it cannot end the
    // wait first.
    caller.logoff_minute = halyard::session_minute() + 60;
    halyard::input_wait wait;
    halyard::begin_input_wait(wait);
    // 23:58 is second 86280, so the deadline is 86580, past the 86400 seconds of a day. At
    // 00:02:59 the next day the count is 86579 and the wait goes on; at 00:03 it reaches 86580 and
    // the limit applies.
    EXPECT_EQ(wait.inactivity_deadline, hms(23, 58) + 300);
    halyard::waited_key key;
    set_clock(hms(0, 2, 59), 1);
    EXPECT_FALSE(halyard::input_wait_turn(wait, key)); // still waiting, one second before
    set_clock(hms(0, 3), 1);
    typist.install(nullptr);
    // Expiry ends the process, so the turn runs in a child process, whose exit code and error
    // output are matched. The "(.|\n)*" lets the two messages stand any number of lines apart.
    EXPECT_EXIT(
        {
            report_at_exit();
            halyard::input_wait_turn(wait, key);
        },
        ::testing::ExitedWithCode(0),
        literal("Sorry, but your keyboard time has expired!") + "(.|\n)*" + literal(session_ended));
}

TEST_F(prompted_input, the_keyboard_limit_runs_from_the_last_accepted_character) {
    struct idle_case {
        const char* name;
        std::vector<std::pair<double, std::uint16_t>> keys; // second after the start, key
        // Seconds from the start of the wait: 300 after the last accepted character, or 300 if
        // there was none.
        int expires_after;
    };
    // In the last case A and B fill the two places, and the Backspace at 100 does not restart the
    // limit. C at 150 is accepted, while D finds the answer full and F1 is not typed, so the limit
    // runs out at 150 + 300 = 450.
    const idle_case cases[] = {
        {"no key at all", {}, 300},
        {"a character restarts the limit", {{10, ascii_key('A')}, {200, ascii_key('B')}}, 500},
        {"Backspace, a key beyond the length and sysop keys do not",
         {{10, ascii_key('A')},
          {20, ascii_key('B')},
          {100, ascii_key('\b')},
          {150, ascii_key('C')}, // the answer is full again (2 characters)
          {200, ascii_key('D')},
          {250, extended_key(scan_f1)}},
         450},
    };
    for (const idle_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The wait begins two minutes before midnight and ends after it.
        set_clock(hms(23, 58));
        caller.logoff_minute = halyard::session_minute() + 60;
        for (const auto& [second, key] : c.keys)
            typist.local_key_at(second, key);
        typist.watch_screen_for("Sorry, but your keyboard time has expired!");
        typist.install(nullptr);
        // The time the message was seen is counted on past midnight: with no key it is 86280 + 300
        // = 86580.
        EXPECT_EXIT(
            {
                report_at_exit();
                halyard::get_input("? ", 2, 15);
            },
            ::testing::ExitedWithCode(0),
            "SEEN:" + std::to_string(hms(23, 58) + c.expires_after) + "\n");
    }
}

} // namespace
} // namespace input_test
