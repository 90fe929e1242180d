// The carrier watch and the key operations on both sides.
#include "tests/input/input_fixture.hpp"

#include "toolkit/input/input.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/session/caller_record.hpp"

#include "pc/bios/bios.hpp"
#include "pc/core/program.hpp"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace input_test {
namespace {

using halyard::caller;
using halyard::input;

class key_input : public input_fixture {};

TEST_F(key_input, a_local_session_has_carrier_and_no_line_keys) {
    EXPECT_EQ(halyard::carrier_present(), 1);
    EXPECT_EQ(halyard::line_key_count(), 0);
    EXPECT_EQ(halyard::line_inkey(), "");
    std::string key = "k";
    halyard::line_read_key(key);
    EXPECT_EQ(key, "k");
    EXPECT_EQ(caller.carrier_lost, 0);
}

TEST_F(key_input, poll_key_gives_local_keys_and_stores_them_in_answer) {
    struct poll_case {
        const char* name;
        std::uint16_t key; // 0: none pressed
        std::string expected;
    };
    const poll_case cases[] = {
        {"no key", 0, ""},
        {"letter", ascii_key('y'), "y"},
        {"Esc", esc_key, "\x1b"},
        {"F1 as byte 0 and its scan code", extended_key(scan_f1), std::string("\0;", 2)},
    };
    for (const poll_case& c : cases) {
        SCOPED_TRACE(c.name);
        input.answer = "old";
        if (c.key != 0) pc::bios::push_key(c.key);
        EXPECT_EQ(halyard::poll_key(), c.expected);
        EXPECT_EQ(input.answer, c.expected);
    }
}

TEST_F(key_input, line_keys_come_one_at_a_time_from_the_receive_buffer) {
    start_remote_session();
    EXPECT_EQ(halyard::carrier_present(), 1);
    EXPECT_EQ(halyard::line_inkey(), "");
    line.feed(std::string("a\0b", 3));
    run_safe_points();
    EXPECT_EQ(halyard::line_key_count(), 3);
    EXPECT_EQ(halyard::line_inkey(), "a");
    EXPECT_EQ(halyard::line_inkey(), std::string(1, '\0')); // a byte 0 is a key of its own
    std::string key;
    halyard::line_read_key(key);
    EXPECT_EQ(key, "b");
    halyard::line_read_key(key); // nothing waits: the key stays as it was
    EXPECT_EQ(key, "b");
    EXPECT_EQ(halyard::line_key_count(), 0);
}

// Terminals, telnet clients and BBS software send Enter as CR LF or CR NUL: one key. The byte
// after the CR may come in a later read; a lone LF or NUL is still a key.
TEST_F(key_input, one_enter_from_the_line_is_one_key) {
    start_remote_session();
    struct enter_case {
        const char* name;
        std::vector<std::string> arrivals; // bytes the caller sends, read in between
        std::vector<std::string> keys;
    };
    const std::string cr = "\r", lf = "\n", nul(1, '\0');
    const enter_case cases[] = {
        {"CR LF", {"a\r\nb"}, {"a", cr, "b"}},
        {"CR NUL", {std::string("a\r\0b", 4)}, {"a", cr, "b"}},
        {"the LF read later", {"a\r", "\nb"}, {"a", cr, "b"}},
        {"a lone LF", {"a\nb"}, {"a", lf, "b"}},
        {"a lone NUL", {std::string("\0b", 2)}, {nul, "b"}},
        {"two Enters", {"\r\r\n"}, {cr, cr}},
        {"one LF more", {"\r\n\n"}, {cr, lf}},
        {"LF CR", {"\n\r"}, {lf, cr}},
    };
    for (const enter_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> keys;
        for (const std::string& bytes : c.arrivals) {
            line.feed(bytes);
            run_safe_points();
            while (halyard::line_key_count() > 0) {
                const std::string key = halyard::line_inkey();
                if (!key.empty()) keys.push_back(key);
            }
        }
        EXPECT_EQ(keys, c.keys);
    }
    // The keys a poll for any key gets: the LF after an Enter gives none.
    line.feed("\r\n");
    run_safe_points();
    EXPECT_EQ(halyard::poll_key(), cr);
    EXPECT_EQ(halyard::poll_key(), "");
    EXPECT_EQ(halyard::poll_key(), "");
}

TEST_F(key_input, the_local_keyboard_gives_every_key_it_is_given) {
    pc::bios::push_key(ascii_key('\r'));
    pc::bios::push_key(ascii_key('\n'));
    EXPECT_EQ(halyard::poll_key(), "\r");
    EXPECT_EQ(halyard::poll_key(), "\n");
}

TEST_F(key_input, the_local_key_wins_a_poll_over_the_line) {
    start_remote_session();
    line.feed("L");
    run_safe_points();
    pc::bios::push_key(ascii_key('S'));
    EXPECT_EQ(halyard::poll_key(), "S");
    EXPECT_EQ(halyard::poll_key(), "");
    line.feed("M");
    run_safe_points();
    EXPECT_EQ(halyard::poll_key(), "M");
    EXPECT_EQ(input.answer, "M");
}

TEST_F(key_input, echo_and_erase_reach_both_sides) {
    start_remote_session();
    line_output();
    halyard::echo_key("Q");
    halyard::echo_key("R");
    EXPECT_EQ(screen_row(1), "QR");
    EXPECT_EQ(line_output(), "QR");

    std::string text = "QR";
    halyard::erase_last_char(text);
    EXPECT_EQ(text, "Q");
    EXPECT_EQ(line_output(), "\b \b");
    int row = 0, column = 0;
    halyard::local_cursor(row, column);
    EXPECT_EQ(column, 2); // back over the R; BS does not erase, the blank did
    EXPECT_EQ(screen_row(1), "Q");

    std::string empty;
    halyard::erase_last_char(empty);
    EXPECT_EQ(empty, "");
    EXPECT_EQ(line_output(), "");
    halyard::local_cursor(row, column);
    EXPECT_EQ(column, 2);
}

TEST_F(key_input, a_found_carrier_clears_the_lost_mark) {
    start_remote_session();
    caller.carrier_lost = 1;
    halyard::carrier_test();
    EXPECT_EQ(caller.carrier_lost, 0);
}

TEST_F(key_input, a_lost_carrier_makes_the_session_local_and_ends_it) {
    start_remote_session();
    line_output();
    typist.install(&line);
    EXPECT_EXIT(
        {
            report_at_exit();
            line.set_carrier(false);
            run_safe_points();
            mark_line();
            halyard::line_key_count();
        },
        ::testing::ExitedWithCode(0),
        // An empty line, then the message, on the local screen only; nothing reaches the line
        // after the drop.
        "SCREEN:\n\n" + literal("Carrier Dropped...") + "\n" + literal(session_ended) +
            "\n(.|\n)*LINE:\n");
}

// A local caller has no carrier, but a hang-up of the program still ends the session the way a
// lost carrier does, at the next poll for a key, not inside the stand-in's safe point.
TEST_F(key_input, a_hang_up_of_a_local_session_ends_it_at_the_next_key_poll) {
    EXPECT_EXIT(
        {
            report_at_exit();
            halyard::watch_hang_up_of_local_caller();
            pc::install_signal_events();
            std::raise(SIGHUP);
            run_safe_points();
            halyard::print_local("still here", 1);
            halyard::poll_key();
        },
        ::testing::ExitedWithCode(0),
        "SCREEN:\nstill here\n\n" + literal("Carrier Dropped...") + "\n" + literal(session_ended) +
            "\n");
}

} // namespace
} // namespace input_test
