// The console of a real program on a pty: its last screen stays readable and the terminal is
// put back after a normal end, an uncaught run-time error and SIGTERM; keys typed on the
// terminal reach the program as BIOS keys.
#include "tests/harness/harness.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace std::chrono_literals;

harness::options probe(std::string mode, int rows = 25, int cols = 80) {
    harness::options o;
    o.program = CONSOLE_PROBE_PATH;
    o.args = {std::move(mode)};
    o.rows = rows;
    o.cols = cols;
    return o;
}

TEST(console_end_to_end, normal_end_leaves_the_last_screen_and_the_terminal_as_found) {
    harness::session s(probe("fill"));
    ASSERT_EQ(s.wait_exit(10s), 0);
    EXPECT_EQ(s.row_text(1), "Row 01 in attribute 00");
    EXPECT_EQ(s.row_text(20), "Row 20 in attribute 77");
    EXPECT_EQ(s.row_text(21), "╔═╗ box ☺ ♥ café");
    EXPECT_EQ(s.row_text(22), "Goodbye from the probe");
    // Colours as the page had them: attribute 0Dh is light magenta on black, 1Eh yellow on blue,
    // 0Ch light red.
    auto row2 = s.colour(2, 1);
    EXPECT_EQ(row2.fg, harness::pc_colour_index(13));
    EXPECT_EQ(row2.bg, harness::pc_colour_index(0));
    auto box = s.colour(21, 1);
    EXPECT_EQ(box.fg, 11);
    EXPECT_EQ(box.bg, 4);
    EXPECT_EQ(s.colour(22, 1).fg, 9);
    // The cursor waits on the line below the goodbye, visible; the colours are reset.
    EXPECT_EQ(s.cursor(), std::make_pair(23, 1));
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_GT(s.output().rfind("\x1b[0m"), s.output().rfind("\x1b[0;"));
    EXPECT_TRUE(s.terminal_restored());
}

TEST(console_end_to_end, uncaught_run_time_error_is_reported_and_stays_readable) {
    harness::session s(probe("error"));
    int code = s.wait_exit(10s);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(s.row_text(1), "Opening the song");
    EXPECT_EQ(s.row_text(2), "Run-time error 53: File not found");
    EXPECT_EQ(s.row_text(3), "NOFILE.ORB");
    EXPECT_EQ(s.colour(2, 1).fg, 7);
    EXPECT_GE(s.cursor().first, 4);
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_TRUE(s.terminal_restored());
}

TEST(console_end_to_end, sigterm_while_waiting_for_a_key_restores_the_terminal) {
    harness::session s(probe("wait"));
    ASSERT_TRUE(s.wait_for_text("Press a key", 10s));
    EXPECT_FALSE(s.terminal_restored()); // raw while it runs
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(10s), 0);
    EXPECT_EQ(s.row_text(1), "Press a key");
    EXPECT_EQ(s.cursor(), std::make_pair(2, 1));
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_TRUE(s.terminal_restored());
}

TEST(console_end_to_end, a_key_wakes_the_waiting_program) {
    harness::session s(probe("wait"));
    ASSERT_TRUE(s.wait_for_text("Press a key", 10s));
    s.send("\x1b[21~");
    ASSERT_EQ(s.wait_exit(10s), 0);
    EXPECT_EQ(s.row_text(2), "Got 4400");
    EXPECT_TRUE(s.terminal_restored());
}

TEST(console_end_to_end, terminal_keys_arrive_as_bios_keys) {
    harness::session s(probe("keys"));
    ASSERT_TRUE(s.wait_for_text("Keys:", 10s));
    // F1 (xterm), F10, Alt-X, Up, a letter, Ctrl-C (a key, not a signal), Ctrl-S, Enter,
    // Backspace, e acute in UTF-8.
    s.send("\x1bOP\x1b[21~\x1bx\x1b[Aa\x03\x13\r\x7f\xc3\xa9");
    ASSERT_TRUE(s.wait_for_text("0082", 10s));
    EXPECT_EQ(s.row_text(1), "Keys: 3B00 4400 2D00 4800 1E61 2E03 1F13 1C0D 0E08 0082");
    s.send("\x1b"); // a lone Esc, after its timeout
    ASSERT_TRUE(s.wait_for_text("011B", 10s));
    s.send("q");
    EXPECT_EQ(s.wait_exit(10s), 0);
    EXPECT_TRUE(s.terminal_restored());
}

TEST(console_end_to_end, small_terminal_shows_a_notice_and_ends_cleanly) {
    harness::session s(probe("wait", 20, 60));
    ASSERT_TRUE(s.wait_for_text("The console needs 80 x 25.", 10s));
    EXPECT_NE(s.screen_text().find("This terminal is 60 x 20."), std::string::npos);
    s.send("k");
    EXPECT_EQ(s.wait_exit(10s), 0);
    EXPECT_TRUE(s.terminal_restored());
}

} // namespace
